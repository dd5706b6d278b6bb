#pragma once
// The pages a PDF file's own page tree lists, read from its text without the library and without its
// cross-reference table, so that a table that no longer points at the pages cannot hide them.
#include <string>

namespace assembly_detail
{

// Pages the file declares: the leaves of the page tree under the catalog that its last /Root names. A
// node is a dictionary whose /Kids is an array (or names an array object) that lists something; any
// other dictionary is a page, whatever its /Type, and a root whose array is empty holds no page. A
// catalog may hold its root, and a /Kids array its kids, as dictionaries of their own. Every listing of
// a kid counts, as the library copies a page once for each listing: a page that two nodes list is two
// pages. A kid missing from the file is one page; a kid that leads back to a node above it gives none.
// A node listed again reuses its count unless it stands on such a loop; a tree whose loops would be
// walked more often than a fixed budget allows declares more pages than any document holds. -1 when the
// tree cannot be followed in the text: no /Root, no catalog or root node of that number, a tree nested
// deeper than any real one, or a file with compressed object streams (whose objects the text does not
// show).
long declared_pages(const std::string& pdf);

} // namespace assembly_detail
