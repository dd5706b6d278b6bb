// A conversion ended by a signal: its temporary file goes, the file that was there stays, and the
// program ends as the signal would. A file-size limit is a write error instead.
#include "convtest.h"

#include <chrono>
#include <csignal>
#include <cstring>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>

using namespace convtest;

namespace
{

struct SignalCase {
    const char* name;
    int sig;
    std::string output = "out.pdf"; // the -o argument
    std::string earlier = {};       // the file at the output before the run; empty: none
    bool ignored = false;           // the converter is started with the signal ignored, as nohup starts it
};

// Every signal whose default action ends a program, SIGKILL aside, which no program can catch.
const SignalCase cases[] = {
    {"terminate", SIGTERM},
    {"hangup", SIGHUP},
    {"interrupt", SIGINT},
    {"quit", SIGQUIT},
    {"user_1", SIGUSR1},
    {"user_2", SIGUSR2},
    {"broken_pipe", SIGPIPE},
    {"alarm", SIGALRM},
    {"virtual_alarm", SIGVTALRM},
    {"profiling_alarm", SIGPROF},
    {"processor_time_limit", SIGXCPU},
    {"input_possible", SIGIO},
    {"power_failure", SIGPWR},
    {"stack_fault", SIGSTKFLT},
    {"abort", SIGABRT},
    {"trap", SIGTRAP},
    {"bad_system_call", SIGSYS},
    {"illegal_instruction", SIGILL},
    {"floating_point_exception", SIGFPE},
    {"bus_error", SIGBUS},
    {"segmentation_fault", SIGSEGV},
    {"first_real_time", SIGRTMIN},
    {"last_real_time", SIGRTMAX},
    {"terminate_keeps_the_earlier_file", SIGTERM, "out.pdf", "%PDF-1.4 an earlier document\n"},
    {"broken_pipe_keeps_the_earlier_file", SIGPIPE, "out.pdf", "%PDF-1.4 an earlier document\n"},
    {"hangup_through_a_link", SIGHUP, "link.pdf", "an earlier document behind a link\n"},
    {"ignored_hangup", SIGHUP, "out.pdf", {}, true},
    {"ignored_broken_pipe", SIGPIPE, "out.pdf", {}, true},
};

// The signals the address sanitizer's run time handles itself, reporting the fault it sees.
bool sanitizer_handles(int sig)
{
#if defined(__SANITIZE_ADDRESS__)
    return sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE;
#else
    (void)sig;
    return false;
#endif
}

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
    for (const SignalCase& row : cases)
        if (!(c.ignored && row.sig == c.sig))
            sigaddset(&defaults, row.sig);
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
        // Signals that dump core do so nowhere.
        struct rlimit none {
        };
        ::setrlimit(RLIMIT_CORE, &none);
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
    if (sanitizer_handles(c.sig))
        GTEST_SKIP() << "the address sanitizer handles this signal in its own way; the plain build checks it";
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

// Past a file-size limit the output cannot grow: a write error, with the temporary file removed and the
// file that was there kept.
TEST(FileSizeLimit, IsAWriteError)
{
    TempDir dir;
    make_g4(dir.path(), "page.tif", 600, 800);
    ASSERT_GT(std::filesystem::file_size(dir.file("page.tif")), 20000u);
    for (const std::string earlier : {"", "%PDF-1.4 an earlier document\n"}) {
        SCOPED_TRACE(earlier.empty() ? "new output" : "earlier output");
        std::filesystem::remove(dir.file("out.pdf"));
        if (!earlier.empty())
            write_file(dir.file("out.pdf"), earlier);
        Result r = run({"prlimit", "--fsize=20000", tifvert, "-o", "out.pdf", "page.tif"}, dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Error: cannot write output file out.pdf: File too large.\n");
        if (earlier.empty()) {
            EXPECT_FALSE(exists(dir.file("out.pdf")));
        } else {
            EXPECT_EQ(read_file(dir.file("out.pdf")), earlier);
        }
        EXPECT_TRUE(hidden_files(dir.path()).empty());
    }
}

// A signal sent just after the temporary file is made, before the converter has noted its name (the
// tracer delivers it as the new file's mode is set): it waits until the name is noted, so the file goes.
TEST(SignalWhileTheTemporaryFileIsMade, LeavesNoFile)
{
    TempDir dir;
    if (run({"strace", "-o", "/dev/null", "true"}, dir.path()).status != 0)
        GTEST_SKIP() << "strace cannot trace a program here";
    make_g4(dir.path(), "page.tif", 600, 800);
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGTERM}) {
        SCOPED_TRACE(strsignal(sig));
        if (sanitizer_handles(sig))
            continue;
        const std::string inject = "fchmod:signal=" + std::to_string(sig) + ":when=1";
        const std::string folder = dir.file(std::to_string(sig));
        std::filesystem::create_directory(folder);
        Result r = run({"strace", "-o", "/dev/null", "-e", "trace=fchmod", "-e", "inject=" + inject, tifvert,
                        "-o", folder + "/out.pdf", "page.tif"},
                       dir.path());
        EXPECT_EQ(r.status, 128 + sig) << "ended as the signal would";
        EXPECT_TRUE(hidden_files(folder).empty());
        EXPECT_FALSE(exists(folder + "/out.pdf"));
    }
}

} // namespace
