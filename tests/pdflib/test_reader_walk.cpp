// The reader that the desktop program's check links in walks a file as the library's merge of all its
// pages walks it, into an output that keeps nothing: on every file the two agree whether its pages come
// whole and how many they are, limits and refusals included.
#include <gtest/gtest.h>

#include "marqel32_reader.h"
#include "pdtest.h"

namespace
{

using pdtest::PdfBuilder;

const std::string kCatalog = "<< /Type /Catalog /Pages 2 0 R >>";
const std::string kContent = "0 0 m 99 99 l S";

// Pages 3, 4, ... each with its own content stream (the page's number plus 100).
PdfBuilder pages_file(int pages, const std::string& resources = "<< >>")
{
    PdfBuilder b;
    b.Add(1, kCatalog);
    std::string kids;
    for (int p = 0; p < pages; ++p) {
        kids += std::to_string(3 + p) + " 0 R ";
        b.Add(3 + p, pdtest::PageBody(2, 103 + p, resources));
        b.AddStream(103 + p, "<< >>", kContent);
    }
    b.Add(2, "<< /Type /Pages /Kids [ " + kids + "] /Count " + std::to_string(pages) + " >>");
    return b;
}

// A page that the root lists `times` times.
std::string repeated_page(int times)
{
    PdfBuilder b;
    b.Add(1, kCatalog);
    std::string kids;
    for (int i = 0; i < times; ++i)
        kids += "3 0 R ";
    b.Add(2, "<< /Type /Pages /Kids [ " + kids + "] /Count " + std::to_string(times) + " >>");
    b.Add(3, pdtest::PageBody(2, 4, "<< >>"));
    b.AddStream(4, "<< >>", kContent);
    return b.Build(1);
}

// The pages the library's merge of every page of `pdf` writes; 0 when it refuses the file.
int merged_pages(const std::string& pdf, const std::string& out)
{
    const PDocHandle h = pdtest::Lib().New(0, 0, out.c_str());
    const bool merged = pdtest::Lib().Merge(h, pdf.c_str(), 1, -1) == 1;
    const bool written = pdtest::Lib().Release(h) == 1;
    return merged && written ? tsupport::pdf_page_count(out) : 0;
}

TEST(ReaderWalk, FindsWholeWhatTheMergeCopiesAndNothingThatItRefuses)
{
    ASSERT_TRUE(pdtest::Lib().ok());
    tsupport::TempDir dir;
    std::string widthsMissing;
    {
        PdfBuilder b = pages_file(1, "<< /Font << /F1 5 0 R >> >>");
        b.Add(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 32 /LastChar 33 /Widths 6 0 "
                 "R >>");
        b.Add(6, "[ 278 278 ]");
        widthsMissing = pdtest::DamageOffsets(b.Build(1), {6});
    }
    const struct {
        const char* what;
        std::string pdf;
        int pages; // what the merge writes; 0 a refusal
    } cases[] = {
        {"three pages", pages_file(3).Build(1), 3},
        {"a content stream whose /Length passes its endstream",
         [] {
             PdfBuilder b = pages_file(2);
             b.Add(104, "<< /Length 40 >>\nstream\n" + kContent + "\nendstream");
             return b.Build(1);
         }(),
         0},
        {"a content stream without its endstream",
         [] {
             PdfBuilder b = pages_file(2);
             b.Add(104, "<< /Length " + std::to_string(kContent.size()) + " >>\nstream\n" + kContent + "\n");
             return b.Build(1);
         }(),
         0},
        {"a page the table lists where it does not stand", pdtest::DamageOffsets(pages_file(3).Build(1), {4}),
         0},
        {"contents the table lists past the end", pdtest::DamageOffsets(pages_file(3).Build(1), {104}, true),
         0},
        {"font widths the table lists where they do not stand", widthsMissing, 0},
        // What pages met again add to the output is paid from a budget, counted in the bytes a merge
        // writes: within it the page is copied each time, beyond it the file is refused. The second is
        // beyond it only with the bytes each copy of the page writes.
        {"a page listed 20000 times", repeated_page(20000), 20000},
        {"a page listed 40000 times", repeated_page(40000), 0},
        {"a tree of 24 levels that lists each node twice",
         [] {
             PdfBuilder b;
             b.Add(1, "<< /Type /Catalog /Pages 5 0 R >>");
             for (int i = 0; i < 24; ++i)
                 b.Add(5 + i,
                       "<< /Kids [ " + std::to_string(6 + i) + " 0 R " + std::to_string(6 + i) + " 0 R ] >>");
             b.Add(29, pdtest::PageBody(28, 4, "<< >>"));
             b.AddStream(4, "<< >>", kContent);
             return b.Build(1);
         }(),
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = dir.file("in.pdf");
        ASSERT_TRUE(tsupport::write_file(file, c.pdf));
        ASSERT_EQ(merged_pages(file, dir.file("out.pdf")), c.pages);
        const marqel32::Reading reading = marqel32::read_document(file);
        EXPECT_EQ(reading.whole, c.pages);
        EXPECT_TRUE(reading.lastRevisionComplete);
    }
}

TEST(ReaderWalk, ReadsEveryFormOfTheManualThatQpdfWritesAsTheMergeDoes)
{
    tsupport::TempDir dir;
    const tsupport::PdfForm forms[] = {{}, {0, true, false}, {0, false, true}, {0, true, true}};
    for (const tsupport::PdfForm& form : forms) {
        SCOPED_TRACE(std::to_string(form.objectStreams) + std::to_string(form.linearize));
        const std::string file = dir.file("manual.pdf");
        if (!tsupport::make_manual_pdf(file, form))
            GTEST_SKIP() << "no PDF manual or no qpdf";
        const int pages = tsupport::pdf_page_count(file);
        ASSERT_GT(pages, 0);
        EXPECT_EQ(merged_pages(file, dir.file("out.pdf")), pages);
        const marqel32::Reading reading = marqel32::read_document(file);
        EXPECT_EQ(reading.whole, pages);
        EXPECT_EQ(reading.declared, pages);
        EXPECT_TRUE(reading.lastRevisionComplete);
    }
}

TEST(ReaderWalk, AFileItCannotOpenIsNothingWhole)
{
    tsupport::TempDir dir;
    for (const std::string& name : {std::string("missing.pdf"), std::string()}) {
        const marqel32::Reading reading = marqel32::read_document(dir.file(name));
        EXPECT_EQ(reading.whole, 0);
        EXPECT_EQ(reading.declared, -1);
        EXPECT_FALSE(reading.lastRevisionComplete);
    }
}

} // namespace
