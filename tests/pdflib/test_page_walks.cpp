// Every walk of a page tree in the library finds the same pages, over the one table of shapes that the
// page check counts too: the file reader's own walk, the merge, and the logo's walk. A kid that cannot
// be read costs each walk as one it reads, and is said once.
#include "PDFile.h"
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

TEST(PageWalks, AKidThatCannotBeReadIsPaidForAndSaidOnce)
{
    ASSERT_TRUE(pdtest::Lib().ok());
    TempDir dir;
    const std::string src = dir.file("src.pdf"), out = dir.file("out.pdf");
    // Every walk of a page tree, each giving what it found: for the logo, whether it was drawn.
    const std::vector<std::pair<const char*, std::function<long()>>> walks = {
        {"file reader",
         [&] {
             PDFile file;
             return file.Open(src.c_str()) == 1 && file.ReadPageTree() ? 1L : 0L;
         }},
        {"merge",
         [&] {
             std::remove(out.c_str());
             const PDocHandle doc = pdtest::Lib().New(0, 0, out.c_str());
             const long merged = pdtest::Lib().Merge(doc, src.c_str(), 1, -1);
             pdtest::Lib().Release(doc);
             return merged;
         }},
        {"logo",
         [&] {
             std::remove(out.c_str());
             const PDocHandle doc = pdtest::Lib().New(0, 0, out.c_str());
             const long drawn = pdtest::Lib().Logo(doc, src.c_str(), 1);
             pdtest::Lib().Release(doc);
             return drawn;
         }},
        {"reader walk", [&] { return marqel32::read_document(src).whole; }},
        {"declared pages", [&] { return marqel32::declared_pages(tsupport::read_file(src)); }},
    };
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

} // namespace
