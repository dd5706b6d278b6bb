/*
 * Writes a PDF document in one pass: bytes gather in a 64 KiB buffer that goes to the stream when
 * full, and every byte is counted in written, so each object's offset can be kept for the
 * cross-reference table. Object ids are handed out in sequence; an id can be reserved before its
 * object is written (page tree, catalog, stream lengths), and its offset is recorded when
 * pdf_begin_obj writes it. The calls run in order: PDF_open writes the header and info object,
 * then each page goes from PDF_begin_page through its streams and images, and PDF_close writes the
 * closing objects, the table and the trailer, then closes the stream and deletes the document.
 * Write errors end the run with status 1, internal errors with 88 and fatal or memory errors with
 * 99.
 */
#include "pdfkit.h"

#include "programexit.h"

#include "base/read_at.h"
#include "base/replace.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>
#include <new>
#include <unistd.h>

namespace
{

// The output buffer: large enough that a page of small images costs a fraction of one write.
constexpr std::size_t out_block = 1 << 16;

std::string format_float(double f, std::chars_format form, int precision)
{
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, f, form, precision);
    return std::string(buf, res.ptr);
}

std::string decimal(long n)
{
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, n);
    return std::string(buf, res.ptr);
}

// Pads to two digits for the date, so 7 becomes 07.
std::string two_digits(int n)
{
    std::string s = decimal(n);
    return s.size() < 2 ? "0" + s : s;
}

[[noreturn]] void out_of_memory(const char* where)
{
    std::fprintf(stderr, "PDFLIB: couldn't allocate memory in %s!\n", where);
    end_program(99);
}

// Kids lists every page begun; a line break follows every sixth reference.
void write_page_tree(PDF* p)
{
    pdf_begin_obj(p, p->pages_id);
    pdf_puts(p, "<</Type /Pages\n");
    pdf_putl(p, "/Count ", p->page_count, "\n");
    pdf_puts(p, "/Kids [");
    for (std::size_t i = 0; i < p->pages.size(); ++i)
        pdf_putl(p, "", p->pages[i], (i + 1) % 6 == 0 ? " 0 R\n" : " 0 R ");
    pdf_puts(p, "]\n>>\n");
    pdf_end_obj(p);
}

// The page of an empty document: no image, only the empty content stream.
void write_blank_page(PDF* p)
{
    pdf_end_contents_section(p);
    long resources = pdf_alloc_id(p);
    pdf_begin_obj(p, p->page_id);
    pdf_puts(p, "<</Type /Page\n");
    pdf_putl(p, "/Parent ", p->pages_id, " 0 R\n");
    pdf_putl(p, "/Resources ", resources, " 0 R\n");
    pdf_puts(p, "/MediaBox [0 0 " + pdf_decimal(p->width) + " " + pdf_decimal(p->height) + "]\n");
    pdf_puts(p, "/Contents [");
    for (long id : p->contents)
        pdf_putl(p, "", id, " 0 R ");
    pdf_puts(p, "]\n");
    pdf_puts(p, ">>\n");
    pdf_end_obj(p);
    pdf_begin_obj(p, resources);
    pdf_puts(p, "<</ProcSet [/PDF]\n>>\n");
    pdf_end_obj(p);
}

} // namespace

void pdf_fatal(const std::string& message)
{
    std::fprintf(stderr, "PDFlib fatal error: %s\n", message.c_str());
    end_program(99);
}

void pdf_write_error(const std::string& filename)
{
    const char* reason = std::strerror(errno);
    std::fprintf(stderr, "Error: cannot write output file %s: %s.\n", filename.c_str(), reason);
    end_program(1);
}

// Gives six significant digits in plain notation. When that would need an exponent, magnitudes of
// 1 or more print with no decimals (1234567 becomes 1234567 rather than 1.23457e+06). Smaller ones
// get ten decimals with trailing zeros cut: 1e-12 gives 0.0000000000, then 0., then 0, and a tiny
// negative's -0 also becomes 0.
std::string pdf_decimal(double f)
{
    std::string s = format_float(f, std::chars_format::general, 6);
    if (s.find('e') == std::string::npos)
        return s;
    if (std::fabs(f) >= 1)
        return format_float(f, std::chars_format::fixed, 0);
    s = format_float(f, std::chars_format::fixed, 10);
    s.erase(s.find_last_not_of('0') + 1);
    if (s.back() == '.')
        s.pop_back();
    return s == "-0" ? "0" : s;
}

// Magnitudes below 0.00001 print as 0, others with four significant digits. Exponent forms are
// replaced: 0.00005 prints as 0.00005, and 12345.6 prints with no decimals as 12346.
std::string pdf_float(float f)
{
    double v = f;
    if (std::fabs(v) < 0.00001)
        return "0";
    std::string s = format_float(v, std::chars_format::general, 4);
    if (s.find('e') == std::string::npos)
        return s;
    if (std::fabs(v) < 1)
        return format_float(v, std::chars_format::fixed, 5);
    if (std::fabs(v) < 1000)
        return format_float(v, std::chars_format::fixed, 2);
    return format_float(v, std::chars_format::fixed, 0);
}

// Parentheses and backslash get a backslash; control bytes and 0x7f become three octal digits, so
// a newline is \012; bytes of 0x80 and above pass unchanged.
std::string pdf_string(const std::string& text)
{
    std::string out = "(";
    for (unsigned char c : text) {
        if (c == '(' || c == ')' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7f) {
            char buf[5] = {'\\', static_cast<char>('0' + (c >> 6)), static_cast<char>('0' + ((c >> 3) & 7)),
                           static_cast<char>('0' + (c & 7)), 0};
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + ")";
}

namespace
{

// Writes out what the buffer holds: through the descriptor in one call where the stream has one.
void pdf_flush(PDF* p)
{
    if (p->buffered == 0)
        return;
    const std::size_t n = p->buffered;
    p->buffered = 0;
    const int fd = ::fileno(p->fp);
    const bool ok = fd >= 0 ? base::write_all(fd, reinterpret_cast<const char*>(p->buffer.get()), n)
                            : std::fwrite(p->buffer.get(), 1, n, p->fp) == n;
    if (!ok)
        pdf_write_error(p->info.filename);
}

// Room in the output buffer for the next bytes, writing out a full one first.
std::size_t pdf_room(PDF* p)
{
    if (!p->buffer)
        p->buffer.reset(new unsigned char[out_block]); // pages untouched are no memory
    // Flushing only a full buffer leaves room above zero, so the loops of pdf_write and
    // pdf_copy_from_file always advance.
    if (p->buffered == out_block)
        pdf_flush(p);
    return out_block - p->buffered;
}

} // namespace

void pdf_write(PDF* p, const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const std::size_t n = std::min(size, pdf_room(p));
        std::memcpy(p->buffer.get() + p->buffered, bytes, n);
        p->buffered += n;
        p->written += static_cast<long>(n);
        bytes += n;
        size -= n;
    }
}

// Negative offsets and counts of 0 or less read nothing; otherwise it returns the count read,
// which can be short.
long pdf_read_at(std::FILE* in, long offset, void* buffer, long n)
{
    if (offset < 0 || n <= 0)
        return 0;
    const int fd = ::fileno(in);
    if (fd < 0) {
        // A stream without a descriptor (bytes in memory) is read at its own position.
        if (std::fseek(in, offset, SEEK_SET) != 0)
            return 0;
        return static_cast<long>(std::fread(buffer, 1, static_cast<std::size_t>(n), in));
    }
    return base::read_at(fd, buffer, n, offset);
}

// Reads straight into the output buffer, with no copy in between, and stops at the first short
// read; the caller compares the result with length. A length of 0 or less copies nothing.
long pdf_copy_from_file(PDF* p, std::FILE* in, long offset, long length)
{
    long copied = 0;
    while (copied < length) {
        const long n =
            static_cast<long>(std::min<std::size_t>(pdf_room(p), static_cast<std::size_t>(length - copied)));
        const long got = pdf_read_at(in, offset + copied, p->buffer.get() + p->buffered, n);
        p->buffered += static_cast<std::size_t>(got);
        p->written += got;
        copied += got;
        if (got != n)
            break;
    }
    return copied;
}

void pdf_puts(PDF* p, const std::string& text)
{
    pdf_write(p, text.data(), text.size());
}

void pdf_putl(PDF* p, const char* text, long n, const char* tail)
{
    pdf_puts(p, text + decimal(n) + tail);
}

PDF_info* PDF_get_info()
{
    PDF_info* info = new (std::nothrow) PDF_info;
    if (!info)
        out_of_memory("PDF_get_info");
    return info;
}

// offsets grows with each id and holds 0 until pdf_begin_obj writes the object; offsets[0] belongs
// to no object.
long pdf_alloc_id(PDF* p)
{
    if (p->next_id >= PDF_MAX_OBJECTS)
        pdf_fatal("Too many objects (" + decimal(p->next_id) + ")!");
    long id = p->next_id++;
    p->offsets.resize(p->next_id, 0);
    return id;
}

// Id 0 asks for a new id; any other id must already be allocated. The offset is taken before the
// header is written, so it points at "n 0 obj".
long pdf_begin_obj(PDF* p, long obj_id)
{
    if (obj_id == 0)
        obj_id = pdf_alloc_id(p);
    if (obj_id <= 0 || obj_id >= p->next_id) {
        std::fprintf(stderr, "PDFlib internal error: object %ld was never allocated\n", obj_id);
        end_program(88);
    }
    p->offsets[obj_id] = p->written;
    pdf_putl(p, "", obj_id, " 0 obj\n");
    return obj_id;
}

void pdf_end_obj(PDF* p)
{
    pdf_puts(p, "endobj\n");
}

// The creation date is local time as year, month, day, hour, minute and second, with no time zone.
// The page tree and catalog ids are reserved here so pages can name their parent and PDF_close can
// fill both in.
PDF* PDF_open(std::FILE* fp, PDF_info* info)
{
    PDF* p = new (std::nothrow) PDF;
    if (!p)
        out_of_memory("PDF_open");
    p->fp = fp;
    p->info = *info;
    p->offsets.assign(1, 0);
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);

    pdf_puts(p, "%PDF-" + p->info.pdfversion + "\n%\xE2\xE3\xCF\xD3\n");
    p->info_id = pdf_begin_obj(p, 0);
    pdf_puts(p, "<</Creator " + pdf_string(p->info.Creator) + "\n");
    pdf_puts(p, "/CreationDate (D:" + decimal(local.tm_year + 1900) + two_digits(local.tm_mon + 1) +
                    two_digits(local.tm_mday) + two_digits(local.tm_hour) + two_digits(local.tm_min) +
                    two_digits(local.tm_sec) + ")\n");
    pdf_puts(p, "/Producer " + pdf_string(p->info.Producer) + "\n");
    pdf_puts(p, ">>\n");
    pdf_end_obj(p);
    p->pages_id = pdf_alloc_id(p);
    p->root_id = pdf_alloc_id(p);
    return p;
}

// Per-page state is reset: the procedure sets go back to /PDF alone, and images and content
// streams are emptied, before the first content stream opens.
void PDF_begin_page(PDF* p, float width, float height)
{
    if (p->page_count + 1 > PDF_MAX_PAGES)
        pdf_fatal("Too many pages in document (" + decimal(p->page_count + 1) + ")!");
    ++p->page_count;
    p->page_id = pdf_alloc_id(p);
    p->pages.push_back(p->page_id);
    p->width = width;
    p->height = height;
    p->procsets.assign(1, "/PDF");
    p->images.clear();
    p->contents.clear();
    pdf_begin_contents_section(p);
}

// Opening it twice does nothing. The stream's length is not known yet, so it is an indirect
// object, and contents_start marks its first data byte.
void pdf_begin_contents_section(PDF* p)
{
    if (p->contents_open)
        return;
    p->contents_id = pdf_begin_obj(p, 0);
    p->contents_length_id = pdf_alloc_id(p);
    p->contents.push_back(p->contents_id);
    pdf_putl(p, "<</Length ", p->contents_length_id, " 0 R\n");
    pdf_puts(p, ">>\nstream\n");
    p->contents_start = p->written;
    p->contents_open = true;
}

void pdf_end_contents_section(PDF* p)
{
    if (!p->contents_open)
        return;
    // The byte count from just after "stream\n" up to "endstream".
    long length = p->written - p->contents_start;
    pdf_puts(p, "endstream\n");
    pdf_end_obj(p);
    pdf_begin_obj(p, p->contents_length_id);
    pdf_putl(p, "", length, "\n");
    pdf_end_obj(p);
    p->contents_open = false;
}

void pdf_add_res_xobject(PDF* p, long xobj_id)
{
    p->images.push_back(xobj_id);
}

void pdf_add_procset(PDF* p, const std::string& name)
{
    for (const auto& s : p->procsets)
        if (s == name)
            return;
    p->procsets.push_back(name);
}

void pdf_concat(PDF* p, const float m[6])
{
    std::string line;
    for (int i = 0; i < 6; ++i)
        line += pdf_float(m[i]) + " ";
    pdf_puts(p, line + "cm\n");
}

void PDF_close(PDF* p)
{
    // An empty document gets one 100 x 100 blank page, since the open action and page tree need at
    // least one.
    if (p->page_count == 0) {
        std::fprintf(stderr, "PDFlib warning: Empty document!\n");
        PDF_begin_page(p, 100, 100);
        write_blank_page(p);
    }
    long open_action = pdf_begin_obj(p, 0);
    pdf_putl(p, "[ ", p->pages.front(), " 0 R /Fit ]\n");
    pdf_end_obj(p);
    write_page_tree(p);
    pdf_begin_obj(p, p->root_id);
    pdf_puts(p, "<</Type /Catalog\n");
    pdf_putl(p, "/OpenAction ", open_action, " 0 R\n");
    pdf_putl(p, "/Pages ", p->pages_id, " 0 R\n");
    pdf_puts(p, ">>\n");
    pdf_end_obj(p);

    // Each entry is 20 bytes: a ten-digit offset, generation 00000, n, then a space and newline,
    // so offset 15 gives "0000000015 00000 n". Object 0 heads the free list with generation 65535.
    long xref = p->written;
    pdf_puts(p, "xref\n");
    pdf_putl(p, "0 ", p->next_id, "\n");
    pdf_puts(p, "0000000000 65535 f \n");
    for (long id = 1; id < p->next_id; ++id) {
        char entry[24];
        std::snprintf(entry, sizeof entry, "%010ld 00000 n \n", p->offsets[id]);
        pdf_puts(p, entry);
    }
    pdf_puts(p, "trailer\n");
    pdf_putl(p, "<</Size ", p->next_id, "\n");
    pdf_putl(p, "/Info ", p->info_id, " 0 R\n");
    pdf_putl(p, "/Root ", p->root_id, " 0 R\n");
    pdf_puts(p, ">>\nstartxref\n");
    pdf_putl(p, "", xref, "\n");
    pdf_puts(p, "%%EOF\n");
    pdf_flush(p);
    // fp is detached before the flush and close, so a failure that ends the run leaves no stream
    // for main to close a second time.
    std::FILE* fp = p->fp;
    p->fp = nullptr;
    bool failed = std::fflush(fp) != 0 || std::ferror(fp);
    failed = std::fclose(fp) != 0 || failed;
    if (failed)
        pdf_write_error(p->info.filename); // the caller still frees the document
    delete p;
}

// For a document that PDF_close did not delete; a null p deletes nothing.
void PDF_free(PDF* p)
{
    delete p;
}
