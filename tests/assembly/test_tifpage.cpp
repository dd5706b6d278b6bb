// The single-page writer: width, height and strip from the image file directory wherever it lies, the
// fixed CR-only layout, stale files, the mode and link of an earlier file, and the page checked and
// rendered by independent tools.
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

#include "assembly/assembly.h"
#include "helpers.h"
#include "ordinary_user.h"

using tsupport::TempDir;

namespace
{

struct Tag {
    unsigned tag, type;
    std::uint32_t value, count = 1;
};

constexpr unsigned SHORT = 3, LONG = 4;

void put16(std::string& b, unsigned v, bool little)
{
    const char lo = static_cast<char>(v & 0xFF), hi = static_cast<char>((v >> 8) & 0xFF);
    b += little ? lo : hi;
    b += little ? hi : lo;
}

void put32(std::string& b, std::uint32_t v, bool little)
{
    put16(b, little ? v & 0xFFFF : v >> 16, little);
    put16(b, little ? v >> 16 : v & 0xFFFF, little);
}

// A TIFF of one directory holding `tags` and the image bytes `strip`, the directory right after the
// header (as the page servers write it) or after the strip (as libtiff and ImageMagick write it). A
// StripOffsets tag of value 0 is pointed at the strip.
std::string tiff_file(std::vector<Tag> tags, const std::string& strip, bool directoryFirst = true,
                      bool little = true)
{
    const std::uint32_t directorySize = 2 + 12 * static_cast<std::uint32_t>(tags.size()) + 4;
    const std::uint32_t stripAt = directoryFirst ? 8 + directorySize : 8;
    const std::uint32_t directoryAt = directoryFirst ? 8 : 8 + static_cast<std::uint32_t>(strip.size());
    for (Tag& t : tags)
        if (t.tag == 273 && t.value == 0)
            t.value = stripAt;
    std::string directory;
    put16(directory, static_cast<unsigned>(tags.size()), little);
    for (const Tag& t : tags) {
        put16(directory, t.tag, little);
        put16(directory, t.type, little);
        put32(directory, t.count, little);
        if (t.type == SHORT) {
            put16(directory, t.value, little);
            put16(directory, 0, little);
        } else {
            put32(directory, t.value, little);
        }
    }
    put32(directory, 0, little);
    std::string b = little ? "II" : "MM";
    put16(b, 42, little);
    put32(b, directoryAt, little);
    return directoryFirst ? b + directory + strip : b + strip + directory;
}

// Width, height, one strip at `strip` (0: where the file puts it) and its byte count.
std::vector<Tag> page_tags(std::uint32_t w, std::uint32_t h, std::uint32_t count, std::uint32_t strip = 0)
{
    return {{256, SHORT, w}, {257, SHORT, h}, {259, SHORT, 4}, {273, LONG, strip}, {279, LONG, count}};
}

std::vector<Tag> without(std::vector<Tag> tags, unsigned tag)
{
    std::erase_if(tags, [&](const Tag& t) { return t.tag == tag; });
    return tags;
}

std::vector<Tag> with(std::vector<Tag> tags, unsigned tag, std::uint32_t value, unsigned type = SHORT,
                      std::uint32_t count = 1)
{
    tags = without(tags, tag);
    tags.push_back({tag, type, value, count});
    return tags;
}

std::string field(const std::string& pdf, const std::string& key)
{
    const std::size_t at = pdf.find("\r" + key + " ");
    if (at == std::string::npos)
        return "<none>";
    const std::size_t from = at + key.size() + 2;
    return pdf.substr(from, pdf.find('\r', from) - from);
}

// The page written from `tif`, or "" when no file was left; an earlier file stood at the target.
std::string write_page(const TempDir& dir, const std::string& tif)
{
    const std::string src = dir.file("p.tif"), pdf = dir.file("p.pdf");
    EXPECT_TRUE(tsupport::write_file(src, tif));
    EXPECT_TRUE(tsupport::write_file(pdf, "an earlier page"));
    tif_to_pdf(pdf, src);
    EXPECT_FALSE(tsupport::file_exists(pdf + ".tmp"));
    return tsupport::read_file(pdf);
}

std::size_t digits(std::size_t v)
{
    return std::to_string(v).size();
}

TEST(SinglePage, ReadsTheDirectoryWhereverItLies)
{
    TempDir dir;
    const std::string strip(40, '\x3c');
    struct Case {
        const char* what;
        std::string tif;
        const char* width; // "" when the file is refused and no page is left
        const char* height;
        std::string data = std::string(40, '\x3c'); // the image stream's bytes
        bool decode = false;                        // "/Decode [ 1 0 ]": the mask paints the 1 samples
    } cases[] = {
        {"directory before the strip", tiff_file(page_tags(1728, 2200, 40), strip), "1728", "2200"},
        {"directory after the strip", tiff_file(page_tags(1728, 2200, 40), strip, false), "1728", "2200"},
        {"big-endian", tiff_file(page_tags(1728, 2200, 40), strip, false, false), "1728", "2200"},
        {"four-byte values",
         tiff_file(with(with(page_tags(0, 0, 40), 256, 1024, LONG), 257, 768, LONG), strip), "1024", "768"},
        {"bounds kept", tiff_file(page_tags(5000, 50, 40), strip), "5000", "50"},
        {"other bounds kept", tiff_file(page_tags(50, 5000, 40), strip), "50", "5000"},
        {"no byte count: the strip runs to the end",
         tiff_file(without(page_tags(640, 480, 0), 279), strip, true), "640", "480"},
        {"no width", tiff_file(without(page_tags(640, 480, 40), 256), strip), "", ""},
        {"no height", tiff_file(without(page_tags(640, 480, 40), 257), strip, false), "", ""},
        {"width above the range", tiff_file(page_tags(5001, 480, 40), strip), "", ""},
        {"height below the range", tiff_file(page_tags(640, 49, 40), strip), "", ""},
        {"no strip offset", tiff_file(without(page_tags(640, 480, 40), 273), strip), "", ""},
        {"strip offset beyond the end", tiff_file(page_tags(640, 480, 40, 90000), strip), "", ""},
        {"strip cut short", tiff_file(page_tags(640, 480, 41), strip), "", ""},
        {"two strips", tiff_file(with(page_tags(640, 480, 40), 273, 8, LONG, 2), strip), "", ""},
        {"directory beyond the end", tiff_file(page_tags(640, 480, 40), strip).substr(0, 60), "", ""},
        // Only G4 data can be copied as it stands; the other codings, and a file that names none, are
        // refused.
        {"no compression tag: uncompressed", tiff_file(without(page_tags(640, 480, 40), 259), strip), "", ""},
        {"uncompressed", tiff_file(with(page_tags(640, 480, 40), 259, 1), strip), "", ""},
        {"G3", tiff_file(with(page_tags(640, 480, 40), 259, 3), strip), "", ""},
        {"LZW", tiff_file(with(page_tags(640, 480, 40), 259, 5), strip), "", ""},
        {"G4 as a LONG value", tiff_file(with(page_tags(640, 480, 40), 259, 4, LONG), strip), "640", "480"},
        // Fill order 2 keeps the lowest bit first: each byte is turned round for the PDF's decoder.
        {"fill order 1", tiff_file(with(page_tags(640, 480, 40), 266, 1), strip), "640", "480"},
        {"fill order 2", tiff_file(with(page_tags(640, 480, 2), 266, 2), "\x01\xC4"), "640", "480",
         "\x80\x23"},
        {"fill order 0", tiff_file(with(page_tags(640, 480, 40), 266, 0), strip), "", ""},
        {"fill order 3", tiff_file(with(page_tags(640, 480, 40), 266, 3), strip), "", ""},
        // Min-is-black codes its black pixels as the codes' white runs.
        {"min-is-white", tiff_file(with(page_tags(640, 480, 40), 262, 0), strip), "640", "480"},
        {"min-is-black", tiff_file(with(page_tags(640, 480, 40), 262, 1), strip), "640", "480", strip, true},
        {"min-is-black, fill order 2", tiff_file(with(with(page_tags(640, 480, 1), 262, 1), 266, 2), "\x0F"),
         "640", "480", "\xF0", true},
        {"not a TIFF", "%PDF-1.4\n" + strip, "", ""},
        {"empty file", "", "", ""},
    };
    for (const Case& c : cases) {
        const std::string pdf = write_page(dir, c.tif);
        if (!*c.width) {
            EXPECT_FALSE(tsupport::file_exists(dir.file("p.pdf")))
                << c.what << ": no page, and no earlier one";
            continue;
        }
        EXPECT_EQ(field(pdf, "/Width"), c.width) << c.what;
        EXPECT_EQ(field(pdf, "/Height"), c.height) << c.what;
        EXPECT_EQ(field(pdf, "/DecodeParms [ << /K -1 /Columns"), std::string(c.width) + " >> ]") << c.what;
        EXPECT_EQ(field(pdf, "/Length"), std::to_string(c.data.size())) << c.what;
        EXPECT_NE(pdf.find("\rstream\r" + c.data + "\rendstream\r"), std::string::npos) << c.what;
        EXPECT_EQ(pdf.find("\r/ImageMask true\r/Decode [ 1 0 ]\r/DecodeParms") != std::string::npos, c.decode)
            << c.what;
    }
}

TEST(SinglePage, ImageDataFromTheStripOffsetToTheEndWithoutAByteCount)
{
    TempDir dir;
    // Strip offset 300 in a file of 420 bytes: the image is bytes 300 to 419, whatever follows the strip.
    std::string tif = tiff_file(without(page_tags(640, 480, 0, 300), 279), "");
    tif.resize(300, '\x55');
    std::string image;
    for (int i = 0; i < 120; ++i)
        image += static_cast<char>(i * 7);
    image[0] = '\n'; // a first byte of LF follows the CR of "stream" as it is
    tif += image;
    const std::string pdf = write_page(dir, tif);
    EXPECT_EQ(field(pdf, "/Length"), "120");
    EXPECT_NE(pdf.find("\rstream\r" + image + "\rendstream\r"), std::string::npos);
}

TEST(SinglePage, FixedLayoutOffsetsAndCrossReference)
{
    TempDir dir;
    for (auto [w, h, n] :
         {std::tuple{2320u, 3408u, std::size_t{1}}, std::tuple{640u, 480u, std::size_t{1234}},
          std::tuple{50u, 5000u, std::size_t{9}}}) {
        std::string tif = tiff_file(without(page_tags(w, h, 0, 100), 279), "");
        tif.resize(100, '\0');
        tif += std::string(n, '\xAA');
        const std::string pdf = write_page(dir, tif);
        const std::size_t x = 722 + n + digits(n) + 2 * digits(w) + digits(h);
        ASSERT_EQ(pdf.compare(x, 5, "xref\r"), 0) << w << "x" << h << " n=" << n;
        EXPECT_EQ(pdf.substr(0, 15), std::string("%PDF-1.1\r%\xD4\xD2\xA4\xCB\r"));
        const char* offsets[] = {"0000000015", "0000000145", "0000000177", "0000000226",
                                 "0000000311", "0000000436", "0000000512"};
        std::string table = "xref\r0 8\r0000000000 65535 f \r";
        for (const char* o : offsets)
            table += std::string(o) + " 00000 n \r";
        EXPECT_EQ(pdf.substr(x, table.size()), table);
        for (int i = 1; i <= 7; ++i)
            EXPECT_EQ(pdf.compare(std::stoul(offsets[i - 1]), 7, std::to_string(i) + " 0 obj"), 0) << i;
        EXPECT_EQ(pdf.substr(x + table.size()),
                  "trailer\r<</Size 8\r/Info 1 0 R\r/Root 3 0 R\r>>\rstartxref\r" + std::to_string(x) +
                      "\r%%EOF\r");
        // No LF outside the copied image bytes.
        std::string outside = pdf;
        outside.erase(pdf.find("stream\r\xAA") == std::string::npos ? 0 : pdf.find("stream\r\xAA") + 7, n);
        EXPECT_EQ(outside.find('\n'), std::string::npos);
    }
    if (tsupport::have_program("qpdf")) {
        const std::string pdf = write_page(dir, tiff_file(page_tags(640, 480, 1), "\x01"));
        EXPECT_EQ(pdf.find("556 0 0 818 0 0 cm\r/im1 Do\rendstream"), pdf.find("stream\r") + 7);
    }
}

TEST(SinglePage, StaleTargetAndTemporaryFileAreReplaced)
{
    TempDir dir;
    const std::string src = dir.file("s.tif"), pdf = dir.file("s.pdf");
    ASSERT_TRUE(tsupport::write_file(src, tiff_file(page_tags(640, 480, 1), "\x01")));
    ASSERT_TRUE(tsupport::write_file(pdf, std::string(5000, 'o')));
    ASSERT_TRUE(tsupport::write_file(pdf + ".tmp", std::string(200000, 't')));
    tif_to_pdf(pdf, src);
    EXPECT_FALSE(tsupport::file_exists(pdf + ".tmp"));
    TempDir clean;
    const std::string fresh = clean.file("s.pdf");
    tif_to_pdf(fresh, src);
    EXPECT_EQ(tsupport::read_file(pdf), tsupport::read_file(fresh));
    EXPECT_EQ(tsupport::file_size(pdf),
              733 + 169 + 65); // X for 640 x 480 and one image byte, the table, the trailer

    // A folder that cannot be written leaves no target.
    const std::string none = dir.file("missing/s.pdf");
    tif_to_pdf(none, src);
    EXPECT_FALSE(tsupport::file_exists(none));
}

unsigned mode_of(const std::string& path)
{
    struct stat st {
    };
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
}

// An earlier page is replaced whole: it keeps its mode, and a symbolic link to it stays a link.
TEST(SinglePage, ReplacesTheFileALinkNamesKeepingItsMode)
{
    TempDir dir;
    const std::string src = dir.file("s.tif"), real = dir.file("real/s.pdf"), link = dir.file("s.pdf");
    ASSERT_TRUE(tsupport::write_file(src, tiff_file(page_tags(640, 480, 1), "\x01")));
    std::filesystem::create_directories(dir.file("real"));
    ASSERT_TRUE(tsupport::write_file(real, "an earlier page"));
    ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
    std::filesystem::create_symlink("real/s.pdf", link);
    tif_to_pdf(link, src);
    ASSERT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(std::filesystem::read_symlink(link), "real/s.pdf");
    EXPECT_EQ(tsupport::read_file(real).substr(0, 9), "%PDF-1.1\r");
    EXPECT_EQ(mode_of(real), 0640u);
    for (const std::string& folder : {dir.path(), dir.file("real")})
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            EXPECT_NE(entry.path().filename().string()[0], '.') << "left behind: " << entry.path();
}

// The page checks with qpdf (only the warnings of a lone CR after "stream", one for each of the two
// streams) and renders as the TIFF, pixel for pixel.
void expect_page_is_the_tiff(const TempDir& dir, const std::string& pdf, const std::string& tif)
{
    const auto check = asmtest::qpdf_check(pdf);
    EXPECT_EQ(check.status, 3) << check.text;
    ASSERT_EQ(check.warnings.size(), 2u) << check.text;
    EXPECT_NE(check.warnings[0].find("(object 6 0, offset "), std::string::npos) << check.warnings[0];
    EXPECT_NE(check.warnings[1].find("(object 7 0, offset "), std::string::npos) << check.warnings[1];
    for (const std::string& l : check.warnings)
        EXPECT_NE(l.find("stream keyword followed by carriage return only"), std::string::npos) << l;

    // 556 x 818 pixels on a 556 x 818 point page: at 72 dpi the rendering is the TIFF pixel for pixel.
    auto r = tsupport::run_command({"pdftoppm", "-r", "72", "-gray", "-singlefile", pdf, dir.file("render")});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.err, "") << "the decoder found fault with the image";
    r = tsupport::run_command({"convert", tif, "-depth", "8", dir.file("source.pgm")});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    r = tsupport::run_command(
        {"compare", "-metric", "AE", dir.file("render.pgm"), dir.file("source.pgm"), dir.file("diff.png")});
    EXPECT_EQ(r.err, "0") << r.out;
    EXPECT_EQ(pdfnumpages(pdf), "1 Pages");
}

const std::vector<asmtest::Rect> kMarks = {{100, 100, 300, 300}, {400, 600, 450, 700}, {0, 0, 556, 3}};

// A page the user protected stays as it is, whether the scan gives a page or none, and leaves nothing
// beside it; the superuser, who may write any file, gets the new page in it.
TEST(SinglePage, AProtectedPageStaysAsItIs)
{
    TempDir dir;
    const std::string shared = dir.file("shared");
    ASSERT_TRUE(std::filesystem::create_directory(shared));
    ASSERT_TRUE(tsupport::open_to_everyone(dir.path(), shared));
    const std::string good = dir.file("good.tif"), bad = dir.file("bad.tif");
    ASSERT_TRUE(tsupport::write_file(good, tiff_file(page_tags(640, 480, 1), "\x01")));
    ASSERT_TRUE(tsupport::write_file(bad, "not a TIFF"));
    const std::pair<std::string, std::string> pages[] = {{good, shared + "/good.pdf"},
                                                         {bad, shared + "/bad.pdf"}};
    const auto result = tsupport::as_ordinary_user([&] {
        for (const auto& [tif, pdf] : pages) {
            if (!tsupport::write_file(pdf, "a protected page") || ::chmod(pdf.c_str(), 0444) != 0)
                return false;
            tif_to_pdf(pdf, tif);
        }
        return true;
    });
    if (result == tsupport::UserStep::no_ordinary_user)
        GTEST_SKIP() << "running as root, and root cannot become nobody to meet a protected page";
    ASSERT_EQ(result, tsupport::UserStep::passed);
    for (const auto& [tif, pdf] : pages) {
        EXPECT_EQ(tsupport::read_file(pdf), "a protected page") << tif;
        EXPECT_EQ(mode_of(pdf), 0444u) << tif;
    }
    std::size_t entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(shared))
        entries += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(entries, 2u) << "nothing is left beside the pages";

    if (::geteuid() == 0) {
        const std::string pdf = dir.file("root.pdf");
        ASSERT_TRUE(tsupport::write_file(pdf, "a protected page"));
        ASSERT_EQ(::chmod(pdf.c_str(), 0444), 0);
        tif_to_pdf(pdf, good);
        EXPECT_EQ(tsupport::read_file(pdf).substr(0, 9), "%PDF-1.1\r");
        EXPECT_EQ(mode_of(pdf), 0444u);
    }
}

// The page as the page servers lay it out, as ImageMagick writes it and as tiffcp writes it (both put
// the directory after the image data): each checks and renders as its TIFF.
TEST(SinglePage, RealPagesCheckAndRenderAsTheirTiff)
{
    TempDir dir;
    asmtest::TiffImage img;
    const std::string tif = asmtest::make_server_tiff(dir.path(), 556, 818, kMarks, &img);
    ASSERT_FALSE(tif.empty());
    ASSERT_TRUE(tsupport::write_file(dir.file("server.tif"), tif));
    ASSERT_NE(asmtest::le32(tsupport::read_file(dir.file("g4.tif")), 4), 8u) << "tiffcp wrote the data first";
    for (const char* name : {"server.tif", "raw.tif", "g4.tif"}) {
        SCOPED_TRACE(name);
        const std::string src = dir.file(name), pdf = dir.file(std::string(name) + ".pdf");
        asmtest::RecordingWindow w;
        tif_to_pdf(pdf, src, &w);
        EXPECT_EQ(w.events, 2 + 2 * 7);
        expect_page_is_the_tiff(dir, pdf, src);
    }
}

// Scans with the lowest bit first or black as zero render as their TIFF, not as garbage or a negative;
// a scan in any coding but G4 leaves no page, and no earlier one.
TEST(SinglePage, FillOrderPolarityAndCodingAsTheTiffSays)
{
    TempDir dir;
    ASSERT_FALSE(asmtest::make_server_tiff(dir.path(), 556, 818, kMarks).empty());
    const std::string pbm = dir.file("page.pbm"), raw = dir.file("raw.tif");
    auto tiffcp = [&](const char* coding, const std::string& from, const char* to) {
        return std::vector<std::string>{"tiffcp", "-c", coding, from, dir.file(to)};
    };
    struct Case {
        const char* name;
        std::vector<std::string> make;
        const char* tiffinfoShows; // "" for a scan that gives no page
    } cases[] = {
        {"fill-order-2.tif",
         {"tiffcp", "-c", "g4", "-f", "lsb2msb", raw, dir.file("fill-order-2.tif")},
         "FillOrder: lsb-to-msb"},
        {"min-is-black.tif",
         {"convert", pbm, "-compress", "Group4", "-define", "quantum:polarity=min-is-black",
          dir.file("min-is-black.tif")},
         "Photometric Interpretation: min-is-black"},
        {"both.tif",
         {"tiffcp", "-c", "g4", "-f", "lsb2msb", dir.file("min-is-black.tif"), dir.file("both.tif")},
         "FillOrder: lsb-to-msb"},
        {"none.tif", tiffcp("none", raw, "none.tif"), ""},
        {"lzw.tif", tiffcp("lzw", raw, "lzw.tif"), ""},
        {"g3.tif", tiffcp("g3", raw, "g3.tif"), ""},
        {"g3-2d.tif", tiffcp("g3:2d", raw, "g3-2d.tif"), ""},
        {"zip.tif", tiffcp("zip", raw, "zip.tif"), ""},
        {"packbits.tif", tiffcp("packbits", raw, "packbits.tif"), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto made = tsupport::run_command(c.make);
        ASSERT_EQ(made.exitStatus, 0) << made.err;
        const std::string src = dir.file(c.name), pdf = src + ".pdf";
        if (*c.tiffinfoShows) {
            const auto info = tsupport::run_command({"tiffinfo", src});
            ASSERT_NE(info.out.find(c.tiffinfoShows), std::string::npos) << info.out;
        }
        ASSERT_TRUE(tsupport::write_file(pdf, "an earlier page"));
        tif_to_pdf(pdf, src);
        if (!*c.tiffinfoShows) {
            EXPECT_FALSE(tsupport::file_exists(pdf));
            continue;
        }
        expect_page_is_the_tiff(dir, pdf, src);
    }
}

} // namespace
