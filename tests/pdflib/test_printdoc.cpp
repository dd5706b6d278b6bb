// The print document's drawing half: the exact content text of text, bars, lines, tables, headers and
// page-info lines, the logo results, and a document drawn through the exported functions.
#include "PDHeader.h"
#include "PDPgStream.h"
#include "PDPrintDoc.h"
#include "marqel32.h"
#include "pdtest.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>
#include <vector>

namespace
{

using pdtest::Count;
using pdtest::PdfBuilder;
using tsupport::read_file;
using tsupport::TempDir;
using tsupport::write_file;

std::string Text(const PDPrintDoc& d)
{
    return d.m_pageStream ? std::string(d.m_pageStream->m_text.c_str(), d.m_pageStream->m_text.Length()) : "";
}

std::string HeaderText(const PDPrintDoc& d)
{
    return d.m_header ? std::string(d.m_header->m_stream.m_text.c_str(), d.m_header->m_stream.m_text.Length())
                      : "";
}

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
    EXPECT_EQ(Text(d.doc), "BT\n/F0 12 Tf\n0 Tc 0 Tw 1 0 0 1 72 720 Tm\n(Hello \\(world\\)) Tj\n");
    EXPECT_EQ(d.doc.SetFont("Times-Roman", 10), 1);
    EXPECT_EQ(d.doc.SetFont("Courier", 10), 1);
    EXPECT_EQ(d.doc.SetFont("Symbol", 10), 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(d.doc.SetFont("ZapfDingbats", 8), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Cannot set font\n");
    EXPECT_EQ(d.doc.m_fontSize, 8);
    EXPECT_EQ(d.doc.SetFont("Helvetica", 9), 1);
    EXPECT_NE(Text(d.doc).rfind("/F0 9 Tf\n"), std::string::npos);
    EXPECT_EQ(d.doc.PrintText(10, 10, "\\101\xE9"), 1);
    EXPECT_NE(Text(d.doc).find("(\\101\\351) Tj\n"), std::string::npos);
    std::string file = d.Finish();
    EXPECT_NE(file.find("/BaseFont /Times-Roman"), std::string::npos);
    EXPECT_NE(file.find("<</ProcSet [/PDF /Text] /Font<< /F0 "), std::string::npos);
    EXPECT_EQ(Count(file, "/Subtype /Type1"), 4u);
    EXPECT_EQ(pdtest::QpdfCheck(d.path), 0);
    auto r = tsupport::run_command({"pdftotext", d.path, "-"});
    EXPECT_NE(r.out.find("Hello (world)"), std::string::npos);
}

TEST(PrintDoc, BarsLinesAndPages)
{
    Doc d;
    EXPECT_EQ(d.doc.EndPage(), 1); // nothing drawn: no page
    EXPECT_EQ(d.doc.MoveTo(10, 20), 1);
    EXPECT_EQ(Text(d.doc), "BT\nET\n10 20 m");
    EXPECT_EQ(d.doc.DrawTo(30, 40), 1);
    EXPECT_EQ(d.doc.SetLineWidth(0.5f), 1);
    EXPECT_EQ(d.doc.GrayBar(1, 2, 3, 4, 1.5f), 1);
    EXPECT_EQ(d.doc.GrayBar(5, 6, 7, 8, -0.2f), 1);
    EXPECT_EQ(d.doc.GrayBar(5, 6, 7, 8, 0.25f), 1);
    EXPECT_EQ(Text(d.doc),
              "BT\nET\n10 20 m 30 40 l S 0.50 w 1.00 g\n1 2 3 4 re f 0 g\n0.00 g\n5 6 7 8 re f 0 g\n"
              "0.25 g\n5 6 7 8 re f 0 g\n");
    d.doc.SetFont("Helvetica", 12);
    d.doc.PrintText(1, 1, "x");
    d.doc.MoveTo(0, 0);
    EXPECT_NE(Text(d.doc).find("(x) Tj\nET\n0 0 m"), std::string::npos);
    EXPECT_EQ(d.doc.EndPage(), 1);
    EXPECT_EQ(d.doc.EndPage(), 1);
    d.doc.DrawTo(5, 5);
    std::string file = d.Finish();
    EXPECT_EQ(Count(file, "<</Type /Page /Parent"), 2u);
    EXPECT_NE(file.find("/MediaBox [0 0 595 842 ] /Resources 1 0 R /Contents"), std::string::npos);
    EXPECT_EQ(pdtest::QpdfCheck(d.path), 0);
    EXPECT_EQ(pdtest::QpdfPages(d.path), 2);
}

TEST(PrintDoc, TablesExactly)
{
    Doc d;
    EXPECT_EQ(d.doc.FillTable(1, 1, "x"), 0); // no table yet
    d.doc.SetFont("Helvetica", 10);
    EXPECT_EQ(d.doc.CalcTableHeight(3), 36);
    const int16_t widths[] = {50, 100};
    EXPECT_EQ(d.doc.Table(100, 500, 2, 2, widths), 1);
    EXPECT_NE(
        Text(d.doc).find("ET\n0 J 0 j 0 G 0.2 w 100 500 m 250 500 l 100 488 m 250 488 l 100 476 m 250 476 l "
                         "100 500 m 100 476 l 150 500 m 150 476 l 250 500 m 250 476 l S\n"),
        std::string::npos)
        << Text(d.doc);
    EXPECT_EQ(d.doc.FillTable(1, 0, "x"), 0);
    EXPECT_EQ(d.doc.FillTable(1, 3, "x"), 0);
    EXPECT_EQ(d.doc.FillTable(2, 2, "cell"), 1);
    EXPECT_NE(Text(d.doc).find("BT\n1 0 0 1 152 478 Tm\n(cell) Tj\n"), std::string::npos);
    EXPECT_EQ(d.doc.FillTable(0, 1, "above"), 1);
    EXPECT_NE(Text(d.doc).find("1 0 0 1 102 502 Tm\n(above) Tj\n"), std::string::npos);
    const int16_t many[11] = {};
    testing::internal::CaptureStderr();
    EXPECT_EQ(d.doc.Table(0, 0, 1, 11, many), 0);
    EXPECT_FALSE(testing::internal::GetCapturedStderr().empty());
    d.Finish();
    EXPECT_EQ(pdtest::QpdfCheck(d.path), 0);
}

TEST(PrintDoc, HeaderCalls)
{
    Doc d;
    testing::internal::CaptureStderr();
    EXPECT_EQ(d.doc.HeaderText(10, 10, "x"), 0);
    EXPECT_EQ(d.doc.HeaderHLine(10, 110, 800, 0.5f), 1);
    EXPECT_EQ(d.doc.HeaderText(10, 10, "x"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Font for header text not set\nFont for header text not set\n");
    EXPECT_EQ(d.doc.HeaderFont("Helvetica", 9), 1);
    EXPECT_EQ(d.doc.HeaderFont("Helvetica", 11), 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(d.doc.HeaderFont("Courier", 9), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Only one font for header implemented\n");
    EXPECT_EQ(d.doc.HeaderText(40, 810, "Report"), 1);
    EXPECT_EQ(d.doc.HeaderGrayBar(0, 0, 10, 10, 0.5f), 1);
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
    d.doc.HeaderPgInfo(200, 280, "Page %p of 5, 100%%", 1);
    EXPECT_EQ(d.doc.Merge(a.c_str(), 1, -1), 1);
    d.doc.HeaderText(20, 260, "too late");
    EXPECT_EQ(d.doc.Merge(b.c_str(), 1, -1), 1);
    std::string file = d.Finish();
    for (int p = 1; p <= 5; ++p)
        EXPECT_EQ(
            Count(file, "0 g BT\n1 0 0 1 200 280 Tm\n(Page " + std::to_string(p) + " of 5, 100%) Tj\nET\n"),
            1u)
            << p;
    EXPECT_EQ(Count(file, "too late"), 0u);
    EXPECT_EQ(Count(file, "(Header line) Tj"), 1u);     // one header stream shared by every page
    EXPECT_EQ(Count(file, "/BaseFont /Helvetica"), 3u); // the header font and each source's font
    std::string out;
    EXPECT_EQ(pdtest::QpdfCheck(d.path, &out), 0) << out;
    EXPECT_EQ(pdtest::QpdfPages(d.path), 5);
    auto r = tsupport::run_command({"pdftotext", "-f", "4", "-l", "4", d.path, "-"});
    EXPECT_NE(r.out.find("Page 4 of 5, 100%"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Header line"), std::string::npos);
    EXPECT_NE(r.out.find("B1"), std::string::npos);
}

TEST(PrintDoc, LogoResults)
{
    TempDir dir;
    std::string logo = dir.file("logo.pdf");
    ASSERT_TRUE(write_file(logo, LogoSource()));
    Doc d;
    EXPECT_EQ(d.doc.PrintLogo(), -1);
    EXPECT_EQ(d.doc.Logo("", 1), 0);
    EXPECT_EQ(d.doc.Logo(nullptr, 1), 0);
    EXPECT_EQ(d.doc.Logo(dir.file("missing.pdf").c_str(), 1), -1);
    EXPECT_EQ(d.doc.Logo(logo.c_str(), 1), 1);
    EXPECT_EQ(d.doc.Logo(logo.c_str(), 1), -2);
    EXPECT_EQ(d.doc.PrintLogo(), 1);
    EXPECT_NE(Text(d.doc).find("ET\n/Xqx Do"), std::string::npos);
    std::string file = d.Finish();
    EXPECT_NE(file.find("q /Xqx Do  Q"), std::string::npos);
    EXPECT_NE(file.find("/XObject << /Xqx "), std::string::npos);
    EXPECT_EQ(pdtest::QpdfCheck(d.path), 0);
}

// A logo whose first page makes no whole form gives 0 and leaves the document as it was: the same bytes
// as a document made without the call, and a later logo still loads.
TEST(PrintDoc, LogoThatMakesNoFormAddsNothing)
{
    pdtest::Library& lib = pdtest::Lib();
    ASSERT_TRUE(lib.ok()) << dlerror();
    auto logoWith = [](const std::string& pages, const std::string& page, const std::string& stream) {
        PdfBuilder b;
        b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
        b.Add(2, pages);
        b.Add(3, page);
        if (!stream.empty())
            b.AddStream(4, "<< /Filter /FlateDecode >>", stream);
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
    };
    TempDir dir;
    const std::string a = dir.file("a.pdf"), good = dir.file("good.pdf");
    ASSERT_TRUE(write_file(a, Source(2, "A")));
    ASSERT_TRUE(write_file(good, LogoSource()));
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
            EXPECT_NE(err.find("makes no form; no logo"), std::string::npos) << mode << err;
            EXPECT_EQ(file, plain) << mode;
        }
        EXPECT_EQ(pdtest::QpdfCheck(out, &msg), 0) << msg;

        PDocHandle h = lib.New(0, 0, out.c_str());
        ASSERT_NE(h, 0u);
        testing::internal::CaptureStderr();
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
    for (const int32_t first : {32767, 99999, 2147483647}) {
        const std::string out = dir.file("numbered" + std::to_string(first) + ".pdf");
        PDocHandle h = PDocNew(0, 0, out.c_str());
        ASSERT_NE(h, 0u);
        EXPECT_EQ(PDocHeaderFont(h, "Helvetica", 8), 1);
        EXPECT_EQ(PDocHeaderPgInfo(h, 200, 8, "Page %p", first), 1);
        EXPECT_EQ(PDocMerge(h, a.c_str(), 1, -1), 1);
        EXPECT_EQ(PDocRelease(h), 1);
        const std::string file = read_file(out);
        for (const int64_t page : {int64_t{first}, int64_t{first} + 1})
            EXPECT_EQ(Count(file, "(Page " + std::to_string(page) + ") Tj"), 1u) << page;
    }
    PDocHandle h = PDocNew(0, 0, dir.file("table.pdf").c_str());
    ASSERT_NE(h, 0u);
    EXPECT_EQ(PDocSetFont(h, "Helvetica", 20), 1);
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
    size_t xmin = bbox.out.rfind("xMin=\"", t);
    EXPECT_NEAR(std::atof(bbox.out.c_str() + xmin + 6), 72.0, 1.0);
    EXPECT_NE(bbox.out.find(">Cell<"), std::string::npos);
    auto p2 = tsupport::run_command({"pdftotext", "-f", "2", "-l", "3", out, "-"});
    EXPECT_NE(p2.out.find("Running header"), std::string::npos);
    EXPECT_NE(p2.out.find("Folio 2"), std::string::npos) << p2.out;
    EXPECT_NE(p2.out.find("Merged2"), std::string::npos);
    // The gray bar: mid gray pixels inside its box on page 1 at 72 dpi.
    pdtest::Picture pic = pdtest::Render(out, 1, dir.file("r"), 72);
    ASSERT_FALSE(pic.empty());
    const std::string& pgm = pic.pgm;
    size_t header = 0;
    for (int lines = 0; lines < 3; ++lines)
        header = pgm.find('\n', header) + 1;
    auto pixel = [&](int x, int y) {
        return static_cast<unsigned char>(pgm[header + static_cast<size_t>(y) * 595 + x]);
    };
    EXPECT_NEAR(pixel(200, 842 - 710), 128, 20);
    dlclose(lib);
}

} // namespace
