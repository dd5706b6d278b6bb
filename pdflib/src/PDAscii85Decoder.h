#pragma once

#include "PDFilter.h"

// ASCII base-85 decoding; the output room is fixed up front.
class PDAscii85Decoder : public PDFilter
{
  public:
    PDAscii85Decoder(PDString& output, int64_t room);

    bool Write(const unsigned char* data, long n) override;
    bool Finish() override;

  private:
    bool FinishGroup();

    uint32_t m_value;
    int m_count;
    bool m_tilde;
    bool m_done;
};
