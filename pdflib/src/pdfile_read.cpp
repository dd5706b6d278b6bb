// The reading half of PDFile: header, cross-reference sections and streams, trailer, catalog,
// objects by number (also from object streams), and the base page-tree walk.
#include "PDDict.h"
#include "PDFile.h"
#include "PDFileInput.h"
#include "PDFilters.h"
#include "PDLimits.h"
#include "PDMemInput.h"
#include "PDObjMap.h"
#include "PDObjStream.h"
#include "PDObject.h"
#include "PDPageRule.h"
#include "PDParser.h"
#include "PDScanner.h"
#include "PDValue.h"
#include "base/read_at.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// The process-wide counter behind NextSerial.
int32_t g_serial = 0;

// What reading a file says of it, each once a file: the first object or stream it met, then a count.
constexpr PDSaying kOutsideFile{"objects lie outside the file"};
constexpr PDSaying kReadFailedSaid{"objects could not be read"};
constexpr PDSaying kNoObjStm{"objects named as object streams are none"};
constexpr PDSaying kObjStmUndecoded{"object streams cannot be decoded"};
constexpr PDSaying kObjStmHeader{"object streams have a bad header"};
constexpr PDSaying kInUnreadableObjStm{"objects are in object streams that cannot be read"};
constexpr PDSaying kOutsideObjStm{"objects lie outside their object streams"};
constexpr PDSaying kPagesUnread{"pages objects could not be read"};

// Number of an integer or the object number of a reference; 0 for anything else.
int32_t NumberOf(const PDValue* v)
{
    return v && (v->IsInt() || v->IsRef()) ? v->Number() : 0;
}

bool IsDigitByte(int c)
{
    return c >= '0' && c <= '9';
}

// True when a cross-reference line holds two runs of digits.
bool HasTwoNumbers(const char* line)
{
    // A run starts at a digit that has no digit before it: "0 12" holds two runs, "012" holds one.
    int runs = 0;
    for (const char* p = line; *p; ++p)
        if (IsDigitByte(static_cast<unsigned char>(*p)) &&
            (p == line || !IsDigitByte(static_cast<unsigned char>(p[-1]))))
            ++runs;
    return runs >= 2;
}

bool IsPdfWhite(int c)
{
    // NUL counts as white space too.
    return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == 0;
}

// What may follow a file's last revision besides comments: line ends, blanks, NULs, and the Ctrl-Z that
// DOS-era tools and some servers append.
bool IsTailPadding(int c)
{
    return IsPdfWhite(c) || c == 0x1A;
}

bool IsLineEnd(int c)
{
    return c == '\r' || c == '\n';
}

// True when the bytes from..to are a comment that is the file's end mark.
bool IsEofMark(const unsigned char* from, const unsigned char* to)
{
    return to - from == 5 && std::memcmp(from, "%%EOF", 5) == 0;
}

// True when the byte at `at` of the window stands in a comment: a "%" outside a string before it on its
// line.
bool InComment(const unsigned char* window, long at)
{
    // Scans from the start of the line that holds at. Parentheses open and close a string, and a
    // backslash inside a string skips the next byte. So "(a%b)" holds no comment, but "%
    // startxref" does.
    long from = at;
    while (from > 0 && !IsLineEnd(window[from - 1]))
        --from;
    int depth = 0;
    for (long i = from; i < at; ++i) {
        if (depth > 0 && window[i] == '\\')
            ++i;
        else if (window[i] == '(')
            ++depth;
        else if (window[i] == ')' && depth > 0)
            --depth;
        else if (window[i] == '%' && depth == 0)
            return true;
    }
    return false;
}

// Opens a file for reading; a FIFO, device or folder is refused at once instead of blocking.
// Opens a regular file for reading, and gives what fstat said of it in st.
std::FILE* OpenRegular(const char* fileName, struct stat& st)
{
    // O_NONBLOCK keeps open from waiting on a FIFO that has no writer. O_NOCTTY keeps a terminal
    // from becoming the controlling terminal. O_CLOEXEC keeps the descriptor out of child
    // processes.
    int fd = ::open(fileName, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    st = {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        std::fprintf(stderr, "%s is not a regular file\n", fileName);
        ::close(fd);
        // errno is set after close, so close cannot overwrite it; Open reads it as the error.
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return nullptr;
    }
    // Of the flags a descriptor may change, it was opened with O_NONBLOCK alone: clearing them all
    // clears that one.
    ::fcntl(fd, F_SETFL, 0);
    // On success fdopen takes over fd. On failure the descriptor is closed here.
    std::FILE* f = ::fdopen(fd, "rb");
    if (!f)
        ::close(fd);
    return f;
}

} // namespace

int32_t PDFile::NextSerial()
{
    return ++g_serial;
}

PDFile::PDFile()
    : m_stream(nullptr), m_mode(eModeClosed), m_size(0), m_root(0), m_info(0), m_encrypt(0), m_pagesRoot(0),
      m_outlines(0), m_threads(0), m_dests(0), m_viewerPrefs(0), m_form(0), m_serial(0), m_error(0),
      m_skipStreams(false), m_buf(nullptr), m_bufSize(0), m_bufPos(0), m_bufOwned(false), m_pagePos(0),
      m_factory(nullptr), m_column(-1), m_objMap(nullptr), m_fileSize(0), m_walkVisits(0), m_resolveDepth(0)
{
}

PDFile::~PDFile()
{
    // Counts of repeated messages are reported first, while m_name still names the file.
    TellRepeats();
    m_syncBehind.Stop();
    if (m_stream)
        std::fclose(m_stream);
    m_stream = nullptr;
    // An output never finished leaves the earlier file as it was.
    DropTemporary();
    DropBuffer();
    FreeObjStreams();
    delete m_directRoot;
    delete m_factory;
    delete m_objMap;
}

// Frees the in-memory copy only when this object allocated it. Afterwards reads go to the file
// stream again.
void PDFile::DropBuffer()
{
    if (m_bufOwned)
        delete[] m_buf;
    m_buf = nullptr;
    m_bufSize = 0;
    m_bufPos = 0;
    m_bufOwned = false;
}

void PDFile::FreeObjStreams()
{
    for (PDObjStream* s : m_objStreams)
        delete s;
    m_objStreams.clear();
}

// Clears everything learned from a previous file, so one PDFile can open another file.
void PDFile::ResetReadState()
{
    m_size = m_root = m_info = m_encrypt = 0;
    m_pagesRoot = m_outlines = m_threads = m_dests = m_viewerPrefs = m_form = 0;
    delete m_directRoot;
    m_directRoot = nullptr;
    m_index.clear();
    m_objStmOf.clear();
    m_objStmIdx.clear();
    m_misplaced.clear();
    m_lastSection.clear();
    m_plainEntryRuns.clear();
    m_pageEntries.clear();
    m_leafNumbers.clear();
    m_pagePos = 0;
    FreeObjStreams();
    WalkReset();
    m_resolveDepth = 0;
    m_parseBudget = PDParseBudget();
    m_objStmDecoded = 0;
    m_objStmBad.clear();
    m_readNotes.clear();
    m_limitExceeded = false;
    m_streamUnread = false;
    m_lastRevisionComplete = false;
}

// ---- virtual slots --------------------------------------------------------------------------

int PDFile::Kind() const
{
    return 1;
}

void PDFile::OnPage(PDObject&) {}

void PDFile::OnCatalog(PDValue*) {}

void PDFile::FinishPages() {}

// The factory, when set, decides the holder's type; otherwise a plain PDObject is made. kind is
// set on whatever comes back.
PDObject* PDFile::NewObject(int32_t kind, PDValue* value)
{
    PDObject* holder = m_factory ? m_factory->Create(value) : new PDObject(value);
    holder->m_kind = kind;
    return holder;
}

// ---- byte access ----------------------------------------------------------------------------

namespace
{

// Each cached read block holds 16384 bytes.
constexpr long kReadBlock = 1L << 14;

} // namespace

// Marks every cached block empty, so the next read loads from the file again.
void PDFile::ForgetBlock()
{
    for (int i = 0; i < kBlocks; ++i)
        m_cachedFill[i] = 0;
    m_block = nullptr;
    m_blockStart = 0;
    m_blockFill = 0;
    m_filePos = 0;
}

// Makes current the cached block that holds offset, reading it when no cached block does. Blocks
// start at multiples of kReadBlock, so offset 40000 lies in the block starting at 32768. The loop
// picks a block already holding offset, or else the one with the smallest use stamp. The result is
// false past the file's end, or when the block read stops short of offset.
bool PDFile::LoadBlock(long offset)
{
    if (!m_stream || offset < 0 || offset >= m_fileSize)
        return false;
    if (!m_blockBytes)
        m_blockBytes.reset(new unsigned char[static_cast<size_t>(kBlocks * kReadBlock)]);
    const long start = offset - offset % kReadBlock;
    int use = 0;
    for (int i = 0; i < kBlocks; ++i) {
        if (m_cachedFill[i] > 0 && m_cachedStart[i] == start && offset - start < m_cachedFill[i]) {
            use = i;
            break;
        }
        if (m_cachedUse[i] < m_cachedUse[use])
            use = i;
        if (i == kBlocks - 1) {
            // None holds the offset: the block used longest ago takes it.
            m_cachedStart[use] = start;
            // The last block of a file is read only up to m_fileSize.
            m_cachedFill[use] = base::read_at(fileno(m_stream), m_blockBytes.get() + use * kReadBlock,
                                              std::min(kReadBlock, m_fileSize - start), start);
        }
    }
    // m_useClock stamps each use, so the smallest stamp marks the block used longest ago.
    m_cachedUse[use] = ++m_useClock;
    m_block = m_blockBytes.get() + use * kReadBlock;
    m_blockStart = m_cachedStart[use];
    m_blockFill = m_cachedFill[use];
    return offset - m_blockStart < m_blockFill;
}

// -1 marks the end of the data or a read that failed, as EOF does for stdio.
int PDFile::GetChar()
{
    if (m_buf)
        return m_bufPos < m_bufSize ? m_buf[m_bufPos++] : -1;
    // Seek may have moved m_filePos outside the current block in either direction.
    if (m_filePos - m_blockStart >= m_blockFill || m_filePos < m_blockStart) {
        if (!LoadBlock(m_filePos))
            return -1;
    }
    return m_block[static_cast<size_t>(m_filePos++ - m_blockStart)];
}

// Steps back one byte. In file mode, the next GetChar reloads the block if the position has left
// it.
void PDFile::UngetChar()
{
    if (m_buf) {
        if (m_bufPos > 0)
            --m_bufPos;
    } else if (m_stream && m_filePos > 0) {
        --m_filePos;
    }
}

long PDFile::Tell()
{
    if (m_buf)
        return m_bufPos;
    return m_stream ? m_filePos : 0;
}

// Only records the position; no bytes are read. In buffer mode the position is clamped to the
// buffer's size. The result is 0 for a negative offset, or when there is neither a buffer nor a
// file.
int PDFile::Seek(long offset)
{
    if (offset < 0)
        return 0;
    if (m_buf) {
        m_bufPos = std::min(offset, m_bufSize);
        return 1;
    }
    if (!m_stream)
        return 0;
    m_filePos = offset;
    return 1;
}

// Copies from the cached block while it holds the position. A remainder of at least kReadBlock
// bytes outside the block is read straight into buffer with one read_at; a shorter one loads the
// next block. The result is the number of bytes got, fewer than n at the file's end.
long PDFile::Read(void* buffer, long n)
{
    if (n <= 0)
        return 0;
    if (m_buf) {
        long got = std::min(n, m_bufSize - m_bufPos);
        if (got <= 0)
            return 0;
        std::memcpy(buffer, m_buf + m_bufPos, static_cast<size_t>(got));
        m_bufPos += got;
        return got;
    }
    if (!m_stream)
        return 0;
    auto* into = static_cast<unsigned char*>(buffer);
    long got = 0;
    while (got < n) {
        if (m_filePos >= m_blockStart && m_filePos - m_blockStart < m_blockFill) {
            const long part = std::min(n - got, m_blockFill - (m_filePos - m_blockStart));
            std::memcpy(into + got, m_block + (m_filePos - m_blockStart), static_cast<size_t>(part));
            got += part;
            m_filePos += part;
        } else if (n - got >= kReadBlock) {
            // A long read goes straight into the caller's buffer.
            const long part =
                m_filePos < m_fileSize ? base::read_at(fileno(m_stream), into + got, n - got, m_filePos) : 0;
            got += part;
            m_filePos += part;
            // After a direct read the loop ends, even if that read fell short.
            break;
        } else if (!LoadBlock(m_filePos)) {
            break;
        }
    }
    return got;
}

// Gives a pointer into the buffer or the current block instead of copying. In file mode it gives
// at most what is left of that block, so a caller wanting more calls again. The pointer lasts only
// until the block is replaced.
long PDFile::View(long n, const unsigned char*& bytes)
{
    if (n <= 0)
        return 0;
    if (m_buf) {
        const long got = std::min(n, m_bufSize - m_bufPos);
        if (got <= 0)
            return 0;
        bytes = m_buf + m_bufPos;
        m_bufPos += got;
        return got;
    }
    if (!m_stream)
        return 0;
    if ((m_filePos < m_blockStart || m_filePos - m_blockStart >= m_blockFill) && !LoadBlock(m_filePos))
        return 0;
    const long got = std::min(n, m_blockFill - (m_filePos - m_blockStart));
    bytes = m_block + (m_filePos - m_blockStart);
    m_filePos += got;
    return got;
}

bool PDFile::Eof()
{
    if (m_buf)
        return m_bufPos >= m_bufSize;
    return !m_stream || m_filePos >= m_fileSize;
}

// ---- opening --------------------------------------------------------------------------------

void PDFile::TellRepeats()
{
    m_walkSaid.TellRepeats(m_name.c_str());
    m_said.TellRepeats(m_name.c_str());
}

// Returns 1 once the header, cross-reference chain, trailer and catalog have been read; on failure
// it returns 0 with m_error set. eOpenInMemory reads the whole file into m_buf, after which each
// read comes from memory.
int PDFile::Open(const char* fileName, int32_t flags)
{
    TellRepeats();
    m_skipStreams = (flags & eOpenSkipStreams) != 0;
    if (m_mode != eModeClosed)
        Close();
    DropBuffer();
    m_syncBehind.Stop();
    if (m_stream) {
        std::fclose(m_stream);
        m_stream = nullptr;
    }
    if (!fileName || !*fileName) {
        m_error = eBadArg;
        return 0;
    }
    errno = 0;
    struct stat st {
    };
    m_stream = OpenRegular(fileName, st);
    // errno from open or fstat becomes the error.
    m_error = errno;
    if (!m_stream)
        return 0;
    m_name = fileName;
    ResetReadState();
    m_mode = eModeRead;
    ForgetBlock();
    // st_size is clamped to LONG_MAX before it is compared with kMaxFileSize.
    m_fileSize = st.st_size > LONG_MAX ? LONG_MAX : static_cast<long>(st.st_size);
    if (m_fileSize < 0 || m_fileSize > kMaxFileSize) {
        std::fprintf(stderr, "file too large (%s)\n", m_name.c_str());
        m_error = eBadXref;
        return 0;
    }
    m_parseBudget.limit = PDParsedValueLimit(m_fileSize);
    if (flags & eOpenInMemory) {
        // The buffer is one byte larger than the file, and m_bufSize records what was actually
        // read.
        m_buf = new unsigned char[static_cast<size_t>(m_fileSize) + 1];
        m_bufOwned = true;
        m_bufSize = base::read_at(fileno(m_stream), m_buf, m_fileSize, 0);
        m_bufPos = 0;
    }
    return ReadTrailer();
}

// Gives the offset after the file's last startxref, and whether the tail shows a complete last
// revision. It works backwards. First it strips padding and whole comment lines from the end,
// noting any %%EOF among them. Then it scans a window ending before them for startxref and its
// number.
bool PDFile::FindStartxref(long& offset, bool& complete)
{
    // The file read backwards a block at a time; -1 once it cannot be read.
    std::vector<unsigned char> block(static_cast<size_t>(kTrailerWindow) * 8);
    long blockStart = 0, blockFill = 0;
    bool unreadable = false;
    auto byteAt = [&](long at) -> int {
        if (at < blockStart || at >= blockStart + blockFill) {
            if (unreadable)
                return -1;
            // A new block ends at `at`, so stepping backwards one byte at a time is served from
            // the cache for a whole block.
            blockStart = std::max(0L, at + 1 - static_cast<long>(block.size()));
            const long want = at + 1 - blockStart;
            Seek(blockStart);
            blockFill = Read(block.data(), want) == want ? want : 0;
            unreadable = blockFill == 0;
            if (unreadable)
                return -1;
        }
        return block[static_cast<size_t>(at - blockStart)];
    };

    // The tail: padding and whole comment lines after the last line that holds more, of any length
    // within kMaxTailBytes; a comment is one whatever it holds, "startxref" or "%%EOF" among it.
    const long floor = std::max(0L, m_fileSize - kMaxTailBytes);
    long end = m_fileSize;
    bool eofInTail = false;
    for (;;) {
        while (end > floor && IsTailPadding(byteAt(end - 1)))
            --end;
        long start = end;
        while (start > floor && !IsLineEnd(byteAt(start - 1)))
            --start;
        // A line that runs back past kMaxTailBytes without a line end is a failure. In a file no
        // longer than kMaxTailBytes, reaching its start is allowed.
        if (start == floor && floor > 0) {
            std::fprintf(stderr, "error scanning xref position (%s)\n", m_name.c_str());
            m_error = eNoXrefPos;
            return false;
        }
        long first = start;
        while (first < end && IsTailPadding(byteAt(first)))
            ++first;
        // The first line that is not a comment ends the tail; startxref and its offset are looked
        // for before it.
        if (first == end || byteAt(first) != '%')
            break;
        // Only a comment line of exactly five bytes, with its padding stripped, can be %%EOF.
        if (end - first == 5) {
            unsigned char mark[5];
            for (int i = 0; i < 5; ++i)
                mark[i] = static_cast<unsigned char>(byteAt(first + i));
            eofInTail = eofInTail || IsEofMark(mark, mark + 5);
        }
        end = start;
    }

    // Before the tail, a window that ends with the file's "startxref" and its offset.
    const long window = std::min(kTrailerWindow, end);
    std::vector<unsigned char> tail(static_cast<size_t>(window) + 1, 0);
    Seek(end - window);
    if (Read(tail.data(), window) != window) {
        std::fprintf(stderr, "error reading trailer (%s)\n", m_name.c_str());
        m_error = eBadXref;
        return false;
    }
    offset = 0;
    complete = false;
    // Searched from the window's end backwards, so the last startxref that is not in a comment
    // wins.
    for (long i = window - 9; i >= 0; --i) {
        if (std::memcmp(tail.data() + i, "startxref", 9) != 0 || InComment(tail.data(), i))
            continue;
        // "startxref" may end the window: the position after it is never past the window's end.
        long j = std::min(i + 10, window);
        // Passes the line end, and any other control or high bytes, between the keyword and its
        // digits.
        while (j < window && (tail[j] < 0x20 || tail[j] >= 0x80))
            ++j;
        while (j < window && IsDigitByte(tail[j])) {
            offset = offset * 10 + (tail[j] - '0');
            // Capped at kMaxFileSize, so a long run of digits cannot overflow; such an offset then
            // fails ReadTrailer's check against the file size.
            if (offset > kMaxFileSize)
                offset = kMaxFileSize;
            ++j;
        }
        // The file ends as its last revision was written: after the offset only padding and comments,
        // one of them its %%EOF; comments after it (a tool's note) leave the revision whole.
        bool eof = eofInTail;
        for (;;) {
            while (j < window && IsTailPadding(tail[j]))
                ++j;
            if (j == window || tail[j] != '%') {
                // A complete revision needs an %%EOF seen, and nothing but padding and comments up
                // to the window's end.
                complete = eof && j == window;
                break;
            }
            const long from = j;
            while (j < window && !IsLineEnd(tail[j]))
                ++j;
            long to = j;
            while (to > from && IsTailPadding(tail[to - 1]))
                --to;
            eof = eof || IsEofMark(tail.data() + from, tail.data() + to);
        }
        break;
    }
    // 0 means either no startxref outside comments, or no digits after it.
    if (offset == 0) {
        std::fprintf(stderr, "error scanning xref position (%s)\n", m_name.c_str());
        m_error = eNoXrefPos;
        return false;
    }
    return true;
}

// Checks the "%PDF-" header, finds and reads the cross-reference chain, and checks the trailer. It
// then reads the catalog and records the numbers of its top-level objects. A failing step returns
// 0 and sets m_error.
int PDFile::ReadTrailer()
{
    // What is said while the file is read (its parser's, its streams', its dictionaries') is said of it.
    const PDSayScope said(m_said);
    char head[13] = {0};
    Seek(0);
    long got = Read(head, 12);
    if (got < 5 || std::memcmp(head, "%PDF-", 5) != 0) {
        if (m_stream)
            std::fclose(m_stream);
        m_stream = nullptr;
        DropBuffer();
        m_mode = eModeClosed;
        m_error = eNotPdf;
        return 0;
    }
    // The version is up to three bytes after "%PDF-": a header "%PDF-1.7" gives "1.7".
    m_version.Assign(static_cast<int32_t>(std::min<long>(3, got - 5)), head + 5);

    long offset = 0;
    bool complete = false;
    if (!FindStartxref(offset, complete))
        return 0;
    if (offset >= m_fileSize) {
        std::fprintf(stderr, "xref position %ld outside the file (%s)\n", offset, m_name.c_str());
        m_error = eNoXrefPos;
        return 0;
    }

    PDValue* trailer = ReadXref(offset);
    if (!trailer) {
        m_error = eBadXref;
        return 0;
    }
    long size = NumberOf(trailer->Find("/Size"));
    m_root = NumberOf(trailer->Find("/Root"));
    m_info = NumberOf(trailer->Find("/Info"));
    PDValue* encrypt = trailer->Find("/Encrypt");
    m_encrypt = NumberOf(encrypt);
    // An /Encrypt entry of any type other than none marks the file as encrypted, whether it is a
    // reference or a direct dictionary.
    bool encrypted = encrypt && encrypt->Type() != PDValue::eTypeNone;
    // The trailer's entries are copied into numbers first, so the trailer can be freed before any
    // check returns.
    delete trailer;
    if (size <= 0 || m_root <= 0) {
        std::fprintf(stderr, "could not scan trailer information (%s)\n", m_name.c_str());
        m_error = eBadXref;
        return 0;
    }
    // A /Size beyond MaxEntries is refused before any table is sized from it.
    if (size > MaxEntries()) {
        std::fprintf(stderr, "trailer /Size %ld exceeds the file size (%s)\n", size, m_name.c_str());
        m_error = eBadXref;
        return 0;
    }
    if (encrypted) {
        std::fprintf(stderr, "encrypted file not supported (%s)\n", m_name.c_str());
        m_error = eEncrypted;
        return 0;
    }
    // A subsection that runs past /Size still lists its objects: the table's own size stays.
    m_size = std::max(m_size, static_cast<int32_t>(size));
    // A file whose trailer passes these checks gets a fresh serial.
    m_serial = NextSerial();

    PDObject catalog;
    if (!ReadObject(catalog, m_root) || !catalog.m_value) {
        std::fprintf(stderr, "cannot read catalog (%s)\n", m_name.c_str());
        m_error = eUnreadable;
        return 0;
    }
    int32_t number = 0;
    const int32_t pagesType = PDCatalogRef(&catalog, eKeyPages, number);
    if (pagesType != PDValue::eTypeRef && pagesType != PDValue::eTypeDict)
        std::fprintf(stderr, "pages root not found\n");
    m_pagesRoot = number;
    // A dictionary written in the catalog itself is the root too: every walk starts from it.
    const PDValue* pages = catalog.m_value->GetVal(eKeyPages);
    if (pagesType == PDValue::eTypeDict && !pages->HasStream())
        m_directRoot = PDValue::Copy(pages);
    PDCatalogRef(&catalog, eKeyOutlines, m_outlines);
    m_form = NumberOf(catalog.m_value->Find("/AcroForm"));
    m_threads = NumberOf(catalog.m_value->Find("/Threads"));
    m_viewerPrefs = NumberOf(catalog.m_value->Find("/ViewerPreferences"));
    PDValue* names = catalog.m_value->Find("/Names");
    // /Names may be a reference to its dictionary or the dictionary itself; /Dests is looked up in
    // either.
    if (names && names->IsRef()) {
        PDObject namesObj;
        if (ReadObject(namesObj, names->Number()) && namesObj.m_value && namesObj.m_value->IsDict())
            m_dests = NumberOf(namesObj.m_value->Find("/Dests"));
    } else if (names && names->IsDict()) {
        m_dests = NumberOf(names->Find("/Dests"));
    }
    OnCatalog(catalog.m_value);
    m_mode = eModeRead;
    // Kept for callers that need to know whether the file ended as its last revision was written.
    m_lastRevisionComplete = complete;
    return 1;
}

// ---- cross-reference sections ---------------------------------------------------------------

long PDFile::MaxEntries() const
{
    // A small file may still use high object numbers; a large one is bounded by what it can hold.
    return std::max<long>(m_fileSize + 1, PDObjMap::kOutputBase);
}

// Grows the offset and misplaced tables to entries slots and raises m_size to match; neither ever
// shrinks. It returns false for a negative count or one past MaxEntries.
bool PDFile::GrowIndex(long entries)
{
    if (entries < 0 || entries > MaxEntries())
        return false;
    if (static_cast<size_t>(entries) > m_index.size()) {
        // The object-stream tables grow only once an entry needs them: most files have none.
        m_index.resize(static_cast<size_t>(entries), 0);
        m_misplaced.resize(static_cast<size_t>(entries), 0);
    }
    if (entries > m_size)
        m_size = static_cast<int32_t>(entries);
    return true;
}

// True when no section read so far has set this entry. Sections are read newest first, so an entry
// already set belongs to a newer section, and older sections must not overwrite it.
bool PDFile::SlotFree(int32_t n) const
{
    return n >= 0 && static_cast<size_t>(n) < m_index.size() && m_index[static_cast<size_t>(n)] == 0 &&
           (static_cast<size_t>(n) >= m_objStmOf.size() || m_objStmOf[static_cast<size_t>(n)] == 0);
}

// Reads two decimal numbers. Before each it skips bytes below '0' or at 0x80 and above, and it
// returns the first byte after the second number and any spaces. "0000000017 00000 n" gives 17, 0
// and 'n'. Each value is capped at kMaxFileSize.
char PDParseXrefLine(const char* line, long& first, long& second)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(line ? line : "");
    auto number = [&p](long& out) {
        while (*p && (*p < '0' || *p >= 0x80))
            ++p;
        out = 0;
        while (IsDigitByte(*p)) {
            out = out * 10 + (*p - '0');
            if (out > kMaxFileSize)
                out = kMaxFileSize;
            ++p;
        }
    };
    number(first);
    number(second);
    while (*p == ' ')
        ++p;
    return static_cast<char>(*p);
}

namespace
{

// The bytes that end a line of a cross-reference table, or the table itself.
bool EndsXrefLine(unsigned char c)
{
    // '<' ends a line because a trailer dictionary may follow its keyword on the same line.
    return c == '\r' || c == '\n' || c == '<' || c == 0;
}

} // namespace

// Reads one line into line: at most 99 bytes and a NUL. lookAhead comes in holding the byte
// already read before the line, and goes out holding the first byte of the next one. Line ends are
// swallowed, while '<' or the end of data stops the read and stays in lookAhead.
void PDFile::ReadLine(int& lookAhead, char line[100])
{
    // A table has thousands of lines: bytes come straight from the block in hand, and only at its end
    // through GetChar.
    auto next = [this]() -> int {
        if (!m_buf && m_filePos >= m_blockStart && m_filePos - m_blockStart < m_blockFill)
            return m_block[static_cast<size_t>(m_filePos++ - m_blockStart)];
        return GetChar();
    };
    int pos = 0;
    if (lookAhead > 0)
        line[pos++] = static_cast<char>(lookAhead);
    int c;
    // The bytes of the line that the block in hand holds are taken in one run.
    if (!m_buf && m_filePos >= m_blockStart && m_filePos - m_blockStart < m_blockFill) {
        const unsigned char* from = m_block + (m_filePos - m_blockStart);
        // At most 99 - pos bytes are taken, so the terminator always fits.
        const long room = std::min<long>(m_blockFill - (m_filePos - m_blockStart), 99 - pos);
        long n = 0;
        while (n < room && !EndsXrefLine(from[n]))
            ++n;
        std::memcpy(line + pos, from, static_cast<size_t>(n));
        pos += static_cast<int>(n);
        m_filePos += n;
    }
    for (;;) {
        c = next();
        if (c < 0 || EndsXrefLine(static_cast<unsigned char>(c)))
            break;
        if (pos == 99)
            break; // the hundredth byte is dropped; the rest starts the next line
        line[pos++] = static_cast<char>(c);
    }
    line[pos] = 0;
    // '<' starts the trailer dictionary, so it is kept for the parser instead of being skipped
    // with the line ends.
    if (c == '<' || c < 0) {
        lookAhead = c;
        return;
    }
    do
        c = next();
    while (c == '\r' || c == '\n');
    lookAhead = c;
}

// A fast path for an entry of the usual 20-byte form. lookAhead is the offset's first digit, and
// the 19 bytes after it are checked and parsed straight from the block. A deviation, buffer mode,
// or too few bytes left in the block returns false with nothing consumed, and the caller falls
// back to ReadLine.
bool PDFile::ReadPlainXrefEntry(int& lookAhead, long& offset, char& letter)
{
    // The current byte is the offset's first digit; the block in hand holds the rest of the entry and
    // the byte after it.
    constexpr long kRest = 19;
    if (m_buf || !IsDigitByte(lookAhead) || m_filePos < m_blockStart ||
        m_blockFill - (m_filePos - m_blockStart) <= kRest)
        return false;
    const unsigned char* p = m_block + (m_filePos - m_blockStart);
    // The offset has ten digits: lookAhead plus p[0] to p[8]. Then come a space at p[9], five
    // generation digits, a space at p[15], and the letter at p[16].
    long value = lookAhead - '0';
    for (int i = 0; i < 9; ++i) {
        if (!IsDigitByte(p[i]))
            return false;
        value = value * 10 + (p[i] - '0');
    }
    if (p[9] != ' ' || p[15] != ' ' || (p[16] != 'n' && p[16] != 'f'))
        return false;
    for (int i = 10; i < 15; ++i)
        if (!IsDigitByte(p[i]))
            return false;
    // The line ends "\r\n", " \n" or " \r"; the line ends after it are passed as ReadLine passes them.
    if (!((p[17] == '\r' && p[18] == '\n') || (p[17] == ' ' && (p[18] == '\n' || p[18] == '\r'))))
        return false;
    offset = std::min(value, kMaxFileSize);
    letter = static_cast<char>(p[16]);
    // Has the same effect as ReadLine: the position passes the entry, the line ends after it are
    // swallowed, and the next byte becomes the look-ahead.
    m_filePos += kRest;
    int c;
    do
        c = GetChar();
    while (c == '\r' || c == '\n');
    lookAhead = c;
    return true;
}

namespace
{

// Stretches of entries kept for a scan to pass over: a table of many short subsections keeps few.
constexpr long kLongEntryRun = 64 * 1024;

// Whether a line of a table, read up to its end, is an entry of the usual form.
bool PlainEntryLine(const char* line)
{
    // ReadLine has already cut the line end off, so an entry is 18 bytes, or 19 with a trailing
    // space: ten digits, a space, five digits, a space and the letter.
    const std::size_t n = std::strlen(line);
    if (n != 18 && !(n == 19 && line[18] == ' '))
        return false;
    for (std::size_t i = 0; i < 17; ++i)
        if (i == 10 || i == 16 ? line[i] != ' ' : !IsDigitByte(static_cast<unsigned char>(line[i])))
            return false;
    return line[17] == 'n' || line[17] == 'f';
}

} // namespace

// Records where a subsection's entries start and whether they may count as a plain run. Entries
// read from an in-memory buffer never do.
void PDFile::BeginEntries(int lookAhead)
{
    // From the first entry's first byte, which the look-ahead holds.
    m_entriesAt = Tell() - 1;
    m_entriesPlain = !m_buf && IsDigitByte(lookAhead);
}

// Only a plain run at least kLongEntryRun bytes long is kept; a shorter run is dropped.
void PDFile::EndEntries(int lookAhead)
{
    // Up to the byte after the last entry's line end, which the look-ahead holds.
    const long end = lookAhead >= 0 ? Tell() - 1 : Tell();
    if (m_entriesPlain && end - m_entriesAt >= kLongEntryRun)
        m_plainEntryRuns.push_back({m_entriesAt, end});
}

// Reads a cross-reference table at offset, filling only entries still free, and returns its
// trailer dictionary. Where no "xref" starts at offset, a cross-reference stream is tried, and
// isStream says so. The result is null on failure.
PDValue* PDFile::ReadClassicSection(long offset, bool& isStream)
{
    isStream = false;
    char keyword[6] = {0};
    Seek(offset);
    long got = Read(keyword, 5);
    if (got < 4 || std::memcmp(keyword, "xref", 4) != 0) {
        // A cross-reference stream is an object, which may follow white space at the offset.
        long at = offset;
        unsigned char c = static_cast<unsigned char>(keyword[0]);
        // At most kMaxOffsetSlack white bytes are passed, one byte at a time.
        for (int i = 0; got > 0 && IsPdfWhite(c) && i < kMaxOffsetSlack; ++i) {
            Seek(++at);
            got = Read(&c, 1);
        }
        if (got > 0 && IsDigitByte(c)) {
            isStream = true;
            if (PDValue* t = ReadXrefStream(at, false))
                return t;
        }
        std::fprintf(stderr, "expect 'xref'\n");
        std::fprintf(stderr, "found %s\n", PDPrintable(keyword).c_str());
        return nullptr;
    }
    // The fifth byte read becomes the look-ahead. After the line ends are skipped, it holds the
    // first byte of the first subsection header.
    int look = got == 5 ? static_cast<unsigned char>(keyword[4]) : -1;
    if (look == '\r' || look == '\n') {
        do
            look = GetChar();
        while (look == '\r' || look == '\n');
        if (look < 0)
            look = 0;
    }
    char line[100];
    for (;;) {
        ReadLine(look, line);
        // A line starting with "trailer" ends the subsections. A dictionary on the same line
        // starts at the '<' kept in look.
        if (std::strncmp(line, "trailer", 7) == 0)
            break;
        // An empty line at the end of the data means no "trailer" keyword was found.
        if (line[0] == 0 && look < 0) {
            std::fprintf(stderr, "cross-reference table without trailer (%s)\n", m_name.c_str());
            return nullptr;
        }
        long first = 0, count = 0;
        PDParseXrefLine(line, first, count);
        // "first 0" is an empty subsection; only a header without a second number has its count
        // on the next line.
        if (count == 0 && !HasTwoNumbers(line)) {
            ReadLine(look, line);
            long ignored = 0;
            PDParseXrefLine(line, count, ignored);
        }
        // The subsection's last entry, first + count - 1, must fit the table: "0 6" needs six
        // slots.
        if (first + count > MaxEntries() || !GrowIndex(first + count)) {
            std::fprintf(stderr, "cross-reference subsection %ld %ld too large (%s)\n", first, count,
                         m_name.c_str());
            return nullptr;
        }
        BeginEntries(look);
        for (long k = 0; k < count; ++k) {
            long entryOffset = 0;
            char letter = 0;
            if (!ReadPlainXrefEntry(look, entryOffset, letter)) {
                ReadLine(look, line);
                if (line[0] == 0 && look < 0) {
                    std::fprintf(stderr, "cross-reference table cut short (%s)\n", m_name.c_str());
                    return nullptr;
                }
                if (m_entriesPlain && !PlainEntryLine(line))
                    m_entriesPlain = false;
                long generation = 0;
                letter = PDParseXrefLine(line, entryOffset, generation);
            }
            int32_t n = static_cast<int32_t>(first + k);
            // A letter other than n or f marks the table bad, but the entry is taken as free, so
            // reading goes on.
            if (letter != 'n' && letter != 'f') {
                m_error = eBadXref;
                letter = 'f';
            }
            // Free entries, and entries a newer section already set, are skipped after their line
            // has been consumed.
            if (!SlotFree(n) || letter != 'n')
                continue;
            // An offset of 0, or one at or past the file's end, is recorded as misplaced, so
            // Listed still reports the object.
            if (entryOffset <= 0 || entryOffset >= m_fileSize) {
                if (m_said.First(kOutsideFile))
                    std::fprintf(stderr, "object %ld lies outside the file (%s)\n", static_cast<long>(n),
                                 m_name.c_str());
                m_misplaced[static_cast<size_t>(n)] = 1;
                continue;
            }
            m_index[static_cast<size_t>(n)] = static_cast<int32_t>(entryOffset);
        }
        EndEntries(look);
    }
    // The look-ahead byte belongs to the trailer; stepping back lets the parser read it.
    if (look >= 0)
        UngetChar();
    PDFileInput input(*this);
    PDParser parser(input);
    PDValue* trailer = parser.ParseNew();
    if (!trailer || !trailer->IsDict()) {
        delete trailer;
        return nullptr;
    }
    // A hybrid file lists its compressed objects in a cross-reference stream of its own.
    if (PDValue* stm = trailer->Find("/XRefStm"); stm && stm->IsInt()) {
        long at = stm->Number();
        if (at <= 0 || at >= m_fileSize) {
            std::fprintf(stderr, "/XRefStm %ld outside the file (%s)\n", at, m_name.c_str());
            delete trailer;
            return nullptr;
        }
        // The stream's entries are already in the tables; its dictionary is not needed beyond
        // that.
        PDValue* streamDict = ReadXrefStream(at, true);
        if (!streamDict) {
            delete trailer;
            return nullptr;
        }
        delete streamDict;
    }
    return trailer;
}

// Parses the stream object at offset and requires /Type /XRef and a valid /W. It decodes the data
// and enters each subsection that /Index names; without /Index the one subsection runs from 0 to
// /Size. It returns the stream's dictionary with its bytes dropped, to serve as trailer, or null
// on failure.
PDValue* PDFile::ReadXrefStream(long offset, bool entriesOnly)
{
    (void)entriesOnly;
    if (!Seek(offset))
        return nullptr;
    PDFileInput input(*this);
    PDParser parser(input);
    int32_t number = parser.ReadIndirect(false);
    PDValue* v = parser.Result();
    if (number <= 0 || !v || !v->IsDict() || !v->HasStream() ||
        std::strcmp(parser.TypeName(), "/XRef") != 0) {
        std::fprintf(stderr, "no cross-reference stream at offset %ld (%s)\n", offset, m_name.c_str());
        return nullptr;
    }
    long w[3] = {0, 0, 0};
    const PDValue* wv = v->Find("/W");
    int count = 0;
    for (const PDValue* el = wv && wv->IsArray() ? wv->m_nextEl : nullptr; el; el = el->GetNext()) {
        // /W must hold exactly three integers from 0 to 8: [1 2 1] makes each entry 4 bytes long.
        if (count == 3 || !el->IsInt() || el->Number() < 0 || el->Number() > 8) {
            count = -1;
            break;
        }
        w[count++] = el->Number();
    }
    long width = w[0] + w[1] + w[2];
    long size = NumberOf(v->Find("/Size"));
    if (count != 3 || width == 0 || size < 0 || size > MaxEntries()) {
        std::fprintf(stderr, "bad cross-reference stream dictionary (%s)\n", m_name.c_str());
        return nullptr;
    }
    std::vector<long> index;
    if (const PDValue* iv = v->Find("/Index"); iv && iv->IsArray()) {
        for (const PDValue* el = iv->m_nextEl; el; el = el->GetNext()) {
            if (!el->IsInt() || el->Number() < 0) {
                std::fprintf(stderr, "bad cross-reference stream /Index (%s)\n", m_name.c_str());
                return nullptr;
            }
            index.push_back(el->Number());
        }
        if (index.size() % 2) {
            std::fprintf(stderr, "bad cross-reference stream /Index (%s)\n", m_name.c_str());
            return nullptr;
        }
    } else {
        index = {0, size};
    }
    PDString data;
    if (!PDDecodeFull(v, data, PDDecodedLimit(m_fileSize))) {
        std::fprintf(stderr, "cannot decode cross-reference stream (%s)\n", m_name.c_str());
        return nullptr;
    }
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(data.Data());
    long pos = 0;
    // Reads n bytes big-endian. A width of 0 gives the fallback, so a missing type field counts as
    // 1. Values above 0x7FFFFFFF become -1, which the range checks below refuse.
    auto field = [&bytes, &pos](long n, long fallback) {
        if (n == 0)
            return fallback;
        uint64_t x = 0;
        for (long i = 0; i < n; ++i)
            x = (x << 8) | bytes[pos++];
        return x > 0x7FFFFFFFull ? -1L : static_cast<long>(x);
    };
    for (size_t s = 0; s < index.size(); s += 2) {
        long first = index[s], n = index[s + 1];
        if (first + n > MaxEntries() || !GrowIndex(first + n)) {
            std::fprintf(stderr, "cross-reference subsection %ld %ld too large (%s)\n", first, n,
                         m_name.c_str());
            return nullptr;
        }
        // Checks, before the entries are read, that n entries of width bytes remain, so field
        // never reads past the decoded data.
        if (n * width > data.Length() - pos) {
            std::fprintf(stderr, "cross-reference stream data too short (%s)\n", m_name.c_str());
            return nullptr;
        }
        for (long k = 0; k < n; ++k) {
            long type = field(w[0], 1);
            long f1 = field(w[1], 0);
            long f2 = field(w[2], 0);
            int32_t obj = static_cast<int32_t>(first + k);
            // Type 0 and unknown types are skipped, as are entries that a newer section set.
            if (!SlotFree(obj) || (type != 1 && type != 2))
                continue;
            // In type 1, f1 is an offset in the file. In type 2, f1 is the object stream's number
            // and f2 the object's index within it.
            if ((type == 1 && (f1 <= 0 || f1 >= m_fileSize)) || (type == 2 && (f1 <= 0 || f2 < 0))) {
                if (m_said.First(kOutsideFile))
                    std::fprintf(stderr, "object %ld lies outside the file (%s)\n", static_cast<long>(obj),
                                 m_name.c_str());
                m_misplaced[static_cast<size_t>(obj)] = 1;
                continue;
            }
            if (type == 1) {
                m_index[static_cast<size_t>(obj)] = static_cast<int32_t>(f1);
            } else {
                // The object-stream tables are made only once a type 2 entry appears, sized to the
                // offset table.
                if (m_objStmOf.size() < m_index.size()) {
                    m_objStmOf.resize(m_index.size(), 0);
                    m_objStmIdx.resize(m_index.size(), 0);
                }
                m_objStmOf[static_cast<size_t>(obj)] = static_cast<int32_t>(f1);
                m_objStmIdx[static_cast<size_t>(obj)] = static_cast<int32_t>(f2);
            }
        }
    }
    // The dictionary's stream bytes are dropped, since only its keys serve as trailer.
    PDValue* trailer = parser.TakeResult();
    trailer->FreeData();
    trailer->m_lastStreamIdx = -1;
    trailer->m_streamCap = 0;
    trailer->m_streamLen = 0;
    return trailer;
}

// Follows /Prev from the newest section to older ones, reading each, and returns the newest
// trailer. A loop ends the chain with what was read so far. Any other failure frees what was read
// and returns null.
PDValue* PDFile::ReadXref(long offset)
{
    const PDSayScope said(m_said);
    std::vector<long> visited;
    PDValue* newest = nullptr;
    long at = offset;
    while (at != 0) {
        if (at < 0 || at >= m_fileSize) {
            std::fprintf(stderr, "cross-reference offset %ld outside the file (%s)\n", at, m_name.c_str());
            delete newest;
            return nullptr;
        }
        // A section already visited ends the chain without failing the read.
        if (std::find(visited.begin(), visited.end(), at) != visited.end()) {
            std::fprintf(stderr, "cross-reference chain loops back to offset %ld (%s)\n", at, m_name.c_str());
            break;
        }
        if (static_cast<int32_t>(visited.size()) >= kMaxXrefSections) {
            std::fprintf(stderr, "more than %d cross-reference sections (%s)\n", kMaxXrefSections,
                         m_name.c_str());
            delete newest;
            return nullptr;
        }
        visited.push_back(at);
        bool isStream = false;
        PDValue* trailer = ReadClassicSection(at, isStream);
        if (!trailer) {
            delete newest;
            return nullptr;
        }
        PDValue* prev = trailer->Find("/Prev");
        at = prev && prev->IsInt() ? prev->Number() : 0;
        if (!newest) {
            newest = trailer;
            // Older sections fill only the entries still free: the ones set now are the newest's.
            m_lastSection.assign(m_index.size(), false);
            for (std::size_t n = 0; n < m_index.size(); ++n)
                m_lastSection[n] = m_index[n] != 0 || (n < m_objStmOf.size() && m_objStmOf[n] != 0);
        } else {
            delete trailer;
        }
    }
    return newest;
}

// ---- objects --------------------------------------------------------------------------------

int PDFile::SeekObject(int32_t objectNumber)
{
    // The result is 0 for numbers outside the table, or with no offset, as for compressed or free
    // objects.
    if (objectNumber <= 0 || objectNumber >= m_size || static_cast<size_t>(objectNumber) >= m_index.size())
        return 0;
    int32_t offset = m_index[static_cast<size_t>(objectNumber)];
    if (offset == 0)
        return 0;
    return Seek(offset);
}

// Parses the indirect object at the object's offset, and requires the number in its header to
// match. quiet keeps the failure message back, and inPlace is passed on to the parser.
int PDFile::ReadPlain(PDObject& holder, int32_t objectNumber, bool skipStreams, bool quiet, bool inPlace)
{
    if (!SeekObject(objectNumber))
        return 0;
    PDFileInput input(*this);
    PDParser parser(input);
    int32_t found = parser.ReadIndirect(skipStreams, inPlace);
    if (found != objectNumber) {
        if (!quiet && m_said.First(kReadFailedSaid)) {
            std::fprintf(stderr, "Read failed for id %ld\n", static_cast<long>(objectNumber));
            std::fprintf(stderr, "found %ld\n", static_cast<long>(found));
        }
        return 0;
    }
    holder.m_number = objectNumber;
    holder.m_kind = PDTypeKind(parser.TypeName());
    holder.SetValue(parser.TakeResult());
    return 1;
}

PDObjStream* PDFile::GetObjStream(int32_t streamNumber)
{
    // Cached streams are kept most recent first. A hit is rotated to the front; a new stream is
    // inserted there, and the oldest is dropped past kMaxObjStmCache.
    for (size_t i = 0; i < m_objStreams.size(); ++i) {
        if (m_objStreams[i]->m_number == streamNumber) {
            std::rotate(m_objStreams.begin(), m_objStreams.begin() + static_cast<long>(i),
                        m_objStreams.begin() + static_cast<long>(i) + 1);
            return m_objStreams[0];
        }
    }
    const size_t at = static_cast<size_t>(streamNumber);
    // Refused are: a stream listed as compressed itself, one already found bad, and a read nested
    // kMaxResolveDepth deep.
    if (streamNumber <= 0 || at >= m_index.size() || (at < m_objStmOf.size() && m_objStmOf[at] != 0) ||
        (at < m_objStmBad.size() && m_objStmBad[at]) || m_resolveDepth >= kMaxResolveDepth)
        return nullptr;
    PDObject holder;
    ++m_resolveDepth;
    int rc = ReadPlain(holder, streamNumber, false, false);
    --m_resolveDepth;
    PDValue* v = holder.m_value;
    if (!rc || !v || !v->IsDict() || !v->HasStream())
        return nullptr;
    const PDValue* type = v->GetVal(eKeyType);
    const PDValue* n = v->Find("/N");
    const PDValue* first = v->Find("/First");
    if (!type || !type->Text().Equals("/ObjStm") || !n || !n->IsInt() || n->Number() < 0 || !first ||
        !first->IsInt() || first->Number() < 0) {
        if (m_said.First(kNoObjStm))
            std::fprintf(stderr, "object %ld is no object stream (%s)\n", static_cast<long>(streamNumber),
                         m_name.c_str());
        return nullptr;
    }
    // Decoding one stream again and again, as objects from a few streams in turn ask, is paid too.
    if (m_objStmDecoded > PDObjStmDecodedLimit(m_fileSize)) {
        if (!m_limitExceeded)
            std::fprintf(stderr, "object streams of %s decode to more than %lld bytes in all\n",
                         m_name.c_str(), static_cast<long long>(PDObjStmDecodedLimit(m_fileSize)));
        m_limitExceeded = true;
        return nullptr;
    }
    auto* os = new PDObjStream;
    os->m_number = streamNumber;
    os->m_first = first->Number();
    // A stream that cannot be read is not decoded again for its other objects.
    auto unreadable = [&] {
        if (m_objStmBad.size() < m_index.size())
            m_objStmBad.resize(m_index.size());
        m_objStmBad[at] = true;
        delete os;
        return nullptr;
    };
    const bool decoded = PDDecodeFull(v, os->m_data, PDDecodedLimit(m_fileSize));
    m_objStmDecoded += os->m_data.Length();
    // Each header pair takes at least two bytes, so a /N above half the decoded length cannot fit.
    if (!decoded || os->m_first > os->m_data.Length() || n->Number() > os->m_data.Length() / 2) {
        if (m_said.First(kObjStmUndecoded))
            std::fprintf(stderr, "cannot decode object stream %ld (%s)\n", static_cast<long>(streamNumber),
                         m_name.c_str());
        return unreadable();
    }
    // The header is the first /First bytes: /N pairs, each an object number and an offset counted
    // from /First.
    PDString header = os->m_data.Mid(0, os->m_first);
    PDMemInput input(header.Data(), header.Length());
    PDScanner scanner(input, 0);
    for (int32_t i = 0; i < n->Number(); ++i) {
        int32_t pair[2];
        for (int j = 0; j < 2; ++j) {
            if (scanner.GetToken() != eNumber) {
                if (m_said.First(kObjStmHeader))
                    std::fprintf(stderr, "bad object stream header in %ld (%s)\n",
                                 static_cast<long>(streamNumber), m_name.c_str());
                return unreadable();
            }
            pair[j] = PDParseInt(scanner.Text());
        }
        os->m_entries.emplace_back(pair[0], pair[1]);
    }
    m_objStreams.insert(m_objStreams.begin(), os);
    if (static_cast<int32_t>(m_objStreams.size()) > kMaxObjStmCache) {
        delete m_objStreams.back();
        m_objStreams.pop_back();
    }
    return os;
}

// The index from the cross-reference entry is tried first. If that slot names another object, the
// header is searched for this one.
int PDFile::ReadCompressed(PDObject& holder, int32_t objectNumber, bool quiet)
{
    int32_t stream = m_objStmOf[static_cast<size_t>(objectNumber)];
    size_t idx = static_cast<size_t>(m_objStmIdx[static_cast<size_t>(objectNumber)]);
    PDObjStream* os = GetObjStream(stream);
    if (!os) {
        if (m_said.First(kInUnreadableObjStm))
            std::fprintf(stderr, "cannot read object stream %ld for object %ld\n", static_cast<long>(stream),
                         static_cast<long>(objectNumber));
        return 0;
    }
    if (idx >= os->m_entries.size() || os->m_entries[idx].first != objectNumber) {
        size_t i = 0;
        while (i < os->m_entries.size() && os->m_entries[i].first != objectNumber)
            ++i;
        if (i == os->m_entries.size()) {
            if (!quiet && m_said.First(kReadFailedSaid)) {
                std::fprintf(stderr, "Read failed for id %ld\n", static_cast<long>(objectNumber));
                std::fprintf(stderr, "found %ld\n",
                             idx < os->m_entries.size() ? static_cast<long>(os->m_entries[idx].first) : 0L);
            }
            return 0;
        }
        idx = i;
    }
    // Offsets in the header count from /First: /First 40 with offset 12 puts the object at byte 52
    // of the decoded data.
    long at = static_cast<long>(os->m_first) + os->m_entries[idx].second;
    if (os->m_entries[idx].second < 0 || at >= os->m_data.Length()) {
        if (m_said.First(kOutsideObjStm))
            std::fprintf(stderr, "object %ld lies outside its object stream\n",
                         static_cast<long>(objectNumber));
        return 0;
    }
    PDMemInput input(os->m_data.Data() + at, os->m_data.Length() - at);
    // Ties this parse to the file and to its parse budget, which is shared across reads.
    input.m_file = this;
    input.m_budget = &m_parseBudget;
    PDParser parser(input);
    if (!parser.ReadStored()) {
        if (!quiet && m_said.First(kReadFailedSaid)) {
            std::fprintf(stderr, "Read failed for id %ld\n", static_cast<long>(objectNumber));
            std::fprintf(stderr, "found %ld\n", 0L);
        }
        return 0;
    }
    holder.m_number = objectNumber;
    holder.m_kind = PDTypeKind(parser.TypeName());
    holder.SetValue(parser.TakeResult());
    return 1;
}

bool PDFile::IsCompressed(int32_t objectNumber) const
{
    return objectNumber > 0 && objectNumber < m_size &&
           static_cast<size_t>(objectNumber) < m_objStmOf.size() &&
           m_objStmOf[static_cast<size_t>(objectNumber)] != 0;
}

// An object counts as listed when a section gave it an offset or a stream, or named it with an
// offset outside the file.
bool PDFile::Listed(int32_t objectNumber) const
{
    if (IsCompressed(objectNumber))
        return true;
    if (objectNumber <= 0 || objectNumber >= m_size || static_cast<size_t>(objectNumber) >= m_index.size())
        return false;
    const size_t n = static_cast<size_t>(objectNumber);
    return m_index[n] != 0 || (n < m_misplaced.size() && m_misplaced[n] != 0);
}

// Reports only entries set by the newest section: an offset for an object in the file, or a stream
// number for a compressed one.
bool PDFile::LastSectionEntry(int32_t objectNumber, long& offset, int32_t& stream) const
{
    offset = 0;
    stream = 0;
    if (objectNumber <= 0 || static_cast<size_t>(objectNumber) >= m_lastSection.size() ||
        !m_lastSection[static_cast<size_t>(objectNumber)])
        return false;
    if (IsCompressed(objectNumber))
        stream = m_objStmOf[static_cast<size_t>(objectNumber)];
    else
        offset = m_index[static_cast<size_t>(objectNumber)];
    return true;
}

bool PDFile::ReadFailed(int32_t objectNumber) const
{
    return Noted(objectNumber, kReadFailed);
}

// m_readNotes holds a byte of flags per object; numbers outside it have no note.
bool PDFile::Noted(int32_t objectNumber, uint8_t note) const
{
    return objectNumber > 0 && static_cast<size_t>(objectNumber) < m_readNotes.size() &&
           (m_readNotes[static_cast<size_t>(objectNumber)] & note) != 0;
}

// Sets note for the object and returns true when it was not set before, so callers can say a thing
// once. Numbers outside the table return true without recording anything.
bool PDFile::Note(int32_t objectNumber, uint8_t note)
{
    if (objectNumber <= 0 || static_cast<size_t>(objectNumber) >= m_index.size())
        return true;
    if (m_readNotes.size() < m_index.size())
        m_readNotes.resize(m_index.size());
    uint8_t& notes = m_readNotes[static_cast<size_t>(objectNumber)];
    const bool fresh = (notes & note) == 0;
    notes |= note;
    return fresh;
}

// An object whose read failed before at the top level is not read again.
int PDFile::ReadOnce(PDObject& holder, int32_t objectNumber, bool skipStreams)
{
    if (ReadFailed(objectNumber))
        return 0;
    const PDSayScope said(m_said);
    const int rc = IsCompressed(objectNumber)
                       ? ReadCompressed(holder, objectNumber, false)
                       : ReadPlain(holder, objectNumber, skipStreams, false, m_streamsInPlace);
    // A read from the top fails alike each time; one inside another (a /Length) may not.
    if (!rc && m_mode == eModeRead && m_resolveDepth == 0)
        Note(objectNumber, kReadFailed);
    return rc;
}

int PDFile::ReadObject(PDObject& holder, int32_t objectNumber)
{
    return ReadOnce(holder, objectNumber, false);
}

// Reads into a temporary holder, then moves the value into a holder of the file's own kind from
// NewObject. The caller owns the result.
PDObject* PDFile::LoadObject(int32_t objectNumber)
{
    PDObject temp;
    if (!ReadOnce(temp, objectNumber, m_skipStreams))
        return nullptr;
    PDObject* holder = NewObject(temp.m_kind, temp.TakeValue());
    holder->m_number = objectNumber;
    return holder;
}

// Reads the object named by a stream's /Length in the middle of another parse, then restores the
// position. It returns 1 with length set, -1 when the object is not an integer, and 0 when it
// cannot be read or nesting is too deep.
int PDFile::ResolveLength(int32_t objectNumber, int32_t& length)
{
    if (m_resolveDepth >= kMaxResolveDepth)
        return 0;
    const PDSayScope said(m_said);
    long saved = Tell();
    PDObject holder;
    ++m_resolveDepth;
    int rc = IsCompressed(objectNumber) ? ReadCompressed(holder, objectNumber, true)
                                        : ReadPlain(holder, objectNumber, false, true);
    --m_resolveDepth;
    Seek(saved);
    if (!rc || !holder.m_value)
        return 0;
    if (!holder.m_value->IsInt())
        return -1;
    length = holder.m_value->Number();
    return 1;
}

// Returns the entry's type, or 0 when it is absent. number is set to its integer or reference
// number, or 0 for other types.
int32_t PDCatalogRef(const PDObject* catalog, int32_t keyNumber, int32_t& number)
{
    number = 0;
    const PDValue* v = catalog && catalog->m_value ? catalog->m_value->GetVal(keyNumber) : nullptr;
    if (!v)
        return 0;
    number = NumberOf(v);
    return v->Type();
}

// ---- page-tree walk -------------------------------------------------------------------------

bool PDFile::WalkTooDeep(std::size_t levels)
{
    if (levels <= static_cast<std::size_t>(kMaxPageTreeDepth))
        return false;
    if (WalkSays(kSaidTooDeep))
        std::fprintf(stderr, "page tree deeper than %d levels\n", kMaxPageTreeDepth);
    m_error = eBadPageTree;
    return true;
}

bool PDFile::WalkSays(const PDSaying& what)
{
    return m_walkSaid.First(what);
}

// Returns kWalkEntered after pushing the number, kWalkLooped for a number already on the stack, or
// kWalkRefused when the tree is too deep or the visit limit is passed.
PDFile::WalkEntry PDFile::WalkEnter(int32_t objectNumber, bool pageOrNode)
{
    // A page may stand below the deepest node: an object not yet known for a node is refused by
    // TakePageObject once it is.
    if (WalkTooDeep(m_walkStack.size() + (pageOrNode ? 0 : 1)))
        return kWalkRefused;
    // A node held in its parent's /Kids (no number) cannot be its own ancestor.
    if (objectNumber > 0 && OnWalkStack(objectNumber)) {
        const WalkEntry loop = WalkLoop(objectNumber);
        if (loop == kWalkLooped)
            m_error = eBadPageTree;
        return loop;
    }
    // Each entry costs a visit, so a tree that lists the same nodes many times is bounded by
    // PDPageTreeVisitLimit.
    if (!WalkPay())
        return kWalkRefused;
    m_walkStack.push_back(objectNumber);
    return kWalkEntered;
}

PDFile::WalkEntry PDFile::WalkLoop(int32_t objectNumber)
{
    if (!WalkPay())
        return kWalkRefused;
    if (WalkSays(kSaidLoop))
        std::fprintf(stderr, "page tree loops back to object %ld\n", static_cast<long>(objectNumber));
    return kWalkLooped;
}

bool PDFile::WalkPay()
{
    if (++m_walkVisits > PDPageTreeVisitLimit(m_fileSize)) {
        // Said when the limit is passed, not at every listing after it.
        if (m_walkVisits == PDPageTreeVisitLimit(m_fileSize) + 1)
            std::fprintf(stderr, "page tree has more than %ld nodes\n", PDPageTreeVisitLimit(m_fileSize));
        m_error = eBadPageTree;
        return false;
    }
    return true;
}

void PDFile::WalkLeave()
{
    if (!m_walkStack.empty())
        m_walkStack.pop_back();
}

bool PDFile::OnWalkStack(int32_t objectNumber) const
{
    return std::find(m_walkStack.begin(), m_walkStack.end(), objectNumber) != m_walkStack.end();
}

// Empties the stack and the visit count, and reports repeated walk messages before a new walk
// starts.
void PDFile::WalkReset()
{
    m_walkStack.clear();
    m_walkVisits = 0;
    m_walkSaid.TellRepeats(m_name.c_str());
}

namespace
{

bool IsNull(const PDValue* v)
{
    // A null object reaches the walk as text.
    return v && v->IsText() && v->Text().Equals("null");
}

} // namespace

// Collects kids by number, or by pointer with number 0 for a dictionary written inside /Kids. The
// result is 0 for a missing or null /Kids, -1 for one that is neither a reference nor an array,
// and 1 otherwise. A single reference counts as one kid. others counts array elements of any other
// kind.
int PDFile::PageKids(const PDValue* kids, std::vector<PageKid>& out, int32_t* others)
{
    out.clear();
    if (others)
        *others = 0;
    if (!kids || IsNull(kids))
        return 0;
    if (kids->IsRef()) {
        out.push_back({kids->Number(), nullptr});
        return 1;
    }
    if (!kids->IsArray())
        return -1;
    for (const PDValue* el = kids->GetFirstEl(); el; el = el->GetNext()) {
        if (el->IsRef())
            out.push_back({el->Number(), nullptr});
        else if (el->IsDict() && !el->HasStream())
            out.push_back({0, el});
        else if (others)
            ++*others;
    }
    return 1;
}

// A catalog whose /Pages is a direct dictionary leaves m_pagesRoot at 0, and its copy is walked
// instead.
int PDFile::ReadPageTree()
{
    return m_pagesRoot == 0 && m_directRoot ? WalkDirect(m_directRoot) : ReadPages(m_pagesRoot);
}

// A /Kids held by reference is replaced in the node by the value it names, so classification and
// ReadKids see the array. A /Kids naming the node itself is left as it is.
void PDFile::ResolveKids(PDObject& node)
{
    PDValue* v = node.m_value;
    PDValue* kids = v && v->IsDict() ? v->GetVal(eKeyKids) : nullptr;
    if (!kids || !kids->IsRef() || kids->Number() == node.m_number)
        return;
    PDObject named;
    if (ReadObject(named, kids->Number()) && named.m_value)
        v->GetDict()->SaveAttrVal(eKeyKids, named.TakeValue());
}

// A page is counted and handed to OnPage, while a node has its kids walked. The result is -1 for a
// value that is no dictionary or is a stream, -2 for a node too deep, 1 for a page or another kind
// of object, and otherwise what ReadKids gives.
int PDFile::TakePageObject(PDObject& node)
{
    PDValue* v = node.m_value;
    if (!v || !v->IsDict() || v->HasStream()) {
        if (WalkSays(kSaidNoPageOrNode))
            std::fprintf(stderr, "page or pages expected\n");
        return -1;
    }
    switch (PDPageTreeKind(*v, v->GetVal(eKeyKids))) {
    case PDTreeKind::eNode:
        node.m_kind = PDObject::eKindPages;
        // Levels of nodes are counted from the root's: a node that deep holds no page of any walk.
        if (WalkTooDeep(m_walkStack.size()))
            return -2;
        return ReadKids(node);
    case PDTreeKind::ePage:
        node.m_kind = PDObject::eKindPage;
        CountPage(node.m_number);
        OnPage(node);
        return 1;
    case PDTreeKind::eNone:
        break;
    }
    // Another kind of object among the kids holds no page, as a node without kids holds none.
    return 1;
}

// Reads and walks the node with this number, resetting the walk when this is the outermost call;
// the result is 1 on success.
int PDFile::ReadPages(int32_t objectNumber)
{
    if (m_walkStack.empty())
        WalkReset();
    if (m_walkVisits > PDPageTreeVisitLimit(m_fileSize))
        return 0;
    if (WalkEnter(objectNumber, true) != kWalkEntered)
        return 0;
    // Taken before the read, which may set the failure note, so the message is said only the first
    // time.
    const bool failedBefore = ReadFailed(objectNumber);
    PDObject* node = LoadObject(objectNumber);
    if (!node || !node->m_value) {
        if (!failedBefore && m_said.First(kPagesUnread))
            std::fprintf(stderr, "cannot read pages object %ld\n", static_cast<long>(objectNumber));
        m_error = eUnreadable;
        delete node;
        WalkLeave();
        return 0;
    }
    const int rc = WalkPageObject(*node);
    delete node;
    WalkLeave();
    return rc;
}

// Walks a dictionary written inline, under number 0, on a copy that is freed afterwards.
int PDFile::WalkDirect(const PDValue* dict)
{
    if (m_walkStack.empty())
        WalkReset();
    if (!dict || m_walkVisits > PDPageTreeVisitLimit(m_fileSize) || WalkEnter(0, true) != kWalkEntered)
        return 0;
    PDObject* node = NewObject(PDObject::eKindOther, PDValue::Copy(dict));
    node->m_number = 0;
    const int rc = WalkPageObject(*node);
    delete node;
    WalkLeave();
    return rc;
}

// A /Count of 1000000 in a 50000-byte file reserves 50000 slots, and a negative count reserves
// none.
void PDFile::ReservePages(long declared)
{
    // A page takes some of the file's bytes: a count beyond them is no size for the list.
    const long hint = std::clamp<long>(declared, 0, m_fileSize);
    if (static_cast<size_t>(hint) > m_pageList.capacity())
        m_pageList.reserve(static_cast<size_t>(hint));
}

int PDFile::WalkPageObject(PDObject& node)
{
    PDValue* value = node.m_value;
    // Only the root of the walk has a stack holding nothing but itself.
    const bool top = m_walkStack.size() == 1;
    if (top) {
        // The pages are counted by the walk, as the merge counts them: the root's /Count, when it is a
        // number, is only a hint for the list's size.
        m_pagePos = 0;
        PDValue* count = value->GetVal(eKeyCount);
        int32_t pages = 0;
        if (count && count->IsInt()) {
            pages = count->Number();
        } else if (count && count->IsRef()) {
            PDObject countObj;
            if (ReadObject(countObj, count->Number()) && countObj.m_value && countObj.m_value->IsInt())
                pages = countObj.m_value->Number();
        }
        ReservePages(pages);
    }
    // Must come first: the classification in TakePageObject looks at /Kids.
    ResolveKids(node);
    const int rc = TakePageObject(node);
    if (rc < 0)
        m_error = eBadPageTree;
    return rc > 0 ? 1 : 0;
}

int PDFile::ReadKids(PDObject& node)
{
    std::vector<PageKid> kids;
    int32_t others = 0;
    if (PageKids(node.m_value ? node.m_value->GetVal(eKeyKids) : nullptr, kids, &others) == 0) {
        if (WalkSays(kSaidNoKids))
            std::fprintf(stderr, "pages object without kids\n");
        return 1;
    }
    int rc = 1;
    if (others > 0) {
        if (WalkSays(kSaidKidNoRef))
            std::fprintf(stderr, "Reference expected for Kid entry\n");
        rc = 0;
    }
    for (const PageKid& kid : kids) {
        // A node that lists itself is skipped, each listing paid for as a visit.
        if (!kid.direct && node.m_number > 0 && kid.number == node.m_number) {
            if (!WalkPay()) {
                rc = 0;
                break;
            }
            if (WalkSays(kSaidLoop))
                std::fprintf(stderr, "object id recursion in /Pages object %ld\n",
                             static_cast<long>(node.m_number));
            continue;
        }
        if (!(kid.direct ? WalkDirect(kid.direct) : ReadPages(kid.number))) {
            // Said of the first node that a failing kid reaches, not of every node above it.
            if (Note(node.m_number, kKidFailed) && WalkSays(kSaidKidFailed))
                std::fprintf(stderr, "cannot read kid of %ld\n", static_cast<long>(node.m_number));
            rc = 0;
            // Past the walk's limit every further kid fails alike: the walk ends here.
            if (m_walkVisits > PDPageTreeVisitLimit(m_fileSize))
                break;
        }
    }
    return rc;
}

// The first walk appends each page number. A later walk over a list already that long checks the
// number at each position instead. In write mode, numbers below kOutputBase are mapped with RefNum
// first, and the stored number is taken modulo kOutputBase.
void PDFile::CountPage(int32_t objectNumber)
{
    if (m_pagePos < PageCount()) {
        if (m_pageList[static_cast<size_t>(m_pagePos)] != objectNumber)
            std::fprintf(stderr, "PDFile::CountPage - assertion failed\n");
    } else {
        int32_t n = objectNumber;
        if (m_mode == eModeWrite && n < PDObjMap::kOutputBase)
            n = RefNum(n, 0);
        m_pageList.push_back(n % PDObjMap::kOutputBase);
    }
    ++m_pagePos;
}

// pageIndex counts from 0 in walk order; an index out of range gives 0 and sets eBadArg.
int32_t PDFile::GetPageId(int32_t pageIndex)
{
    if (pageIndex < 0 || pageIndex >= PageCount()) {
        std::fprintf(stderr, "PDArr: index out of range\n");
        m_error = eBadArg;
        return 0;
    }
    return m_pageList[static_cast<size_t>(pageIndex)];
}
