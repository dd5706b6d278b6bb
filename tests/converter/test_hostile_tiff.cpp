// TIFF files built byte by byte with the faults an outside file can have: each ends with a
// message and exit status 2, never a crash, an impossible page or an endless document, and a
// sound file converts however odd its values.
#include "convtest.h"

#include <cstdint>

using namespace convtest;

namespace
{

struct Entry {
    uint16_t tag, type;
    uint32_t count, value;
};

constexpr uint16_t SHORT = 3, LONG = 4, RATIONAL = 5;

class TiffBytes
{
  public:
    explicit TiffBytes(bool little = true) : little_(little)
    {
        bytes = little ? "II" : "MM";
        u16(42);
        u32(0);
    }
    void u16(uint32_t v)
    {
        char b[2] = {static_cast<char>(v), static_cast<char>(v >> 8)};
        if (!little_)
            std::swap(b[0], b[1]);
        bytes.append(b, 2);
    }
    void u32(uint32_t v)
    {
        std::size_t at = bytes.size();
        bytes.append(4, '\0');
        set32(at, v);
    }
    void set32(std::size_t at, uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = static_cast<char>(v >> (little_ ? 8 * i : 24 - 8 * i));
    }
    uint32_t here() const { return static_cast<uint32_t>(bytes.size()); }
    // Writes a directory here; returns the position of its next-directory field.
    std::size_t ifd(const std::vector<Entry>& entries)
    {
        u16(static_cast<uint32_t>(entries.size()));
        for (const auto& e : entries) {
            u16(e.tag);
            u16(e.type);
            u32(e.count);
            if (e.type == SHORT) {
                u16(e.value);
                u16(0);
            } else {
                u32(e.value);
            }
        }
        std::size_t next = bytes.size();
        u32(0);
        return next;
    }
    // A rational here; returns its offset.
    uint32_t rational(uint32_t numerator, uint32_t denominator)
    {
        uint32_t at = here();
        u32(numerator);
        u32(denominator);
        return at;
    }
    std::string bytes;

  private:
    bool little_;
};

const std::string strip_bytes("\x26\xa0\x00\x10\x01\x00\x10\x01", 8); // never decoded here
// A second page's strip: six bytes, bits enough for the 48 rows of a page at one bit a row.
const std::string second_strip("\x01\x02\x03\x04\x05\x06", 6);

// The entries of a plain page whose strip lies at `data`.
std::vector<Entry> page(uint32_t data, uint32_t count, uint32_t xres, uint32_t yres)
{
    return {{256, SHORT, 1, 64},   {257, SHORT, 1, 48},      {259, SHORT, 1, 4},       {273, LONG, 1, data},
            {279, LONG, 1, count}, {282, RATIONAL, 1, xres}, {283, RATIONAL, 1, yres}, {296, SHORT, 1, 2}};
}

// Header, strip, resolutions and one directory, with `change` applied to its entries first.
std::string one_page(void (*change)(std::vector<Entry>&, TiffBytes&) = nullptr, uint32_t xnum = 300,
                     uint32_t xden = 1)
{
    TiffBytes t;
    uint32_t data = t.here();
    t.bytes += strip_bytes;
    uint32_t xres = t.rational(xnum, xden), yres = t.rational(300, 1);
    auto entries = page(data, static_cast<uint32_t>(strip_bytes.size()), xres, yres);
    if (change)
        change(entries, t);
    uint32_t ifd = t.here();
    t.ifd(entries);
    t.set32(4, ifd);
    return t.bytes;
}

Entry& tag(std::vector<Entry>& entries, uint16_t number)
{
    for (auto& e : entries)
        if (e.tag == number)
            return e;
    throw std::runtime_error("no such tag");
}

struct HostileCase {
    const char* name;
    std::string bytes;
    int status;
    std::string out;                       // standard output holds this
    std::string err;                       // standard error, exactly
    std::vector<std::string> options = {}; // before "-o out.pdf in.tif"
    std::string media = {};                // the first page's media box and crop box; empty: not looked at
    std::vector<std::string> images = {};  // the image bytes of each page; empty: not looked at
};

std::string loop_file()
{
    TiffBytes t;
    uint32_t data = t.here();
    t.bytes += strip_bytes;
    uint32_t xres = t.rational(300, 1), yres = t.rational(300, 1);
    uint32_t ifd = t.here();
    std::size_t next = t.ifd(page(data, 8, xres, yres));
    t.set32(4, ifd);
    t.set32(next, ifd); // the chain leads back to itself
    return t.bytes;
}

// Header, resolutions, the directory, and the strip last, of which only `present` bytes are there.
std::string strip_last(uint32_t count, std::size_t present)
{
    TiffBytes t;
    uint32_t xres = t.rational(300, 1), yres = t.rational(300, 1);
    uint32_t ifd = t.here();
    std::size_t next = t.ifd(page(0, count, xres, yres));
    uint32_t data = t.here();
    t.set32(ifd + 2 + 12 * 3 + 8, data); // StripOffsets value
    t.set32(4, ifd);
    (void)next;
    std::string strip(present, '\x5a');
    return t.bytes + strip;
}

// Two directories, each before its strip; the second has no StripByteCounts, so its strip runs to the end.
std::string second_directory_without_counts()
{
    TiffBytes t;
    uint32_t xres = t.rational(300, 1), yres = t.rational(300, 1);
    uint32_t first = t.here();
    std::size_t next = t.ifd(page(0, 8, xres, yres));
    uint32_t data1 = t.here();
    t.bytes += strip_bytes;
    uint32_t second = t.here();
    auto entries = page(0, 0, xres, yres);
    entries.erase(entries.begin() + 4); // tag 279
    t.ifd(entries);
    uint32_t data2 = t.here();
    t.bytes += std::string(20, '\x33');
    t.set32(4, first);
    t.set32(next, second);
    t.set32(first + 2 + 12 * 3 + 8, data1);
    t.set32(second + 2 + 12 * 3 + 8, data2);
    return t.bytes;
}

std::string second_directory_beyond_end()
{
    std::string b = one_page();
    std::size_t next = b.size() - 4;
    TiffBytes t;
    t.bytes = b;
    t.set32(next, 1000000);
    return t.bytes;
}

// Two sound directories, each with its own strip, then `drop` taken out of the second one.
std::string second_directory_without(uint16_t drop)
{
    TiffBytes t;
    uint32_t data1 = t.here();
    t.bytes += strip_bytes;
    uint32_t data2 = t.here();
    t.bytes += second_strip;
    uint32_t xres = t.rational(300, 1), yres = t.rational(300, 1);
    uint32_t first = t.here();
    std::size_t next = t.ifd(page(data1, static_cast<uint32_t>(strip_bytes.size()), xres, yres));
    uint32_t second = t.here();
    auto entries = page(data2, static_cast<uint32_t>(second_strip.size()), xres, yres);
    std::erase_if(entries, [drop](const Entry& e) { return e.tag == drop; });
    t.ifd(entries);
    t.set32(4, first);
    t.set32(next, second);
    return t.bytes;
}

// Two sound pages whose second directory leads back to the first.
std::string loop_of_two_file()
{
    TiffBytes t;
    t.bytes = second_directory_without(0);
    t.set32(t.bytes.size() - 4, static_cast<unsigned char>(t.bytes[4]));
    return t.bytes;
}

const std::string damaged = "Error: tifvert: TIFF file in.tif is damaged: ";
const std::string lacks = "Error: tifvert: TIFF file in.tif lacks its image width, length or strip offset.\n";

const HostileCase cases[] = {
    {"sound_file", one_page(), 0, "Processing single file in.tif.\n", ""},
    // A zero resolution is refused only where the page size is taken from it.
    // Without a resolution the pixels count as square: the 64 x 48 image turns the page.
    {"zero_numerator",
     one_page(nullptr, 0, 1),
     0,
     "Processing single file in.tif.\n",
     "",
     {},
     "[0 0 842 595] [0 0 842 595]"},
    {"zero_denominator",
     one_page(nullptr, 300, 0),
     0,
     "Processing single file in.tif.\n",
     "",
     {},
     "[0 0 842 595] [0 0 842 595]"},
    {"zero_numerator_own_size",
     one_page(nullptr, 0, 1),
     2,
     "Error: tifvert: XResolution in TIFF file in.tif is 0/1, can't get page size!\n",
     "",
     {"-p", "o"}},
    {"zero_denominator_nostretch",
     one_page(nullptr, 300, 0),
     2,
     "Error: tifvert: XResolution in TIFF file in.tif is 300/0, can't get page size!\n",
     "",
     {"--nostretch"}},
    {"zero_numerator_lockstretch",
     one_page(nullptr, 0, 1),
     2,
     "Error: tifvert: XResolution in TIFF file in.tif is 0/1, can't get page size!\n",
     "",
     {"--lockstretch"}},
    // Pages from the image as large and as small as PDF readers take them, and beyond.
    {"own_size_largest",
     one_page(nullptr, 8, 25),
     0,
     "Processing single file in.tif.\n",
     "",
     {"-p", "o"},
     "[0 0 14400 11.52] [0 0 14400 11.52]"},
    {"own_size_too_wide",
     one_page(nullptr, 1, 1000),
     2,
     "Error: tifvert: TIFF file in.tif gives a page of 4608000.00 x 11.52 points; PDF pages are 3 to 14400 "
     "points a side.\n",
     "",
     {"-p", "o"}},
    {"own_size_too_narrow",
     one_page(nullptr, 3000000, 1),
     2,
     "Error: tifvert: TIFF file in.tif gives a page of 0.00 x 11.52 points; PDF pages are 3 to 14400 points "
     "a "
     "side.\n",
     "",
     {"-p", "o"}},
    // At its own size the image's numbers must stay within what PDF readers take, as a scale's must.
    {"own_size_image_largest",
     one_page(nullptr, 1, 466033),
     0,
     "Processing single file in.tif.\n",
     "",
     {"--nostretch"}},
    {"own_size_image_beyond_pdf_numbers",
     one_page(nullptr, 1, 466034),
     2,
     "Error: tifvert: TIFF file in.tif gives an image of 2147484672.00 x 11.52 points; PDF numbers reach "
     "2147483647.\n",
     "",
     {"--nostretch"}},
    {"own_size_image_of_four_billion_pixels_at_the_least_resolution",
     one_page(
         [](std::vector<Entry>& e, TiffBytes&) {
             tag(e, 256) = {256, LONG, 1, 4000000000u};
         },
         1, 4294967295u),
     2,
     "Error: tifvert: TIFF file in.tif gives an image of ",
     "",
     {"--nostretch"}},
    {"fitted_image_at_the_least_resolution",
     one_page(nullptr, 1, 4294967295u),
     0,
     "Processing single file in.tif.\n",
     "",
     {"--lockstretch"}},
    {"tiny_and_huge_crop_plain_decimals",
     one_page(nullptr, 8, 25),
     0,
     "Processing single file in.tif.\n",
     "",
     {"-p", "o", "-c", "0.00001x2000000x0x0.5"},
     "[0 0 14400 11.52] [0.00001 2000000 14400 11.02]"},
    // A directory comes again only as a repetition of its page: a chain that leads back is damaged.
    {"directory_loop", loop_file(), 2,
     damaged + "its directories loop back to the image file directory at offset 32.\n", ""},
    {"directory_loop_of_two", loop_of_two_file(), 2,
     damaged + "its directories loop back to the image file directory at offset 38.\n", ""},
    {"directory_loop_repeated",
     loop_file(),
     2,
     damaged + "its directories loop back to the image file directory at offset 32.\n",
     "",
     {"-r", "3"}},
    {"two_directories_repeated",
     second_directory_without(0),
     0,
     "Processing single file in.tif.\n",
     "",
     {"-r", "2"},
     {},
     {strip_bytes, strip_bytes, second_strip, second_strip}},
    {"first_directory_beyond_end",
     [] {
         auto b = one_page();
         TiffBytes t;
         t.bytes = b;
         t.set32(4, 70000);
         return t.bytes;
     }(),
     2, damaged + "an image file directory at offset 70000 lies beyond its end.\n", ""},
    {"entry_count_beyond_end",
     [] {
         auto b = one_page();
         uint32_t ifd = static_cast<unsigned char>(b[4]);
         b[ifd] = '\xff';
         b[ifd + 1] = '\x7f';
         return b;
     }(),
     2, "image file directory at offset", ""},
    {"second_directory_beyond_end", second_directory_beyond_end(), 2,
     damaged + "an image file directory at offset 1000000 lies beyond its end.\n", ""},
    {"rational_beyond_end",
     one_page([](std::vector<Entry>& e, TiffBytes&) { tag(e, 283).value = 0xfffffff0; }), 2,
     damaged + "YResolution at offset 4294967280 lies beyond its end.\n", ""},
    {"strip_beyond_end", one_page([](std::vector<Entry>& e, TiffBytes&) { tag(e, 273).value = 90000; }), 2,
     damaged + "the image data at offset 90000 lies beyond its end.\n", ""},
    // A strip that its count says runs past the end of the file is a damaged file, not a short page.
    {"strip_cut_short", strip_last(1670, 826), 2,
     damaged + "the image data of 1670 bytes at offset 126 runs beyond its end.\n", ""},
    {"strip_count_far_beyond_end",
     one_page([](std::vector<Entry>& e, TiffBytes&) { tag(e, 279).value = 0x7fffffff; }), 2,
     damaged + "the image data of 2147483647 bytes at offset 8 runs beyond its end.\n", ""},
    // A row costs one bit of the data at the least: the 8 bytes of the strip hold 64 rows, not 65.
    {"rows_at_one_bit_each", one_page([](std::vector<Entry>& e, TiffBytes&) { tag(e, 257).value = 64; }), 0,
     "Processing single file in.tif.\n", ""},
    {"rows_beyond_the_data_bits", one_page([](std::vector<Entry>& e, TiffBytes&) { tag(e, 257).value = 65; }),
     2, damaged + "its image of 64 x 65 pixels cannot lie in 8 bytes of image data.\n", ""},
    {"rows_beyond_the_data_bits_without_a_count", one_page([](std::vector<Entry>& e, TiffBytes&) {
         tag(e, 257) = {257, LONG, 1, 4000000000u};
         tag(e, 279).tag = 999;
     }),
     2, damaged + "its image of 64 x 4000000000 pixels cannot lie in ", ""},
    {"strip_whole",
     strip_last(1670, 1670),
     0,
     "Processing single file in.tif.\n",
     "",
     {},
     {},
     {std::string(1670, '\x5a')}},
    // StripByteCounts belongs to its own directory: the second page's strip runs to the end of the file.
    {"counts_not_carried_to_the_next_directory",
     second_directory_without_counts(),
     0,
     "Processing single file in.tif.\n",
     "",
     {},
     {},
     {strip_bytes, std::string(20, '\x33')}},
    {"no_strip_offsets", one_page([](std::vector<Entry>& e, TiffBytes&) { tag(e, 273).tag = 999; }), 2,
     "Error: tifvert: TIFF file in.tif lacks its image width, length or strip offset.\n", ""},
    // Each directory carries its own size and strip; the values of the one before are not taken.
    {"second_directory_without_strip_offsets", second_directory_without(273), 2, lacks, ""},
    {"second_directory_without_width", second_directory_without(256), 2, lacks, ""},
    {"second_directory_without_length", second_directory_without(257), 2, lacks, ""},
    // Other tags a directory lacks keep the earlier directory's value.
    {"second_directory_without_resolution",
     second_directory_without(282),
     0,
     "Processing single file in.tif.\n",
     "",
     {"--nostretch"},
     {},
     {strip_bytes, second_strip}},
    // The image's width is a PDF integer in the output.
    {"width_largest", one_page([](std::vector<Entry>& e, TiffBytes&) {
         tag(e, 256) = {256, LONG, 1, 2147483647u};
     }),
     0, "Processing single file in.tif.\n", ""},
    {"width_beyond_pdf_numbers", one_page([](std::vector<Entry>& e, TiffBytes&) {
         tag(e, 256) = {256, LONG, 1, 2147483648u};
     }),
     2,
     "Error: tifvert: TIFF file in.tif gives an image of 2147483648 x 48 pixels; PDF numbers reach "
     "2147483647.\n",
     ""},
    {"width_of_four_billion_pixels", one_page([](std::vector<Entry>& e, TiffBytes&) {
         tag(e, 256) = {256, LONG, 1, 4294967295u};
     }),
     2,
     "Error: tifvert: TIFF file in.tif gives an image of 4294967295 x 48 pixels; PDF numbers reach "
     "2147483647.\n",
     ""},
    {"zero_width", one_page([](std::vector<Entry>& e, TiffBytes&) { tag(e, 256).value = 0; }), 2,
     "Error: tifvert: TIFF file in.tif lacks its image width, length or strip offset.\n", ""},
    {"fill_order_3", one_page([](std::vector<Entry>& e, TiffBytes&) {
         e.push_back({266, SHORT, 1, 3});
     }),
     2, "Error: tifvert: TIFF file in.tif has the invalid fill order 3.\n", ""},
    {"header_cut_short", std::string("II*\0", 4), 2,
     damaged + "the header at offset 0 lies beyond its end.\n", ""},
    {"empty_file", "", 2, "Error: tifvert: TIFF file in.tif is empty.\n", ""},
    {"percent_sign_first", "%PDF-1.4\n", 2,
     "Error: This is not a TIFF file (it ought to begin with I or M when viewed in ASCII editor and not with "
     "\"%\").\n",
     ""},
};

void PrintTo(const HostileCase& c, std::ostream* os)
{
    *os << c.name;
}

class Hostile : public ::testing::TestWithParam<HostileCase>
{
};

TEST_P(Hostile, EndsCleanly)
{
    const HostileCase& c = GetParam();
    TempDir dir;
    write_file(dir.file("in.tif"), c.bytes);
    std::vector<std::string> args{tifvert};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {"-o", "out.pdf", "in.tif"});
    Result r = run(args, dir.path());
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    EXPECT_EQ(r.err, c.err);
    if (c.status != 0) {
        EXPECT_FALSE(exists(dir.file("out.pdf"))) << "a failed conversion leaves no file";
        // Nor does it touch the file that was there.
        const std::string earlier = "%PDF-1.4 an earlier document\n";
        write_file(dir.file("out.pdf"), earlier);
        EXPECT_EQ(run(args, dir.path()).status, c.status);
        EXPECT_EQ(read_file(dir.file("out.pdf")), earlier) << "the earlier file is kept";
        return;
    }
    // qpdf warns of any number PDF cannot hold, an exponent form, "inf" or "nan" among them.
    ASSERT_TRUE(qpdf_check(dir.path(), "out.pdf"));
    std::string pdf = read_file(dir.file("out.pdf"));
    if (!c.media.empty()) {
        auto line_after = [&](const std::string& key) {
            std::size_t at = pdf.find(key);
            return at == std::string::npos
                       ? "<none>"
                       : pdf.substr(at + key.size(), pdf.find('\n', at) - at - key.size());
        };
        EXPECT_EQ(line_after("/MediaBox ") + " " + line_after("/CropBox "), c.media);
    }
    for (std::size_t i = 0; i < c.images.size(); ++i)
        EXPECT_EQ(raw_stream(dir.path(), "out.pdf", 8 * static_cast<int>(i + 1) - 1), c.images[i])
            << "page " << i + 1;
}

INSTANTIATE_TEST_SUITE_P(Tifvert, Hostile, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<HostileCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(Layouts, DirectoriesBeforeTheirDataCopyEachStripAlone)
{
    // Header, both directories, then both strips: the next directory says nothing of where a strip ends.
    TiffBytes t(false);
    uint32_t xres = t.rational(200, 1), yres = t.rational(100, 1);
    uint32_t first = t.here();
    std::size_t next = t.ifd(page(0, 8, xres, yres));
    uint32_t second = t.here();
    t.ifd(page(0, static_cast<uint32_t>(second_strip.size()), xres, yres));
    uint32_t data1 = t.here();
    t.bytes += strip_bytes;
    uint32_t data2 = t.here();
    t.bytes += second_strip;
    t.set32(4, first);
    t.set32(next, second);
    t.set32(first + 2 + 12 * 3 + 8, data1); // StripOffsets values
    t.set32(second + 2 + 12 * 3 + 8, data2);

    TempDir dir;
    write_file(dir.file("in.tif"), t.bytes);
    Result r = run({tifvert, "-o", "out.pdf", "in.tif"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_TRUE(qpdf_check(dir.path(), "out.pdf"));
    EXPECT_EQ(raw_stream(dir.path(), "out.pdf", 7), strip_bytes);
    EXPECT_EQ(raw_stream(dir.path(), "out.pdf", 15), second_strip);
}

} // namespace
