// The page copier and merge: page ranges, what is written and in which order, fonts, shared objects.
#include "PDDict.h"
#include "PDFile.h"
#include "PDLimits.h"
#include "PDObject.h"
#include "PDPrintDoc.h"
#include "PDValue.h"
#include "pdtest.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace
{

using pdtest::Count;
using pdtest::PdfBuilder;
using tsupport::read_file;
using tsupport::TempDir;
using tsupport::write_file;

// Three pages under a root with two /Pages kids of 2 and 1 pages, each node tagged so that the output
// order can be read. resourcesAsObject: the root's /Resources is object 10, else a dictionary in the root.
std::string TreeSource(bool resourcesAsObject)
{
    PdfBuilder b;
    b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
    std::string res = resourcesAsObject ? "10 0 R" : "<< /Font << /F1 11 0 R >> /ProcSet [/PDF /Text] >>";
    b.Add(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 3 /MediaBox [0 0 200 200] /Resources " + res +
                 " /Tag (root) >>");
    b.Add(3, "<< /Type /Pages /Parent 2 0 R /Kids [5 0 R 6 0 R] /Count 2 /Tag (kidA) >>");
    b.Add(4, "<< /Type /Pages /Parent 2 0 R /Kids [7 0 R] /Count 1 /Tag (kidB) >>");
    b.Add(5, "<< /Type /Page /Parent 3 0 R /Contents 8 0 R /Tag (page1) >>");
    b.Add(6, "<< /Type /Page /Parent 3 0 R /Contents 9 0 R /Tag (page2) >>");
    b.Add(7, "<< /Type /Page /Parent 4 0 R /Contents 12 0 R /Tag (page3) >>");
    b.AddStream(8, "<< >>", pdtest::TextContent("Page one"));
    b.AddStream(9, "<< >>", pdtest::TextContent("Page two"));
    b.AddStream(12, "<< >>", pdtest::TextContent("Page three"));
    if (resourcesAsObject)
        b.Add(10, "<< /Font << /F1 11 0 R >> /ProcSet [/PDF /Text] /Tag (resources) >>");
    b.Add(11, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Tag (font) >>");
    return b.Build(1);
}

// Three pages under one /Pages node, each with its own contents and a shared font.
std::string FlatSource(const std::string& prefix = "P")
{
    PdfBuilder b;
    b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.Add(2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>");
    for (int i = 0; i < 3; ++i) {
        b.Add(3 + i, pdtest::PageBody(2, 6 + i, "<< /Font << /F1 9 0 R >> >>"));
        b.AddStream(6 + i, "<< >>", pdtest::TextContent(prefix + std::to_string(i + 1)));
    }
    b.Add(9, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Tag (sharedfont) >>");
    return b.Build(1);
}

struct Merged {
    std::string text;
    std::string path;
    std::vector<int> results;
};

// Creates a document, merges each (file, from, to) and releases it.
Merged MergeAll(const TempDir& dir, const std::vector<std::tuple<std::string, int, int>>& sources)
{
    Merged m;
    m.path = dir.file("out.pdf");
    PDPrintDoc doc;
    EXPECT_EQ(doc.Create(m.path.c_str()), 1);
    for (auto& [file, from, to] : sources)
        m.results.push_back(doc.Merge(file.c_str(), static_cast<int16_t>(from), static_cast<int16_t>(to)));
    EXPECT_EQ(doc.Close(), 1);
    m.text = read_file(m.path);
    return m;
}

void ExpectValid(const Merged& m, int pages)
{
    std::string out;
    EXPECT_EQ(pdtest::QpdfCheck(m.path, &out), 0) << out;
    EXPECT_EQ(pdtest::QpdfPages(m.path), pages);
    if (pages > 0) { // pdfinfo refuses a document without pages
        EXPECT_EQ(pdtest::PdfinfoPages(m.path), pages);
    }
    // No reference of the output names an object that the output does not hold.
    EXPECT_EQ(pdtest::DanglingReferences(m.path), std::vector<long>{});
}

// Positions of markers in the output, in the order given; -1 for a missing one.
std::vector<long> Positions(const std::string& text, std::initializer_list<const char*> tags)
{
    std::vector<long> out;
    for (const char* t : tags) {
        size_t p = text.find(std::string("/Tag (") + t + ")");
        out.push_back(p == std::string::npos ? -1 : static_cast<long>(p));
    }
    return out;
}

bool Ascending(const std::vector<long>& v)
{
    for (size_t i = 0; i < v.size(); ++i)
        if (v[i] < 0 || (i > 0 && v[i] <= v[i - 1]))
            return false;
    return true;
}

TEST(Merge, WholeFlatSourceHangsUnderOneLeaf)
{
    TempDir dir;
    std::string src = dir.file("flat.pdf");
    ASSERT_TRUE(write_file(src, FlatSource()));
    Merged m = MergeAll(dir, {{src, 1, -1}});
    EXPECT_EQ(m.results, std::vector<int>{1});
    ExpectValid(m, 3);
    // The copied node follows its pages, under the output's leaf; the leaf has it as its only kid.
    size_t node = m.text.find("/Type /Pages\r\n");
    size_t leaf = m.text.rfind("/Type /Pages\r\n");
    ASSERT_NE(node, leaf);
    EXPECT_GT(node, m.text.rfind("/Type /Page\r\n"));
    EXPECT_NE(m.text.find("/Count 3\r\n/Parent", node), std::string::npos);
    std::string leafObj = m.text.substr(leaf, m.text.find("endobj", leaf) - leaf);
    EXPECT_EQ(Count(leafObj, " 0 R"), 1u);
    EXPECT_NE(leafObj.find("/Count 3"), std::string::npos);
    // The font that all three pages use is written once.
    EXPECT_EQ(Count(m.text, "/Tag (sharedfont)"), 1u);
    // Pages render as in the source.
    for (int p = 1; p <= 3; ++p)
        EXPECT_EQ(pdtest::Render(m.path, p, dir.file("o")), pdtest::Render(src, p, dir.file("s"))) << p;
}

// Every node is written after its kids, with the kids and the count that reached the output; held
// resources come last, with what they name.
TEST(Merge, NodesFollowTheirPages)
{
    for (bool resourcesObject : {true, false}) {
        TempDir dir;
        std::string src = dir.file("tree.pdf");
        ASSERT_TRUE(write_file(src, TreeSource(resourcesObject)));
        Merged m = MergeAll(dir, {{src, 1, -1}});
        ExpectValid(m, 3);
        if (resourcesObject)
            EXPECT_TRUE(Ascending(
                Positions(m.text, {"page1", "page2", "kidA", "page3", "kidB", "root", "resources", "font"})))
                << m.text;
        else
            EXPECT_TRUE(
                Ascending(Positions(m.text, {"page1", "page2", "kidA", "page3", "kidB", "root", "font"})))
                << m.text;
        for (int p = 1; p <= 3; ++p)
            EXPECT_EQ(pdtest::Render(m.path, p, dir.file("o")), pdtest::Render(src, p, dir.file("s"))) << p;
    }
}

struct RangeCase {
    int from, to;
    std::vector<const char*> kept;
    std::vector<const char*> dropped;
};

// Printed readably, so test names and failure reports stay the same from build to build.
void PrintTo(const RangeCase& c, std::ostream* os)
{
    *os << "pages " << c.from << " to " << c.to;
}

class MergeRange : public ::testing::TestWithParam<RangeCase>
{
};

TEST_P(MergeRange, CutsPagesOutOfTheCopiedNodes)
{
    const RangeCase& c = GetParam();
    TempDir dir;
    std::string src = dir.file("tree.pdf");
    ASSERT_TRUE(write_file(src, TreeSource(true)));
    Merged m = MergeAll(dir, {{src, c.from, c.to}});
    EXPECT_EQ(m.results, std::vector<int>{1});
    ExpectValid(m, static_cast<int>(c.kept.size()));
    for (const char* t : c.kept)
        EXPECT_EQ(Count(m.text, std::string("/Tag (") + t + ")"), 1u) << t;
    for (const char* t : c.dropped)
        EXPECT_EQ(Count(m.text, std::string("/Tag (") + t + ")"), 0u) << t;
    // The output leaf counts what was copied.
    size_t leaf = m.text.rfind("/Type /Pages\r\n");
    EXPECT_NE(m.text.find("/Count " + std::to_string(c.kept.size()) + "\r\n", leaf), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Ranges, MergeRange,
                         ::testing::Values(RangeCase{1, 1, {"page1"}, {"page2", "page3", "kidB"}},
                                           RangeCase{2, 3, {"page2", "page3"}, {"page1"}},
                                           RangeCase{1, -1, {"page1", "page2", "page3"}, {}},
                                           RangeCase{3, -1, {"page3"}, {"page1", "page2", "kidA"}},
                                           RangeCase{2, 2, {"page2"}, {"page1", "page3", "kidB"}}),
                         [](const ::testing::TestParamInfo<RangeCase>& info) {
                             return "From" + std::to_string(info.param.from) + "To" +
                                    (info.param.to < 0 ? std::string("End") : std::to_string(info.param.to));
                         });

TEST(Merge, RangesThatSelectNothing)
{
    TempDir dir;
    std::string src = dir.file("tree.pdf");
    ASSERT_TRUE(write_file(src, TreeSource(true)));
    // from beyond the page count opens the file and copies nothing; an empty range lists no kid.
    Merged m = MergeAll(dir, {{src, 5, 5}, {src, 4, -1}, {src, 3, 2}, {src, 0, 0}});
    EXPECT_EQ(m.results, (std::vector<int>{1, 1, 1, 1}));
    ExpectValid(m, 0);
    EXPECT_EQ(Count(m.text, "/Type /Page\r\n"), 0u);
}

TEST(Merge, MissingAndBrokenSources)
{
    TempDir dir;
    ASSERT_TRUE(write_file(dir.file("text.pdf"), "just some text\n"));
    ASSERT_TRUE(write_file(dir.file("empty.pdf"), ""));
    std::string good = dir.file("flat.pdf");
    ASSERT_TRUE(write_file(good, FlatSource()));
    Merged m = MergeAll(dir, {{dir.file("missing.pdf"), 1, -1},
                              {dir.file("text.pdf"), 1, -1},
                              {dir.file("empty.pdf"), 1, -1},
                              {good, 1, 1}});
    EXPECT_EQ(m.results, (std::vector<int>{0, 0, 0, 1}));
    ExpectValid(m, 1);
}

TEST(Merge, TraceFollowsTheVariableFromMergeToMerge)
{
    TempDir dir;
    std::string src = dir.file("flat.pdf");
    ASSERT_TRUE(write_file(src, FlatSource()));
    PDPrintDoc doc;
    ASSERT_EQ(doc.Create(dir.file("out.pdf").c_str()), 1);
    // Each merge reads the variable as it finds it, set or unset between two merges of one document.
    const bool traced[] = {false, true, false, true};
    for (bool on : traced) {
        if (on)
            setenv("PDF_TEST", "1", 1);
        else
            unsetenv("PDF_TEST");
        testing::internal::CaptureStderr();
        EXPECT_EQ(doc.Merge(src.c_str(), 1, 1), 1);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.find("GetToken: 4 /Type") != std::string::npos, on) << err;
    }
    unsetenv("PDF_TEST");
    EXPECT_EQ(doc.Close(), 1);
}

TEST(Merge, SameSourceTwiceGivesTwoSets)
{
    TempDir dir;
    std::string src = dir.file("flat.pdf");
    ASSERT_TRUE(write_file(src, FlatSource()));
    Merged m = MergeAll(dir, {{src, 1, -1}, {src, 1, -1}});
    ExpectValid(m, 6);
    EXPECT_EQ(Count(m.text, "/Type /Page\r\n"), 6u);
    EXPECT_EQ(Count(m.text, "/Tag (sharedfont)"), 2u);
    for (int p = 1; p <= 6; ++p)
        EXPECT_EQ(pdtest::Render(m.path, p, dir.file("o")),
                  pdtest::Render(src, (p - 1) % 3 + 1, dir.file("s")));
}

TEST(Merge, PagesOfTwoSourcesInOrder)
{
    TempDir dir;
    std::string a = dir.file("a.pdf"), b = dir.file("b.pdf");
    ASSERT_TRUE(write_file(a, FlatSource("A")));
    ASSERT_TRUE(write_file(b, TreeSource(true)));
    Merged m = MergeAll(dir, {{a, 1, -1}, {b, 1, -1}, {a, 2, 2}});
    ExpectValid(m, 7);
    const std::pair<std::string, int> expected[] = {{a, 1}, {a, 2}, {a, 3}, {b, 1}, {b, 2}, {b, 3}, {a, 2}};
    for (int p = 1; p <= 7; ++p)
        EXPECT_EQ(pdtest::Render(m.path, p, dir.file("o")),
                  pdtest::Render(expected[p - 1].first, expected[p - 1].second, dir.file("s")))
            << p;
}

TEST(Merge, PageInTwoNodesAndTwiceInOneNode)
{
    TempDir dir;
    PdfBuilder two;
    two.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
    two.Add(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>");
    two.Add(3, "<< /Type /Pages /Parent 2 0 R /Kids [5 0 R] /Count 1 >>");
    two.Add(4, "<< /Type /Pages /Parent 2 0 R /Kids [5 0 R] /Count 1 >>");
    two.Add(5, pdtest::PageBody(3, 6, "<< /Font << /F1 7 0 R >> >>", " /Tag (shared)"));
    two.AddStream(6, "<< >>", pdtest::TextContent("Twice"));
    two.Add(7, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    std::string src = dir.file("two.pdf");
    ASSERT_TRUE(write_file(src, two.Build(1)));
    Merged m = MergeAll(dir, {{src, 1, -1}});
    EXPECT_EQ(Count(m.text, "/Tag (shared)"), 2u);
    EXPECT_EQ(Count(m.text, "BT /F1 24 Tf"), 1u); // the contents are shared, not written again
    ExpectValid(m, 2);

    PdfBuilder twice;
    twice.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
    twice.Add(2, "<< /Type /Pages /Kids [5 0 R 5 0 R] /Count 2 >>");
    twice.Add(5, pdtest::PageBody(2, 6, "<< /Font << /F1 7 0 R >> >>", " /Tag (listedtwice)"));
    twice.AddStream(6, "<< >>", pdtest::TextContent("Twice"));
    twice.Add(7, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    std::string src2 = dir.file("twice.pdf");
    ASSERT_TRUE(write_file(src2, twice.Build(1)));
    TempDir dir2;
    Merged m2 = MergeAll(dir2, {{src2, 1, -1}});
    // Listed twice in one /Kids, the page is copied twice, so that the output's tree stays valid.
    EXPECT_EQ(Count(m2.text, "/Tag (listedtwice)"), 2u);
    ExpectValid(m2, 2);
    EXPECT_EQ(pdtest::Render(m2.path, 2, dir2.file("o")), pdtest::Render(src2, 1, dir2.file("s")));
}

TEST(Merge, ParentAndDestAreNotFollowed)
{
    TempDir dir;
    PdfBuilder b;
    b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.Add(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>");
    b.Add(3, pdtest::PageBody(2, 5, "<< /Font << /F1 7 0 R >> >>", " /Annots [8 0 R]"));
    b.Add(4, pdtest::PageBody(2, 6, "<< /Font << /F1 7 0 R >> >>", " /Tag (second)"));
    b.AddStream(5, "<< >>", pdtest::TextContent("Link"));
    b.AddStream(6, "<< >>", pdtest::TextContent("Target"));
    b.Add(7, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    b.Add(8, "<< /Type /Annot /Subtype /Link /Rect [0 0 50 50] /Border [0 0 0] /Dest 9 0 R /Tag (annot) >>");
    b.Add(9, "[4 0 R /XYZ null null null]");
    std::string src = dir.file("link.pdf");
    ASSERT_TRUE(write_file(src, b.Build(1)));
    Merged m = MergeAll(dir, {{src, 1, 1}});
    EXPECT_EQ(Count(m.text, "/Tag (annot)"), 1u);
    EXPECT_EQ(Count(m.text, "/Tag (second)"), 0u);
    EXPECT_EQ(Count(m.text, "/XYZ null"), 0u);
    // The destination that was not copied is a null object, not a reference into nothing.
    ExpectValid(m, 1);
}

// A one-page source whose page uses a /Helvetica font with the given widths from code 32 to 255.
std::string WidthSource(const std::vector<int>& widths, bool indirect)
{
    std::string w = "[";
    for (int x : widths)
        w += " " + std::to_string(x);
    w += " ]";
    PdfBuilder b;
    b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.Add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.Add(3, pdtest::PageBody(2, 4, "<< /Font << /F1 5 0 R >> >>"));
    b.AddStream(4, "<< >>", pdtest::TextContent("Widths"));
    b.Add(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 32 /LastChar 255 /Widths " +
                 (indirect ? std::string("6 0 R") : w) + " >>");
    if (indirect)
        b.Add(6, w);
    return b.Build(1);
}

// The /Widths of every /Helvetica font of a file, in object order.
std::vector<std::vector<int>> HelveticaWidths(const std::string& path, bool& inline_)
{
    std::vector<std::vector<int>> out;
    inline_ = true;
    PDFile f;
    if (!f.Open(path.c_str()))
        return out;
    for (int32_t n = 1; n < f.Size(); ++n) {
        PDObject obj;
        if (!f.ReadObject(obj, n) || !obj.m_value || !obj.m_value->IsDict())
            continue;
        PDValue* base = obj.m_value->Find("/BaseFont");
        if (!base || !base->Text().Equals("/Helvetica"))
            continue;
        PDValue* w = obj.m_value->Find("/Widths");
        if (!w || !w->IsArray()) {
            inline_ = false;
            continue;
        }
        std::vector<int> ws;
        for (PDValue* el = w->GetFirstEl(); el; el = el->GetNext())
            ws.push_back(el->Number());
        out.push_back(ws);
    }
    return out;
}

TEST(Merge, StoredFontsShareTheirWidths)
{
    TempDir dir;
    std::vector<int> first(224, 0), second(224, 0);
    for (int c = 32; c <= 126; ++c)
        first[c - 32] = 500 + c;
    second[200 - 32] = 777;
    std::string a = dir.file("a.pdf"), b = dir.file("b.pdf");
    ASSERT_TRUE(write_file(a, WidthSource(first, false)));
    ASSERT_TRUE(write_file(b, WidthSource(second, true)));
    Merged m = MergeAll(dir, {{a, 1, -1}, {b, 1, -1}});
    ExpectValid(m, 2);
    // Both fonts come after the pages, just before the page tree.
    EXPECT_GT(m.text.find("/BaseFont /Helvetica"), m.text.rfind("/Type /Page\r\n"));
    bool inlined = false;
    auto widths = HelveticaWidths(m.path, inlined);
    ASSERT_EQ(widths.size(), 2u);
    EXPECT_TRUE(inlined); // the indirect array went into the dictionary
    for (const auto& w : widths) {
        ASSERT_EQ(w.size(), 224u);
        EXPECT_EQ(w[0], 532);
        EXPECT_EQ(w[126 - 32], 626);
        EXPECT_EQ(w[200 - 32], 777);
        EXPECT_EQ(w[130 - 32], 0);
    }
}

TEST(Merge, ResourcesOfANodeReachTheirFont)
{
    TempDir dir;
    std::string src = dir.file("tree.pdf");
    ASSERT_TRUE(write_file(src, TreeSource(true)));
    Merged m = MergeAll(dir, {{src, 2, 2}});
    EXPECT_EQ(Count(m.text, "/Tag (resources)"), 1u);
    EXPECT_EQ(Count(m.text, "/Tag (font)"), 1u);
    EXPECT_GT(m.text.find("/Tag (resources)"), m.text.find("/Tag (page2)"));
    EXPECT_EQ(pdtest::Render(m.path, 1, dir.file("o")), pdtest::Render(src, 2, dir.file("s")));
}

TEST(Merge, SourceNumbersFromAMillionAreRefused)
{
    TempDir dir;
    PdfBuilder b;
    b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.Add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.Add(3, pdtest::PageBody(2, 1000000, "<< >>"));
    b.AddStream(1000000, "<< >>", "0 0 m 10 10 l S");
    std::string src = dir.file("big.pdf");
    ASSERT_TRUE(write_file(src, b.Build(1, 0, 1100000)));
    Merged m = MergeAll(dir, {{src, 1, -1}});
    EXPECT_EQ(m.results, std::vector<int>{0});
    ExpectValid(m, 0);
}

TEST(Merge, CyclicPageTreeEnds)
{
    TempDir dir;
    PdfBuilder b;
    b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.Add(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>");
    b.Add(3, "<< /Type /Pages /Parent 2 0 R /Kids [2 0 R] /Count 1 >>");
    b.Add(4, pdtest::PageBody(2, 5, "<< >>"));
    b.AddStream(5, "<< >>", "0 0 m 10 10 l S");
    std::string src = dir.file("loop.pdf");
    ASSERT_TRUE(write_file(src, b.Build(1)));
    Merged m = MergeAll(dir, {{src, 1, -1}});
    EXPECT_EQ(m.results, std::vector<int>{1});
    // The kid that leads back to the root is dropped; the output is a valid file with the page.
    std::string out;
    EXPECT_EQ(pdtest::QpdfCheck(m.path, &out), 0) << out;
    EXPECT_EQ(Count(m.text, "/Type /Page\r\n"), 1u);
    EXPECT_FALSE(pdtest::Render(m.path, 1, dir.file("o")).empty());
}

TEST(Merge, OwnOutputWithALogoMergesAgain)
{
    // Our streams end in a LF or blank before "endstream" and follow "stream" with CR LF; read back,
    // not one byte may move (the logo's Flate data end in a LF of their own).
    TempDir dir;
    std::string src = dir.file("flat.pdf"), first = dir.file("first.pdf"), second = dir.file("second.pdf");
    ASSERT_TRUE(write_file(src, FlatSource()));
    PdfBuilder logo;
    logo.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
    logo.Add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    logo.Add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R /Resources << >> >>");
    std::string square;
    for (int i = 0; i < 20; ++i)
        square += "0 g " + std::to_string(150 + i) + " 150 2 40 re f\n";
    logo.AddStream(4, "<< >>", square);
    ASSERT_TRUE(write_file(dir.file("logo.pdf"), logo.Build(1)));
    {
        PDPrintDoc doc;
        ASSERT_EQ(doc.Create(first.c_str()), 1);
        ASSERT_EQ(doc.Logo(dir.file("logo.pdf").c_str(), 1), 1);
        ASSERT_EQ(doc.Merge(src.c_str(), 1, -1), 1);
        ASSERT_EQ(doc.Close(), 1);
    }
    Merged m = MergeAll(dir, {{first, 1, -1}});
    ExpectValid(m, 3);
    for (int p = 1; p <= 3; ++p)
        EXPECT_EQ(pdtest::Render(m.path, p, dir.file("o")), pdtest::Render(first, p, dir.file("s"))) << p;
    EXPECT_NE(pdtest::Render(first, 1, dir.file("f")), pdtest::Render(src, 1, dir.file("s")));
}

// The line of a key in qpdf's normalised (QDF) form of a file's page 1 object, which writes every
// string in one canonical way.
std::string QdfLine(const std::string& pdf, const std::string& key)
{
    auto r = tsupport::run_command({"qpdf", "--qdf", "--object-streams=disable", pdf, "-"});
    size_t page = r.out.find("%% Page 1");
    size_t at = page == std::string::npos ? page : r.out.find("\n  " + key + " ", page);
    if (at == std::string::npos)
        return "<missing>";
    return r.out.substr(at + 1, r.out.find('\n', at + 1) - at - 1);
}

// Literal and hexadecimal strings of n bytes as written, before the page's /Contents and /Resources.
std::string LongStringSource(size_t n)
{
    std::string literal = "(";
    const std::string piece = "ab(c)\\)x\\101\\\\ ";
    while (literal.size() + piece.size() + 1 <= n)
        literal += piece;
    literal += std::string(n - 1 - literal.size(), 'z') + ")";
    std::string hex = "<";
    for (size_t i = 1; i + 1 < n; ++i)
        hex += "0123456789abcdef"[i % 16];
    hex += ">";
    PdfBuilder b;
    b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.Add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.Add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Tag " + literal + " /Sig " + hex +
                 " /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>");
    b.AddStream(4, "<< >>", pdtest::TextContent("Strings"));
    b.Add(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    return b.Build(1);
}

class LongStrings : public ::testing::TestWithParam<size_t>
{
};

TEST_P(LongStrings, SurviveAMergeWhole)
{
    TempDir dir;
    std::string src = dir.file("strings.pdf");
    ASSERT_TRUE(write_file(src, LongStringSource(GetParam())));
    ASSERT_EQ(pdtest::QpdfCheck(src), 0);
    Merged m = MergeAll(dir, {{src, 1, -1}});
    EXPECT_EQ(m.results, std::vector<int>{1});
    ExpectValid(m, 1);
    for (const char* key : {"/Tag", "/Sig"}) {
        std::string line = QdfLine(src, key);
        EXPECT_GT(line.size(), GetParam() / 2) << key;
        EXPECT_EQ(QdfLine(m.path, key), line) << key;
    }
    // The keys after the strings arrive too: the page shows its text.
    EXPECT_EQ(pdtest::Render(m.path, 1, dir.file("o")), pdtest::Render(src, 1, dir.file("s")));
}

INSTANTIATE_TEST_SUITE_P(Lengths, LongStrings, ::testing::Values(9999, 10000, 20000),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             return "Bytes" + std::to_string(info.param);
                         });

// A string beyond the token limit is never cut: the object is refused and so is the file, which adds
// nothing to the output, not even the page that names the object.
TEST(Merge, StringBeyondTheLimitRefusesTheFile)
{
    TempDir dir;
    const std::vector<std::string> small = {"<< /Type /Catalog /Pages 2 0 R >>",
                                            "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                            pdtest::PageBody(2, 4, "<< >>", " /Annots [5 0 R]"),
                                            "<< /Length 15 >>\nstream\n0 0 m 10 10 l S\nendstream"};
    std::string src = dir.file("huge.pdf");
    {
        std::ofstream out(src, std::ios::binary);
        std::vector<long> offsets;
        out << "%PDF-1.4\n";
        for (size_t i = 0; i < small.size(); ++i) {
            offsets.push_back(static_cast<long>(out.tellp()));
            out << i + 1 << " 0 obj\n" << small[i] << "\nendobj\n";
        }
        offsets.push_back(static_cast<long>(out.tellp()));
        out << "5 0 obj\n<< /Type /Annot /Subtype /Text /Rect [0 0 9 9] /Contents (";
        const std::string block(1 << 20, 'a');
        for (int i = 0; i < kMaxTokenBytes / (1 << 20); ++i)
            out << block;
        out << ") >>\nendobj\n";
        long xref = static_cast<long>(out.tellp());
        out << "xref\n0 6\n0000000000 65535 f \n";
        for (long o : offsets) {
            char line[32];
            std::snprintf(line, sizeof line, "%010ld 00000 n \n", o);
            out << line;
        }
        out << "trailer\n<< /Size 6 /Root 1 0 R >>\nstartxref\n" << xref << "\n%%EOF\n";
    }
    std::string flat = dir.file("flat.pdf");
    ASSERT_TRUE(write_file(flat, FlatSource()));
    testing::internal::CaptureStderr();
    Merged m = MergeAll(dir, {{flat, 1, -1}, {src, 1, -1}, {flat, 1, 1}});
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(m.results, (std::vector<int>{1, 0, 1}));
    EXPECT_NE(err.find("object refused"), std::string::npos) << err;
    ExpectValid(m, 4);
    EXPECT_EQ(Count(m.text, "/Annots"), 0u);
    EXPECT_EQ(Count(m.text, "0 0 m 10 10 l S"), 0u);
    for (int p = 1; p <= 4; ++p)
        EXPECT_EQ(pdtest::Render(m.path, p, dir.file("o")),
                  pdtest::Render(flat, p == 4 ? 1 : p, dir.file("s")))
            << p;
}

// A page tree whose nodes promise what they do not hold: the output's nodes list and count only
// what was copied, so the output stays valid and shows the pages a reference reader finds.
struct TreeCase {
    const char* name;
    std::string rootExtra;    // after /Type /Pages in the root
    std::string kids;         // the root's /Kids
    std::string extraObjects; // "n body" pairs separated by "|"
    int from, to;
    int pages;  // pages in the output
    int result; // of the merge: 0 when the source lists a page it does not hold readably
};

void PrintTo(const TreeCase& c, std::ostream* os)
{
    *os << c.name;
}

class BrokenTree : public ::testing::TestWithParam<TreeCase>
{
};

TEST_P(BrokenTree, NodesListAndCountWhatWasCopied)
{
    const TreeCase& c = GetParam();
    TempDir dir;
    PdfBuilder b;
    b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.Add(2, "<< /Type /Pages " + c.rootExtra + " /Kids [" + c.kids + "] >>");
    for (int page : {3, 4})
        b.Add(page, pdtest::PageBody(2, 10, "<< /Font << /F1 11 0 R >> >>",
                                     " /Tag (page" + std::to_string(page) + ")"));
    b.Add(5, "<< /Type /Pages /Parent 2 0 R /Kids [4 0 R 99 0 R] /Count 2 >>");
    b.AddStream(10, "<< >>", pdtest::TextContent("Tree"));
    b.Add(11, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    std::string extra = c.extraObjects;
    for (size_t start = 0; start < extra.size();) {
        size_t bar = extra.find('|', start);
        std::string item = extra.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
        size_t blank = item.find(' ');
        b.Add(std::atoi(item.c_str()), item.substr(blank + 1));
        start = bar == std::string::npos ? extra.size() : bar + 1;
    }
    std::string src = dir.file("tree.pdf");
    ASSERT_TRUE(write_file(src, b.Build(1)));
    testing::internal::CaptureStderr();
    Merged m = MergeAll(dir, {{src, c.from, c.to}});
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(m.results, std::vector<int>{c.result});
    std::string out;
    EXPECT_EQ(pdtest::QpdfCheck(m.path, &out), 0) << out;
    EXPECT_EQ(pdtest::QpdfWalkedPages(m.path), c.pages);
    EXPECT_EQ(pdtest::QpdfPages(m.path), c.pages);
    EXPECT_EQ(pdtest::DanglingReferences(m.path), std::vector<long>{});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenTree,
    ::testing::Values(
        // A kid that names no object of the file holds no page; one the file lists but that cannot be
        // read is a page lost, and the source is refused whole.
        TreeCase{"MissingKid", "/Count 2", "3 0 R 9 0 R", "", 1, -1, 1, 1},
        // A dictionary typed as another kind of object, without /Kids or /Contents, is no page: the
        // font that page 3 uses is copied for it all the same.
        TreeCase{"FontAsKid", "/Count 2", "3 0 R 11 0 R", "", 1, -1, 1, 1},
        TreeCase{"StreamAsKid", "/Count 2", "10 0 R 3 0 R", "", 1, -1, 1, 1},
        TreeCase{"UnparsableKid", "/Count 2", "3 0 R 12 0 R",
                 "12 << /Type /Page /Parent 2 0 R /MediaBox [0 0 9 9] >>\nstream\nxx\nendstream", 1, -1, 0,
                 0},
        TreeCase{"UnparsableKidAfterTheRange", "/Count 2", "3 0 R 12 0 R",
                 "12 << /Type /Page /Parent 2 0 R /MediaBox [0 0 9 9] >>\nstream\nxx\nendstream", 1, 1, 1, 1},
        TreeCase{"MissingKidInANode", "/Count 3", "3 0 R 5 0 R", "", 1, -1, 2, 1},
        TreeCase{"MissingKidFirstPageOnly", "/Count 2", "9 0 R 3 0 R", "", 1, 1, 1, 1},
        TreeCase{"LyingCount", "/Count 2147483647", "3 0 R", "", 1, -1, 1, 1},
        TreeCase{"LyingCountFromTwo", "/Count 2147483647", "3 0 R 4 0 R", "", 2, -1, 1, 1},
        TreeCase{"CountTooSmall", "/Count 1", "3 0 R 4 0 R", "", 1, -1, 2, 1},
        TreeCase{"NoCount", "", "3 0 R 4 0 R", "", 1, -1, 2, 1},
        // A /Pages node whose /Kids lists nothing holds no page, and no blank page is copied for it; nor
        // for a dictionary of no type with such a /Kids.
        TreeCase{"EmptyPagesNodeHoldsNoPage", "/Count 2", "3 0 R 13 0 R",
                 "13 << /Type /Pages /Parent 2 0 R /MediaBox [0 0 9 9] /Kids [] /Count 5 >>", 1, -1, 1, 1},
        TreeCase{"UntypedEmptyKidsHoldsNoPage", "/Count 2", "3 0 R 13 0 R",
                 "13 << /Parent 2 0 R /MediaBox [0 0 9 9] /Kids [] >>", 1, -1, 1, 1}),
    [](const ::testing::TestParamInfo<TreeCase>& info) { return std::string(info.param.name); });

// A font that the page tree lists among its kids, between two pages that use it, is no page, and both
// pages name the one font the output holds: it keeps the number the first page gave it.
TEST(Merge, AFontListedBetweenItsPagesStaysTheirFont)
{
    TempDir dir;
    PdfBuilder b;
    b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.Add(2, "<< /Type /Pages /Kids [3 0 R 11 0 R 4 0 R] /Count 2 >>");
    for (int page : {3, 4})
        b.Add(page, pdtest::PageBody(2, 10, "<< /Font << /F1 11 0 R >> >>"));
    b.AddStream(10, "<< >>", pdtest::TextContent("Tree"));
    b.Add(11, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    const std::string src = dir.file("tree.pdf");
    ASSERT_TRUE(write_file(src, b.Build(1)));
    testing::internal::CaptureStderr();
    Merged m = MergeAll(dir, {{src, 1, -1}});
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(m.results, std::vector<int>{1});
    ExpectValid(m, 2);
    std::vector<std::string> fonts;
    const std::regex named("/F1 ([0-9]+) 0 R");
    for (auto it = std::sregex_iterator(m.text.begin(), m.text.end(), named); it != std::sregex_iterator();
         ++it)
        fonts.push_back((*it)[1]);
    ASSERT_EQ(fonts.size(), 2u);
    EXPECT_EQ(fonts[0], fonts[1]);
    const size_t font = m.text.find("\n" + fonts[0] + " 0 obj");
    ASSERT_NE(font, std::string::npos);
    EXPECT_NE(m.text.substr(font, m.text.find("endobj", font) - font).find("/BaseFont /Helvetica"),
              std::string::npos);
}

// Every page of the output, as the output's own page tree lists it: each carries /Type /Page and
// names as /Parent the node whose /Kids list it. Gives the number of such pages, -1 on a fault.
int ListedPages(const std::string& path)
{
    PDFile f;
    testing::internal::CaptureStderr();
    const bool walked = f.Open(path.c_str()) == 1 && f.ReadPages(f.m_pagesRoot) == 1;
    testing::internal::GetCapturedStderr();
    if (!walked)
        return -1;
    for (int32_t i = 0; i < f.PageCount(); ++i) {
        PDObject page, node;
        if (f.ReadObject(page, f.GetPageId(i)) != 1 || !page.m_value)
            return -1;
        const PDValue* type = page.m_value->GetVal(eKeyType);
        const PDValue* parent = page.m_value->GetVal(eKeyParent);
        if (!type || !type->Text().Equals("/Page") || !parent || !parent->IsRef() ||
            f.ReadObject(node, parent->Number()) != 1 || !node.m_value)
            return -1;
        bool listed = false;
        const PDValue* kids = node.m_value->GetVal(eKeyKids);
        for (const PDValue* k = kids && kids->IsArray() ? kids->GetFirstEl() : nullptr; k; k = k->GetNext())
            listed = listed || (k->IsRef() && k->Number() == page.m_number);
        if (!listed)
            return -1;
    }
    return f.PageCount();
}

// Page trees that readers take in different ways: the output lists every page it holds.
struct ShapeCase {
    const char* name;
    std::vector<std::pair<int, std::string>> objects; // catalog 1, contents 4
    int from, to;
    int pages;
};

void PrintTo(const ShapeCase& c, std::ostream* os)
{
    *os << c.name;
}

class TreeShape : public ::testing::TestWithParam<ShapeCase>
{
};

TEST_P(TreeShape, EveryPageIsListedUnderItsNode)
{
    const ShapeCase& c = GetParam();
    TempDir dir;
    PdfBuilder b;
    b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
    for (const auto& [n, body] : c.objects)
        b.Add(n, body);
    b.AddStream(4, "<< >>", pdtest::TextContent("Shape"));
    b.Add(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    const std::string src = dir.file("shape.pdf");
    ASSERT_TRUE(write_file(src, b.Build(1)));
    testing::internal::CaptureStderr();
    Merged m = MergeAll(dir, {{src, c.from, c.to}});
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(m.results, std::vector<int>{1});
    ExpectValid(m, c.pages);
    EXPECT_EQ(ListedPages(m.path), c.pages);
    // The desktop program counts "/Type /Page" and a CR, once per page.
    EXPECT_EQ(Count(m.text, "/Type /Page\r\n"), static_cast<size_t>(c.pages));
    if (c.pages > 0) {
        auto text = tsupport::run_command({"pdftotext", m.path, "-"});
        EXPECT_NE(text.out.find("Shape"), std::string::npos);
    }
}

const std::string kShapePage =
    " /MediaBox [0 0 200 200] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >>";

INSTANTIATE_TEST_SUITE_P(
    Cases, TreeShape,
    ::testing::Values(
        // The catalog names a page as its page tree, and the page names a parent that does not exist.
        ShapeCase{"PagesRootIsAPage", {{2, "<< /Type /Page /Parent 9 0 R" + kShapePage + " >>"}}, 1, -1, 1},
        ShapeCase{
            "PagesRootIsAPageFrontPage", {{2, "<< /Type /Page /Parent 9 0 R" + kShapePage + " >>"}}, 1, 1, 1},
        ShapeCase{"PagesRootIsAPageOutsideTheRange",
                  {{2, "<< /Type /Page /Parent 9 0 R" + kShapePage + " >>"}},
                  2,
                  2,
                  0},
        // Neither the node nor the page says what it is.
        ShapeCase{
            "NoTypes",
            {{2, "<< /Kids [3 0 R] /Count 1 >>"}, {3, "<< /Zype /Page /Parent 2 0 R" + kShapePage + " >>"}},
            1,
            -1,
            1},
        // A page whose /Parent names another node than the one that lists it.
        ShapeCase{"ParentNamesAnotherNode",
                  {{2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
                   {3, "<< /Type /Page /Parent 6 0 R" + kShapePage + " >>"},
                   {6, "<< /Type /Pages /Kids [] /Count 0 >>"}},
                  1,
                  -1,
                  1},
        // A dictionary of neither type is a node by its /Kids, else a page, whatever its /Parent says.
        ShapeCase{"UntypedLeafWithoutParent",
                  {{2, "<< /Type /Pages /Kids [3 0 R 6 0 R] /Count 2 >>"},
                   {3, "<< /Type /Page /Parent 2 0 R" + kShapePage + " >>"},
                   {6, "<<" + kShapePage + " >>"}},
                  1,
                  -1,
                  2},
        // A leaf with its own contents is a page whatever its /Type says: every reader draws it (it held
        // no page while a /Type /Pages node was one whatever it carried).
        ShapeCase{"LeafTypedAsANode",
                  {{2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
                   {3, "<< /Type /Pages /Parent 2 0 R" + kShapePage + " >>"}},
                  1,
                  -1,
                  1},
        // A page with contents that carries /Kids is a page all the same: what its /Kids name is not copied.
        ShapeCase{"PageWithKidsIsAPage",
                  {{2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
                   {3, "<< /Type /Page /Parent 2 0 R /Kids [6 0 R] /Count 1" + kShapePage + " >>"},
                   {6, "<< /Type /Page /Parent 3 0 R /MediaBox [0 0 9 9] >>"}},
                  1,
                  -1,
                  1},
        // Pages and nodes written into a /Kids array itself.
        ShapeCase{"DirectPages",
                  {{2, "<< /Type /Pages /Kids [<< /Type /Page /Parent 2 0 R" + kShapePage + " >> <<" +
                           kShapePage + " >>] /Count 2 >>"}},
                  1,
                  -1,
                  2},
        ShapeCase{"DirectNode",
                  {{2, "<< /Type /Pages /Kids [<< /Kids [3 0 R << /Type /Page" + kShapePage +
                           " >>] >>] /Count 2 >>"},
                   {3, "<< /Type /Page /Parent 2 0 R" + kShapePage + " >>"}},
                  2,
                  2,
                  1},
        // A node that two /Kids entries name is copied under each of them.
        ShapeCase{"NodeListedTwice",
                  {{2, "<< /Type /Pages /Kids [6 0 R 6 0 R] /Count 2 >>"},
                   {6, "<< /Type /Pages /Parent 2 0 R /Kids [3 0 R] /Count 1 >>"},
                   {3, "<< /Type /Page /Parent 6 0 R" + kShapePage + " >>"}},
                  1,
                  -1,
                  2}),
    [](const ::testing::TestParamInfo<ShapeCase>& info) { return std::string(info.param.name); });

// A one-page source, and what a damage does to it.
std::string OnePageSource(const std::string& catalog = "<< /Type /Catalog /Pages 2 0 R >>", int pages = 1)
{
    PdfBuilder b;
    b.Add(1, catalog);
    std::string kids;
    for (int i = 0; i < pages; ++i)
        kids += std::to_string(10 + i) + " 0 R ";
    b.Add(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
    b.AddStream(3, "<< >>", pdtest::TextContent("Lost"));
    b.Add(4, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    for (int i = 0; i < pages; ++i)
        b.Add(10 + i, pdtest::PageBody(2, 3, "<< /Font << /F1 4 0 R >> >>"));
    return b.Build(1);
}

// The pages root's offset with a letter among its digits, and the object without "endobj".
std::string DamagedRootOffset()
{
    std::string pdf = OnePageSource();
    const size_t entry = pdf.find("\n2 1\n", pdf.rfind("\nxref\n")) + 5;
    pdf[entry + 3] = 'x';
    const size_t root = pdf.find("\n2 0 obj\n");
    pdf.replace(pdf.find("endobj", root), 6, "      ");
    return pdf;
}

// An update appended to thirty pages whose /Prev names its own cross-reference section.
std::string UpdateThatLoops()
{
    std::string pdf = OnePageSource("<< /Type /Catalog /Pages 2 0 R >>", 30);
    const size_t catalog = pdf.size();
    pdf += "1 0 obj\n<< /Type /Catalog /Pages 2 0 R /Updated true >>\nendobj\n";
    const size_t xref = pdf.size();
    char entry[32];
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", catalog);
    pdf += "xref\n0 2\n0000000000 65535 f \n" + std::string(entry) +
           "trailer\n<< /Size 40 /Root 1 0 R /Prev " + std::to_string(xref) + " >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

// Sources whose pages a reference reader finds but whose page tree this library cannot reach: the
// merge copies nothing and says so with 0.
TEST(Merge, UnreachablePageTreeGivesNothing)
{
    const std::pair<const char*, std::string> cases[] = {
        // A reference with an argument too many ends the catalog before /Pages.
        {"BadReferenceBeforePages", OnePageSource("<< /X 1 0 R 0 R /Pages 2 0 R /Type /Catalog >>")},
        {"DamagedRootOffset", DamagedRootOffset()},
        {"UpdateThatLoops", UpdateThatLoops()},
    };
    for (const auto& [name, bytes] : cases) {
        TempDir dir;
        const std::string src = dir.file("src.pdf");
        ASSERT_TRUE(write_file(src, bytes));
        EXPECT_GT(pdtest::QpdfWalkedPages(src), 0) << name;
        testing::internal::CaptureStderr();
        Merged m = MergeAll(dir, {{src, 1, -1}, {src, 1, 1}});
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(m.results, (std::vector<int>{0, 0})) << name;
        EXPECT_NE(err.find("has no page tree that can be read; refused"), std::string::npos) << name << err;
        ExpectValid(m, 0);
    }
}

// A catalog that holds its pages root itself: the root's pages are copied as those of any root.
TEST(Merge, PagesRootWrittenInTheCatalog)
{
    TempDir dir;
    const std::string src = dir.file("src.pdf");
    ASSERT_TRUE(write_file(
        src,
        OnePageSource("<< /Type /Catalog /Pages << /Type /Pages /Kids [10 0 R 11 0 R] /Count 2 >> >>", 2)));
    ASSERT_EQ(pdtest::QpdfWalkedPages(src), 2);
    testing::internal::CaptureStderr();
    Merged m = MergeAll(dir, {{src, 1, -1}, {src, 2, 2}});
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(m.results, (std::vector<int>{1, 1}));
    EXPECT_EQ(err, "");
    ExpectValid(m, 3);
    EXPECT_EQ(pdtest::QpdfWalkedPages(m.path), 3);
}

// A source the file lists, but parts of which cannot be read (offsets of a damaged cross-reference
// table): its merge fails and adds nothing, while the sources before and after it arrive whole and
// decorated with page numbers that run on as if it had not been there.
struct PartialCase {
    const char* name;
    std::vector<int> damaged; // objects of FlatSource whose offset points at another object
    bool pastTheEnd;          // or past the end of the file
    int from, to;
    int result;
    int pages; // pages the source adds
};

void PrintTo(const PartialCase& c, std::ostream* os)
{
    *os << c.name;
}

class PartialSource : public ::testing::TestWithParam<PartialCase>
{
};

TEST_P(PartialSource, AddsNothingAndFails)
{
    const PartialCase& c = GetParam();
    TempDir dir;
    const std::string good = dir.file("good.pdf"), partial = dir.file("partial.pdf"),
                      out = dir.file("out.pdf");
    ASSERT_TRUE(write_file(good, FlatSource("G")));
    ASSERT_TRUE(write_file(partial, pdtest::DamageOffsets(FlatSource("D"), c.damaged, c.pastTheEnd)));
    PDPrintDoc doc;
    ASSERT_EQ(doc.Create(out.c_str()), 1);
    ASSERT_EQ(doc.HeaderFont("Helvetica", 10), 1);
    ASSERT_EQ(doc.HeaderPgInfo(20, 20, "Number %p", 1), 1);
    testing::internal::CaptureStderr();
    std::vector<int> results = {
        doc.Merge(good.c_str(), 1, -1),
        doc.Merge(partial.c_str(), static_cast<int16_t>(c.from), static_cast<int16_t>(c.to)),
        doc.Merge(good.c_str(), 1, -1)};
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(doc.Close(), 1);
    EXPECT_EQ(results, (std::vector<int>{1, c.result, 1})) << err;
    if (c.result == 0) {
        EXPECT_NE(err.find(partial + " lists pages or objects that cannot be read; refused"),
                  std::string::npos)
            << err;
    }
    Merged m{read_file(out), out, results};
    const int pages = 6 + c.pages;
    ExpectValid(m, pages);
    EXPECT_EQ(ListedPages(out), pages);
    for (int p = 1; p <= pages; ++p) {
        auto text =
            tsupport::run_command({"pdftotext", "-f", std::to_string(p), "-l", std::to_string(p), out, "-"});
        EXPECT_NE(text.out.find("Number " + std::to_string(p)), std::string::npos) << p << ": " << text.out;
        const bool fromPartial = p > 3 && p <= 3 + c.pages;
        EXPECT_EQ(text.out.find('D') != std::string::npos, fromPartial) << p << ": " << text.out;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PartialSource,
                         ::testing::Values(
                             // Pages 3, 4, 5 with the contents 6, 7, 8; font 9.
                             PartialCase{"OnePageOfThree", {4, 5}, false, 1, -1, 0, 0},
                             PartialCase{"ContentsOfTheLastPage", {8}, false, 1, -1, 0, 0},
                             PartialCase{"SharedFont", {9}, false, 1, -1, 0, 0},
                             PartialCase{"PageBeforeTheRange", {3}, false, 2, 2, 0, 0},
                             PartialCase{"PagesRoot", {2}, false, 1, -1, 0, 0},
                             PartialCase{"PagesAfterTheFrontPage", {4, 5, 7, 8}, false, 1, 1, 1, 1},
                             PartialCase{"PageOutsideTheFile", {4}, true, 1, -1, 0, 0},
                             PartialCase{"WholeAfterAll", {}, false, 1, -1, 1, 3}),
                         [](const ::testing::TestParamInfo<PartialCase>& info) {
                             return std::string(info.param.name);
                         });

// A refused source whose copied part runs far past the output's buffer is cut from the file itself, not
// only from what was still buffered: the file ends up as if the source had never been merged.
TEST(Merge, RefusedSourceLongerThanTheBufferIsCutFromTheFile)
{
    TempDir dir;
    PdfBuilder b;
    b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.Add(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>");
    b.Add(3, pdtest::PageBody(2, 5, "<< /Font << /F1 9 0 R >> >>"));
    b.Add(4, pdtest::PageBody(2, 6, "<< /Font << /F1 9 0 R >> >>"));
    b.AddStream(5, "<< >>", "% " + std::string(900000, 'L') + "\n" + pdtest::TextContent("D1"));
    b.AddStream(6, "<< >>", pdtest::TextContent("D2"));
    b.Add(9, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    const std::string good = dir.file("good.pdf"), partial = dir.file("partial.pdf"),
                      out = dir.file("out.pdf");
    ASSERT_TRUE(write_file(good, FlatSource("G")));
    ASSERT_TRUE(write_file(partial, pdtest::DamageOffsets(b.Build(1), {6})));
    PDPrintDoc doc;
    ASSERT_EQ(doc.Create(out.c_str()), 1);
    testing::internal::CaptureStderr();
    std::vector<int> results = {doc.Merge(good.c_str(), 1, -1), doc.Merge(partial.c_str(), 1, -1),
                                doc.Merge(good.c_str(), 1, -1)};
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(doc.Close(), 1);
    EXPECT_EQ(results, (std::vector<int>{1, 0, 1})) << err;
    Merged m{read_file(out), out, results};
    ExpectValid(m, 6);
    EXPECT_EQ(m.text.find("LLLL"), std::string::npos);
    EXPECT_LT(m.text.size(), 100000u);
}

// A widget's field is written with the widget, with the kids that reached the output and its own parent
// field, so that a radio button keeps its value; kids on pages that were not copied are left out.
TEST(Merge, WidgetsKeepTheirFields)
{
    TempDir dir;
    PdfBuilder b;
    b.Add(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [21 0 R] >> >>");
    b.Add(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>");
    b.Add(3, pdtest::PageBody(2, 5, "<< >>", " /Annots [6 0 R 7 0 R]"));
    b.Add(4, pdtest::PageBody(2, 5, "<< >>", " /Annots [8 0 R]"));
    b.AddStream(5, "<< >>", "0 0 m 190 190 l S");
    const std::string widget =
        "<< /Type /Annot /Subtype /Widget /Parent 20 0 R /AP << /N << /B 10 0 R /Off 11 0 R >> >>";
    b.Add(6, widget + " /Rect [10 10 40 40] /AS /Off /P 3 0 R >>");
    b.Add(7, widget + " /Rect [60 10 90 40] /AS /B /P 3 0 R >>");
    b.Add(8, widget + " /Rect [10 60 40 90] /AS /Off /P 4 0 R >>");
    b.AddStream(10, "<< /Type /XObject /Subtype /Form /BBox [0 0 30 30] >>", "0 0 1 rg 0 0 30 30 re f");
    b.AddStream(11, "<< /Type /XObject /Subtype /Form /BBox [0 0 30 30] >>", "0 0 30 30 re S");
    b.Add(20,
          "<< /FT /Btn /Ff 49152 /T (choice) /V /B /Parent 21 0 R /Kids [6 0 R 7 0 R 8 0 R] /Tag (field) >>");
    b.Add(21, "<< /T (group) /Kids [20 0 R] /Tag (group) >>");
    const std::string src = dir.file("form.pdf");
    ASSERT_TRUE(write_file(src, b.Build(1)));
    ASSERT_EQ(pdtest::QpdfCheck(src), 0);
    for (const auto& [to, pages, kids] : {std::tuple{-1, 2, 3}, std::tuple{1, 1, 2}}) {
        TempDir each;
        Merged m = MergeAll(each, {{src, 1, to}});
        ExpectValid(m, pages);
        EXPECT_EQ(Count(m.text, "/Tag (field)"), 1u);
        EXPECT_EQ(Count(m.text, "/Tag (group)"), 1u);
        PDFile f;
        ASSERT_EQ(f.Open(m.path.c_str()), 1);
        ASSERT_EQ(f.ReadPages(f.m_pagesRoot), 1);
        PDObject page, annot, field, group;
        ASSERT_EQ(f.ReadObject(page, f.GetPageId(0)), 1);
        const PDValue* annots = page.m_value->Find("/Annots");
        ASSERT_TRUE(annots && annots->IsArray() && annots->GetFirstEl());
        ASSERT_EQ(f.ReadObject(annot, annots->GetFirstEl()->Number()), 1);
        ASSERT_EQ(f.ReadObject(field, annot.m_value->GetVal(eKeyParent)->Number()), 1);
        EXPECT_TRUE(field.m_value->Find("/V")->Text().Equals("/B"));
        EXPECT_EQ(field.m_value->GetVal(eKeyKids)->Number(), kids) << "to " << to;
        ASSERT_EQ(f.ReadObject(group, field.m_value->GetVal(eKeyParent)->Number()), 1);
        EXPECT_TRUE(group.m_value->Find("/T")->Text().Equals("(group)"));
        EXPECT_EQ(pdtest::Render(m.path, 1, each.file("o")), pdtest::Render(src, 1, each.file("s")));
    }
}

// A page that one /Kids array lists many times is copied once for each entry, in time linear in the
// entries (the benchmark times 200,000 of them).
TEST(Merge, PageListedManyTimes)
{
    TempDir dir;
    std::string kids;
    for (int i = 0; i < 2000; ++i)
        kids += "3 0 R ";
    PdfBuilder b;
    b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.Add(2, "<< /Type /Pages /Kids [" + kids + "] /Count 2000 >>");
    b.Add(3, pdtest::PageBody(2, 4, "<< /Font << /F1 5 0 R >> >>"));
    b.AddStream(4, "<< >>", pdtest::TextContent("Again"));
    b.Add(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    std::string src = dir.file("many.pdf");
    ASSERT_TRUE(write_file(src, b.Build(1)));
    Merged m = MergeAll(dir, {{src, 1, -1}, {src, 1, 1}});
    ExpectValid(m, 2001);
    EXPECT_EQ(Count(m.text, "/Type /Page\r\n"), 2001u);
    EXPECT_EQ(Count(m.text, "BT /F1 24 Tf"), 2u); // the contents once for each source merged
}

// Pages and nodes met again are copied as the file has them, each decorated once: every copy shows
// the header once and its own page number.
TEST(Merge, PagesMetAgainAreDecoratedOnce)
{
    TempDir dir;
    PdfBuilder b;
    b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.Add(2, "<< /Type /Pages /Kids [6 0 R 3 0 R 6 0 R 3 0 R] >>");
    b.Add(6, "<< /Type /Pages /Parent 2 0 R /Kids [3 0 R] >>");
    b.Add(3, pdtest::PageBody(6, 4, "<< /Font << /F1 5 0 R >> >>"));
    b.AddStream(4, "<< >>", pdtest::TextContent("Again"));
    b.Add(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    const std::string src = dir.file("again.pdf"), out = dir.file("out.pdf");
    ASSERT_TRUE(write_file(src, b.Build(1)));
    PDPrintDoc doc;
    ASSERT_EQ(doc.Create(out.c_str()), 1);
    ASSERT_EQ(doc.HeaderFont("Helvetica", 10), 1);
    ASSERT_EQ(doc.HeaderText(20, 40, "Head"), 1);
    ASSERT_EQ(doc.HeaderPgInfo(20, 20, "Number %p", 1), 1);
    EXPECT_EQ(doc.Merge(src.c_str(), 1, -1), 1);
    ASSERT_EQ(doc.Close(), 1);
    Merged m{read_file(out), out, {1}};
    ExpectValid(m, 4);
    EXPECT_EQ(ListedPages(out), 4);
    for (int p = 1; p <= 4; ++p) {
        auto text =
            tsupport::run_command({"pdftotext", "-f", std::to_string(p), "-l", std::to_string(p), out, "-"});
        EXPECT_EQ(Count(text.out, "Head"), 1u) << p << ": " << text.out;
        EXPECT_EQ(Count(text.out, "Number "), 1u) << p << ": " << text.out;
        EXPECT_NE(text.out.find("Number " + std::to_string(p)), std::string::npos) << p << ": " << text.out;
    }
}

// A reference numbered from 1000000 up names no object of the source; it is renumbered like any other
// and never lands on an object of the output: the number it gets holds null.
TEST(Merge, ReferencesFromAMillionNameNothing)
{
    TempDir dir;
    PdfBuilder b;
    b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.Add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.Add(3,
          pdtest::PageBody(2, 4, "<< >>", " /Annots [1000002 0 R] /Extra 1000000 0 R /Far 2147483647 0 R"));
    b.AddStream(4, "<< >>", "0 0 m 10 10 l S");
    std::string src = dir.file("far.pdf");
    ASSERT_TRUE(write_file(src, b.Build(1)));
    ASSERT_EQ(pdtest::QpdfCheck(src), 0);
    Merged m = MergeAll(dir, {{src, 1, -1}});
    ExpectValid(m, 1);
    PDFile f;
    ASSERT_EQ(f.Open(m.path.c_str()), 1);
    ASSERT_EQ(f.ReadPages(f.m_pagesRoot), 1);
    PDObject page;
    ASSERT_EQ(f.ReadObject(page, f.GetPageId(0)), 1);
    for (const char* key : {"/Annots", "/Extra", "/Far"}) {
        PDValue* v = page.m_value->Find(key);
        ASSERT_TRUE(v) << key;
        if (v->IsArray())
            v = v->GetFirstEl();
        ASSERT_TRUE(v && v->IsRef()) << key;
        PDObject named;
        ASSERT_EQ(f.ReadObject(named, v->Number()), 1) << key;
        EXPECT_TRUE(named.m_value && named.m_value->IsText() && named.m_value->Text().Equals("null"))
            << key << " names object " << v->Number();
    }
}

// A source written with exponent numbers (an older converter wrote its page size so): the output
// has plain decimals that qpdf reads without a warning.
TEST(Merge, ExponentNumbersAreWrittenPlain)
{
    TempDir dir;
    PdfBuilder b;
    b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.Add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.Add(
        3,
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 6.12e+02 7.92E2] /CropBox [0 0 2.448e+06 1e400] "
        "/Contents 4 0 R /Big [99999999999 -3000000000 2147483647] /Signed [-3e2 -1e-5 -1e-400 -2.5e-3] >>");
    b.AddStream(4, "<< >>", "0 0 m 10 10 l S");
    std::string src = dir.file("exp.pdf");
    ASSERT_TRUE(write_file(src, b.Build(1)));
    Merged m = MergeAll(dir, {{src, 1, -1}});
    ExpectValid(m, 1);
    EXPECT_NE(m.text.find("/MediaBox [ 0 0 612 792 ]"), std::string::npos);
    EXPECT_NE(m.text.find("2448000"), std::string::npos);
    EXPECT_EQ(m.text.find("e+"), std::string::npos);
    // Integers beyond 32 bits are copied as written, not cut to the range.
    EXPECT_NE(m.text.find("/Big [ 99999999999 -3000000000 2147483647 ]"), std::string::npos);
    // A sign before the exponent form changes nothing: each is the real it reads as.
    EXPECT_NE(m.text.find("/Signed [ -300 -0.00001 0 -0.0025 ]"), std::string::npos) << m.text;
}

// Merges each (file, from, to) through the exported functions and releases the document; the results
// are those of the merges, then that of the release.
Merged LibraryMerge(const TempDir& dir, const std::vector<std::tuple<std::string, int, int>>& sources)
{
    pdtest::Library& lib = pdtest::Lib();
    Merged m;
    m.path = dir.file("out.pdf");
    EXPECT_TRUE(lib.ok());
    PDocHandle h = lib.ok() ? lib.New(0, 0, m.path.c_str()) : 0;
    EXPECT_NE(h, 0u);
    for (auto& [file, from, to] : sources)
        m.results.push_back(lib.Merge(h, file.c_str(), static_cast<int16_t>(from), static_cast<int16_t>(to)));
    m.results.push_back(lib.Release(h));
    m.text = read_file(m.path);
    return m;
}

// A page whose references would take more numbers than an output holds (999999) is taken back alone:
// its numbers are free again, and the sources after it merge and the file is written.
TEST(Merge, SourceNeedingMoreNumbersThanTheOutputHoldsIsTakenBack)
{
    TempDir dir;
    std::string refs;
    refs.reserve(12 * 1000000);
    for (int n = 10; n < 1000000; ++n)
        refs += std::to_string(n) + " 0 R ";
    PdfBuilder b;
    b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.Add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.Add(3, pdtest::PageBody(2, 4, "<< >>", " /Refs [" + refs + "]"));
    b.AddStream(4, "<< >>", "0 0 m 10 10 l S");
    const std::string src = dir.file("numbers.pdf"), before = dir.file("before.pdf"),
                      after = dir.file("after.pdf");
    ASSERT_TRUE(write_file(src, b.Build(1, 1000000)));
    ASSERT_TRUE(write_file(before, FlatSource("B")));
    ASSERT_TRUE(write_file(after, FlatSource("C")));
    testing::internal::CaptureStderr();
    Merged m = LibraryMerge(dir, {{before, 1, -1}, {src, 1, -1}, {after, 1, -1}, {after, 2, 2}});
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(m.results, (std::vector<int>{1, 0, 1, 1, 1})) << err;
    EXPECT_NE(err.find("needs more objects than the output file can hold; refused"), std::string::npos)
        << err;
    ExpectValid(m, 7);
    EXPECT_EQ(m.text.find("/Refs"), std::string::npos);
    auto text = tsupport::run_command({"pdftotext", m.path, "-"});
    EXPECT_NE(text.out.find("B1"), std::string::npos);
    EXPECT_NE(text.out.find("C3"), std::string::npos);
}

// Taking a source back leaves the output as it was before it, its error word included.
TEST(Merge, TakenBackOutputKeepsNoErrorOfTheSource)
{
    TempDir dir;
    const std::string src = dir.file("flat.pdf"), out = dir.file("out.pdf");
    ASSERT_TRUE(write_file(src, FlatSource()));
    PDPrintDoc doc;
    ASSERT_EQ(doc.Create(out.c_str()), 1);
    ASSERT_EQ(doc.Merge(src.c_str(), 1, -1), 1);
    const int32_t before = doc.Error();
    const PDOutFile::Mark mark = doc.MarkOutput();
    testing::internal::CaptureStderr();
    while (!doc.m_numbersExhausted)
        doc.NewId();
    testing::internal::GetCapturedStderr();
    EXPECT_NE(doc.Error(), before);
    doc.RollBack(mark);
    EXPECT_EQ(doc.Error(), before);
    EXPECT_EQ(doc.Merge(src.c_str(), 1, 1), 1);
    EXPECT_EQ(doc.Close(), 1);
    EXPECT_EQ(pdtest::QpdfPages(out), 4);
}

// Nodes that the tree lists again and again are paid for each time they are read, even when nothing of
// them is written: a large node met a few hundred times is refused early, whether its pages lie outside
// the range or it holds none.
TEST(Merge, NodesReadAgainAndAgainAreRefused)
{
    std::string pad, kids;
    for (int i = 0; i < 100000; ++i)
        pad += "0 ";
    for (int i = 0; i < 200; ++i)
        kids += "3 0 R ";
    struct Case {
        const char* name;
        std::string kid; // what node 3 lists
        int from, to;
    };
    const Case cases[] = {
        {"pages outside the range", "4 0 R", 300, 300},
        {"a node that holds no page", "9 0 R", 1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        PdfBuilder b;
        b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
        b.Add(2, "<< /Type /Pages /Kids [" + kids + "4 0 R] /Count 201 >>");
        b.Add(3, "<< /Type /Pages /Parent 2 0 R /Kids [" + c.kid + "] /Count 1 /Pad [" + pad + "] >>");
        b.Add(4, pdtest::PageBody(3, 5, "<< >>"));
        b.AddStream(5, "<< >>", "0 0 m 10 10 l S");
        const std::string src = dir.file("again.pdf"), after = dir.file("after.pdf");
        ASSERT_TRUE(write_file(src, b.Build(1)));
        ASSERT_TRUE(write_file(after, FlatSource("C")));
        testing::internal::CaptureStderr();
        Merged m = LibraryMerge(dir, {{src, c.from, c.to}, {after, 1, -1}});
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(m.results, (std::vector<int>{0, 1, 1})) << err;
        EXPECT_NE(err.find("has a page tree beyond the walk's limits; refused"), std::string::npos) << err;
        ExpectValid(m, 3);
    }
}

} // namespace
