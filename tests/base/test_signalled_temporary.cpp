// A temporary file under an ending signal, in a child process that makes one and is then signalled:
// a listed signal removes it and ends the child as the signal would, one sent while the signals are
// held waits until the name is noted, and a file-size limit is a write error.
#include "base/replace.h"
#include "base/signalled_temporary.h"
#include "fixtures.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{

using tsupport::TempDir;

const base::EndingSignals& listed()
{
    static const base::EndingSignals signals({SIGTERM, SIGUSR1, SIGHUP});
    return signals;
}

struct Case {
    const char* name;
    int sig;
    bool ignoredBefore; // the child was started with the signal ignored
    bool sentWhileHeld; // sent between making the file and noting its name
    bool removed;       // the temporary file is gone afterwards
    bool ends;          // the signal ends the child
};

const Case cases[] = {
    {"listed", SIGTERM, false, false, true, true},
    {"another_listed", SIGUSR1, false, false, true, true},
    {"sent_while_held", SIGTERM, false, true, true, true},
    {"not_listed", SIGUSR2, false, false, false, true},
    {"ignored_from_the_start", SIGHUP, true, false, false, false},
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

class SignalledTemporary : public ::testing::TestWithParam<Case>
{
};

TEST_P(SignalledTemporary, GoesWithTheSignalsListed)
{
    const Case& c = GetParam();
    TempDir dir;
    base::Replacement r;
    ASSERT_EQ(base::look_at_target(dir.file("out"), r), base::Refusal::none);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (c.ignoredBefore)
            ::signal(c.sig, SIG_IGN);
        base::remove_temporary_on(listed());
        {
            base::SignalsHeld held(listed());
            if (base::open_temporary(r, 0600) < 0)
                ::_exit(2);
            if (c.sentWhileHeld)
                ::kill(::getpid(), c.sig);
            held.note(r.temporary);
        }
        if (!c.sentWhileHeld)
            ::kill(::getpid(), c.sig);
        ::_exit(0);
    }
    int ws = 0;
    ASSERT_EQ(::waitpid(pid, &ws, 0), pid);
    if (c.ends) {
        ASSERT_TRUE(WIFSIGNALED(ws)) << "ended as the signal would";
        EXPECT_EQ(WTERMSIG(ws), c.sig);
    } else {
        ASSERT_TRUE(WIFEXITED(ws));
        EXPECT_EQ(WEXITSTATUS(ws), 0);
    }
    std::size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        files += e.path().filename().string().rfind(".out.", 0) == 0;
    EXPECT_EQ(files, c.removed ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Base, SignalledTemporary, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

// True while `sig` waits for a thread of `pid` to take it, as the system lists the process's signals.
bool waits_for_a_thread(pid_t pid, int sig)
{
    const std::string status = tsupport::read_file("/proc/" + std::to_string(pid) + "/status");
    const std::size_t at = status.find("ShdPnd:");
    if (at == std::string::npos)
        return false;
    const unsigned long long pending = std::stoull(status.substr(at + 7), nullptr, 16);
    return (pending >> (sig - 1)) & 1;
}

// A process with threads, as the updater is, signalled while its replace renames: whichever thread the
// signal was meant for, the rename finishes, and then the signal ends the process.
TEST(SignalledTemporaryWithThreads, ASignalDuringTheRenameWaitsForIt)
{
    TempDir dir;
    const std::string target = dir.file("out"), bytes = "the new program";
    int ready[2], go[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(ready[0]);
        ::close(go[1]);
        base::remove_temporary_on(listed());
        for (int i = 0; i < 3; ++i)
            std::thread([] {
                for (;;)
                    ::pause();
            }).detach();
        base::Replacement r;
        if (base::look_at_target(target, r) != base::Refusal::none)
            ::_exit(2);
        {
            base::SignalsHeld held(listed());
            const int fd = base::open_temporary(r, 0644);
            if (fd < 0)
                ::_exit(2);
            held.note(r.temporary);
            if (!base::write_all(fd, bytes.data(), bytes.size()) ||
                !base::settle(r, fd, 0644, base::ModeRule::keep_executable, base::Durability::always))
                ::_exit(2);
            // The rename is under way when the signal comes.
            char byte = 0;
            if (::write(ready[1], "r", 1) != 1 || ::read(go[0], &byte, 1) < 0)
                ::_exit(2);
            const bool renamed = base::put_in_place(r, base::Durability::always);
            base::discard(r);
            held.note("");
            if (!renamed)
                ::_exit(2);
        }
        ::alarm(20);
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    ::close(go[0]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    // Once a thread of the process has taken the signal (or it has ended), the rename goes on.
    siginfo_t info{};
    while (waits_for_a_thread(pid, SIGTERM) &&
           !(::waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid))
        std::this_thread::yield();
    ::close(go[1]);
    int ws = 0;
    ASSERT_EQ(::waitpid(pid, &ws, 0), pid);
    ::close(ready[0]);
    ASSERT_TRUE(WIFSIGNALED(ws)) << "exit status " << WEXITSTATUS(ws);
    EXPECT_EQ(WTERMSIG(ws), SIGTERM);
    EXPECT_EQ(tsupport::read_file(target), bytes) << "the rename did not finish";
    std::size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        files += e.path().filename().string() != "out";
    EXPECT_EQ(files, 0u);
}

// Past a file-size limit a write fails with EFBIG rather than ending the program.
TEST(SignalledTemporaryFileSizeLimit, IsAWriteError)
{
    TempDir dir;
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        base::remove_temporary_on(listed());
        struct rlimit limit {
        };
        ::getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = 1000;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        base::Replacement r;
        if (base::look_at_target(dir.file("out"), r) != base::Refusal::none)
            ::_exit(2);
        const int fd = base::open_temporary(r, 0600);
        const std::string bytes(4000, 'x');
        const bool failed = fd >= 0 && !base::write_all(fd, bytes.data(), bytes.size()) && errno == EFBIG;
        base::discard(r);
        ::_exit(failed ? 0 : 1);
    }
    int ws = 0;
    ASSERT_EQ(::waitpid(pid, &ws, 0), pid);
    ASSERT_TRUE(WIFEXITED(ws)) << "ended by signal " << (WIFSIGNALED(ws) ? WTERMSIG(ws) : 0);
    EXPECT_EQ(WEXITSTATUS(ws), 0);
}

} // namespace
