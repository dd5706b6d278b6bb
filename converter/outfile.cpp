#include "outfile.h"

#include "base/signalled_temporary.h"

#include <cerrno>
#include <csignal>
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
const base::EndingSignals& held_signals()
{
    static const base::EndingSignals signals(ending_signals());
    return signals;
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
        base::SignalsHeld held(held_signals());
        fd = base::open_temporary(out.replacement, mode);
        if (fd < 0)
            return nullptr;
        held.note(out.replacement.temporary);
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
        base::SignalsHeld held(held_signals());
        ok = base::put_in_place(out.replacement, durability);
        if (ok)
            held.note("");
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
        base::SignalsHeld held(held_signals());
        base::discard(out.replacement);
        held.note("");
    }
    errno = saved;
}

void output_remove_on_signals()
{
    base::remove_temporary_on(held_signals());
}
