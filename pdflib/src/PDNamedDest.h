#pragma once

#include "PDString.h"

#include <cstdint>

class PDFile;

// One named destination of an output file: a name and the index of its page in the page list.
class PDNamedDest
{
  public:
    PDNamedDest(const char* name, int32_t pageIndex);

    // The destination object under a fresh number.
    void WriteDest(PDFile& file);
    // The name as a literal string and a reference to the destination object.
    void WriteEntry(PDFile& file);

    PDString m_name;
    int32_t m_pageIndex;
    int32_t m_destNumber;
};

// Bytes compared as unsigned numbers; a name that begins another sorts first.
int PDCompareDestNames(const PDNamedDest* a, const PDNamedDest* b);
