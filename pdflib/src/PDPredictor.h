#pragma once

#include "PDFilter.h"

#include <vector>

// Undoes the PNG row predictors (/Predictor 10 to 15) of a decoded stream.
class PDPredictor : public PDFilter
{
  public:
    PDPredictor(PDString& output, int64_t limit, int32_t columns, int32_t colors, int32_t bitsPerComponent);

    bool Write(const unsigned char* data, long n) override;
    bool Finish() override;

  private:
    // Undoes the predictor for bytes from..from+n of the row, given as data.
    void Undo(const unsigned char* data, long from, long n);

    long m_bytesPerPixel;
    long m_rowBytes;
    std::vector<unsigned char> m_row;    // the row above, replaced as the next one is decoded
    std::vector<unsigned char> m_corner; // for each byte of a pixel, the old value of the one above-left
    int m_type;                          // the filter type of the row
    long m_pos;                          // bytes of the row decoded; -1 before its type byte
    bool m_first;                        // the first row, above which every byte is 0
};
