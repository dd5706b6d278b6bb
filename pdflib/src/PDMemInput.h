#pragma once

#include "PDInput.h"

// Input over bytes in memory; the range must be followed by a NUL byte.
class PDMemInput : public PDInput
{
  public:
    PDMemInput(const char* bytes, long length);

    bool Eof() override;
    void SetMark() override;
    void RestoreMark() override;
    void ClearMark() override;
    bool FillBuffer() override;
    long Tell() const override;
    void SeekTo(long position) override;
    long Size() const override;
    long ReadAt(long position, unsigned char* buffer, long n) override;

    static constexpr long kMaxLength = 1000000000L;

  private:
    const unsigned char* m_bytes;
    long m_length;
    long m_mark;
};
