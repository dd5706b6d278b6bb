#pragma once

#include "PDString.h"

#include <cstdint>

class PDFile;

// One of the standard fonts of printed pages: base font name, alias, output number once written.
class PDFontSlot
{
  public:
    PDFontSlot() : m_number(0) {}

    bool Free() const { return m_baseFont.IsEmpty(); }
    // The Type 1 font object under a fresh number; gives the number.
    int32_t Write(PDFile& file);

    PDString m_baseFont;
    PDString m_alias;
    int32_t m_number;
};
