// Front pages, joins of numbered parts and the validity test through the real library.
#include <gtest/gtest.h>

#include <set>
#include <sys/stat.h>

#include "assembly/assembly.h"
#include "helpers.h"

using tsupport::TempDir;

namespace
{

// Extracts a PDF's text with pdftotext, keeping the layout and writing to standard output ("-"),
// so later checks can find part markers and their order by position.
std::string text_of(const std::string& pdf)
{
    return tsupport::run_command({"pdftotext", "-layout", pdf, "-"}).out;
}

// Each case writes the parts in present, merges with count n, and expects exactly the parts in
// joined: the merge looks at part numbers 0 to n + 1 only.
TEST(LibraryOps, MergeJoinsNumberedPartsWithGaps)
{
    REQUIRE_LIBRARY();
    // The present field lists the parts written before the merge; joined lists those expected in
    // the result.
    struct Case {
        const char* what;
        int n;
        std::set<int> present;
        std::set<int> joined;
    } cases[] = {
        {"all of 0 to n + 1", 3, {0, 1, 2, 3, 4}, {0, 1, 2, 3, 4}},
        {"gaps", 3, {1, 3}, {1, 3}},
        {"only the outer names", 3, {0, 4}, {0, 4}},
        {"beyond n + 1 is not looked at", 3, {2, 5, 10}, {2}},
        {"n = 0 tries 0 and 1", 0, {0, 1, 2}, {0, 1}},
        {"none present", 3, {}, {}},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string prefix = dir.file("page_"), target = dir.file("doc.pdf");
        // Part i has i % 2 + 1 pages, so the expected count sums that over joined; for "gaps",
        // parts 1 and 3 give 2 + 2 = 4 pages.
        int expectedPages = 0;
        for (int i : c.present)
            ASSERT_TRUE(tsupport::make_text_pdf(prefix + std::to_string(i) + ".pdf",
                                                "Part" + std::to_string(i), i % 2 + 1));
        for (int i : c.joined)
            expectedPages += i % 2 + 1;
        // The last two arguments are not checked by this test; it checks only validity, page
        // count, order and which parts are deleted.
        merge_Espace_pdf(target, prefix, c.n, "1:Ignored", "Ignored");
        EXPECT_EQ(asmtest::qpdf_check(target).status, 0) << c.what;
        EXPECT_EQ(asmtest::qpdf_pages(target), expectedPages) << c.what;
        // A joined part is deleted and any other stays, so in the "beyond" case parts 5 and 10
        // remain on disk.
        for (int i : c.present)
            EXPECT_EQ(tsupport::file_exists(prefix + std::to_string(i) + ".pdf"), c.joined.count(i) == 0)
                << c.what << " part " << i;
        // In ascending order of the part numbers.
        const std::string text = text_of(target);
        // The first occurrence of each marker must not come before the previous part's, which
        // proves ascending order; last starts at 0 so the first part may appear anywhere.
        std::size_t last = 0;
        for (int i : c.joined) {
            const std::size_t at = text.find("Part" + std::to_string(i));
            ASSERT_NE(at, std::string::npos) << c.what << " part " << i;
            EXPECT_GE(at, last) << c.what;
            last = at;
        }
    }
}

// The unreadable part 1 is removed along with the good part 0, and the target holds only part 0's
// 2 pages.
TEST(LibraryOps, MergeDeletesUnreadablePartsToo)
{
    REQUIRE_LIBRARY();
    TempDir dir;
    const std::string prefix = dir.file("p");
    ASSERT_TRUE(tsupport::make_text_pdf(prefix + "0.pdf", "Good", 2));
    ASSERT_TRUE(tsupport::write_file(prefix + "1.pdf", "<html>not a page</html>"));
    merge_Espace_pdf(dir.file("doc.pdf"), prefix, 1, "", "");
    EXPECT_FALSE(tsupport::file_exists(prefix + "0.pdf"));
    EXPECT_FALSE(tsupport::file_exists(prefix + "1.pdf"));
    EXPECT_EQ(tsupport::pdf_page_count(dir.file("doc.pdf")), 2);
}

TEST(LibraryOps, CheckpdfLeavesNoScratchFile)
{
    REQUIRE_LIBRARY();
    TempDir dir;
    // Cutting at the last "xref" drops the cross-reference section and everything after it,
    // leaving a PDF that looks whole at its start but is not readable.
    std::string truncated = tsupport::text_pdf("Cut", 2);
    truncated.resize(truncated.rfind("xref"));
    struct Case {
        const char* what;
        std::string bytes;
        bool readable;
    } cases[] = {
        {"valid PDF", tsupport::text_pdf("Page", 3), true},
        {"text file named .pdf", "This is not a PDF file.\r\n", false},
        {"HTML error page", "<html><body>404</body></html>", false},
        {"empty file", "", false},
        {"PDF without cross-reference section", truncated, false},
        {"library-layout file", asmtest::library_layout_pdf({"q Q"}), true},
    };
    // For every input the check must leave no file named path + "_test.pdf" behind and must not
    // change the checked file's bytes.
    for (const Case& c : cases) {
        const std::string path = dir.file("x3.pdf");
        ASSERT_TRUE(tsupport::write_file(path, c.bytes));
        EXPECT_EQ(checkpdf(path), c.readable) << c.what;
        EXPECT_FALSE(tsupport::file_exists(dir.file("x3.pdf_test.pdf"))) << c.what;
        EXPECT_EQ(tsupport::read_file(path), c.bytes) << c.what;
    }
    // A missing file is unreadable and must not leave a scratch file either.
    EXPECT_FALSE(checkpdf(dir.file("missing.pdf")));
    EXPECT_FALSE(tsupport::file_exists(dir.file("missing.pdf_test.pdf")));
    // A scratch file that cannot be created: false.
    EXPECT_FALSE(checkpdf(dir.file("no/such/folder/x.pdf")));
}

TEST(LibraryOps, CheckpdfReadsOurOwnWriters)
{
    REQUIRE_LIBRARY();
    TempDir dir;
    const std::string tif = asmtest::make_server_tiff(dir.path(), 800, 1100, {{100, 100, 300, 300}});
    ASSERT_FALSE(tif.empty());
    ASSERT_TRUE(tsupport::write_file(dir.file("p.tif"), tif));
    // Both the library's own TIFF writer and the converter program must produce output the check
    // accepts.
    tif_to_pdf(dir.file("p.pdf"), dir.file("p.tif"));
    EXPECT_TRUE(checkpdf(dir.file("p.pdf")));
    const auto r = tsupport::run_command(
        {std::string(TESSARINDLE_BIN_DIR) + "/tifvert", "-o", dir.file("c.pdf"), dir.file("p.tif")});
    // The converter is checked only when its program could be started at all.
    if (r.started) {
        EXPECT_TRUE(checkpdf(dir.file("c.pdf")));
    }
}

TEST(LibraryOps, FrontPageCopy)
{
    REQUIRE_LIBRARY();
    TempDir dir;
    const std::string doc = dir.file("US1.pdf"), fp = dir.file("FP_US1.pdf");
    ASSERT_TRUE(tsupport::make_text_pdf(doc, "Doc", 12));
    // The front-page copy holds one page with the source's text, while the 12-page source stays as
    // it was.
    EXPECT_TRUE(pdf2fp(doc, fp));
    EXPECT_EQ(tsupport::pdf_page_count(fp), 1);
    EXPECT_EQ(pdfnumpages(fp), "1 Pages");
    EXPECT_NE(text_of(fp).find("Doc"), std::string::npos);
    EXPECT_EQ(tsupport::pdf_page_count(doc), 12);

    // Nothing to copy from: no copy is left, and the answer says so.
    TempDir other;
    // No part named "none0.pdf" or "none1.pdf" exists, so this merge yields a PDF with zero pages.
    merge_Espace_pdf(other.file("empty.pdf"), other.file("none"), 0, "", ""); // a PDF without pages
    ASSERT_EQ(asmtest::qpdf_pages(other.file("empty.pdf")), 0);
    ASSERT_TRUE(tsupport::write_file(other.file("text.pdf"), "not a PDF"));
    for (const std::string& source :
         {other.file("text.pdf"), other.file("missing.pdf"), other.file("empty.pdf")}) {
        const std::string target = other.file("FP_x.pdf");
        EXPECT_FALSE(pdf2fp(source, target)) << source;
        EXPECT_FALSE(tsupport::file_exists(target)) << source;
    }
    // A target in a folder that does not exist gives false.
    EXPECT_FALSE(pdf2fp(doc, dir.file("no/folder/FP_US1.pdf")));
}

// Page counts of real documents: Debian's manuals, merged by the library, count as pdfinfo counts them.
TEST(LibraryOps, PageCountsOfMergedManuals)
{
    REQUIRE_LIBRARY();
    int seen = 0;
    for (const char* manual : {"/usr/share/doc/shared-mime-info/shared-mime-info-spec.pdf",
                               "/usr/share/doc/libtasn1-doc/libtasn1.pdf"}) {
        if (!tsupport::file_exists(manual))
            continue;
        ++seen;
        TempDir dir;
        const std::string part = dir.file("m0.pdf"), doc = dir.file("doc.pdf");
        // Copying the manual to m0.pdf makes it the only part that a merge with prefix "m" and n =
        // 0 finds; qpdf's exit status 3 means it finished with warnings.
        auto r = tsupport::run_command({"qpdf", "--object-streams=disable", manual, part});
        ASSERT_TRUE(r.exitStatus == 0 || r.exitStatus == 3) << r.err;
        const int pages = tsupport::pdf_page_count(manual);
        merge_Espace_pdf(doc, dir.file("m"), 0, "", "");
        EXPECT_EQ(tsupport::pdf_page_count(doc), pages) << manual;
        EXPECT_EQ(pdfnumpages(doc), std::to_string(pages) + " Pages") << manual;
    }
    // The test counts as skipped only when neither manual is installed.
    if (seen == 0)
        GTEST_SKIP() << "no PDF manual installed";
}

} // namespace

namespace
{

// The Windows-form paths of the callers reach the library and the file system natively.
TEST(LibraryOps, WindowsFormPaths)
{
    REQUIRE_LIBRARY();
    TempDir dir;
    // Drive "c:" or "C:" maps to the temporary folder, so "c:\temp dir\x" becomes dir/temp dir/x.
    tsupport::ScopedEnv drive("TESSARINDLE_DRIVE_C", dir.path().c_str());
    ASSERT_EQ(::mkdir(dir.file("temp dir").c_str(), 0755), 0);
    ASSERT_TRUE(tsupport::make_text_pdf(dir.file("temp dir/pg_1.pdf"), "One", 1));
    ASSERT_TRUE(tsupport::make_text_pdf(dir.file("temp dir/pg_2.pdf"), "Two", 2));
    EXPECT_TRUE(checkpdf("c:\\temp dir\\pg_1.pdf"));
    EXPECT_FALSE(tsupport::file_exists(dir.file("temp dir/pg_1.pdf_test.pdf")));
    // With n = 2 the merge tries pg_0 to pg_3; only pg_1 (1 page) and pg_2 (2 pages) exist, giving
    // 3 pages.
    merge_Espace_pdf("C:\\temp dir\\CCUS1.pdf", "c:\\temp dir\\pg_", 2, "", "");
    EXPECT_EQ(asmtest::qpdf_pages(dir.file("temp dir/CCUS1.pdf")), 3);
    EXPECT_TRUE(pdf2fp("c:\\temp dir\\CCUS1.pdf", "c:\\temp dir\\FP_CCUS1.pdf"));
    EXPECT_EQ(pdfnumpages("c:\\temp dir\\FP_CCUS1.pdf"), "1 Pages");
    // A small 64 by 80 page in the server's TIFF form, converted through a Windows-form path.
    asmtest::TiffImage page;
    page.width = 64;
    page.height = 80;
    page.strip = std::string(16, '\x01');
    ASSERT_TRUE(tsupport::write_file(dir.file("temp dir/p.tif"), asmtest::server_tiff(page)));
    tif_to_pdf("c:\\temp dir\\p.pdf", "c:\\temp dir\\p.tif");
    EXPECT_TRUE(tsupport::file_exists(dir.file("temp dir/p.pdf")));
    // A missing input leaves no output file behind.
    tif_to_pdf("c:\\temp dir\\q.pdf", "c:\\temp dir\\missing.tif");
    EXPECT_FALSE(tsupport::file_exists(dir.file("temp dir/q.pdf")));
}

} // namespace
