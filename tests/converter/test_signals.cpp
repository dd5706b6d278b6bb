// A conversion ended by a signal: its temporary file goes, the file that was there stays, and the
// program ends as the signal would.
#include "convtest.h"

#include <chrono>
#include <csignal>
#include <sys/stat.h>
#include <thread>

using namespace convtest;

namespace
{

struct SignalCase {
    const char* name;
    int sig;
    std::string output;       // the -o argument
    std::string earlier = {}; // the file at the output before the run; empty: none
    bool ignored = false;     // the converter is started with the signal ignored, as nohup starts it
};

const SignalCase cases[] = {
    {"terminate", SIGTERM, "out.pdf"},
    {"hangup", SIGHUP, "out.pdf"},
    {"interrupt", SIGINT, "out.pdf"},
    {"terminate_keeps_the_earlier_file", SIGTERM, "out.pdf", "%PDF-1.4 an earlier document\n"},
    {"hangup_through_a_link", SIGHUP, "link.pdf", "an earlier document behind a link\n"},
    {"ignored_hangup", SIGHUP, "out.pdf", {}, true},
};

void PrintTo(const SignalCase& c, std::ostream* os)
{
    *os << c.name;
}

// Names starting with "." in the folder: the converter's temporary files.
std::vector<std::string> hidden_files(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string()[0] == '.')
            names.push_back(entry.path().filename().string());
    return names;
}

// Starts the converter without waiting for it, standard output and error to /dev/null.
pid_t start(const std::vector<std::string>& args, const std::string& cwd, const SignalCase& c)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults, none;
    sigemptyset(&defaults);
    sigemptyset(&none);
    for (int sig : {SIGHUP, SIGINT, SIGTERM})
        if (!(c.ignored && sig == c.sig))
            sigaddset(&defaults, sig);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    // An ignored signal stays ignored across the start of a program.
    struct sigaction ignore {
    }, before{};
    ignore.sa_handler = SIG_IGN;
    if (c.ignored)
        ::sigaction(c.sig, &ignore, &before);
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ) != 0)
        pid = -1;
    if (c.ignored)
        ::sigaction(c.sig, &before, nullptr);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

class Signals : public ::testing::TestWithParam<SignalCase>
{
  protected:
    static void SetUpTestSuite()
    {
        scans = new TempDir;
        // A page of random dots: tens of kilobytes of data written before the run stops.
        make_g4(scans->path(), "page.tif", 600, 800);
        tool({"tiffcp", "page.tif", "page.tif", "page.tif", "page.tif", "pages.tif"}, scans->path());
    }
    static void TearDownTestSuite()
    {
        delete scans;
        scans = nullptr;
    }
    static TempDir* scans;
};

TempDir* Signals::scans = nullptr;

TEST_P(Signals, LeaveNoTemporaryFile)
{
    const SignalCase& c = GetParam();
    TempDir dir;
    std::filesystem::copy_file(scans->file("pages.tif"), dir.file("pages.tif"));
    // The converter waits at the second input until someone writes to it: always mid-run.
    ASSERT_EQ(::mkfifo(dir.file("wait.tif").c_str(), 0600), 0);
    std::string target = dir.file(c.output);
    if (c.output == "link.pdf") {
        std::filesystem::create_directories(dir.file("real"));
        std::filesystem::create_symlink("real/doc.pdf", dir.file("link.pdf"));
        target = dir.file("real/doc.pdf");
    }
    if (!c.earlier.empty())
        write_file(target, c.earlier);
    const std::string target_folder = std::filesystem::path(target).parent_path().string();

    pid_t pid = start({tifvert, "-o", c.output, "pages.tif", "wait.tif"}, dir.path(), c);
    ASSERT_GT(pid, 0);
    // The temporary file stands once the output is open; it holds pages before the run reaches the
    // waiting input.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::vector<std::string> temporary;
    while ((temporary = hidden_files(target_folder)).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(temporary.size(), 1u) << "the converter's temporary file beside the output";

    ASSERT_EQ(::kill(pid, c.sig), 0);
    int ws = 0;
    if (c.ignored) {
        // The signal was dropped: the run goes on, reaches the waiting input and ends by itself once
        // it finds no TIFF file there.
        pid_t ended = 0;
        while ((ended = ::waitpid(pid, &ws, WNOHANG)) == 0) {
            int fifo = ::open(dir.file("wait.tif").c_str(), O_WRONLY | O_NONBLOCK);
            if (fifo >= 0)
                ::close(fifo);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_EQ(ended, pid);
    } else {
        ASSERT_EQ(::waitpid(pid, &ws, 0), pid);
    }
    if (c.ignored) {
        ASSERT_TRUE(WIFEXITED(ws)) << "ended by the signal it was started to ignore";
        EXPECT_EQ(WEXITSTATUS(ws), 2) << "an input that is no file is refused";
    } else {
        ASSERT_TRUE(WIFSIGNALED(ws)) << "ended as the signal would";
        EXPECT_EQ(WTERMSIG(ws), c.sig);
    }

    EXPECT_TRUE(hidden_files(target_folder).empty());
    EXPECT_TRUE(hidden_files(dir.path()).empty());
    if (c.earlier.empty()) {
        EXPECT_FALSE(exists(target));
    } else {
        EXPECT_EQ(read_file(target), c.earlier);
    }
    if (c.output == "link.pdf") {
        EXPECT_TRUE(std::filesystem::is_symlink(dir.file("link.pdf")));
    }
}

INSTANTIATE_TEST_SUITE_P(Tifvert, Signals, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<SignalCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
