#pragma once
// The shapes of files whose page trees the readers of the program must agree on: whole files that every
// reader takes for their pages, and cut updates whose text lists more pages than their cross-reference
// data reach. One list for the page check, the library's merges and the command-line order alike.
#include <string>
#include <vector>

namespace tsupport
{

struct PageShape {
    std::string name;
    std::string pdf;
    int pages = 0;     // the pages qpdf reads through the file's cross-reference data
    int declared = 0;  // the pages its text lists: more than `pages` for a cut update
    bool clean = true; // qpdf --check warns of nothing
};

// Whole files of the shapes a page-tree reader meets (object streams among them, made with qpdf).
std::vector<PageShape> whole_page_shapes();
// Incremental updates whose cross-reference section was cut away: the table reaches two pages of three
// (or three of four), whatever the text before the update holds.
std::vector<PageShape> cut_page_shapes();

} // namespace tsupport
