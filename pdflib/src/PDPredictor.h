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
    bool Row();

    long m_bytesPerPixel;
    long m_rowBytes;
    std::vector<unsigned char> m_prev;
    std::vector<unsigned char> m_row; // filter type byte, then the row
    long m_fill;
};
