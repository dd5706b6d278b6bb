// Folder creation, the file copy of the job log, and opening links with the desktop.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/files.h"
#include "platform/folders.h"
#include "platform/paths.h"
#include "platform/process.h"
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
    EXPECT_EQ(window.boxes[0].text,
              "PDF file Copy Error!\r\n\r\n" + c("nofolder/dst.csv") + ": No such file or directory");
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

TEST_F(Folders, AFailedCopyLeavesTheEarlierTargetAndNoPartialFile)
{
    std::ofstream(c("src.csv")) << std::string(100000, 'r');
    std::ofstream(c("dst.csv")) << "earlier records";
    ::chmod(c("dst.csv").c_str(), 0640);
    EXPECT_TRUE(true_on_a_full_disk([&] {
        return copy_file("c:\\src.csv", "c:\\dst.csv") == 0 && window.boxes.size() == 1 &&
               window.boxes[0].text == "PDF file Copy Error!\r\n\r\n" + c("dst.csv") + ": File too large";
    })) << "the copy must report its failure";
    EXPECT_EQ(slurp(c("dst.csv")), "earlier records");
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(box.root + "/drive-c"))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"dst.csv", "src.csv"})) << "no temporary file is left";

    // A whole copy replaces the target and keeps its mode.
    EXPECT_EQ(copy_file("c:\\src.csv", "c:\\dst.csv"), 100000);
    EXPECT_EQ(slurp(c("dst.csv")), std::string(100000, 'r'));
    struct stat st {
    };
    ASSERT_EQ(::stat(c("dst.csv").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(Folders, AFifoInTheTargetsPlaceIsRefusedWithoutBlocking)
{
    std::ofstream(c("src.csv")) << "abc";
    ASSERT_EQ(::mkfifo(c("dst.csv").c_str(), 0600), 0);
    EXPECT_EQ(copy_file("c:\\src.csv", "c:\\dst.csv"), 0);
    ASSERT_EQ(window.boxes.size(), 1u);
    EXPECT_EQ(window.boxes[0].text, "PDF file Copy Error!\r\n\r\n" + c("dst.csv") + ": File exists");
    EXPECT_TRUE(std::filesystem::is_fifo(c("dst.csv")));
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
            << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"" + box.root + "/opened\"\nexit ${FAKE_STATUS:-0}\n";
        std::filesystem::permissions(bin + "/xdg-open", std::filesystem::perms::owner_all);
        ::setenv("PATH", (bin + ":/usr/bin:/bin").c_str(), 1);
    }
    // The lines the openers wrote, sorted: they are not waited for and may run side by side.
    std::vector<std::string> opened() const
    {
        EXPECT_TRUE(wait_for_openers(30));
        std::vector<std::string> lines;
        std::istringstream in(slurp(box.root + "/opened"));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        std::sort(lines.begin(), lines.end());
        return lines;
    }
};

TEST_F(Links, OpensLinksAsTheyStandAndPathsNatively)
{
    ::setenv("FAKE_STATUS", "0", 1);
    std::filesystem::create_directories(c("pdf"));
    std::ofstream(c("pdf/bnslog.csv")) << "log";
    std::ofstream(c("a b; $(touch x) `y`")) << "odd name";
    ExecuteLink("http://www.tessarindle.example/help/");
    ExecuteLink("mailto:someone@quorvane.example");
    ExecuteLink("c:\\pdf\\bnslog.csv");
    ExecuteLink("c:\\a b; $(touch x) `y`");
    std::vector<std::string> expected = {"http://www.tessarindle.example/help/",
                                         "mailto:someone@quorvane.example", c("pdf/bnslog.csv"),
                                         c("a b; $(touch x) `y`")};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(opened(), expected);
    EXPECT_TRUE(window.boxes.empty());
    EXPECT_EQ(window.cursor, (std::vector<bool>{true, false, true, false, true, false, true, false}));
    EXPECT_FALSE(std::filesystem::exists("x"));
}

TEST_F(Links, TheWindowNeverWaitsForTheOpener)
{
    // An opener that stays (as some do with the application they start) holds nothing up, and one still
    // running after its first seconds has started: this one stays until the test lets it go (or a
    // minute), then fails, and that says nothing.
    std::ofstream(c("slow.pdf")) << "%PDF";
    const std::string go = box.root + "/go", ended = box.root + "/ended";
    std::ofstream(box.root + "/bin/xdg-open")
        << "#!/bin/sh\ni=0\nwhile [ ! -e '" + go +
               "' ] && [ $i -lt 3000 ]; do sleep 0.02; i=$((i+1)); done\n"
               "touch '" +
               ended + "'\nexit 4\n";
    ExecuteLink("c:\\slow.pdf");
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(std::filesystem::exists(ended)) << "came back only once the opener had ended";
    EXPECT_TRUE(window.boxes.empty());
    EXPECT_FALSE(window.cursor.back());
    // Let go once its first seconds are over, by this clock, which started after the opener did.
    std::this_thread::sleep_until(started + std::chrono::duration<double>(kOpenerWatchSeconds + 0.5));
    std::ofstream(go) << "";
    EXPECT_TRUE(wait_for_openers(30)); // reaped once it ends
    EXPECT_TRUE(std::filesystem::exists(ended));
    tell_failed_links();
    EXPECT_TRUE(window.boxes.empty()); // its late failure says nothing
}

// An opener that starts and soon fails (xdg-open finds no application for the file: status 3) is told
// in the "error Opening Link to " box with what it said, once the window's thread asks, and the window
// is told that there is one to tell; one that succeeds is not.
TEST_F(Links, AnOpenerThatSoonFailsIsToldWithWhatItSaid)
{
    std::ofstream(c("doc.pdf")) << "%PDF";
    const std::string doc = c("doc.pdf");
    const struct {
        const char* what;
        std::string script; // after "#!/bin/sh"
        std::string told;   // "" for no box
    } cases[] = {
        {"no application for the file",
         "echo \"opening $1\"\necho \"xdg-open: no method available for opening '$1'\" >&2\nexit 3",
         "The desktop's opener (xdg-open) ended with status 3:\r\nopening " + doc +
             "\r\nxdg-open: no method available for opening '" + doc + "'"},
        {"a failure it says nothing of", "exit 4", "The desktop's opener (xdg-open) ended with status 4."},
        {"ended by a signal", "kill -TERM $$",
         "The desktop's opener (xdg-open) was ended by signal 15 (Terminated)."},
        {"opened", "echo \"opening $1\"\nexit 0", ""},
    };
    std::atomic<int> told{0};
    on_failed_opener([&told] { ++told; });
    for (const auto& t : cases) {
        SCOPED_TRACE(t.what);
        window.boxes.clear();
        told = 0;
        std::ofstream(box.root + "/bin/xdg-open") << "#!/bin/sh\n" + t.script + "\n";
        ExecuteLink("c:\\doc.pdf");
        EXPECT_TRUE(window.boxes.empty()) << "the window waited for the opener";
        ASSERT_TRUE(wait_for_openers(30));
        tell_failed_links();
        EXPECT_EQ(told, t.told.empty() ? 0 : 1);
        if (t.told.empty()) {
            EXPECT_TRUE(window.boxes.empty()) << window.boxes[0].text;
            continue;
        }
        ASSERT_EQ(window.boxes.size(), 1u);
        EXPECT_EQ(window.boxes[0].title, "ExecuteLink");
        EXPECT_EQ(window.boxes[0].text, "error Opening Link to " + doc + "\r\n\r\n" + t.told);
        EXPECT_EQ(window.boxes[0].buttons, MsgButtons::OK);
    }
    on_failed_opener(nullptr);
}

TEST_F(Links, FailureShowsTheBoxWithTheFileAsItIsHereAndWhatTheErrorMeans)
{
    // A missing file cannot be opened: the box says so at once, naming the file where the user finds it.
    ExecuteLink("c:\\missing.pdf");
    ASSERT_EQ(window.boxes.size(), 1u);
    EXPECT_EQ(window.boxes[0].title, "ExecuteLink");
    EXPECT_EQ(window.boxes[0].text,
              "error Opening Link to " + c("missing.pdf") + "\r\n\r\nNo such file or directory (error 2)");
    EXPECT_EQ(window.boxes[0].buttons, MsgButtons::OK);
    EXPECT_FALSE(window.cursor.back());
    EXPECT_TRUE(opened().empty());

    // No opener at all: the start fails and its error number is shown.
    std::ofstream(c("x.pdf")) << "%PDF";
    ::setenv("PATH", (box.root + "/empty").c_str(), 1);
    window.boxes.clear();
    ExecuteLink("c:\\x.pdf");
    ASSERT_EQ(window.boxes.size(), 1u);
    EXPECT_EQ(window.boxes[0].text, "error Opening Link to " + c("x.pdf") +
                                        "\r\n\r\nThe desktop's opener (xdg-open) could not be started: "
                                        "No such file or directory (error 2)");
}

} // namespace
