#pragma once
// What the library's own reader makes of a PDF file, for a program that links the library's classes in
// rather than loading the shared library: the desktop program's check of a stored document.
#include <string>

namespace marqel32
{

// What the reader found in one file, read in place through a few blocks of fixed size: no copy is
// written and the file is never held whole, so the memory it takes stays small whatever the file's size.
struct Reading {
    // Pages the file's text declares: the leaves of the page tree under the catalog that its last
    // trailer or cross-reference stream names, found through the objects the text holds (not its
    // cross-reference data), by the page rule every walk of the library follows; a kid those data list
    // as free is none, as in the walk, and of a number written twice the copy the last cross-reference
    // section names is the one taken (else the later). -1 when the tree cannot be followed, or when the file
    // is none already (no page read whole, or its last update cut off) and its text is not scanned.
    long declared = -1;
    // Pages the reader read through the file's cross-reference data as a merge of all its pages copies
    // them, each with every object it reaches read whole (stream data there to their /Length and ended
    // by "endstream"); 0 when the walk met something it could not read whole, or a merge of the file
    // would be refused.
    long whole = 0;
    // The file's last "startxref" outside a comment names the cross-reference section (table or stream)
    // that the reader read, and after it stand only line ends, blanks, NULs, Ctrl-Z and comments, one
    // of them "%%EOF": no update was cut off.
    bool lastRevisionComplete = false;
};

// What the reader finds in the file at `path` (a path of this system). Never throws: a failure of any
// kind, running out of memory included, gives a Reading in which nothing is whole.
Reading read_document(const std::string& path) noexcept;

// Pages a PDF text in memory declares, as Reading::declared without its cross-reference data: of a
// number written twice the later copy is taken.
long declared_pages(const std::string& text);

} // namespace marqel32
