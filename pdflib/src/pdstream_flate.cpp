// Everything that uses zlib: Flate decoding and the compression of form content.
#include "PDFilters.h"
#include "PDFlateDecoder.h"
#include "PDLimits.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>

namespace
{
constexpr long kMaxChunk = 8L << 20;
}

PDFlateDecoder::PDFlateDecoder(PDString& output, int64_t limit, long inputSize)
    : PDFilter(output, limit), m_zstream(nullptr), m_lastChunk(0), m_ended(false)
{
    // Inputs over 100000 bytes get a chunk of five times their size, capped at kMaxChunk: 200000
    // bytes gives 1000000, while 2000000 bytes gives 8388608.
    long chunk = inputSize > 100000 ? std::min(5 * inputSize, kMaxChunk) : kChunk;
    m_chunk.resize(static_cast<size_t>(chunk));
    // Value-initialising leaves zalloc, zfree and opaque null, so zlib uses its default allocator.
    // If init fails, m_zstream stays null, Write refuses all input and Finish reports damage.
    auto* z = new z_stream{};
    if (inflateInit(z) != Z_OK) {
        delete z;
        return;
    }
    m_zstream = z;
}

PDFlateDecoder::~PDFlateDecoder()
{
    if (auto* z = static_cast<z_stream*>(m_zstream)) {
        inflateEnd(z);
        delete z;
    }
}

bool PDFlateDecoder::Write(const unsigned char* data, long n)
{
    auto* z = static_cast<z_stream*>(m_zstream);
    if (!z || m_ended || m_damaged || m_overLimit)
        return false;
    while (n > 0) {
        // avail_in is a uInt, so input is fed in parts of at most 2^30 bytes.
        uInt part = static_cast<uInt>(std::min<long>(n, 1L << 30));
        z->next_in = const_cast<Bytef*>(data);
        z->avail_in = part;
        data += part;
        n -= part;
        for (;;) {
            z->next_out = m_chunk.data();
            z->avail_out = static_cast<uInt>(m_chunk.size());
            int rc = inflate(z, Z_NO_FLUSH);
            long produced = static_cast<long>(m_chunk.size()) - static_cast<long>(z->avail_out);
            if (produced > 0) {
                m_lastChunk = produced;
                // If Emit refuses the chunk, decoding stops at once.
                if (!Emit(m_chunk.data(), produced))
                    return false;
            }
            // Any bytes after the end of the zlib stream are ignored; returning false tells the
            // caller to stop feeding.
            if (rc == Z_STREAM_END) {
                m_ended = true;
                return false;
            }
            // Z_BUF_ERROR that still produced output counts as progress, so the loop continues.
            bool moved = rc == Z_OK || (rc == Z_BUF_ERROR && produced > 0);
            if (moved) {
                // A full chunk may leave output inside zlib; drain it before asking for input.
                if (z->avail_in == 0 && z->avail_out != 0)
                    break;
                continue;
            }
            // No progress and no input left means zlib needs more data; the next part is fed, or
            // Write returns true.
            if (rc == Z_BUF_ERROR && z->avail_in == 0)
                break;
            // Every other code, such as a data or memory error, marks the stream damaged.
            m_damaged = true;
            return false;
        }
    }
    return true;
}

bool PDFlateDecoder::Finish()
{
    if (!m_zstream) {
        m_damaged = true;
        return false;
    }
    // Only a stream that reached its end within the limit succeeds.
    if (m_ended && !m_overLimit)
        return true;
    // Data cut before the end of the zlib stream keep what was inflated; damaged data keep nothing.
    m_cut = !m_damaged && !m_overLimit;
    // Damaged or over-limit output is discarded together with its last chunk size.
    if (!m_cut) {
        m_output.Empty();
        m_lastChunk = 0;
    }
    return false;
}

long PDFlateDecode(PDString& text, const unsigned char* bytes, int32_t count)
{
    PDString result;
    PDFlateDecoder decoder(result, kMaxDecodedBytes, count);
    // If zlib could not be set up, text is left untouched.
    if (!decoder.Started())
        return 0;
    if (bytes && count > 0)
        decoder.Write(bytes, count);
    decoder.Finish();
    if (decoder.OverLimit())
        std::fprintf(stderr, "decoded stream exceeds %lld bytes\n", static_cast<long long>(kMaxDecodedBytes));
    text = std::move(result);
    // Data cut before the end keep what was inflated, as the last chunk says.
    return decoder.Damaged() || decoder.OverLimit() || text.IsEmpty() ? 0 : decoder.LastChunk();
}

void PDCompressText(const PDString& text, PDString& result)
{
    result.Empty();
    z_stream z{};
    // Window bits 15 give a zlib-wrapped stream, with memory level 8 and the filtered strategy.
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15, 8, Z_FILTERED) != Z_OK) {
        std::fprintf(stderr, "deflate error\n");
        return;
    }
    // The output space is the text's own length, so text that does not shrink cannot finish and
    // result stays empty.
    int32_t room = text.Length();
    if (room <= 0) {
        deflateEnd(&z);
        return;
    }
    PDString out;
    // The extra byte is room for the trailing newline.
    char* buf = out.SetLength(room + 1);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.Data()));
    z.avail_in = static_cast<uInt>(text.Length());
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = static_cast<uInt>(room);
    // A single Z_FINISH call must complete the stream; if the output space runs out, rc is not
    // Z_STREAM_END.
    int rc = deflate(&z, Z_FINISH);
    long written = static_cast<long>(room) - static_cast<long>(z.avail_out);
    deflateEnd(&z);
    if (rc != Z_STREAM_END)
        return;
    buf[written] = '\n';
    // result receives the compressed bytes followed by a newline.
    result.Assign(static_cast<int32_t>(written + 1), buf);
}
