// TIFF inputs made by ImageMagick and libtiff's tools: what is converted and what is refused, and
// that each page carries its strip unchanged and renders as the TIFF's pixels.
#include "convtest.h"

using namespace convtest;

namespace
{

// One tifvert run: the arguments that follow "-o out.pdf", the exit status and standard output it
// must give, and the pages it must write. The fields after sizes have defaults, so refusal cases
// and size-only cases can stop early in the table.
struct InputCase {
    const char* name;
    std::vector<std::string> args; // options and inputs
    // Exit status of tifvert; 0 means a PDF must exist, any other value means out.pdf must not.
    int status;
    std::string out; // standard output, exactly
    // Expected width and height of each page in points, in page order; compared within 0.01.
    std::vector<PageSize> sizes;
    std::string tif = {};       // the input whose strips and pixels the pages carry
    // Index of the TIFF directory whose strip each page must carry. A directory repeats under -r,
    // as in {0, 0, 1, 1}.
    std::vector<int> dirs = {}; // directory of each page (empty: none compared)
    // Set for inputs written with FillOrder 2, whose strip bytes the PDF stream holds
    // bit-reversed.
    bool fill_order_2 = false;
    bool pixels = false; // render and compare with the TIFF's pixels
};

// Line tifvert prints before it reads each input. A refusal's message follows it directly, and
// with several inputs the lines come in input order, as later_input_refused shows.
std::string processing(const std::string& name)
{
    return "Processing single file " + name + ".\n";
}

// The compression code sits between these two parts: 1 for none.tif, 5 for lzw.tif and 3 for
// g3.tif, the standard TIFF values of tiffcp's -c none, lzw and g3.
const std::string not_g4 = "No CCITT4 compression in TIFF source file (tag for compression type=";
const std::string not_g4_tail = ").  tifvert cannot handle this file !";

const InputCase cases[] = {
    {"single_page",
     {"-p", "o", "base.tif"},
     0,
     processing("base.tif"),
     {{120, 160}},
     "base.tif",
     {0},
     false,
     true},
    {"single_page_a4", {"base.tif"}, 0, processing("base.tif"), {{595, 842}}, "base.tif", {0}},
    {"multi_page",
     {"-p", "o", "multi.tif"},
     0,
     processing("multi.tif"),
     {{120, 160}, {160, 120}, {120, 160}},
     "multi.tif",
     {0, 1, 2},
     false,
     true},
    {"multi_page_a4_turns_landscape",
     {"multi.tif"},
     0,
     processing("multi.tif"),
     {{595, 842}, {842, 595}, {595, 842}},
     "multi.tif",
     {0, 1, 2}},
    {"repetitions",
     {"-r", "2", "two.tif"},
     0,
     processing("two.tif"),
     {{595, 842}, {595, 842}, {842, 595}, {842, 595}},
     "two.tif",
     {0, 0, 1, 1}},
    {"fill_order_2",
     {"-p", "o", "fo2.tif"},
     0,
     processing("fo2.tif"),
     {{120, 160}},
     "fo2.tif",
     {0},
     true,
     true},
    {"big_endian",
     {"-p", "o", "be.tif"},
     0,
     processing("be.tif"),
     {{120, 160}, {160, 120}, {120, 160}},
     "be.tif",
     {0, 1, 2},
     false,
     true},
    {"big_endian_fill_order_2",
     {"-p", "o", "befo2.tif"},
     0,
     processing("befo2.tif"),
     {{120, 160}},
     "befo2.tif",
     {0},
     true,
     true},
    {"recompressed_by_tiffcp",
     {"-p", "o", "recomp.tif"},
     0,
     processing("recomp.tif"),
     {{120, 160}},
     "recomp.tif",
     {0},
     false,
     true},
    {"min_is_black",
     {"-p", "o", "black.tif"},
     0,
     processing("black.tif"),
     {{120, 160}},
     "black.tif",
     {0},
     false,
     true},
    {"inch_300", {"-p", "o", "letter.tif"}, 0, processing("letter.tif"), {{612, 792}}},
    {"inch_300_a4", {"letter.tif"}, 0, processing("letter.tif"), {{595, 842}}},
    {"centimetre_100", {"-p", "o", "cm.tif"}, 0, processing("cm.tif"), {{283.465, 566.929}}},
    {"fax_204x98_not_turned", {"fax.tif"}, 0, processing("fax.tif"), {{595, 842}}},
    {"fax_204x98_own_size", {"-p", "o", "fax.tif"}, 0, processing("fax.tif"), {{609.882, 808.163}}},
    {"no_unit_with_fixed_paper", {"nounit.tif"}, 0, processing("nounit.tif"), {{595, 842}}},
    {"no_unit_own_size",
     {"-p", "o", "nounit.tif"},
     2,
     processing("nounit.tif") +
         "Error, resolution unit in TIFF image specified as RESUNIT_NONE, can't get page size!\n",
     {}},
    {"no_unit_nostretch",
     {"--nostretch", "nounit.tif"},
     2,
     processing("nounit.tif") +
         "Error, resolution unit in TIFF image specified as RESUNIT_NONE, can't get page size!\n",
     {}},
    // Fax software writes resolutions of 0/1: only the modes that size the image from them refuse it.
    {"zero_resolution", {"zero.tif"}, 0, processing("zero.tif"), {{595, 842}}, "zero.tif", {0}},
    {"zero_resolution_own_size",
     {"-p", "o", "zero.tif"},
     2,
     processing("zero.tif") +
         "Error: tifvert: XResolution in TIFF file zero.tif is 0/1, can't get page size!\n",
     {}},
    {"zero_resolution_nostretch",
     {"--nostretch", "zero.tif"},
     2,
     processing("zero.tif") +
         "Error: tifvert: XResolution in TIFF file zero.tif is 0/1, can't get page size!\n",
     {}},
    {"zero_resolution_lockstretch",
     {"--lockstretch", "zero.tif"},
     2,
     processing("zero.tif") +
         "Error: tifvert: XResolution in TIFF file zero.tif is 0/1, can't get page size!\n",
     {}},
    {"bad_unit",
     {"-p", "o", "badunit.tif"},
     2,
     processing("badunit.tif") + "Error, resolution unit in TIFF image is not defined: (7)\n",
     {}},
    {"multi_strip_refused",
     {"strips.tif"},
     2,
     processing("strips.tif") + "Error: tifvert: TIFF file strips.tif holds an image in 10 strips; only "
                                "single-strip images can be converted.\n",
     {}},
    {"uncompressed_refused", {"none.tif"}, 2, processing("none.tif") + not_g4 + "1" + not_g4_tail, {}},
    {"lzw_refused", {"lzw.tif"}, 2, processing("lzw.tif") + not_g4 + "5" + not_g4_tail, {}},
    {"g3_refused", {"g3.tif"}, 2, processing("g3.tif") + not_g4 + "3" + not_g4_tail, {}},
    {"resolution_error_before_compression",
     {"-p", "o", "nonenounit.tif"},
     2,
     processing("nonenounit.tif") +
         "Error, resolution unit in TIFF image specified as RESUNIT_NONE, can't get page size!\n",
     {}},
    {"not_a_tiff",
     {"pic.gif"},
     2,
     processing("pic.gif") + "Error: This is not a TIFF file (it ought to begin with I or M when viewed in "
                             "ASCII editor and not with \"G\").\n",
     {}},
    {"later_input_refused",
     {"base.tif", "none.tif"},
     2,
     processing("base.tif") + processing("none.tif") + not_g4 + "1" + not_g4_tail,
     {}},
};

// Lets googletest print a failing parameter by its case name rather than by its bytes.
void PrintTo(const InputCase& c, std::ostream* os)
{
    *os << c.name;
}

// Parameterized over the cases table. Every case reads the same fixture directory, which is built
// once for the whole suite.
class Inputs : public ::testing::TestWithParam<InputCase>
{
  protected:
    // The order of steps matters because many files are derived from earlier ones: multi.tif,
    // fo2.tif and the copies come from base.tif, be.tif comes from multi.tif, recomp.tif from
    // plain.tif, and nonenounit.tif from none.tif. Tag 262 set to 1 makes black.tif min-is-black.
    // Tag 296 set to 3 and tags 282 and 283 set to 100 give cm.tif 100 pixels per centimetre.
    static void SetUpTestSuite()
    {
        fixtures = new TempDir;
        const std::string& d = fixtures->path();
        make_g4(d, "base.tif", 120, 160, "72", 1);
        make_g4(d, "land.tif", 160, 120, "72", 2);
        make_g4(d, "base3.tif", 120, 160, "72", 3);
        tool({"tiffcp", "base.tif", "land.tif", "base3.tif", "multi.tif"}, d);
        tool({"tiffcp", "base.tif", "land.tif", "two.tif"}, d);
        tool({"tiffcp", "-f", "lsb2msb", "base.tif", "fo2.tif"}, d);
        tool({"tiffcp", "-B", "multi.tif", "be.tif"}, d);
        tool({"tiffcp", "-B", "-f", "lsb2msb", "base.tif", "befo2.tif"}, d);
        tool({"tiffcp", "-c", "none", "base.tif", "plain.tif"}, d);
        // With 10000 rows per strip, the 160-row image lands in a single strip again after passing
        // through the uncompressed plain.tif.
        tool({"tiffcp", "-c", "g4", "-r", "10000", "plain.tif", "recomp.tif"}, d);
        std::filesystem::copy_file(d + "/base.tif", d + "/black.tif");
        tool({"tiffset", "-s", "262", "1", "black.tif"}, d);
        make_g4_page(d, "letter.tif", 2550, 3300, "300");
        make_g4_page(d, "cm.tif", 1000, 2000, "100");
        tool({"tiffset", "-s", "296", "3", "cm.tif"}, d);
        tool({"tiffset", "-s", "282", "100", "cm.tif"}, d);
        tool({"tiffset", "-s", "283", "100", "cm.tif"}, d);
        make_g4_page(d, "fax.tif", 1728, 1100, "204x98");
        std::filesystem::copy_file(d + "/base.tif", d + "/nounit.tif");
        // Removing tag 296 (ResolutionUnit) makes libtiff report RESUNIT_NONE, the case that
        // no_unit_own_size expects to be refused.
        tool({"tiffset", "-u", "296", "nounit.tif"}, d);
        std::filesystem::copy_file(d + "/base.tif", d + "/badunit.tif");
        ASSERT_TRUE(patch_short_tag(d + "/badunit.tif", 296, 7)); // tiffset refuses an undefined unit
        // Sixteen rows per strip split the 160 rows into 160 / 16 = 10 strips, the count quoted in
        // multi_strip_refused.
        tool({"tiffcp", "-r", "16", "base.tif", "strips.tif"}, d);
        tool({"tiffcp", "-c", "none", "base.tif", "none.tif"}, d);
        std::filesystem::copy_file(d + "/none.tif", d + "/nonenounit.tif");
        tool({"tiffset", "-u", "296", "nonenounit.tif"}, d);
        tool({"tiffcp", "-c", "lzw", "base.tif", "lzw.tif"}, d);
        tool({"tiffcp", "-c", "g3", "base.tif", "g3.tif"}, d);
        // ImageMagick writes a GIF whose first byte is "G", which is the byte the not_a_tiff
        // message quotes.
        tool({"convert", "base.tif", "pic.gif"}, d);
        std::filesystem::copy_file(d + "/base.tif", d + "/zero.tif");
        tool({"tiffset", "-s", "282", "0", "zero.tif"}, d);
        tool({"tiffset", "-s", "283", "0", "zero.tif"}, d);
    }
    // Frees the directory that SetUpTestSuite made and resets the pointer, so a later run of the
    // suite starts without it.
    static void TearDownTestSuite()
    {
        delete fixtures;
        fixtures = nullptr;
    }
    static TempDir* fixtures;
};

TempDir* Inputs::fixtures = nullptr;

// Checks that the tools build the fixtures as the cases assume. tiffset writes XResolution as 0/1
// and tiff2pdf accepts such a file. tiffcp -B -f lsb2msb yields a big-endian file with FillOrder 2
// and Compression 4 (G4).
TEST(InputFixtures, AreWhatTheyClaim)
{
    TempDir z;
    make_g4(z.path(), "zero.tif", 16, 16);
    tool({"tiffset", "-s", "282", "0", "zero.tif"}, z.path());
    EXPECT_NE(tool({"tiffdump", "zero.tif"}, z.path()).find("XResolution (282) RATIONAL (5) 1<0>"),
              std::string::npos);
    // libtiff's own converter takes such a file as it stands.
    EXPECT_EQ(run({"tiff2pdf", "-o", "peer.pdf", "zero.tif"}, z.path()).status, 0);
    EXPECT_TRUE(qpdf_check(z.path(), "peer.pdf"));

    TempDir d;
    make_g4(d.path(), "a.tif", 16, 16);
    tool({"tiffcp", "-B", "-f", "lsb2msb", "a.tif", "b.tif"}, d.path());
    std::string dump = tool({"tiffdump", "b.tif"}, d.path());
    EXPECT_NE(dump.find("Magic: 0x4d4d <big-endian>"), std::string::npos) << dump;
    EXPECT_NE(dump.find("FillOrder (266) SHORT (3) 1<2>"), std::string::npos) << dump;
    EXPECT_NE(dump.find("Compression (259) SHORT (3) 1<4>"), std::string::npos) << dump;
}

TEST_P(Inputs, Converts)
{
    const InputCase& c = GetParam();
    TempDir dir;
    // Each case works in a fresh copy, so out.pdf starts absent and anything written stays out of
    // the shared fixtures.
    std::filesystem::copy(fixtures->path(), dir.path(), std::filesystem::copy_options::recursive);
    std::vector<std::string> args{tifvert, "-o", "out.pdf"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Result r = run(args, dir.path());
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, c.out);
    if (c.status != 0) {
        // The directory is new, so any out.pdf here would have to be a partial output from the
        // refused run.
        EXPECT_FALSE(exists(dir.file("out.pdf"))) << "an unfinished PDF is no file";
        return;
    }
    EXPECT_EQ(r.err, "");
    ASSERT_TRUE(qpdf_check(dir.path(), "out.pdf"));
    auto sizes = page_sizes(dir.path(), "out.pdf");
    ASSERT_EQ(sizes.size(), c.sizes.size());
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        EXPECT_NEAR(sizes[i].width, c.sizes[i].width, 0.01) << "page " << i + 1;
        EXPECT_NEAR(sizes[i].height, c.sizes[i].height, 0.01) << "page " << i + 1;
    }
    if (c.dirs.empty())
        return;
    // Only cases that name directories get here. Each page's image stream must equal that
    // directory's strip byte for byte.
    const std::string tif_bytes = read_file(dir.file(c.tif));
    auto tif_strips = strips(dir.path(), c.tif);
    for (std::size_t page = 0; page < c.dirs.size(); ++page) {
        const Strip& s = tif_strips.at(c.dirs[page]);
        std::string strip = tif_bytes.substr(s.offset, s.count);
        // FillOrder 2 stores each byte's bits in reverse order, so the stream must hold the strip
        // with its bits reversed back.
        if (c.fill_order_2)
            strip = bit_reversed(strip);
        // Expects eight objects per page with the image stream seventh among them: objects 7, 15
        // and 23 for pages 1 to 3.
        int image_object = 8 * static_cast<int>(page + 1) - 1;
        EXPECT_EQ(raw_stream(dir.path(), "out.pdf", image_object), strip) << "page " << page + 1;
        if (!c.pixels)
            continue;
        Gray want = tiff_pixels(dir.path(), c.tif, c.dirs[page]);
        ASSERT_GT(want.width, 0);
        // Renders each page with two independent renderers, MuPDF's mutool and Ghostscript. Both
        // must match the TIFF's own pixels exactly, with black.tif proving that polarity is kept.
        for (const Gray& got : {mutool_pixels(dir.path(), "out.pdf", static_cast<int>(page + 1)),
                                gs_pixels(dir.path(), "out.pdf", static_cast<int>(page + 1))}) {
            EXPECT_EQ(got.width, want.width);
            EXPECT_EQ(got.height, want.height);
            EXPECT_TRUE(got.pixels == want.pixels) << "page " << page + 1 << " differs from the TIFF";
        }
    }
}

// Each G4 row costs at least one bit (a white row below a white one), so a page of more rows than its
// data hold bits is refused, as a damaged file, with the earlier output kept; real images, the tall
// white page that comes nearest the bound among them, convert.
TEST(DeclaredSize, APageItsDataCannotHoldIsRefused)
{
    TempDir fixtures;
    const std::string& f = fixtures.path();
    tool({"convert", "-size", "1728x16000", "xc:white", "-monochrome", "-units", "PixelsPerInch", "-density",
          "200", "-compress", "Group4", "white.tif"},
         f);
    make_g4_page(f, "text.tif", 2550, 3300, "300");
    make_g4(f, "dots.tif", 120, 160);
    tool({"tiffcp", "dots.tif", "text.tif", "two.tif"}, f);
    // Tag 279 is StripByteCounts: the bytes of G4 data in a directory. For two.tif it is read from
    // directory 1, the text page that tiffcp placed second.
    const uint32_t white = tag_value(f + "/white.tif", 0, 279), text = tag_value(f + "/text.tif", 0, 279),
                   second = tag_value(f + "/two.tif", 1, 279);
    ASSERT_GT(white, 0u);
    ASSERT_GT(text, 0u);
    ASSERT_GT(second, 0u);
    // The message expected when a declared width and height cannot fit in the given number of data
    // bytes.
    auto refused = [](uint32_t width, uint32_t height, uint32_t bytes) {
        return "Error: tifvert: TIFF file in.tif is damaged: its image of " + std::to_string(width) + " x " +
               std::to_string(height) + " pixels cannot lie in " + std::to_string(bytes) +
               " bytes of image data.\n";
    };
    // Largest signed 32-bit value. It is declared as a height, and for the squared cases as a
    // width too, to push the size arithmetic to its limit.
    constexpr uint32_t most = 2147483647;
    struct Case {
        const char* name;
        const char* tif;
        int directory;
        uint32_t width, height; // declared instead of the image's own; 0: its own
        std::vector<std::string> options;
        int status;
        std::string out; // standard output after the line for in.tif; for -p o its beginning
    };
    // white_rows_one_bit_each declares 8 * white rows, exactly one bit per row of the white data,
    // and must convert. One row more must be refused, quoting 1728 pixels across and the strip's
    // byte count.
    const Case cases[] = {
        {"tall_white_page", "white.tif", 0, 0, 0, {}, 0, ""},
        {"white_rows_one_bit_each", "white.tif", 0, 0, 8 * white, {}, 0, ""},
        {"one_row_beyond_the_bits",
         "white.tif",
         0,
         0,
         8 * white + 1,
         {},
         2,
         refused(1728, 8 * white + 1, white)},
        {"text_page", "text.tif", 0, 0, 0, {}, 0, ""},
        {"text_page_own_size", "text.tif", 0, 0, 0, {"-p", "o"}, 0, ""},
        {"two_billion_rows", "text.tif", 0, 0, most, {}, 2, refused(2550, most, text)},
        {"two_billion_squared", "text.tif", 0, most, most, {}, 2, refused(most, most, text)},
        {"two_billion_squared_own_size",
         "text.tif",
         0,
         most,
         most,
         {"-p", "o"},
         2,
         "Error: tifvert: TIFF file in.tif gives a page of "},
        {"second_page_of_two_billion_rows", "two.tif", 1, 0, most, {}, 2, refused(2550, most, second)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // Every case copies its input to in.tif, so the messages always name in.tif whatever the
        // source file.
        std::filesystem::copy_file(f + "/" + c.tif, dir.file("in.tif"));
        // Tags 256 and 257 are ImageWidth and ImageLength. A zero field leaves the image's own
        // value in place.
        if (c.width) {
            ASSERT_TRUE(patch_long_tag(dir.file("in.tif"), c.directory, 256, c.width));
        }
        if (c.height) {
            ASSERT_TRUE(patch_long_tag(dir.file("in.tif"), c.directory, 257, c.height));
        }
        // A refused run must leave this text untouched, as checked below.
        write_file(dir.file("out.pdf"), "an earlier document");
        std::vector<std::string> args{tifvert};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {"-o", "out.pdf", "in.tif"});
        Result r = run(args, dir.path());
        EXPECT_EQ(r.status, c.status);
        // Compares only the prefix that the case specifies. With -p o the refusal message goes on
        // past the beginning given in c.out.
        EXPECT_EQ(r.out.substr(0, processing("in.tif").size() + c.out.size()), processing("in.tif") + c.out);
        if (c.options.empty()) {
            // Without options the output must also end where the expected text ends.
            EXPECT_EQ(r.out.size(), processing("in.tif").size() + c.out.size()) << r.out;
        }
        EXPECT_EQ(r.err, "");
        if (c.status != 0) {
            EXPECT_EQ(read_file(dir.file("out.pdf")), "an earlier document");
            continue;
        }
        ASSERT_TRUE(qpdf_check(dir.path(), "out.pdf"));
        // Only directory 0 is converted here, so the single page's image stream is object 7.
        const Strip s = strips(dir.path(), "in.tif").at(0);
        EXPECT_EQ(raw_stream(dir.path(), "out.pdf", 7),
                  read_file(dir.file("in.tif")).substr(s.offset, s.count));
    }
}

// Names each instance after its case's name field, for example
// Tifvert/Inputs.Converts/single_page.
INSTANTIATE_TEST_SUITE_P(Tifvert, Inputs, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<InputCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
