// The file writer: exact bytes, the token layout, numbering, reals and escapes, the page tree.
#include "PDDict.h"
#include "PDFile.h"
#include "PDFormat.h"
#include "PDHeader.h"
#include "PDObjMap.h"
#include "PDObject.h"
#include "PDPgStream.h"
#include "PDPrintDoc.h"
#include "PDValue.h"
#include "pdtest.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{

using tsupport::read_file;
using tsupport::TempDir;

// Tests PDFile's output byte for byte and with external checkers. Every line ends in CR LF, each
// object is written between BeginObject and EndObject from tokens, references and line breaks, and
// Close appends the page tree, the catalog, the cross-reference table and the trailer. Pages
// registered with AddPageRef or AddPage are gathered under /Pages nodes of up to six kids, as the
// parameterised sizes show. Further tests cover how source object numbers map to output numbers,
// number formatting that ignores the process locale, name and string escapes, and failures of
// Create and Close. Str copies a PDString by its length so embedded NUL bytes survive, and Lines
// splits output on CR LF.
std::string Str(const PDString& s)
{
    return std::string(s.Data(), static_cast<size_t>(s.Length()));
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> out;
    size_t start = 0;
    // Splits on each CR LF; a trailing piece without CR LF is kept, and text ending in CR LF adds
    // no empty last line.
    for (size_t p = text.find("\r\n"); p != std::string::npos; p = text.find("\r\n", start)) {
        out.push_back(text.substr(start, p - start));
        start = p + 2;
    }
    if (start < text.size())
        out.push_back(text.substr(start));
    return out;
}

// A page object under a fresh number, registered in the page tree.
void WritePage(PDFile& f)
{
    int32_t page = f.NewId();
    // AddPageRef registers the page in the tree and returns the number of the node it hangs under,
    // which the page names as /Parent.
    int32_t leaf = f.AddPageRef(page);
    ASSERT_TRUE(f.BeginObject(page, 0));
    f.WriteToken("<<");
    f.NewLine();
    f.WriteToken("/Type");
    f.WriteToken("/Page");
    f.NewLine();
    f.WriteToken("/Parent");
    f.WriteRef(leaf, 0);
    f.NewLine();
    f.WriteToken("/MediaBox");
    f.WriteToken("[0 0 100 100]");
    f.NewLine();
    f.WriteToken(">>");
    f.EndObject();
}

TEST(Writer, EmptyDocumentExactBytes)
{
    TempDir dir;
    std::string path = dir.file("empty.pdf");
    PDFile f;
    // Create and Close return 1 on success.
    ASSERT_EQ(f.Create(path.c_str()), 1);
    ASSERT_EQ(f.Close(), 1);
    // With no pages, Close writes only an empty root node and the catalog. The header takes 10
    // bytes, so object 1 starts at 10; object 1 is 60 bytes, so object 2 starts at 70; object 2 is
    // 55 bytes, so xref starts at 125. Entry 0 heads the free list with generation 65535.
    const std::string expected =
        "%PDF-1.3\r\n"
        "1 0 obj\r\n<<\r\n/Type /Pages\r\n/Kids [ ]\r\n/Count 0\r\n>>\r\nendobj\r\n"
        "2 0 obj\r\n<<\r\n/Type /Catalog\r\n/Pages 1 0 R\r\n>>\r\nendobj\r\n"
        "xref\r\n0 3\r\n"
        "0000000000 65535 f\r\n"
        "0000000010 00000 n\r\n"
        "0000000070 00000 n\r\n"
        "trailer\r\n<<\r\n/Size 3\r\n/Root 2 0 R\r\n>>\r\nstartxref\r\n125\r\n%%EOF\r\n";
    EXPECT_EQ(read_file(path), expected);
    EXPECT_EQ(pdtest::QpdfCheck(path), 0);
    // A file with no pages passes qpdf, which reports 0 pages.
    EXPECT_EQ(pdtest::QpdfPages(path), 0);
}

struct TreeCase {
    int pages;
    int nodes; // /Pages objects
};

// Printed readably, so test names and failure reports stay the same from build to build.
void PrintTo(const TreeCase& c, std::ostream* os)
{
    *os << c.pages << " pages";
}

class PageTree : public ::testing::TestWithParam<TreeCase>
{
};

TEST_P(PageTree, NodesOfSixKids)
{
    const TreeCase c = GetParam();
    TempDir dir;
    std::string path = dir.file("tree.pdf");
    PDFile f;
    ASSERT_EQ(f.Create(path.c_str()), 1);
    for (int i = 0; i < c.pages; ++i)
        WritePage(f);
    ASSERT_EQ(f.Close(), 1);
    std::string text = read_file(path);
    // Counting with CR LF after the type keeps /Type /Pages from matching /Type /Page, and the
    // other way round.
    EXPECT_EQ(pdtest::Count(text, "/Type /Pages\r\n"), static_cast<size_t>(c.nodes));
    EXPECT_EQ(pdtest::Count(text, "/Type /Page\r\n"), static_cast<size_t>(c.pages));
    // Every node but the root names its parent; the root is written last, just before the catalog.
    EXPECT_EQ(pdtest::Count(text, "/Parent"), static_cast<size_t>(c.pages + c.nodes - 1));
    // The root is the last /Pages node in the file; its text up to endobj must name no parent and
    // carry the full page count.
    size_t root = text.rfind("/Type /Pages\r\n");
    size_t rootEnd = text.find("endobj", root);
    EXPECT_EQ(text.substr(root, rootEnd - root).find("/Parent"), std::string::npos);
    EXPECT_NE(text.find("/Count " + std::to_string(c.pages) + "\r\n", root), std::string::npos);
    std::string out;
    // qpdf's own report is printed when the check fails.
    EXPECT_EQ(pdtest::QpdfCheck(path, &out), 0) << out;
    EXPECT_EQ(pdtest::QpdfPages(path), c.pages);
    EXPECT_EQ(pdtest::PdfinfoPages(path), c.pages);

    // Our own reader walks the same tree.
    PDFile r;
    ASSERT_EQ(r.Open(path.c_str()), 1);
    // The reader starts from the root found by Open; PageCount must then equal the number of pages
    // written.
    ASSERT_EQ(r.ReadPages(r.m_pagesRoot), 1);
    EXPECT_EQ(r.PageCount(), c.pages);
}

// Six kids a node: 7 pages need two leaves under a root (3); 36 fill six leaves under one root
// (7); 37 need seven leaves, two middle nodes and a root (10); 217 need 37 leaves, then 7, then 2,
// then a root (47).
INSTANTIATE_TEST_SUITE_P(Sizes, PageTree,
                         ::testing::Values(TreeCase{1, 1}, TreeCase{6, 1}, TreeCase{7, 3}, TreeCase{8, 3},
                                           TreeCase{36, 7}, TreeCase{37, 10}, TreeCase{40, 10},
                                           TreeCase{217, 47}),
                         [](const ::testing::TestParamInfo<TreeCase>& info) {
                             // Test names come from the page count, such as Pages217.
                             return "Pages" + std::to_string(info.param.pages);
                         });

TEST(Writer, CopiedSubtreeCountsAsOneKid)
{
    TempDir dir;
    std::string path = dir.file("sub.pdf");
    PDFile f;
    ASSERT_EQ(f.Create(path.c_str()), 1);
    WritePage(f);
    // A node of four pages hangs under the leaf as one kid.
    int32_t node = f.NewId();
    // AddPage registers a node that stands for 4 pages and returns the node it hangs under.
    int32_t leaf = f.AddPage(node, 4);
    std::vector<int32_t> kids;
    for (int i = 0; i < 4; ++i)
        kids.push_back(f.NewId());
    ASSERT_TRUE(f.BeginObject(node, 0));
    f.WriteToken("<<");
    f.NewLine();
    f.WriteToken("/Type");
    f.WriteToken("/Pages");
    f.NewLine();
    f.WriteToken("/Kids");
    f.WriteToken("[");
    for (int32_t k : kids)
        f.WriteRef(k, 0);
    f.WriteToken("]");
    f.NewLine();
    // /Count and /Parent are written by hand because the test, not Close, writes this node.
    f.WriteToken("/Count 4");
    f.NewLine();
    f.WriteToken("/Parent");
    f.WriteRef(leaf, 0);
    f.NewLine();
    f.WriteToken(">>");
    f.EndObject();
    for (int32_t k : kids) {
        ASSERT_TRUE(f.BeginObject(k, 0));
        f.WriteToken("<< /Type /Page /Parent");
        f.WriteRef(node, 0);
        f.WriteToken("/MediaBox [0 0 50 50] >>");
        f.EndObject();
    }
    ASSERT_EQ(f.Close(), 1);
    std::string text = read_file(path);
    // The root counts the one plain page plus the four under the copied node: 5.
    EXPECT_NE(text.find("/Count 5\r\n"), std::string::npos);
    EXPECT_EQ(pdtest::QpdfCheck(path), 0);
    EXPECT_EQ(pdtest::QpdfPages(path), 5);
}

TEST(Writer, ColumnRuleBreaksBetweenTokensOnly)
{
    TempDir dir;
    std::string path = dir.file("cols.pdf");
    PDFile f;
    ASSERT_EQ(f.Create(path.c_str()), 1);
    int32_t n = f.NewId();
    ASSERT_TRUE(f.BeginObject(n, 0));
    f.WriteToken("[");
    // Sixty short names and one 91-byte token force several line breaks.
    for (int i = 0; i < 60; ++i)
        f.WriteToken(("/Name" + std::to_string(i)).c_str());
    std::string longToken(90, 'x');
    f.WriteToken(("/" + longToken).c_str());
    f.WriteToken("/After");
    f.WriteToken("]");
    f.EndObject();
    ASSERT_EQ(f.Close(), 1);
    std::string text = read_file(path);
    size_t start = text.find("1 0 obj\r\n") + 9;
    std::vector<std::string> lines = Lines(text.substr(start, text.find("endobj", start) - start));
    bool sawLong = false;
    for (const std::string& line : lines) {
        if (line.empty())
            continue;
        // Breaks fall only between tokens, so no line begins or ends in the blank that separated
        // them.
        EXPECT_NE(line.back(), ' ') << line;
        EXPECT_NE(line.front(), ' ') << line;
        // A token longer than the limit stands alone on its line; every other line keeps to 75
        // bytes.
        if (line == "/" + longToken)
            sawLong = true;
        else
            EXPECT_LE(line.size(), 75u) << line;
    }
    EXPECT_TRUE(sawLong);
    EXPECT_NE(text.find("/Name0 /Name1 /Name2"), std::string::npos);
    // The token after the long one starts a new line.
    EXPECT_NE(text.find("\r\n/After ]"), std::string::npos);
}

TEST(Writer, DictionaryOneEntryALineNestedInline)
{
    TempDir dir;
    std::string path = dir.file("dict.pdf");
    PDFile f;
    ASSERT_EQ(f.Create(path.c_str()), 1);
    // One dictionary holds predefined keys, an own key with a nested dictionary, an array and a
    // value of no type, all written through PDObject.
    PDValue* v = PDValue::NewDict();
    PDDict* d = v->GetDict();
    d->SaveAttrVal(eKeyType, PDValue::NewText("/Page"));
    d->SaveAttrVal(eKeyCount, PDValue::NewInt(3));
    PDValue* inner = PDValue::NewDict();
    inner->GetDict()->SaveAttrVal(inner->GetDict()->AddKey("/A"), PDValue::NewInt(1));
    inner->GetDict()->SaveAttrVal(inner->GetDict()->AddKey("/B"), PDValue::NewRef(7));
    d->SaveAttrVal(d->AddKey("/Inner"), inner);
    PDValue* arr = PDValue::NewArray();
    arr->Append(PDValue::NewInt(1));
    arr->Append(PDValue::NewText("(x)"));
    d->SaveAttrVal(d->AddKey("/Arr"), arr);
    // A default-built PDValue is written as null.
    PDValue* none = new PDValue;
    d->SaveAttrVal(d->AddKey("/Broken"), none);
    PDObject obj(v);
    ASSERT_EQ(obj.Write(f, 0), 1);
    // The reference to source object 7 got an output number when written; never written, it is free.
    ASSERT_EQ(f.Close(), 1);
    std::string text = read_file(path);
    // The outer dictionary puts one entry on each line; the nested dictionary and the array stay
    // on their entry's line, with blanks inside the brackets.
    EXPECT_NE(text.find("1 0 obj\r\n<<\r\n/Type /Page\r\n/Count 3\r\n/Inner << /A 1 /B 2 0 R >>\r\n"
                        "/Arr [ 1 (x) ]\r\n/Broken null\r\n>>\r\nendobj\r\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("0000000000 00000 f\r\n"), std::string::npos); // entry 2, free, last
    EXPECT_NE(text.find("0000000002 65535 f\r\n"), std::string::npos); // entry 0 names 2
}

TEST(Writer, NumbersFromRowsAndTwiceWritten)
{
    TempDir dir;
    std::string path = dir.file("rows.pdf");
    PDFile f;
    ASSERT_EQ(f.Create(path.c_str()), 1);
    // AddRow adds a second row, so the same source number 5 maps to different output numbers in
    // row 0 and row 1.
    int32_t row1 = f.m_objMap->AddRow();
    int32_t a = f.RefNum(5, 0);
    int32_t b = f.RefNum(5, row1);
    EXPECT_NE(a, b);
    // Asking again for the same pair returns the number already assigned.
    EXPECT_EQ(f.RefNum(5, 0), a);
    EXPECT_GE(a, PDObjMap::kOutputBase);
    EXPECT_EQ(f.NewId(), PDObjMap::kOutputBase + 3);
    // An output number given back to RefNum maps to itself.
    EXPECT_EQ(f.RefNum(a, 0), a);

    ASSERT_EQ(f.BeginObject(5, 0), 1);
    f.WriteToken("1");
    f.EndObject();
    // Object 5 of row 0 may be written once: a second BeginObject fails with eObjWritten, and so
    // does BeginObject on its output number a.
    EXPECT_EQ(f.BeginObject(5, 0), 0);
    EXPECT_EQ(f.Error(), eObjWritten);
    EXPECT_EQ(f.BeginObject(a, 0), 0);
    ASSERT_EQ(f.Close(), 1);
    std::string text = read_file(path);
    // Only one object was written, so its header appears just once.
    EXPECT_EQ(pdtest::Count(text, "1 0 obj\r\n"), 1u);
}

// PDF has no exponent form: a real copied in that form is written as a plain decimal, bounded.
TEST(Writer, ExponentNumbersBecomePlain)
{
    // 1e400 and -1e400 are bound to 3.4e38, written out in full; 1e-400 and 1e-12 round to 0.
    // Large results such as 3e9 keep a '.0', while 2448000 does not.
    const std::pair<const char*, const char*> cases[] = {
        {"2.448e+06", "2448000"},
        {"-1.5E-3", "-0.0015"},
        {"1e400", "340000000000000000000000000000000000000.0"},
        {"-1e400", "-340000000000000000000000000000000000000.0"},
        {"3e9", "3000000000.0"},
        {"1e-400", "0"},
        {"+2e1", "20"},
        {".5e1", "5"},
        {"1e-12", "0"}};
    for (const auto& [in, out] : cases) {
        PDString plain;
        EXPECT_TRUE(PDPlainNumber(PDString(in), plain)) << in;
        EXPECT_EQ(Str(plain), out) << in;
    }
    // Numbers without an exponent, names, strings and malformed forms are refused.
    for (const char* other : {"12.5", "/Name", "(1e5)", "e5", "1e5x", "true", "-"}) {
        PDString plain;
        EXPECT_FALSE(PDPlainNumber(PDString(other), plain)) << other;
    }
}

TEST(Writer, RealsInTheCLocale)
{
    struct {
        float x;
        const char* text;
    } cases[] = {{12, "12"},    {0.5f, "0.5"}, {2.25f, "2.25"}, {-3.10f, "-3.1"},
                 {0.001f, "0"}, {100, "100"},  {-0.5f, "-0.5"}, {1e20f, "100000002004087734272.0"}};
    for (auto& c : cases)
        EXPECT_EQ(Str(PDFormatReal(c.x)), c.text) << c.x;
    // 1e21 lies outside +-1e20 and takes "%f"; -1e20 still "%6.2f": both end up without decimals here,
    // and keep a ".0" so that no reader takes them for an integer beyond its range.
    char buf[64];
    // The expected text comes from the same printf formats, cut at the point, so the test holds
    // whatever digits the platform prints.
    std::snprintf(buf, sizeof buf, "%f", static_cast<double>(1e21f));
    std::string big = buf;
    big.erase(big.find('.'));
    EXPECT_EQ(Str(PDFormatReal(1e21f)), big + ".0");
    std::snprintf(buf, sizeof buf, "%6.2f", static_cast<double>(-1e20f));
    std::string neg = buf;
    neg.erase(neg.find('.'));
    EXPECT_EQ(Str(PDFormatReal(-1e20f)), neg + ".0");
    // PDFormatFixed keeps the requested number of decimals, trailing zeros included.
    EXPECT_EQ(Str(PDFormatFixed(0.2, 2)), "0.20");
}

// A name gets "#" and two hexadecimal digits for each byte that needs them, wherever the byte stands:
// before, inside or after a group of four, at every length.
TEST(Writer, NameEscapesAtEveryPosition)
{
    for (int length = 1; length <= 14; ++length) {
        // A slash followed by plain letters needs no escape, so PDEscapeName returns false.
        const std::string plain = "/" + std::string(static_cast<size_t>(length - 1), 'a');
        PDString out;
        EXPECT_FALSE(PDEscapeName(plain.data(), length, out)) << plain;
        for (int at = 1; at < length; ++at) {
            for (const int c : {0x20, 0x23, 0x7b, 0x2f, 0x7f, 0x80}) { // blank, #, {, /, DEL, a high byte
                std::string name = plain;
                name[static_cast<size_t>(at)] = static_cast<char>(c);
                // The expected text replaces the one changed byte with '#' and its two upper-case
                // hexadecimal digits.
                char hex[4];
                std::snprintf(hex, sizeof hex, "#%02X", c);
                std::string expected = name;
                expected.replace(static_cast<size_t>(at), 1, hex);
                PDString escaped;
                ASSERT_TRUE(PDEscapeName(name.data(), length, escaped)) << name << " at " << at;
                EXPECT_EQ(Str(escaped), expected) << "length " << length << ", at " << at;
            }
        }
    }
}

TEST(Writer, EscapedLiteralStrings)
{
    // With keepOctal, a backslash followed by an octal digit stays an escape; otherwise, and
    // before a non-octal digit or at the end, the backslash is doubled. Control characters get
    // their letter escapes and high bytes three octal digits.
    struct {
        std::string in;
        bool keepOctal;
        std::string out;
    } cases[] = {
        {"", false, "()"},
        {"a(b)c", false, "(a\\(b\\)c)"},
        {"back\\slash", false, "(back\\\\slash)"},
        {"\\101", false, "(\\\\101)"},
        {"\\101", true, "(\\101)"},
        {"\\9", true, "(\\\\9)"},
        {"end\\", true, "(end\\\\)"},
        {"\r\n\t\b\f", false, "(\\r\\n\\t\\b\\f)"},
        {"\xE4\x80", false, "(\\344\\200)"},
    };
    for (auto& c : cases) {
        PDString out;
        PDEscapeString(c.in.data(), static_cast<int32_t>(c.in.size()), out, c.keepOctal);
        EXPECT_EQ(Str(out), c.out) << c.in;
    }
    TempDir dir;
    std::string path = dir.file("lit.pdf");
    PDFile f;
    ASSERT_EQ(f.Create(path.c_str()), 1);
    ASSERT_TRUE(f.BeginObject(f.NewId(), 0));
    // WriteLiteral escapes as if keepOctal were false: the backslash is doubled and the
    // parentheses are escaped.
    f.WriteLiteral("\\101 (x)");
    f.EndObject();
    f.Close();
    EXPECT_NE(read_file(path).find("(\\\\101 \\(x\\))"), std::string::npos);
}

TEST(Writer, NumbersIgnoreTheProcessLocale)
{
    // A locale with a decimal comma, built at test time; skipped where locale sources are missing.
    TempDir dir;
    // localedef builds the locale into the temporary folder, and LOCPATH points setlocale there.
    auto r = tsupport::run_command({"localedef", "-i", "de_DE", "-f", "UTF-8", dir.file("de_DE.UTF-8")});
    tsupport::ScopedEnv locpath("LOCPATH", dir.path().c_str());
    if (!r.started || !std::setlocale(LC_ALL, "de_DE.UTF-8"))
        GTEST_SKIP() << "no locale with a decimal comma";
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 0.5);
    // The probe confirms that printf itself now writes a decimal comma.
    EXPECT_STREQ(probe, "0,5");
    EXPECT_EQ(Str(PDFormatReal(0.5f)), "0.5");
    EXPECT_EQ(Str(PDFormatFixed(1.0, 2)), "1.00");
    {
        // The page and header streams built by the print document must still use decimal points.
        PDPrintDoc doc;
        ASSERT_EQ(doc.Create(dir.file("locale.pdf").c_str()), 1);
        doc.GrayBar(1, 2, 3, 4, 0.5f);
        doc.SetLineWidth(0.25f);
        doc.HeaderHLine(0, 10, 5, 1.5f);
        std::string page(doc.m_pageStream->m_text.c_str());
        EXPECT_NE(page.find("0.50 g\n"), std::string::npos) << page;
        EXPECT_NE(page.find("0.25 w"), std::string::npos) << page;
        EXPECT_NE(std::string(doc.m_header->m_stream.m_text.c_str()).find(" 1.5 re f"), std::string::npos);
        EXPECT_EQ(doc.Close(), 1);
    }
    // The C locale is restored before the rest of the process runs.
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ(pdtest::QpdfCheck(dir.file("locale.pdf")), 0);
}

TEST(Writer, CreateFailsForAMissingFolder)
{
    TempDir dir;
    PDFile f;
    // Create under a missing folder returns 0 and sets an error; Close afterwards still returns 1.
    EXPECT_EQ(f.Create(dir.file("no/such/folder.pdf").c_str()), 0);
    EXPECT_NE(f.Error(), 0);
    EXPECT_EQ(f.Close(), 1);
}

TEST(Writer, FailedWriteMakesCloseFail)
{
    TempDir dir;
    const std::string path = dir.file("full.pdf");
    // The child limits its file size so that writes past 4096 bytes fail; the parent only inspects
    // its exit status.
    pid_t pid = fork();
    if (pid == 0) {
        // Ignoring SIGXFSZ makes an oversized write return an error instead of ending the process.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        PDFile f;
        if (f.Create(path.c_str()) != 1)
            _exit(1);
        for (int i = 0; i < 100; ++i)
            WritePage(f);
        // _exit skips the test framework's exit handlers in the child; status 0 means Close
        // reported the failure, 1 a failed Create, 2 a Close that succeeded.
        _exit(f.Close() == 0 ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // A Close that failed leaves no file behind.
    EXPECT_FALSE(tsupport::file_exists(path));
}

} // namespace
