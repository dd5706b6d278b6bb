// Every walk of a page tree in the library finds the same pages, over the one table of shapes that the
// page check counts too: the file reader's own walk, the merge, and the logo's walk. A kid that cannot
// be read costs each walk as one it reads, and is said once; so does every listing of a tree that
// repeats itself.
#include "PDFile.h"
#include "PDLimits.h"
#include "PDOutFile.h"
#include "PDXObjList.h"
#include "PDXObjSource.h"
#include "marqel32_reader.h"
#include "page_shapes.h"
#include "pdtest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace
{

using tsupport::TempDir;

TEST(PageWalks, EveryWalkFindsThePagesOfEachShape)
{
    ASSERT_TRUE(pdtest::Lib().ok());
    TempDir dir;
    const std::string src = dir.file("src.pdf"), out = dir.file("out.pdf");
    for (const tsupport::PageShape& shape : tsupport::whole_page_shapes()) {
        SCOPED_TRACE(shape.name);
        ASSERT_TRUE(tsupport::write_file(src, shape.pdf));

        PDFile file;
        testing::internal::CaptureStderr();
        const int opened = file.Open(src.c_str());
        const int walked = opened == 1 ? file.ReadPageTree() : 0;
        testing::internal::GetCapturedStderr();
        ASSERT_EQ(opened, 1);
        EXPECT_EQ(walked, 1);
        EXPECT_EQ(file.PageCount(), shape.pages) << "the file reader's walk";

        std::remove(out.c_str());
        const PDocHandle doc = pdtest::Lib().New(0, 0, out.c_str());
        ASSERT_NE(doc, 0u);
        EXPECT_EQ(pdtest::Lib().Merge(doc, src.c_str(), 1, -1), 1);
        pdtest::Lib().Release(doc);
        EXPECT_EQ(pdtest::QpdfCheck(out), 0);
        EXPECT_EQ(pdtest::QpdfPages(out), shape.pages) << "the merge";

        // The shapes' pages draw nothing, so no form is made; but each is found, and the index after
        // the last is outside the document.
        for (int index = 0; index <= shape.pages; ++index) {
            PDOutFile output;
            ASSERT_EQ(output.Create(out.c_str()), 1);
            PDXObjSource logo;
            PDXObjList list;
            testing::internal::CaptureStderr();
            const int opened = logo.Open(src.c_str());
            const int made = opened == 1 ? logo.MakeFormXObject(list, output, "/Xqx", nullptr, index) : 0;
            testing::internal::GetCapturedStderr();
            ASSERT_EQ(opened, 1);
            EXPECT_EQ(made == 0 && logo.Error() == eBadArg, index == shape.pages)
                << "the logo's walk, page " << index;
            output.Close();
        }
    }
}

// A tree whose nodes list the next level's node `times` times, `levels` deep, the last level listing
// object 9, which cannot be read (`misplaced`: the table places it on the catalog; else past the
// file's end); after it, the root lists one page that draws a line.
std::string FailingKidTree(int levels, int times, bool misplaced)
{
    pdtest::PdfBuilder b;
    b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
    for (int level = 0; level < levels; ++level) {
        const int self = level == 0 ? 2 : 10 + level, next = level + 1 == levels ? 9 : 11 + level;
        std::string kids;
        for (int i = 0; i < times; ++i)
            kids += std::to_string(next) + " 0 R ";
        if (level == 0)
            kids += "3 0 R";
        b.Add(self, "<< /Type /Pages /Kids [" + kids + "] >>");
    }
    b.Add(3, pdtest::PageBody(2, 4, "<< >>"));
    b.AddStream(4, "<< >>", "0 0 m 99 99 l S");
    b.Add(9, "<< /Type /Page /Parent 2 0 R >>");
    return pdtest::DamageOffsets(b.Build(1), {9}, !misplaced);
}

// Every walk of a page tree over the file `src`, each giving what it found: for the logo, whether it
// drew the first page.
std::vector<std::pair<const char*, std::function<long()>>> EveryWalk(const std::string& src,
                                                                     const std::string& out)
{
    return {
        {"file reader",
         [=] {
             PDFile file;
             return file.Open(src.c_str()) == 1 && file.ReadPageTree() ? 1L : 0L;
         }},
        {"merge",
         [=] {
             std::remove(out.c_str());
             const PDocHandle doc = pdtest::Lib().New(0, 0, out.c_str());
             const long merged = pdtest::Lib().Merge(doc, src.c_str(), 1, -1);
             pdtest::Lib().Release(doc);
             return merged;
         }},
        {"logo",
         [=] {
             std::remove(out.c_str());
             const PDocHandle doc = pdtest::Lib().New(0, 0, out.c_str());
             const long drawn = pdtest::Lib().Logo(doc, src.c_str(), 1);
             pdtest::Lib().Release(doc);
             return drawn;
         }},
        {"reader walk", [=] { return marqel32::read_document(src).whole; }},
        {"declared pages", [=] { return marqel32::declared_pages(tsupport::read_file(src)); }},
    };
}

TEST(PageWalks, AKidThatCannotBeReadIsPaidForAndSaidOnce)
{
    ASSERT_TRUE(pdtest::Lib().ok());
    TempDir dir;
    const std::string src = dir.file("src.pdf"), out = dir.file("out.pdf");
    const auto walks = EveryWalk(src, out);
    const struct {
        const char* name;
        std::string pdf;
        long logo; // past the walk's limits no walk takes the file; below them the page is found
    } cases[] = {
        {"listed 20,000 times by the root", FailingKidTree(1, 20000, true), 1},
        {"listed 150 times at each of two levels", FailingKidTree(2, 150, true), 0},
        {"listed 1,000 times at each of three levels", FailingKidTree(3, 1000, true), 0},
        {"past the end, 1,000 times at each of three levels", FailingKidTree(3, 1000, false), 0},
        {"listed 3 times at each of three levels", FailingKidTree(3, 3, true), 1},
        {"past the end, 3 times at each of three levels", FailingKidTree(3, 3, false), 1},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(tsupport::write_file(src, c.pdf));
        for (const auto& [walk, run] : walks) {
            SCOPED_TRACE(std::string(c.name) + ", " + walk);
            testing::internal::CaptureStderr();
            const long found = run();
            const std::string err = testing::internal::GetCapturedStderr();
            EXPECT_LT(std::count(err.begin(), err.end(), '\n'), 10) << err.substr(0, 2000);
            // The failing kid is no page: the merge and the reader refuse a tree that lists what they
            // cannot read, the logo draws the page after it when the walk stays within its limits.
            if (std::string(walk) == "logo") {
                EXPECT_EQ(found, c.logo);
            } else if (std::string(walk) != "declared pages") {
                EXPECT_EQ(found, 0);
            }
        }
    }
}

// `times` listings of object `number` in a /Kids array.
std::string Listed(int number, int times)
{
    std::string kids;
    for (int i = 0; i < times; ++i)
        kids += std::to_string(number) + " 0 R ";
    return kids;
}

// Object 1 the catalog, 2 the root, then the nodes given, each by its number and what its /Kids array
// holds (no /Kids for ""); object 8 is a page that draws a line with contents 9.
std::string NodesAndAPage(const std::vector<std::pair<int, std::string>>& nodes)
{
    pdtest::PdfBuilder b;
    b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
    for (const auto& [number, kids] : nodes)
        b.Add(number, kids.empty() ? "<< /Type /Pages >>" : "<< /Type /Pages /Kids [ " + kids + "] >>");
    b.Add(8, pdtest::PageBody(2, 9, "<< >>"));
    b.AddStream(9, "<< >>", "0 0 m 99 99 l S");
    return b.Build(1);
}

// A tree that lists a node, a loop or what is no page many times, whether or not it is in the walks'
// limits, costs each walk a visit for every listing and says each thing once: a few lines, not one a
// listing.
TEST(PageWalks, ATreeThatRepeatsItselfIsPaidForAndSaidOnce)
{
    ASSERT_TRUE(pdtest::Lib().ok());
    TempDir dir;
    const std::string src = dir.file("src.pdf"), out = dir.file("out.pdf");
    // A chain of nodes as deep as the walks allow, the last listing node 300, one level too deep.
    std::vector<std::pair<int, std::string>> tooDeep = {{2, "10 0 R 8 0 R "}};
    for (int level = 1; level < kMaxPageTreeDepth; ++level)
        tooDeep.emplace_back(9 + level, std::to_string(10 + level) + " 0 R ");
    tooDeep.back().second = Listed(300, 3000);
    tooDeep.emplace_back(300, "8 0 R ");
    // The text scan's count of a tree whose listings outrun its steps: more pages than any walk visits.
    constexpr long kEndless = -2;
    const struct {
        const char* name;
        std::string pdf;
        long file, merge, logo, reader, declared; // what each walk finds, in the order EveryWalk runs them
    } cases[] = {
        {"the root lists node 3, node 3 node 4 and node 4 itself 3,000 times each, beside the page",
         NodesAndAPage({{2, Listed(3, 3000)}, {3, Listed(4, 3000)}, {4, Listed(4, 3000) + "8 0 R "}}), 0, 0,
         1, 0, kEndless},
        {"node 3 lists node 4 and node 4 itself 3,000 times each, before the page",
         NodesAndAPage({{2, "3 0 R 8 0 R "}, {3, Listed(4, 3000)}, {4, Listed(4, 3000)}}), 0, 0, 0, 0,
         kEndless},
        {"a node that lists itself 3,000 times beside the page",
         NodesAndAPage({{2, "3 0 R "}, {3, Listed(3, 3000) + "8 0 R "}}), 1, 1, 1, 1, 1},
        {"a node that lists the root 3,000 times beside the page",
         NodesAndAPage({{2, "3 0 R "}, {3, Listed(2, 3000) + "8 0 R "}}), 0, 1, 1, 1, 1},
        {"a node without kids listed 8,000 times beside the page",
         NodesAndAPage({{2, Listed(3, 8000) + "8 0 R "}, {3, ""}}), 1, 1, 1, 1, 1},
        {"a stream listed 8,000 times beside the page", NodesAndAPage({{2, Listed(9, 8000) + "8 0 R "}}), 0,
         1, 1, 1, 1},
        {"a node one level too deep listed 3,000 times", NodesAndAPage(tooDeep), 0, 0, 0, 0, -1},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(tsupport::write_file(src, c.pdf));
        const long expected[] = {c.file, c.merge, c.logo, c.reader, c.declared};
        std::size_t i = 0;
        for (const auto& [walk, run] : EveryWalk(src, out)) {
            SCOPED_TRACE(std::string(c.name) + ", " + walk);
            testing::internal::CaptureStderr();
            const long found = run();
            const std::string err = testing::internal::GetCapturedStderr();
            EXPECT_LT(std::count(err.begin(), err.end(), '\n'), 10) << err.substr(0, 2000);
            if (expected[i] == kEndless) {
                EXPECT_GT(found, kMaxPageTreeVisits);
            } else {
                EXPECT_EQ(found, expected[i]);
            }
            ++i;
        }
    }
}

} // namespace
