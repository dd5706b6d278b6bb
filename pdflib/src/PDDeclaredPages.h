#pragma once
// The pages a PDF text's own page tree declares, read with the library's tokenizer, parser and stream
// filters: its objects are found in the text, not through its cross-reference table.

class PDFile;
class PDTextSource;

// Pages the file declares: the leaves of the page tree under the catalog that the last trailer or
// cross-reference stream in the text names. Objects are found by their headers as the tokenizer meets
// them (a number written again later replaces the earlier one, unless the last cross-reference section
// of `table` names the earlier), and in the object streams the text holds. Nodes and pages are told
// apart by the library's page rule (PDPageRule.h). A catalog may hold its root, and a /Kids array its
// kids, as dictionaries of their own. Every listing of a kid counts, as the library copies a page once
// for each listing: a page that two nodes list is two pages. A kid missing from the file, one that
// `table` (the same file opened by the library's reader) does not list in use, a stream or other kid
// that is no dictionary, and a kid that leads back to a node above it give none, as in every walk. A
// node listed again reuses its count unless it stands on such a loop; a tree whose loops would be
// walked more often than a fixed budget allows declares more pages than any document holds. -1 when
// the tree cannot be followed in the text: no trailer that names a catalog, no catalog or root node of
// that number, a node kMaxPageTreeDepth levels down (PDLimits.h), stream data whose end the text leaves
// in doubt, or a read of the text that failed.
long PDDeclaredPages(PDTextSource& text, const PDFile* table = nullptr);
