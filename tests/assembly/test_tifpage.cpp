// The single-page writer: dimensions from the directory slots, the strip from its offset to the end,
// the fixed CR-only layout, stale files, and the page checked and rendered by independent tools.
#include <gtest/gtest.h>

#include "assembly/assembly.h"
#include "helpers.h"

using tsupport::TempDir;

namespace
{

// A little-endian header with the directory at 8, then slots given as (tag, two value bytes); `extra`
// bytes follow the last slot.
std::string slot_tiff(const std::vector<std::pair<unsigned, std::uint32_t>>& slots,
                      const std::string& extra = "", bool fourByteValues = false)
{
    std::string t = "II*";
    t += '\0';
    asmtest::put32(t, 8);
    asmtest::put16(t, static_cast<unsigned>(slots.size()));
    for (const auto& [tag, value] : slots) {
        asmtest::put16(t, tag);
        asmtest::put16(t, fourByteValues ? 4 : 3);
        asmtest::put32(t, 1);
        asmtest::put32(t, value);
    }
    return t + extra;
}

std::string field(const std::string& pdf, const std::string& key)
{
    const std::size_t at = pdf.find("\r" + key + " ");
    if (at == std::string::npos)
        return "<none>";
    const std::size_t from = at + key.size() + 2;
    return pdf.substr(from, pdf.find('\r', from) - from);
}

std::string write_page(const TempDir& dir, const std::string& tif)
{
    const std::string src = dir.file("p.tif"), pdf = dir.file("p.pdf");
    EXPECT_TRUE(tsupport::write_file(src, tif));
    tif_to_pdf(pdf, src);
    EXPECT_FALSE(tsupport::file_exists(pdf + ".tmp"));
    return tsupport::read_file(pdf);
}

std::size_t digits(std::size_t v)
{
    return std::to_string(v).size();
}

TEST(SinglePage, WidthAndHeightSlots)
{
    TempDir dir;
    struct Case {
        const char* what;
        std::string tif;
        const char* width;
        const char* height;
    } cases[] = {
        {"no dimension tags", slot_tiff({{254, 0}, {259, 4}}), "2320", "3408"},
        {"in range", slot_tiff({{256, 1728}, {257, 2200}}), "1728", "2200"},
        {"bounds kept", slot_tiff({{256, 5000}, {257, 50}}), "5000", "50"},
        {"other bounds kept", slot_tiff({{256, 50}, {257, 5000}}), "50", "5000"},
        {"above the range", slot_tiff({{256, 5001}, {257, 5001}}), "2320", "3408"},
        {"below the range", slot_tiff({{256, 49}, {257, 49}}), "2320", "3408"},
        {"four-byte value: low two bytes", slot_tiff({{256, 0x00010400}, {257, 0x00020300}}, "", true),
         "1024", "768"},
        {"a later slot wins", slot_tiff({{256, 1000}, {257, 900}, {256, 1200}}), "1200", "900"},
        {"the 25th slot is read", slot_tiff([] {
             std::vector<std::pair<unsigned, std::uint32_t>> s(24, {254, 0});
             s.push_back({256, 640});
             return s;
         }()),
         "640", "3408"},
        {"the 26th slot is not", slot_tiff([] {
             std::vector<std::pair<unsigned, std::uint32_t>> s(25, {254, 0});
             s.push_back({256, 640});
             return s;
         }()),
         "2320", "3408"},
        {"slot past the directory's end still read",
         slot_tiff({{256, 800}},
                   [] {
                       std::string after;
                       asmtest::put32(after, 0); // next directory offset
                       after += std::string(6, '\0');
                       asmtest::put16(after, 257);
                       after += std::string(6, '\0');
                       asmtest::put16(after, 1100);
                       return after;
                   }()),
         "800", "3408"},
        {"slot cut by the end of the file", slot_tiff({{256, 800}}).substr(0, 10 + 9), "2320", "3408"},
        {"empty file", "", "2320", "3408"},
    };
    for (const Case& c : cases) {
        const std::string pdf = write_page(dir, c.tif);
        EXPECT_EQ(field(pdf, "/Width"), c.width) << c.what;
        EXPECT_EQ(field(pdf, "/Height"), c.height) << c.what;
        EXPECT_EQ(field(pdf, "/DecodeParms [ << /K -1 /Columns"), std::string(c.width) + " >> ]") << c.what;
    }
}

TEST(SinglePage, ImageDataFromTheStripOffsetToTheEnd)
{
    TempDir dir;
    // Strip offset 300 in a file of 420 bytes: the image is bytes 300 to 419, whatever follows the strip.
    std::string tif = slot_tiff({{256, 640}, {257, 480}, {273, 300}});
    tif.resize(300, '\x55');
    std::string image;
    for (int i = 0; i < 120; ++i)
        image += static_cast<char>(i * 7);
    image[0] = '\n'; // a first byte of LF follows the CR of "stream" as it is
    tif += image;
    const std::string pdf = write_page(dir, tif);
    EXPECT_EQ(field(pdf, "/Length"), "120");
    EXPECT_NE(pdf.find("\rstream\r" + image + "\rendstream\r"), std::string::npos);

    struct Case {
        const char* what;
        std::string tif;
        const char* length;
    } cases[] = {
        {"offset beyond the end", slot_tiff({{273, 5000}}), "0"},
        {"offset value cut off", std::string("II*\0\x08\0\0\0\x01\0\x11\x01", 12), "0"},
        {"no strip offset tag", slot_tiff({{256, 640}}), "0"},
        {"offset at the very end", slot_tiff({{273, 22}}), "0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(field(write_page(dir, c.tif), "/Length"), c.length) << c.what;
}

TEST(SinglePage, FixedLayoutOffsetsAndCrossReference)
{
    TempDir dir;
    for (auto [w, h, n] :
         {std::tuple{2320u, 3408u, std::size_t{0}}, std::tuple{640u, 480u, std::size_t{1234}},
          std::tuple{50u, 5000u, std::size_t{9}}}) {
        std::string tif = slot_tiff({{256, w}, {257, h}, {273, 100}});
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
        const std::string pdf = write_page(dir, slot_tiff({{256, 640}}));
        EXPECT_EQ(pdf.find("556 0 0 818 0 0 cm\r/im1 Do\rendstream"), pdf.find("stream\r") + 7);
    }
}

TEST(SinglePage, StaleTargetAndTemporaryFileAreReplaced)
{
    TempDir dir;
    const std::string src = dir.file("s.tif"), pdf = dir.file("s.pdf");
    ASSERT_TRUE(tsupport::write_file(src, slot_tiff({{256, 640}, {257, 480}})));
    ASSERT_TRUE(tsupport::write_file(pdf, std::string(5000, 'o')));
    ASSERT_TRUE(tsupport::write_file(pdf + ".tmp", std::string(200000, 't')));
    tif_to_pdf(pdf, src);
    EXPECT_FALSE(tsupport::file_exists(pdf + ".tmp"));
    TempDir clean;
    const std::string fresh = clean.file("s.pdf");
    tif_to_pdf(fresh, src);
    EXPECT_EQ(tsupport::read_file(pdf), tsupport::read_file(fresh));
    EXPECT_EQ(tsupport::file_size(pdf),
              732 + 169 + 65); // X for 640 x 480 and no image, the table, the trailer

    // A folder that cannot be written leaves no target, even where an old one was.
    const std::string none = dir.file("missing/s.pdf");
    tif_to_pdf(none, src);
    EXPECT_FALSE(tsupport::file_exists(none));
}

TEST(SinglePage, RealPageChecksAndRendersAsItsTiff)
{
    TempDir dir;
    asmtest::TiffImage img;
    const std::string tif = asmtest::make_server_tiff(
        dir.path(), 556, 818, {{100, 100, 300, 300}, {400, 600, 450, 700}, {0, 0, 556, 3}}, &img);
    ASSERT_FALSE(tif.empty());
    const std::string src = dir.file("page.tif"), pdf = dir.file("page.pdf");
    ASSERT_TRUE(tsupport::write_file(src, tif));
    asmtest::RecordingWindow w;
    tif_to_pdf(pdf, src, &w);
    EXPECT_EQ(w.events, 2 + 2 * 7);

    // Exactly the warnings of a lone CR after "stream", one for each of the two streams.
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
    r = tsupport::run_command({"convert", src, "-depth", "8", dir.file("source.pgm")});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    r = tsupport::run_command(
        {"compare", "-metric", "AE", dir.file("render.pgm"), dir.file("source.pgm"), dir.file("diff.png")});
    EXPECT_EQ(r.err, "0") << r.out;
    EXPECT_EQ(pdfnumpages(pdf), "1 Pages");
}

} // namespace
