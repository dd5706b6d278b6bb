#include "base/signalled_temporary.h"

#include <atomic>
#include <climits>
#include <cstring>
#include <ctime>
#include <mutex>
#include <pthread.h>
#include <unistd.h>

namespace base
{

namespace
{

// The temporary file a signal removes; changed only while the ending signals are held.
char signalled_temporary[PATH_MAX];

// Serves one thread at a time that holds the signals while its temporary file is made, named, renamed or
// removed; `holding` says one does, for a handler running in another thread.
std::mutex held;
std::atomic<bool> holding{false};
// The signal that ends the program, once a handler has taken one: a thread that would hold the signals
// then waits for the end instead.
std::atomic<int> ending{0};

[[noreturn]] void wait_for_the_end()
{
    for (;;)
        ::pause();
}

extern "C" void remove_temporary_and_end(int sig)
{
    // A second signal, in another thread, leaves the ending to the first.
    int none = 0;
    if (!ending.compare_exchange_strong(none, sig))
        wait_for_the_end();
    // A replace under way in another thread finishes first, so the file is then either gone or noted.
    while (holding) {
        const struct timespec moment {
            0, 1000000
        };
        ::nanosleep(&moment, nullptr);
    }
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
    // Held in this thread; a handler in another waits while `holding` says so.
    ::pthread_sigmask(SIG_BLOCK, &signals.set(), &before_);
    held.lock();
    holding = true;
    // A handler that began before `holding` was set may not have seen it: the program is ending then.
    if (ending != 0) {
        holding = false;
        held.unlock();
        wait_for_the_end();
    }
}

SignalsHeld::~SignalsHeld()
{
    holding = false;
    held.unlock();
    // A signal taken meanwhile in another thread ends the program now that the file is settled.
    if (ending != 0)
        wait_for_the_end();
    ::pthread_sigmask(SIG_SETMASK, &before_, nullptr);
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
