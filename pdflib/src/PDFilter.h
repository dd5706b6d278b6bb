#pragma once

#include "PDString.h"

#include <cstdint>

// One stage of stream decoding: bytes go in through Write, Finish ends the input. Output is
// appended to a text, bounded by a limit.
class PDFilter
{
  public:
    PDFilter(PDString& output, int64_t limit);
    virtual ~PDFilter() = default;
    PDFilter(const PDFilter&) = delete;
    PDFilter& operator=(const PDFilter&) = delete;

    // False once the stage stopped (damaged data, the end mark, or the limit).
    virtual bool Write(const unsigned char* data, long n) = 0;
    // True when the data decoded cleanly to their end.
    virtual bool Finish() = 0;

    bool Damaged() const { return m_damaged; }
    bool OverLimit() const { return m_overLimit; }

  protected:
    // Appends to the output; false when that would pass the limit.
    bool Emit(const unsigned char* data, long n);

    PDString& m_output;
    int64_t m_limit;
    bool m_damaged;
    bool m_overLimit;
};
