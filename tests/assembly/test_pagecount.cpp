// The page-count text: page dictionaries ended by CR (library, single-page writer) or LF (converter),
// and the size in the user's number format otherwise.
#include <gtest/gtest.h>

#include <fstream>

#include "assembly/assembly.h"
#include "helpers.h"

using tsupport::TempDir;

namespace
{

// Builds a header, a pages node and then `cr` page dictionaries with CR LF line ends and `lf` with
// LF ends. For example, pages_of(2, 4) has two CR-ended and four LF-ended "/Type /Page" lines.
std::string pages_of(int cr, int lf, const std::string& filler = "")
{
    std::string s = "%PDF-1.3\r\n/Type /Pages\r\n";
    for (int i = 0; i < cr; ++i)
        s += "<<\r\n/Type /Page\r\n>>\r\n";
    for (int i = 0; i < lf; ++i)
        s += "<<\n/Type /Page\n>>\n";
    return s + filler;
}

TEST(PageCount, CountsPageDictionariesByLineEnd)
{
    TempDir dir;
    struct Case {
        const char* what;
        std::string bytes;
        std::string text;
    } cases[] = {
        {"three CR pages", pages_of(3, 0), "3 Pages"},
        {"one CR page", pages_of(1, 0), "1 Pages"},
        {"five LF pages", pages_of(0, 5), "5 Pages"},
        {"CR pages win over LF pages", pages_of(2, 4), "2 Pages"},
        {"CR LF counts as CR", "/Type /Page\r\n/Type /Page\r\n", "2 Pages"},
        {"pages node only", "/Type /Pages\r\n/Type /Pages\n", "0.00 MB"},
        {"case matters", "/type /page\r/Type /page\r", "0.00 MB"},
        {"blank before the line end", "/Type /Page \r", "0.00 MB"},
        {"empty file", "", "0.00 MB"},
    };
    // Each case rewrites the same file. When no page line is found, the text is the size in MB, so
    // an empty file gives "0.00 MB".
    for (const Case& c : cases) {
        const std::string path = dir.file("f.pdf");
        ASSERT_TRUE(tsupport::write_file(path, c.bytes));
        EXPECT_EQ(pdfnumpages(path), c.text) << c.what;
    }
}

TEST(PageCount, SizeTextAtTheLimitAndBelow)
{
    TempDir dir;
    struct Case {
        long long size;
        const char* text;
    } cases[] = {
        {2350000, "2.35 MB"},
        {9999999, "10.00 MB"},  // read, no page found
        {10000000, "10.00 MB"}, // not read at all, although it holds a page
        {12345678, "12.35 MB"},
    };
    // Sizes are decimal megabytes rounded to two places, so 9999999 bytes gives "10.00 MB". A file
    // of 10000000 bytes or more gets a page line, yet still shows its size, so it is never
    // searched for pages.
    for (const Case& c : cases) {
        const std::string path = dir.file("big.pdf");
        {
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            const std::string page = c.size >= 10000000 ? "/Type /Page\r" : "";
            out << page;
            // Seeking to size - 1 and writing one byte makes the file exactly `size` bytes long,
            // whatever stands at the start.
            out.seekp(c.size - 1);
            out.put('\n');
        }
        ASSERT_EQ(tsupport::file_size(path), c.size);
        EXPECT_EQ(pdfnumpages(path), c.text) << c.size;
    }
}

TEST(PageCount, MissingFileIsZeroAndStaysMissing)
{
    TempDir dir;
    const std::string path = dir.file("missing.pdf");
    // Asking for the count must not create the file.
    EXPECT_EQ(pdfnumpages(path), "0.00 MB");
    EXPECT_FALSE(tsupport::file_exists(path));
    EXPECT_EQ(pdfnumpages(dir.path()), "0.00 MB"); // a folder is no file
}

TEST(PageCount, SizeInTheUsersNumberFormat)
{
    TempDir dir;
    const std::string path = dir.file("x.pdf");
    {
        std::ofstream out(path, std::ios::binary);
        // One byte at offset 2349999 makes a file of 2350000 bytes, which is 2.35 MB.
        out.seekp(2349999);
        out.put('x');
    }
    struct Case {
        const char* lcAll;
        const char* text;
    } cases[] = {
        {"de_DE.UTF-8", "2,35 MB"}, {"fr_FR.UTF-8", "2,35 MB"}, {"en_US.UTF-8", "2.35 MB"}, {"C", "2.35 MB"}};
    for (const Case& c : cases) {
        tsupport::ScopedEnv env("LC_ALL", c.lcAll);
        EXPECT_EQ(pdfnumpages(path), c.text) << c.lcAll;
    }
    // With LC_ALL unset, LC_NUMERIC decides over LANG, so the decimal sign is a comma.
    tsupport::ScopedEnv all("LC_ALL", nullptr);
    tsupport::ScopedEnv num("LC_NUMERIC", "de_DE.UTF-8");
    tsupport::ScopedEnv lang("LANG", "en_US.UTF-8");
    EXPECT_EQ(pdfnumpages(path), "2,35 MB");
    // The process locale is never changed.
    EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
}

TEST(PageCount, ConverterFilesCountByLineFeed)
{
    TempDir dir;
    const std::string tif = dir.file("five.tif"), pdf = dir.file("five.pdf");
    ASSERT_TRUE(asmtest::make_g4_pages(dir.path(), tif, 5, 400, 500));
    const auto r = tsupport::run_command({std::string(TESSARINDLE_BIN_DIR) + "/tifvert", "-o", pdf, tif});
    // The converter's pages end in LF, which checks the LF count on a real file.
    if (!r.started)
        GTEST_SKIP() << "tifvert is not built";
    ASSERT_EQ(tsupport::pdf_page_count(pdf), 5);
    EXPECT_EQ(pdfnumpages(pdf), "5 Pages");
}

} // namespace
