#pragma once

#include "PDString.h"

#include <cstdint>

// One stage of stream decoding: bytes go in through Write, Finish ends the input. Output is
// appended to a text, or handed on to a next stage as it comes, bounded by a limit.
class PDFilter
{
  public:
    PDFilter(PDString& output, int64_t limit);
    virtual ~PDFilter() = default;
    PDFilter(const PDFilter&) = delete;
    PDFilter& operator=(const PDFilter&) = delete;

    // False once the stage stopped (damaged data, the end mark, or the limit).
    virtual bool Write(const unsigned char* data, long n) = 0;
    // True when the data decoded cleanly up to the filter's own end (its end mark, the end of its last
    // block or row); otherwise Damaged, Cut or OverLimit says why.
    virtual bool Finish() = 0;

    bool Damaged() const { return m_damaged; }
    // The input ran out before the filter's own end: the output holds what was decoded up to there.
    bool Cut() const { return m_cut; }
    bool OverLimit() const { return m_overLimit; }

    // The output goes to `next` as it comes and is kept nowhere; what the stage emits is also taken from
    // `shared`, when given, a room that the stages of one chain share.
    void HandOn(PDFilter* next, int64_t* shared)
    {
        m_next = next;
        m_shared = shared;
    }
    // The bytes the stage emitted.
    int64_t Emitted() const { return m_emitted; }
    // The next stage failed (damaged or over its limit), which stopped this one.
    bool NextFailed() const { return m_nextFailed; }

  protected:
    // Appends to the output, or hands it on; false when that would pass the limit or the next stage
    // failed.
    bool Emit(const unsigned char* data, long n);

    PDString& m_output;
    int64_t m_limit;
    bool m_damaged;
    bool m_cut;
    bool m_overLimit;

  private:
    PDFilter* m_next = nullptr;
    int64_t* m_shared = nullptr;
    int64_t m_emitted = 0;
    bool m_nextFailed = false;
};
