#pragma once
// What the library's own reader makes of a PDF file, for a program that links the library's classes in
// rather than loading the shared library: the desktop program's check of a stored document.
#include <string>

namespace marqel32
{

// Pages a PDF text declares: the leaves of the page tree under the catalog that its last trailer or
// cross-reference stream names, found through the objects the text holds (not its cross-reference
// table), by the page rule every walk of the library follows. -1 when the tree cannot be followed.
long declared_pages(const std::string& text);

} // namespace marqel32
