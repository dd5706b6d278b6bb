// The line layout that the desktop program reads as text, pinned on a merge of several real inputs;
// and real inputs merged whole and by first page, rendered like their sources.
#include "marqel32.h"
#include "pdtest.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace
{

using pdtest::Count;
using tsupport::file_exists;
using tsupport::read_file;
using tsupport::TempDir;
using tsupport::write_file;

// Opens the library from the build directory with RTLD_NOW, so every symbol is bound at load, and
// resolves the three exported functions by name; a pointer stays null when the library or its
// symbol is missing, which the first test asserts against before any call.
struct Api {
    void* lib = dlopen((std::string(TESSARINDLE_BIN_DIR) + "/libMARQEL32.so").c_str(), RTLD_NOW);
    decltype(&PDocNew) New = lib ? reinterpret_cast<decltype(&PDocNew)>(dlsym(lib, "PDocNew")) : nullptr;
    decltype(&PDocMerge) Merge =
        lib ? reinterpret_cast<decltype(&PDocMerge)>(dlsym(lib, "PDocMerge")) : nullptr;
    decltype(&PDocRelease) Release =
        lib ? reinterpret_cast<decltype(&PDocRelease)>(dlsym(lib, "PDocRelease")) : nullptr;
};

Api& A()
{
    // Built on the first call and kept for the whole process, so the library is opened once and
    // shared by every test here.
    static Api api;
    return api;
}

struct Source {
    std::string path;
    // Passed to Merge as int16; the tests give 1 and -1 to merge a whole file and 1 and 1 for its
    // first page only.
    int from, to;
    int pages; // pages this merge adds
};

// Merges the sources through the exported functions as the desktop program does.
std::string MergeFiles(const std::string& out, const std::vector<Source>& sources)
{
    // Each step is an EXPECT, not an ASSERT, so a failed step still lets the rest run; the file is
    // read back only after Release returns, so every check sees what Release leaves on disk.
    PDocHandle h = A().New(0, 0, out.c_str());
    EXPECT_NE(h, 0u);
    for (const Source& s : sources)
        EXPECT_EQ(A().Merge(h, s.path.c_str(), static_cast<int16_t>(s.from), static_cast<int16_t>(s.to)), 1)
            << s.path;
    EXPECT_EQ(A().Release(h), 1);
    return read_file(out);
}

long Number(const std::string& text)
{
    // Base-10 value of the leading digits after any spaces, ignoring what follows: " 12 0 R" gives
    // 12, and text with no digits gives 0.
    return std::strtol(text.c_str(), nullptr, 10);
}

// The G4 page files of the fixtures: our own wrapping, the single-page writer's layout, the converter's.
std::vector<Source> G4Sources(const TempDir& dir)
{
    // Every producer is tried on the same 800 by 1000 TIFF and its PDF is kept only when it
    // succeeds, so the list holds zero to three one-page sources in this order; it is empty when
    // the TIFF cannot be made.
    std::vector<Source> out;
    tsupport::TiffOptions o;
    o.width = 800;
    o.height = 1000;
    o.text = "G4 PAGE";
    std::string tif = dir.file("page.tif");
    if (!tsupport::make_g4_tiff(tif, o))
        return out;
    if (pdtest::MakeG4Pdf(tif, dir.file("g4.pdf")))
        out.push_back({dir.file("g4.pdf"), 1, -1, 1});
    if (pdtest::MakeSinglePageLayout(tif, dir.file("single.pdf")))
        out.push_back({dir.file("single.pdf"), 1, 1, 1});
    // The converter is optional: it runs only when built, and its output counts only with exit
    // status 0 and the file present.
    std::string tifvert = std::string(TESSARINDLE_BIN_DIR) + "/tifvert";
    if (file_exists(tifvert)) {
        auto r = tsupport::run_command({tifvert, "-o", dir.file("conv.pdf"), tif});
        if (r.exitStatus == 0 && file_exists(dir.file("conv.pdf")))
            out.push_back({dir.file("conv.pdf"), 1, -1, 1});
    }
    return out;
}

TEST(Layout, EveryItemTheDesktopProgramReads)
{
    // All three entry points must resolve, since MergeFiles calls them without a check.
    ASSERT_TRUE(A().New && A().Merge && A().Release);
    TempDir dir;
    std::vector<Source> sources = G4Sources(dir);
    // At least two of the three G4 producers must have succeeded.
    ASSERT_GE(sources.size(), 2u);
    // The generated manual adds all four of its pages and the installed one only its first, each
    // only when available.
    if (tsupport::make_manual_pdf(dir.file("manual.pdf"), {4, false, false}))
        sources.push_back({dir.file("manual.pdf"), 1, -1, 4});
    if (!tsupport::manual_pdf().empty())
        sources.push_back({tsupport::manual_pdf(), 1, 1, 1});
    // The expected page count is the sum of what each source adds.
    int pages = 0;
    for (const Source& s : sources)
        pages += s.pages;
    std::string out = dir.file("layout.pdf");
    const std::string text = MergeFiles(out, sources);

    // The header, with no comment line after it.
    EXPECT_EQ(text.compare(0, 10, "%PDF-1.3\r\n"), 0);
    // The byte right after the header must not start a second comment line.
    EXPECT_NE(text.compare(10, 1, "%"), 0);

    // The page count: "/Type /Page" followed by CR once per page; /Pages nodes never match.
    EXPECT_EQ(Count(text, "/Type /Page\r"), static_cast<size_t>(pages));
    // Equal counts mean every match is followed by LF, so each page line ends in CR LF.
    EXPECT_EQ(Count(text, "/Type /Page\r\n"), static_cast<size_t>(pages));

    // The first "xref" begins the one cross-reference section, which "startxref" names.
    const size_t xref = text.find("xref");
    ASSERT_NE(xref, std::string::npos);
    // The CR LF before it rules out the "xref" inside "startxref"; startxref must name this
    // offset, its digits read after the 11 bytes of "startxref\r\n".
    EXPECT_EQ(text.compare(xref - 2, 2, "\r\n"), 0);
    EXPECT_EQ(Count(text, "\r\nxref\r\n"), 1u);
    const size_t sx = text.rfind("startxref\r\n");
    ASSERT_NE(sx, std::string::npos);
    EXPECT_EQ(static_cast<size_t>(Number(text.substr(sx + 11))), xref);
    const std::string tail = text.substr(xref);

    // /Size and /Root in the tail, each with its value on its own line.
    const size_t size = tail.find("/Size");
    const size_t root = tail.find("/Root");
    ASSERT_NE(size, std::string::npos);
    ASSERT_NE(root, std::string::npos);
    // Each value runs from just after the five-byte key to the line's CR LF: "/Size 42\r\n" gives
    // " 42".
    std::string sizeLine = tail.substr(size + 5, tail.find("\r\n", size) - size - 5);
    std::string rootLine = tail.substr(root + 5, tail.find("\r\n", root) - root - 5);
    EXPECT_EQ(sizeLine.front(), ' ');
    const long n = Number(sizeLine);
    // Rebuilding the line from its number demands exactly one space, the object number and " 0 R",
    // with nothing else on the line.
    EXPECT_EQ(rootLine, " " + std::to_string(Number(rootLine.substr(1))) + " 0 R");
    // A single subsection starting at object 0 and covering all /Size entries.
    const std::string head = "xref\r\n0 " + std::to_string(n) + "\r\n";
    EXPECT_EQ(tail.compare(0, head.size(), head), 0);
    // The trailer must end the file in exactly this layout, with no /Info and with startxref equal
    // to the xref offset.
    EXPECT_EQ(tail.substr(tail.find("trailer")), "trailer\r\n<<\r\n/Size " + std::to_string(n) + "\r\n/Root" +
                                                     rootLine + "\r\n>>\r\nstartxref\r\n" +
                                                     std::to_string(xref) + "\r\n%%EOF\r\n");

    // Every entry is 20 bytes; every object in use is found by the first CR LF, its number and " 0 obj".
    const std::string body = text.substr(0, xref);
    // The entries start after the subsection line, found by skipping the six bytes of "xref\r\n";
    // an entry is a 10-digit offset, a space, a 5-digit generation, a space, n or f, and CR LF, so
    // entry i starts 20 * i bytes further on.
    const size_t entries = tail.find("\r\n", 6) + 2;
    for (long i = 0; i < n; ++i) {
        std::string e = tail.substr(entries + 20 * static_cast<size_t>(i), 20);
        ASSERT_EQ(e.size(), 20u);
        EXPECT_EQ(e.substr(18), "\r\n");
        EXPECT_EQ(e[10], ' ');
        EXPECT_EQ(e[16], ' ');
        const long off = Number(e.substr(0, 10));
        if (e[17] == 'n') {
            // The CR LF in front keeps "1 0 obj" from matching inside "11 0 obj"; the header line
            // must then end in " 0 obj\r\n", 8 bytes after the number.
            size_t found = body.find("\r\n" + std::to_string(i) + " 0 obj");
            EXPECT_EQ(found + 2, static_cast<size_t>(off)) << i;
            EXPECT_EQ(body.compare(static_cast<size_t>(off), std::to_string(i).size() + 8,
                                   std::to_string(i) + " 0 obj\r\n"),
                      0);
        } else {
            // Free entries: object 0 carries generation 65535, every other free one 00000.
            EXPECT_EQ(e[17], 'f');
            EXPECT_EQ(e.substr(11, 5), i == 0 ? "65535" : "00000");
        }
    }
    // The trailer keyword must follow the last entry directly.
    EXPECT_EQ(tail.compare(entries + 20 * static_cast<size_t>(n), 9, "trailer\r\n"), 0);

    // The catalog: "/Type /Catalog" on a line of its own, once, without /Outlines.
    EXPECT_EQ(Count(text, "\r\n/Type /Catalog\r\n"), 1u);
    const size_t cat = text.find("\r\n/Type /Catalog\r\n");
    // The catalog runs from its /Type line to the next endobj, and none of that may name
    // /Outlines.
    EXPECT_EQ(text.substr(cat, text.find("endobj", cat) - cat).find("/Outlines"), std::string::npos);
    // The /Root object's header must end two bytes before the CR LF that opens the /Type line: for
    // /Root 5, the 9 bytes at cat - 11 must read "5 0 obj\r\n".
    EXPECT_EQ(text.substr(cat - std::to_string(Number(rootLine.substr(1))).size() - 10,
                          std::to_string(Number(rootLine.substr(1))).size() + 8),
              std::to_string(Number(rootLine.substr(1))) + " 0 obj\r\n");

    std::string msg;
    // The layout must also pass qpdf's check, and qpdf and pdfinfo must both count the expected
    // pages.
    EXPECT_EQ(pdtest::QpdfCheck(out, &msg), 0) << msg;
    EXPECT_EQ(pdtest::QpdfPages(out), pages);
    EXPECT_EQ(pdtest::PdfinfoPages(out), pages);
}

TEST(Layout, BookmarkRewriteOfTheDesktopProgramStaysValid)
{
    // The desktop program's outline step, done on the text exactly as it reads the file.
    ASSERT_TRUE(A().New);
    TempDir dir;
    std::vector<Source> sources = G4Sources(dir);
    ASSERT_FALSE(sources.empty());
    // The first source is merged a second time; every G4 source adds one page, which the page
    // check below relies on.
    sources.push_back(sources.front());
    std::string out = dir.file("bm.pdf");
    std::string text = MergeFiles(out, sources);
    const size_t xref = text.find("xref");
    std::string body = text.substr(0, xref), tail = text.substr(xref);
    // The value after a trailer key up to its CR, taken from a 30-byte window: "/Size 17\r\n"
    // gives " 17".
    auto field = [&](const char* key) {
        std::string v = tail.substr(tail.find(key) + std::strlen(key), 30);
        return v.substr(0, v.find('\r'));
    };
    const long n = Number(field("/Size"));
    const std::string rootText = field("/Root");
    // The three new objects take the numbers /Size, /Size + 1 and /Size + 2, past every number the
    // merge used.
    const std::string N = std::to_string(n), N1 = std::to_string(n + 1), N2 = std::to_string(n + 2);
    // An info dictionary, an outline root with one item, and that item naming its parent; all are
    // appended to the old body, whose table and trailer are dropped.
    body += N + " 0 obj\r\n<<\r\n/Title (T)\r\n>>\r\nendobj\r\n";
    body += N1 + " 0 obj\r\n<<\r\n/Type /Outlines\r\n/Count 1\r\n/First " + N2 + " 0 R\r\n/Last " + N2 +
            " 0 R\r\n>>\r\nendobj\r\n";
    body += N2 +
            " 0 obj\r\n<<\r\n/Title (Front)\r\n/A << /S /GoTo /D [ 0 /XYZ null null null ] >>\r\n/Parent " +
            N1 + " 0 R\r\n>>\r\nendobj\r\n";
    const std::string cat = "\r\n/Type /Catalog\r\n";
    size_t c = body.find(cat);
    ASSERT_NE(c, std::string::npos);
    // The outline reference and page mode go right after the catalog's /Type line, inside its
    // dictionary.
    body.replace(c, cat.size(), cat + "/Outlines " + N1 + " 0 R\r\n/PageMode /UseOutlines\r\n");
    const long m = n + 3;
    std::string table = "xref\r\n0 " + std::to_string(m) + "\r\n0000000000 65535 f\r\n";
    // Each offset is found by the first CR LF, number and " 0 obj", the rule the first test pins
    // down; numbers absent from the body are written as free entries, and every line is 10 + 1 + 5
    // + 1 + 1 + 2 = 20 bytes.
    for (long i = 1; i < m; ++i) {
        size_t p = body.find("\r\n" + std::to_string(i) + " 0 obj");
        char line[32];
        if (p == std::string::npos)
            std::snprintf(line, sizeof line, "0000000000 65535 f\r\n");
        else
            std::snprintf(line, sizeof line, "%010zu 00000 n\r\n", p + 2);
        table += line;
    }
    // The new table follows the body directly, so startxref is the body's size; /Info names the
    // new title object.
    std::string rewritten = body + table + "trailer\r\n<<\r\n/Size " + std::to_string(m) + "\r\n/Root" +
                            rootText + "\r\n/Info " + N + " 0 R\r\n>>\r\nstartxref\r\n" +
                            std::to_string(body.size()) + "\r\n%%EOF\r\n";
    std::string path = dir.file("rewritten.pdf");
    ASSERT_TRUE(write_file(path, rewritten));
    std::string msg;
    EXPECT_EQ(pdtest::QpdfCheck(path, &msg), 0) << msg;
    // The page count is unchanged: one page per merged source.
    EXPECT_EQ(pdtest::QpdfPages(path), static_cast<int>(sources.size()));
    // The outline must survive qpdf's reading, seen through its item's title in the JSON output.
    auto r = tsupport::run_command({"qpdf", "--json", "--json-key=outlines", path});
    EXPECT_NE(r.out.find("Front"), std::string::npos);
}

struct RealCase {
    const char* name;
    // Passed to make_manual_pdf when own is false and unused otherwise.
    tsupport::PdfForm form;
    bool own; // the manual as Debian ships it
};

// Printed readably, so test names and failure reports stay the same from build to build.
void PrintTo(const RealCase& c, std::ostream* os)
{
    *os << c.name;
}

class RealInput : public ::testing::TestWithParam<RealCase>
{
};

TEST_P(RealInput, MergedWholeAndFirstPage)
{
    const RealCase& c = GetParam();
    // Every case needs the installed manual, so all of them skip without it.
    if (tsupport::manual_pdf().empty())
        GTEST_SKIP() << "no PDF manual installed";
    TempDir dir;
    std::string src = dir.file("src.pdf");
    if (c.own)
        src = tsupport::manual_pdf();
    else
        ASSERT_TRUE(tsupport::make_manual_pdf(src, c.form));
    const int pages = pdtest::QpdfPages(src);
    // With more than one page, the whole merge and the first-page merge differ.
    ASSERT_GT(pages, 1);
    std::string whole = dir.file("whole.pdf"), first = dir.file("first.pdf");
    // The same source is merged whole into one file and as its first page into another.
    MergeFiles(whole, {{src, 1, -1, pages}});
    MergeFiles(first, {{src, 1, 1, 1}});
    std::string msg;
    EXPECT_EQ(pdtest::QpdfCheck(whole, &msg), 0) << msg;
    EXPECT_EQ(pdtest::QpdfCheck(first, &msg), 0) << msg;
    EXPECT_EQ(pdtest::QpdfPages(whole), pages);
    EXPECT_EQ(pdtest::PdfinfoPages(whole), pages);
    EXPECT_EQ(pdtest::QpdfPages(first), 1);
    EXPECT_EQ(Count(read_file(whole), "/Type /Page\r"), static_cast<size_t>(pages));
    // Pages 1, 2 and the last of the whole merge must render the same picture as in the source;
    // with two pages, page 2 is checked twice.
    for (int p : {1, 2, pages}) {
        pdtest::Picture want = pdtest::Render(src, p, dir.file("s"));
        ASSERT_FALSE(want.empty());
        EXPECT_EQ(pdtest::Render(whole, p, dir.file("w")), want) << p;
    }
    // The first-page file's only page must render like the source's first.
    EXPECT_EQ(pdtest::Render(first, 1, dir.file("f")), pdtest::Render(src, 1, dir.file("s")));
}

// The lambda names each instance after its case, such as
// Manuals/RealInput.MergedWholeAndFirstPage/Plain.
INSTANTIATE_TEST_SUITE_P(Manuals, RealInput,
                         ::testing::Values(RealCase{"Own", {}, true},
                                           RealCase{"Plain", {0, false, false}, false},
                                           RealCase{"ObjectStreams", {0, true, false}, false},
                                           RealCase{"Linearized", {0, false, true}, false}),
                         [](const ::testing::TestParamInfo<RealCase>& info) { return info.param.name; });

TEST(Layout, TheOtherManualInItsOwnForm)
{
    // A second manual read from its installed path; the test skips when it is absent.
    const std::string other = "/usr/share/doc/libtasn1-doc/libtasn1.pdf";
    if (!file_exists(other))
        GTEST_SKIP() << "libtasn1 manual not installed";
    TempDir dir;
    const int pages = pdtest::QpdfPages(other);
    std::string out = dir.file("out.pdf");
    // Merged whole and then its first page again, so the output holds pages + 1 pages: page pages
    // must render like the source's last, and the final page like the source's first.
    MergeFiles(out, {{other, 1, -1, pages}, {other, 1, 1, 1}});
    std::string msg;
    EXPECT_EQ(pdtest::QpdfCheck(out, &msg), 0) << msg;
    EXPECT_EQ(pdtest::QpdfPages(out), pages + 1);
    EXPECT_EQ(pdtest::Render(out, pages, dir.file("o")), pdtest::Render(other, pages, dir.file("s")));
    EXPECT_EQ(pdtest::Render(out, pages + 1, dir.file("o")), pdtest::Render(other, 1, dir.file("s")));
}

TEST(Layout, G4PagesRenderLikeTheirSources)
{
    TempDir dir;
    // Each G4 source adds one page in order, so output page i + 1 must render like page 1 of
    // source i.
    std::vector<Source> sources = G4Sources(dir);
    ASSERT_GE(sources.size(), 2u);
    std::string out = dir.file("merged.pdf");
    MergeFiles(out, sources);
    EXPECT_EQ(pdtest::QpdfCheck(out), 0);
    for (size_t i = 0; i < sources.size(); ++i)
        EXPECT_EQ(pdtest::Render(out, static_cast<int>(i) + 1, dir.file("o")),
                  pdtest::Render(sources[i].path, 1, dir.file("s")))
            << sources[i].path;
}

} // namespace
