// The form of the written PDF: object order and numbers, the page tree, the trailer, and the
// placement of the image for each stretch mode.
#include "convtest.h"
#include "pdfkit.h"
#include "programexit.h"
#include "tifvert.h"

#include <cmath>
#include <sstream>

using namespace convtest;

namespace
{

class Layout : public ::testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        fixtures = new TempDir;
        // At 300 per inch, 2560 by 3300 pixels come to 2560*72/300 = 614.4 by 3300*72/300 = 792
        // points, the image's own size that the --nostretch and "-p o" cases expect.
        make_g4_page(fixtures->path(), "portrait.tif", 2560, 3300, "300");
        make_g4_page(fixtures->path(), "landscape.tif", 3300, 2560, "300");
        make_g4(fixtures->path(), "small.tif", 40, 60);
        make_g4(fixtures->path(), "dots.tif", 1000, 1400, "72", 4); // a strip of several copy blocks
        // Copies dots.tif with libtiff's tiffcp, storing the bits least significant first, so the
        // byte comparison test feeds both fill orders through the converter.
        tool({"tiffcp", "-f", "lsb2msb", "dots.tif", "dots-fo2.tif"}, fixtures->path());
    }
    static void TearDownTestSuite()
    {
        delete fixtures;
        fixtures = nullptr;
    }
    // Converts with the arguments and returns the PDF's bytes.
    std::string convert(const std::vector<std::string>& args)
    {
        // The output goes to this test's own folder by full path, while the run's working folder
        // is the shared fixtures folder, so inputs are named bare.
        std::vector<std::string> all{tifvert, "-o", dir.file("out.pdf")};
        all.insert(all.end(), args.begin(), args.end());
        Result r = run(all, fixtures->path());
        // EXPECT rather than ASSERT, so the bytes are still returned and the caller's checks
        // report what went wrong too.
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_TRUE(qpdf_check(dir.path(), "out.pdf"));
        return read_file(dir.file("out.pdf"));
    }
    static TempDir* fixtures;
    TempDir dir;
};

TempDir* Layout::fixtures = nullptr;

// Returns the text after the first from at or past at, up to the next to; a missing from gives a
// marker string that shows in the failure, and a missing to takes the rest of the text.
std::string between(const std::string& text, const std::string& from, const std::string& to,
                    std::size_t at = 0)
{
    std::size_t start = text.find(from, at);
    if (start == std::string::npos)
        return "<missing " + from + ">";
    start += from.size();
    return text.substr(start, text.find(to, start) - start);
}

std::string placement(const std::string& pdf)
{
    // Finds the content stream that draws the image, then steps back to its start; 7 is the length
    // of "stream\n" and cm + 3 keeps " cm". For "595 0 0 842 0 0 cm\n/I0 Do\n" it returns "595 0 0
    // 842 0 0 cm".
    std::size_t cm = pdf.find(" cm\n/I0 Do\n");
    if (cm == std::string::npos)
        return "<none>";
    std::size_t start = pdf.rfind("stream\n", cm) + 7;
    return pdf.substr(start, cm + 3 - start);
}

struct PlacementCase {
    std::vector<std::string> args;
    std::string cm, media, crop;
};

TEST_F(Layout, PlacesTheImageAsTheStretchModeSays)
{
    // Worked on the 595 by 842 page: scale 0.5 draws 297.5 by 421, centred at (595-297.5)/2 =
    // 148.75, printed 148.8, and (842-421)/2 = 210.5; -b 100 sets that bottom to 100. Lockstretch
    // keeps 2560:3300, so 595*3300/2560 = 767 high at (842-767)/2 = 37.5. The crop 10x20x30x40
    // gives [10 20 595-30 842-40].
    const PlacementCase cases[] = {
        {{"portrait.tif"}, "595 0 0 842 0 0 cm", "[0 0 595 842]", "[0 0 595 842]"},
        {{"-s", "0.5", "portrait.tif"}, "297.5 0 0 421 148.8 210.5 cm", "[0 0 595 842]", "[0 0 595 842]"},
        {{"-s", "0.5", "-b", "100", "portrait.tif"},
         "297.5 0 0 421 148.8 100 cm",
         "[0 0 595 842]",
         "[0 0 595 842]"},
        {{"-b", "0", "portrait.tif"}, "595 0 0 842 0 0 cm", "[0 0 595 842]", "[0 0 595 842]"},
        {{"--lockstretch", "portrait.tif"}, "595 0 0 767 0 37.5 cm", "[0 0 595 842]", "[0 0 595 842]"},
        {{"--nostretch", "portrait.tif"}, "614.4 0 0 792 -9.7 25 cm", "[0 0 595 842]", "[0 0 595 842]"},
        {{"--nostretch", "-s", "3", "portrait.tif"},
         "614.4 0 0 792 -9.7 25 cm",
         "[0 0 595 842]",
         "[0 0 595 842]"},
        {{"-c", "10x20x30x40", "portrait.tif"}, "595 0 0 842 0 0 cm", "[0 0 595 842]", "[10 20 565 802]"},
        {{"-c", "1.5x2", "portrait.tif"}, "595 0 0 842 0 0 cm", "[0 0 595 842]", "[1.5 2 595 842]"},
        {{"landscape.tif"}, "842 0 0 595 0 0 cm", "[0 0 842 595]", "[0 0 842 595]"},
        {{"--noflip", "landscape.tif"}, "595 0 0 842 0 0 cm", "[0 0 595 842]", "[0 0 595 842]"},
        // A turned page holds the image at its own proportions, unrotated.
        {{"--nostretch", "landscape.tif"}, "792 0 0 614.4 25 -9.7 cm", "[0 0 842 595]", "[0 0 842 595]"},
        {{"--lockstretch", "landscape.tif"}, "767 0 0 595 37.5 0 cm", "[0 0 842 595]", "[0 0 842 595]"},
        {{"-p", "o", "portrait.tif"}, "614.4 0 0 792 0 0 cm", "[0 0 614.4 792]", "[0 0 614.4 792]"},
    };
    // Each case writes the same out.pdf, overwriting the one before.
    for (const auto& c : cases) {
        std::string pdf = convert(c.args);
        std::string what = ::testing::PrintToString(c.args);
        EXPECT_EQ(placement(pdf), c.cm) << what;
        // Only the first MediaBox and CropBox are compared, which is enough for these one-page
        // files.
        EXPECT_EQ(between(pdf, "/MediaBox ", "\n"), c.media) << what;
        EXPECT_EQ(between(pdf, "/CropBox ", "\n"), c.crop) << what;
        EXPECT_NE(pdf.find("/ProcSet [/PDF /ImageB]\n"), std::string::npos) << what;
    }
}

// Every number of the placement is a plain decimal that PDF readers take as a number.
void expect_readable_numbers(const std::string& cm, const std::string& what)
{
    std::istringstream in(cm);
    // Reads the operands up to "cm"; allowing only digits, minus and point rules out exponents,
    // inf and nan.
    for (std::string token; in >> token && token != "cm";) {
        EXPECT_EQ(token.find_first_not_of("-0123456789."), std::string::npos) << what << ": " << token;
        EXPECT_LE(std::fabs(std::stod(token)), 2147483647.0) << what << ": " << token;
    }
}

TEST_F(Layout, ScalesStayWithinWhatPdfNumbersHold)
{
    struct ScaleCase {
        std::string scale;
        std::string cm, err = {}; // the placement written, or the refusal
    };
    const ScaleCase cases[] = {
        // The largest scales on the largest page: the drawn size is just below 2^31.
        {"149130", "2147472000 0 0 2147472000 -1073728768 -1073728768 cm"},
        {"-149130", "-2147472000 0 0 -2147472000 1073743232 1073743232 cm"},
        {"149131", "", "Error: scale 149131 invalid\n"},
        {"-149131", "", "Error: scale -149131 invalid\n"},
        {"1e30", "", "Error: scale 1e+30 invalid\n"}, // integers no reader holds
        {"1e38", "", "Error: scale 1e+38 invalid\n"}, // infinite once multiplied
        {"-1e38", "", "Error: scale -1e+38 invalid\n"},
        {"1e39", "", "Error: scale inf invalid\n"}, // infinite as a float already
        {"nan", "", "Error: scale nan invalid\n"},
    };
    for (const auto& c : cases) {
        // Removed first so a refusal is not mistaken for success by a file left from the case
        // before.
        std::filesystem::remove(dir.file("out.pdf"));
        Result r = run({tifvert, "-p", "14400x14400", "-s", c.scale, "-o", dir.file("out.pdf"), "small.tif"},
                       fixtures->path());
        if (c.cm.empty()) {
            EXPECT_EQ(r.status, 1) << c.scale;
            EXPECT_EQ(r.err, c.err);
            EXPECT_FALSE(exists(dir.file("out.pdf"))) << c.scale;
            continue;
        }
        // ASSERT, since the checks below would read a file that may not be there.
        ASSERT_EQ(r.status, 0) << c.scale << r.err;
        ASSERT_TRUE(qpdf_check(dir.path(), "out.pdf")) << c.scale;
        std::string cm = placement(read_file(dir.file("out.pdf")));
        EXPECT_EQ(cm, c.cm) << c.scale;
        expect_readable_numbers(cm, c.scale);
    }
}

// The offset of each object as the cross-reference table gives it.
std::vector<long> xref_offsets(const std::string& pdf)
{
    // startxref holds the byte offset of the table; the count comes from the "0 N" subsection
    // line.
    std::size_t xref = std::stoul(between(pdf, "startxref\n", "\n"));
    EXPECT_EQ(pdf.substr(xref, 5), "xref\n");
    std::size_t count = std::stoul(between(pdf, "xref\n0 ", "\n", xref));
    std::size_t entries = pdf.find("0000000000 65535 f \n", xref);
    std::vector<long> offsets(count, 0);
    for (std::size_t i = 1; i < count; ++i) {
        // Every entry is exactly 20 bytes and entry 0 is the free one, so entry i starts 20*i past
        // it.
        std::string entry = pdf.substr(entries + 20 * i, 20);
        EXPECT_EQ(entry.substr(10), " 00000 n \n");
        offsets[i] = std::stol(entry.substr(0, 10));
        // Checks that each offset lands on "i 0 obj\n", whose length is the digits of i plus 7.
        EXPECT_EQ(pdf.substr(offsets[i], std::to_string(i).size() + 7), std::to_string(i) + " 0 obj\n");
    }
    return offsets;
}

TEST_F(Layout, OnePageFile)
{
    std::string pdf = convert({"small.tif"});
    // Version line, then a comment line of four bytes above 127, 15 bytes in all.
    EXPECT_EQ(pdf.substr(0, 15), "%PDF-1.1\n%\xE2\xE3\xCF\xD3\n");
    EXPECT_EQ(pdf.substr(pdf.size() - 6), "%%EOF\n");
    auto offsets = xref_offsets(pdf);
    // Object 0 plus twelve objects.
    ASSERT_EQ(offsets.size(), 13u);
    // Objects 1, then the page's 5 to 10, its page 4, its resources 11, the open action 12, then 2 and 3.
    const int order[] = {1, 5, 6, 7, 8, 9, 10, 4, 11, 12, 2, 3};
    for (std::size_t i = 1; i < std::size(order); ++i)
        EXPECT_LT(offsets[order[i - 1]], offsets[order[i]]) << order[i];
    EXPECT_NE(pdf.find("trailer\n<</Size 13\n/Info 1 0 R\n/Root 3 0 R\n>>\nstartxref\n"), std::string::npos);
    EXPECT_NE(pdf.find("12 0 obj\n[ 4 0 R /Fit ]\nendobj\n"), std::string::npos);
    EXPECT_NE(pdf.find("3 0 obj\n<</Type /Catalog\n/OpenAction 12 0 R\n/Pages 2 0 R\n>>\nendobj\n"),
              std::string::npos);
    EXPECT_NE(pdf.find("/Contents [5 0 R 9 0 R ]\n"), std::string::npos);
    // Columns 40 is the width of small.tif; K -1 marks Group 4 coding.
    EXPECT_NE(pdf.find("/DecodeParms << /K -1 /Columns 40>>/Length 8 0 R\n>>\nstream\n"), std::string::npos);

    // The image's length object holds exactly the bytes between "stream\n" and "endstream".
    std::size_t data = pdf.find("stream\n", offsets[7]) + 7;
    std::size_t end = pdf.find("endstream\n", data);
    long length = std::stol(between(pdf, "8 0 obj\n", "\n"));
    EXPECT_EQ(static_cast<long>(end - data), length);
    // So do the two content streams.
    EXPECT_EQ(between(pdf, "6 0 obj\n", "\n"), "0");
    EXPECT_EQ(between(pdf, "10 0 obj\n", "\n"),
              std::to_string(std::string("595 0 0 842 0 0 cm\n/I0 Do\n").size()));
}

TEST_F(Layout, SevenPages)
{
    std::string pdf = convert({"-r", "7", "small.tif"});
    auto offsets = xref_offsets(pdf);
    // Eight objects per page: 3 shared + 7*8 page objects + the open action numbered 60, plus
    // entry 0, make 61.
    EXPECT_EQ(offsets.size(), 61u);
    EXPECT_NE(pdf.find("/Count 7\n/Kids [4 0 R 12 0 R 20 0 R 28 0 R 36 0 R 44 0 R\n52 0 R ]\n"),
              std::string::npos);
    EXPECT_NE(pdf.find("60 0 obj\n[ 4 0 R /Fit ]\n"), std::string::npos);
    EXPECT_NE(pdf.find("/Size 61\n"), std::string::npos);
    // Every page has its own image object, all named /I0.
    for (int k = 1; k <= 7; ++k)
        EXPECT_NE(pdf.find("/XObject <</I0 " + std::to_string(8 * k - 1) + " 0 R\n"), std::string::npos) << k;
}

TEST_F(Layout, CreatorTextEndsAt999Characters)
{
    std::string pdf = convert({"-n", std::string(2000, 'n'), "small.tif"});
    std::string creator = between(pdf, "<</Creator (", ")\n");
    // 2000 characters given to -n, cut so the whole creator text is 999.
    EXPECT_EQ(creator.size(), 999u);
    EXPECT_EQ(creator.substr(0, 22), " tessarindle.com   -n ");
}

// The bytes of a PDF with its creation date blanked out.
std::string undated(std::string pdf)
{
    // After the 17 characters of the key come 14 digits, year to second in PDF date form, set to
    // zeros so two runs can compare.
    std::size_t at = pdf.find("/CreationDate (D:");
    if (at != std::string::npos)
        pdf.replace(at + 17, 14, 14, '0');
    return pdf;
}

// An output with a descriptor takes the kit's buffer through it in one call; one without (here a stream
// in memory) through the stream. Both give the same file.
TEST_F(Layout, SameFileWhetherTheKernelOrTheBufferCopies)
{
    // dots.tif twice, the fill-order copy and a small page, so more than one page and strip is
    // copied.
    const std::vector<std::string> inputs = {"dots.tif", "small.tif", "dots-fo2.tif", "dots.tif"};
    std::string through_files = undated(convert(inputs));

    char* memory = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&memory, &size);
    ASSERT_NE(out, nullptr);
    // Creator and Producer must match what the program writes, or the final byte comparison fails.
    options o;
    PDF_info info;
    info.Creator = creator_label;
    info.Producer = "PDF from the USPTO                 ";
    PDF* p = PDF_open(out, &info);
    TIFF t;
    try {
        for (const auto& name : inputs) {
            t.tiffname = fixtures->file(name);
            t.tiffile = std::fopen(t.tiffname.c_str(), "rb");
            ASSERT_NE(t.tiffile, nullptr);
            readtifffile(p, t, o);
        }
        PDF_close(p);
    } catch (const ProgramExit& e) {
        ADD_FAILURE() << "ended with status " << e.status;
        PDF_free(p);
    }
    std::string through_buffer = undated(std::string(memory, size));
    std::free(memory);
    // Sizes first for a readable failure; the == in EXPECT_TRUE keeps the binary bytes out of the
    // message.
    EXPECT_EQ(through_buffer.size(), through_files.size());
    EXPECT_TRUE(through_buffer == through_files);
}

TEST(PdfFloat, ShortForm)
{
    // Precision falls as the value grows: 148.75 keeps one decimal, 12345.6 none, 1234.5 gives
    // 1234; values below 0.00005 print 0.
    const std::pair<float, const char*> cases[] = {
        {0.0f, "0"},         {0.000001f, "0"}, {-0.000009f, "0"}, {0.00005f, "0.00005"},
        {148.75f, "148.8"},  {-9.7f, "-9.7"},  {297.5f, "297.5"}, {842.0f, "842"},
        {12345.6f, "12346"}, {0.5f, "0.5"},    {1234.5f, "1234"}, {-20000.0f, "-20000"},
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ(pdf_float(value), text) << value;
}

TEST(PdfDecimal, SixDigitsAndNeverAnExponent)
{
    // Six significant digits (283.46456 gives 283.465), large values written out in full, and
    // values as small as 1e-12 give 0.
    const std::pair<double, const char*> cases[] = {
        {842, "842"},
        {283.46456, "283.465"},
        {14400, "14400"},
        {-9.7, "-9.7"},
        {2448000, "2448000"},
        {1e9, "1000000000"},
        {0.00001, "0.00001"},
        {-0.0000123, "-0.0000123"},
        {1e-12, "0"},
        {-1e-12, "0"},
        {0, "0"},
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ(pdf_decimal(value), text) << value;
}

TEST(PdfString, EscapesWhatWouldChangeTheSyntax)
{
    EXPECT_EQ(pdf_string("a)b(c\\d"), "(a\\)b\\(c\\\\d)");
    // The length 6 keeps the embedded NUL; control bytes are written as three octal digits, as
    // \012, \015 and \000 show.
    EXPECT_EQ(pdf_string(std::string("x\ny\r\0z", 6)), "(x\\012y\\015\\000z)");
}

} // namespace
