#pragma once

#include "PDInput.h"

// Input over a PDF file through a small window; a restore mark outside the window is reached
// again by seeking, so the look-ahead is never lost.
class PDFileInput : public PDInput
{
  public:
    explicit PDFileInput(PDFile& file);

    bool Eof() override;
    void SetMark() override;
    void RestoreMark() override;
    void ClearMark() override;
    bool FillBuffer() override;
    long Tell() const override;
    void SeekTo(long position) override;
    long Size() const override;
    long ReadAt(long position, unsigned char* buffer, long n) override;

    static constexpr int32_t kWindow = 256;
    static constexpr int32_t kMarkRoom = 20;

  private:
    long m_mark;
    unsigned char m_buffer[kWindow + kMarkRoom];
};
