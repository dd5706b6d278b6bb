// The section-file splitter: one page file per G4 image across the sections, the page:section list,
// and the page files' layout checked by independent tools.
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

#include "assembly/assembly.h"
#include "helpers.h"

using tsupport::TempDir;

namespace
{

// A section file as the Canadian office serves it: one image object per page, LF around the data.
std::string section_file(const std::vector<asmtest::TiffImage>& images)
{
    std::string s = "%PDF-1.4\n";
    int n = 1;
    for (const auto& img : images) {
        s += std::to_string(n++) + " 0 obj\n<< /Type /XObject /Subtype /Image /Width " +
             std::to_string(img.width) + " /Height " + std::to_string(img.height) +
             " /BitsPerComponent 1 /Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns " +
             std::to_string(img.width) + " >> /Length " + std::to_string(img.strip.size()) + " >>\nstream\n" +
             img.strip + "\nendstream\nendobj\n";
    }
    return s + "trailer\n<< >>\n%%EOF\n";
}

class Splitter : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        for (int i = 0; i < 3; ++i) {
            asmtest::TiffImage img;
            ASSERT_FALSE(
                asmtest::make_server_tiff(dir.path(), 1000 + i, 1300, {{100 + 50 * i, 100, 600, 900}}, &img)
                    .empty());
            images.push_back(img);
        }
    }
    std::string page(int k) const { return dir.file("out_") + std::to_string(k) + ".pdf"; }

    TempDir dir;
    std::vector<asmtest::TiffImage> images;
};

TEST_F(Splitter, CoverAndClaimsGiveFivePagesAndTwoEntries)
{
    const std::string in = dir.file("CA123");
    ASSERT_TRUE(tsupport::write_file(in + "_cov.pdf", section_file({images[0], images[1]})));
    ASSERT_TRUE(tsupport::write_file(in + "_clm.pdf", section_file({images[2], images[0], images[1]})));
    int pages = -7;
    std::string desc;
    asmtest::RecordingWindow w;
    EXPECT_TRUE(can_to_pdf(dir.file("out"), in, pages, desc, &w));
    EXPECT_EQ(pages, 5);
    EXPECT_EQ(desc, "1:Cover Page,3:Claims");
    EXPECT_EQ(w.events, 5 * (2 + 2 * 7));
    EXPECT_FALSE(tsupport::file_exists(page(5)));

    const int order[] = {0, 1, 2, 0, 1};
    for (int k = 0; k < 5; ++k) {
        const std::string pdf = tsupport::read_file(page(k));
        ASSERT_FALSE(pdf.empty()) << k;
        EXPECT_FALSE(tsupport::file_exists(page(k) + ".tmp"));
        const auto& img = images[order[k]];
        // The source's LF after "stream" is copied with the data; the LF before "endstream" is not.
        const std::string data = "\n" + img.strip;
        EXPECT_NE(pdf.find("/Width " + std::to_string(img.width) + " /Height 1300 /BitsPerComponent 1\r"),
                  std::string::npos);
        EXPECT_NE(
            pdf.find("/Length " + std::to_string(data.size()) + " >>\rstream\r" + data + "\rendstream\r"),
            std::string::npos)
            << k;
        // The content stream's declared length is its real one.
        const std::size_t s = pdf.find("<< /Length  159>>\rstream\r") + 25;
        EXPECT_EQ(pdf.find("endstream", s) - s, 159u);
        EXPECT_EQ(pdf.substr(0, 15), std::string("%PDF-1.1\r%\xBA\xBE\xFA\xCE\r"));

        const auto check = asmtest::qpdf_check(page(k));
        EXPECT_EQ(check.status, 3) << check.text;
        EXPECT_EQ(check.warnings.size(), 1u) << check.text; // the image stream's lone CR
        EXPECT_EQ(pdfnumpages(page(k)), "1 Pages");
        if (asmtest::library_built()) {
            EXPECT_TRUE(checkpdf(page(k))) << k;
        }
    }
    // Drawn at 591 x 778 on the 556 x 818 page: the renderers take it.
    const auto r = tsupport::run_command({"pdftoppm", "-r", "20", "-gray", page(0), dir.file("r")});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
}

TEST_F(Splitter, ListPassedInStaysInFrontAndMissingSectionsAreSkipped)
{
    const std::string in = dir.file("CA9");
    ASSERT_TRUE(tsupport::write_file(in + "_abs.pdf", section_file({images[0]})));
    ASSERT_TRUE(tsupport::write_file(in + "_dis.pdf", "%PDF-1.4\nno image here\n"));
    ASSERT_TRUE(tsupport::write_file(in + "_drw.pdf", section_file({images[1], images[2]})));
    int pages = 0;
    std::string desc = "7:Earlier";
    EXPECT_TRUE(can_to_pdf(dir.file("out"), in, pages, desc));
    EXPECT_EQ(pages, 3);
    EXPECT_EQ(desc, "7:Earlier,1:Abstract,2:Drawings");

    int none = 42;
    std::string empty;
    EXPECT_TRUE(can_to_pdf(dir.file("other"), dir.file("nothing"), none, empty));
    EXPECT_EQ(none, 42);
    EXPECT_EQ(empty, "");
}

TEST_F(Splitter, PageFileLeftFromAnEarlierCallEndsTheOperation)
{
    const std::string in = dir.file("CA5");
    ASSERT_TRUE(tsupport::write_file(in + "_cov.pdf", section_file({images[0], images[1], images[2]})));
    ASSERT_TRUE(tsupport::write_file(page(1), "earlier"));
    ASSERT_TRUE(tsupport::write_file(dir.file("out"), "stale"));
    ASSERT_TRUE(tsupport::write_file(dir.file("out.tmp"), "stale"));
    int pages = 0;
    std::string desc;
    EXPECT_FALSE(can_to_pdf(dir.file("out"), in, pages, desc));
    EXPECT_EQ(pages, 1);
    EXPECT_TRUE(tsupport::file_exists(page(0)));
    EXPECT_EQ(tsupport::read_file(page(1)), "earlier");
    EXPECT_FALSE(tsupport::file_exists(page(2)));
    EXPECT_FALSE(tsupport::file_exists(dir.file("out")));
    EXPECT_FALSE(tsupport::file_exists(dir.file("out.tmp")));
}

// A page file left as a symbolic link counts as a page file left: neither the link nor its file changes.
TEST_F(Splitter, PageFileLeftAsALinkIsLeftAsItWas)
{
    const std::string in = dir.file("CA6");
    ASSERT_TRUE(tsupport::write_file(in + "_cov.pdf", section_file({images[0], images[1]})));
    ASSERT_TRUE(tsupport::write_file(dir.file("kept.pdf"), "earlier"));
    std::filesystem::create_symlink("kept.pdf", page(1));
    int pages = 0;
    std::string desc;
    EXPECT_FALSE(can_to_pdf(dir.file("out"), in, pages, desc));
    EXPECT_TRUE(std::filesystem::is_symlink(page(1)));
    EXPECT_EQ(tsupport::read_file(dir.file("kept.pdf")), "earlier");
    struct stat st {
    };
    ASSERT_EQ(::stat(page(0).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u) << "a new page file is readable as any written file";
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        EXPECT_NE(entry.path().filename().string()[0], '.') << "left behind: " << entry.path();
}

// A damaged section gives no page, so it gets no entry in the list; the next section's first page still
// gets its own, numbered from the pages actually written.
TEST_F(Splitter, DamagedSectionsGiveNoPageAndNoEntry)
{
    const std::string in = dir.file("CA7");
    const std::string good = section_file({images[0]});
    const std::string cases[] = {
        "/DecodeParms << /K -1 /Columns ",
        "/Width /DecodeParms << /K -1 /Columns 9 stream",
        good.substr(0, good.find("endstream")),
        "/Type /XObject /Width 12",
    };
    for (const std::string& c : cases) {
        ASSERT_TRUE(tsupport::write_file(in + "_cov.pdf", c));
        std::filesystem::remove(in + "_clm.pdf");
        int pages = 0;
        std::string desc;
        can_to_pdf(dir.file("dmg"), in, pages, desc);
        EXPECT_EQ(pages, 0) << c;
        EXPECT_EQ(desc, "") << c;

        ASSERT_TRUE(tsupport::write_file(in + "_clm.pdf", good));
        desc = "5:Earlier";
        EXPECT_TRUE(can_to_pdf(dir.file("next"), in, pages, desc)) << c;
        EXPECT_EQ(pages, 1) << c;
        EXPECT_EQ(desc, "5:Earlier,1:Claims") << c;
        std::filesystem::remove(dir.file("next_0.pdf"));
    }
}

} // namespace
