#pragma once

#include "PDFilter.h"

#include <vector>

// Flate decoding through zlib, in chunks appended to the output.
class PDFlateDecoder : public PDFilter
{
  public:
    static constexpr long kChunk = 500000;

    // inputSize chooses the chunk: 5 times the input above 100000 input bytes.
    PDFlateDecoder(PDString& output, int64_t limit, long inputSize);
    ~PDFlateDecoder() override;

    bool Write(const unsigned char* data, long n) override;
    bool Finish() override;
    // Bytes of the last chunk appended.
    long LastChunk() const { return m_lastChunk; }
    bool Started() const { return m_zstream != nullptr; }

  private:
    void* m_zstream;
    std::vector<unsigned char> m_chunk;
    long m_lastChunk;
    bool m_ended;
};
