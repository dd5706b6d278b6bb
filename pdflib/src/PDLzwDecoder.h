#pragma once

#include "PDFilter.h"
#include "PDLzwState.h"

#include <vector>

// LZW decoding with early change, codes of 9 to 12 bits, most significant bit first.
class PDLzwDecoder : public PDFilter
{
  public:
    static constexpr long kChunk = 500000;

    PDLzwDecoder(PDString& output, int64_t limit);

    bool Write(const unsigned char* data, long n) override;
    bool Finish() override;

  private:
    bool Code(int32_t code);
    void Reset();
    bool Put(const unsigned char* bytes, long n);
    bool HandOver();

    PDLzwState m_state;
    std::vector<unsigned char> m_chunk;
    long m_fill;
    bool m_handedOver;
    bool m_ended;
    unsigned char m_string[PDLzwState::kTableSize];
};
