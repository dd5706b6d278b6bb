// Without a loadable library every library step fails and is skipped.
#include <gtest/gtest.h>

#include "assembly/assembly.h"
#include "helpers.h"

using tsupport::TempDir;

namespace
{

// Each test starts with the library variable naming a path that does not exist, and with a fresh
// temporary folder.
class NoLibrary : public ::testing::Test
{
  protected:
    tsupport::ScopedEnv lib{"TESSARINDLE_MARQEL32", "/nonexistent/libMARQEL32.so"};
    TempDir dir;
};

TEST_F(NoLibrary, EveryCallIsSkipped)
{
    EXPECT_FALSE(marqel::available());
    const std::string pdf = dir.file("x.pdf");
    ASSERT_TRUE(tsupport::write_file(pdf, tsupport::text_pdf("Page", 2)));

    EXPECT_FALSE(checkpdf(pdf));
    // A failed check also leaves no "_test.pdf" copy beside the file it was given.
    EXPECT_FALSE(tsupport::file_exists(pdf + "_test.pdf"));

    EXPECT_FALSE(pdf2fp(pdf, dir.file("FP_x.pdf")));
    EXPECT_FALSE(tsupport::file_exists(dir.file("FP_x.pdf")));

    // No document, but the parts are deleted all the same.
    for (int i : {0, 2})
        ASSERT_TRUE(
            tsupport::write_file(dir.file("part") + std::to_string(i) + ".pdf", tsupport::text_pdf("P")));
    // Parts 0 and 2 exist; with no library no document is written, yet both parts are removed.
    merge_Espace_pdf(dir.file("doc.pdf"), dir.file("part"), 1, "", "");
    EXPECT_FALSE(tsupport::file_exists(dir.file("doc.pdf")));
    EXPECT_FALSE(tsupport::file_exists(dir.file("part0.pdf")));
    EXPECT_FALSE(tsupport::file_exists(dir.file("part2.pdf")));

    // What does not need the library still works.
    ASSERT_TRUE(tsupport::write_file(pdf, asmtest::library_layout_pdf({"q Q", "q Q"})));
    // The page count reads the file's text, so two pages are found without the library.
    EXPECT_EQ(pdfnumpages(pdf), "2 Pages");
}

TEST_F(NoLibrary, AFileThatIsNoLibraryIsRefused)
{
    const std::string fake = dir.file("libMARQEL32.so");
    ASSERT_TRUE(tsupport::write_file(fake, "not a shared object"));
    // Inside the fixture's setting, this names a real file that is not a shared object, so loading
    // it fails as well.
    tsupport::ScopedEnv other("TESSARINDLE_MARQEL32", fake.c_str());
    EXPECT_FALSE(checkpdf(fake));
    EXPECT_FALSE(tsupport::file_exists(fake + "_test.pdf"));
}

} // namespace
