// A logo is drawn whole or not at all: content that does not decode to its end, through any filter of
// its chain, gives PDocLogo 0 and leaves the document byte for byte as it was, and so does any stream
// the content reaches (forms it draws, theirs, images, font files), an image that does not decode to the
// samples it declares, streams that together pass the room they share, or an XObject it draws that the
// file lacks; whole content, with or without resources, draws every box of the logo page, and images
// of any compression are drawn as their own files show them.
#include "PDLimits.h"
#include "pdtest.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace
{

using pdtest::A85Encode;
using pdtest::Deflate;
using pdtest::HexText;
using pdtest::PdfBuilder;
using tsupport::read_file;
using tsupport::TempDir;
using tsupport::write_file;

constexpr size_t kColumns = 16; // the predictor rows' width

// Fifty black boxes, padded with blanks to whole predictor rows.
std::string Boxes()
{
    std::string s = "0 g\n";
    for (int i = 0; i < 50; ++i)
        s += std::to_string(20 + (i % 10) * 55) + " " + std::to_string(40 + (i / 10) * 60) + " 30 30 re f\n";
    s.resize((s.size() + kColumns - 1) / kColumns * kColumns, ' ');
    return s;
}

std::string Lzw(const std::string& in, bool endCode = true)
{
    pdtest::LzwWriter w;
    w.Code(256);
    for (unsigned char c : in)
        w.Code(c);
    if (endCode)
        w.Code(257);
    return w.Bytes();
}

// The TIFF predictor's rows: each byte stored as its difference to the one before it in the row.
std::string TiffRows(const std::string& raw)
{
    std::string out = raw;
    for (size_t i = 0; i < raw.size(); ++i)
        if (i % kColumns)
            out[i] = static_cast<char>(raw[i] - raw[i - 1]);
    return out;
}

// One stream object of the logo: its dictionary's entries besides /Length, and its data.
struct Stream {
    std::string entries, data;
};

const std::string kResources = " /Resources << /ProcSet [/PDF] >>";

// The logo: one page of 612 x 792 drawing its content streams (objects 4, 5, ...), with `resources`
// written into the page, and further objects as given.
std::string LogoFile(const std::vector<Stream>& streams, const std::string& resources = kResources,
                     const std::vector<std::pair<int, std::string>>& extra = {})
{
    PdfBuilder b;
    b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.Add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    std::string contents;
    for (size_t i = 0; i < streams.size(); ++i) {
        contents += std::to_string(4 + i) + " 0 R ";
        b.AddStream(static_cast<int>(4 + i), "<< " + streams[i].entries + " >>", streams[i].data);
    }
    b.Add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents [" + contents + "]" + resources +
                 " >>");
    for (const auto& [n, body] : extra)
        b.Add(n, body);
    return b.Build(1);
}

// The lengths at which data of a zlib stream are cut: every byte from the start of its last deflate
// block (found by inflating block by block) up to its last byte.
std::vector<size_t> ZlibCuts(const std::string& data)
{
    z_stream z{};
    inflateInit(&z);
    std::vector<unsigned char> out(1 << 20);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    size_t lastBlock = 2;
    for (;;) {
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        const int rc = inflate(&z, Z_BLOCK);
        // At a block boundary after a block that was not the last: the next one may be the last.
        if (rc == Z_OK && (z.data_type & 128) && !(z.data_type & 64))
            lastBlock = data.size() - z.avail_in - ((z.data_type & 7) ? 1 : 0);
        if (rc != Z_OK)
            break;
    }
    inflateEnd(&z);
    std::vector<size_t> cuts;
    for (size_t n = lastBlock; n < data.size(); ++n)
        cuts.push_back(n);
    return cuts;
}

// Every length from `from` bytes short of the data up to one byte short.
std::vector<size_t> LastBytes(const std::string& data, size_t from)
{
    std::vector<size_t> cuts;
    for (size_t n = data.size() - std::min(from, data.size()); n < data.size(); ++n)
        cuts.push_back(n);
    return cuts;
}

// A way to encode the logo's content: `whole` encodes it, `cut` gives the logo's streams with the data
// cut at one of `cuts` (lengths of the data that `cuts` was taken from).
struct Encoding {
    const char* name;
    std::function<std::vector<Stream>(const std::string& content)> whole;
    std::function<std::vector<size_t>(const std::string& content)> cuts;
    std::function<std::vector<Stream>(const std::string& content, size_t at)> cut;
};

// Encodings whose data are cut as they stand in the file.
Encoding Outer(const char* name, const std::string& entries,
               std::function<std::string(const std::string&)> encode, size_t lastBytes = 0)
{
    return {name,
            [=](const std::string& c) {
                return std::vector<Stream>{{entries, encode(c)}};
            },
            [=](const std::string& c) {
                return lastBytes ? LastBytes(encode(c), lastBytes) : ZlibCuts(encode(c));
            },
            [=](const std::string& c, size_t at) {
                return std::vector<Stream>{{entries, encode(c).substr(0, at)}};
            }};
}

std::vector<Encoding> Encodings()
{
    const std::string png = "/Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns 16 >>";
    const std::string tiff = "/Filter /FlateDecode /DecodeParms << /Predictor 2 /Columns 16 >>";
    auto pngRows = [](const std::string& c) { return pdtest::PngEncode(c, kColumns, 1, {0, 1, 2, 3, 4}); };
    auto half = [](const std::string& c, bool second) {
        const size_t at = c.find("\n", c.size() / 2) + 1;
        return second ? c.substr(at) : c.substr(0, at);
    };
    return {
        Outer("flate", "/Filter /FlateDecode", [](const std::string& c) { return Deflate(c); }),
        Outer(
            "lzw", "/Filter /LZWDecode", [](const std::string& c) { return Lzw(c); }, 32),
        Outer("ascii85", "/Filter /ASCII85Decode", A85Encode, 32),
        Outer("ascii hex", "/Filter /ASCIIHexDecode", HexText, 32),
        Outer("run length", "/Filter /RunLengthDecode", pdtest::RunLengthEncode, 32),
        Outer(
            "ascii85 over flate", "/Filter [/ASCII85Decode /FlateDecode]",
            [](const std::string& c) { return A85Encode(Deflate(c)); }, 32),
        // Whole outer data around inner data that are cut.
        {"flate under whole ascii85",
         [](const std::string& c) {
             return std::vector<Stream>{{"/Filter [/A85 /Fl]", A85Encode(Deflate(c))}};
         },
         [](const std::string& c) { return ZlibCuts(Deflate(c)); },
         [](const std::string& c, size_t at) {
             return std::vector<Stream>{{"/Filter [/A85 /Fl]", A85Encode(Deflate(c).substr(0, at))}};
         }},
        {"png predictor rows",
         [=](const std::string& c) {
             return std::vector<Stream>{{png, Deflate(pngRows(c))}};
         },
         [=](const std::string& c) { return LastBytes(pngRows(c), kColumns); },
         [=](const std::string& c, size_t at) {
             return std::vector<Stream>{{png, Deflate(pngRows(c).substr(0, at))}};
         }},
        {"tiff predictor rows",
         [=](const std::string& c) {
             return std::vector<Stream>{{tiff, Deflate(TiffRows(c))}};
         },
         [](const std::string& c) { return LastBytes(c, kColumns - 1); },
         [=](const std::string& c, size_t at) {
             return std::vector<Stream>{{tiff, Deflate(TiffRows(c).substr(0, at))}};
         }},
        {"second of two content streams",
         [=](const std::string& c) {
             return std::vector<Stream>{{"/Filter /FlateDecode", Deflate(half(c, false))},
                                        {"/Filter /FlateDecode", Deflate(half(c, true))}};
         },
         [=](const std::string& c) { return ZlibCuts(Deflate(half(c, true))); },
         [=](const std::string& c, size_t at) {
             return std::vector<Stream>{{"/Filter /FlateDecode", Deflate(half(c, false))},
                                        {"/Filter /FlateDecode", Deflate(half(c, true)).substr(0, at)}};
         }},
    };
}

struct Fixture {
    pdtest::Library& lib = pdtest::Lib();
    TempDir dir;
    const std::string blank = dir.file("blank.pdf"), logo = dir.file("logo.pdf"), out = dir.file("out.pdf");
    std::string plain; // the document without a logo

    Fixture()
    {
        // A blank page without resources: the logo's form gets into resources of the page's own.
        PdfBuilder b;
        b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
        b.Add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
        b.Add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>");
        b.AddStream(4, "<< >>", "");
        EXPECT_TRUE(write_file(blank, b.Build(1)));
        plain = Make("", 0);
    }
    // A document of the blank page with the logo beneath it; `result` is what PDocLogo gave.
    std::string Make(const std::string& logoFile, int* result)
    {
        std::remove(out.c_str()); // a new file each time: nothing to sync before it replaces one
        PDocHandle h = lib.New(0, 0, out.c_str());
        EXPECT_NE(h, 0u);
        if (!logoFile.empty()) {
            testing::internal::CaptureStderr();
            *result = lib.Logo(h, logoFile.c_str(), 1);
            const std::string err = testing::internal::GetCapturedStderr();
            if (*result != 1) {
                EXPECT_NE(err.find("makes no form; no logo"), std::string::npos) << err;
            }
        }
        EXPECT_EQ(lib.Merge(h, blank.c_str(), 1, -1), 1);
        EXPECT_EQ(lib.Release(h), 1);
        return read_file(out);
    }
    int MakeWith(const std::string& logoText, std::string& document)
    {
        EXPECT_TRUE(write_file(logo, logoText));
        int result = -9;
        document = Make(logo, &result);
        return result;
    }
};

TEST(LogoWhole, ContentCutAnywhereInItsLastPartAddsNothing)
{
    Fixture f;
    ASSERT_TRUE(f.lib.ok()) << dlerror();
    const std::string content = Boxes();
    for (const Encoding& e : Encodings()) {
        SCOPED_TRACE(e.name);
        const std::vector<size_t> cuts = e.cuts(content);
        ASSERT_GT(cuts.size(), 4u);
        for (size_t at : cuts) {
            std::string document;
            EXPECT_EQ(f.MakeWith(LogoFile(e.cut(content, at)), document), 0) << "cut at " << at;
            EXPECT_TRUE(document == f.plain) << "cut at " << at << ": the document changed";
        }
    }
}

// Data of a cut zlib stream whose end the test can tell: the final block ends, or its check value is
// cut, in every encoding above, so the cuts reach both.
TEST(LogoWhole, EveryCutTheZlibStreamHasIsAmongTheCuts)
{
    const std::string packed = Deflate(Boxes());
    const std::vector<size_t> cuts = ZlibCuts(packed);
    ASSERT_FALSE(cuts.empty());
    EXPECT_EQ(cuts.back(), packed.size() - 1);
    EXPECT_LE(cuts.front(), packed.size() - 5) << "the check value and the block's end code";
}

TEST(LogoWhole, LzwWithoutItsEndCodeAndLengthsPastTheDataAddNothing)
{
    Fixture f;
    ASSERT_TRUE(f.lib.ok()) << dlerror();
    const std::string content = Boxes();
    const std::string packed = Deflate(content);
    const long size = static_cast<long>(packed.size());
    std::vector<std::pair<std::string, std::string>> cases = {
        {"lzw without its end code", LogoFile({{"/Filter /LZWDecode", Lzw(content, false)}})}};
    // One byte more takes in the line end before "endstream", as readers allow: no row here.
    for (long past : {2L, 9L, 200L, 1L << 20})
        cases.push_back({"indirect /Length " + std::to_string(past) + " past the data",
                         LogoFile({{"/Length 9 0 R /Filter /FlateDecode", packed}}, kResources,
                                  {{9, std::to_string(size + past)}})});
    for (const auto& [name, text] : cases) {
        std::string document;
        EXPECT_EQ(f.MakeWith(text, document), 0) << name;
        EXPECT_TRUE(document == f.plain) << name << ": the document changed";
    }
}

// Whole content in every encoding, with or without resources, and the logo as qpdf writes it (object
// and cross-reference streams): the logo is drawn, every box of it.
TEST(LogoWhole, WholeContentIsDrawnWhole)
{
    Fixture f;
    ASSERT_TRUE(f.lib.ok()) << dlerror();
    const std::string content = Boxes();
    const std::string reference = f.dir.file("reference.pdf");
    ASSERT_TRUE(write_file(reference, LogoFile({{"", content}})));
    const pdtest::Picture boxes = pdtest::Render(reference, 1, f.dir.file("reference"));
    ASSERT_FALSE(boxes.empty());
    ASSERT_FALSE(boxes == pdtest::Render(f.blank, 1, f.dir.file("blank"))) << "the boxes show";

    std::vector<std::pair<std::string, std::string>> cases;
    for (const Encoding& e : Encodings())
        cases.push_back({e.name, LogoFile(e.whole(content))});
    cases.push_back({"no resources", LogoFile({{"/Filter /FlateDecode", Deflate(content)}}, "")});
    cases.push_back({"null resources", LogoFile({{"", content}}, " /Resources null")});
    cases.push_back(
        {"indirect /Length", LogoFile({{"/Length 9 0 R /Filter /FlateDecode", Deflate(content)}}, kResources,
                                      {{9, std::to_string(Deflate(content).size())}})});
    const std::string byQpdf = f.dir.file("by-qpdf.pdf");
    auto q = tsupport::run_command({"qpdf", "--object-streams=generate", "--compress-streams=y",
                                    "--recompress-flate", reference, byQpdf});
    ASSERT_EQ(q.exitStatus, 0) << q.err;
    cases.push_back({"written by qpdf", read_file(byQpdf)});
    const std::string noResources = f.dir.file("no-resources.pdf"),
                      noResourcesByQpdf = f.dir.file("nr-qpdf.pdf");
    ASSERT_TRUE(write_file(noResources, LogoFile({{"", content}}, "")));
    q = tsupport::run_command(
        {"qpdf", "--object-streams=generate", "--compress-streams=y", noResources, noResourcesByQpdf});
    ASSERT_EQ(q.exitStatus, 0) << q.err;
    cases.push_back({"no resources, written by qpdf", read_file(noResourcesByQpdf)});

    std::string msg;
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        // The logo file itself shows the boxes, as poppler reads it: the test's encoders are right.
        ASSERT_TRUE(write_file(f.logo, text));
        ASSERT_TRUE(pdtest::Render(f.logo, 1, f.dir.file("logo")) == boxes);
        std::string document;
        ASSERT_EQ(f.MakeWith(text, document), 1);
        EXPECT_EQ(pdtest::QpdfCheck(f.out, &msg), 0) << msg;
        EXPECT_TRUE(pdtest::Render(f.out, 1, f.dir.file("out")) == boxes) << "the logo is not drawn whole";
    }
}

// A stream object's body: its dictionary's entries besides /Length, and its data.
std::string StreamBody(const std::string& entries, const std::string& data)
{
    return "<< /Length " + std::to_string(data.size()) + " " + entries + " >>\nstream\n" + data +
           "\nendstream";
}

// A logo whose page draws what its content `draw` names, through the resources `resources` and the
// objects `objects` (from 10 up) they reach.
struct Drawing {
    const char* name;
    std::string draw, resources;
    // The objects, given the data of the one stream among them that a case cuts.
    std::function<std::vector<std::pair<int, std::string>>(const std::string& cutData)> objects;
    std::string data; // that stream's data whole
};

const std::string kForm = "/Type /XObject /Subtype /Form /BBox [0 0 612 792]";

std::vector<Drawing> Drawings()
{
    const std::string boxes = Deflate(Boxes());
    std::string gray;
    for (int i = 0; i < 32 * 32; ++i)
        gray += static_cast<char>((i * 7) % 256);
    const std::string image = Deflate(gray);
    const std::string fontFile = Deflate(std::string(4000, 'x') + Boxes());
    return {
        {"a form", "q /Fm0 Do Q", " /Resources << /XObject << /Fm0 10 0 R >> >>",
         [=](const std::string& d) {
             return std::vector<std::pair<int, std::string>>{
                 {10, StreamBody(kForm + " /Filter /FlateDecode", d)}};
         },
         boxes},
        {"a form inside a form", "/Fm0 Do", " /Resources << /XObject << /Fm0 10 0 R >> >>",
         [=](const std::string& d) {
             return std::vector<std::pair<int, std::string>>{
                 {10, StreamBody(kForm + " /Resources << /XObject << /Fm1 11 0 R >> >>", "q /Fm1 Do Q")},
                 {11, StreamBody(kForm + " /Filter /FlateDecode", d)}};
         },
         boxes},
        {"an image", "q 300 0 0 300 100 200 cm /Im0 Do Q " + Boxes(),
         " /Resources << /XObject << /Im0 10 0 R >> >>",
         [=](const std::string& d) {
             return std::vector<std::pair<int, std::string>>{
                 {10,
                  StreamBody("/Type /XObject /Subtype /Image /Width 32 /Height 32 /ColorSpace /DeviceGray "
                             "/BitsPerComponent 8 /Filter /FlateDecode",
                             d)}};
         },
         image},
        {"a font's file", Boxes(), " /Resources << /Font << /F1 10 0 R >> >>",
         [=](const std::string& d) {
             return std::vector<std::pair<int, std::string>>{
                 {10, "<< /Type /Font /Subtype /TrueType /BaseFont /Logo /FontDescriptor 11 0 R >>"},
                 {11, "<< /Type /FontDescriptor /FontName /Logo /Flags 32 /FontBBox [0 0 1000 1000] "
                      "/ItalicAngle 0 "
                      "/Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 /FontFile2 12 0 R >>"},
                 {12, StreamBody("/Filter /FlateDecode", d)}};
         },
         fontFile},
    };
}

TEST(LogoWhole, AStreamTheContentReachesCutAnywhereInItsLastPartAddsNothing)
{
    Fixture f;
    ASSERT_TRUE(f.lib.ok()) << dlerror();
    for (const Drawing& d : Drawings()) {
        SCOPED_TRACE(d.name);
        const std::vector<size_t> cuts = ZlibCuts(d.data);
        ASSERT_GT(cuts.size(), 4u);
        for (size_t at : cuts) {
            std::string document;
            EXPECT_EQ(
                f.MakeWith(LogoFile({{"", d.draw}}, d.resources, d.objects(d.data.substr(0, at))), document),
                0)
                << "cut " << d.data.size() - at << " bytes short";
            EXPECT_TRUE(document == f.plain) << "cut at " << at << ": the document changed";
        }
    }
}

TEST(LogoWhole, AnXObjectTheFileLacksAddsNothing)
{
    Fixture f;
    ASSERT_TRUE(f.lib.ok()) << dlerror();
    const std::string form = StreamBody(kForm + " /Filter /FlateDecode", Deflate(Boxes()));
    const struct {
        const char* name;
        std::string draw, resources;
        std::vector<std::pair<int, std::string>> objects;
    } cases[] = {
        {"no resources", "/Fm0 Do", "", {}},
        {"no /XObject in the resources", "/Fm0 Do", kResources, {{10, form}}},
        {"a name the /XObject lacks",
         "/Fm0 Do /Fm1 Do",
         " /Resources << /XObject << /Fm0 10 0 R >> >>",
         {{10, form}}},
        {"a name of an object the file lacks", "/Fm0 Do", " /Resources << /XObject << /Fm0 20 0 R >> >>", {}},
        {"a name of no stream", "/Fm0 Do", " /Resources << /XObject << /Fm0 10 0 R >> >>", {{10, "<< >>"}}},
        {"a form drawing a name its resources lack",
         "/Fm0 Do",
         " /Resources << /XObject << /Fm0 10 0 R >> >>",
         {{10, StreamBody(kForm + " /Resources << /XObject << /Fm0 10 0 R >> >>", "/Fm9 Do")}}},
    };
    for (const auto& c : cases) {
        std::string document;
        EXPECT_EQ(f.MakeWith(LogoFile({{"", c.draw}}, c.resources, c.objects), document), 0) << c.name;
        EXPECT_TRUE(document == f.plain) << c.name << ": the document changed";
    }
}

// Drawn whole, each of them shows as the logo file does.
TEST(LogoWhole, WholeStreamsTheContentReachesAreDrawn)
{
    Fixture f;
    ASSERT_TRUE(f.lib.ok()) << dlerror();
    std::string msg;
    for (const Drawing& d : Drawings()) {
        SCOPED_TRACE(d.name);
        const std::string text = LogoFile({{"", d.draw}}, d.resources, d.objects(d.data));
        ASSERT_TRUE(write_file(f.logo, text));
        const pdtest::Picture logo = pdtest::Render(f.logo, 1, f.dir.file("logo"));
        ASSERT_FALSE(logo.empty());
        std::string document;
        ASSERT_EQ(f.MakeWith(text, document), 1);
        EXPECT_EQ(pdtest::QpdfCheck(f.out, &msg), 0) << msg;
        // A made-up font file: the page's text draws no glyph of it, only the boxes.
        EXPECT_FALSE(logo == pdtest::Render(f.blank, 1, f.dir.file("blank"))) << "what the logo draws shows";
        EXPECT_TRUE(pdtest::Render(f.out, 1, f.dir.file("out")) == logo) << "the logo is not drawn whole";
    }
}

// What the reached streams decode is paid for once: three forms that together fit the room a small
// file has are drawn, though twice their output would not fit it.
TEST(LogoWhole, FormsThatFitTheRoomAreDrawn)
{
    Fixture f;
    ASSERT_TRUE(f.lib.ok()) << dlerror();
    const std::string padded = Boxes() + std::string(900 << 10, ' ');
    const std::string form = StreamBody(kForm + " /Filter /FlateDecode", Deflate(padded));
    const std::string text = LogoFile({{"", "/Fm0 Do /Fm1 Do /Fm2 Do"}},
                                      " /Resources << /XObject << /Fm0 10 0 R /Fm1 11 0 R /Fm2 12 0 R >> >>",
                                      {{10, form}, {11, form}, {12, form}});
    ASSERT_LT(3 * static_cast<int64_t>(padded.size()), PDReachedDecodedLimit(text.size()));
    ASSERT_GT(6 * static_cast<int64_t>(padded.size()), PDReachedDecodedLimit(text.size()));
    std::string document;
    EXPECT_EQ(f.MakeWith(text, document), 1);
}

// Logos as a user makes them: a picture drawn with ImageMagick, turned into a PDF by tiff2pdf with Flate
// (and with JPEG data, whose decoded size the library cannot tell), filling a letter page. Flate packs
// flat graphics far beyond what any stream of a file that small may decode to: the images decode to
// what they declare, and are drawn.
TEST(LogoWhole, ImagesOfRealLogosAreDrawn)
{
    Fixture f;
    ASSERT_TRUE(f.lib.ok()) << dlerror();
    const struct {
        const char* name;
        std::vector<std::string> picture; // ImageMagick's arguments before the TIFF file
        const char* compression;
    } logos[] = {
        {"a drawing of 1200 x 500",
         {"-size", "1200x500", "xc:white", "-fill", "#2050b0", "-draw", "rectangle 100,100 1100,400", "-fill",
          "#d02020", "-draw", "circle 600,250 700,250", "-fill", "#20a040", "-draw",
          "polygon 150,450 350,300 550,450"},
         "-z"},
        {"a flat colour of 1200 x 500", {"-size", "1200x500", "xc:#3366cc"}, "-z"},
        {"a flat colour of 2400 x 1000", {"-size", "2400x1000", "xc:#cc3333"}, "-z"},
        {"a drawing of 1200 x 500 in JPEG data",
         {"-size", "1200x500", "xc:white", "-fill", "#2050b0", "-draw", "rectangle 100,100 1100,400"},
         "-j"},
    };
    std::string msg;
    for (const auto& logo : logos) {
        SCOPED_TRACE(logo.name);
        const std::string tif = f.dir.file("logo.tif");
        std::vector<std::string> convert = {"convert"};
        convert.insert(convert.end(), logo.picture.begin(), logo.picture.end());
        convert.insert(convert.end(), {"-depth", "8", "-type", "TrueColor", tif});
        auto r = tsupport::run_command(convert);
        ASSERT_EQ(r.exitStatus, 0) << r.err;
        r = tsupport::run_command({"tiff2pdf", logo.compression, "-p", "letter", "-F", "-o", f.logo, tif});
        ASSERT_EQ(r.exitStatus, 0) << r.err;
        ASSERT_EQ(pdtest::QpdfCheck(f.logo, &msg), 0) << msg;
        const std::string text = read_file(f.logo);
        const pdtest::Picture picture = pdtest::Render(f.logo, 1, f.dir.file("logo"));
        ASSERT_FALSE(picture.empty());
        std::string document;
        ASSERT_EQ(f.MakeWith(text, document), 1);
        EXPECT_EQ(pdtest::QpdfCheck(f.out, &msg), 0) << msg;
        EXPECT_TRUE(pdtest::Render(f.out, 1, f.dir.file("out")) == picture) << "the logo is not drawn whole";
    }
}

// Samples of squares 100 pixels wide, dark and light in turn, `components` of `bits` each, every row a
// whole number of bytes; `light` is the value of a light sample.
std::string Squares(int width, int height, int components, int bits, uint32_t light)
{
    const size_t rowBytes = (static_cast<size_t>(width) * components * bits + 7) / 8;
    std::string out(rowBytes * static_cast<size_t>(height), '\0');
    for (int y = 0; y < height; ++y) {
        char* row = out.data() + rowBytes * static_cast<size_t>(y);
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < components; ++c) {
                const uint32_t v = (x / 100 + y / 100) % 2 ? light >> c : 0;
                const size_t bit = (static_cast<size_t>(x) * components + c) * bits;
                if (bits == 16) {
                    row[bit / 8] = static_cast<char>(v >> 8);
                    row[bit / 8 + 1] = static_cast<char>(v);
                } else {
                    row[bit / 8] = static_cast<char>(row[bit / 8] | v << (8 - bits - bit % 8));
                }
            }
        }
    }
    return out;
}

// Rows of the TIFF predictor: each byte stored as its difference to the byte a pixel before it.
std::string TiffEncode(const std::string& raw, size_t rowBytes, size_t bpp)
{
    std::string out = raw;
    for (size_t i = 0; i < raw.size(); ++i)
        if (i % rowBytes >= bpp)
            out[i] = static_cast<char>(raw[i] - raw[i - bpp]);
    return out;
}

// An image that the logo's page draws over the whole page, object 10, with the objects beside it.
struct ImageCase {
    const char* name;
    int width, height, components, bits;
    uint32_t light;
    std::string entries; // besides /Width and /Height: colour space, bits, filters and their parameters
    std::function<std::string(const std::string& samples)> encode;
    std::vector<std::pair<int, std::string>> others = {};
    int drawn = 10;      // the image drawn: this one, or the one whose soft mask it is
    bool runsOn = false; // data without filters: bytes past the samples are not read
};

std::vector<ImageCase> ImageCases()
{
    const std::string icc = read_file("/usr/share/color/icc/ghostscript/srgb.icc");
    EXPECT_FALSE(icc.empty()) << "Ghostscript's sRGB profile";
    std::string palette = "<";
    for (int i = 0; i < 16; ++i)
        palette += i % 2 ? "e0c0a0" : "203040";
    palette += ">";
    auto flate = [](const std::string& s) { return Deflate(s); };
    return {
        {"rgb", 1000, 700, 3, 8, 255, "/ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode",
         flate},
        {"rgb with png predictor rows of every type", 1000, 700, 3, 8, 255,
         "/ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode /DecodeParms << /Predictor 15 "
         "/Colors 3 "
         "/Columns 1000 >>",
         [](const std::string& s) {
             return Deflate(pdtest::PngEncode(s, 3000, 3, {0, 1, 2, 3, 4}));
         }},
        {"cmyk with the tiff predictor", 1000, 550, 4, 8, 255,
         "/ColorSpace /DeviceCMYK /BitsPerComponent 8 /Filter /FlateDecode /DecodeParms << /Predictor 2 "
         "/Colors 4 "
         "/Columns 1000 >>",
         [](const std::string& s) { return Deflate(TiffEncode(s, 4000, 4)); }},
        {"an image mask of an odd width, decoded inverted", 4001, 4000, 1, 1, 1,
         "/ImageMask true /Decode [1 0] /Filter /FlateDecode", flate},
        {"indexed samples of 4 bits, an odd width", 3001, 1400, 1, 4, 15,
         "/ColorSpace [/Indexed /DeviceRGB 15 " + palette + "] /BitsPerComponent 4 /Filter /FlateDecode",
         flate},
        {"gray samples of 16 bits, decoded inverted", 1000, 1100, 1, 16, 0xFFFF,
         "/ColorSpace /DeviceGray /BitsPerComponent 16 /Decode [1 0] /Filter /FlateDecode", flate},
        {"an ICC profile's colours",
         1000,
         700,
         3,
         8,
         255,
         "/ColorSpace [/ICCBased 11 0 R] /BitsPerComponent 8 /Filter /FlateDecode",
         flate,
         {{11, StreamBody("/N 3 /Alternate /DeviceRGB /Filter /FlateDecode", Deflate(icc))}}},
        {"the soft mask of an image",
         1500,
         1400,
         1,
         8,
         255,
         "/ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode",
         flate,
         {{11, StreamBody("/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceRGB "
                          "/BitsPerComponent 8 /SMask 10 0 R",
                          std::string(12, '\x30'))}},
         11},
        {"ascii85 over flate", 1000, 700, 3, 8, 255,
         "/ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter [/ASCII85Decode /FlateDecode]",
         [](const std::string& s) { return A85Encode(Deflate(s)); }},
        {"no filter",
         200,
         100,
         1,
         8,
         255,
         "/ColorSpace /DeviceGray /BitsPerComponent 8",
         [](const std::string& s) { return s; },
         {},
         10,
         true},
    };
}

// The logo drawing an image of the case, from the given samples.
std::string ImageLogo(const ImageCase& c, const std::string& samples)
{
    std::vector<std::pair<int, std::string>> objects = c.others;
    objects.push_back({10, StreamBody("/Type /XObject /Subtype /Image /Width " + std::to_string(c.width) +
                                          " /Height " + std::to_string(c.height) + " " + c.entries,
                                      c.encode(samples))});
    return LogoFile({{"", "q 612 0 0 792 0 0 cm /Im0 Do Q"}},
                    " /Resources << /XObject << /Im0 " + std::to_string(c.drawn) + " 0 R >> >>", objects);
}

// An image is whole when it decodes to the samples it declares, rows rounded up to whole bytes: then it
// is drawn, however far beyond the file's size; a row short or a row more, and it adds nothing.
TEST(LogoWhole, AnImageIsWholeWhenItDecodesToTheSamplesItDeclares)
{
    Fixture f;
    ASSERT_TRUE(f.lib.ok()) << dlerror();
    std::string msg;
    for (const ImageCase& c : ImageCases()) {
        SCOPED_TRACE(c.name);
        const std::string samples = Squares(c.width, c.height, c.components, c.bits, c.light);
        const size_t rowBytes = samples.size() / static_cast<size_t>(c.height);
        const std::string whole = ImageLogo(c, samples);
        if (!c.runsOn) {
            ASSERT_GT(static_cast<int64_t>(samples.size()),
                      PDDecodedLimit(static_cast<int64_t>(whole.size())))
                << "more than any stream of the file may decode to";
        }
        ASSERT_TRUE(write_file(f.logo, whole));
        const pdtest::Picture picture = pdtest::Render(f.logo, 1, f.dir.file("logo"));
        ASSERT_FALSE(picture.empty());
        ASSERT_FALSE(picture == pdtest::Render(f.blank, 1, f.dir.file("blank"))) << "the image shows";
        std::string document;
        ASSERT_EQ(f.MakeWith(whole, document), 1);
        EXPECT_EQ(pdtest::QpdfCheck(f.out, &msg), 0) << msg;
        EXPECT_TRUE(pdtest::Render(f.out, 1, f.dir.file("out")) == picture) << "the image is not drawn whole";

        EXPECT_EQ(f.MakeWith(ImageLogo(c, samples.substr(0, samples.size() - rowBytes)), document), 0)
            << "a row short";
        EXPECT_TRUE(document == f.plain) << "a row short: the document changed";
        EXPECT_EQ(f.MakeWith(ImageLogo(c, samples + samples.substr(0, rowBytes)), document), c.runsOn ? 1 : 0)
            << "a row more";
        if (!c.runsOn) {
            EXPECT_TRUE(document == f.plain) << "a row more: the document changed";
        }
    }
}

// Streams that the page reaches, each within what one stream may decode to, are refused once together
// they pass the room they share; as many as fit it are drawn. Images share a room of their own.
TEST(LogoWhole, StreamsPastTheRoomTheyShareAddNothing)
{
    Fixture f;
    ASSERT_TRUE(f.lib.ok()) << dlerror();
    const std::string padded = Boxes() + std::string(900 << 10, ' ');
    const std::string packed = Deflate(padded);
    const int64_t imageBytes = 30LL << 20;
    const std::string zeros = Deflate(Deflate(std::string(static_cast<size_t>(imageBytes), '\0')));
    const struct {
        const char* name;
        int64_t each;
        std::function<int64_t(int64_t fileBytes)> one, room;
        std::function<std::string(int count)> logo;
        int fit, over;
    } cases[] = {
        {"forms drawn", static_cast<int64_t>(padded.size()), PDDecodedLimit, PDReachedDecodedLimit,
         [&](int count) {
             std::string draw, names;
             std::vector<std::pair<int, std::string>> objects;
             for (int i = 0; i < count; ++i) {
                 draw += "/Fm" + std::to_string(i) + " Do ";
                 names += "/Fm" + std::to_string(i) + " " + std::to_string(10 + i) + " 0 R ";
                 objects.push_back({10 + i, StreamBody(kForm + " /Filter /FlateDecode", packed)});
             }
             return LogoFile({{"", draw}}, " /Resources << /XObject << " + names + ">> >>", objects);
         },
         3, 6},
        {"font files", static_cast<int64_t>(padded.size()), PDDecodedLimit, PDReachedDecodedLimit,
         [&](int count) {
             std::string names;
             std::vector<std::pair<int, std::string>> objects;
             for (int i = 0; i < count; ++i) {
                 const int font = 10 + 3 * i;
                 names += "/F" + std::to_string(i) + " " + std::to_string(font) + " 0 R ";
                 objects.push_back(
                     {font, "<< /Type /Font /Subtype /TrueType /BaseFont /Logo /FontDescriptor " +
                                std::to_string(font + 1) + " 0 R >>"});
                 objects.push_back(
                     {font + 1, "<< /Type /FontDescriptor /FontName /Logo /Flags 32 /FontBBox [0 0 "
                                "1000 1000] /ItalicAngle 0 /Ascent 800 /Descent -200 /CapHeight 700 "
                                "/StemV 80 /FontFile2 " +
                                    std::to_string(font + 2) + " 0 R >>"});
                 objects.push_back({font + 2, StreamBody("/Filter /FlateDecode", packed)});
             }
             return LogoFile({{"", Boxes()}}, " /Resources << /Font << " + names + ">> >>", objects);
         },
         3, 6},
        {"images", imageBytes, [](int64_t) { return kMaxDecodedBytes; }, PDReachedImageLimit,
         [&](int count) {
             std::string draw, names;
             std::vector<std::pair<int, std::string>> objects;
             for (int i = 0; i < count; ++i) {
                 draw += "q 100 0 0 100 0 0 cm /Im" + std::to_string(i) + " Do Q ";
                 names += "/Im" + std::to_string(i) + " " + std::to_string(10 + i) + " 0 R ";
                 objects.push_back(
                     {10 + i, StreamBody("/Type /XObject /Subtype /Image /Width 6144 /Height 5120 "
                                         "/ColorSpace /DeviceGray /BitsPerComponent 8 "
                                         "/Filter [/FlateDecode /FlateDecode]",
                                         zeros)});
             }
             return LogoFile({{"", draw}}, " /Resources << /XObject << " + names + ">> >>", objects);
         },
         2, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string fit = c.logo(c.fit), over = c.logo(c.over);
        ASSERT_LT(c.fit * c.each, c.room(static_cast<int64_t>(fit.size())));
        ASSERT_GT(c.over * c.each, c.room(static_cast<int64_t>(over.size())));
        ASSERT_LT(c.each, c.one(static_cast<int64_t>(over.size()))) << "each within what one stream may give";
        std::string document;
        EXPECT_EQ(f.MakeWith(fit, document), 1);
        EXPECT_EQ(f.MakeWith(over, document), 0);
        EXPECT_TRUE(document == f.plain) << "the document changed";
    }
}

} // namespace
