// The PDF-writing kit: document framing, object numbers, the cross-reference table, pages,
// content streams and image resources. Output bytes are counted here, so offsets never depend
// on the stream's own position.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

// Document settings handed to PDF_open.
struct PDF_info {
    std::string Creator;
    std::string Producer;
    std::string pdfversion = "1.1";
    std::string filename; // the output's name, for the messages that concern it
};

// Document state.
struct PDF {
    std::FILE* fp = nullptr;
    PDF_info info;
    long next_id = 1;
    std::vector<long> offsets; // byte offset of each object, by number; 0 until written
    long written = 0;          // bytes written so far: the position of the next byte
    // The output's one buffer: written out with one system call when full, and when the file closes.
    std::unique_ptr<unsigned char[]> buffer;
    std::size_t buffered = 0;
    int page_count = 0;
    std::vector<long> pages; // object number of each page
    long info_id = 1, pages_id = 2, root_id = 3;
    float width = 0, height = 0;
    long page_id = 0;
    bool contents_open = false;
    long contents_id = 0, contents_length_id = 0, contents_start = 0;
    std::vector<long> contents; // the page's content sections, in order
    std::vector<std::string> procsets;
    std::vector<long> images;
};

constexpr int PDF_MAX_PAGES = 1000;
constexpr long PDF_MAX_OBJECTS = 10000;
// The page sizes PDF readers accept, in points a side.
constexpr double PDF_MIN_PAGE_SIDE = 3, PDF_MAX_PAGE_SIDE = 14400;

// The largest magnitude a number may have: the kit writes large values as integers, and PDF readers
// take integers up to 2^31 - 1.
constexpr double PDF_MAX_NUMBER = 2147483647;

inline bool pdf_page_side_fits(double side)
{
    return side >= PDF_MIN_PAGE_SIDE && side <= PDF_MAX_PAGE_SIDE;
}

// Settings for a PDF 1.1 document without texts.
PDF_info* PDF_get_info();

// Writes the header and the information dictionary (object 1), reserves 2 and 3.
PDF* PDF_open(std::FILE* fp, PDF_info* info);

// Counts the page, reserves its object number, sets its size, opens its first content section.
void PDF_begin_page(PDF* p, float width, float height);

// Writes the open action, page tree, catalog, cross-reference table and trailer; closes the file and
// frees the document. A document without pages gets one blank page of 100 x 100 points. On a fatal
// error the document is left for PDF_free.
void PDF_close(PDF* p);

// Frees a document that was not closed (the program ends with the file unfinished).
void PDF_free(PDF* p);

long pdf_alloc_id(PDF* p);
long pdf_begin_obj(PDF* p, long obj_id);
void pdf_end_obj(PDF* p);
void pdf_begin_contents_section(PDF* p);
void pdf_end_contents_section(PDF* p);
void pdf_add_res_xobject(PDF* p, long xobj_id);
void pdf_add_procset(PDF* p, const std::string& name);
void pdf_concat(PDF* p, const float m[6]);

// Short form of a number: "0" below 0.00001 in size, else four significant digits.
std::string pdf_float(float f);
// A number with up to six significant digits as a plain decimal (PDF has no exponent form), always in
// the C locale: 842, 283.465, 2448000, 0.00001.
std::string pdf_decimal(double f);
// A PDF literal string with its parentheses: "(", ")", "\" and control bytes escaped.
std::string pdf_string(const std::string& text);

void pdf_write(PDF* p, const void* data, std::size_t size);
// Copies `length` bytes of the file `in` from `offset` into the output unchanged, read straight into
// the output's buffer. Returns the bytes copied: fewer only when the input ends early.
long pdf_copy_from_file(PDF* p, std::FILE* in, long offset, long length);
// Reads up to n bytes of `in` at `offset` without using or moving the stream's position where the
// stream has a descriptor. Returns the bytes read: fewer only at the end or on a read error.
long pdf_read_at(std::FILE* in, long offset, void* buffer, long n);
void pdf_puts(PDF* p, const std::string& text);
// Writes text followed by the decimal number n and then tail: the kit's "%ld" lines.
void pdf_putl(PDF* p, const char* text, long n, const char* tail);

// Fatal errors of the kit: "PDFlib fatal error: " with the message, exit status 99.
[[noreturn]] void pdf_fatal(const std::string& message);
// A write to the output failed (a full disk, a file-size limit): a write error, exit status 1, with the
// reason errno gives.
[[noreturn]] void pdf_write_error(const std::string& filename);
