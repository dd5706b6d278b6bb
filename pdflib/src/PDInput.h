#pragma once

#include <cstdint>

class PDFile;
struct PDParseBudget;

// Source of bytes for the scanner: a window that FillBuffer refills, plus random access.
class PDInput
{
  public:
    explicit PDInput(PDFile* file) : m_file(file), m_window(nullptr), m_pos(0), m_fill(0), m_consumed(0) {}
    virtual ~PDInput() = default;
    PDInput(const PDInput&) = delete;
    PDInput& operator=(const PDInput&) = delete;

    virtual bool Eof() = 0;
    virtual void SetMark() = 0;
    virtual void RestoreMark() = 0;
    virtual void ClearMark() = 0;
    // Refills the window when the position has reached the fill; false at the end.
    virtual bool FillBuffer() = 0;
    // Absolute position of the next byte, and a jump there.
    virtual long Tell() const = 0;
    virtual void SeekTo(long position) = 0;
    // Total bytes the input can give.
    virtual long Size() const = 0;
    // Copies up to n bytes from an absolute position without moving; gives the count.
    virtual long ReadAt(long position, unsigned char* buffer, long n) = 0;

    // Next byte, or -1 at the end.
    int ReadByte()
    {
        if (m_pos >= m_fill && !FillBuffer())
            return -1;
        return m_window[m_pos++];
    }
    PDFile* File() const { return m_file; }

    PDFile* m_file;
    PDParseBudget* m_budget = nullptr; // what the values parsed from here are paid from, if anything
    const unsigned char* m_window;
    int32_t m_pos;
    int32_t m_fill;
    long m_consumed;
};
