// Files that qpdf reads without a warning, in forms the reader once refused: each is merged with
// qpdf's page count and gives an output that qpdf --check passes. Encrypted files and files without
// a trailer stay refused.
#include "PDPrintDoc.h"
#include "pdtest.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace
{

using tsupport::TempDir;
using tsupport::write_file;

// A file assembled object by object, closed by a classic table, a cross-reference stream or nothing.
struct Pdf {
    std::string bytes = "%PDF-1.5\n";
    std::map<int, long> at;

    // header: the object's header as written, "N 0 obj" and a line end when empty.
    void Obj(int n, const std::string& body, const std::string& header = "")
    {
        at[n] = static_cast<long>(bytes.size());
        bytes += (header.empty() ? std::to_string(n) + " 0 obj\n" : header) + body + "\nendobj\n";
    }
    static std::string Entry(long offset, int generation, char letter)
    {
        char line[32];
        std::snprintf(line, sizeof line, "%010ld %05d %c \n", offset, generation, letter);
        return line;
    }
    std::string Table() const
    {
        int last = at.rbegin()->first;
        std::string t = "0 " + std::to_string(last + 1) + "\n" + Entry(0, 65535, 'f');
        for (int n = 1; n <= last; ++n)
            t += at.count(n) ? Entry(at.at(n), 0, 'n') : Entry(0, 0, 'f');
        return t;
    }
    long Classic(const std::string& table, const std::string& trailer)
    {
        long xref = static_cast<long>(bytes.size());
        bytes +=
            "xref\n" + table + "trailer\n" + trailer + "\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
        return xref;
    }
};

std::string Deflate(const std::string& in)
{
    return pdtest::Deflate(in, 9);
}

std::string Hex(const std::string& in)
{
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : in) {
        out += digits[c >> 4];
        out += digits[c & 15];
        if (out.size() % 60 == 0)
            out += '\n';
    }
    return out + ">";
}

// The TIFF predictor's form of rows of `columns` bytes: each byte as its difference to the one before.
std::string TiffDifferences(const std::string& in, size_t columns)
{
    std::string out = in;
    for (size_t row = 0; row + columns <= in.size(); row += columns)
        for (size_t k = columns - 1; k > 0; --k)
            out[row + k] = static_cast<char>(in[row + k] - in[row + k - 1]);
    return out;
}

// Catalog 1, pages 2 and two pages 3 and 4 sharing the contents 5.
void TwoPages(Pdf& pdf)
{
    pdf.Obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    pdf.Obj(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>");
    pdf.Obj(3, pdtest::PageBody(2, 5, "<< >>", " /Tag (first)"));
    pdf.Obj(4, pdtest::PageBody(2, 5, "<< >>", " /Tag (second)"));
    pdf.Obj(5, "<< /Length 15 >>\nstream\n0 0 m 99 99 l S\nendstream");
}

struct XrefStream {
    std::string filter = "/Filter /FlateDecode";
    std::function<std::string(const std::string&)> encode = Deflate;
    std::string parms;
    int predictorColumns = 0;                      // rows differenced for /Predictor 2
    long early = 0;                                // startxref this many bytes before the object
    int size = 0;                                  // /Size when not 0, else one above the highest number
    std::map<int, std::pair<int, int>> compressed; // object: its object stream and index there
};

// Ends the file with a cross-reference stream (widths 1 4 2) listing every object, itself included.
std::string WithXrefStream(Pdf pdf, const XrefStream& x)
{
    const int self = pdf.at.rbegin()->first + 1;
    pdf.at[self] = static_cast<long>(pdf.bytes.size());
    std::string rows;
    for (int n = 0; n <= self; ++n) {
        const bool used = n > 0 && pdf.at.count(n);
        const auto packed = x.compressed.find(n);
        int type = used ? 1 : 0;
        uint32_t field = used ? static_cast<uint32_t>(pdf.at[n]) : 0, index = n == 0 ? 0xFFFF : 0;
        if (packed != x.compressed.end()) {
            type = 2;
            field = static_cast<uint32_t>(packed->second.first);
            index = static_cast<uint32_t>(packed->second.second);
        }
        rows += static_cast<char>(type);
        for (int s = 24; s >= 0; s -= 8)
            rows += static_cast<char>((field >> s) & 0xFF);
        rows += static_cast<char>(index >> 8);
        rows += static_cast<char>(index & 0xFF);
    }
    if (x.predictorColumns)
        rows = TiffDifferences(rows, static_cast<size_t>(x.predictorColumns));
    std::string data = x.encode ? x.encode(rows) : rows;
    const long xref = pdf.at[self];
    pdf.bytes += std::to_string(self) + " 0 obj\n<< /Type /XRef /Size " +
                 std::to_string(x.size ? x.size : self + 1) + " /W [1 4 2] /Root 1 0 R " + x.filter + " " +
                 x.parms + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
                 "\nendstream\nendobj\n";
    pdf.bytes += "startxref\n" + std::to_string(xref - x.early) + "\n%%EOF\n";
    return pdf.bytes;
}

// Two pages whose page objects lie in an object stream with the given filter.
std::string WithObjectStream(const std::string& filter,
                             const std::function<std::string(const std::string&)>& encode)
{
    Pdf pdf;
    pdf.Obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    pdf.Obj(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>");
    std::string first = pdtest::PageBody(2, 5, "<< >>") + " ";
    std::string second = pdtest::PageBody(2, 5, "<< >>");
    std::string header = "3 0 4 " + std::to_string(first.size()) + " ";
    std::string data = encode(header + first + second);
    pdf.Obj(5, "<< /Length 15 >>\nstream\n0 0 m 99 99 l S\nendstream");
    pdf.Obj(6, "<< /Type /ObjStm /N 2 /First " + std::to_string(header.size()) + " " + filter + " /Length " +
                   std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream");
    XrefStream x;
    x.compressed = {{3, {6, 0}}, {4, {6, 1}}};
    return WithXrefStream(pdf, x);
}

struct ValidCase {
    const char* name;
    std::function<std::string()> make;
};

void PrintTo(const ValidCase& c, std::ostream* os)
{
    *os << c.name;
}

class ValidFile : public ::testing::TestWithParam<ValidCase>
{
};

TEST_P(ValidFile, MergesWithQpdfsPageCount)
{
    TempDir dir;
    const std::string src = dir.file("valid.pdf"), out = dir.file("out.pdf");
    ASSERT_TRUE(write_file(src, GetParam().make()));
    std::string report;
    ASSERT_EQ(pdtest::QpdfCheck(src, &report), 0) << report;
    const int pages = pdtest::QpdfWalkedPages(src);
    ASSERT_GT(pages, 0);
    PDPrintDoc doc;
    ASSERT_EQ(doc.Create(out.c_str()), 1);
    testing::internal::CaptureStderr();
    const int merged = doc.Merge(src.c_str(), 1, -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(merged, 1) << err;
    ASSERT_EQ(doc.Close(), 1);
    EXPECT_EQ(pdtest::QpdfCheck(out, &report), 0) << report;
    EXPECT_EQ(pdtest::QpdfWalkedPages(out), pages) << err;
    EXPECT_EQ(pdtest::QpdfPages(out), pages);
    // What the pages hold arrives too: the first looks as in the source.
    EXPECT_EQ(pdtest::Render(out, 1, dir.file("o")), pdtest::Render(src, 1, dir.file("s")));
}

INSTANTIATE_TEST_SUITE_P(
    Forms, ValidFile,
    ::testing::Values(
        // An update whose table begins with an empty "0 0" subsection, as some writers append.
        ValidCase{"EmptySubsectionInAnUpdate",
                  [] {
                      Pdf pdf;
                      TwoPages(pdf);
                      long first = pdf.Classic(pdf.Table(), "<< /Size 6 /Root 1 0 R >>");
                      pdf.Obj(6, "<< /Title (update) >>");
                      pdf.Classic("0 0\n6 1\n" + Pdf::Entry(pdf.at[6], 0, 'n'),
                                  "<< /Size 7 /Root 1 0 R /Info 6 0 R /Prev " + std::to_string(first) +
                                      " >>");
                      return pdf.bytes;
                  }},
        ValidCase{"EmptySubsectionAlone",
                  [] {
                      Pdf pdf;
                      TwoPages(pdf);
                      long first = pdf.Classic(pdf.Table(), "<< /Size 6 /Root 1 0 R >>");
                      pdf.Classic("0 0\n", "<< /Size 6 /Root 1 0 R /Prev " + std::to_string(first) + " >>");
                      return pdf.bytes;
                  }},
        ValidCase{"XrefStreamOffsetOneByteEarly",
                  [] {
                      Pdf pdf;
                      TwoPages(pdf);
                      XrefStream x;
                      x.early = 1;
                      return WithXrefStream(pdf, x);
                  }},
        ValidCase{"FilterNull",
                  [] {
                      Pdf pdf;
                      TwoPages(pdf);
                      XrefStream x;
                      x.filter = "/Filter null";
                      x.encode = nullptr;
                      return WithXrefStream(pdf, x);
                  }},
        ValidCase{"AbbreviatedFlate",
                  [] {
                      Pdf pdf;
                      TwoPages(pdf);
                      XrefStream x;
                      x.filter = "/Filter /Fl";
                      return WithXrefStream(pdf, x);
                  }},
        ValidCase{"AbbreviatedHexOverFlate",
                  [] {
                      Pdf pdf;
                      TwoPages(pdf);
                      XrefStream x;
                      x.filter = "/Filter [/AHx /Fl]";
                      x.encode = [](const std::string& d) { return Hex(Deflate(d)); };
                      return WithXrefStream(pdf, x);
                  }},
        // Free entries between object 5 and object 60 give runs of zero bytes longer than one run holds.
        ValidCase{"AbbreviatedRunLength",
                  [] {
                      Pdf pdf;
                      TwoPages(pdf);
                      pdf.Obj(60, "<< /Title (after a gap) >>");
                      XrefStream x;
                      x.filter = "/Filter /RL";
                      x.encode = pdtest::RunLengthEncode;
                      return WithXrefStream(pdf, x);
                  }},
        // Every PNG row type in turn, Paeth included, over rows that hold runs of equal bytes.
        ValidCase{"PngPredictorOfEveryType",
                  [] {
                      Pdf pdf;
                      TwoPages(pdf);
                      XrefStream x;
                      x.parms = "/DecodeParms << /Predictor 12 /Columns 7 >>";
                      x.encode = [](const std::string& rows) {
                          return Deflate(pdtest::PngEncode(rows, 7, 1, {0, 1, 2, 3, 4, 4, 3}));
                      };
                      return WithXrefStream(pdf, x);
                  }},
        ValidCase{"TiffPredictor",
                  [] {
                      Pdf pdf;
                      TwoPages(pdf);
                      XrefStream x;
                      x.parms = "/DecodeParms << /Predictor 2 /Columns 7 >>";
                      x.predictorColumns = 7;
                      return WithXrefStream(pdf, x);
                  }},
        ValidCase{"ObjectStreamAbbreviatedFlate", [] { return WithObjectStream("/Filter /Fl", Deflate); }},
        ValidCase{"ObjectStreamHex", [] { return WithObjectStream("/Filter /ASCIIHexDecode", Hex); }},
        ValidCase{"ObjectStreamFilterNull",
                  [] { return WithObjectStream("/Filter null", [](const std::string& d) { return d; }); }},
        // White space other than blanks and line ends, and reals written from their point or a sign.
        ValidCase{"TabsFormFeedsAndPointNumbers",
                  [] {
                      Pdf pdf;
                      pdf.Obj(1, "<<\t/Type /Catalog\f/Pages 2 0 R >>");
                      pdf.Obj(2, "<< /Type /Pages /Kids [3\t0\tR] /Count 1 >>");
                      pdf.Obj(3, "<<\t/Type\t/Page /Parent 2 0 R /MediaBox [0 0 +200 200.] "
                                 "/Tag [.5 -.5 +.5] /Contents 4 0 R >>");
                      pdf.Obj(4, "<< /Length 15 >>\nstream\n0 0 m 99 99 l S\nendstream");
                      pdf.Classic(pdf.Table(), "<< /Size 5 /Root 1 0 R >>");
                      return pdf.bytes;
                  }},
        // Names spelt with "#" escapes, as keys and as values: the catalog, the tree, the page, the
        // stream length and a font resource whose decoded name holds a "#" and a blank.
        ValidCase{"EscapedNames",
                  [] {
                      Pdf pdf;
                      const std::string text = "BT /F#231#20a 24 Tf 20 100 Td (Escaped) Tj ET";
                      pdf.Obj(1, "<< /Ty#70e /Cat#61log /P#61ges 2 0 R >>");
                      pdf.Obj(2, "<< /Type /P#61ges /Ki#64s [3 0 R] /Co#75nt 1 >>");
                      pdf.Obj(3, "<< /Type /Pag#65 /Parent 2 0 R /MediaBox [0 0 200 200] /C#6fntents 4 0 R "
                                 "/Resources << /Font << /F#231#20a 5 0 R >> >> >>");
                      pdf.Obj(4, "<< /L#65ngth " + std::to_string(text.size()) + " >>\nstream\n" + text +
                                     "\nendstream");
                      pdf.Obj(5, "<< /Type /Font /Subtype /Type1 /BaseF#6fnt /Helv#65tica >>");
                      pdf.Classic(pdf.Table(), "<< /Size 6 /R#6fot 1 0 R >>");
                      return pdf.bytes;
                  }},
        // Comments where white space may stand: after "obj", inside headers and references.
        ValidCase{"CommentsInObjectHeaders",
                  [] {
                      Pdf pdf;
                      pdf.Obj(1, "<< /Type /Catalog /Pages 2 0 R >>", "1 0 obj%c\n");
                      pdf.Obj(2, "<< /Type /Pages /Kids [3 % c\n0 % d\nR] /Count 1 >>", "2 % c\n0 obj\n");
                      pdf.Obj(3, pdtest::PageBody(2, 4, "<< >>"), "3%c\n0 % d\nobj%e\n");
                      pdf.Obj(4, "<< /Length 5 0 R%c\n>>\nstream\n0 0 m 99 99 l S\nendstream", "4 0 obj ");
                      pdf.Obj(5, "15", "5 0 obj%c\n");
                      pdf.Classic(pdf.Table(), "<< /Size 6 /Root 1 0 R%c\n>>");
                      return pdf.bytes;
                  }},
        // Object numbers far above what a file of this size could list one by one.
        ValidCase{"HighNumbersInASmallFile",
                  [] {
                      Pdf pdf;
                      pdf.Obj(9001, "<< /Type /Catalog /Pages 9002 0 R >>");
                      pdf.Obj(9002, "<< /Type /Pages /Kids [9003 0 R] /Count 1 >>");
                      pdf.Obj(9003, pdtest::PageBody(9002, 9004, "<< >>"));
                      pdf.Obj(9004, "<< /Length 15 >>\nstream\n0 0 m 99 99 l S\nendstream");
                      std::string table = "0 1\n" + Pdf::Entry(0, 65535, 'f') + "9001 4\n";
                      for (int n = 9001; n <= 9004; ++n)
                          table += Pdf::Entry(pdf.at[n], 0, 'n');
                      pdf.Classic(table, "<< /Size 9005 /Root 9001 0 R >>");
                      return pdf.bytes;
                  }}),
    [](const ::testing::TestParamInfo<ValidCase>& info) { return std::string(info.param.name); });

// A table whose subsection runs past the trailer's /Size (qpdf warns of the count, and reads on) still
// gives the objects it lists: the pages arrive with their contents, as from the same file with a right
// /Size.
TEST(ValidFiles, SubsectionPastTheSizeKeepsItsObjects)
{
    auto classic = [](int size) {
        Pdf pdf;
        TwoPages(pdf);
        pdf.Classic(pdf.Table(), "<< /Size " + std::to_string(size) + " /Root 1 0 R >>");
        return pdf.bytes;
    };
    auto stream = [](int size) {
        Pdf pdf;
        TwoPages(pdf);
        XrefStream x;
        x.size = size;
        x.parms = "/Index [0 7]";
        return WithXrefStream(pdf, x);
    };
    // Objects 4 (the second page) and 5 (the contents of both) lie past the short /Size.
    const struct {
        const char* name;
        std::string past, right;
    } cases[] = {{"classic", classic(4), classic(6)}, {"stream", stream(5), stream(7)}};
    for (const auto& c : cases) {
        TempDir dir;
        const std::string past = dir.file("past.pdf"), right = dir.file("right.pdf"),
                          out = dir.file("out.pdf");
        ASSERT_TRUE(write_file(past, c.past));
        ASSERT_TRUE(write_file(right, c.right));
        ASSERT_EQ(pdtest::QpdfCheck(right), 0) << c.name;
        PDPrintDoc doc;
        ASSERT_EQ(doc.Create(out.c_str()), 1);
        testing::internal::CaptureStderr();
        EXPECT_EQ(doc.Merge(past.c_str(), 1, -1), 1) << c.name;
        std::string err = testing::internal::GetCapturedStderr();
        ASSERT_EQ(doc.Close(), 1);
        std::string report;
        EXPECT_EQ(pdtest::QpdfCheck(out, &report), 0) << c.name << report;
        EXPECT_EQ(pdtest::QpdfPages(out), 2) << c.name << err;
        EXPECT_EQ(pdtest::DanglingReferences(out), std::vector<long>{}) << c.name;
        for (int p = 1; p <= 2; ++p)
            EXPECT_EQ(pdtest::Render(out, p, dir.file("o")), pdtest::Render(right, p, dir.file("s")))
                << c.name << " page " << p;
    }
}

TEST(ValidFiles, EncryptedAndTrailerlessStayRefused)
{
    TempDir dir;
    Pdf encrypted;
    TwoPages(encrypted);
    encrypted.Obj(6, "<< /Filter /Standard /V 1 /R 2 /O <00> /U <00> /P -4 >>");
    encrypted.Classic(encrypted.Table(), "<< /Size 7 /Root 1 0 R /Encrypt 6 0 R /ID [<01><01>] >>");
    Pdf bare;
    TwoPages(bare);
    const std::string xref = std::to_string(bare.bytes.size());
    bare.bytes += "xref\n" + bare.Table() + "startxref\n" + xref + "\n%%EOF\n";
    for (const auto& [name, bytes] : {std::pair<std::string, std::string>{"encrypted.pdf", encrypted.bytes},
                                      std::pair<std::string, std::string>{"bare.pdf", bare.bytes}}) {
        const std::string src = dir.file(name);
        ASSERT_TRUE(write_file(src, bytes));
        PDPrintDoc doc;
        ASSERT_EQ(doc.Create(dir.file(name + ".out.pdf").c_str()), 1);
        testing::internal::CaptureStderr();
        EXPECT_EQ(doc.Merge(src.c_str(), 1, -1), 0) << name;
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(doc.Close(), 1);
    }
}

} // namespace
