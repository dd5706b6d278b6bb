// Every walk of a page tree in the library finds the same pages, over the one table of shapes that the
// page check counts too: the file reader's own walk, the merge, and the logo's walk.
#include "PDFile.h"
#include "PDOutFile.h"
#include "PDXObjList.h"
#include "PDXObjSource.h"
#include "page_shapes.h"
#include "pdtest.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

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

} // namespace
