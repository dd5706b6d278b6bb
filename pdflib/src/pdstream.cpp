// Stream filters: ASCII85, LZW, PNG predictors, and the decoding of a stream by its /Filter.
#include "PDAscii85Decoder.h"
#include "PDDict.h"
#include "PDFile.h"
#include "PDFilter.h"
#include "PDFilters.h"
#include "PDFlateDecoder.h"
#include "PDLimits.h"
#include "PDLzwDecoder.h"
#include "PDMemInput.h"
#include "PDParser.h"
#include "PDPredictor.h"
#include "PDSayings.h"
#include "PDScanner.h"
#include "PDValue.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{

// What decoding says of the streams of a file or text, each once a source, its repeats counted.
constexpr PDSaying kOverLimit{"streams decode past their limit"};
constexpr PDSaying kSharedRoom{"streams pass the room decoded streams share"};
constexpr PDSaying kUnreadBack{"streams cannot be read back"};
constexpr PDSaying kDamaged{"streams have damaged data"};
constexpr PDSaying kIncomplete{"streams have incomplete data"};
constexpr PDSaying kPredictorParms{"streams have unsupported predictor parameters"};
constexpr PDSaying kPredictorWide{"streams have predictor rows too wide"};
constexpr PDSaying kPredictorKind{"streams have an unsupported predictor"};
constexpr PDSaying kUnknownFilter{"streams have a filter the library does not decode"};
constexpr PDSaying kLongChain{"streams have too many filters"};

// True when `kind` is to be said now of the stream: once for its file, or the source being read.
bool Says(const PDValue* stream, const PDSaying& kind)
{
    return PDSays(stream ? stream->m_streamFile : nullptr, kind);
}

} // namespace

// ---- stage base -----------------------------------------------------------------------------

PDFilter::PDFilter(PDString& output, int64_t limit)
    : m_output(output), m_limit(limit), m_damaged(false), m_cut(false), m_overLimit(false)
{
}

bool PDFilter::Emit(const unsigned char* data, long n)
{
    if (n <= 0)
        return true;
    if (m_emitted + n > m_limit || (m_shared && n > *m_shared)) {
        m_overLimit = true;
        return false;
    }
    m_emitted += n;
    if (m_shared)
        *m_shared -= n;
    if (m_next) {
        m_next->Write(data, n);
        m_nextFailed = m_next->Damaged() || m_next->OverLimit();
        return !m_nextFailed;
    }
    // Large outputs grow geometrically so that chunk by chunk appending stays linear.
    int64_t need = static_cast<int64_t>(m_output.Length()) + n;
    if (need > m_output.Capacity() && m_output.Length() > 0) {
        int64_t grown =
            std::min<int64_t>(std::max<int64_t>(need, 2 * static_cast<int64_t>(m_output.Capacity())),
                              std::min<int64_t>(m_limit, 0x7FFFFFF0LL));
        m_output.Reserve(static_cast<int32_t>(std::max(grown, need)));
    }
    m_output.Append(static_cast<int32_t>(n), reinterpret_cast<const char*>(data));
    return true;
}

// ---- ASCII85 --------------------------------------------------------------------------------

PDAscii85Decoder::PDAscii85Decoder(PDString& output, int64_t room)
    : PDFilter(output, room), m_value(0), m_count(0), m_tilde(false), m_done(false)
{
}

bool PDAscii85Decoder::FinishGroup()
{
    static const uint32_t kPower[5] = {1, 85, 85 * 85, 85 * 85 * 85, 85u * 85u * 85u * 85u};
    static const uint32_t kRound[5] = {0, 0, 0xFFFFFF, 0xFFFF, 0xFF};
    int k = m_count;
    m_count = 0;
    if (k == 0)
        return true;
    if (k == 1) {
        m_damaged = true;
        return false;
    }
    uint32_t v = m_value * kPower[5 - k] + kRound[k];
    unsigned char bytes[4] = {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
                              static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
    m_value = 0;
    return Emit(bytes, k - 1);
}

bool PDAscii85Decoder::Write(const unsigned char* data, long n)
{
    for (long i = 0; i < n; ++i) {
        if (m_done || m_damaged || m_overLimit)
            return false;
        unsigned char c = data[i];
        if (m_tilde) {
            m_tilde = false;
            if (c != '>') {
                m_damaged = true;
                return false;
            }
            FinishGroup();
            m_done = true;
            return false;
        }
        if (c <= 0x20)
            continue;
        if (c == '~') {
            m_tilde = true;
        } else if (c >= '!' && c <= 'u') {
            uint64_t v = static_cast<uint64_t>(m_value) * 85 + (c - 33);
            if (v > 0xFFFFFFFFull) {
                m_damaged = true;
                return false;
            }
            m_value = static_cast<uint32_t>(v);
            if (++m_count == 5) {
                unsigned char bytes[4] = {
                    static_cast<unsigned char>(m_value >> 24), static_cast<unsigned char>(m_value >> 16),
                    static_cast<unsigned char>(m_value >> 8), static_cast<unsigned char>(m_value)};
                m_count = 0;
                m_value = 0;
                if (!Emit(bytes, 4))
                    return false;
            }
        } else if (c == 'z' && m_count == 0) {
            static const unsigned char zeros[4] = {0, 0, 0, 0};
            if (!Emit(zeros, 4))
                return false;
        } else {
            m_damaged = true;
            return false;
        }
    }
    return true;
}

bool PDAscii85Decoder::Finish()
{
    // Data without "~>" are cut: a pending group is still finished, as the decoder always did.
    if (!m_done && !m_damaged && !m_overLimit) {
        if (!m_tilde)
            FinishGroup();
        m_cut = !m_damaged;
        m_done = true;
    }
    return !m_damaged && !m_cut && !m_overLimit;
}

int32_t PDAscii85Decode(const unsigned char* bytes, int32_t count, unsigned char* output)
{
    if (!bytes || count <= 0 || !output)
        return 0;
    PDString text;
    PDAscii85Decoder decoder(text, static_cast<int64_t>(4) * count / 5 + 10);
    decoder.Write(bytes, count);
    decoder.Finish();
    if (text.Length())
        std::memcpy(output, text.Data(), static_cast<size_t>(text.Length()));
    return text.Length();
}

// ---- LZW ------------------------------------------------------------------------------------

PDLzwDecoder::PDLzwDecoder(PDString& output, int64_t limit)
    : PDFilter(output, limit), m_chunk(kChunk), m_fill(0), m_handedOver(false), m_ended(false)
{
    for (int32_t i = 0; i < PDLzwState::kTableSize; ++i)
        m_state.table[i] = {static_cast<uint8_t>(i & 0xFF), 1, 0};
    Reset();
}

void PDLzwDecoder::Reset()
{
    m_state.width = 9;
    m_state.nextCode = 258;
    m_state.prevCode = -1;
}

bool PDLzwDecoder::HandOver()
{
    if (!Emit(m_chunk.data(), m_fill))
        return false;
    m_fill = 0;
    m_handedOver = true;
    return true;
}

bool PDLzwDecoder::Put(const unsigned char* bytes, long n)
{
    while (n > 0) {
        if (m_fill == kChunk && !HandOver())
            return false;
        long part = std::min(n, kChunk - m_fill);
        std::memcpy(m_chunk.data() + m_fill, bytes, static_cast<size_t>(part));
        m_fill += part;
        bytes += part;
        n -= part;
    }
    return true;
}

bool PDLzwDecoder::Code(int32_t code)
{
    PDLzwState& s = m_state;
    if (code == 256) {
        Reset();
        return true;
    }
    if (code == 257) {
        m_ended = true;
        return false;
    }
    if (s.prevCode < 0) {
        if (code > 255) {
            m_damaged = true;
            return false;
        }
        unsigned char b = static_cast<unsigned char>(code);
        s.prevCode = code;
        s.prevFirst = b;
        return Put(&b, 1);
    }
    if (code > s.nextCode || s.nextCode >= 4096) {
        m_damaged = true;
        return false;
    }
    // Walk the prefix chain backwards, then turn the bytes round.
    long n = 0;
    int32_t c = code == s.nextCode ? s.prevCode : code;
    while (c >= 258) {
        m_string[n++] = s.table[c].last;
        c = s.table[c].prefix;
    }
    m_string[n++] = static_cast<unsigned char>(c);
    std::reverse(m_string, m_string + n);
    if (code == s.nextCode)
        m_string[n++] = s.prevFirst;
    PDLzwState::Entry& e = s.table[s.nextCode];
    e.last = m_string[0];
    e.prefix = static_cast<uint16_t>(s.prevCode);
    int32_t prevLength = s.table[s.prevCode].length;
    e.length = static_cast<uint8_t>(prevLength >= 254 ? 255 : prevLength + 1);
    ++s.nextCode;
    if ((s.nextCode == 511 || s.nextCode == 1023 || s.nextCode == 2047) && s.width < 12)
        ++s.width;
    s.prevCode = code;
    s.prevFirst = m_string[0];
    return Put(m_string, n);
}

bool PDLzwDecoder::Write(const unsigned char* data, long n)
{
    PDLzwState& s = m_state;
    for (long i = 0; i < n; ++i) {
        if (m_ended || m_damaged || m_overLimit)
            return false;
        s.bitBuffer = (s.bitBuffer << 8) | data[i];
        s.bitCount += 8;
        while (s.bitCount >= s.width) {
            int32_t code =
                static_cast<int32_t>((s.bitBuffer >> (s.bitCount - s.width)) & ((1u << s.width) - 1));
            s.bitCount -= s.width;
            s.bitBuffer &= (1u << s.bitCount) - 1;
            if (!Code(code))
                return false;
        }
    }
    return true;
}

bool PDLzwDecoder::Finish()
{
    if (m_overLimit) {
        m_output.Empty();
        return false;
    }
    if (m_damaged && !m_handedOver) {
        m_output.Empty();
        return false;
    }
    // Codes that stop without the end code are cut.
    m_cut = !m_ended && !m_damaged;
    HandOver();
    if (m_overLimit)
        m_output.Empty();
    return !m_damaged && !m_cut && !m_overLimit;
}

void PDLzwDecode(PDString& text, const unsigned char* bytes, int32_t count)
{
    text.Empty();
    PDLzwDecoder decoder(text, kMaxDecodedBytes);
    if (bytes && count > 0)
        decoder.Write(bytes, count);
    decoder.Finish();
    if (decoder.OverLimit())
        std::fprintf(stderr, "decoded stream exceeds %lld bytes\n", static_cast<long long>(kMaxDecodedBytes));
}

// ---- PNG predictors -------------------------------------------------------------------------

PDPredictor::PDPredictor(PDString& output, int64_t limit, int32_t columns, int32_t colors,
                         int32_t bitsPerComponent)
    : PDFilter(output, limit), m_type(0), m_pos(-1), m_first(true)
{
    long bits = static_cast<long>(columns) * colors * bitsPerComponent;
    m_rowBytes = (bits + 7) / 8;
    m_bytesPerPixel = std::max<long>(1, (static_cast<long>(colors) * bitsPerComponent + 7) / 8);
    // Only what the rows fill is taken up: a row that never comes costs nothing.
    m_row.reserve(static_cast<size_t>(m_rowBytes));
    m_corner.assign(static_cast<size_t>(m_bytesPerPixel), 0);
}

void PDPredictor::Undo(const unsigned char* data, long from, long n)
{
    unsigned char* r = m_row.data();
    const long bpp = m_bytesPerPixel;
    const long end = from + n;
    // The first pixel of a row has no byte to its left, the first row none above it (every such byte is 0).
    const long first = std::min(end, std::max(from, bpp));
    auto at = [&](long i) { return static_cast<int>(data[i - from]); };
    const int type = m_first ? (m_type == 2 ? 0 : m_type == 4 ? 1 : m_type) : m_type;
    switch (type) {
    case 0:
        std::memcpy(r + from, data, static_cast<size_t>(n));
        break;
    case 1:
        std::memcpy(r + from, data, static_cast<size_t>(first - from));
        for (long i = first; i < end; ++i)
            r[i] = static_cast<unsigned char>(at(i) + r[i - bpp]);
        break;
    case 2:
        for (long i = from; i < end; ++i)
            r[i] = static_cast<unsigned char>(at(i) + r[i]);
        break;
    case 3:
        for (long i = from; i < first; ++i)
            r[i] = static_cast<unsigned char>(at(i) + (m_first ? 0 : r[i] / 2));
        for (long i = first; i < end; ++i)
            r[i] = static_cast<unsigned char>(at(i) + (r[i - bpp] + (m_first ? 0 : r[i])) / 2);
        break;
    default: {
        // Paeth. The byte above the one to the left was replaced already: its old value is kept aside.
        for (long i = from; i < first; ++i) {
            m_corner[static_cast<size_t>(i)] = r[i];
            r[i] = static_cast<unsigned char>(at(i) + r[i]);
        }
        size_t k = static_cast<size_t>(first % bpp);
        for (long i = first; i < end; ++i) {
            const int left = r[i - bpp], above = r[i], corner = m_corner[k];
            m_corner[k] = r[i];
            const int pa = std::abs(above - corner), pb = std::abs(left - corner),
                      pc = std::abs(left + above - 2 * corner);
            const int pred = pa <= pb && pa <= pc ? left : pb <= pc ? above : corner;
            r[i] = static_cast<unsigned char>(at(i) + pred);
            k = k + 1 == static_cast<size_t>(bpp) ? 0 : k + 1;
        }
        break;
    }
    }
}

bool PDPredictor::Write(const unsigned char* data, long n)
{
    while (n > 0) {
        if (m_damaged || m_overLimit)
            return false;
        if (m_pos < 0) {
            m_type = *data++;
            --n;
            if (m_type > 4) {
                m_damaged = true;
                return false;
            }
            m_pos = 0;
            continue;
        }
        // The row is decoded in place of the one above it as its bytes come, and handed on when whole.
        const long part = std::min(n, m_rowBytes - m_pos);
        if (m_first)
            m_row.resize(static_cast<size_t>(m_pos + part));
        Undo(data, m_pos, part);
        m_pos += part;
        data += part;
        n -= part;
        if (m_pos == m_rowBytes) {
            m_pos = -1;
            m_first = false;
            if (!Emit(m_row.data(), m_rowBytes))
                return false;
        }
    }
    return !m_damaged && !m_overLimit;
}

bool PDPredictor::Finish()
{
    // A short last row is cut.
    m_cut = m_pos >= 0 && !m_damaged;
    return !m_damaged && !m_cut && !m_overLimit;
}

// ---- decoding a stream by its /Filter -------------------------------------------------------

namespace
{

// The names of a /Filter entry in order; false when an element is no name. A null filter is none.
bool FilterNames(const PDValue* filter, std::vector<const PDValue*>& names)
{
    if (!filter || (filter->IsText() && filter->Text().Equals("null")))
        return true;
    if (filter->IsArray()) {
        for (const PDValue* el = filter->m_nextEl; el; el = el->GetNext())
            names.push_back(el);
        return true;
    }
    names.push_back(filter);
    return true;
}

// A filter's name, abbreviations (as inline images write them, and some writers elsewhere) spelt out.
const char* FilterText(const PDValue* v)
{
    static const char* const kAbbreviations[][2] = {
        {"/Fl", "/FlateDecode"}, {"/AHx", "/ASCIIHexDecode"}, {"/A85", "/ASCII85Decode"},
        {"/LZW", "/LZWDecode"},  {"/RL", "/RunLengthDecode"}, {"/CCF", "/CCITTFaxDecode"},
        {"/DCT", "/DCTDecode"},
    };
    if (!v->IsText())
        return "?";
    for (const auto& a : kAbbreviations)
        if (v->Text().Equals(a[0]))
            return a[1];
    return v->Text().c_str();
}

int HexValue(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// ASCIIHexDecode: white space skipped, ">" ends the data, an odd last digit is followed by 0; any
// other byte is damage.
class AsciiHexDecoder : public PDFilter
{
  public:
    AsciiHexDecoder(PDString& output, int64_t limit) : PDFilter(output, limit), m_high(-1), m_done(false) {}

    bool Write(const unsigned char* data, long n) override
    {
        unsigned char bytes[512];
        int fill = 0;
        bool going = true;
        for (long i = 0; i < n && going; ++i) {
            const unsigned char c = data[i];
            if (m_done || m_damaged) {
                going = false;
            } else if (c == '>') {
                m_done = true;
            } else if (c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == 0) {
            } else if (const int v = HexValue(c); v < 0) {
                m_damaged = true;
            } else if (m_high < 0) {
                m_high = v;
            } else {
                bytes[fill++] = static_cast<unsigned char>(m_high << 4 | v);
                m_high = -1;
                if (fill == static_cast<int>(sizeof bytes)) {
                    going = Emit(bytes, fill);
                    fill = 0;
                }
            }
        }
        return Emit(bytes, fill) && going && !m_done && !m_damaged;
    }

    bool Finish() override
    {
        if (m_high >= 0 && !m_damaged) {
            const unsigned char last = static_cast<unsigned char>(m_high << 4);
            m_high = -1;
            Emit(&last, 1);
        }
        // Data without ">" are cut.
        m_cut = !m_done && !m_damaged;
        return !m_damaged && !m_cut && !m_overLimit;
    }

  private:
    int m_high;
    bool m_done;
};

// RunLengthDecode: a length byte n, then n + 1 bytes to copy (n < 128) or one byte to repeat 257 - n
// times (n > 128); 128 ends the data. Data that end before it, inside a run or not, are cut.
class RunLengthDecoder : public PDFilter
{
  public:
    RunLengthDecoder(PDString& output, int64_t limit)
        : PDFilter(output, limit), m_copy(0), m_repeat(0), m_done(false)
    {
    }

    bool Write(const unsigned char* data, long n) override
    {
        long i = 0;
        while (i < n) {
            if (m_done || m_overLimit)
                return false;
            if (m_copy > 0) {
                const long part = std::min<long>(m_copy, n - i);
                if (!Emit(data + i, part))
                    return false;
                m_copy -= part;
                i += part;
            } else if (m_repeat > 0) {
                const std::string run(static_cast<size_t>(m_repeat), static_cast<char>(data[i++]));
                m_repeat = 0;
                if (!Emit(reinterpret_cast<const unsigned char*>(run.data()), static_cast<long>(run.size())))
                    return false;
            } else {
                const unsigned char len = data[i++];
                if (len == 128)
                    m_done = true;
                else if (len < 128)
                    m_copy = len + 1;
                else
                    m_repeat = 257 - len;
            }
        }
        return !m_done;
    }

    bool Finish() override
    {
        m_cut = !m_done && !m_overLimit;
        return !m_damaged && !m_cut && !m_overLimit;
    }

  private:
    long m_copy;
    long m_repeat;
    bool m_done;
};

// Undoes the TIFF predictor (2): each sample of a row is stored as its difference to the sample of
// the same colour before it. False when the last row is short (cut); its bytes stay as they are.
bool UndoTiffPredictor(unsigned char* bytes, long total, int32_t columns, int32_t colors, int32_t bpc)
{
    const long rowBytes = (static_cast<long>(columns) * colors * bpc + 7) / 8;
    if (rowBytes <= 0)
        return true;
    const uint32_t mask = bpc == 16 ? 0xFFFF : (1u << bpc) - 1;
    auto get = [&](unsigned char* row, long k) -> uint32_t {
        if (bpc == 8)
            return row[k];
        if (bpc == 16)
            return static_cast<uint32_t>(row[2 * k] << 8 | row[2 * k + 1]);
        long bit = k * bpc;
        return (row[bit / 8] >> (8 - bpc - bit % 8)) & mask;
    };
    auto put = [&](unsigned char* row, long k, uint32_t v) {
        v &= mask;
        if (bpc == 8) {
            row[k] = static_cast<unsigned char>(v);
        } else if (bpc == 16) {
            row[2 * k] = static_cast<unsigned char>(v >> 8);
            row[2 * k + 1] = static_cast<unsigned char>(v);
        } else {
            long bit = k * bpc;
            int shift = static_cast<int>(8 - bpc - bit % 8);
            row[bit / 8] = static_cast<unsigned char>((row[bit / 8] & ~(mask << shift)) | v << shift);
        }
    };
    const long samples = static_cast<long>(columns) * colors;
    for (long start = 0; start + rowBytes <= total; start += rowBytes) {
        unsigned char* row = bytes + start;
        for (long k = colors; k < samples; ++k)
            put(row, k, get(row, k) + get(row, k - colors));
    }
    return total % rowBytes == 0;
}

// Whether the library decodes a filter: whether MakeStage makes a stage for it.
bool Decodable(const char* name)
{
    static const char* const kDecoded[] = {"/FlateDecode", "/LZWDecode", "/ASCII85Decode", "/ASCIIHexDecode",
                                           "/RunLengthDecode"};
    for (const char* d : kDecoded)
        if (std::strcmp(name, d) == 0)
            return true;
    return false;
}

// The stage that decodes one filter, or null for a filter the library does not decode.
std::unique_ptr<PDFilter> MakeStage(const char* name, PDString& output, long inputSize, int64_t limit)
{
    if (std::strcmp(name, "/FlateDecode") == 0)
        return std::make_unique<PDFlateDecoder>(output, limit, inputSize);
    if (std::strcmp(name, "/LZWDecode") == 0)
        return std::make_unique<PDLzwDecoder>(output, limit);
    if (std::strcmp(name, "/ASCII85Decode") == 0)
        return std::make_unique<PDAscii85Decoder>(output, limit);
    if (std::strcmp(name, "/ASCIIHexDecode") == 0)
        return std::make_unique<AsciiHexDecoder>(output, limit);
    if (std::strcmp(name, "/RunLengthDecode") == 0)
        return std::make_unique<RunLengthDecoder>(output, limit);
    return nullptr;
}

// Feeds a stream's own bytes to a stage: from memory, or in parts from the file that holds them, so
// that data left in the file never stand whole in memory. False when they cannot be read back.
bool FeedRaw(const PDValue* stream, PDFilter& stage)
{
    const int32_t size = stream->StreamSize();
    if (size <= 0)
        return true;
    if (const unsigned char* raw = stream->StreamData()) {
        stage.Write(raw, size);
        return true;
    }
    PDFile* file = stream->m_streamFile;
    if (!file)
        return true;
    const long saved = file->Tell();
    std::vector<unsigned char> part(static_cast<size_t>(std::min<long>(size, PDValue::kStreamInMemory)));
    long left = size;
    bool read = file->Seek(stream->m_streamOffset) == 1;
    while (read && left > 0) {
        const long got = file->Read(part.data(), std::min<long>(left, static_cast<long>(part.size())));
        read = got > 0;
        if (read) {
            left -= got;
            if (!stage.Write(part.data(), got))
                break;
        }
    }
    file->Seek(saved);
    if (!read && Says(stream, kUnreadBack))
        std::fprintf(stderr, "stream data of %s cannot be read back\n", file->m_name.c_str());
    return read;
}

// Passes bytes through unchanged: a stream without filters.
class CopyStage : public PDFilter
{
  public:
    CopyStage(PDString& output, int64_t limit) : PDFilter(output, limit) {}
    bool Write(const unsigned char* data, long n) override { return Emit(data, n); }
    bool Finish() override { return !m_overLimit; }
};

// Reads bytes and keeps none: data without filters are whole once they can be read back.
class ReadBackStage : public PDFilter
{
  public:
    explicit ReadBackStage(PDString& output) : PDFilter(output, 0) {}
    bool Write(const unsigned char*, long) override { return true; }
    bool Finish() override { return true; }
};

// Undoes the TIFF predictor row by row as the rows come; a short last row is cut.
class TiffStage : public PDFilter
{
  public:
    TiffStage(PDString& output, int64_t limit, int32_t columns, int32_t colors, int32_t bpc)
        : PDFilter(output, limit), m_columns(columns), m_colors(colors), m_bpc(bpc),
          m_rowBytes((static_cast<long>(columns) * colors * bpc + 7) / 8)
    {
        // Only what the row fills is taken up.
        m_row.reserve(static_cast<size_t>(m_rowBytes));
    }
    bool Write(const unsigned char* data, long n) override
    {
        while (n > 0 && !m_overLimit) {
            const long part = std::min<long>(n, m_rowBytes - static_cast<long>(m_row.size()));
            m_row.insert(m_row.end(), data, data + part);
            data += part;
            n -= part;
            if (static_cast<long>(m_row.size()) == m_rowBytes) {
                UndoTiffPredictor(m_row.data(), m_rowBytes, m_columns, m_colors, m_bpc);
                if (!Emit(m_row.data(), m_rowBytes))
                    return false;
                m_row.clear();
            }
        }
        return !m_overLimit;
    }
    bool Finish() override
    {
        m_cut = !m_row.empty();
        return !m_cut && !m_overLimit;
    }

  private:
    int32_t m_columns, m_colors, m_bpc;
    long m_rowBytes;
    std::vector<unsigned char> m_row;
};

// eCut: decoded up to where the data end, short of a filter's own end.
enum class Decoded { eWhole, eCut, eUnknown, eDamaged, eOverLimit };

// The diagnostic of a stage that did not decode whole.
void NotWhole(const PDValue* stream, const char* what, bool cut)
{
    if (Says(stream, cut ? kIncomplete : kDamaged))
        std::fprintf(stderr, "%s %s data\n", cut ? "incomplete" : "damaged", what);
}

// The predictor that /DecodeParms gives the filter at index: 1 for none, 0 with a diagnostic for
// parameters the library does not take (or a row wider than the output may grow).
struct Predictor {
    int32_t kind = 1;
    int32_t columns = 1, colors = 1, bpc = 8;
};
Predictor PredictorAt(const PDValue* stream, size_t index, int64_t limit)
{
    Predictor result;
    const PDValue* p = stream->Find("/DecodeParms");
    if (p && p->IsArray()) {
        p = p->m_nextEl;
        for (size_t i = 0; p && i < index; ++i)
            p = p->GetNext();
    }
    const PDValue* predictor = p ? p->Find("/Predictor") : nullptr;
    result.kind = predictor && predictor->IsInt() ? predictor->Number() : 1;
    if (result.kind == 1)
        return result;
    auto intParm = [p](const char* key, int32_t fallback) {
        const PDValue* v = p ? p->Find(key) : nullptr;
        return v && v->IsInt() ? v->Number() : fallback;
    };
    result.columns = intParm("/Columns", 1);
    result.colors = intParm("/Colors", 1);
    result.bpc = intParm("/BitsPerComponent", 8);
    if (result.columns < 1 || result.columns > (1 << 24) || result.colors < 1 || result.colors > 32 ||
        (result.bpc != 1 && result.bpc != 2 && result.bpc != 4 && result.bpc != 8 && result.bpc != 16)) {
        if (Says(stream, kPredictorParms))
            std::fprintf(stderr, "unsupported predictor parameters\n");
        result.kind = 0;
    } else if (static_cast<int64_t>(result.columns) * result.colors * result.bpc / 8 > limit) {
        // A row wider than the output may grow holds nothing that could be decoded.
        if (Says(stream, kPredictorWide))
            std::fprintf(stderr, "predictor row wider than %lld bytes\n", static_cast<long long>(limit));
        result.kind = 0;
    } else if (result.kind != 2 && result.kind < 10) {
        if (Says(stream, kPredictorKind))
            std::fprintf(stderr, "unsupported predictor %d\n", static_cast<int>(result.kind));
        result.kind = 0;
    }
    return result;
}

// Undoes the predictor that /DecodeParms gives the filter at index: eWhole; eCut for a short last row,
// whose rows are kept when not strict; eDamaged with a diagnostic when its parameters are unsupported
// or its rows damaged (when not strict: with no row before the damage).
Decoded UndoPredictor(const PDValue* stream, size_t index, PDString& data, bool strict, int64_t limit)
{
    const Predictor predictor = PredictorAt(stream, index, limit);
    const int32_t pred = predictor.kind, columns = predictor.columns, colors = predictor.colors,
                  bpc = predictor.bpc;
    if (pred == 1)
        return Decoded::eWhole;
    if (pred == 0)
        return Decoded::eDamaged;
    if (pred == 2) {
        if (UndoTiffPredictor(reinterpret_cast<unsigned char*>(data.Data()), data.Length(), columns, colors,
                              bpc))
            return Decoded::eWhole;
        if (strict) {
            NotWhole(stream, "predictor", true);
            return Decoded::eDamaged;
        }
        return Decoded::eCut;
    }
    PDString unpredicted;
    PDPredictor png(unpredicted, limit, columns, colors, bpc);
    png.Write(reinterpret_cast<const unsigned char*>(data.Data()), data.Length());
    const bool whole = png.Finish();
    if (!whole && (strict || unpredicted.IsEmpty())) {
        NotWhole(stream, "predictor", png.Cut());
        return Decoded::eDamaged;
    }
    data = std::move(unpredicted);
    return whole ? Decoded::eWhole : Decoded::eCut;
}

// Decodes a stream through its whole filter chain, each filter's output the next one's input, the
// stream's own bytes read in parts. strict: every stage must decode whole, up to its own end; else a
// stage that is cut or damaged after some output keeps that output, and the result is eCut.
// quietUnknown: a filter the library does not decode ends the chain without a diagnostic.
Decoded DecodeChain(const PDValue* stream, PDString& out, bool strict, int64_t limit,
                    bool quietUnknown = false)
{
    bool whole = true;
    std::vector<const PDValue*> names;
    FilterNames(stream->GetVal(eKeyFilter), names);
    PDString current;
    if (names.empty()) {
        CopyStage copy(current, limit);
        if (!FeedRaw(stream, copy))
            return Decoded::eDamaged;
        if (!copy.Finish()) {
            if (Says(stream, kOverLimit))
                std::fprintf(stderr, "decoded stream exceeds %lld bytes\n", static_cast<long long>(limit));
            return Decoded::eOverLimit;
        }
    }
    for (size_t index = 0; index < names.size(); ++index) {
        const char* n = FilterText(names[index]);
        const long inputSize = index == 0 ? stream->StreamSize() : current.Length();
        PDString next;
        std::unique_ptr<PDFilter> stage = MakeStage(n, next, inputSize, limit);
        if (!stage) {
            if (!quietUnknown && Says(stream, kUnknownFilter))
                std::fprintf(stderr, "cannot decode %s\n", n);
            else
                out = std::move(current); // what the stages before it decoded
            return Decoded::eUnknown;
        }
        // No data at all decode to nothing, whatever the filter.
        if (inputSize > 0) {
            bool fed = true;
            if (index == 0)
                fed = FeedRaw(stream, *stage);
            else
                stage->Write(reinterpret_cast<const unsigned char*>(current.Data()), current.Length());
            const bool clean = stage->Finish();
            if (stage->OverLimit()) {
                if (Says(stream, kOverLimit))
                    std::fprintf(stderr, "decoded stream exceeds %lld bytes\n",
                                 static_cast<long long>(limit));
                return Decoded::eOverLimit;
            }
            if (!fed)
                return Decoded::eDamaged;
            if (!clean && (strict || next.IsEmpty())) {
                NotWhole(stream, n, stage->Cut());
                return Decoded::eDamaged;
            }
            whole = whole && clean;
        }
        const Decoded predicted = UndoPredictor(stream, index, next, strict, limit);
        if (predicted == Decoded::eDamaged)
            return Decoded::eDamaged;
        whole = whole && predicted == Decoded::eWhole;
        current = std::move(next);
    }
    out = std::move(current);
    return whole ? Decoded::eWhole : Decoded::eCut;
}

// A cut object stream keeps only the members that end before the cut: the one that reaches it may be cut
// itself and read as another value (a number or a name cut short).
void DropCutMember(const PDValue* stream, PDString& data)
{
    const PDValue* type = stream->GetVal(eKeyType);
    const PDValue* n = stream->Find("/N");
    const PDValue* first = stream->Find("/First");
    if (!type || !type->Text().Equals("/ObjStm") || !n || !n->IsInt() || !first || !first->IsInt() ||
        first->Number() < 0 || first->Number() > data.Length())
        return;
    PDMemInput input(data.Data(), first->Number());
    PDScanner scanner(input, 0);
    // The member that starts last within the data reaches the cut, unless another starts right there.
    const int32_t end = data.Length() - first->Number();
    int32_t last = -1;
    for (int32_t i = 0; i < n->Number(); ++i) {
        if (scanner.GetToken() != eNumber || scanner.GetToken() != eNumber)
            return;
        const int32_t offset = PDParseInt(scanner.Text());
        if (offset == end)
            return;
        if (offset >= 0 && offset < end)
            last = std::max(last, offset);
    }
    if (last >= 0)
        data = data.Mid(0, first->Number() + last);
}

} // namespace

int PDDecodeStream(const PDValue* stream, PDString& text, int64_t limit)
{
    if (!stream || !stream->IsDict() || !stream->GetVal(eKeyLength))
        return 0;
    const PDValue* filter = stream->GetVal(eKeyFilter);
    // An empty filter list leaves the text empty.
    if (filter && filter->IsArray() && !filter->m_nextEl) {
        text.Empty();
        return 1;
    }
    PDString decoded;
    switch (DecodeChain(stream, decoded, true, limit)) {
    case Decoded::eWhole:
        text = std::move(decoded);
        return 1;
    case Decoded::eOverLimit:
        text.Empty();
        return -1;
    default:
        text.Empty();
        return 0;
    }
}

int32_t PDDecodedFilters(const PDValue* stream)
{
    std::vector<const PDValue*> names;
    FilterNames(stream ? stream->GetVal(eKeyFilter) : nullptr, names);
    for (const PDValue* name : names)
        if (!Decodable(FilterText(name)))
            return -1;
    return static_cast<int32_t>(std::min<size_t>(names.size(), INT32_MAX));
}

int64_t PDStreamWhole(const PDValue* stream, PDDecodeRoom& room, PDString* text)
{
    PDString spare;
    PDString& kept = text ? *text : spare;
    kept.Empty();
    if (!stream || !stream->IsDict() || !stream->HasStream())
        return 0;
    std::vector<const PDValue*> names;
    FilterNames(stream->GetVal(eKeyFilter), names);
    size_t known = 0;
    while (known < names.size() && Decodable(FilterText(names[known])))
        ++known;
    const bool all = known == names.size();
    // Every stage stays alive beside the others while the data pass through them all.
    if (known > static_cast<size_t>(kMaxFilterChain)) {
        if (Says(stream, kLongChain))
            std::fprintf(stderr, "stream with more than %d filters\n", static_cast<int>(kMaxFilterChain));
        return -1;
    }

    // Each filter the library decodes, up to the first it does not, followed by its predictor.
    struct Step {
        size_t filter;
        Predictor predictor;
        bool undoesPredictor;
    };
    std::vector<Step> steps;
    for (size_t index = 0; index < known; ++index) {
        const Predictor predictor =
            PredictorAt(stream, index, all && index + 1 == known ? room.last : room.stage);
        if (predictor.kind == 0)
            return -1;
        steps.push_back({index, predictor, false});
        if (predictor.kind != 1)
            steps.push_back({index, predictor, true});
    }
    std::vector<std::unique_ptr<PDFilter>> stages;
    std::vector<const char*> what;
    std::vector<int64_t> limits;
    for (size_t i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        const bool last = i + 1 == steps.size();
        PDString& output = last ? kept : spare;
        const int64_t limit = last && all ? room.last : room.stage;
        const Predictor& p = step.predictor;
        if (!step.undoesPredictor) {
            what.push_back(FilterText(names[step.filter]));
            stages.push_back(
                MakeStage(what.back(), output, step.filter == 0 ? stream->StreamSize() : 0, limit));
        } else {
            what.push_back("predictor");
            if (p.kind == 2)
                stages.push_back(std::make_unique<TiffStage>(output, limit, p.columns, p.colors, p.bpc));
            else
                stages.push_back(std::make_unique<PDPredictor>(output, limit, p.columns, p.colors, p.bpc));
        }
        limits.push_back(limit);
    }
    // Data without filters the library decodes are whole once they can be read back.
    if (stages.empty()) {
        what.push_back("stream");
        limits.push_back(all ? room.last : room.stage);
        if (text)
            stages.push_back(std::make_unique<CopyStage>(kept, limits.back()));
        else
            stages.push_back(std::make_unique<ReadBackStage>(spare));
    }
    // Each stage hands its output on as it comes, paid from the shared room (a predictor's too: undoing
    // one costs as much as a filter); only the last stage's output is kept, where asked.
    ReadBackStage drop(spare);
    for (size_t i = 0; i < stages.size(); ++i) {
        PDFilter* next = i + 1 < stages.size() ? stages[i + 1].get() : text ? nullptr : &drop;
        stages[i]->HandOn(next, i < steps.size() ? &room.shared : nullptr);
    }

    if (!FeedRaw(stream, *stages[0]))
        return -1;
    std::vector<bool> clean;
    for (size_t i = 0; i < stages.size(); ++i) {
        // No data at all decode to nothing, whatever the filter.
        if ((i == 0 ? stream->StreamSize() : stages[i - 1]->Emitted()) <= 0)
            break;
        clean.push_back(stages[i]->Finish());
    }
    // The first stage that failed of itself says why: one that a later stage stopped leaves it to that.
    for (size_t i = 0; i < clean.size(); ++i) {
        const PDFilter& stage = *stages[i];
        if (stage.NextFailed())
            continue;
        if (stage.OverLimit()) {
            if (i < steps.size() && stage.Emitted() + room.shared < limits[i]) {
                if (Says(stream, kSharedRoom))
                    std::fprintf(stderr,
                                 "decoded streams exceed the room they share, %lld bytes left for this one\n",
                                 static_cast<long long>(stage.Emitted() + room.shared));
            } else if (Says(stream, kOverLimit)) {
                std::fprintf(stderr, "decoded stream exceeds %lld bytes\n",
                             static_cast<long long>(limits[i]));
            }
            return -1;
        }
        if (!clean[i]) {
            NotWhole(stream, what[i], stage.Cut());
            return -1;
        }
    }
    if (clean.size() < stages.size())
        return 0;
    return known == 0 ? stream->StreamSize() : stages.back()->Emitted();
}

bool PDDecodeFull(const PDValue* stream, PDString& out, int64_t limit)
{
    out.Empty();
    if (!stream || !stream->IsDict())
        return false;
    switch (DecodeChain(stream, out, false, limit)) {
    case Decoded::eWhole:
        return true;
    case Decoded::eCut:
        DropCutMember(stream, out);
        return true;
    default:
        return false;
    }
}
