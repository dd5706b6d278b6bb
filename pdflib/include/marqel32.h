// MARQEL32: create a PDF file, draw pages into it, merge the pages of other PDF files, release it.
// Every function returns a result and never throws; diagnostics go to standard error, one line each.
// Texts are NUL-terminated byte strings; file names go to the file system as they are.
#pragma once

#include <stdint.h>

#if defined(MARQEL32_BUILD)
#define MARQEL32_API __attribute__((visibility("default")))
#else
#define MARQEL32_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

// A small integer naming an open document; 0 means no document. Valid from PDocNew to PDocRelease.
typedef uint32_t PDocHandle;

// Starts the output: it is written beside the file name and put in its place by PDocRelease, so an
// existing file stays as it is until then. width 0 keeps 595 x 842 for printed pages. Returns the
// handle, or 0 for a missing or empty name, a file that cannot be created there, or a name that holds
// no regular file or a file the caller may not write (errno then says why).
MARQEL32_API PDocHandle PDocNew(int16_t width, int16_t height, const char* fileName);

// Appends pages from..to (from 1; a negative to means the last page) of a PDF file. Returns 1 when the
// source could be opened and its trailer and catalog read and every page of the range it holds reached
// the output whole (a range beyond its pages copies nothing and still gives 1); else 0, and nothing of
// the source is added. A page tree that repeats its pages or nodes beyond a budget that grows with the
// source's size is refused, and so is a source whose objects ask for more than such limits give. The
// output file itself is refused, and the file at the output's name is then kept as it was.
MARQEL32_API int16_t PDocMerge(PDocHandle doc, const char* fileName, int16_t from, int16_t to);

// Finishes the document and frees the handle. Only a whole document replaces the file at the name; after
// a failed write the earlier file stays, and so does one that a document without a page would replace.
// Returns 1 when the file was written, else 0 with errno saying why (the failed write's error: ENOSPC,
// EFBIG, EIO, ...; 0 when the earlier file was kept on purpose); handle 0 returns 1.
MARQEL32_API int16_t PDocRelease(PDocHandle doc);

// Drawing into the current page; each returns 1 unless noted, and 0 for no document.
MARQEL32_API int16_t PDocNewPage(PDocHandle doc);
// 0 when a fifth distinct font is asked for.
MARQEL32_API int16_t PDocSetFont(PDocHandle doc, const char* baseFont, int16_t size);
MARQEL32_API int16_t PDocPrintText(PDocHandle doc, int16_t x, int16_t y, const char* text);
MARQEL32_API int16_t PDocGrayBar(PDocHandle doc, int16_t x, int16_t y, int16_t width, int16_t height,
                                 float gray);
MARQEL32_API int16_t PDocSetLineWidth(PDocHandle doc, float width);
MARQEL32_API int16_t PDocMoveTo(PDocHandle doc, int16_t x, int16_t y);
MARQEL32_API int16_t PDocDrawTo(PDocHandle doc, int16_t x, int16_t y);
// rows x (font size + 2), or the nearest value a 16-bit result holds.
MARQEL32_API int16_t PDocCalcTableHeight(PDocHandle doc, int16_t rows);
// widths: one value per column, at most ten columns.
MARQEL32_API int16_t PDocTable(PDocHandle doc, int16_t x, int16_t y, int16_t rows, int16_t columns,
                               const int16_t* widths);
// 0 without a table or with the column outside 1..columns.
MARQEL32_API int16_t PDocFillTable(PDocHandle doc, int16_t row, int16_t column, const char* text);

// Running header over merged pages.
// 0 for a second, different header font.
MARQEL32_API int16_t PDocHeaderFont(PDocHandle doc, const char* baseFont, int16_t size);
// 0 while no header font is set.
MARQEL32_API int16_t PDocHeaderText(PDocHandle doc, int16_t x, int16_t y, const char* text);
MARQEL32_API int16_t PDocHeaderHLine(PDocHandle doc, int16_t x1, int16_t x2, int16_t y, float thickness);
MARQEL32_API int16_t PDocHeaderGrayBar(PDocHandle doc, int16_t x, int16_t y, int16_t width, int16_t height,
                                       float gray);
// text may hold %p (the page number, counted on from firstPage) and %% (a percent sign).
MARQEL32_API int16_t PDocHeaderPgInfo(PDocHandle doc, int16_t x, int16_t y, const char* text,
                                      int32_t firstPage);

// Logo from page 1 of a PDF file: 1; 0 no name, or a page that makes no whole form, such as contents that
// are missing or cannot be decoded whole (the document is then left as it was); -2 a logo is already
// loaded; -1 the file cannot be opened.
// mode 0 draws it with the header, any other mode beneath every merged page.
MARQEL32_API int16_t PDocLogo(PDocHandle doc, const char* fileName, int16_t mode);
// Draws the logo into the current page: 1, or -1 without a logo.
MARQEL32_API int16_t PDocPrintLogo(PDocHandle doc);

#ifdef __cplusplus
}
#endif
