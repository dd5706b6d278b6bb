#include "outfile.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace
{

// The signals whose default action ends the program; SIGKILL and SIGSTOP cannot be caught.
std::vector<int> ending_signals()
{
    std::vector<int> signals = {SIGHUP,  SIGINT,    SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,
                                SIGFPE,  SIGUSR1,   SIGSEGV, SIGUSR2, SIGPIPE, SIGALRM, SIGTERM,
                                SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,   SIGSYS};
#ifdef SIGSTKFLT
    signals.push_back(SIGSTKFLT);
#endif
#ifdef SIGPWR
    signals.push_back(SIGPWR);
#endif
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig)
        signals.push_back(sig);
    return signals;
}

// Every ending signal, the fault kinds too: the steps held make only system calls on names already
// made, which raise no fault, so a fault kind that arrives then was sent by another process and waits.
const sigset_t& held_signals()
{
    static const sigset_t set = [] {
        sigset_t s;
        sigemptyset(&s);
        for (int sig : ending_signals())
            sigaddset(&s, sig);
        return s;
    }();
    return set;
}

// The temporary file a signal removes; changed only while the ending signals are held.
char signalled_temporary[PATH_MAX];

// Holds the ending signals while the temporary file is made, named, renamed or removed, so that a
// signal finds either no file or the one it names.
class SignalsHeld
{
  public:
    SignalsHeld() { ::sigprocmask(SIG_BLOCK, &held_signals(), &before_); }
    ~SignalsHeld() { ::sigprocmask(SIG_SETMASK, &before_, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

  private:
    sigset_t before_;
};

void note_temporary(const std::string& name)
{
    if (name.size() < sizeof signalled_temporary)
        std::memcpy(signalled_temporary, name.c_str(), name.size() + 1);
    else
        signalled_temporary[0] = '\0';
}

extern "C" void remove_temporary_and_end(int sig)
{
    if (signalled_temporary[0] != '\0')
        ::unlink(signalled_temporary);
    // The handler was reset to the default on entry: the signal ends the program once this returns.
    ::raise(sig);
}

// True when the signal still does what it does by default: no one ignores or handles it yet.
bool left_to_default(int sig)
{
    struct sigaction before {
    };
    return ::sigaction(sig, nullptr, &before) == 0 && !(before.sa_flags & SA_SIGINFO) &&
           before.sa_handler == SIG_DFL;
}

} // namespace

bool output_prepare(OutputFile& out, const std::string& name)
{
    output_discard(out);
    return base::look_at_target(name, out.replacement) == base::Refusal::none;
}

std::FILE* output_open(OutputFile& out)
{
    output_discard(out);
    if (out.replacement.target.empty())
        return nullptr;
    const unsigned mode = base::new_file_mode();
    int fd;
    {
        SignalsHeld held;
        fd = base::open_temporary(out.replacement, mode);
        if (fd < 0)
            return nullptr;
        note_temporary(out.replacement.temporary);
    }
    int sync_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    std::FILE* stream = sync_fd < 0 ? nullptr : ::fdopen(fd, "wb");
    if (!stream) {
        ::close(fd);
        if (sync_fd >= 0)
            ::close(sync_fd);
        output_discard(out);
        return nullptr;
    }
    out.sync_fd = sync_fd;
    return stream;
}

bool output_commit(OutputFile& out)
{
    if (out.replacement.temporary.empty())
        return false;
    const int fd = out.sync_fd;
    out.sync_fd = -1;
    // A new file replaces nothing and needs no wait for the disk; an earlier file is replaced only by
    // data on the disk.
    const auto durability = base::Durability::when_replacing;
    bool ok = base::settle(out.replacement, fd, base::new_file_mode(), base::ModeRule::keep, durability);
    if (ok) {
        SignalsHeld held;
        ok = base::put_in_place(out.replacement, durability);
        if (ok)
            note_temporary("");
    }
    if (!ok)
        output_discard(out);
    return ok;
}

void output_discard(OutputFile& out)
{
    int saved = errno;
    if (out.sync_fd >= 0)
        ::close(out.sync_fd);
    out.sync_fd = -1;
    {
        SignalsHeld held;
        base::discard(out.replacement);
        note_temporary("");
    }
    errno = saved;
}

void output_remove_on_signals()
{
    struct sigaction action {
    };
    action.sa_handler = remove_temporary_and_end;
    action.sa_mask = held_signals();
    action.sa_flags = SA_RESETHAND;
    for (int sig : ending_signals())
        if (left_to_default(sig))
            ::sigaction(sig, &action, nullptr);
    // Past a file-size limit a write then fails as any write can, and is reported as one.
    struct sigaction ignore {
    };
    ignore.sa_handler = SIG_IGN;
    if (left_to_default(SIGXFSZ))
        ::sigaction(SIGXFSZ, &ignore, nullptr);
}
