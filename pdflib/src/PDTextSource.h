#pragma once
// The bytes of a PDF text for the scan that indexes it, read through a few blocks of fixed size: a file
// costs the scan the same small memory whatever its size. A text in memory is read through the same
// blocks, so that every scan takes one path.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

class PDTextSource
{
  public:
    static constexpr std::size_t npos = std::string_view::npos;

    // The regular file at `path`, read where it stands; null when it cannot be opened or is larger than
    // the library reads.
    static std::unique_ptr<PDTextSource> OfFile(const char* path);
    // A text in memory, which must outlive the source.
    static std::unique_ptr<PDTextSource> OfText(std::string_view text);
    ~PDTextSource();
    PDTextSource(const PDTextSource&) = delete;
    PDTextSource& operator=(const PDTextSource&) = delete;

    std::size_t Size() const { return m_size; }
    // The byte at `at`; -1 past the end or where it cannot be read.
    int Byte(std::size_t at);
    // Copies up to n bytes from `at`; gives the count.
    std::size_t Read(std::size_t at, unsigned char* into, std::size_t n);
    // Whether `word` stands at `at`.
    bool Matches(std::size_t at, std::string_view word);
    // Where `word` first stands at or after `from`; npos when it does not.
    std::size_t Find(std::string_view word, std::size_t from);
    // The first CR or LF at or after `from`; npos when there is none.
    std::size_t FindLineEnd(std::size_t from);
    // Copies up to n bytes from `at` straight from the file, past the blocks: for one pass over the
    // whole text in stretches of the caller's own. Gives the count; a short one before the end is a
    // failed read.
    std::size_t ReadThrough(std::size_t at, unsigned char* into, std::size_t n);
    // The text itself when it stands in memory, which a pass reads where it is; null for a file.
    const unsigned char* InMemory() const
    {
        return m_fd < 0 ? reinterpret_cast<const unsigned char*>(m_text.data()) : nullptr;
    }
    // A read of the file failed: bytes it gave may be missing.
    bool Failed() const { return m_failed; }

  private:
    PDTextSource(int fd, std::string_view text, std::size_t size);
    // The bytes from `at` to the end of the cached block that holds it, loaded when no block does; null
    // past the end or when it cannot be read.
    const unsigned char* Block(std::size_t at, std::size_t& avail);

    static constexpr std::size_t kBlock = 1 << 14;
    static constexpr int kBlocks = 4;

    int m_fd;
    std::string_view m_text;
    std::size_t m_size;
    std::unique_ptr<unsigned char[]> m_bytes;
    std::size_t m_start[kBlocks] = {};
    std::size_t m_fill[kBlocks] = {};
    uint32_t m_use[kBlocks] = {};
    uint32_t m_clock = 0;
    int m_last = 0; // the block read last, looked at first
    bool m_failed = false;
};
