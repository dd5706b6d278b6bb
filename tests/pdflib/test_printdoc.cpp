// The print document's drawing half: the exact content text of text, bars, lines, tables, headers and
// page-info lines, the logo results, and a document drawn through the exported functions.
#include "PDHeader.h"
#include "PDPgStream.h"
#include "PDPrintDoc.h"
#include "marqel32.h"
#include "pdtest.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{

using pdtest::Count;
using pdtest::PdfBuilder;
using tsupport::read_file;
using tsupport::TempDir;
using tsupport::write_file;

// Copies exactly Length() bytes of the page stream's text, so an embedded zero byte would not cut
// the result short. It gives an empty string while no page stream exists yet.
std::string Text(const PDPrintDoc& d)
{
    return d.m_pageStream ? std::string(d.m_pageStream->m_text.c_str(), d.m_pageStream->m_text.Length()) : "";
}

// Does the same as Text for the header's content stream, giving an empty string until a header
// exists.
std::string HeaderText(const PDPrintDoc& d)
{
    return d.m_header ? std::string(d.m_header->m_stream.m_text.c_str(), d.m_header->m_stream.m_text.Length())
                      : "";
}

// Each test gets a document opened on doc.pdf in its own temporary directory, and creation is
// expected to return 1. Finish closes the document and returns the written bytes, so the file can
// only be checked after Finish.
struct Doc {
    TempDir dir;
    std::string path = dir.file("doc.pdf");
    PDPrintDoc doc;
    Doc() { EXPECT_EQ(doc.Create(path.c_str()), 1); }
    std::string Finish()
    {
        EXPECT_EQ(doc.Close(), 1);
        return read_file(path);
    }
};

// Page i is object 10+2i and its content is object 11+2i. For pages=3 the kids are "10 0 R 12 0 R
// 14 0 R " and the contents are 11, 13 and 15. Each page writes prefix plus its 1-based number at
// (20,150), for example "A1", "A2", "A3". The font and the 300x300 MediaBox sit on the Pages node,
// so every page inherits them.
std::string Source(int pages, const std::string& prefix)
{
    PdfBuilder b;
    b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    for (int i = 0; i < pages; ++i)
        kids += std::to_string(10 + 2 * i) + " 0 R ";
    b.Add(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) +
                 " /Resources << /Font << /F1 3 0 R >> /ProcSet [/PDF] >> /MediaBox [0 0 300 300] >>");
    b.Add(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    for (int i = 0; i < pages; ++i) {
        b.Add(10 + 2 * i, "<< /Type /Page /Parent 2 0 R /Contents " + std::to_string(11 + 2 * i) + " 0 R >>");
        b.AddStream(11 + 2 * i, "<< >>", pdtest::TextContent(prefix + std::to_string(i + 1), 20, 150));
    }
    return b.Build(1);
}

// A logo: a page that fills itself white, then draws a black square.
std::string LogoSource()
{
    // Builds a single 612x792 page, with no fonts, whose content stream fills the page white and
    // then draws an 80x80 black square at (100,100).
    PdfBuilder b;
    b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.Add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.Add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /ProcSet "
             "[/PDF] >> >>");
    b.AddStream(4, "<< >>", "1 g 0 0 612 792 re f 0 g 100 100 80 80 re f");
    return b.Build(1);
}

TEST(PrintDoc, TextAndFontsExactly)
{
    Doc d;
    EXPECT_EQ(d.doc.SetFont("Helvetica", 12), 1);
    EXPECT_EQ(d.doc.PrintText(72, 720, "Hello (world)"), 1);
    // The first font is named /F0. PrintText opens a text object and places the text with a Tm at
    // (72,720). It escapes the parentheses in the string with backslashes.
    EXPECT_EQ(Text(d.doc), "BT\n/F0 12 Tf\n0 Tc 0 Tw 1 0 0 1 72 720 Tm\n(Hello \\(world\\)) Tj\n");
    EXPECT_EQ(d.doc.SetFont("Times-Roman", 10), 1);
    EXPECT_EQ(d.doc.SetFont("Courier", 10), 1);
    EXPECT_EQ(d.doc.SetFont("Symbol", 10), 1);
    testing::internal::CaptureStderr();
    // ZapfDingbats is refused and returns 0 with a message on stderr. The next check shows the
    // requested size 8 is still stored.
    EXPECT_EQ(d.doc.SetFont("ZapfDingbats", 8), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Cannot set font\n");
    EXPECT_EQ(d.doc.m_fontSize, 8);
    EXPECT_EQ(d.doc.SetFont("Helvetica", 9), 1);
    EXPECT_NE(Text(d.doc).rfind("/F0 9 Tf\n"), std::string::npos);
    // The backslash sequence already in the input passes through unchanged, while the byte 0xE9 is
    // written as the octal escape \351.
    EXPECT_EQ(d.doc.PrintText(10, 10, "\\101\xE9"), 1);
    EXPECT_NE(Text(d.doc).find("(\\101\\351) Tj\n"), std::string::npos);
    std::string file = d.Finish();
    EXPECT_NE(file.find("/BaseFont /Times-Roman"), std::string::npos);
    EXPECT_NE(file.find("<</ProcSet [/PDF /Text] /Font<< /F0 "), std::string::npos);
    // Four fonts succeeded: Helvetica, Times-Roman, Courier and Symbol. Helvetica was set twice
    // but yields one font object, and the refused font adds none.
    EXPECT_EQ(Count(file, "/Subtype /Type1"), 4u);
    EXPECT_EQ(pdtest::QpdfCheck(d.path), 0);
    auto r = tsupport::run_command({"pdftotext", d.path, "-"});
    EXPECT_NE(r.out.find("Hello (world)"), std::string::npos);
}

TEST(PrintDoc, BarsLinesAndPages)
{
    Doc d;
    // EndPage on an empty document returns 1 and adds no page. The later page count of 2 depends
    // on this.
    EXPECT_EQ(d.doc.EndPage(), 1); // nothing drawn: no page
    EXPECT_EQ(d.doc.MoveTo(10, 20), 1);
    // The first drawing call opens the stream with an empty text object, BT then ET, before the
    // path operators.
    EXPECT_EQ(Text(d.doc), "BT\nET\n10 20 m");
    EXPECT_EQ(d.doc.DrawTo(30, 40), 1);
    EXPECT_EQ(d.doc.SetLineWidth(0.5f), 1);
    EXPECT_EQ(d.doc.GrayBar(1, 2, 3, 4, 1.5f), 1);
    EXPECT_EQ(d.doc.GrayBar(5, 6, 7, 8, -0.2f), 1);
    EXPECT_EQ(d.doc.GrayBar(5, 6, 7, 8, 0.25f), 1);
    // GrayBar clamps the gray level to 0..1 with two decimals, so 1.5 becomes 1.00 and -0.2
    // becomes 0.00. Every bar resets the fill to 0 g afterwards.
    EXPECT_EQ(Text(d.doc),
              "BT\nET\n10 20 m 30 40 l S 0.50 w 1.00 g\n1 2 3 4 re f 0 g\n0.00 g\n5 6 7 8 re f 0 g\n"
              "0.25 g\n5 6 7 8 re f 0 g\n");
    d.doc.SetFont("Helvetica", 12);
    d.doc.PrintText(1, 1, "x");
    d.doc.MoveTo(0, 0);
    // A path operator after PrintText closes the open text object with ET first.
    EXPECT_NE(Text(d.doc).find("(x) Tj\nET\n0 0 m"), std::string::npos);
    EXPECT_EQ(d.doc.EndPage(), 1);
    // A second EndPage with nothing drawn since the first adds no page. The DrawTo below starts
    // the second page, which Close finishes.
    EXPECT_EQ(d.doc.EndPage(), 1);
    d.doc.DrawTo(5, 5);
    std::string file = d.Finish();
    EXPECT_EQ(Count(file, "<</Type /Page /Parent"), 2u);
    // Pages are 595x842 points and point at the shared resources object 1.
    EXPECT_NE(file.find("/MediaBox [0 0 595 842 ] /Resources 1 0 R /Contents"), std::string::npos);
    EXPECT_EQ(pdtest::QpdfCheck(d.path), 0);
    EXPECT_EQ(pdtest::QpdfPages(d.path), 2);
}

TEST(PrintDoc, TablesExactly)
{
    Doc d;
    EXPECT_EQ(d.doc.FillTable(1, 1, "x"), 0); // no table yet
    d.doc.SetFont("Helvetica", 10);
    // At font size 10 three rows measure 36, so 12 per row. This matches the 12-point row spacing
    // drawn by Table below.
    EXPECT_EQ(d.doc.CalcTableHeight(3), 36);
    const int16_t widths[] = {50, 100};
    EXPECT_EQ(d.doc.Table(100, 500, 2, 2, widths), 1);
    // Rows lie 12 apart at y 500, 488 and 476. Column lines sit at x 100, 150 and 250, the running
    // sums of the widths 50 and 100. The table is drawn in 0.2-point black lines after ET.
    EXPECT_NE(
        Text(d.doc).find("ET\n0 J 0 j 0 G 0.2 w 100 500 m 250 500 l 100 488 m 250 488 l 100 476 m 250 476 l "
                         "100 500 m 100 476 l 150 500 m 150 476 l 250 500 m 250 476 l S\n"),
        std::string::npos)
        << Text(d.doc);
    // The second argument is the column, and it must be 1..2 for this two-column table. Both 0 and
    // 3 are refused.
    EXPECT_EQ(d.doc.FillTable(1, 0, "x"), 0);
    EXPECT_EQ(d.doc.FillTable(1, 3, "x"), 0);
    EXPECT_EQ(d.doc.FillTable(2, 2, "cell"), 1);
    // Cell (row 2, column 2) is placed at x 100+50+2 = 152 and y 500-2*12+2 = 478, that is 2
    // points inside its bottom-left corner.
    EXPECT_NE(Text(d.doc).find("BT\n1 0 0 1 152 478 Tm\n(cell) Tj\n"), std::string::npos);
    // Row 0 is accepted and lands above the table, at y 500+2 = 502 and x 100+2 = 102.
    EXPECT_EQ(d.doc.FillTable(0, 1, "above"), 1);
    EXPECT_NE(Text(d.doc).find("1 0 0 1 102 502 Tm\n(above) Tj\n"), std::string::npos);
    const int16_t many[11] = {};
    testing::internal::CaptureStderr();
    // A table of eleven columns is refused, returns 0 and writes a message to stderr.
    EXPECT_EQ(d.doc.Table(0, 0, 1, 11, many), 0);
    EXPECT_FALSE(testing::internal::GetCapturedStderr().empty());
    d.Finish();
    EXPECT_EQ(pdtest::QpdfCheck(d.path), 0);
}

TEST(PrintDoc, HeaderCalls)
{
    Doc d;
    testing::internal::CaptureStderr();
    // Header text needs a header font. HeaderHLine does not, and it works between the two failed
    // calls.
    EXPECT_EQ(d.doc.HeaderText(10, 10, "x"), 0);
    EXPECT_EQ(d.doc.HeaderHLine(10, 110, 800, 0.5f), 1);
    EXPECT_EQ(d.doc.HeaderText(10, 10, "x"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Font for header text not set\nFont for header text not set\n");
    EXPECT_EQ(d.doc.HeaderFont("Helvetica", 9), 1);
    // The same family may be set again at a new size, but a second family is refused.
    EXPECT_EQ(d.doc.HeaderFont("Helvetica", 11), 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(d.doc.HeaderFont("Courier", 9), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Only one font for header implemented\n");
    EXPECT_EQ(d.doc.HeaderText(40, 810, "Report"), 1);
    EXPECT_EQ(d.doc.HeaderGrayBar(0, 0, 10, 10, 0.5f), 1);
    // The header stream starts with a fixed state-setting text object. HeaderHLine(10,110,800,0.5)
    // becomes a filled rectangle from x 10 of width 110-10 = 100 and height 0.5 at y 800. Header
    // fonts are named /FHdr.
    EXPECT_EQ(HeaderText(d.doc),
              "BT\n0 g 0 Ts 0 Tr 100 Tz ET\n1 i 10 800 100  0.5 re f\nBT\n/FHdr 9 Tf\n0 Tc 0 Tw "
              "/FHdr 11 Tf\n0 Tc 0 Tw 1 0 0 1 40 810 Tm\n(Report) Tj\nET\n0.50 g\n0 0 10 10 re f 0 g\n");
    d.Finish();
}

TEST(PrintDoc, PageInfoCountsAcrossMerges)
{
    TempDir dir;
    std::string a = dir.file("a.pdf"), b = dir.file("b.pdf");
    ASSERT_TRUE(write_file(a, Source(3, "A")));
    ASSERT_TRUE(write_file(b, Source(2, "B")));
    Doc d;
    d.doc.HeaderFont("Helvetica", 8);
    d.doc.HeaderText(20, 280, "Header line");
    // %p becomes the page number, counting from the last argument, and %% becomes a single percent
    // sign.
    d.doc.HeaderPgInfo(200, 280, "Page %p of 5, 100%%", 1);
    EXPECT_EQ(d.doc.Merge(a.c_str(), 1, -1), 1);
    // The header was already written by the first Merge, so this text never reaches the file, as
    // the count below shows.
    d.doc.HeaderText(20, 260, "too late");
    EXPECT_EQ(d.doc.Merge(b.c_str(), 1, -1), 1);
    std::string file = d.Finish();
    // Numbering runs 1..3 over the three pages of a and then 4..5 over b, each exactly once.
    for (int p = 1; p <= 5; ++p)
        EXPECT_EQ(
            Count(file, "0 g BT\n1 0 0 1 200 280 Tm\n(Page " + std::to_string(p) + " of 5, 100%) Tj\nET\n"),
            1u)
            << p;
    EXPECT_EQ(Count(file, "too late"), 0u);
    EXPECT_EQ(Count(file, "(Header line) Tj"), 1u);     // one header stream shared by every page
    // Each source keeps its own Helvetica font object next to the header's, giving three in all.
    EXPECT_EQ(Count(file, "/BaseFont /Helvetica"), 3u); // the header font and each source's font
    std::string out;
    EXPECT_EQ(pdtest::QpdfCheck(d.path, &out), 0) << out;
    EXPECT_EQ(pdtest::QpdfPages(d.path), 5);
    auto r = tsupport::run_command({"pdftotext", "-f", "4", "-l", "4", d.path, "-"});
    EXPECT_NE(r.out.find("Page 4 of 5, 100%"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Header line"), std::string::npos);
    // Page 4 is b's first page, so it shows B1.
    EXPECT_NE(r.out.find("B1"), std::string::npos);
}

TEST(PrintDoc, LogoResults)
{
    TempDir dir;
    std::string logo = dir.file("logo.pdf");
    ASSERT_TRUE(write_file(logo, LogoSource()));
    Doc d;
    // PrintLogo returns -1 while no logo is loaded. Logo returns 0 for an empty or null path and
    // -1 for a file that cannot be opened.
    EXPECT_EQ(d.doc.PrintLogo(), -1);
    EXPECT_EQ(d.doc.Logo("", 1), 0);
    EXPECT_EQ(d.doc.Logo(nullptr, 1), 0);
    EXPECT_EQ(d.doc.Logo(dir.file("missing.pdf").c_str(), 1), -1);
    EXPECT_EQ(d.doc.Logo(logo.c_str(), 1), 1);
    // A second Logo call after a successful one returns -2.
    EXPECT_EQ(d.doc.Logo(logo.c_str(), 1), -2);
    EXPECT_EQ(d.doc.PrintLogo(), 1);
    EXPECT_NE(Text(d.doc).find("ET\n/Xqx Do"), std::string::npos);
    std::string file = d.Finish();
    // Close wraps the placed form in q ... Q and registers it under /Xqx in the XObject resources.
    EXPECT_NE(file.find("q /Xqx Do  Q"), std::string::npos);
    EXPECT_NE(file.find("/XObject << /Xqx "), std::string::npos);
    EXPECT_EQ(pdtest::QpdfCheck(d.path), 0);
}

// A logo whose first page makes no whole form gives 0 and leaves the document as it was: the same bytes
// as a document made without the call, and a later logo still loads.
TEST(PrintDoc, LogoThatMakesNoFormAddsNothing)
{
    // Runs through the library's exported functions, and dlerror reports why loading failed.
    pdtest::Library& lib = pdtest::Lib();
    ASSERT_TRUE(lib.ok()) << dlerror();
    // Builds a logo PDF with an optional content stream 4. Font object 5 carries a /Tag that lets
    // the test prove none of the logo's objects leaked into the output.
    auto logoWith = [](const std::string& pages, const std::string& page, const std::string& stream,
                       const std::string& dict = "<< /Filter /FlateDecode >>") {
        PdfBuilder b;
        b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
        b.Add(2, pages);
        b.Add(3, page);
        if (!stream.empty())
            b.AddStream(4, dict, stream);
        b.Add(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier /Tag (logofont) >>");
        return b.Build(1);
    };
    const std::string onePage = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    const std::string resources = " /Resources << /Font << /F1 5 0 R >> /ProcSet [/PDF /Text] >>";
    const std::string page =
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R" + resources;
    const std::pair<const char*, std::string> cases[] = {
        {"content beyond the decode limit", logoWith(onePage, page + " >>", pdtest::DeflatedZeros(65))},
        {"no page", logoWith("<< /Type /Pages /Kids [] /Count 0 >>", page + " >>", "")},
        {"page without contents",
         logoWith(onePage, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792]" + resources + " >>", "")},
        // Contents that cannot be decoded, or one of several that cannot be read, draw no whole form.
        {"a filter the library does not decode",
         logoWith(onePage, page + " >>", "\x97JB2\r\n\x1a\n", "<< /Filter /JBIG2Decode >>")},
        {"bad hex", logoWith(onePage, page + " >>", "30 67 3x>", "<< /Filter /ASCIIHexDecode >>")},
        {"damaged flate", logoWith(onePage, page + " >>", "\x78\x9c" + std::string(50, '\xff'))},
        {"damaged flate under hex",
         logoWith(onePage, page + " >>", "789cffffffffffffffffff>", "<< /Filter [/AHx /Fl] >>")},
        {"a content stream that is missing",
         logoWith(onePage,
                  "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents [4 0 R 99 0 R]" +
                      resources + " >>",
                  "0 g 10 10 50 50 re f", "<< >>")},
    };
    TempDir dir;
    const std::string a = dir.file("a.pdf"), good = dir.file("good.pdf");
    ASSERT_TRUE(write_file(a, Source(2, "A")));
    ASSERT_TRUE(write_file(good, LogoSource()));
    // Merges page 1 of a, optionally tries the logo, which every case expects to return 0, then
    // merges page 2. The output is compared byte for byte against a run with no logo call.
    auto make = [&](const std::string& out, const std::string& logo, int16_t mode) {
        PDocHandle h = lib.New(0, 0, out.c_str());
        EXPECT_NE(h, 0u);
        EXPECT_EQ(lib.Merge(h, a.c_str(), 1, 1), 1);
        if (!logo.empty()) {
            EXPECT_EQ(lib.Logo(h, logo.c_str(), mode), 0);
        }
        EXPECT_EQ(lib.Merge(h, a.c_str(), 2, 2), 1);
        EXPECT_EQ(lib.Release(h), 1);
        return read_file(out);
    };
    const std::string plain = make(dir.file("plain.pdf"), "", 0);
    std::string msg;
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        const std::string logo = dir.file("logo.pdf"), out = dir.file("out.pdf");
        ASSERT_TRUE(write_file(logo, text));
        for (int16_t mode : {0, 1}) {
            testing::internal::CaptureStderr();
            const std::string file = make(out, logo, mode);
            const std::string err = testing::internal::GetCapturedStderr();
            // Both modes must report the failure on stderr and leave the output identical to the
            // plain run.
            EXPECT_NE(err.find("makes no form; no logo"), std::string::npos) << mode << err;
            EXPECT_EQ(file, plain) << mode;
        }
        EXPECT_EQ(pdtest::QpdfCheck(out, &msg), 0) << msg;

        PDocHandle h = lib.New(0, 0, out.c_str());
        ASSERT_NE(h, 0u);
        testing::internal::CaptureStderr();
        // A failed logo does not count as the loaded logo. A good logo loaded afterwards returns
        // 1, not -2, and yields exactly one form with nothing of the failed file in it.
        EXPECT_EQ(lib.Logo(h, logo.c_str(), 1), 0);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(lib.Logo(h, good.c_str(), 1), 1);
        EXPECT_EQ(lib.Merge(h, a.c_str(), 1, -1), 1);
        EXPECT_EQ(lib.Release(h), 1);
        const std::string withLogo = read_file(out);
        EXPECT_EQ(Count(withLogo, "/Subtype /Form"), 1u);
        EXPECT_EQ(Count(withLogo, "/Tag (logofont)"), 0u);
        EXPECT_EQ(pdtest::QpdfCheck(out, &msg), 0) << msg;
        EXPECT_EQ(pdtest::QpdfPages(out), 2);
    }
}

// A logo page that draws one image; the image stream's data, of imageBytes, are written at offset
// `at` of the file only when given, else left a hole (the file then takes no room where holes are kept).
// Its content is large enough to stay in the file too when contentBytes asks for it. False when the file
// cannot be written.
bool ImageLogo(const std::string& path, const std::string& imageDict, long imageBytes,
               const std::string& data, long contentBytes = 0)
{
    // Line-drawing operators pad the content until it reaches contentBytes, so a large request
    // keeps a large content stream in the file.
    std::string content = "q 100 0 0 100 50 50 cm /Im Do Q\n";
    while (static_cast<long>(content.size()) < contentBytes)
        content += "0 0 m 1 1 l S\n";
    const std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R /Resources << /XObject << /Im "
        "5 0 R >> /ProcSet [/PDF /ImageB] >> >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream"};
    std::string head = "%PDF-1.5\n";
    std::vector<size_t> offsets;
    // Records each object's byte offset for the xref while appending objects 1 to 4. Object 5, the
    // image, is added after the loop.
    for (size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(head.size());
        head += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    offsets.push_back(head.size());
    head += "5 0 obj\n<< /Type /XObject /Subtype /Image " + imageDict + " /Length " +
            std::to_string(imageBytes) + " >>\nstream\n";
    // The 18 is the length of "\nendstream\nendobj\n", which sits between the image data and the
    // xref keyword.
    const long xref = static_cast<long>(head.size()) + imageBytes + 18;
    std::string tail = "\nendstream\nendobj\nxref\n0 6\n0000000000 65535 f \n";
    for (size_t off : offsets) {
        char line[32];
        // Each xref entry is 20 bytes: a ten-digit offset, a generation, the n flag and a
        // two-character line end.
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
        tail += line;
    }
    tail += "trailer\n<< /Size 6 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    // The tail is written past the image region, so the file spans head + imageBytes + tail even
    // when no data fills the region.
    bool ok = pwrite(fd, head.data(), head.size(), 0) == static_cast<ssize_t>(head.size()) &&
              pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(head.size()) + imageBytes) ==
                  static_cast<ssize_t>(tail.size());
    // The image bytes are written into the region only when given.
    if (!data.empty())
        ok = ok && pwrite(fd, data.data(), data.size(), static_cast<off_t>(head.size())) ==
                       static_cast<ssize_t>(data.size());
    return close(fd) == 0 && ok;
}

// The logo's images are copied, not decoded: an image whose filter the library does not know makes a
// logo like any other, and its bytes arrive unchanged; the same page merges as a source too.
TEST(PrintDoc, LogoImagesAreCopiedNotDecoded)
{
    TempDir dir;
    std::string jbig2 = "\x97JB2\r\n\x1a\n";
    // A fixed pattern of 300 bytes follows the 8-byte header, so the stream can later be counted
    // verbatim in the output.
    for (int i = 0; i < 300; ++i)
        jbig2 += static_cast<char>((i * 53 + 7) & 0xFF);
    const std::string logo = dir.file("logo.pdf"), a = dir.file("a.pdf");
    ASSERT_TRUE(
        ImageLogo(logo, "/Width 8 /Height 8 /BitsPerComponent 1 /ColorSpace /DeviceGray /Filter /JBIG2Decode",
                  static_cast<long>(jbig2.size()), jbig2));
    ASSERT_TRUE(write_file(a, Source(1, "A")));
    Doc d;
    ASSERT_EQ(d.doc.Logo(logo.c_str(), 1), 1);
    EXPECT_EQ(d.doc.Merge(a.c_str(), 1, -1), 1);
    EXPECT_EQ(d.doc.Merge(logo.c_str(), 1, -1), 1);
    const std::string file = d.Finish();
    // The bytes appear twice unchanged, once in the logo form and once in the logo file merged as
    // an ordinary page. Only one form is made.
    EXPECT_EQ(Count(file, jbig2), 2u);
    EXPECT_EQ(Count(file, "/Subtype /Form"), 1u);
    std::string msg;
    EXPECT_EQ(pdtest::QpdfCheck(d.path, &msg), 0) << msg;
    EXPECT_EQ(pdtest::QpdfPages(d.path), 2);
}

// A logo whose image and contents are larger than memory holds them whole is made in bounded memory,
// as a merge source is: under an address-space limit far below the image's size the logo is made, and
// the output holds the image and the page.
TEST(PrintDoc, LogoWithAHugeImageInBoundedMemory)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves more address space than any limit this test sets";
#endif
    pdtest::Library& lib = pdtest::Lib();
    ASSERT_TRUE(lib.ok()) << dlerror();
    // The image length of 1.1e9 bytes is passed as the image stream's Length and left as a hole in
    // the file.
    constexpr long kImage = 1100L * 1000 * 1000;
    TempDir dir;
    struct statvfs fs {
    };
    // Skips unless 2.5e9 bytes are free, computed as free blocks times fragment size.
    if (statvfs(dir.path().c_str(), &fs) != 0 || static_cast<double>(fs.f_bavail) * fs.f_frsize < 2.5e9)
        GTEST_SKIP() << "less than 2.5 GB free for the output";
    const std::string logo = dir.file("logo.pdf"), a = dir.file("a.pdf"), out = dir.file("out.pdf"),
                      err = dir.file("stderr.txt");
    ASSERT_TRUE(ImageLogo(logo, "/Width 33000 /Height 33333 /BitsPerComponent 8 /ColorSpace /DeviceGray",
                          kImage, "", 1L << 20));
    struct stat st {
    };
    ASSERT_EQ(stat(logo.c_str(), &st), 0);
    // st_blocks counts 512-byte units. More than 64 MiB allocated means the hole was filled with
    // real storage, so the test skips.
    if (st.st_blocks * 512L > 64L << 20)
        GTEST_SKIP() << "the file system keeps no holes, so a 1.1 GB logo would take its room";
    ASSERT_TRUE(write_file(a, Source(1, "A")));

    // The child process takes the address-space limit, so the test process itself stays unlimited.
    // _exit skips the test framework's exit handlers in the child.
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // The library's stderr goes to a file that the parent prints if the child fails.
        dup2(fd, 2);
        // 300 MB above what the process already takes: room for the library's work, not for the image.
        if (!pdtest::LimitAddressSpace(300L << 20))
            _exit(3);
        PDocHandle h = lib.New(0, 0, out.c_str());
        const int logoResult = h ? lib.Logo(h, logo.c_str(), 1) : -9;
        const int merged = h ? lib.Merge(h, a.c_str(), 1, -1) : -9;
        const int released = h ? lib.Release(h) : -9;
        // Exits 0 only when all three calls returned 1. A failed New gives -9 for every result and
        // so exits 1, and a limit that cannot be set exits 3.
        _exit(logoResult == 1 && merged == 1 && released == 1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << read_file(err);
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    // The output must hold the whole image, so it is larger than the image's length. It has one
    // page, because the logo adds none.
    EXPECT_GT(st.st_size, kImage);
    EXPECT_EQ(pdtest::QpdfPages(out), 1);
    auto text = tsupport::run_command({"pdftotext", out, "-"});
    EXPECT_NE(text.out.find("A1"), std::string::npos) << text.out;
}

TEST(PrintDoc, LogoOnEveryMergedPageWithoutHeader)
{
    TempDir dir;
    std::string logo = dir.file("logo.pdf"), a = dir.file("a.pdf");
    ASSERT_TRUE(write_file(logo, LogoSource()));
    ASSERT_TRUE(write_file(a, Source(2, "A")));
    Doc d;
    ASSERT_EQ(d.doc.Logo(logo.c_str(), 1), 1);
    EXPECT_EQ(d.doc.Merge(a.c_str(), 1, -1), 1);
    std::string file = d.Finish();
    // The pages share the inherited resources, which gained the form once.
    EXPECT_EQ(Count(file, "/XObject << /Xqx "), 1u);
    EXPECT_NE(file.find("/ProcSet [ /PDF ]"), std::string::npos);
    EXPECT_EQ(pdtest::QpdfCheck(d.path), 0);
    // The logo lies beneath the page: its square shows, the page text too.
    pdtest::Picture pic = pdtest::Render(d.path, 1, dir.file("p"));
    // The first page must render differently from the source page alone, which shows the logo is
    // drawn.
    EXPECT_NE(pic, pdtest::Render(a, 1, dir.file("s")));
    auto r = tsupport::run_command({"pdftotext", d.path, "-"});
    EXPECT_NE(r.out.find("A2"), std::string::npos);
}

TEST(PrintDoc, LogoInHeaderModeAfterTheHeaderWasWritten)
{
    TempDir dir;
    std::string logo = dir.file("logo.pdf"), a = dir.file("a.pdf");
    ASSERT_TRUE(write_file(logo, LogoSource()));
    ASSERT_TRUE(write_file(a, Source(1, "A")));
    {
        Doc d;
        // Header mode with no header font yet creates a header whose font has an empty BaseFont
        // name.
        ASSERT_EQ(d.doc.Logo(logo.c_str(), 0), 1); // makes a header without a font
        EXPECT_EQ(d.doc.Merge(a.c_str(), 1, -1), 1);
        std::string file = d.Finish();
        EXPECT_NE(file.find("/BaseFont / >>"), std::string::npos);
        EXPECT_NE(file.find("/Xqx Do"), std::string::npos);
        EXPECT_EQ(pdtest::QpdfCheck(d.path), 0);
    }
    {
        Doc d;
        d.doc.HeaderFont("Helvetica", 8);
        EXPECT_EQ(d.doc.Merge(a.c_str(), 1, -1), 1);
        // The header was written by the first Merge. This Logo still returns 1, but no later page
        // draws the form.
        ASSERT_EQ(d.doc.Logo(logo.c_str(), 0), 1);
        EXPECT_EQ(d.doc.Merge(a.c_str(), 1, -1), 1);
        std::string file = d.Finish();
        EXPECT_EQ(Count(file, "/Xqx Do"), 0u);
    }
}

// Through the exported functions: a header, a table and a logo taken from a real PDF.
// Through the exported functions: page numbers run on past 32767 from any first page the 32-bit
// argument holds, and a table height beyond 16 bits is the nearest the result holds.
TEST(PrintDoc, NumbersBeyondSixteenBits)
{
    void* lib = dlopen((std::string(TESSARINDLE_BIN_DIR) + "/libMARQEL32.so").c_str(), RTLD_NOW);
    ASSERT_NE(lib, nullptr);
// Casts each symbol to the type of the function of the same name declared in marqel32.h.
#define FN(name) auto name = reinterpret_cast<decltype(&::name)>(dlsym(lib, #name))
    FN(PDocNew);
    FN(PDocRelease);
    FN(PDocSetFont);
    FN(PDocCalcTableHeight);
    FN(PDocHeaderFont);
    FN(PDocHeaderPgInfo);
    FN(PDocMerge);
#undef FN
    TempDir dir;
    const std::string a = dir.file("a.pdf");
    ASSERT_TRUE(write_file(a, Source(2, "A")));
    // Covers the 16-bit limit, a value beyond it, and the largest 32-bit int.
    for (const int32_t first : {32767, 99999, 2147483647}) {
        const std::string out = dir.file("numbered" + std::to_string(first) + ".pdf");
        PDocHandle h = PDocNew(0, 0, out.c_str());
        ASSERT_NE(h, 0u);
        EXPECT_EQ(PDocHeaderFont(h, "Helvetica", 8), 1);
        EXPECT_EQ(PDocHeaderPgInfo(h, 200, 8, "Page %p", first), 1);
        EXPECT_EQ(PDocMerge(h, a.c_str(), 1, -1), 1);
        EXPECT_EQ(PDocRelease(h), 1);
        const std::string file = read_file(out);
        // The pages are counted in 64 bits so first+1 does not overflow when first is 2147483647.
        for (const int64_t page : {int64_t{first}, int64_t{first} + 1})
            EXPECT_EQ(Count(file, "(Page " + std::to_string(page) + ") Tj"), 1u) << page;
    }
    PDocHandle h = PDocNew(0, 0, dir.file("table.pdf").c_str());
    ASSERT_NE(h, 0u);
    EXPECT_EQ(PDocSetFont(h, "Helvetica", 20), 1);
    // At size 20 the rows are 22 high; together with 12 at size 10, this fits the font size plus
    // 2. So 1489 rows give 32758, while 2000 rows (44000) and -2000 rows clamp to 32767 and
    // -32768.
    EXPECT_EQ(PDocCalcTableHeight(h, 1489), 32758);
    EXPECT_EQ(PDocCalcTableHeight(h, 2000), 32767);
    EXPECT_EQ(PDocCalcTableHeight(h, -2000), -32768);
    EXPECT_EQ(PDocRelease(h), 1);
    dlclose(lib);
}

TEST(PrintDoc, DrawnThroughTheExportedFunctions)
{
    void* lib = dlopen((std::string(TESSARINDLE_BIN_DIR) + "/libMARQEL32.so").c_str(), RTLD_NOW);
    ASSERT_NE(lib, nullptr);
#define FN(name) auto name = reinterpret_cast<decltype(&::name)>(dlsym(lib, #name))
    FN(PDocNew);
    FN(PDocRelease);
    FN(PDocSetFont);
    FN(PDocPrintText);
    FN(PDocGrayBar);
    FN(PDocTable);
    FN(PDocFillTable);
    FN(PDocLogo);
    FN(PDocPrintLogo);
    FN(PDocHeaderFont);
    FN(PDocHeaderText);
    FN(PDocHeaderPgInfo);
    FN(PDocMerge);
    FN(PDocNewPage);
#undef FN
    TempDir dir;
    std::string logo = dir.file("logo.pdf");
    // Falls back to the simple logo when no manual PDF can be made.
    if (!tsupport::make_manual_pdf(logo, {1, false, false})) {
        ASSERT_TRUE(write_file(logo, LogoSource()));
    }
    std::string a = dir.file("a.pdf");
    ASSERT_TRUE(write_file(a, Source(2, "Merged")));
    std::string out = dir.file("drawn.pdf");
    PDocHandle h = PDocNew(0, 0, out.c_str());
    ASSERT_NE(h, 0u);
    EXPECT_EQ(PDocLogo(h, logo.c_str(), 1), 1);
    EXPECT_EQ(PDocSetFont(h, "Helvetica", 14), 1);
    EXPECT_EQ(PDocPrintText(h, 72, 760, "Drawn title"), 1);
    EXPECT_EQ(PDocPrintLogo(h), 1);
    EXPECT_EQ(PDocGrayBar(h, 72, 700, 300, 20, 0.5f), 1);
    const int16_t widths[] = {100, 200};
    EXPECT_EQ(PDocTable(h, 72, 650, 2, 2, widths), 1);
    EXPECT_EQ(PDocFillTable(h, 1, 1, "Cell one"), 1);
    EXPECT_EQ(PDocFillTable(h, 2, 2, "Cell four"), 1);
    // NewPage ends page 1, and the two merged pages give three pages in all.
    EXPECT_EQ(PDocNewPage(h), 1);
    EXPECT_EQ(PDocHeaderFont(h, "Helvetica", 8), 1);
    EXPECT_EQ(PDocHeaderText(h, 20, 285, "Running header"), 1);
    EXPECT_EQ(PDocHeaderPgInfo(h, 200, 8, "Folio %p", 1), 1);
    EXPECT_EQ(PDocMerge(h, a.c_str(), 1, -1), 1);
    EXPECT_EQ(PDocRelease(h), 1);
    std::string msg;
    EXPECT_EQ(pdtest::QpdfCheck(out, &msg), 0) << msg;
    EXPECT_EQ(pdtest::QpdfPages(out), 3);
    auto bbox = tsupport::run_command({"pdftotext", "-bbox", "-f", "1", "-l", "1", out, "-"});
    // The title stands at x 72 and 842 - 760 - ascent from the top.
    size_t t = bbox.out.find(">Drawn<");
    ASSERT_NE(t, std::string::npos) << bbox.out;
    // Reads the xMin attribute preceding the word Drawn in the bbox output.
    size_t xmin = bbox.out.rfind("xMin=\"", t);
    EXPECT_NEAR(std::atof(bbox.out.c_str() + xmin + 6), 72.0, 1.0);
    EXPECT_NE(bbox.out.find(">Cell<"), std::string::npos);
    auto p2 = tsupport::run_command({"pdftotext", "-f", "2", "-l", "3", out, "-"});
    EXPECT_NE(p2.out.find("Running header"), std::string::npos);
    // The header's page numbers start at the argument 1 on the merged pages, so Folio 2 appears on
    // pages 2 and 3.
    EXPECT_NE(p2.out.find("Folio 2"), std::string::npos) << p2.out;
    EXPECT_NE(p2.out.find("Merged2"), std::string::npos);
    // The gray bar: mid gray pixels inside its box on page 1 at 72 dpi.
    pdtest::Picture pic = pdtest::Render(out, 1, dir.file("r"), 72);
    ASSERT_FALSE(pic.empty());
    const std::string& pgm = pic.pgm;
    size_t header = 0;
    // The PGM header is three lines: magic, size and maximum value. Pixel data starts after the
    // third newline.
    for (int lines = 0; lines < 3; ++lines)
        header = pgm.find('\n', header) + 1;
    auto pixel = [&](int x, int y) {
        // One byte per pixel, with rows 595 pixels wide at 72 dpi.
        return static_cast<unsigned char>(pgm[header + static_cast<size_t>(y) * 595 + x]);
    };
    // The bar covers x 72..372 and y 700..720 in page space. Row 842-710 = 132 is its middle,
    // since image rows grow downward. A 0.5 gray should be about 128.
    EXPECT_NEAR(pixel(200, 842 - 710), 128, 20);
    dlclose(lib);
}

} // namespace
