#include "base/signalled_temporary.h"

#include <climits>
#include <cstring>
#include <unistd.h>

namespace base
{

namespace
{

// The temporary file a signal removes; changed only while the ending signals are held.
char signalled_temporary[PATH_MAX];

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

EndingSignals::EndingSignals(const std::vector<int>& signals)
{
    sigemptyset(&set_);
    for (int sig : signals)
        sigaddset(&set_, sig);
}

void remove_temporary_on(const EndingSignals& signals)
{
    struct sigaction action {
    };
    action.sa_handler = remove_temporary_and_end;
    action.sa_mask = signals.set();
    action.sa_flags = SA_RESETHAND;
    for (int sig = 1; sig < NSIG; ++sig)
        if (sigismember(&signals.set(), sig) == 1 && left_to_default(sig))
            ::sigaction(sig, &action, nullptr);
    ignore_file_size_signal();
}

void ignore_file_size_signal()
{
    struct sigaction ignore {
    };
    ignore.sa_handler = SIG_IGN;
    if (left_to_default(SIGXFSZ))
        ::sigaction(SIGXFSZ, &ignore, nullptr);
}

SignalsHeld::SignalsHeld(const EndingSignals& signals)
{
    ::sigprocmask(SIG_BLOCK, &signals.set(), &before_);
}

SignalsHeld::~SignalsHeld()
{
    ::sigprocmask(SIG_SETMASK, &before_, nullptr);
}

void SignalsHeld::note(const std::string& temporary)
{
    // A name too long for the handler's place is never removed by it rather than removed cut short.
    if (temporary.size() < sizeof signalled_temporary)
        std::memcpy(signalled_temporary, temporary.c_str(), temporary.size() + 1);
    else
        signalled_temporary[0] = '\0';
}

} // namespace base
