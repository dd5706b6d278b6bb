#pragma once
// The pages a PDF file's own page tree lists, read from its text without the library and without its
// cross-reference table, so that a table that no longer points at the pages cannot hide them.
#include <string>

namespace assembly_detail
{

// Pages the file declares: the leaves of the page tree under the catalog that its last /Root names,
// every kid of a /Pages node counted, a kid missing from the file as one page. -1 when the tree cannot
// be followed in the text: no /Root, no catalog or root node of that number, a tree nested deeper than
// any real one, or a file with compressed object streams (whose objects the text does not show).
long declared_pages(const std::string& pdf);

} // namespace assembly_detail
