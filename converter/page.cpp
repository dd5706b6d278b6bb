// Page output: the G4 data passed through as an image, its placement, the page and its resources.
#include "programexit.h"
#include "tifvert.h"

#include <array>
#include <cmath>

namespace
{

// For each byte value bit n moves to bit 7-n, so 0x01 becomes 0x80 and 0x03 becomes 0xC0; the
// table is built at compile time.
constexpr std::array<unsigned char, 256> make_lookup_table()
{
    std::array<unsigned char, 256> table{};
    for (int i = 0; i < 256; ++i) {
        int r = 0;
        for (int bit = 0; bit < 8; ++bit)
            if (i & (1 << bit))
                r |= 0x80 >> bit;
        table[i] = static_cast<unsigned char>(r);
    }
    return table;
}

// Reverses the bit order of a byte, for fill order 2.
constexpr std::array<unsigned char, 256> lookup_table = make_lookup_table();

constexpr std::size_t block_size = 1 << 16;

[[noreturn]] void unreadable_data(const TIFF& t)
{
    std::printf("Error: tifvert: cannot read the image data of TIFF file %s.\n", t.tiffname.c_str());
    end_program(2);
}

} // namespace

// The open content stream is closed first because the image must be a top-level object of its own.
// Its Length is an indirect object whose id is reserved here and written after the data, once the
// copied byte count is known; K -1 declares pure two-dimensional (Group 4) coding.
void C4_put_image(PDF* p, TIFF& t, options&)
{
    pdf_end_contents_section(p);
    long image = pdf_begin_obj(p, 0);
    long length = pdf_alloc_id(p);
    pdf_puts(p, "<</Type /XObject\n/Subtype /Image\n/Name /I0\n");
    pdf_putl(p, "/Filter /CCITTFaxDecode /Width ", t.imagewidth, "\n");
    pdf_putl(p, "/Height ", t.imageheight, "\n");
    pdf_puts(p, "/BitsPerComponent 1\n/ColorSpace /DeviceGray\n");
    if (t.photometric == 1)
        pdf_puts(p, "/Decode [1 0]\n"); // min-is-black: the codes' white runs are black
    pdf_putl(p, "/DecodeParms << /K -1 /Columns ", t.imagewidth, ">>");
    pdf_putl(p, "/Length ", length, " 0 R\n");
    pdf_puts(p, ">>\nstream\n");

    long copied = 0;
    // When the end lies before the start, bytes is negative and nothing is copied, so Length
    // becomes 0.
    const long bytes = static_cast<long>(t.thispagedataend) - static_cast<long>(t.thispagedatastart);
    const uint64_t start = t.thispagedatastart;
    // The whole range must lie inside the block: with block_start 1000, block_fill 4096 and data
    // at 1200 to 1700, the 500 bytes are written from block offset 200.
    if (t.compressionfillorder == 1 && start >= t.block_start && bytes >= 0 &&
        start + static_cast<uint64_t>(bytes) <= t.block_start + t.block_fill) {
        // Data the reader's block holds already need no second read.
        pdf_write(p, t.block.get() + (start - t.block_start), static_cast<std::size_t>(bytes));
        copied = bytes;
    } else if (t.compressionfillorder == 1) {
        copied = pdf_copy_from_file(p, t.tiffile, static_cast<long>(t.thispagedatastart), bytes);
        if (copied != bytes)
            unreadable_data(t);
    } else if (t.compressionfillorder == 2) {
        // Static, so the 64 KiB buffer is not on the stack; every call reuses it.
        static unsigned char buf[block_size];
        for (long remaining = bytes; remaining > 0;) {
            std::size_t n =
                remaining > static_cast<long>(block_size) ? block_size : static_cast<std::size_t>(remaining);
            // Reads go by absolute offset, so the stream's current position does not matter.
            if (pdf_read_at(t.tiffile, static_cast<long>(t.thispagedatastart) + copied, buf,
                            static_cast<long>(n)) != static_cast<long>(n))
                unreadable_data(t);
            for (std::size_t i = 0; i < n; ++i)
                buf[i] = lookup_table[buf[i]];
            pdf_write(p, buf, n);
            remaining -= static_cast<long>(n);
            copied += static_cast<long>(n);
        }
    }
    pdf_puts(p, "endstream\n");
    pdf_end_obj(p);
    pdf_begin_obj(p, length);
    pdf_putl(p, "", copied, "\n");
    pdf_end_obj(p);
    pdf_add_res_xobject(p, image);
}

// By default the image fills the page times final_scale; stretch 0 draws it at its own size from
// its resolution, and stretch 2 keeps its proportions, dividing by the larger ratio. For a 612 x
// 792 page and sw 1224, sh 792: kw 2, kh 1, k 2, giving 612 x 396. In both of those modes
// final_scale is not used.
void C4_execute_image(PDF* p, TIFF& t, options& o)
{
    pdf_add_procset(p, "/ImageB");
    pdf_begin_contents_section(p);
    float pw = p->width, ph = p->height;
    float w = pw * o.final_scale, h = ph * o.final_scale;
    if (o.stretch == 0 || o.stretch == 2) {
        float factor = resolutionfactor(t);
        require_resolution(t);
        float sw = static_cast<float>(t.imagewidth * factor / t.xresolution);
        float sh = static_cast<float>(t.imageheight * factor / t.yresolution);
        if (o.stretch == 0) {
            w = sw;
            h = sh;
        } else {
            float kw = sw / pw, kh = sh / ph;
            float k = kw > kh ? kw : kh;
            w = sw / k;
            h = sh / k;
        }
    }
    // Centred across; a bottom of 0 or more is the vertical offset, otherwise the image is centred
    // too (ph 792, h 396 gives f 198).
    float e = (pw - w) / 2;
    float f = o.bottom >= 0 ? o.bottom : (ph - h) / 2;
    const float m[6] = {w, 0, 0, h, e, f};
    // An image drawn at its own size from a tiny resolution can need numbers no PDF reader holds.
    for (float v : m)
        if (!(std::fabs(static_cast<double>(v)) <= PDF_MAX_NUMBER)) {
            std::printf(
                "Error: tifvert: TIFF file %s gives an image of %.2f x %.2f points; PDF numbers reach "
                "%.0f.\n",
                t.tiffname.c_str(), static_cast<double>(w), static_cast<double>(h), PDF_MAX_NUMBER);
            end_program(2);
        }
    pdf_concat(p, m);
    pdf_puts(p, "/I0 Do\n");
}

// The page object goes into the id PDF_begin_page reserved, and its resources object is written
// after it. The crop values are margins from left, bottom, right and top: width 612, height 792
// and crop 10, 20, 30, 40 give the box [10 20 582 752]. Only the last image registered is named
// /I0.
void C4_PDF_end_page(PDF* p, const float crop[4])
{
    pdf_end_contents_section(p);
    pdf_begin_obj(p, p->page_id);
    pdf_puts(p, "<</Type /Page\n");
    pdf_putl(p, "/Parent ", p->pages_id, " 0 R\n");
    long resources = pdf_alloc_id(p);
    pdf_putl(p, "/Resources ", resources, " 0 R\n");
    pdf_puts(p, "/MediaBox [0 0 " + pdf_decimal(p->width) + " " + pdf_decimal(p->height) + "]\n");
    pdf_puts(p, "/CropBox [" + pdf_decimal(crop[0]) + " " + pdf_decimal(crop[1]) + " " +
                    pdf_decimal(p->width - crop[2]) + " " + pdf_decimal(p->height - crop[3]) + "]\n");
    pdf_puts(p, "/Contents [");
    for (long id : p->contents)
        pdf_putl(p, "", id, " 0 R ");
    pdf_puts(p, "]\n");
    pdf_puts(p, ">>\n");
    pdf_end_obj(p);

    pdf_begin_obj(p, resources);
    pdf_puts(p, "<</ProcSet [");
    for (const auto& s : p->procsets)
        pdf_puts(p, s == "/PDF" ? s : " " + s);
    pdf_puts(p, "]\n/XObject <</I0 ");
    pdf_putl(p, "", p->images.back(), " 0 R\n>>\n>>\n");
    pdf_end_obj(p);
}
