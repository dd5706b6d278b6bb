#pragma once

#include "PDPageCopier.h"

#include <cstdint>

// A source walked as a merge of all its pages walks it, each page with every object it reaches, into an
// output that counts what it would write and keeps none: the pages a merge would copy whole, found
// without writing, by the same walk, limits and refusals.
class PDReadWalk : public PDPageCopier
{
  public:
    PDReadWalk();

    // The pages of the file at `path` that the walk copied, every object they reach read whole; 0 when
    // the file cannot be opened or a merge of it would be refused.
    int32_t WholePages(const char* path);
};
