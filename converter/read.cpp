// The TIFF reader: walks the chain of image file directories and sizes each page.
#include "programexit.h"
#include "tifvert.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <sys/stat.h>

namespace
{

constexpr uint16_t tag_imagewidth = 256, tag_imagelength = 257, tag_compression = 259, tag_photometric = 262,
                   tag_fillorder = 266, tag_stripoffsets = 273, tag_stripbytecounts = 279,
                   tag_xresolution = 282, tag_yresolution = 283, tag_resolutionunit = 296;
constexpr uint16_t type_short = 3;

// Prints the message with the file's name first and then up to two numbers, then ends the program
// with status 2; a format that uses fewer of the numbers ignores the rest.
[[noreturn]] void tiff_error(const char* format, const TIFF& t, unsigned long a = 0, unsigned long b = 0)
{
    std::printf(format, t.tiffname.c_str(), a, b);
    end_program(2);
}

// Ends the program with status 2 when a part of the file that an offset points to would lie past
// the file's end.
[[noreturn]] void damaged(const TIFF& t, const char* what, unsigned long offset)
{
    std::printf("Error: tifvert: TIFF file %s is damaged: %s at offset %lu lies beyond its end.\n",
                t.tiffname.c_str(), what, offset);
    end_program(2);
}

// Compares the length with the room left after the offset rather than adding the two, so a huge
// offset cannot wrap around: with filesize 100, offset 96 and length 8, 8 > 4 and the check fails.
bool fits(const TIFF& t, uint64_t offset, uint64_t length)
{
    return offset <= t.filesize && length <= t.filesize - offset;
}

// Bytes read ahead at a time; a directory of a few hundred bytes usually fits in one block.
constexpr std::size_t read_block = 1 << 14;

// Moves only the reader's own position; the stream itself is never repositioned, and take_bytes
// reads the block again when the position leaves it.
void seek_to(TIFF& t, uint64_t offset)
{
    t.position = offset;
}

// A SHORT lies in the first two bytes of the four-byte value field, in the file's byte order; any
// other type is taken as a 32-bit value. Little-endian bytes 01 02 give the SHORT 513.
uint32_t value_of(const unsigned char field[4], uint16_t type, uint8_t byteorder)
{
    if (type == type_short)
        return byteorder == 2 ? field[0] | field[1] << 8 : field[0] << 8 | field[1];
    return byteorder == 2 ? uint32_t(field[0]) | uint32_t(field[1]) << 8 | uint32_t(field[2]) << 16 |
                                uint32_t(field[3]) << 24
                          : uint32_t(field[0]) << 24 | uint32_t(field[1]) << 16 | uint32_t(field[2]) << 8 |
                                uint32_t(field[3]);
}

// A RATIONAL at the offset of the entry's value field; 0 when a part is zero, which gives no page
// size and is refused only where a page size is taken from it.
double rational_at(TIFF& t, uint32_t offset, const char* name, uint32_t parts[2])
{
    // The RATIONAL is two LONGs, 8 bytes, so the whole value must lie inside the file.
    if (!fits(t, offset, 8))
        damaged(t, name, offset);
    // Called in the middle of a directory: the position is saved and restored so that the next
    // entry is read from where this one ended.
    const uint64_t resume = t.position;
    seek_to(t, offset);
    parts[0] = GetLong(t);
    parts[1] = GetLong(t);
    seek_to(t, resume);
    if (parts[0] == 0 || parts[1] == 0)
        return 0;
    // Example: 200/1 gives 200 pixels per unit.
    return static_cast<double>(parts[0]) / parts[1];
}

[[noreturn]] void unusable_resolution(const TIFF& t, const char* name, const uint32_t parts[2])
{
    std::printf("Error: tifvert: %s in TIFF file %s is %lu/%lu, can't get page size!\n", name,
                t.tiffname.c_str(), static_cast<unsigned long>(parts[0]),
                static_cast<unsigned long>(parts[1]));
    end_program(2);
}

// Takes n bytes at the reader's position from the block, reading the next block where it ends; false
// when the file gives fewer.
bool take_bytes(TIFF& t, unsigned char* buf, std::size_t n)
{
    while (n > 0) {
        // A new block is read only when the position lies outside the bytes the current block
        // holds, as after a seek or at the block's end.
        if (t.position < t.block_start || t.position >= t.block_start + t.block_fill) {
            if (!t.block)
                t.block.reset(new unsigned char[read_block]);
            t.block_start = t.position;
            // The file's end bounds the block, so that the last one costs one read and no look past it.
            const uint64_t want =
                t.position < t.filesize ? std::min<uint64_t>(read_block, t.filesize - t.position) : 1;
            // Offsets beyond what a long holds count as a failed read rather than being cast to a
            // negative offset.
            const long got = t.position > LONG_MAX ? 0
                                                   : pdf_read_at(t.tiffile, static_cast<long>(t.position),
                                                                 t.block.get(), static_cast<long>(want));
            t.block_fill = static_cast<std::size_t>(got);
            if (got <= 0)
                return false;
        }
        // Smaller than block_fill here, because the position lies inside the block; a block that
        // gives fewer than n bytes leaves the rest to the next pass of the loop.
        const std::size_t at = static_cast<std::size_t>(t.position - t.block_start);
        const std::size_t part = std::min(n, t.block_fill - at);
        std::memcpy(buf, t.block.get() + at, part);
        t.position += part;
        buf += part;
        n -= part;
    }
    return true;
}

void read_bytes(TIFF& t, unsigned char* buf, std::size_t n)
{
    // Any short read in a directory or header ends the program with status 2.
    if (!take_bytes(t, buf, n)) {
        std::printf("Error: tifvert: cannot read TIFF file (read error or unexpected end).\n");
        end_program(2);
    }
}

} // namespace

uint32_t GetLong(TIFF& t)
{
    unsigned char b[4];
    read_bytes(t, b, 4);
    return value_of(b, 4, t.byteorder);
}

uint16_t GetInt(TIFF& t)
{
    unsigned char b[2];
    read_bytes(t, b, 2);
    // Same byte-order rule as value_of uses for a SHORT field.
    return static_cast<uint16_t>(t.byteorder == 2 ? b[0] | b[1] << 8 : b[0] << 8 | b[1]);
}

float resolutionfactor(const TIFF& t)
{
    // Points per resolution unit: 72 per inch, 72 / 2.54, about 28.35, per centimetre.
    switch (t.resolutionunit) {
    case 2:
        return 72.0f;
    case 3:
        return 72.0f / 2.54f;
    case 1:
        std::printf("Error, resolution unit in TIFF image specified as RESUNIT_NONE, can't get page size!\n");
        end_program(2);
    default:
        std::printf("Error, resolution unit in TIFF image is not defined: (%d)\n", t.resolutionunit);
        end_program(2);
    }
}

void require_resolution(const TIFF& t)
{
    // The recorded parts go into the message, so a file's 0/1 shows as it was given.
    if (t.xresolution == 0)
        unusable_resolution(t, "XResolution", t.xrational);
    if (t.yresolution == 0)
        unusable_resolution(t, "YResolution", t.yrational);
}

void handle_fancy_options(PDF*, TIFF& t, options& o)
{
    // With a fixed paper size the page comes from the options and the resolution is never needed.
    if (o.fixedpapersize)
        return;
    float factor = resolutionfactor(t);
    require_resolution(t);
    // Pixels over pixels per unit give units, times points per unit: 1728 pixels at 200 per inch
    // give 1728 * 72 / 200 = 622.08 points.
    o.paperwidth = static_cast<float>(t.imagewidth * factor / t.xresolution);
    o.paperheight = static_cast<float>(t.imageheight * factor / t.yresolution);
    if (!pdf_page_side_fits(o.paperwidth) || !pdf_page_side_fits(o.paperheight)) {
        std::printf("Error: tifvert: TIFF file %s gives a page of %.2f x %.2f points; PDF pages are %g to %g "
                    "points a side.\n",
                    t.tiffname.c_str(), o.paperwidth, o.paperheight, PDF_MIN_PAGE_SIDE, PDF_MAX_PAGE_SIDE);
        end_program(2);
    }
}

int flippit(PDF*, const TIFF& t, const options& o)
{
    if (!o.flip)
        return 0;
    // Without a usable resolution the pixels are taken as square.
    bool square = t.xresolution == 0 || t.yresolution == 0;
    // Only the proportions matter here, so the unit cancels: 1728 x 2200 pixels at 200 x 200 give
    // 8.64 x 11, taller than wide, and a portrait paper keeps its orientation.
    double across = square ? t.imagewidth : t.imagewidth / t.xresolution;
    double down = square ? t.imageheight : t.imageheight / t.yresolution;
    // A flip is asked for only when the image and the paper are turned different ways; a square
    // image never flips.
    if (across > down && o.paperwidth < o.paperheight)
        return 1;
    if (down > across && o.paperheight < o.paperwidth)
        return 1;
    return 0;
}

void readtiffpage(PDF* p, TIFF& t, options& o)
{
    uint32_t ifd = t.nextpageifdoffset;
    if (!fits(t, ifd, 2))
        damaged(t, "an image file directory", ifd);
    // A directory is read again only as a repetition of its page: a chain that leads back to one is
    // damaged, not a document of endless pages.
    if (o.runs == 0) {
        if (std::find(t.directories.begin(), t.directories.end(), ifd) != t.directories.end()) {
            std::printf(
                "Error: tifvert: TIFF file %s is damaged: its directories loop back to the image file "
                "directory at offset %lu.\n",
                t.tiffname.c_str(), static_cast<unsigned long>(ifd));
            end_program(2);
        }
        t.directories.push_back(ifd);
    }
    seek_to(t, ifd);
    uint16_t entries = GetInt(t);
    // The image's size and strip belong to this directory alone: taken from the one before, they
    // would draw its bytes as a page of garbage.
    t.imagewidth = t.imageheight = 0;
    t.thispagedatastart = 0;
    t.stripcount = t.stripbytecount = 0;
    // Each entry takes 12 bytes, followed by the 4-byte offset of the next directory.
    if (!fits(t, uint64_t(ifd) + 2, uint64_t(entries) * 12 + 4))
        damaged(t, "an image file directory", ifd);

    for (uint16_t i = 0; i < entries; ++i) {
        uint16_t tag = GetInt(t);
        uint16_t type = GetInt(t);
        uint32_t count = GetLong(t);
        unsigned char field[4];
        read_bytes(t, field, 4);
        uint32_t value = value_of(field, type, t.byteorder);
        switch (tag) {
        case tag_imagewidth:
            t.imagewidth = value;
            break;
        case tag_imagelength:
            t.imageheight = value;
            break;
        case tag_compression:
            t.compression = static_cast<int32_t>(value);
            break;
        case tag_photometric:
            t.photometric = static_cast<int32_t>(value);
            break;
        case tag_fillorder:
            // Values above 255 become 0 so that they fail the fill-order check below instead of
            // being truncated: 257 would otherwise become the valid 1.
            t.compressionfillorder = static_cast<uint8_t>(value > 255 ? 0 : value);
            break;
        case tag_stripoffsets:
            t.thispagedatastart = value;
            t.stripcount = count;
            break;
        case tag_stripbytecounts:
            // With more than one count the value field holds an offset to an array, so no single
            // byte count is taken and the data end is found otherwise.
            t.stripbytecount = count == 1 ? value : 0;
            break;
        case tag_resolutionunit:
            t.resolutionunit = static_cast<int32_t>(value);
            break;
        case tag_xresolution:
            // A RATIONAL never fits in the value field, so the field is read as a 32-bit offset
            // whatever type the entry claims.
            t.xresolution = rational_at(t, value_of(field, 4, t.byteorder), "XResolution", t.xrational);
            break;
        case tag_yresolution:
            t.yresolution = rational_at(t, value_of(field, 4, t.byteorder), "YResolution", t.yrational);
            break;
        default:
            break;
        }
    }

    ++o.runs;
    // The next directory's offset also serves as the fallback end of this page's data.
    t.thispagedataend = GetLong(t);
    // The chain advances only after the last repetition: with 3 repetitions the same directory is
    // read on runs 1, 2 and 3, and runs goes back to 0 after the third.
    if (o.runs >= o.repetitions) {
        t.nextpageifdoffset = t.thispagedataend;
        o.runs = 0;
    }
    // The last directory has no next one, so its data may run to the file's end.
    if (t.thispagedataend == 0)
        t.thispagedataend = static_cast<uint32_t>(t.filesize);

    handle_fancy_options(p, t, o);
    // The page size is set here, before PDF_begin_page in readtifffile takes it.
    p->width = o.paperwidth;
    p->height = o.paperheight;
    if (flippit(p, t, o)) {
        p->width = o.paperheight;
        p->height = o.paperwidth;
    }

    if (t.compression != 4) {
        std::printf(
            "No CCITT4 compression in TIFF source file (tag for compression type=%d).  tifvert cannot "
            "handle this file !",
            t.compression);
        end_program(2);
    }
    if (t.stripcount == 0 || t.imagewidth == 0 || t.imageheight == 0)
        tiff_error("Error: tifvert: TIFF file %s lacks its image width, length or strip offset.\n", t);
    if (t.stripcount > 1)
        tiff_error(
            "Error: tifvert: TIFF file %s holds an image in %lu strips; only single-strip images can be "
            "converted.\n",
            t, t.stripcount);
    if (t.compressionfillorder != 1 && t.compressionfillorder != 2)
        tiff_error("Error: tifvert: TIFF file %s has the invalid fill order %lu.\n", t,
                   t.compressionfillorder);
    // A start inside the file is needed both for the byte count check and for the fallback end
    // below.
    if (t.thispagedatastart >= t.filesize)
        damaged(t, "the image data", t.thispagedatastart);
    // The strip alone when its byte count is given; else up to the next directory or the end.
    if (t.stripbytecount > 0) {
        if (!fits(t, t.thispagedatastart, t.stripbytecount)) {
            std::printf(
                "Error: tifvert: TIFF file %s is damaged: the image data of %lu bytes at offset %lu runs "
                "beyond its end.\n",
                t.tiffname.c_str(), static_cast<unsigned long>(t.stripbytecount),
                static_cast<unsigned long>(t.thispagedatastart));
            end_program(2);
        }
        // Cannot overflow: fits has just shown that the strip ends inside a file of at most 4 GiB.
        t.thispagedataend = t.thispagedatastart + t.stripbytecount;
    } else if (t.thispagedataend <= t.thispagedatastart || t.thispagedataend > t.filesize)
        t.thispagedataend = static_cast<uint32_t>(t.filesize);
    // Every G4 row costs a code of at least one bit (a vertical one against a white line above it).
    const uint64_t bytes = uint64_t(t.thispagedataend) - t.thispagedatastart;
    // Example: 100 bytes of data can hold at most 800 rows.
    if (t.imageheight > 8 * bytes) {
        std::printf("Error: tifvert: TIFF file %s is damaged: its image of %lu x %lu pixels cannot lie in "
                    "%lu bytes of image data.\n",
                    t.tiffname.c_str(), static_cast<unsigned long>(t.imagewidth),
                    static_cast<unsigned long>(t.imageheight), static_cast<unsigned long>(bytes));
        end_program(2);
    }
    // The image's /Width and /Height are PDF integers, as its /Columns is.
    if (t.imagewidth > PDF_MAX_NUMBER || t.imageheight > PDF_MAX_NUMBER) {
        std::printf(
            "Error: tifvert: TIFF file %s gives an image of %lu x %lu pixels; PDF numbers reach %.0f.\n",
            t.tiffname.c_str(), static_cast<unsigned long>(t.imagewidth),
            static_cast<unsigned long>(t.imageheight), PDF_MAX_NUMBER);
        end_program(2);
    }
}

void readtifffile(PDF* p, TIFF& t, options& o)
{
    // These defaults apply to a directory that lacks the tags.
    t.compression = 0;
    t.compressionfillorder = 1;
    t.resolutionunit = 1;
    t.xresolution = t.yresolution = 1.0;
    t.xrational[0] = t.xrational[1] = t.yrational[0] = t.yrational[1] = 1;
    t.imagewidth = t.imageheight = 0;
    t.thispagedatastart = t.thispagedataend = 0;
    t.stripcount = t.stripbytecount = 0;
    t.photometric = 0;
    t.directories.clear();
    o.runs = 0;

    // A new file: nothing read ahead of another one counts.
    t.position = t.block_start = 0;
    t.block_fill = 0;
    long size = -1;
    struct stat st {
    };
    // A regular file's size comes from fstat; anything else is measured by seeking to its end,
    // which leaves the reads alone because they go by offset.
    const int fd = ::fileno(t.tiffile);
    if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        size = static_cast<long>(st.st_size);
    } else if (std::fseek(t.tiffile, 0, SEEK_END) == 0) {
        size = std::ftell(t.tiffile);
    }
    if (size < 0) {
        std::printf("Error: tifvert: cannot read TIFF file %s.\n", t.tiffname.c_str());
        end_program(2);
    }
    // Offsets are 32-bit: bytes beyond 4 GiB can never be reached.
    t.filesize = static_cast<uint64_t>(size) > UINT32_MAX ? UINT32_MAX : static_cast<uint64_t>(size);

    unsigned char first = 0;
    if (!take_bytes(t, &first, 1)) {
        std::printf("Error: tifvert: TIFF file %s is empty.\n", t.tiffname.c_str());
        end_program(2);
    }
    if (first == 'I') {
        t.byteorder = 2;
    } else if (first == 'M') {
        t.byteorder = 1;
    } else {
        std::printf(
            "Error: This is not a TIFF file (it ought to begin with I or M when viewed in ASCII editor "
            "and not with \"%c\").\n",
            first);
        end_program(2);
    }
    // The header is 8 bytes: two byte-order bytes, two more bytes, then the offset of the first
    // directory.
    if (!fits(t, 0, 8))
        damaged(t, "the header", 0);
    seek_to(t, 4);
    t.nextpageifdoffset = GetLong(t);

    // Each pass reads one directory and writes one page, in this order: readtiffpage has set the
    // page size PDF_begin_page needs.
    do {
        readtiffpage(p, t, o);
        PDF_begin_page(p, p->width, p->height);
        C4_put_image(p, t, o);
        C4_execute_image(p, t, o);
        C4_PDF_end_page(p, o.crop);
    } while (t.nextpageifdoffset != 0);

    std::FILE* f = t.tiffile;
    // The stream is detached before closing, so the TIFF never holds a closed stream even when the
    // close fails.
    t.tiffile = nullptr;
    if (std::fclose(f) != 0)
        std::printf("Error in closing file.");
}
