// Form XObjects: a page of another file turned into one object of the output, and its names.
#include "PDDict.h"
#include "PDFile.h"
#include "PDFilters.h"
#include "PDFontObject.h"
#include "PDObject.h"
#include "PDOutFile.h"
#include "PDStream.h"
#include "PDValue.h"
#include "PDXObjList.h"
#include "PDXObjSource.h"
#include "pdtest.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{

using pdtest::PdfBuilder;
using tsupport::read_file;
using tsupport::TempDir;
using tsupport::write_file;

// Tests PDXObjSource, which turns a page of another PDF into a form XObject in an output file, and
// PDXObjList, which names the forms and adds them to a page's resources. Source builds a one-page
// file from a Page description. Make writes that file, runs MakeFormXObject into one output and
// list, and collects the list's Do operators. It then closes the output and reads the form object
// back with PDFile, inflating the stream when it carries a filter. Each test checks the form's
// dictionary, its content bytes or the error reported for a bad source.
struct Page {
    std::vector<std::string> streams = {"0 g 10 10 50 50 re f"};
    std::string pageExtra = " /MediaBox [0 0 612 792]";
    bool inheritResources = false;
};

// A one-page source; its resources name a font by reference.
std::string Source(const Page& p)
{
    PdfBuilder b;
    b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
    // The resources name font object 3; they sit on the page, or on the pages root when
    // inheritResources is set, so the form must then find them by inheritance.
    std::string res = "<< /Font << /F1 3 0 R >> /ProcSet [/PDF /Text] >>";
    b.Add(2, "<< /Type /Pages /Kids [4 0 R] /Count 1" + (p.inheritResources ? " /Resources " + res : "") +
                 " >>");
    b.Add(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Tag (logofont) >>");
    std::string contents;
    // One stream is referenced directly; several form a /Contents array, numbered from 10 upward.
    if (p.streams.size() == 1) {
        contents = "10 0 R";
    } else {
        contents = "[";
        for (size_t i = 0; i < p.streams.size(); ++i)
            contents += " " + std::to_string(10 + i) + " 0 R";
        contents += " ]";
    }
    b.Add(4, "<< /Type /Page /Parent 2 0 R" + p.pageExtra + " /Contents " + contents +
                 (p.inheritResources ? "" : " /Resources " + res) + " >>");
    for (size_t i = 0; i < p.streams.size(); ++i)
        b.AddStream(10 + static_cast<int>(i), "<< >>", p.streams[i]);
    return b.Build(1);
}

// Results of one Make run; object holds the form's text from its 'N 0 obj' line up to endobj.
struct Form {
    int result = 0;
    int error = 0;
    std::string file;    // the whole output
    std::string object;  // the form's object text
    std::string content; // its stream, inflated
    std::string doOps;
};

// Makes `count` forms of page 0 of the source into a fresh output and reads the first back.
Form Make(const std::string& source, const char* name = "/Xqx", int pageIndex = 0, int count = 1)
{
    Form f;
    TempDir dir;
    std::string src = dir.file("logo.pdf"), out = dir.file("out.pdf");
    EXPECT_TRUE(write_file(src, source));
    PDOutFile output;
    EXPECT_EQ(output.Create(out.c_str()), 1);
    PDXObjSource xs;
    EXPECT_EQ(xs.Open(src.c_str()), 1);
    PDXObjList list;
    for (int i = 0; i < count; ++i)
        f.result = xs.MakeFormXObject(list, output, name, nullptr, pageIndex);
    f.error = xs.Error();
    PDString ops;
    list.GetDoOps(ops);
    f.doOps = std::string(ops.c_str(), static_cast<size_t>(ops.Length()));
    EXPECT_EQ(output.Close(), 1);
    f.file = read_file(out);
    size_t start = f.file.find("<< /Type /XObject /Subtype /Form");
    if (start == std::string::npos)
        return f;
    // The form's dictionary begins right after its header line, so searching back from 3 bytes
    // before it finds the CR LF that ends the line before, and 2 bytes on is 'N 0 obj'.
    start = f.file.rfind("\r\n", start - 3) + 2; // the object header line
    f.object = f.file.substr(start, f.file.find("endobj", start) - start);
    EXPECT_EQ(pdtest::QpdfCheck(out), 0);
    PDFile reader;
    if (!reader.Open(out.c_str()))
        return f;
    // The object text starts with its number, which atoi reads.
    int number = std::atoi(f.object.c_str());
    PDObject obj;
    if (reader.ReadObject(obj, number) && obj.m_value) {
        PDStream s;
        // A filtered stream is decoded; otherwise the raw stream bytes are taken as they are.
        if (obj.m_value->GetVal(eKeyFilter))
            s.Decode(obj.m_value);
        else
            s.m_text.Assign(obj.m_value->StreamSize(),
                            reinterpret_cast<const char*>(obj.m_value->StreamData()));
        f.content = std::string(s.m_text.c_str(), static_cast<size_t>(s.m_text.Length()));
    }
    return f;
}

TEST(XObj, OnePageLogo)
{
    Page p;
    // 200 leading blanks make the content compress well, so the form gets a Flate filter.
    p.streams = {std::string(200, ' ') + "0 g 10 10 50 50 re f"};
    Form f = Make(Source(p));
    EXPECT_EQ(f.result, 1);
    // The box comes from /MediaBox, the matrix is the identity, and the page's resources are
    // copied in.
    EXPECT_NE(
        f.object.find("<< /Type /XObject /Subtype /Form\r\n/Name /Xqx\r\n/FormType 1\r\n"
                      "/BBox [ 0 0 612 792 ]\r\n/Matrix [ 1 0 0 1 0 0 ]\r\n/Resources << /Font << /F1 "),
        std::string::npos)
        << f.object;
    EXPECT_NE(f.object.find("/Filter /FlateDecode"), std::string::npos);
    EXPECT_EQ(f.content, p.streams[0]) << f.object;
    EXPECT_EQ(f.doOps, "/Xqx Do");
    // The font is written once, as an object of its own.
    EXPECT_EQ(pdtest::Count(f.file, "/Tag (logofont)"), 1u);
    // The font reference in the form names the written font object.
    size_t ref = f.object.find("/F1 ") + 4;
    int fontNumber = std::atoi(f.object.c_str() + ref);
    EXPECT_NE(f.file.find("\r\n" + std::to_string(fontNumber) + " 0 obj\r\n"), std::string::npos);
}

TEST(XObj, BoxFromCropBoxAndInheritedResources)
{
    Page p;
    // /CropBox takes precedence over /MediaBox for /BBox, and the resources come from the pages
    // root.
    p.pageExtra = " /MediaBox [0 0 612 792] /CropBox [10 20 300.5 400]";
    p.inheritResources = true;
    Form f = Make(Source(p));
    EXPECT_EQ(f.result, 1);
    EXPECT_NE(f.object.find("/BBox [ 10 20 300.5 400 ]"), std::string::npos) << f.object;
    EXPECT_NE(f.object.find("/Resources << /Font << /F1 "), std::string::npos);
}

TEST(XObj, ContentsJoinedAndUncompressedWhenItDoesNotShrink)
{
    Page p;
    p.streams = {"q", "0 g\n", "Q"};
    Form f = Make(Source(p));
    EXPECT_EQ(f.result, 1);
    // Three streams are joined into 8 bytes, which Flate would not shrink, so they are stored
    // without a filter and with /Length 8.
    EXPECT_EQ(f.content, "q \n0 g\nQ");
    EXPECT_EQ(f.object.find("/Filter"), std::string::npos);
    EXPECT_NE(f.object.find("/Length 8\r\n"), std::string::npos);
}

struct CutCase {
    const char* name;
    std::string in;
    std::string out;
};

// Printed readably, so test names and failure reports stay the same from build to build.
void PrintTo(const CutCase& c, std::ostream* os)
{
    *os << c.name;
}

class WhiteBackground : public ::testing::TestWithParam<CutCase>
{
};

TEST_P(WhiteBackground, FilledWhiteRectangleIsCut)
{
    Page p;
    p.streams = {GetParam().in};
    Form f = Make(Source(p));
    // A full-page rectangle filled white right after the white fill colour is cut from the
    // content; everything else stays.
    EXPECT_EQ(f.result, 1);
    EXPECT_EQ(f.content, GetParam().out);
}

// '1 g' or '1.0 g', a full-page 're', then 'f' or 'f*' is cut, and the operators after it stay
// unchanged; the cases named ...IsKept leave the content as it was.
INSTANTIATE_TEST_SUITE_P(
    Cases, WhiteBackground,
    ::testing::Values(CutCase{"White", "1 g 0 0 612 792 re f 0 g BT /F1 12 Tf ET", "1 g 0 g BT /F1 12 Tf ET"},
                      CutCase{"WhiteEvenOdd", "1.0 g\n0 0 612 792 re\nf*\n0 g 5 5 m", "1.0 g\n0 g 5 5 m"},
                      CutCase{"AfterStateOperators", "q 1 0 0 1 0 0 cm 1 g 0 0 612 792 re f 0 g",
                              "q 1 0 0 1 0 0 cm 1 g 0 g"},
                      CutCase{"GrayIsKept", "0.5 g 0 0 612 792 re f 0 g", "0.5 g 0 0 612 792 re f 0 g"},
                      CutCase{"TextFirstIsKept", "BT ET 1 g 0 0 1 1 re f", "BT ET 1 g 0 0 1 1 re f"},
                      CutCase{"ClipIsKept", "1 g 0 0 612 792 re W n 0 g 5 5 m",
                              "1 g 0 0 612 792 re W n 0 g 5 5 m"},
                      CutCase{"RectangleAtTheEnd", "1 g 0 0 612 792 re f", "1 g "},
                      CutCase{"ArrayOperandAfter", "1 g 0 0 612 792 re f [3] 0 d 0 g", "1 g [3] 0 d 0 g"}),
    [](const ::testing::TestParamInfo<CutCase>& info) { return info.param.name; });

TEST(XObj, PageIndexOutsideTheDocument)
{
    // Index 1 is past the only page and -1 is negative: both give eBadArg and no form.
    Form f = Make(Source(Page{}), "/Xqx", 1);
    EXPECT_EQ(f.result, 0);
    EXPECT_EQ(f.error, eBadArg);
    EXPECT_EQ(f.object, "");
    Form g = Make(Source(Page{}), "/Xqx", -1);
    EXPECT_EQ(g.error, eBadArg);
}

// The logo's page is found by the rule every page walk follows, from the pages root as the merge reads
// it: the page drawn is the first one the merge copies.
TEST(XObj, FirstPageOfEveryTreeShape)
{
    const std::string drawn = "0 g 10 10 50 50 re f";
    const std::string page = "/MediaBox [0 0 612 792] /Resources << >> /Contents 10 0 R";
    const std::string other = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << >> >>";
    struct Case {
        const char* what;
        std::vector<std::pair<int, std::string>> objects;
    } cases[] = {
        {"a pages root written in the catalog",
         {{1, "<< /Type /Catalog /Pages << /Type /Pages /Kids [3 0 R] /Count 1 >> >>"},
          {3, "<< /Type /Page " + page + " >>"}}},
        {"an empty pages node before the page",
         {{2, "<< /Type /Pages /Kids [4 0 R 3 0 R] /Count 1 >>"},
          {4, "<< /Type /Pages /Parent 2 0 R /Kids [] /Count 0 >>"},
          {3, "<< /Type /Page /Parent 2 0 R " + page + " >>"}}},
        {"a page that carries /Kids",
         {{2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
          {3, "<< /Type /Page /Parent 2 0 R " + page + " /Kids [5 0 R] >>"},
          {5, other}}},
        {"nodes and a page of neither type",
         {{2, "<< /Kids [4 0 R] >>"},
          {4, "<< /Parent 2 0 R /Kids [3 0 R] >>"},
          {3, "<< /Parent 4 0 R " + page + " >>"}}},
        {"a /Type /Pages leaf without /Kids before the page",
         {{2, "<< /Type /Pages /Kids [5 0 R 3 0 R] /Count 1 >>"},
          {5, "<< /Type /Pages /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << >> >>"},
          {3, "<< /Type /Page /Parent 2 0 R " + page + " >>"}}},
        {"a page written in the /Kids array, a wrong /Count",
         {{2, "<< /Type /Pages /Kids [<< /Type /Page " + page + " >> 5 0 R] /Count 0 >>"}, {5, other}}},
        {"kids in an array object, a node listing back to the root first",
         {{2, "<< /Type /Pages /Kids 6 0 R /Count 1 >>"},
          {6, "[4 0 R 3 0 R]"},
          {4, "<< /Type /Pages /Parent 2 0 R /Kids [2 0 R] /Count 1 >>"},
          {3, "<< /Type /Page /Parent 2 0 R " + page + " >>"}}},
    };
    // Each case supplies the tree under catalog 1; only the drawn page refers to stream 10, so
    // matching content shows which page was taken.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PdfBuilder b;
        b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
        for (const auto& [n, body] : c.objects)
            b.Add(n, body);
        b.AddStream(10, "<< >>", drawn);
        Form f = Make(b.Build(1));
        EXPECT_EQ(f.result, 1);
        EXPECT_EQ(f.content, drawn) << f.object;
    }
}

TEST(XObj, PageWithoutContents)
{
    PdfBuilder b;
    b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.Add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.Add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Resources << >> >>");
    // A page with no /Contents yields no form and eBadObject.
    Form f = Make(b.Build(1));
    EXPECT_EQ(f.result, 0);
    EXPECT_EQ(f.error, eBadObject);
}

TEST(XObj, SecondFormAndLongNames)
{
    // Two forms of the same page: the second name is the base name with '1' appended, and both
    // share one font object.
    Form f = Make(Source(Page{}), "/Xqx", 0, 2);
    EXPECT_EQ(f.doOps, "/Xqx Do /Xqx1 Do");
    EXPECT_NE(f.file.find("/Name /Xqx1\r\n"), std::string::npos);
    EXPECT_EQ(pdtest::Count(f.file, "/Tag (logofont)"), 1u); // shared, written once

    PDXObjList list;
    list.SetName("/ABCDEFGHIJKLMNOPQRS");
    // The output numbers of the two forms are set directly.
    list.m_numbers = {1000001, 1000002};
    // A name with a suffix is cut to 15 bytes before the digit is added, '/ABCDEFGHIJKLMN' plus
    // '1'; the first name keeps all 20 bytes.
    EXPECT_EQ(std::string(list.NameAt(1).c_str()), "/ABCDEFGHIJKLMN1");
    EXPECT_EQ(std::string(list.NameAt(0).c_str()), "/ABCDEFGHIJKLMNOPQRS");
}

TEST(XObj, AddToPageGivesEveryFormAndProcSet)
{
    TempDir dir;
    PdfBuilder b;
    b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.Add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.Add(3, "<< /Type /Page /Parent 2 0 R /Resources << /ProcSet [/PDF] >> >>");
    std::string src = dir.file("p.pdf");
    ASSERT_TRUE(write_file(src, b.Build(1)));
    PDXObjSource copier;
    ASSERT_EQ(copier.Open(src.c_str()), 1);
    // GetObj gives the source page as an object whose resources can be changed.
    PDFontObject* page = copier.GetObj(3);
    ASSERT_NE(page, nullptr);
    PDXObjList list;
    list.SetName("/Xqx");
    list.m_numbers = {1000005, 1000007};
    PDValue* formRes = PDValue::NewDict();
    PDValue* procs = PDValue::NewArray();
    procs->Append(PDValue::NewText("/PDF"));
    procs->Append(PDValue::NewText("/ImageB"));
    formRes->GetDict()->SaveAttrVal(eKeyProcSet, procs);
    // The forms' resources carry a ProcSet to be merged into the page's.
    list.m_resources = formRes;
    // AddToPage puts each name with its number under the page's /XObject and merges ProcSet:
    // [/PDF] with [/PDF /ImageB] gives two entries, with /PDF not doubled.
    list.AddToPage(page);
    PDValue* res = page->GetResources();
    ASSERT_NE(res, nullptr);
    PDValue* xo = res->GetVal(eKeyXObject);
    ASSERT_NE(xo, nullptr);
    EXPECT_EQ(xo->GetDict()->Find("/Xqx")->Number(), 1000005);
    EXPECT_EQ(xo->GetDict()->Find("/Xqx1")->Number(), 1000007);
    PDValue* ps = res->GetVal(eKeyProcSet);
    ASSERT_EQ(ps->Number(), 2);
    EXPECT_TRUE(ps->GetFirstEl()->GetNext()->Text().Equals("/ImageB"));
    delete formRes;
}

// A small Flate stream of 300,000 "[" as the logo's content: read safely, and the form still made.
TEST(XObj, DeeplyNestedContentIsReadSafely)
{
    // 300,000 '[' compress to under 2,000 bytes, so a small file holds content nested very deep.
    PDString deep(("q " + std::string(300000, '[')).c_str()), packed;
    PDCompressText(deep, packed);
    ASSERT_GT(packed.Length(), 0);
    ASSERT_LT(packed.Length(), 2000);
    PdfBuilder b;
    b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.Add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.Add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 4 0 R /Resources << >> >>");
    b.AddStream(4, "<< /Filter /FlateDecode >>",
                std::string(packed.Data(), static_cast<size_t>(packed.Length())));
    // Messages the reader prints on stderr are captured and dropped.
    testing::internal::CaptureStderr();
    Form f = Make(b.Build(1));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(f.result, 1);
    // The form still carries the whole content, as its length shows.
    EXPECT_EQ(f.content.size(), static_cast<size_t>(deep.Length()));
}

} // namespace
