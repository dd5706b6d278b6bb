// Folder creation, the file copy of the job log, and opening links with the desktop.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/files.h"
#include "platform/folders.h"
#include "platform/paths.h"
#include "sandbox.h"

namespace
{

std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class Folders : public ::testing::Test
{
  protected:
    Sandbox box;
    RecordingServices window;
    std::string c(const std::string& name) const { return box.root + "/drive-c/" + name; }
};

TEST_F(Folders, OneLevelAndEveryFailureIgnored)
{
    AddFolder("c:\\pdf");
    EXPECT_TRUE(std::filesystem::is_directory(c("pdf")));
    AddFolder("c:\\pdf"); // exists already
    CAddFolder("c:\\temp\\");
    EXPECT_TRUE(std::filesystem::is_directory(c("temp")));
    AddNewFolder("c:\\pdf\\", "REF_1");
    EXPECT_TRUE(std::filesystem::is_directory(c("pdf/REF_1")));
    AddNewFolder("c:\\nothere\\", "REF");
    CAddFolder("c:\\a\\b\\c");
    AddFolder("");
    EXPECT_FALSE(std::filesystem::exists(c("nothere")));
    EXPECT_FALSE(std::filesystem::exists(c("a")));
    std::ofstream(c("file")) << "x";
    CAddFolder("c:\\file");
    EXPECT_TRUE(std::filesystem::is_regular_file(c("file")));
    EXPECT_TRUE(window.boxes.empty());
}

TEST_F(Folders, CopyFileCases)
{
    struct Case {
        std::size_t size;
        bool targetExists;
    };
    const Case cases[] = {{0, false},    {1, false},   {2047, false},  {2048, false},
                          {2049, false}, {4096, true}, {100000, true}, {0, true}};
    for (const auto& k : cases) {
        std::string bytes(k.size, '\0');
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<char>((i * 131 + 7) & 0xff);
        std::ofstream(c("src.csv"), std::ios::binary) << bytes;
        if (k.targetExists)
            std::ofstream(c("dst.csv"), std::ios::binary) << std::string(300000, 'o');
        EXPECT_EQ(copy_file("c:\\src.csv", "c:\\dst.csv"), static_cast<std::int64_t>(k.size)) << k.size;
        EXPECT_EQ(slurp(c("dst.csv")), bytes) << k.size;
        std::filesystem::remove(c("dst.csv"));
    }
    EXPECT_TRUE(window.boxes.empty());
}

TEST_F(Folders, CopyFileFailures)
{
    EXPECT_EQ(copy_file("c:\\missing.csv", "c:\\dst.csv"), 0);
    ASSERT_EQ(window.boxes.size(), 1u);
    EXPECT_EQ(window.boxes[0].text, "PDF File Not found");
    EXPECT_EQ(window.boxes[0].title, program_name());
    EXPECT_EQ(window.boxes[0].buttons, MsgButtons::OK);
    EXPECT_FALSE(std::filesystem::exists(c("dst.csv")));

    // A folder is not a file to copy.
    std::filesystem::create_directories(c("dir"));
    EXPECT_EQ(copy_file("c:\\dir", "c:\\dst.csv"), 0);
    EXPECT_EQ(window.boxes.back().text, "PDF File Not found");

    std::ofstream(c("src.csv")) << "abc";
    window.boxes.clear();
    EXPECT_EQ(copy_file("c:\\src.csv", "c:\\nofolder\\dst.csv"), 0);
    ASSERT_EQ(window.boxes.size(), 1u);
    EXPECT_EQ(window.boxes[0].text, "PDF file Copy Error!");
    EXPECT_EQ(window.boxes[0].title, program_name());

    window.boxes.clear();
    EXPECT_EQ(copy_file("c:\\src.csv", "c:\\dir"), 0); // a folder in the target's place
    EXPECT_EQ(window.boxes.size(), 1u);
    EXPECT_TRUE(std::filesystem::is_directory(c("dir")));
}

TEST_F(Folders, CopyOntoItselfKeepsTheFile)
{
    std::ofstream(c("log.csv")) << "records";
    EXPECT_EQ(copy_file("c:\\log.csv", "C:\\log.csv"), 7);
    EXPECT_EQ(slurp(c("log.csv")), "records");
}

TEST_F(Folders, CopyReplacesALinkInsteadOfWritingThroughIt)
{
    std::ofstream(c("src.csv")) << "new";
    std::ofstream(c("victim")) << "keep";
    std::filesystem::create_symlink(c("victim"), c("dst.csv"));
    // A link to a file counts as the existing target: it is deleted, not written through.
    EXPECT_EQ(copy_file("c:\\src.csv", "c:\\dst.csv"), 3);
    EXPECT_EQ(slurp(c("victim")), "keep");
    EXPECT_FALSE(std::filesystem::is_symlink(c("dst.csv")));
    EXPECT_EQ(slurp(c("dst.csv")), "new");
}

// A stand-in for xdg-open on PATH: records its arguments, answers with the status in $FAKE_STATUS.
class Links : public Folders
{
  protected:
    void SetUp() override
    {
        std::string bin = box.root + "/bin";
        std::filesystem::create_directories(bin);
        std::ofstream(bin + "/xdg-open")
            << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> \"" + box.root +
                   "/opened\"\nexit ${FAKE_STATUS:-0}\n";
        std::filesystem::permissions(bin + "/xdg-open", std::filesystem::perms::owner_all);
        ::setenv("PATH", (bin + ":/usr/bin:/bin").c_str(), 1);
    }
    std::string opened() const { return slurp(box.root + "/opened"); }
};

TEST_F(Links, OpensLinksAsTheyStandAndPathsNatively)
{
    ::setenv("FAKE_STATUS", "0", 1);
    ExecuteLink("http://www.tessarindle.example/help/");
    ExecuteLink("mailto:someone@quorvane.example");
    ExecuteLink("c:\\pdf\\bnslog.csv");
    ExecuteLink("a b; $(touch x) `y`");
    EXPECT_EQ(opened(), "http://www.tessarindle.example/help/\nmailto:someone@quorvane.example\n" +
                            c("pdf/bnslog.csv") + "\na b; $(touch x) `y`\n");
    EXPECT_TRUE(window.boxes.empty());
    EXPECT_EQ(window.cursor, (std::vector<bool>{true, false, true, false, true, false, true, false}));
    EXPECT_FALSE(std::filesystem::exists("x"));
}

TEST_F(Links, FailureShowsTheBoxWithTheErrorNumber)
{
    ::setenv("FAKE_STATUS", "2", 1);
    ExecuteLink("c:\\missing.pdf");
    ASSERT_EQ(window.boxes.size(), 1u);
    EXPECT_EQ(window.boxes[0].title, "ExecuteLink");
    EXPECT_EQ(window.boxes[0].text, "error Opening Link to c:\\missing.pdf\r\n\r\n2");
    EXPECT_EQ(window.boxes[0].buttons, MsgButtons::OK);
    EXPECT_FALSE(window.cursor.back());

    // No opener at all: the start fails and its error number is shown.
    ::setenv("PATH", (box.root + "/empty").c_str(), 1);
    window.boxes.clear();
    ExecuteLink("c:\\x.pdf");
    ASSERT_EQ(window.boxes.size(), 1u);
    EXPECT_EQ(window.boxes[0].text, "error Opening Link to c:\\x.pdf\r\n\r\n2");
}

} // namespace
