// What the library says of a file of many objects that fail alike: each kind of failure once, of the
// object it met first, and its repeats in one closing count, in every call that reads the file.
#include "PDFile.h"
#include "PDLimits.h"
#include "PDObject.h"
#include "PDSayings.h"
#include "marqel32_reader.h"
#include "pdtest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace
{

using tsupport::TempDir;

constexpr int kPages = 1000;
constexpr int kFirstPage = 10;
// Object streams are numbered from here, one a page.
constexpr int kFirstStream = 5000;

std::vector<int> PageNumbers()
{
    std::vector<int> pages;
    for (int i = 0; i < kPages; ++i)
        pages.push_back(kFirstPage + i);
    return pages;
}

std::string Kids()
{
    std::string kids;
    for (int n : PageNumbers())
        kids += std::to_string(n) + " 0 R ";
    return "<< /Type /Pages /Kids [ " + kids + "] /Count " + std::to_string(kPages) + " >>";
}

// The catalog 1, the root 2 of kPages pages and a content stream 3 that draws a line; each page's body
// is `page(n)`.
pdtest::PdfBuilder PlainPages(const std::function<std::string(int)>& page)
{
    pdtest::PdfBuilder b;
    b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.Add(2, Kids());
    b.AddStream(3, "<< >>", "0 0 m 99 99 l S");
    for (int n : PageNumbers())
        b.Add(n, page(n));
    return b;
}

// The same tree with each page alone in an object stream of its own, whose whole object is
// `stream(n, page)`; the table is a cross-reference stream.
std::string PagesInObjectStreams(const std::function<std::string(int, const std::string&)>& stream)
{
    std::map<int, std::string> objects = {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                                          {2, Kids()},
                                          {3, "<< /Length 15 >>\nstream\n0 0 m 99 99 l S\nendstream"}};
    for (int n : PageNumbers())
        objects[kFirstStream + n] = stream(n, pdtest::PageBody(2, 3, "<< >>"));
    std::string out = "%PDF-1.5\n%\xE2\xE3\xCF\xD3\n";
    std::map<int, long> offsets;
    for (const auto& [n, body] : objects) {
        offsets[n] = static_cast<long>(out.size());
        out += std::to_string(n) + " 0 obj\n" + body + "\nendobj\n";
    }
    const int xref = objects.rbegin()->first + 1;
    offsets[xref] = static_cast<long>(out.size());
    std::string rows;
    for (int n = 0; n <= xref; ++n) {
        if (n >= kFirstPage && n < kFirstPage + kPages)
            rows += pdtest::XrefRow(2, kFirstStream + n, 0);
        else if (const auto o = offsets.find(n); o != offsets.end())
            rows += pdtest::XrefRow(1, o->second, 0);
        else
            rows += pdtest::XrefRow(0, 0, n == 0 ? 65535 : 0);
    }
    const std::string data = pdtest::Deflate(rows);
    out += std::to_string(xref) + " 0 obj\n<< /Type /XRef /Size " + std::to_string(xref + 1) +
           " /W [1 4 2] /Root 1 0 R /Filter /FlateDecode /Length " + std::to_string(data.size()) +
           " >>\nstream\n" + data + "\nendstream\nendobj\nstartxref\n" + std::to_string(offsets[xref]) +
           "\n%%EOF\n";
    return out;
}

std::string ObjStm(const std::string& header, const std::string& data, const std::string& filter = "")
{
    return "<< /Type /ObjStm /N 1 /First " + std::to_string(header.size()) + filter + " /Length " +
           std::to_string(header.size() + data.size()) + " >>\nstream\n" + header + data + "\nendstream";
}

struct Shape {
    const char* name;
    std::string pdf;
    // Said once by each walk through the file's table (the file reader's, the merge's and the check's),
    // and by each text scan (the check's and the declared count's).
    std::vector<std::string> said, scanSaid;
    // The closing counts of the table's calls: "... and <n> more <what>".
    std::vector<std::string> counted;
    // The walks read every page whole, so the check scans the text too.
    bool whole = false;
};

std::vector<Shape> Shapes()
{
    const std::string page = pdtest::PageBody(2, 3, "<< >>");
    return {
        {"the table places every page on the catalog",
         pdtest::DamageOffsets(PlainPages([&](int) { return page; }).Build(1), PageNumbers()),
         {"Read failed for id 10\nfound 1\n"},
         {},
         {"more objects could not be read"}},
        {"the table places every page past the end of the file",
         pdtest::DamageOffsets(PlainPages([&](int) { return page; }).Build(1), PageNumbers(), true),
         {"object 10 lies outside the file ("},
         {},
         {"more objects lie outside the file"}},
        {"every page's dictionary lacks a key",
         PlainPages([](int) {
             return "<< /Type /Page /Parent 2 0 R 7 /MediaBox [0 0 9 9] "
                    "/Contents 3 0 R >>";
         }).Build(1),
         {"error parsing dictionary, key expected (7)\n"},
         {"error parsing dictionary, key expected (7)\n"},
         {"more dictionaries lack a key where one is expected"},
         true},
        {"every page's contents run past the end of the data",
         [&] {
             pdtest::PdfBuilder b = PlainPages([](int n) { return pdtest::PageBody(2, n + 2000, "<< >>"); });
             for (int n : PageNumbers())
                 b.Add(n + 2000, "<< /Length 99999999 >>\nstream\n0 0 m\nendstream");
             return b.Build(1);
         }(),
         {"stream /Length 99999999 runs past the end of the data\n", "Read failed for id 2010\n"},
         {},
         {"more streams have a /Length past the end of the data", "more objects could not be read"}},
        {"every page stands in an object stream whose data are damaged",
         PagesInObjectStreams([](int n, const std::string& body) {
             return ObjStm(std::to_string(n) + " 0 ", body.substr(0, 6) + "\xFF\xFE garbage",
                           " /Filter /FlateDecode");
         }),
         {"damaged /FlateDecode data\n", "cannot decode object stream 5010 (",
          "cannot read object stream 5010 for object 10\n"},
         {"damaged /FlateDecode data\n"},
         {"more streams have damaged data", "more object streams cannot be decoded",
          "more objects are in object streams that cannot be read"}},
        {"every page lies outside its object stream",
         PagesInObjectStreams(
             [](int n, const std::string& body) { return ObjStm(std::to_string(n) + " 999 ", body); }),
         {"object 10 lies outside its object stream\n"},
         {},
         {"more objects lie outside their object streams"}},
    };
}

std::size_t Occurrences(const std::string& text, const std::string& part)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// The closing lines of the source that count `part`: "... and <n> more <what>, ... (<source>)".
std::size_t ClosingLinesHolding(const std::string& text, const std::string& part, const std::string& source)
{
    const std::string tail = " (" + source + ")";
    std::size_t n = 0;
    for (std::size_t begin = 0; begin < text.size();) {
        std::size_t end = text.find('\n', begin);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(begin, end - begin);
        if (line.rfind("... and ", 0) == 0 && line.size() >= tail.size() &&
            line.compare(line.size() - tail.size(), tail.size(), tail) == 0 &&
            line.find(part) != std::string::npos)
            ++n;
        begin = end + 1;
    }
    return n;
}

// A file of a thousand pages that fail alike leaves a few lines in each call that reads it, not one or
// two a page: each kind of failure is said once, of the first page, and the table's calls count the rest.
TEST(Diagnostics, ManyObjectsThatFailAlikeAreSaidOnceAndCounted)
{
    ASSERT_TRUE(pdtest::Lib().ok());
    TempDir dir;
    const std::string src = dir.file("src.pdf"), out = dir.file("out.pdf");
    struct Call {
        const char* name;
        bool walks, scans; // through the file's table; over its text
        std::function<void()> run;
    };
    const std::vector<Call> calls = {
        {"file reader", true, false,
         [&] {
             PDFile file;
             if (file.Open(src.c_str()) == 1) {
                 file.ReadPageTree();
                 for (int32_t n = 1; n < file.Size(); ++n)
                     delete file.LoadObject(n);
             }
         }},
        {"merge", true, false,
         [&] {
             std::remove(out.c_str());
             const PDocHandle doc = pdtest::Lib().New(0, 0, out.c_str());
             pdtest::Lib().Merge(doc, src.c_str(), 1, -1);
             pdtest::Lib().Release(doc);
         }},
        {"check", true, true, [&] { marqel32::read_document(src); }},
        {"text scan", false, true, [&] { marqel32::declared_pages(tsupport::read_file(src)); }},
    };
    for (const Shape& shape : Shapes()) {
        ASSERT_TRUE(tsupport::write_file(src, shape.pdf));
        for (const Call& call : calls) {
            SCOPED_TRACE(std::string(shape.name) + ", " + call.name);
            testing::internal::CaptureStderr();
            call.run();
            const std::string err = testing::internal::GetCapturedStderr();
            EXPECT_LE(std::count(err.begin(), err.end(), '\n'), 12) << err.substr(0, 3000);
            // The check scans the text only of a file its walk read whole.
            const bool scanned = call.scans && (!call.walks || shape.whole);
            std::map<std::string, std::size_t> expected;
            for (const std::string& said : shape.said)
                expected[said] += call.walks ? 1 : 0;
            for (const std::string& said : shape.scanSaid)
                expected[said] += scanned ? 1 : 0;
            for (const auto& [said, times] : expected)
                EXPECT_EQ(Occurrences(err, said), times) << said << "\n" << err.substr(0, 3000);
            for (const std::string& counted : shape.counted)
                EXPECT_EQ(ClosingLinesHolding(err, counted, src), call.walks ? 1u : 0u) << counted << "\n"
                                                                                        << err;
        }
    }
}

// What a read meets below the file, in a dictionary it parses, is said of the file too, when a caller
// loads the objects itself.
TEST(Diagnostics, ObjectsLoadedOneByOneSayADictionaryOfTooManyKeysOnce)
{
    TempDir dir;
    const std::string src = dir.file("src.pdf");
    std::string keys;
    for (int i = 0; i <= kMaxDictKeys; ++i)
        keys += "/k" + std::to_string(i) + " 1 ";
    pdtest::PdfBuilder b = PlainPages([](int) { return pdtest::PageBody(2, 3, "<< >>"); });
    for (int n = 3000; n < 3030; ++n)
        b.Add(n, "<< " + keys + ">>");
    ASSERT_TRUE(tsupport::write_file(src, b.Build(1)));
    testing::internal::CaptureStderr();
    {
        PDFile file;
        ASSERT_EQ(file.Open(src.c_str()), 1);
        for (int32_t n = 3000; n < 3030; ++n)
            EXPECT_EQ(file.LoadObject(n), nullptr) << n;
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Occurrences(err, "dictionary has more than " + std::to_string(kMaxDictKeys) + " keys\n"), 1u)
        << err;
    EXPECT_EQ(ClosingLinesHolding(err, "... and 29 more dictionaries have too many keys", src), 1u) << err;
    EXPECT_LE(std::count(err.begin(), err.end(), '\n'), 6) << err;
}

// A source that fails in more ways than are said in full says the first kinds, and its one closing line
// counts their repeats and the failures of the kinds not said.
TEST(Diagnostics, KindsPastTheLimitAreCountedInTheClosingLine)
{
    std::vector<std::string> words;
    for (int i = 0; i < kMaxKindsSaid + 2; ++i)
        words.push_back("failures of kind " + std::to_string(i));
    std::vector<PDSaying> kinds;
    for (const std::string& w : words)
        kinds.push_back({w.c_str()});
    PDSayings said;
    testing::internal::CaptureStderr();
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        EXPECT_EQ(said.First(kinds[i]), static_cast<int>(i) < kMaxKindsSaid) << i;
        EXPECT_FALSE(said.First(kinds[i])) << i;
    }
    said.TellRepeats("src.pdf");
    said.TellRepeats("src.pdf"); // told once: the kinds are forgotten
    std::string expected = "... and ";
    for (int i = 0; i < kMaxKindsSaid; ++i)
        expected += "1 more " + words[static_cast<std::size_t>(i)] + ", ";
    expected += "4 failures of 2 other kinds (src.pdf)\n";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), expected);
}

} // namespace
