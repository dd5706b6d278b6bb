// The pages a file's own page tree declares, read from its text: hand-made trees for the shapes a
// reader meets, and the manual written by qpdf checked against pdfinfo.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "PDLimits.h"
#include "assembly/marqel.h"
#include "helpers.h"
#include "marqel32_reader.h"
#include "page_shapes.h"

using marqel32::declared_pages;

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

// `text` with every LF made a CR, as a writer with CR line ends writes it.
std::string cr_lines(std::string text)
{
    std::replace(text.begin(), text.end(), '\n', '\r');
    return text;
}

std::string deep_chain(int levels)
{
    std::vector<std::string> objects = {kCatalog};
    for (int i = 0; i < levels; ++i)
        objects.push_back("<< /Type /Pages /Kids [ " + std::to_string(i + 3) + " 0 R ] /Count 1 >>");
    objects.push_back(kPage);
    return objects_file(objects);
}

// The root lists a page with contents that carries /Kids naming object 4 `listings` times, object 4 a
// /Kids naming object 5 as often, and so on `levels` deep, above one page.
std::string page_with_kids(int listings, int levels)
{
    std::vector<std::string> objects = {kCatalog, "<< /Type /Pages /Kids [ 3 0 R ] /Count 1 >>"};
    for (int i = 0; i <= levels; ++i) {
        std::string kids;
        for (int k = 0; k < listings; ++k)
            kids += std::to_string(i + 4) + " 0 R ";
        objects.push_back(i == levels
                              ? kPage
                              : std::string(i == 0 ? "<< /Type /Page /Parent 2 0 R /Contents [ ] " : "<< ") +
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

// A one-page file whose fourth object is an array that holds `words` and a node of two kids.
std::string beside_pages(const std::string& words)
{
    return objects_file({kCatalog, "<< /Type /Pages /Kids [ 3 0 R ] >>", kPage,
                         "[ " + words + " << /Type /Pages /Kids [ 3 0 R 3 0 R ] >> ]"});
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
        // No page, as in the merge and every reader: a whole file is not refused for it.
        {"a kid the file lacks is no page",
         objects_file({kCatalog, "<< /Type /Pages /Kids [ 3 0 R 9 0 R ] /Count 2 >>", kPage}), 1},
        {"a leaf of /Type /Pages with its own contents is a page",
         objects_file({kCatalog, "<< /Type /Pages /Kids [ 3 0 R 4 0 R ] /Count 1 >>", kPage,
                       "<< /Type /Pages /Parent 2 0 R /Contents 5 0 R /Kids null >>",
                       "<< /Length 0 >>\nstream\n\nendstream"}),
         2},
        {"a leaf of no /Type with contents and /Kids [] is a page",
         objects_file({kCatalog, "<< /Type /Pages /Kids [ 3 0 R 4 0 R ] >>", kPage,
                       "<< /Contents 5 0 R /Kids [ ] >>", "<< /Length 0 >>\nstream\n\nendstream"}),
         2},
        {"a node that lists the root again adds nothing",
         objects_file({kCatalog, "<< /Type /Pages /Kids [ 3 0 R 4 0 R ] /Count 2 >>", kPage,
                       "<< /Type /Pages /Kids [ 2 0 R 5 0 R ] >>", kPage}),
         2},
        {"a node known only by its /Kids holds the pages below it",
         objects_file({kCatalog, "<< /Type /Pages /Kids [ 3 0 R ] /Count 2 >>",
                       "<< /Parent 2 0 R /Kids [ 4 0 R 5 0 R ] >>", kPage, kPage}),
         2},
        {"a page with contents that lists kids is a page, though a /Type inside it comes first",
         objects_file(
             {kCatalog, "<< /Type /Pages /Kids [ 3 0 R ] /Count 1 >>",
              "<< /Resources << /Font << /F1 << /Type /Font >> >> >> /Type /Page /Contents [ ] /Kids "
              "[ 4 0 R 4 0 R ] >>",
              kPage}),
         1},
        {"a page written into /Kids is a page, and the array it holds ends no list",
         objects_file({kCatalog,
                       "<< /Type /Pages /Kids [ << /Type /Page /MediaBox [ 0 0 612 792 ] >> 3 0 R ] >>",
                       kPage}),
         2},
        {"a pages node without kids holds no page",
         objects_file({kCatalog, "<< /Type /Pages /Kids [ 3 0 R 4 0 R ] >>", "<< /Type /Pages >>", kPage}),
         1},
        {"a root whose /Kids lists nothing holds no page",
         objects_file({kCatalog, "<< /Type /Pages /Kids [ ] /Count 0 >>"}), 0},
        {"a root whose /Kids names an empty array holds no page",
         objects_file({kCatalog, "<< /Type /Pages /Kids 3 0 R /Count 0 >>", "[ ]"}), 0},
        {"a node written into /Kids holds its own kids",
         objects_file({kCatalog, "<< /Type /Pages /Kids [ << /Kids [ 3 0 R 3 0 R ] >> 3 0 R ] >>", kPage}),
         3},
        {"a stream whose end is missing goes on at its /Length",
         objects_file({kCatalog, "<< /Type /Pages /Kids [ 4 0 R ] >>", "<< /Length 9 >>\nstream\n(((((((((",
                       "<< /Kids [ 5 0 R 5 0 R 5 0 R ] >>", kPage}),
         3},
        {"a stream whose end and length are missing goes on at the next object",
         objects_file({kCatalog, "<< /Type /Pages /Kids [ 4 0 R ] >>",
                       "<< /Length 9 0 R >>\nstream\n(((((((((", "<< /Kids [ 5 0 R 5 0 R 5 0 R ] >>", kPage}),
         3},
        {"a /Root in a comment names no catalog",
         objects_file({kCatalog, "<< /Type /Pages /Kids [ 3 0 R ] >>", kPage,
                       "<< /Type /Catalog /Pages 5 0 R >>", "<< /Type /Pages /Kids [ 3 0 R 3 0 R ] >>"}) +
             "% /Root 4 0 R\n",
         1},
        {"a name /ObjStm only in a string hides nothing",
         objects_file({kCatalog, "<< /Type /Pages /Kids [ 3 0 R ] /Note (/ObjStm) >>", kPage}), 1},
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
        {"a tree as deep as every walk takes", deep_chain(kMaxPageTreeDepth), 1},
        {"a tree deeper than every walk takes", deep_chain(kMaxPageTreeDepth + 1), -1},
        {"no /Root", objects_file({kCatalog, "<< /Type /Pages /Kids [ 3 0 R ] >>", kPage}, ""), -1},
        {"a /Root the file lacks", objects_file({kCatalog}, "/Root 7 0 R"), -1},
        {"a catalog without /Pages", objects_file({"<< /Type /Catalog >>"}), -1},
        // No page (the reader, to which the table lists them, refuses the file for them).
        {"objects of an object stream that cannot be decoded are kids the file lacks",
         objects_file({kCatalog, "<< /Type /Pages /Kids [ 3 0 R 4 0 R ] >>", kPage,
                       "<< /Type /ObjStm /N 1 /First 4 /Filter /FlateDecode /Length 9 >>\nstream\n4 0 << "
                       ">>\nendstream"}),
         1},
        {"the last trailer names the catalog",
         objects_file({kCatalog, "<< /Type /Pages /Kids [ 3 0 R ] >>", kPage,
                       "<< /Type /Catalog /Pages 5 0 R >>", "<< /Type /Pages /Kids [ 3 0 R 3 0 R ] >>"}) +
             "trailer\n<< /Size 6 /Root 4 0 R >>\n",
         2},
        {"a trailer without /Root leaves the catalog the one before names",
         objects_file({kCatalog, "<< /Type /Pages /Kids [ 3 0 R ] >>", kPage}) + "trailer\n<< /Size 4 >>\n",
         1},
        {"a dictionary of neither type whose /Kids lists nothing holds no page",
         objects_file({kCatalog, "<< /Type /Pages /Kids [ 3 0 R 4 0 R ] >>", kPage, "<< /Kids [ ] >>"}), 1},
        {"CR line ends after the header's comment",
         cr_lines("%\xE2\xE3\xCF\xD3\n" +
                  objects_file({kCatalog, "<< /Type /Pages /Kids [ 3 0 R 3 0 R ] >>", kPage})),
         2},
        {"a length object met before its stream",
         objects_file({kCatalog, "<< /Type /Pages /Kids [ 5 0 R ] >>", "11",
                       "<< /Length 3 0 R >>\nstream\nendstream (\nendstream", "<< /Kids [ 6 0 R 6 0 R ] >>",
                       kPage}),
         2},
        // The scanner reads a word or a name there, and a keyword only where "obj" ends a word: the node
        // of two kids after each is no object 2.
        {"a word that ends in digits before \"0 obj\" begins no object", beside_pages("x2 0 obj"), 1},
        {"a name that ends in digits before \"0 obj\" begins no object", beside_pages("/Part2 0 obj"), 1},
        {"a name of digits before \"0 obj\" begins no object", beside_pages("/2 0 obj"), 1},
        {"\"obj\" that a longer word goes on from ends no header", beside_pages("2 0 objects"), 1},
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
        {"a page that carries a shared tree in /Kids is one page", page_with_kids(1000, 2), 1},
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
        {"loops deeper than every walk takes", all_list_all(kMaxPageTreeDepth + 1), -1},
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

// The /Count of a file's pages root as qpdf reads the file through its cross-reference tables; -1 when
// qpdf cannot read it.
long qpdf_pages(const std::string& path)
{
    const auto r = tsupport::run_command({"qpdf", "--show-npages", path});
    return r.started && (r.exitStatus == 0 || r.exitStatus == 3) ? std::atol(r.out.c_str()) : -1;
}

// The pages qpdf meets when it walks a file's page tree; -1 when qpdf cannot read it.
long qpdf_walked_pages(const std::string& path)
{
    const auto r = tsupport::run_command({"qpdf", "--json", "--json-key=pages", path});
    if (!r.started || (r.exitStatus != 0 && r.exitStatus != 3))
        return -1;
    long n = 0;
    for (std::size_t at = r.out.find("\"pageposfrom1\""); at != std::string::npos;
         at = r.out.find("\"pageposfrom1\"", at + 1))
        ++n;
    return n;
}

int qpdf_check_status(const std::string& path, std::string* out)
{
    const auto r = tsupport::run_command({"qpdf", "--check", path});
    *out = r.out + r.err;
    return r.started ? r.exitStatus : -1;
}

const std::string kBox = " /MediaBox [ 0 0 612 792 ]";

// Object 4 of a tree whose root, object 2, lists a plain page 3 and then 4.
std::string second_page(const std::string& body, const std::vector<std::string>& more = {})
{
    std::vector<std::string> objects = {kCatalog, "<< /Type /Pages /Kids [ 3 0 R 4 0 R ] /Count 2 >>", kPage,
                                        body};
    objects.insert(objects.end(), more.begin(), more.end());
    return tsupport::objects_pdf(objects);
}

// A string in the first page that holds " stream" at a line end, a string that holds "endobj" in the
// root before its /Kids, and an information dictionary whose title holds "endstream" and the text of a
// root of three pages under the root's own number.
std::string keyword_strings()
{
    return tsupport::revisions_pdf(
        {{{{1, kCatalog},
           {2, "<< /Type /Pages /Note (no endobj here) /Kids [ 3 0 R 4 0 R ] /Count 2 >>"},
           {3, "<< /Type /Page /Parent 2 0 R" + kBox + " /Note (see the stream\n) >>"},
           {4, kPage},
           {5, "<< /Title (endstream 2 0 obj << /Type /Pages /Kids [ 3 0 R 3 0 R 3 0 R ] /Count 3 >> endobj) "
               ">>"}},
          "/Info 5 0 R",
          ""}});
}

// Hex strings that end right before a dictionary's ">>", one of them before a stream whose data holds the
// text of a root of three pages under the root's own number.
std::string hex_strings()
{
    const std::string data = "2 0 obj << /Type /Pages /Kids [ 3 0 R 3 0 R 3 0 R ] /Count 3 >> endobj";
    return tsupport::revisions_pdf(
        {{{{1, kCatalog},
           {2, "<< /Type /Pages /Kids [ 3 0 R 4 0 R ] /Count 2 /Tag <3E3E>>>"},
           {5, "<< /Length " + std::to_string(data.size()) + " /Tag <3E3E>>>stream\n" + data + "\nendstream"},
           {3, "<< /Type /Page /Parent 2 0 R" + kBox + " /Extra 5 0 R /Tag <3E>>>"},
           {4, kPage}},
          "/ID [<3E3E><3E3E>]",
          ""}});
}

// The same files through qpdf, the library's merge and the page check: each shape gives its pages, as
// many as qpdf reads, in the library's copy and in the check of the source and of the copy.
TEST(PageTree, TheLibraryAndTheCheckCountThePagesQpdfReads)
{
    ASSERT_TRUE(marqel::available());
    const std::string page = "<< /Type /Page /Parent 2 0 R" + kBox;
    struct Case {
        std::string what;
        std::string pdf;
        long pages;
        bool clean; // qpdf --check finds nothing to warn of
    };
    std::vector<Case> cases = {
        {"a page with /Kids []", second_page(page + " /Kids [ ] >>"), 2, false},
        {"a page with /Kids 5", second_page(page + " /Kids 5 >>"), 2, false},
        {"a page with /Kids null", second_page(page + " /Kids null >>"), 2, true},
        {"a page whose /Kids names an empty array", second_page(page + " /Kids 5 0 R >>", {"[ ]"}), 2, false},
        {"a /Type /Pages leaf without /Kids before the page",
         tsupport::objects_pdf({kCatalog, "<< /Type /Pages /Kids [ 3 0 R 4 0 R ] /Count 1 >>",
                                "<< /Type /Pages /Parent 2 0 R" + kBox + " >>", kPage}),
         1, false},
        {"nodes whose /Kids name array objects",
         tsupport::objects_pdf({kCatalog, "<< /Type /Pages /Kids 3 0 R /Count 3 >>", "[ 4 0 R 5 0 R ]", kPage,
                                "<< /Type /Pages /Parent 2 0 R /Kids 6 0 R /Count 2 >>", "[ 7 0 R 8 0 R ]",
                                "<< /Type /Page /Parent 5 0 R" + kBox + " >>",
                                "<< /Type /Page /Parent 5 0 R" + kBox + " >>"}),
         3, true},
        {"a pages root written in the catalog",
         tsupport::objects_pdf(
             {"<< /Type /Catalog /Pages << /Type /Pages /Kids [ 2 0 R 3 0 R ] /Count 2 >> >>",
              "<< /Type /Page" + kBox + " >>", "<< /Type /Page" + kBox + " >>"}),
         2, true},
        {"an update whose title ends a line with stream", tsupport::stream_title_update_pdf(), 2, true},
        {"a comment ending in stream before the catalog",
         tsupport::revisions_pdf({{{{1, kCatalog},
                                    {2, "<< /Type /Pages /Kids [ 3 0 R 4 0 R ] /Count 2 >>"},
                                    {3, kPage},
                                    {4, kPage}},
                                   "",
                                   "% written from a stream\n"}}),
         2, true},
        {"strings that hold stream, endstream, endobj and obj", keyword_strings(), 2, true},
        {"hex strings before >>", hex_strings(), 2, true},
    };
    for (const tsupport::PageShape& shape : tsupport::whole_page_shapes()) {
        ASSERT_EQ(shape.declared, shape.pages) << shape.name;
        cases.push_back({shape.name, shape.pdf, shape.pages, shape.clean});
    }
    tsupport::TempDir dir;
    const std::string src = dir.file("src.pdf"), out = dir.file("out.pdf");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(tsupport::write_file(src, c.pdf));
        std::string said;
        const int checked = qpdf_check_status(src, &said);
        EXPECT_TRUE(checked == 0 || (!c.clean && checked == 3)) << said;
        ASSERT_EQ(qpdf_pages(src), c.pages);
        EXPECT_EQ(declared_pages(c.pdf), c.pages);

        // The whole tree, the range of every page, the last page alone (the shape itself, mostly) and the
        // first page alone (what "Front page only" takes).
        std::remove(out.c_str());
        const marqel::Handle doc = marqel::docNew(out);
        ASSERT_NE(doc, 0u);
        const int last = static_cast<int>(c.pages);
        EXPECT_EQ(marqel::docMerge(doc, src, 1, -1), 1);
        EXPECT_EQ(marqel::docMerge(doc, src, 1, last), 1);
        EXPECT_EQ(marqel::docMerge(doc, src, last, last), 1);
        EXPECT_EQ(marqel::docMerge(doc, src, 1, 1), 1);
        marqel::docRelease(doc);
        EXPECT_EQ(qpdf_check_status(out, &said), 0) << said;
        EXPECT_EQ(qpdf_walked_pages(out), 2 * c.pages + 2);
        EXPECT_EQ(qpdf_pages(out), 2 * c.pages + 2);
        EXPECT_EQ(declared_pages(tsupport::read_file(out)), 2 * c.pages + 2);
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
    EXPECT_EQ(declared_pages(tsupport::read_file(streams)), pages) << "its tree is in object streams";
}

// Updates whose cross-reference section was cut away: the library copies the pages the table reaches,
// qpdf reads as many, and the check counts the page the text adds, whatever stands before the update.
TEST(PageTree, ACutUpdateDeclaresThePagesItsTextAdds)
{
    ASSERT_TRUE(marqel::available());
    const auto shapes = tsupport::cut_page_shapes();
    ASSERT_EQ(shapes.size(), 3u) << "qpdf makes the files with object streams";
    tsupport::TempDir dir;
    const std::string src = dir.file("src.pdf"), out = dir.file("out.pdf");
    for (const tsupport::PageShape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        ASSERT_TRUE(tsupport::write_file(src, shape.pdf));
        ASSERT_EQ(qpdf_pages(src), shape.pages);
        EXPECT_EQ(declared_pages(shape.pdf), shape.declared);
        std::remove(out.c_str());
        const marqel::Handle doc = marqel::docNew(out);
        ASSERT_NE(doc, 0u);
        EXPECT_EQ(marqel::docMerge(doc, src, 1, -1), 1);
        marqel::docRelease(doc);
        EXPECT_EQ(qpdf_pages(out), shape.pages);
        EXPECT_EQ(declared_pages(tsupport::read_file(out)), shape.pages);
    }
}

} // namespace
