// Windows-form paths turned into the file system's form, and the file helpers built on them.
#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "fixtures.h"
#include "ordinary_user.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/settings.h"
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

TEST(NativePath, Table)
{
    Sandbox box;
    const std::string c = box.root + "/drive-c";
    const std::string home = box.root + "/home";
    ::setenv("TESSARINDLE_DRIVE_E", (box.root + "/e//").c_str(), 1);
    ::unsetenv("TESSARINDLE_DRIVE_Q");
    const std::pair<std::string, std::string> table[] = {
        {"c:\\pdf", c + "/pdf"},
        {"C:\\pdf\\", c + "/pdf/"},
        {"c:\\pdf\\REF\\US123.pdf", c + "/pdf/REF/US123.pdf"},
        {"c:", c},
        {"c:\\", c + "/"},
        {"c:pdf", c + "/pdf"},
        {"c:/mixed\\seps", c + "/mixed/seps"},
        {"e:\\data", box.root + "/e/data"},
        {"E:\\data", box.root + "/e/data"},
        {"q:\\x", "/mnt/q/x"},
        {"/home/u/pdf", "/home/u/pdf"},
        {"/home/u/pdf\\x.pdf", "/home/u/pdf/x.pdf"},
        {"", ""},
        // "~" and relative folders are the home folder's, as a user on Linux types them.
        {"~", home},
        {"~/patents", home + "/patents"},
        {"~\\patents\\", home + "/patents/"},
        {"patents", home + "/patents"},
        {"relative\\name.txt", home + "/relative/name.txt"},
        {"./here", home + "/./here"},
        {"~user/x", home + "/~user/x"}, // no other user's home
        {"1:\\x", home + "/1:/x"},
        {"/~/x", "/~/x"},
    };
    for (const auto& [in, out] : table)
        EXPECT_EQ(native_path(in), out) << in;

    ::unsetenv("TESSARINDLE_DRIVE_C");
    EXPECT_EQ(native_path("c:\\temp"), box.root + "/home/temp"); // C: is the home folder by default
    ::setenv("TESSARINDLE_DRIVE_C", "/", 1);
    EXPECT_EQ(native_path("c:\\temp"), "/temp");
    // A home folder given with a trailing "/", or the root itself.
    ::setenv("HOME", (home + "//").c_str(), 1);
    EXPECT_EQ(native_path("~/pdf"), home + "/pdf");
    ::setenv("HOME", "/", 1);
    EXPECT_EQ(native_path("~/pdf"), "/pdf");
    EXPECT_EQ(native_path("~"), "/");
}

TEST(ProgramPath, RunningExecutable)
{
    EXPECT_EQ(program_folder(), TESSARINDLE_BIN_DIR);
    EXPECT_EQ(program_name(), "platform_test_paths_files");
    EXPECT_EQ(program_path(), program_folder() + "/" + program_name());
}

class Files : public ::testing::Test
{
  protected:
    Sandbox box;
    std::string c(const std::string& name) const { return box.root + "/drive-c/" + name; }
};

TEST_F(Files, HelpersTakeWindowsPaths)
{
    EXPECT_FALSE(file_exists("c:\\a.txt"));
    EXPECT_EQ(file_length("c:\\a.txt"), -1);
    ASSERT_TRUE(write_file("c:\\a.txt", std::string("x\0y", 3)));
    EXPECT_TRUE(file_exists("c:\\a.txt"));
    EXPECT_FALSE(folder_exists("c:\\a.txt"));
    EXPECT_EQ(file_length("c:\\a.txt"), 3);
    ASSERT_TRUE(append_file("c:\\a.txt", "zz"));
    EXPECT_EQ(read_file("c:\\a.txt"), std::string("x\0yzz", 5));
    ASSERT_TRUE(write_file("c:\\a.txt", "new"));
    EXPECT_EQ(read_file("c:\\a.txt"), "new");

    EXPECT_TRUE(make_folder("c:\\sub"));
    EXPECT_FALSE(make_folder("c:\\sub"));
    EXPECT_FALSE(make_folder("c:\\missing\\deeper")); // one level only
    EXPECT_TRUE(folder_exists("c:\\sub\\"));
    EXPECT_FALSE(file_exists("c:\\sub"));
    EXPECT_EQ(file_length("c:\\sub"), -1);

    ASSERT_TRUE(write_file("c:\\sub\\b.txt", "old"));
    EXPECT_TRUE(rename_file("c:\\a.txt", "c:\\sub\\b.txt"));
    EXPECT_EQ(read_file("c:\\sub\\b.txt"), "new");
    EXPECT_FALSE(file_exists("c:\\a.txt"));
    EXPECT_FALSE(rename_file("c:\\a.txt", "c:\\c.txt"));

    EXPECT_TRUE(delete_file("c:\\sub\\b.txt"));
    EXPECT_FALSE(delete_file("c:\\sub\\b.txt"));
    EXPECT_FALSE(delete_file("c:\\sub"));
    EXPECT_FALSE(read_file("c:\\sub").has_value());
    EXPECT_FALSE(read_file("c:\\none").has_value());
    EXPECT_FALSE(file_exists(""));
}

// A stream is read whole from anything but a folder: a file, a named pipe, a device; what cannot be
// read says why in errno.
TEST_F(Files, ReadStreamTakesPipesAndDevicesButNoFolder)
{
    ASSERT_TRUE(write_file("c:\\list.txt", "EP1\r\n"));
    EXPECT_EQ(read_stream("c:\\list.txt"), "EP1\r\n");
    EXPECT_TRUE(path_exists("c:\\list.txt"));
    EXPECT_EQ(read_stream("/dev/null"), "");
    EXPECT_TRUE(path_exists("/dev/null"));

    const std::string fifo = c("list.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_TRUE(path_exists("c:\\list.fifo"));
    EXPECT_FALSE(file_exists("c:\\list.fifo"));
    std::thread writer([&fifo] { std::ofstream(fifo) << "EP2\n"; });
    EXPECT_EQ(read_stream("c:\\list.fifo"), "EP2\n");
    writer.join();

    const struct {
        const char* path;
        int error;
    } refused[] = {{"c:\\", EISDIR}, {"c:\\none", ENOENT}, {"", ENOENT}, {"/dev/zero", EFBIG}};
    for (const auto& r : refused) {
        errno = 0;
        EXPECT_FALSE(read_stream(r.path).has_value()) << r.path;
        EXPECT_EQ(errno, r.error) << r.path;
    }
    EXPECT_TRUE(path_exists("c:\\"));
    EXPECT_FALSE(path_exists("c:\\none"));
}

int entries_in(const std::string& folder)
{
    int entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        (void)e;
        ++entries;
    }
    return entries;
}

TEST_F(Files, AtomicWriteKeepsModeAndReplacesTheFileALinkNames)
{
    // A link, absolute or relative, stays a link; the file it names gets the new bytes and keeps its mode.
    std::ofstream(c("victim")) << "keep";
    ::chmod(c("victim").c_str(), 0604);
    std::filesystem::create_symlink(c("victim"), c("link"));
    std::filesystem::create_symlink("link", c("relative"));
    ASSERT_TRUE(write_file_atomic("c:\\relative", "fresh", 0640));
    EXPECT_TRUE(std::filesystem::is_symlink(c("link")));
    EXPECT_TRUE(std::filesystem::is_symlink(c("relative")));
    EXPECT_EQ(slurp(c("victim")), "fresh");
    EXPECT_EQ(file_mode(c("victim")), 0604u);

    // A new file gets the mode asked for; a link that names nothing yet creates the file it names.
    ASSERT_TRUE(write_file_atomic("c:\\plain.bin", std::string(100000, '\x7f')));
    EXPECT_EQ(file_length("c:\\plain.bin"), 100000);
    EXPECT_EQ(file_mode(c("plain.bin")), 0644u);
    std::filesystem::create_symlink("later", c("dangling"));
    ASSERT_TRUE(write_file_atomic("c:\\dangling", "made", 0600));
    EXPECT_EQ(slurp(c("later")), "made");
    EXPECT_EQ(file_mode(c("later")), 0600u);

    EXPECT_FALSE(write_file_atomic("c:\\nofolder\\x", "a"));
    EXPECT_EQ(entries_in(box.root + "/drive-c"), 6); // victim, link, relative, plain.bin, dangling, later
}

TEST_F(Files, AtomicWriteRefusesWhatIsNoRegularFileAndLeavesItAlone)
{
    std::filesystem::create_directories(c("folder"));
    ASSERT_EQ(::mkfifo(c("fifo").c_str(), 0600), 0);
    std::filesystem::create_symlink("loop2", c("loop1"));
    std::filesystem::create_symlink("loop1", c("loop2"));
    for (const char* name : {"c:\\folder", "c:\\fifo", "c:\\loop1"})
        EXPECT_FALSE(write_file_atomic(name, "x")) << name;
    EXPECT_TRUE(std::filesystem::is_directory(c("folder")));
    EXPECT_TRUE(std::filesystem::is_fifo(c("fifo")));
    EXPECT_EQ(entries_in(box.root + "/drive-c"), 4); // folder, fifo, loop1, loop2 and nothing left behind
}

TEST_F(Files, AFailedWriteLeavesTheEarlierFile)
{
    std::ofstream(c("doc.pdf")) << "good document";
    EXPECT_TRUE(true_on_a_full_disk([] {
        return !write_file_atomic("c:\\doc.pdf", std::string(100000, 'x'));
    })) << "the write must report the failure";
    EXPECT_EQ(slurp(c("doc.pdf")), "good document");
    EXPECT_EQ(entries_in(box.root + "/drive-c"), 1); // no temporary file left
}

TEST_F(Files, ReplaceFileMovesAFinishedFileOverTheTargetAlsoAcrossFileSystems)
{
    std::ofstream(c("doc.pdf")) << "old";
    ::chmod(c("doc.pdf").c_str(), 0640);
    std::filesystem::create_symlink("doc.pdf", c("doc-link.pdf"));
    std::ofstream(c("part.tmp")) << "new";
    ASSERT_TRUE(replace_file("c:\\part.tmp", "c:\\doc-link.pdf"));
    EXPECT_TRUE(std::filesystem::is_symlink(c("doc-link.pdf")));
    EXPECT_EQ(slurp(c("doc.pdf")), "new");
    EXPECT_EQ(file_mode(c("doc.pdf")), 0640u);
    EXPECT_FALSE(std::filesystem::exists(c("part.tmp")));

    // From another file system (shared memory is a tmpfs of its own) the bytes are copied in.
    std::string shm = "/dev/shm/replace-test-" + std::to_string(::getpid());
    if (std::filesystem::is_directory("/dev/shm")) {
        std::ofstream(shm) << "from elsewhere";
        ASSERT_TRUE(replace_file(shm, "c:\\doc.pdf"));
        EXPECT_EQ(slurp(c("doc.pdf")), "from elsewhere");
        EXPECT_EQ(file_mode(c("doc.pdf")), 0640u);
        EXPECT_FALSE(std::filesystem::exists(shm));
    }

    ASSERT_EQ(::mkfifo(c("fifo").c_str(), 0600), 0);
    EXPECT_FALSE(replace_file("c:\\missing.tmp", "c:\\doc.pdf"));
    EXPECT_FALSE(replace_file("c:\\doc.pdf", "c:\\fifo"));
    EXPECT_EQ(slurp(c("doc.pdf")), "from elsewhere");
}

// One rule for every way a file is replaced: a file the user may not write is refused and stays as it
// is, through a link too, and nothing is left beside it. Checked as an ordinary user; the superuser,
// who may write any file, replaces it.
TEST_F(Files, ProtectedFilesAreRefusedAndStayAsTheyAre)
{
    RecordingServices window;
    ASSERT_TRUE(box.openToEveryone());
    const std::string settings = box.root + "/config/Quorvane/tessarindle.conf";
    struct Case {
        const char* what;
        std::string protectedFile;
        std::function<bool()> refused; // the replacement, true when it reported its refusal
    } cases[] = {
        {"write_file_atomic", c("doc.pdf"), [] { return !write_file_atomic("c:\\doc.pdf", "new"); }},
        {"write_file_atomic through a link", c("real.pdf"),
         [this] {
             std::filesystem::create_symlink("real.pdf", c("link.pdf"));
             return !write_file_atomic("c:\\link.pdf", "new");
         }},
        {"replace_file", c("page.pdf"),
         [this] {
             return write_file(c("page.part"), "new") && !replace_file("c:\\page.part", "c:\\page.pdf");
         }},
        {"copy_file", c("bnslog.csv"),
         [this, &window] {
             return write_file(c("old.csv"), "new") && copy_file("c:\\old.csv", "c:\\bnslog.csv") == 0 &&
                    window.boxes.size() == 1 &&
                    window.boxes[0].text ==
                        "PDF file Copy Error!\r\n\r\n" + c("bnslog.csv") + ": Permission denied";
         }},
        {"a settings value", settings,
         [] {
             reg_set_value(kSettingsKey, "PDFDIR", "c:\\new");
             return reg_get_value(kSettingsKey, "PDFDIR", "") == "c:\\kept";
         }},
    };
    auto make_protected = [](const Case& c) {
        if (c.protectedFile.ends_with(".conf")) {
            reg_create_key(kSettingsKey);
            reg_set_value(kSettingsKey, "PDFDIR", "c:\\kept");
        } else if (!write_file(c.protectedFile, "kept")) {
            return false;
        }
        return ::chmod(c.protectedFile.c_str(), 0444) == 0;
    };
    std::vector<std::string> kept; // each file as its user left it
    const auto result = tsupport::as_ordinary_user([&] {
        bool all = true;
        for (const Case& c : cases) {
            const bool refused = make_protected(c) && c.refused();
            if (!refused)
                std::fprintf(stderr, "not refused: %s\n", c.what);
            all = all && refused;
        }
        return all;
    });
    if (result == tsupport::UserStep::no_ordinary_user)
        GTEST_SKIP() << "running as root, and root cannot become nobody to meet a protected file";
    EXPECT_EQ(result, tsupport::UserStep::passed);
    for (const Case& c : cases) {
        EXPECT_EQ(file_mode(c.protectedFile), 0444u) << c.what;
        if (!c.protectedFile.ends_with(".conf")) {
            EXPECT_EQ(slurp(c.protectedFile), "kept") << c.what;
        }
    }
    EXPECT_TRUE(std::filesystem::is_symlink(c("link.pdf")));
    EXPECT_EQ(slurp(c("page.part")), "new") << "a refused move leaves both files";
    for (const auto& e : std::filesystem::directory_iterator(box.root + "/drive-c"))
        EXPECT_NE(e.path().filename().string()[0], '.') << "left behind: " << e.path();
    for (const auto& e : std::filesystem::directory_iterator(box.root + "/config/Quorvane"))
        EXPECT_EQ(e.path().filename().string().find(".tessarindle.conf."), std::string::npos)
            << "left behind: " << e.path();

    if (::geteuid() == 0) {
        ASSERT_TRUE(write_file_atomic("c:\\doc.pdf", "new"));
        EXPECT_EQ(slurp(c("doc.pdf")), "new");
        EXPECT_EQ(file_mode(c("doc.pdf")), 0444u);
    }
}

// The calls that the replacing helpers make, as a preloaded shim records them in a child process.
std::vector<std::string> recorded_calls(const std::string& log, const std::vector<std::string>& probeArgs)
{
    std::vector<std::string> argv = {REPLACE_PROBE};
    argv.insert(argv.end(), probeArgs.begin(), probeArgs.end());
    const char* asan = std::getenv("ASAN_OPTIONS");
    const auto r = tsupport::run_command(
        argv, "", "",
        {std::string("LD_PRELOAD=") + SYSCALL_RECORD_SHIM, "TESSARINDLE_SYSCALL_LOG=" + log,
         // The sanitizer's run time need not come first: the shim only passes the calls on.
         "ASAN_OPTIONS=" + std::string(asan ? asan : "") + (asan && *asan ? ":" : "") +
             "verify_asan_link_order=0"});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    std::vector<std::string> lines;
    std::istringstream in(slurp(log));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    std::filesystem::remove(log);
    return lines;
}

// Every file the program appends to (the job log through append_file, the diagnostics by line and as
// the library's stderr) keeps whole records on a full disk: a record that does not fit whole is not
// appended at all, and once there is room the next one goes in whole.
TEST(FullDisk, AnAppendThatDoesNotFitLeavesTheFileAsItWas)
{
    tsupport::SmallDisk disk;
    if (!disk.mounted())
        GTEST_SKIP() << "a tmpfs cannot be mounted here";
    // 9 bytes short of a page: a part of the record would still fit.
    const std::string earlier(tsupport::SmallDisk::page_size() - 9, 'o');
    const std::string record = "\"18 Dec 2026 10:00:00\",\"EP1234567\",\"\",\"Downloaded (3 Pages )\"\r\n";
    const struct {
        const char* how;
        std::string appended; // what the file gains
        bool reports;         // the call says whether it wrote
    } appenders[] = {
        {"append", record, true},
        {"tell", record + "\n", false},
        {"stream", record, false},
    };
    for (const auto& a : appenders) {
        SCOPED_TRACE(a.how);
        const std::string file = disk.file(std::string(a.how) + ".log");
        ASSERT_TRUE(tsupport::write_file(file, earlier));
        ASSERT_TRUE(disk.fill());
        const auto full = tsupport::run_command({REPLACE_PROBE, a.how, file, record});
        if (a.reports) {
            EXPECT_EQ(full.exitStatus, 1) << full.err;
        }
        EXPECT_EQ(slurp(file), earlier);
        disk.makeRoom();
        const auto roomy = tsupport::run_command({REPLACE_PROBE, a.how, file, record});
        EXPECT_EQ(roomy.exitStatus, 0) << roomy.err;
        EXPECT_EQ(slurp(file), earlier + a.appended);
    }
}

// A file that takes an earlier file's place is on the disk before the rename makes it the file, so a
// crash or a power cut leaves the old file or the new one, never an empty one.
TEST_F(Files, TheNewFileIsSyncedBeforeItIsRenamedIntoPlace)
{
    const std::string doc = c("doc.pdf"), folder = box.root + "/drive-c";
    const std::string shm = "/dev/shm/replace-sync-test-" + std::to_string(::getpid());
    struct Case {
        const char* what;
        std::function<bool()> prepare;
        std::vector<std::string> probe;
        bool folderSynced;
    } cases[] = {
        {"write_file_atomic over an earlier file", [] { return true; }, {"write", doc, "new text"}, true},
        {"write_file_atomic of a new file",
         [&] { return std::filesystem::remove(doc); },
         {"write", doc, "new text"},
         true},
        {"replace_file over an earlier file",
         [&] { return write_file(c("doc.part"), "new text"); },
         {"replace", c("doc.part"), doc},
         true},
        {"replace_file from another file system",
         [&] { return std::filesystem::is_directory("/dev/shm") && write_file(shm, "new text"); },
         {"replace", shm, doc},
         true},
        {"copy_file over an earlier file",
         [&] { return write_file(c("log.csv"), "new text"); },
         {"copy", c("log.csv"), doc},
         false},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.what);
        ASSERT_TRUE(write_file(doc, "earlier text"));
        if (!row.prepare()) {
            ADD_FAILURE() << "cannot set the case up";
            continue;
        }
        const auto calls = recorded_calls(box.root + "/calls", row.probe);
        EXPECT_EQ(slurp(doc), "new text");
        // The rename that put the file in place, and the sync of what it renamed.
        const auto renamed = std::find_if(calls.begin(), calls.end(), [&](const std::string& l) {
            return l.starts_with("rename ") && l.ends_with(" " + doc + " 0");
        });
        ASSERT_NE(renamed, calls.end()) << ::testing::PrintToString(calls);
        const std::string from = renamed->substr(7, renamed->size() - 7 - doc.size() - 3);
        EXPECT_NE(std::find(calls.begin(), renamed, "fsync " + from), renamed)
            << from << " is not synced before its rename: " << ::testing::PrintToString(calls);
        if (row.folderSynced) {
            EXPECT_NE(std::find(renamed, calls.end(), "fsync " + folder), calls.end())
                << "the folder's new entry is not synced: " << ::testing::PrintToString(calls);
        }
    }
}

TEST_F(Files, CreateNewFileNeverReusesAName)
{
    EXPECT_TRUE(create_new_file("c:\\fresh"));
    EXPECT_EQ(file_length("c:\\fresh"), 0);
    EXPECT_FALSE(create_new_file("c:\\fresh"));
    std::filesystem::create_symlink(c("target-not-there"), c("dangling"));
    EXPECT_FALSE(create_new_file("c:\\dangling"));
    EXPECT_FALSE(std::filesystem::exists(c("target-not-there")));
}

} // namespace
