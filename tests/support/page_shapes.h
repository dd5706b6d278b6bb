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

// Whole files that every reader reads, of the shapes a check must not take for cut ones: a tail of
// comments after the last %%EOF, one page under a chain of `chainNodes` nodes, a kid that names an
// object found nowhere, one the table lists as free, or a stream, and a pages root written twice whose
// copy the cross-reference data name lists fewer pages. Every page carries its contents.
std::vector<PageShape> read_whole_shapes(int chainNodes);
// One page under `nodes` /Type /Pages nodes, each listing the next: the tree is `nodes` levels deep.
std::string chain_pdf(int nodes);
// `pdf` (a file with one classic cross-reference table) whose table lists object `number` as free.
std::string with_free_entry(const std::string& pdf, int number);

// A page tree whose count every reader of the program must give as the PDF tools do.
struct TreeShape {
    std::string name;
    std::string pdf;
    bool whole = true; // false: its pages root is missing, or its last update was cut
    bool drawn = true; // every dictionary of its tree can be drawn: the first page makes a logo's form
};

// Trees made from the kinds of dictionary a page tree meets (/Type /Pages, /Type /Page, another type and
// none, each with every form of /Kids and with or without a /Count of its own, between and after two
// pages, under a root whose /Count says either), roots of every form, shared and looping kids,
// dictionaries written in /Kids, dictionaries whose /Type misleads, and the whole and cut files above.
// Every dictionary of a tree carries what a page needs to be drawn, so that whichever a reader takes for
// a page makes a form.
std::vector<TreeShape> page_tree_shapes();

} // namespace tsupport
