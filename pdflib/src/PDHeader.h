#pragma once

#include "PDPgStream.h"
#include "PDString.h"

#include <cstdint>

// The running header of merged pages and its page-info line.
class PDHeader
{
  public:
    PDHeader();

    PDString m_fontName;
    int32_t m_fontSize;
    PDPgStream m_stream;
    PDPgStream m_pageInfo;
};
