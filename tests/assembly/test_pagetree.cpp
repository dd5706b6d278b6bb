// The pages a file's own page tree declares, read from its text: hand-made trees for the shapes a
// reader meets, and the manual written by qpdf checked against pdfinfo.
#include <gtest/gtest.h>

#include <vector>

#include "assembly/pagetree.h"
#include "helpers.h"

using assembly_detail::declared_pages;

namespace
{

// Objects 1, 2, ... in order, then a trailer naming object 1 as the catalog; no table is needed for a
// reader that follows the text.
std::string objects_file(const std::vector<std::string>& objects, const std::string& root = "/Root 1 0 R")
{
    std::string out = "%PDF-1.4\n";
    for (std::size_t i = 0; i < objects.size(); ++i)
        out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    return out + "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " " + root + " >>\n%%EOF\n";
}

const std::string kCatalog = "<< /Type /Catalog /Pages 2 0 R >>";
const std::string kPage = "<< /Type /Page /Parent 2 0 R /MediaBox [ 0 0 612 792 ] >>";

std::string deep_chain(int levels)
{
    std::vector<std::string> objects = {kCatalog};
    for (int i = 0; i < levels; ++i)
        objects.push_back("<< /Type /Pages /Kids [ " + std::to_string(i + 3) + " 0 R ] /Count 1 >>");
    objects.push_back(kPage);
    return objects_file(objects);
}

// The root lists a page that carries /Kids naming object 4 `listings` times, object 4 a /Kids naming
// object 5 as often, and so on `levels` deep, above one page.
std::string page_with_kids(int listings, int levels)
{
    std::vector<std::string> objects = {kCatalog, "<< /Type /Pages /Kids [ 3 0 R ] /Count 1 >>"};
    for (int i = 0; i <= levels; ++i) {
        std::string kids;
        for (int k = 0; k < listings; ++k)
            kids += std::to_string(i + 4) + " 0 R ";
        objects.push_back(i == levels ? kPage
                                      : std::string(i == 0 ? "<< /Type /Page /Parent 2 0 R " : "<< ") +
                                            "/Kids [ " + kids + "] >>");
    }
    return objects_file(objects);
}

// Nodes `levels` deep, each listing the one below it `listings` times, above one page.
std::string listed_again(int listings, int levels)
{
    std::vector<std::string> objects = {kCatalog};
    for (int i = 0; i < levels; ++i) {
        std::string kids;
        for (int k = 0; k < listings; ++k)
            kids += std::to_string(i + 3) + " 0 R ";
        objects.push_back("<< /Type /Pages /Kids [ " + kids + "] >>");
    }
    objects.push_back(kPage);
    return objects_file(objects);
}

// Nodes 2 to n + 1 that each list all of them, and a page.
std::string all_list_all(int n)
{
    std::string kids;
    for (int i = 0; i < n; ++i)
        kids += std::to_string(i + 2) + " 0 R ";
    std::vector<std::string> objects = {kCatalog};
    for (int i = 0; i < n; ++i)
        objects.push_back("<< /Type /Pages /Kids [ " + kids + std::to_string(n + 2) + " 0 R ] >>");
    objects.push_back(kPage);
    return objects_file(objects);
}

TEST(PageTree, PagesTheTreeListsInTheShapesReadersMeet)
{
    const std::string three = tsupport::text_pdf("Tree", 3);
    struct Case {
        const char* what;
        std::string pdf;
        long pages;
    } cases[] = {
        {"one page", tsupport::text_pdf("One"), 1},
        {"three pages", three, 3},
        {"a table that points past the later pages", tsupport::damaged_xref(three, 6), 3},
        {"a node below the root, written without blanks",
         objects_file({kCatalog, "<</Type/Pages/Kids[3 0 R 4 0 R]/Count 3>>", kPage,
                       "<</Type/Pages/Parent 2 0 R/Kids[5 0 R 6 0 R]/Count 2>>", kPage, kPage}),
         3},
        {"kids in an array object of their own",
         objects_file({kCatalog, "<< /Type /Pages /Kids 3 0 R /Count 2 >>", "[ 4 0 R 4 0 R ]", kPage}), 2},
        {"a kid the file lacks counts as a page",
         objects_file({kCatalog, "<< /Type /Pages /Kids [ 3 0 R 9 0 R ] /Count 2 >>", kPage}), 2},
        {"a node that lists the root again adds nothing",
         objects_file({kCatalog, "<< /Type /Pages /Kids [ 3 0 R 4 0 R ] /Count 2 >>", kPage,
                       "<< /Type /Pages /Kids [ 2 0 R 5 0 R ] >>", kPage}),
         2},
        {"a node known only by its /Kids holds the pages below it",
         objects_file({kCatalog, "<< /Type /Pages /Kids [ 3 0 R ] /Count 2 >>",
                       "<< /Parent 2 0 R /Kids [ 4 0 R 5 0 R ] >>", kPage, kPage}),
         2},
        {"a page is one page though it carries /Kids, and though a /Type inside it comes first",
         objects_file(
             {kCatalog, "<< /Type /Pages /Kids [ 3 0 R ] /Count 1 >>",
              "<< /Resources << /Font << /F1 << /Type /Font >> >> >> /Type /Page /Kids [ 4 0 R 4 0 R ] >>",
              kPage}),
         1},
        {"a page written into /Kids is a page, and the array it holds ends no list",
         objects_file({kCatalog,
                       "<< /Type /Pages /Kids [ << /Type /Page /MediaBox [ 0 0 612 792 ] >> 3 0 R ] >>",
                       kPage}),
         2},
        {"a pages node without kids holds none",
         objects_file({kCatalog, "<< /Type /Pages /Kids [ 3 0 R 4 0 R ] >>", "<< /Type /Pages >>", kPage}),
         1},
        {"a later revision of the root replaces the first",
         objects_file({kCatalog, "<< /Type /Pages /Kids [ 3 0 R ] /Count 1 >>", kPage}) +
             "2 0 obj\n<< /Type /Pages /Kids [ 3 0 R 3 0 R 3 0 R ] /Count 3 >>\nendobj\n"
             "trailer\n<< /Size 4 /Root 1 0 R /Prev 9 >>\n%%EOF\n",
         3},
        {"headers inside stream data are not objects",
         objects_file({kCatalog, "<< /Type /Pages /Kids [ 3 0 R ] /Count 1 >>",
                       "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>",
                       "<< /Length 40 >>\nstream\n2 0 obj << /Type /Pages /Kids [ ] >> endobj\nendstream"}),
         1},
        {"a tree 100 nodes deep", deep_chain(100), 1},
        {"a tree deeper than any real one", deep_chain(101), -1},
        {"no /Root", objects_file({kCatalog, "<< /Type /Pages /Kids [ 3 0 R ] >>", kPage}, ""), -1},
        {"a /Root the file lacks", objects_file({kCatalog}, "/Root 7 0 R"), -1},
        {"a catalog without /Pages", objects_file({"<< /Type /Catalog >>"}), -1},
        {"object streams", objects_file({kCatalog, "<< /Type /ObjStm /N 0 /First 0 >>"}), -1},
        {"no PDF at all", "<html><body>Service unavailable</body></html>", -1},
        {"nothing", "", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(declared_pages(c.pdf), c.pages);
    }
}

// Each listing of a kid gives its pages, as the library copies a page once for every listing, and a kid
// that leads back to a node above it gives none; shared nodes are counted once for all their listings,
// so no shape of a small file takes long. More pages than any document means "refused".
TEST(PageTree, SharedNodesCountEveryListing)
{
    constexpr long kMore = -2;
    struct Case {
        const char* what;
        std::string pdf;
        long pages;
    } cases[] = {
        {"a page that carries a shared tree in /Kids", page_with_kids(1000, 2), 1},
        {"a page in two nodes counts in each",
         objects_file({kCatalog, "<< /Type /Pages /Kids [ 3 0 R 4 0 R ] >>", "<< /Kids [ 5 0 R ] >>",
                       "<< /Kids [ 5 0 R ] >>", kPage}),
         2},
        {"a node listed again and again", listed_again(10, 6), 1000000},
        {"a node listed so often that no document holds the pages", listed_again(2, 30), kMore},
        // 3 lists 4, which leads back to 3; listed by the root, 4 leads back to itself through 3.
        {"two nodes that list each other, both listed by the root",
         objects_file({kCatalog, "<< /Type /Pages /Kids [ 3 0 R 4 0 R ] >>", "<< /Kids [ 4 0 R ] >>",
                       "<< /Kids [ 3 0 R 5 0 R ] >>", kPage}),
         2},
        {"loops through nodes that all list each other", all_list_all(12), kMore},
        {"loops deeper than any real tree", all_list_all(120), -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const long pages = declared_pages(c.pdf);
        if (c.pages == kMore)
            EXPECT_GT(pages, 10000000);
        else
            EXPECT_EQ(pages, c.pages);
    }
}

TEST(PageTree, TheManualAsQpdfWritesItDeclaresWhatPdfinfoCounts)
{
    tsupport::TempDir dir;
    const std::string plain = dir.file("plain.pdf"), streams = dir.file("streams.pdf");
    if (!tsupport::make_manual_pdf(plain) || !tsupport::make_manual_pdf(streams, {0, true, false}))
        GTEST_SKIP() << "no PDF manual or no qpdf";
    const int pages = tsupport::pdf_page_count(plain);
    ASSERT_GT(pages, 1);
    EXPECT_EQ(declared_pages(tsupport::read_file(plain)), pages);
    EXPECT_EQ(declared_pages(tsupport::read_file(streams)), -1) << "its tree is compressed";
}

} // namespace
