// The text of a PDF file for its scan, through a few blocks that the least recently used one gives up.
#include "PDTextSource.h"

#include "PDLimits.h"
#include "base/read_at.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

std::unique_ptr<PDTextSource> PDTextSource::OfFile(const char* path)
{
    if (!path)
        return nullptr;
    // A FIFO or device would block the scan: only a regular file is read.
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st {
    };
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxFileSize) {
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<PDTextSource>(new PDTextSource(fd, {}, static_cast<std::size_t>(st.st_size)));
}

std::unique_ptr<PDTextSource> PDTextSource::OfText(std::string_view text)
{
    // Positions are those the library names: it reads no file from 2 GB up.
    const std::size_t size = std::min<std::size_t>(text.size(), static_cast<std::size_t>(kMaxFileSize));
    return std::unique_ptr<PDTextSource>(new PDTextSource(-1, text, size));
}

PDTextSource::PDTextSource(int fd, std::string_view text, std::size_t size)
    : m_fd(fd), m_text(text), m_size(size), m_bytes(new unsigned char[kBlock * kBlocks])
{
}

PDTextSource::~PDTextSource()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

// Returns a pointer to the byte at `at` inside a cached block and sets avail to the bytes left in
// that block from there. It returns null past the size or past what a short read gave. For
// example, if kBlock were 4096, at 5000 would give start 4096 and offset 904.
const unsigned char* PDTextSource::Block(std::size_t at, std::size_t& avail)
{
    if (at >= m_size)
        return nullptr;
    const std::size_t start = at - at % kBlock;
    // The block used last is tried first, so a forward scan within one block does no search.
    int use = m_last;
    // A fill of zero means the slot holds nothing readable, so it never counts as holding start.
    if (m_fill[use] == 0 || m_start[use] != start) {
        use = 0;
        bool held = false;
        // A single pass either finds a slot already holding start or keeps the one with the
        // smallest use stamp, the least recently used; a tie keeps the lower index.
        for (int i = 0; i < kBlocks && !held; ++i) {
            if (m_fill[i] > 0 && m_start[i] == start) {
                use = i;
                held = true;
            } else if (m_use[i] < m_use[use]) {
                use = i;
            }
        }
        if (!held) {
            unsigned char* into = m_bytes.get() + static_cast<std::size_t>(use) * kBlock;
            // The final block of the source may be shorter than kBlock.
            const std::size_t want = std::min(kBlock, m_size - start);
            std::size_t got = 0;
            if (m_fd >= 0) {
                const long n = base::read_at(m_fd, into, static_cast<long>(want), static_cast<long>(start));
                // A failed read counts as zero bytes, so the slot stays empty and a later call
                // reads it again.
                got = n > 0 ? static_cast<std::size_t>(n) : 0;
            } else {
                std::memcpy(into, m_text.data() + start, want);
                got = want;
            }
            // A file that shrank or failed under the scan gives no more than it gave.
            if (got < want)
                m_failed = true;
            m_start[use] = start;
            m_fill[use] = got;
        }
    }
    // The rising clock stamps each use, which is what the search compares.
    m_use[use] = ++m_clock;
    m_last = use;
    // An offset beyond a short fill reads as the end of the source.
    if (at - start >= m_fill[use])
        return nullptr;
    avail = m_fill[use] - (at - start);
    return m_bytes.get() + static_cast<std::size_t>(use) * kBlock + (at - start);
}

int PDTextSource::Byte(std::size_t at)
{
    std::size_t avail = 0;
    const unsigned char* p = Block(at, avail);
    // The result is a byte value from 0 to 255, or -1 where no byte can be had.
    return p ? *p : -1;
}

// Copies across block boundaries and returns how many bytes it copied, which is fewer than n at
// the end or after a short read.
std::size_t PDTextSource::Read(std::size_t at, unsigned char* into, std::size_t n)
{
    std::size_t done = 0;
    while (done < n) {
        std::size_t avail = 0;
        const unsigned char* p = Block(at + done, avail);
        if (!p)
            break;
        const std::size_t part = std::min(avail, n - done);
        std::memcpy(into + done, p, part);
        done += part;
    }
    return done;
}

// Compares block by block, so the word may span two blocks. An empty word matches, and any
// unavailable byte means no match.
bool PDTextSource::Matches(std::size_t at, std::string_view word)
{
    std::size_t done = 0;
    while (done < word.size()) {
        std::size_t avail = 0;
        const unsigned char* p = Block(at + done, avail);
        const std::size_t part = p ? std::min(avail, word.size() - done) : 0;
        if (part == 0 || std::memcmp(p, word.data() + done, part) != 0)
            return false;
        done += part;
    }
    return true;
}

std::size_t PDTextSource::Find(std::string_view word, std::size_t from)
{
    // An empty word is found at from itself, which may equal the size.
    if (word.empty())
        return from <= m_size ? from : npos;
    for (std::size_t at = from; at < m_size;) {
        std::size_t avail = 0;
        const unsigned char* p = Block(at, avail);
        if (!p)
            return npos;
        // Only the current block is searched for the first byte of the word; Matches then checks
        // the rest, even across blocks.
        const void* first = std::memchr(p, static_cast<unsigned char>(word[0]), avail);
        if (!first) {
            at += avail;
            continue;
        }
        const std::size_t candidate =
            at + static_cast<std::size_t>(static_cast<const unsigned char*>(first) - p);
        if (Matches(candidate, word))
            return candidate;
        // After a miss the search resumes one byte past the candidate, so overlapping matches are
        // still found.
        at = candidate + 1;
    }
    return npos;
}

std::size_t PDTextSource::FindLineEnd(std::size_t from)
{
    // Returns the position of the first CR or LF at or after from, or npos.
    for (std::size_t at = from; at < m_size;) {
        std::size_t avail = 0;
        const unsigned char* p = Block(at, avail);
        if (!p)
            return npos;
        for (std::size_t i = 0; i < avail; ++i)
            if (p[i] == '\r' || p[i] == '\n')
                return at + i;
        at += avail;
    }
    return npos;
}

// Reads straight into the caller's buffer and leaves the block cache untouched. The length is
// clamped to what is left of the size.
std::size_t PDTextSource::ReadThrough(std::size_t at, unsigned char* into, std::size_t n)
{
    if (at >= m_size)
        return 0;
    const std::size_t want = std::min(n, m_size - at);
    std::size_t got = want;
    if (m_fd >= 0) {
        const long r = base::read_at(m_fd, into, static_cast<long>(want), static_cast<long>(at));
        got = r > 0 ? static_cast<std::size_t>(r) : 0;
    } else {
        std::memcpy(into, m_text.data() + at, want);
    }
    // A file that shrank or failed under the scan gives no more than it gave.
    if (got < want)
        m_failed = true;
    return got;
}
