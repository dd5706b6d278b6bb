// Writing half of PDFile: numbering, the token layout, objects, the page tree, catalog, xref, trailer.
#include "PDDict.h"
#include "PDFile.h"
#include "PDFormat.h"
#include "PDLimits.h"
#include "PDObjMap.h"
#include "PDObject.h"
#include "PDRect.h"
#include "PDValue.h"
#include "base/replace.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{

constexpr int32_t kBase = PDObjMap::kOutputBase;
constexpr int32_t kLineLimit = 75;
constexpr int32_t kKidsPerNode = 6;
constexpr size_t kOutBuffer = 1 << 17;
constexpr long kSyncStep = 1 << 20; // the last part, which closing waits for, is at most this long

// Writes `digits` decimal digits of n, zeros in front.
char* Digits(char* at, uint32_t n, int digits)
{
    for (int i = digits - 1; i >= 0; --i, n /= 10)
        at[i] = static_cast<char>('0' + n % 10);
    return at + digits;
}

// A cross-reference entry of 20 bytes: offset, generation, kind, CR LF.
void XrefEntry(char* line, int32_t offset, int32_t generation, char kind)
{
    char* at = Digits(line, static_cast<uint32_t>(offset), 10);
    *at++ = ' ';
    at = Digits(at, static_cast<uint32_t>(generation), 5);
    *at++ = ' ';
    *at++ = kind;
    *at++ = '\r';
    *at = '\n';
}

// Room for `need` more bytes at the end of the output buffer, taken and counted, or null where they do
// not fit it as they are: the buffer too full, the size limit near, or no output.
inline char* TakeRoom(PDFile& f, size_t need)
{
    if (!f.m_stream || f.m_sizeExceeded || static_cast<long>(need) > kMaxFileSize - f.m_outPos ||
        need > f.m_outBuffer.size() - f.m_outFill)
        return nullptr;
    char* at = f.m_outBuffer.data() + f.m_outFill;
    f.m_outFill += need;
    f.m_outPos += static_cast<long>(need);
    return at;
}

} // namespace

// ---- creating and numbering -----------------------------------------------------------------

int PDFile::Create(const char* fileName)
{
    DropBuffer();
    m_syncBehind.Stop();
    if (m_stream) {
        std::fclose(m_stream);
        m_stream = nullptr;
    }
    DropTemporary();
    m_mode = eModeClosed;
    if (!fileName || !*fileName) {
        m_error = eBadArg;
        return 0;
    }
    PDOutputTarget target;
    int fd = PDBeginReplace(fileName, target);
    if (fd < 0) {
        m_error = errno ? errno : EIO;
        return 0;
    }
    m_stream = ::fdopen(fd, "wb");
    if (!m_stream) {
        m_error = errno ? errno : EIO;
        ::close(fd);
        ::unlink(target.temporary.c_str());
        return 0;
    }
    struct stat st {
    };
    const bool named = ::fstat(fd, &st) == 0;
    m_outputDevice = named ? st.st_dev : 0;
    m_outputInode = named ? st.st_ino : 0;
    m_error = 0;
    ForgetBlock();
    m_outBuffer.resize(kOutBuffer);
    m_outFill = 0;
    m_syncedTo = 0;
    m_target = target;
    m_keepTarget = false;
    m_name = fileName;
    return InitWrite();
}

void PDFile::DropTemporary()
{
    if (!m_target.temporary.empty())
        ::unlink(m_target.temporary.c_str());
    m_target = PDOutputTarget();
}

bool PDFile::IsOutputFile(const char* fileName) const
{
    if (m_mode != eModeWrite || !fileName)
        return false;
    struct stat source {
    };
    if (::stat(fileName, &source) != 0)
        return false;
    if (m_stream && m_outputInode != 0 && m_outputDevice == source.st_dev && m_outputInode == source.st_ino)
        return true;
    struct stat st {
    };
    return !m_target.path.empty() && ::stat(m_target.path.c_str(), &st) == 0 && st.st_dev == source.st_dev &&
           st.st_ino == source.st_ino;
}

void PDFile::KeepTarget()
{
    m_keepTarget = true;
}

int PDFile::InitWrite()
{
    m_index.assign(1000, 0);
    delete m_objMap;
    m_objMap = new PDObjMap;
    m_mode = eModeWrite;
    m_leafNumbers.clear();
    m_leafNumbers.reserve(200);
    m_pageEntries.clear();
    m_threadList.clear();
    m_pagePos = 0;
    m_column = -1;
    m_outPos = 0;
    m_writeFailed = false;
    m_numbersExhausted = false;
    m_sizeExceeded = false;
    m_size = 0;
    m_root = m_info = m_encrypt = 0;
    m_pagesRoot = m_outlines = m_threads = m_dests = m_viewerPrefs = m_form = 0;
    m_serial = NextSerial();
    return 1;
}

int32_t PDFile::NewId()
{
    if (!m_objMap)
        m_objMap = new PDObjMap;
    if (m_objMap->Next() >= kBase && !m_numbersExhausted) {
        m_numbersExhausted = true;
        m_error = eBadObject;
        std::fprintf(stderr, "output file %s needs more than %d objects\n", m_name.c_str(), kBase - 1);
    }
    return m_objMap->Take();
}

int32_t PDFile::RefNum(int32_t number, int32_t row)
{
    if (m_mode == eModeRead)
        return number;
    if (m_mode == eModeClosed)
        return number + kBase;
    if (number >= kBase || !m_objMap)
        return number;
    int32_t out = m_objMap->Map(number, row);
    if (m_objMap->Next() > kBase && !m_numbersExhausted) {
        m_numbersExhausted = true;
        m_error = eBadObject;
        std::fprintf(stderr, "output file %s needs more than %d objects\n", m_name.c_str(), kBase - 1);
    }
    return out;
}

// ---- raw output -----------------------------------------------------------------------------

bool PDFile::Fits(long bytes)
{
    if (!m_sizeExceeded && bytes >= 0 && bytes <= kMaxFileSize - m_outPos)
        return true;
    if (!m_sizeExceeded)
        std::fprintf(stderr, "output file %s grows beyond 2 GB\n", m_name.c_str());
    m_sizeExceeded = true;
    return false;
}

bool PDFile::FlushOutput(bool last)
{
    const size_t n = m_outFill;
    m_outFill = 0;
    if (n == 0 || m_writeFailed)
        return !m_writeFailed;
    // A file-size limit fails the write as a full disk would, without the signal that ends the program.
    if (!base::write_all(fileno(m_stream), m_outBuffer.data(), n)) {
        m_writeFailed = true;
        m_error = errno ? errno : EIO;
        return false;
    }
    // An output that replaces an earlier file is synced before it takes its place: its parts are synced
    // behind the writer, so that the sync at the end waits for little more than the tail. Asking for the
    // tail as well would only flush the disk's cache once more before that sync.
    if (m_target.replaces && !last && m_outPos - m_syncedTo >= kSyncStep) {
        m_syncBehind.Ask(fileno(m_stream), m_outPos);
        m_syncedTo = m_outPos;
    }
    return true;
}

void PDFile::WriteRaw(const void* bytes, long length)
{
    // Offsets are 32-bit: what would lie beyond them is not written at all.
    if ((!m_stream && !m_countOnly) || length <= 0 || !Fits(length))
        return;
    m_outPos += length;
    if (!m_stream)
        return;
    const auto* from = static_cast<const char*>(bytes);
    auto left = static_cast<size_t>(length);
    while (left > 0) {
        if (m_outFill == m_outBuffer.size() && !FlushOutput())
            return;
        const size_t part = std::min(left, m_outBuffer.size() - m_outFill);
        std::memcpy(m_outBuffer.data() + m_outFill, from, part);
        m_outFill += part;
        from += part;
        left -= part;
    }
}

void PDFile::NewLine()
{
    // A line end goes straight into the buffer when it fits, as nearly every one does.
    if (char* at = TakeRoom(*this, 2)) {
        at[0] = '\r';
        at[1] = '\n';
    } else {
        WriteRaw("\r\n", 2);
    }
    m_column = 0;
}

// ---- tokens ---------------------------------------------------------------------------------

namespace
{

// What a token that does not fit the buffer as it is takes: the blank and the token written in parts.
[[gnu::noinline]] void PutTokenInParts(PDFile& f, const char* text, int32_t length)
{
    if (f.m_column > 0) {
        f.WriteRaw(" ", 1);
        ++f.m_column;
    }
    f.WriteRaw(text, length);
    if (f.m_column < 0)
        f.m_column = 0;
    f.m_column += length;
}

// A long token's copy, kept out of line: only there is its length more than the caller's buffer holds.
[[gnu::noinline]] void CopyLong(char* to, const char* from, size_t n)
{
    std::memcpy(to, from, n);
}

// Copies n bytes, a token's, without a call for the short ones that nearly every token is: two copies
// of a fixed size that overlap where n is between the sizes.
inline void CopyShort(char* to, const char* from, size_t n)
{
    if (n > 16) {
        CopyLong(to, from, n);
    } else if (n >= 8) {
        uint64_t head, tail;
        std::memcpy(&head, from, 8);
        std::memcpy(&tail, from + n - 8, 8);
        std::memcpy(to, &head, 8);
        std::memcpy(to + n - 8, &tail, 8);
    } else if (n >= 4) {
        uint32_t head, tail;
        std::memcpy(&head, from, 4);
        std::memcpy(&tail, from + n - 4, 4);
        std::memcpy(to, &head, 4);
        std::memcpy(to + n - 4, &tail, 4);
    } else if (n > 0) {
        to[0] = from[0];
        to[n / 2] = from[n / 2];
        to[n - 1] = from[n - 1];
    }
}

// One token by the layout rule: a line break before a token that would pass column 75, one blank
// between tokens.
inline void PutToken(PDFile& f, const char* text, int32_t length)
{
    if (f.m_column > 0 && f.m_column + length > kLineLimit)
        f.NewLine();
    const size_t need = static_cast<size_t>(length) + (f.m_column > 0 ? 1 : 0);
    // The blank and the token fit the buffer as they are, as nearly every token does.
    if (char* at = length > 0 ? TakeRoom(f, need) : nullptr) {
        if (f.m_column > 0) {
            *at++ = ' ';
            ++f.m_column;
        }
        CopyShort(at, text, static_cast<size_t>(length));
        if (f.m_column < 0)
            f.m_column = 0;
        f.m_column += length;
        return;
    }
    PutTokenInParts(f, text, length);
}

} // namespace

int PDFile::WriteToken(const char* text, int32_t length)
{
    PutToken(*this, text, length);
    return 1;
}

int PDFile::WriteString(const PDString& text)
{
    PutToken(*this, text.Data(), text.Length());
    return 1;
}

int PDFile::WriteInt(int32_t n)
{
    char buf[16];
    const auto end = std::to_chars(buf, buf + sizeof buf, n).ptr;
    PutToken(*this, buf, static_cast<int32_t>(end - buf));
    return 1;
}

int PDFile::WriteReal(float x)
{
    return WriteString(PDFormatReal(x));
}

int PDFile::WriteRef(int32_t number, int32_t row)
{
    if (number < kBase)
        number = RefNum(number, row);
    char buf[24];
    char* end = std::to_chars(buf, buf + 16, number % kBase).ptr;
    std::memcpy(end, " 0 R", 4);
    PutToken(*this, buf, static_cast<int32_t>(end + 4 - buf));
    return 1;
}

int PDFile::WriteLiteral(const char* text)
{
    if (!text) {
        m_error = eBadObject;
        return 0;
    }
    PDString s;
    PDEscapeString(text, static_cast<int32_t>(std::strlen(text)), s, false);
    return WriteString(s);
}

int PDRect::Write(PDFile& file, const float box[4])
{
    file.WriteToken("[");
    for (int i = 0; i < 4; ++i)
        file.WriteReal(box[i]);
    return file.WriteToken("]");
}

// ---- values ---------------------------------------------------------------------------------

int PDFile::WriteValue(const PDValue* value, int32_t row)
{
    if (!value) {
        m_error = eBadObject;
        return 0;
    }
    switch (value->Type()) {
    case PDValue::eTypeInt:
        return WriteInt(value->Number());
    case PDValue::eTypeRef:
        return WriteRef(value->Number(), row);
    case PDValue::eTypeArray: {
        WriteToken("[");
        for (const PDValue* el = value->GetFirstEl(); el; el = el->GetNext())
            if (!WriteValue(el, row))
                return 0;
        return WriteToken("]");
    }
    case PDValue::eTypeDict:
        return WriteDict(value, row);
    default:
        // A value that failed to parse is written as null so that the output stays well formed.
        if (value->Text().IsEmpty())
            return WriteToken("null");
        if (PDString plain; PDPlainNumber(value->Text(), plain))
            return WriteString(plain);
        // Names are held as the bytes they spell; those that need it get their escapes back.
        if (PDString escaped;
            value->Text()[0] == '/' && PDEscapeName(value->Text().Data(), value->Text().Length(), escaped))
            return WriteString(escaped);
        return WriteString(value->Text());
    }
}

int PDFile::WriteDict(const PDValue* dict, int32_t row)
{
    if (!dict || !dict->GetDict()) {
        m_error = eBadObject;
        return 0;
    }
    const bool startsLine = m_column == 0;
    WriteToken("<<");
    if (startsLine)
        NewLine();
    const PDDict* d = dict->GetDict();
    PDDict::Entry e;
    for (int32_t i = 0; d->GetEntry(i, e); ++i) {
        if (!e.value)
            continue;
        // The fixed keys are plain letters: only the others may need escapes.
        if (PDString escaped; e.name && e.key >= eKeyPredefined && PDEscapeName(e.name, e.length, escaped))
            WriteString(escaped);
        else if (e.name)
            PutToken(*this, e.name, e.length);
        else
            WriteToken(e.name);
        if (!WriteValue(e.value, row))
            break;
        if (startsLine)
            NewLine();
    }
    return WriteToken(">>");
}

void PDValue::WriteStreamData(PDFile& target) const
{
    if (m_streamData) {
        target.WriteRaw(m_streamData, StreamSize());
        return;
    }
    if (!m_streamFile || StreamSize() <= 0 || !target.Fits(StreamSize()))
        return;
    // The data were found whole, to their /Length and endstream, when the object was read.
    if (target.m_countOnly) {
        target.m_outPos += StreamSize();
        return;
    }
    PDFile& source = *m_streamFile;
    const long saved = source.Tell();
    // Short data go from the source's block straight into the output; long ones are copied in parts,
    // so that a long stream costs no more memory than a short one.
    std::vector<unsigned char> part(StreamSize() > kStreamInMemory ? static_cast<size_t>(kStreamInMemory)
                                                                   : 0);
    long left = StreamSize();
    bool read = source.Seek(m_streamOffset) == 1;
    while (read && left > 0) {
        const unsigned char* bytes = part.data();
        const long got = part.empty()
                             ? source.View(left, bytes)
                             : source.Read(part.data(), std::min<long>(left, static_cast<long>(part.size())));
        read = got > 0;
        if (read) {
            target.WriteRaw(bytes, got);
            left -= got;
        }
    }
    if (!read && !source.m_streamUnread) {
        std::fprintf(stderr, "stream data of %s cannot be read back\n", source.m_name.c_str());
        source.m_streamUnread = true;
    }
    source.Seek(saved);
}

int PDObject::Write(PDFile& target, int32_t row)
{
    if (m_number == 0)
        m_number = target.NewId();
    if (!target.BeginObject(m_number, row))
        return 0;
    target.WriteValue(m_value, row);
    if (m_value && m_value->HasStream()) {
        target.NewLine();
        target.WriteToken("stream");
        target.NewLine();
        m_value->WriteStreamData(target);
        target.NewLine();
        target.WriteToken("endstream");
    }
    target.EndObject();
    return 1;
}

// ---- object frame ---------------------------------------------------------------------------

int PDFile::BeginObject(int32_t number, int32_t row)
{
    if (m_column < 0) {
        WriteRaw("%PDF-1.3\r\n", 10);
        m_column = 0;
    }
    int32_t out = number >= kBase ? number : RefNum(number, row);
    out %= kBase;
    if (out <= 0) {
        m_error = eBadObject;
        return 0;
    }
    if (static_cast<size_t>(out) >= m_index.size())
        m_index.resize(static_cast<size_t>(out) + 100, 0);
    if (m_index[out] != 0) {
        m_error = eObjWritten;
        return 0;
    }
    if (m_column > 0)
        NewLine();
    m_index[out] = static_cast<int32_t>(m_outPos);
    WriteInt(out);
    WriteToken("0 obj");
    NewLine();
    return 1;
}

void PDFile::EndObject()
{
    if (m_column > 0)
        NewLine();
    WriteToken("endobj");
    NewLine();
}

// ---- pages ----------------------------------------------------------------------------------

int32_t PDFile::AddPage(int32_t number, int32_t pageCount)
{
    if (number < kBase)
        number = RefNum(number, 0);
    const size_t entries = m_pageEntries.size() / 2;
    const size_t leaf = entries / kKidsPerNode;
    if (m_leafNumbers.size() < leaf) {
        std::fprintf(stderr, "parent id allocation error\n");
        m_error = eBadObject;
        return 0;
    }
    if (m_leafNumbers.size() == leaf)
        m_leafNumbers.push_back(NewId());
    if (m_mode == eModeWrite) {
        m_pageEntries.push_back(number % kBase);
        m_pageEntries.push_back(pageCount);
    }
    return m_leafNumbers[leaf];
}

int32_t PDFile::AddPageRef(int32_t number)
{
    CountPage(number);
    return AddPage(number, 1);
}

int32_t PDFile::WriteLeafPages(int32_t parent, int32_t leaf, int32_t firstEntry, int32_t count)
{
    int32_t sum = 0;
    const int32_t entries = static_cast<int32_t>(m_pageEntries.size() / 2);
    for (int32_t i = firstEntry; i < firstEntry + count; ++i) {
        if (i < 0 || i >= entries) {
            std::fprintf(stderr, "PDArr: index out of range\n");
            continue;
        }
        sum += m_pageEntries[2 * i + 1];
    }
    if (!BeginObject(leaf, 0))
        return sum;
    WriteToken("<<");
    NewLine();
    WriteToken("/Type");
    WriteToken("/Pages");
    NewLine();
    WriteToken("/Kids");
    WriteToken("[");
    for (int32_t i = firstEntry; i < firstEntry + count; ++i) {
        if (i < 0 || i >= entries)
            continue;
        WriteInt(m_pageEntries[2 * i]);
        WriteToken("0 R");
    }
    WriteToken("]");
    NewLine();
    WriteToken("/Count");
    WriteInt(sum);
    NewLine();
    if (parent) {
        WriteToken("/Parent");
        WriteRef(parent, 0);
        NewLine();
    }
    WriteToken(">>");
    NewLine();
    EndObject();
    return sum;
}

int32_t PDFile::WriteInnerPages(int32_t parent, int32_t node, const int32_t* kids, const int32_t* counts,
                                int32_t count)
{
    int32_t sum = 0;
    for (int32_t i = 0; i < count; ++i)
        sum += counts[i];
    if (!BeginObject(node, 0))
        return sum;
    WriteToken("<<");
    NewLine();
    WriteToken("/Type");
    WriteToken("/Pages");
    NewLine();
    WriteToken("/Kids");
    WriteToken("[");
    for (int32_t i = 0; i < count; ++i)
        WriteRef(kids[i], 0);
    WriteToken("]");
    NewLine();
    WriteToken("/Count");
    WriteInt(sum);
    NewLine();
    if (parent) {
        WriteToken("/Parent");
        WriteRef(parent, 0);
        NewLine();
    }
    WriteToken(">>");
    NewLine();
    EndObject();
    return sum;
}

int PDFile::WriteContents()
{
    const int32_t entries = static_cast<int32_t>(m_pageEntries.size() / 2);
    const int32_t leaves = (entries + kKidsPerNode - 1) / kKidsPerNode;
    if (leaves != static_cast<int32_t>(m_leafNumbers.size()))
        std::fprintf(stderr, "assertion failed in PDFile::WriteContents\n");
    const int32_t usable = std::min<int32_t>(leaves, static_cast<int32_t>(m_leafNumbers.size()));

    int32_t root = 0;
    if (usable <= 1) {
        root = usable == 1 ? m_leafNumbers[0] : NewId();
        WriteLeafPages(0, root, 0, entries);
    } else {
        // Nodes of the level being written, with the kids and counts each of them holds.
        struct Node {
            int32_t number;
            std::vector<int32_t> kids;
            std::vector<int32_t> counts;
        };
        std::vector<Node> above;
        for (int32_t i = 0; i < usable; ++i) {
            if (i % kKidsPerNode == 0)
                above.push_back({NewId(), {}, {}});
            const int32_t first = i * kKidsPerNode;
            const int32_t n = std::min(kKidsPerNode, entries - first);
            int32_t c = WriteLeafPages(above.back().number, m_leafNumbers[i], first, n);
            above.back().kids.push_back(m_leafNumbers[i]);
            above.back().counts.push_back(c);
        }
        while (above.size() > 1) {
            std::vector<Node> next;
            for (size_t j = 0; j < above.size(); ++j) {
                if (j % kKidsPerNode == 0)
                    next.push_back({NewId(), {}, {}});
                const Node& nd = above[j];
                int32_t c = WriteInnerPages(next.back().number, nd.number, nd.kids.data(), nd.counts.data(),
                                            static_cast<int32_t>(nd.kids.size()));
                next.back().kids.push_back(nd.number);
                next.back().counts.push_back(c);
            }
            above.swap(next);
        }
        const Node& top = above[0];
        root = top.number;
        WriteInnerPages(0, top.number, top.kids.data(), top.counts.data(),
                        static_cast<int32_t>(top.kids.size()));
    }

    if (!m_threadList.empty()) {
        m_threads = NewId();
        if (BeginObject(m_threads, 0)) {
            WriteToken("[");
            for (int32_t t : m_threadList)
                WriteRef(t, 0);
            WriteToken("]");
            EndObject();
        }
    }

    m_root = NewId();
    if (BeginObject(m_root, 0)) {
        WriteToken("<<");
        NewLine();
        WriteToken("/Type");
        WriteToken("/Catalog");
        NewLine();
        WriteToken("/Pages");
        WriteRef(root, 0);
        NewLine();
        WriteCatalogEntries();
        WriteToken(">>");
        NewLine();
        EndObject();
    }
    return 1;
}

void PDFile::WriteCatalogEntries()
{
    if (m_mode != eModeWrite)
        return;
    if (m_outlines) {
        WriteToken("/Outlines");
        WriteRef(m_outlines, 0);
        NewLine();
        WriteToken("/PageMode");
        WriteToken("/UseOutlines");
        NewLine();
    }
    if (m_viewerPrefs) {
        WriteToken("/ViewerPreferences");
        WriteRef(m_viewerPrefs, 0);
        NewLine();
    }
    if (m_threads) {
        WriteToken("/Threads");
        WriteRef(m_threads, 0);
        NewLine();
    }
}

// ---- closing --------------------------------------------------------------------------------

int PDFile::Close()
{
    TellRepeats();
    if (!m_stream && !m_buf)
        return 1;
    if (m_mode != eModeClosed)
        FinishPages();
    // A file that cannot be whole replaces nothing, so its tail is not written either.
    if (m_mode == eModeWrite && m_stream && !m_writeFailed && !m_numbersExhausted && !m_sizeExceeded &&
        !m_keepTarget) {
        WriteContents();
        if (m_column != 0)
            NewLine();
        const long startxref = m_outPos;
        const int32_t n = m_objMap ? std::min(m_objMap->Next(), kBase) : 1;
        WriteToken("xref");
        NewLine();
        char line[48];
        std::snprintf(line, sizeof line, "0 %ld", static_cast<long>(n));
        WriteToken(line);
        NewLine();
        // Entries are collected in blocks so that a large table costs few writes.
        std::string block;
        block.reserve(20 * 4096);
        int32_t nextFree = PDNextFree(m_index, 0, n);
        for (int32_t i = 0; i < n; ++i) {
            const bool written = i > 0 && static_cast<size_t>(i) < m_index.size() && m_index[i] != 0;
            if (written) {
                XrefEntry(line, m_index[i], 0, 'n');
            } else {
                if (i > 0)
                    nextFree = PDNextFree(m_index, i, n);
                XrefEntry(line, nextFree, i == 0 ? 65535 : 0, 'f');
            }
            block.append(line, 20);
            if (block.size() >= 20 * 4096) {
                WriteRaw(block.data(), static_cast<long>(block.size()));
                block.clear();
            }
        }
        WriteRaw(block.data(), static_cast<long>(block.size()));
        m_column = 0;
        WriteToken("trailer");
        NewLine();
        WriteToken("<<");
        NewLine();
        WriteToken("/Size");
        WriteInt(n);
        NewLine();
        if (m_info) {
            WriteToken("/Info");
            WriteRef(m_info, 0);
            NewLine();
        }
        WriteToken("/Root");
        WriteRef(m_root, 0);
        NewLine();
        WriteToken(">>");
        NewLine();
        WriteToken("startxref");
        NewLine();
        std::snprintf(line, sizeof line, "%ld", startxref);
        WriteToken(line);
        NewLine();
        WriteToken("%%EOF");
        NewLine();
    }
    const bool wasWriting = m_mode == eModeWrite;
    delete m_objMap;
    m_objMap = nullptr;
    m_index.clear();
    m_index.shrink_to_fit();
    m_leafNumbers.clear();
    m_threadList.clear();
    m_pagePos = 0;
    m_pageEntries.clear();
    m_pageList.clear();
    DropBuffer();
    FreeObjStreams();
    m_blockBytes.reset();
    ForgetBlock();
    m_mode = eModeClosed;
    int result = 1;
    if (m_stream) {
        // The replace step syncs the data, once, before they are renamed over an earlier file.
        if (wasWriting)
            FlushOutput(true);
        m_outFill = 0;
        // A sync behind the writer that failed leaves the file short of whole, although a later sync
        // of it may report nothing; every part asked for is synced before that is known.
        const bool whole =
            wasWriting && !m_writeFailed && !m_numbersExhausted && !m_sizeExceeded && !m_keepTarget;
        if (const int failed = m_syncBehind.Stop(whole); failed && wasWriting && !m_writeFailed) {
            m_writeFailed = true;
            m_error = failed;
        }
        if (std::fclose(m_stream) != 0) {
            m_error = errno ? errno : EIO;
            result = 0;
        }
        m_stream = nullptr;
    }
    if (wasWriting && (m_writeFailed || m_numbersExhausted || m_sizeExceeded || m_keepTarget))
        result = 0;
    if (wasWriting && !m_target.temporary.empty()) {
        // Only a whole file replaces the earlier one; anything less leaves it and no temporary file.
        if (result && !PDCommitReplace(m_target)) {
            m_error = errno ? errno : EIO;
            result = 0;
        }
        if (result)
            m_target = PDOutputTarget();
        else
            DropTemporary();
    }
    return result;
}
