// Stream filters: ASCII85, LZW, Flate, PNG predictors, decoding by /Filter, and compression.
#include "PDDict.h"
#include "PDFilters.h"
#include "PDMemInput.h"
#include "PDParser.h"
#include "PDPredictor.h"
#include "PDString.h"
#include "PDValue.h"
#include "pdtest.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace
{

using pdtest::A85Encode;
using pdtest::Deflate;
using pdtest::HexText;
using pdtest::LzwWriter;
using tsupport::TempDir;

std::string Str(const PDString& s)
{
    return std::string(s.Data(), static_cast<size_t>(s.Length()));
}

std::string A85(const std::string& in)
{
    PDString out;
    std::vector<unsigned char> buf(in.size() * 4 / 5 + 10);
    int32_t n = PDAscii85Decode(reinterpret_cast<const unsigned char*>(in.data()),
                                static_cast<int32_t>(in.size()), buf.data());
    return std::string(reinterpret_cast<char*>(buf.data()), static_cast<size_t>(n));
}

std::string Inflate(const std::string& in)
{
    z_stream z{};
    inflateInit(&z);
    std::string out;
    std::vector<unsigned char> buf(65536);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    int rc;
    do {
        z.next_out = buf.data();
        z.avail_out = static_cast<uInt>(buf.size());
        rc = inflate(&z, Z_NO_FLUSH);
        out.append(reinterpret_cast<char*>(buf.data()), buf.size() - z.avail_out);
    } while (rc == Z_OK);
    inflateEnd(&z);
    return rc == Z_STREAM_END ? out : "<damaged>";
}

std::string Lzw(const std::string& in)
{
    PDString text("old");
    PDLzwDecode(text, reinterpret_cast<const unsigned char*>(in.data()), static_cast<int32_t>(in.size()));
    return Str(text);
}

// A stream value with the given dictionary entries and data.
PDValue* Stream(const std::string& data, PDValue* filter, bool withLength = true)
{
    PDValue* v = PDValue::NewDict();
    if (withLength)
        v->GetDict()->SaveAttrVal(eKeyLength, PDValue::NewInt(static_cast<int32_t>(data.size())));
    if (filter)
        v->GetDict()->SaveAttrVal(eKeyFilter, filter);
    auto* bytes = new unsigned char[data.size() + 1];
    std::copy(data.begin(), data.end(), bytes);
    v->SetStreamData(bytes, static_cast<int32_t>(data.size()));
    return v;
}

PDValue* Names(std::initializer_list<const char*> names)
{
    PDValue* arr = PDValue::NewArray();
    for (const char* n : names)
        arr->Append(PDValue::NewText(n));
    return arr;
}

// Text that does not repeat within a chunk, so order and duplication show.
std::string Counting(size_t bytes)
{
    std::string s;
    for (int i = 0; s.size() < bytes; ++i)
        s += std::to_string(i) + (i % 7 ? " " : "\n");
    s.resize(bytes);
    return s;
}

} // namespace

TEST(Ascii85, EdgeCases)
{
    struct Case {
        std::string in, out;
    };
    const std::vector<Case> cases = {
        {"9jqo^~>", "Man "},
        {"9j q\n\ro^~>", "Man "},
        {"z~>", std::string(4, '\0')},
        {"9jqo^z~>", "Man " + std::string(4, '\0')},
        {"9jqo^9jz", "Man "}, // "z" inside a group stops the decoding
        {"@/~>", "a"},        // a final group of two characters gives one byte
        {A85Encode("ab"), "ab"},
        {A85Encode("abc"), "abc"},
        {"@~>", ""},          // a final group of one character gives nothing
        {"9jqo^@/", "Man a"}, // no end mark: the pending group is still finished
        {"9jqo^~x", "Man "},
        {"9jqo^~", "Man "},
        {"9jqo^{", "Man "},
        {"s8W-!~>", "\xff\xff\xff\xff"},
        {"uuuuu~>", ""}, // a group above 32 bits is damage
    };
    for (const Case& c : cases)
        EXPECT_EQ(A85(c.in), c.out) << c.in;
    std::string text = Counting(1000);
    EXPECT_EQ(A85(A85Encode(text)), text);
}

TEST(Lzw, ClearEndAndOverflow)
{
    // The published example: "-----A---B" with a leading clear code and early change.
    EXPECT_EQ(Lzw(std::string("\x80\x0B\x60\x50\x22\x0C\x0C\x85\x01", 9)), "-----A---B");

    LzwWriter two;
    two.Code(256);
    two.Code('A');
    two.Code('B');
    two.Code(257);
    EXPECT_EQ(Lzw(two.Bytes()), "AB");

    // Going on after the table is full, without a clear code, stops the decoding; within the first
    // chunk nothing is kept.
    LzwWriter full;
    full.Code(256);
    for (int i = 0; i < 3839; ++i)
        full.Code('x');
    EXPECT_EQ(full.Next(), 4096);
    std::string fullBytes = full.Bytes();
    EXPECT_EQ(Lzw(fullBytes), std::string(3839, 'x'));
    full.Code('y');
    full.Code(257);
    EXPECT_EQ(Lzw(full.Bytes()), "");

    // A clear code before the overflow lets the data go on.
    LzwWriter cleared;
    cleared.Code(256);
    for (int i = 0; i < 3839; ++i)
        cleared.Code('x');
    cleared.Code(256);
    cleared.Code('y');
    cleared.Code(257);
    EXPECT_EQ(Lzw(cleared.Bytes()), std::string(3839, 'x') + "y");

    // A code beyond the next free one is damage.
    LzwWriter bad;
    bad.Code(256);
    bad.Code('A');
    bad.Code(300);
    EXPECT_EQ(Lzw(bad.Bytes()), "");
}

TEST(Lzw, OutputBeyondOneChunkArrivesInOrder)
{
    // Each run adds entries that extend the previous string by its first byte: lengths 1, 2, 3, ...
    LzwWriter w;
    std::string expected;
    for (int run = 0; run < 3; ++run) {
        w.Code(256);
        char c = static_cast<char>('a' + run);
        w.Code(c);
        expected += c;
        for (int i = 0; i < 1000; ++i) {
            w.Code(w.Next());
            expected += std::string(static_cast<size_t>(i) + 2, c);
        }
    }
    w.Code(257);
    ASSERT_GT(expected.size(), 1000000u);
    EXPECT_EQ(Lzw(w.Bytes()), expected);
}

TEST(Flate, LargeTruncatedAndDamaged)
{
    std::string text = Counting(1500000);
    std::string packed = Deflate(text);
    PDString out;
    long last = PDFlateDecode(out, reinterpret_cast<const unsigned char*>(packed.data()),
                              static_cast<int32_t>(packed.size()));
    EXPECT_GT(last, 0);
    EXPECT_EQ(out.Length(), static_cast<int32_t>(text.size()));
    EXPECT_TRUE(Str(out) == text);

    // Cut in half: what was inflated is kept, each chunk once.
    std::string cut = packed.substr(0, packed.size() / 2);
    PDFlateDecode(out, reinterpret_cast<const unsigned char*>(cut.data()), static_cast<int32_t>(cut.size()));
    EXPECT_GT(out.Length(), 100000);
    EXPECT_LT(out.Length(), static_cast<int32_t>(text.size()));
    EXPECT_TRUE(text.compare(0, static_cast<size_t>(out.Length()), Str(out)) == 0);

    std::string garbage = "\x78\x9c" + std::string(50, '\xff');
    PDString damaged("before");
    EXPECT_EQ(PDFlateDecode(damaged, reinterpret_cast<const unsigned char*>(garbage.data()),
                            static_cast<int32_t>(garbage.size())),
              0);
    EXPECT_TRUE(damaged.IsEmpty());
}

TEST(Flate, OutputIsBounded)
{
    // 80 MB of zeros inflate past the limit: a diagnostic, and nothing is kept.
    PDValue* s = Stream(pdtest::DeflatedZeros(80), PDValue::NewText("/FlateDecode"));
    PDString text;
    testing::internal::CaptureStderr();
    EXPECT_EQ(PDDecodeStream(s, text), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "decoded stream exceeds 67108864 bytes\n");
    EXPECT_TRUE(text.IsEmpty());
    delete s;
}

TEST(DecodeStream, ByFilter)
{
    std::string text = "BT /F1 12 Tf (Hello) Tj ET\n";
    struct Case {
        std::string name;
        std::string data;
        PDValue* filter;
        int result;
        std::string out;
        std::string err;
    };
    std::vector<Case> cases;
    cases.push_back({"raw", text, nullptr, 1, text, ""});
    cases.push_back({"flate", Deflate(text), PDValue::NewText("/FlateDecode"), 1, text, ""});
    cases.push_back(
        {"a85 flate", A85Encode(Deflate(text)), Names({"/ASCII85Decode", "/FlateDecode"}), 1, text, ""});
    cases.push_back({"a85 alone", A85Encode(text), Names({"/ASCII85Decode"}), 1, text, ""});
    cases.push_back({"dct", "xx", PDValue::NewText("/DCTDecode"), 0, "", "cannot decode /DCTDecode\n"});
    cases.push_back({"abbreviated", A85Encode(Deflate(text)), Names({"/A85", "/Fl"}), 1, text, ""});
    cases.push_back({"abbreviated dct", "xx", PDValue::NewText("/DCT"), 0, "", "cannot decode /DCTDecode\n"});
    cases.push_back({"null", text, PDValue::NewText("null"), 1, text, ""});
    cases.push_back({"empty list", "xx", Names({}), 1, "", ""});
    for (Case& c : cases) {
        PDValue* s = Stream(c.data, c.filter);
        PDString out;
        testing::internal::CaptureStderr();
        EXPECT_EQ(PDDecodeStream(s, out), c.result) << c.name;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err) << c.name;
        EXPECT_EQ(Str(out), c.out) << c.name;
        delete s;
    }
    PDString out;
    EXPECT_EQ(PDDecodeStream(nullptr, out), 0);
    PDValue* noLength = Stream(text, nullptr, false);
    EXPECT_EQ(PDDecodeStream(noLength, out), 0);
    delete noLength;
    PDValue* notDict = PDValue::NewInt(3);
    EXPECT_EQ(PDDecodeStream(notDict, out), 0);
    delete notDict;
}

// Content decoding runs each filter of the chain on the output of the one before, and every filter and
// predictor says when its data are damaged or end before the filter's own end (its end mark, the end of
// its zlib stream, a whole row): the text is then empty and the result 0, as for a filter the library
// does not decode.
TEST(DecodeStream, EveryFilterDecodesOrReportsDamage)
{
    const std::string text = "q 1 0 0 1 20 20 cm BT /F1 12 Tf (Filters) Tj ET Q\n";
    LzwWriter lzw;
    for (int code : {256, 97, 98, 258, 257}) // a, b, then the entry for ab
        lzw.Code(code);
    LzwWriter noEndLzw;
    for (int code : {256, 97, 98, 258})
        noEndLzw.Code(code);
    LzwWriter badLzw; // a code beyond the next free one
    for (int code : {256, 97, 400})
        badLzw.Code(code);
    const std::string rows = std::string("\x00\x01\x02\x03\x04", 5) + std::string("\x02\x01\x01\x01\x01", 5);
    const std::string unrowed = std::string("\x01\x02\x03\x04\x02\x03\x04\x05", 8);
    const std::string png = "/Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns 4 >>";
    const std::string garbage = "\x78\x9c" + std::string(50, '\xff');
    const std::string packed = Deflate(text);
    struct Case {
        const char* name;
        std::string entries, data;
        int result;
        std::string out, err;
    };
    const Case cases[] = {
        {"flate", "/Filter /FlateDecode", packed, 1, text, ""},
        {"flate damaged", "/Filter /FlateDecode", garbage, 0, "", "damaged /FlateDecode data\n"},
        {"flate cut", "/Filter /FlateDecode", Deflate(Counting(300000)).substr(0, 2000), 0, "",
         "incomplete /FlateDecode data\n"},
        {"flate without its check value", "/Filter /FlateDecode", packed.substr(0, packed.size() - 4), 0, "",
         "incomplete /FlateDecode data\n"},
        {"flate with bytes after its end", "/Filter /FlateDecode", packed + "\r\n", 1, text, ""},
        {"lzw", "/Filter /LZWDecode", lzw.Bytes(), 1, "abab", ""},
        {"lzw damaged", "/Filter /LZWDecode", badLzw.Bytes(), 0, "", "damaged /LZWDecode data\n"},
        {"lzw without its end code", "/Filter /LZWDecode", noEndLzw.Bytes(), 0, "",
         "incomplete /LZWDecode data\n"},
        {"ascii85", "/Filter /ASCII85Decode", A85Encode(text), 1, text, ""},
        {"ascii85 damaged", "/Filter /ASCII85Decode", "87cUR{DZ~>", 0, "", "damaged /ASCII85Decode data\n"},
        {"ascii85 without ~>", "/Filter /ASCII85Decode", "87cURD]i,\"Ebo80", 0, "",
         "incomplete /ASCII85Decode data\n"},
        {"ascii85 without >", "/Filter /ASCII85Decode", "87cURD]i,\"Ebo80~", 0, "",
         "incomplete /ASCII85Decode data\n"},
        {"ascii hex", "/Filter /ASCIIHexDecode", "41 42\n434>", 1, "ABC@", ""},
        {"ascii hex damaged", "/Filter /AHx", "4142zz>", 0, "", "damaged /ASCIIHexDecode data\n"},
        {"ascii hex without >", "/Filter /AHx", "41 42 43", 0, "", "incomplete /ASCIIHexDecode data\n"},
        {"run length", "/Filter /RunLengthDecode", pdtest::RunLengthEncode(text), 1, text, ""},
        {"run length cut in a run", "/Filter /RL",
         "\x05"
         "ab",
         0, "", "incomplete /RunLengthDecode data\n"},
        {"run length without its end", "/Filter /RL",
         std::string("\x01"
                     "ab",
                     3),
         0, "", "incomplete /RunLengthDecode data\n"},
        {"png predictor", png, Deflate(rows), 1, unrowed, ""},
        {"png predictor damaged row", png, Deflate(std::string("\x07\x01\x02\x03\x04", 5)), 0, "",
         "damaged predictor data\n"},
        {"png predictor cut row", png, Deflate(rows.substr(0, 7)), 0, "", "incomplete predictor data\n"},
        {"tiff predictor cut row", "/Filter /FlateDecode /DecodeParms << /Predictor 2 /Columns 4 >>",
         Deflate(rows.substr(0, 7)), 0, "", "incomplete predictor data\n"},
        {"flate cut under whole hex", "/Filter [/AHx /Fl]", HexText(packed.substr(0, packed.size() - 1)), 0,
         "", "incomplete /FlateDecode data\n"},
        {"png predictor row wider than any output",
         "/Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns 16777216 /Colors 32 /BitsPerComponent "
         "16 >>",
         Deflate(rows), 0, "", "predictor row wider than 67108864 bytes\n"},
        {"hex over flate", "/Filter [/ASCIIHexDecode /FlateDecode]", HexText(packed), 1, text, ""},
        {"flate over flate", "/Filter [/FlateDecode /FlateDecode]", Deflate(packed), 1, text, ""},
        {"a85 then an unknown filter", "/Filter [/ASCII85Decode /JBIG2Decode]", A85Encode(text), 0, "",
         "cannot decode /JBIG2Decode\n"},
        {"unknown", "/Filter /JBIG2Decode", "\x97JB2", 0, "", "cannot decode /JBIG2Decode\n"},
        {"no data", "/Filter /FlateDecode", "", 1, "", ""},
    };
    for (const Case& c : cases) {
        const std::string object = "3 0 obj\n<< " + c.entries + " /Length " + std::to_string(c.data.size()) +
                                   " >>\nstream\n" + c.data + "\nendstream\nendobj\n";
        PDMemInput input(object.c_str(), static_cast<long>(object.size()));
        PDParser parser(input);
        ASSERT_EQ(parser.ReadIndirect(false), 3) << c.name;
        std::unique_ptr<PDValue> s(parser.TakeResult());
        PDString out("before");
        testing::internal::CaptureStderr();
        EXPECT_EQ(PDDecodeStream(s.get(), out), c.result) << c.name;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err) << c.name;
        EXPECT_EQ(Str(out), c.out) << c.name;
    }
}

TEST(DecodeFull, PngPredictorRows)
{
    // Two rows of four bytes: "None" then "Up".
    std::string rows = std::string("\x00\x01\x02\x03\x04", 5) + std::string("\x02\x01\x01\x01\x01", 5);
    PDValue* s = Stream(Deflate(rows), PDValue::NewText("/FlateDecode"));
    PDValue* parms = PDValue::NewDict();
    parms->GetDict()->SaveAttrVal(parms->GetDict()->AddKey("/Predictor"), PDValue::NewInt(12));
    parms->GetDict()->SaveAttrVal(parms->GetDict()->AddKey("/Columns"), PDValue::NewInt(4));
    s->GetDict()->SaveAttrVal(s->GetDict()->AddKey("/DecodeParms"), parms);
    PDString out;
    ASSERT_TRUE(PDDecodeFull(s, out));
    EXPECT_EQ(Str(out), std::string("\x01\x02\x03\x04\x02\x03\x04\x05", 8));
    delete s;
}

// The reader takes a stream cut before a filter's end as other readers do, with what was decoded; of a
// cut object stream it keeps no member that the cut reaches, whichever byte of the stream is cut.
TEST(DecodeFull, CutDataKeepWhatWasDecodedButNoCutMember)
{
    const std::string text = Counting(5000), packed = Deflate(text);
    for (size_t at : {packed.size() / 2, packed.size() - 4, packed.size() - 1}) {
        PDValue* s = Stream(packed.substr(0, at), PDValue::NewText("/FlateDecode"));
        PDString out;
        EXPECT_TRUE(PDDecodeFull(s, out)) << at;
        EXPECT_GT(out.Length(), 0) << at;
        EXPECT_TRUE(text.compare(0, static_cast<size_t>(out.Length()), Str(out)) == 0) << at;
        delete s;
    }

    const std::vector<std::string> members = {"<< /A 1 /B [1 2 3] >> ", "1234567 ", "/LongName "};
    std::string header, body;
    for (size_t i = 0; i < members.size(); ++i) {
        header += std::to_string(10 + i) + " " + std::to_string(body.size()) + " ";
        body += members[i];
    }
    const std::string full = header + body, data = Deflate(full);
    for (size_t at = 2; at < data.size(); ++at) {
        const std::string object = "6 0 obj\n<< /Type /ObjStm /N 3 /First " + std::to_string(header.size()) +
                                   " /Filter /FlateDecode /Length " + std::to_string(at) + " >>\nstream\n" +
                                   data.substr(0, at) + "\nendstream\nendobj\n";
        PDMemInput input(object.c_str(), static_cast<long>(object.size()));
        PDParser parser(input);
        ASSERT_EQ(parser.ReadIndirect(false), 6);
        std::unique_ptr<PDValue> s(parser.TakeResult());
        PDString out;
        testing::internal::CaptureStderr();
        const bool decoded = PDDecodeFull(s.get(), out);
        testing::internal::GetCapturedStderr();
        if (!decoded)
            continue;
        const std::string kept = Str(out);
        ASSERT_EQ(full.compare(0, kept.size(), kept), 0) << at;
        size_t start = header.size();
        for (const std::string& m : members) {
            EXPECT_TRUE(start >= kept.size() || start + m.size() <= kept.size())
                << "a member cut at " << kept.size() << ", data cut at " << at;
            start += m.size();
        }
    }
}

// The TIFF predictor for every sample size: each sample is the difference to the one a colour before.
TEST(DecodeFull, TiffPredictorRows)
{
    struct Case {
        int bpc, colors, columns;
        std::string stored, decoded;
    };
    const Case cases[] = {
        {8, 1, 3, std::string("\x05\x01\x02\x10\xFF\x01", 6), std::string("\x05\x06\x08\x10\x0F\x10", 6)},
        {8, 2, 2, std::string("\x01\x02\x03\x04", 4), std::string("\x01\x02\x04\x06", 4)},
        {16, 1, 2, std::string("\x01\xFF\x00\x02", 4), std::string("\x01\xFF\x02\x01", 4)},
        {4, 1, 4, std::string("\x31\x1F", 2), std::string("\x34\x54", 2)},
        {1, 1, 8, std::string("\x81", 1), std::string("\xFE", 1)},
    };
    for (const Case& c : cases) {
        PDValue* s = Stream(Deflate(c.stored), PDValue::NewText("/Fl"));
        PDValue* parms = PDValue::NewDict();
        PDDict* d = parms->GetDict();
        d->SaveAttrVal(d->AddKey("/Predictor"), PDValue::NewInt(2));
        d->SaveAttrVal(d->AddKey("/Columns"), PDValue::NewInt(c.columns));
        d->SaveAttrVal(d->AddKey("/Colors"), PDValue::NewInt(c.colors));
        d->SaveAttrVal(d->AddKey("/BitsPerComponent"), PDValue::NewInt(c.bpc));
        s->GetDict()->SaveAttrVal(s->GetDict()->AddKey("/DecodeParms"), parms);
        PDString out;
        EXPECT_TRUE(PDDecodeFull(s, out)) << c.bpc;
        EXPECT_EQ(Str(out), c.decoded) << c.bpc << " bits, " << c.colors << " colours";
        delete s;
    }
}

namespace
{

// The bytes qpdf decodes from a stream with the given dictionary entries (besides /Length).
std::string QpdfDecoded(const TempDir& dir, const std::string& entries, const std::string& data)
{
    pdtest::PdfBuilder b;
    b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.Add(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    b.AddStream(3, "<< " + entries + " >>", data);
    const std::string path = dir.file("stream.pdf");
    if (!tsupport::write_file(path, b.Build(1)))
        return "<unwritten>";
    auto r = tsupport::run_command({"qpdf", "--show-object=3", "--filtered-stream-data", path});
    return r.exitStatus == 0 ? r.out : "<qpdf failed: " + r.err + ">";
}

} // namespace

TEST(DecodeFull, PredictorsAndRunLengthAsQpdfDecodes)
{
    // Rows of 8 bytes under Paeth with both kinds of tie: at byte 1 left 1, above 4, corner 3 (left and
    // corner equally near: left wins), at byte 3 left 4, above 1, corner 3 (above and corner: above wins).
    const std::string ties = std::string("\x03\x04\x03\x01\x00\x00\x00\x00", 8) +
                             std::string("\x01\xC8\x04\x07\x07\x07\x07\x07", 8) +
                             std::string("\x10\x20\x30\xF0\x05\x00\xFF\x01", 8) +
                             std::string("\xC8\xFA\xFA\xC8\x80\x7F\x01\xFE", 8) +
                             std::string("\xFA\xC8\x02\x03\xF0\x0F\x33\xCC", 8);
    std::string colour; // 3 pixels of 3 bytes a row, 6 rows
    for (int i = 0; i < 54; ++i)
        colour += static_cast<char>((i * 37 + (i / 9) * 101) & 0xFF);
    std::string runs = "abc" + std::string(2, 'x') + std::string(128, 'y');
    for (int i = 0; i < 130; ++i)
        runs += static_cast<char>(i * 7 + 1);
    runs += std::string(130, 'z') + "q";
    struct Case {
        const char* name;
        std::string raw, entries, data;
    };
    const Case cases[] = {
        {"paeth ties", ties, "/Filter /FlateDecode /DecodeParms << /Predictor 15 /Columns 8 >>",
         Deflate(pdtest::PngEncode(ties, 8, 1, {0, 4, 4, 4, 4}))},
        {"every type", ties, "/Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns 8 >>",
         Deflate(pdtest::PngEncode(ties, 8, 1, {1, 4, 2, 3, 3}))},
        {"three colours", colour,
         "/Filter /FlateDecode /DecodeParms << /Predictor 15 /Columns 3 /Colors 3 /BitsPerComponent 8 >>",
         Deflate(pdtest::PngEncode(colour, 9, 3, {1, 3, 4, 4, 3, 1}))},
        {"sixteen bits", colour,
         "/Filter /FlateDecode /DecodeParms << /Predictor 15 /Columns 3 /Colors 1 /BitsPerComponent 16 >>",
         Deflate(pdtest::PngEncode(colour, 6, 2, {4, 1, 3, 4, 2, 4, 3, 1, 0}))},
        {"runs", runs, "/Filter /RunLengthDecode", pdtest::RunLengthEncode(runs)},
    };
    TempDir dir;
    // The test's own encoders are checked against qpdf's decoding before the library's is, so that no
    // expectation comes from the decoder under test.
    for (const Case& c : cases) {
        ASSERT_EQ(QpdfDecoded(dir, c.entries, c.data), c.raw) << c.name << ": the test's encoder is wrong";
        // The same object, as the library's parser reads it from a file.
        const std::string object = "3 0 obj\n<< " + c.entries + " /Length " + std::to_string(c.data.size()) +
                                   " >>\nstream\n" + c.data + "\nendstream\nendobj\n";
        PDMemInput input(object.c_str(), static_cast<long>(object.size()));
        PDParser parser(input);
        ASSERT_EQ(parser.ReadIndirect(false), 3) << c.name;
        std::unique_ptr<PDValue> s(parser.TakeResult());
        PDString out;
        EXPECT_TRUE(PDDecodeFull(s.get(), out)) << c.name;
        EXPECT_EQ(Str(out), c.raw) << c.name;
    }
}

// Rows that reach the PNG predictor a few bytes at a time, cut anywhere inside a row or a pixel, decode
// as rows given at once do: each row is decoded in place of the one above it as its bytes come.
TEST(DecodeFull, PngRowsInPiecesDecodeAsWholeRows)
{
    std::string colour; // 3 pixels of 3 bytes a row, 6 rows
    for (int i = 0; i < 54; ++i)
        colour += static_cast<char>((i * 37 + (i / 9) * 101) & 0xFF);
    const struct {
        int32_t columns, colors, bits;
        size_t rowBytes, bpp;
        std::vector<int> types;
    } cases[] = {
        {3, 3, 8, 9, 3, {4, 1, 3, 4, 4, 2}},
        {3, 1, 16, 6, 2, {4, 1, 3, 4, 2, 4, 3, 1, 0}},
        {9, 1, 8, 9, 1, {3, 4, 4, 1, 2, 4}},
    };
    for (const auto& c : cases) {
        const std::string rows = pdtest::PngEncode(colour, c.rowBytes, c.bpp, c.types);
        for (size_t piece = 1; piece <= c.rowBytes + 2; ++piece) {
            PDString out;
            PDPredictor predictor(out, 1 << 20, c.columns, c.colors, c.bits);
            for (size_t at = 0; at < rows.size(); at += piece)
                predictor.Write(reinterpret_cast<const unsigned char*>(rows.data()) + at,
                                static_cast<long>(std::min(piece, rows.size() - at)));
            EXPECT_TRUE(predictor.Finish()) << c.bpp << " bytes a pixel, pieces of " << piece;
            EXPECT_EQ(Str(out), colour) << c.bpp << " bytes a pixel, pieces of " << piece;
        }
    }
}

TEST(Compress, InflatesBackOrStaysEmpty)
{
    PDString text(Counting(20000).c_str());
    PDString packed;
    PDCompressText(text, packed);
    ASSERT_GT(packed.Length(), 1);
    EXPECT_LT(packed.Length(), text.Length());
    EXPECT_EQ(packed[packed.Length() - 1], '\n');
    EXPECT_EQ(Inflate(std::string(packed.Data(), static_cast<size_t>(packed.Length() - 1))), Str(text));

    PDString tiny("q Q");
    PDCompressText(tiny, packed);
    EXPECT_TRUE(packed.IsEmpty());
    PDString empty;
    PDCompressText(empty, packed);
    EXPECT_TRUE(packed.IsEmpty());
}
