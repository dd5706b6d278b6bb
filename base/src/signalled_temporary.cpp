#include "base/signalled_temporary.h"

#include <atomic>
#include <climits>
#include <cstring>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace base
{

namespace
{

// The temporary file a signal removes; changed only while the ending signals are held.
char signalled_temporary[PATH_MAX];

// Held while the temporary file is made, named, renamed or removed: the thread that takes the signals
// waits for it, so that a rename under way finishes first.
std::mutex held;
// The signal taken while the file was held, which ends the program as soon as it is let go.
std::atomic<int> ending{0};
// The signals that thread takes, once it runs.
sigset_t taken;
std::atomic<bool> taking{false};

extern "C" void remove_temporary_and_end(int sig)
{
    if (signalled_temporary[0] != '\0')
        ::unlink(signalled_temporary);
    // The handler was reset to the default on entry: the signal ends the program once this returns.
    ::raise(sig);
}

// Takes the ending signals for the whole program, whichever thread they were meant for: each removes the
// temporary file once no replace is under way, then ends the program as the signal would.
void take_signals()
{
    for (;;) {
        int sig = 0;
        if (::sigwait(&taken, &sig) != 0)
            continue;
        ending = sig;
        std::lock_guard<std::mutex> lock(held);
        if (signalled_temporary[0] != '\0')
            ::unlink(signalled_temporary);
        struct sigaction defaults {
        };
        defaults.sa_handler = SIG_DFL;
        ::sigaction(sig, &defaults, nullptr);
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, sig);
        ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
        ::raise(sig);
        ::_exit(128 + sig); // a signal whose default would not end the program ends it all the same
    }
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
    sigemptyset(&taken);
    for (int sig = 1; sig < NSIG; ++sig)
        if (sigismember(&signals.set(), sig) == 1 && left_to_default(sig))
            sigaddset(&taken, sig);
    // Held in this thread and in every thread started from now on, which inherit its mask: one thread of
    // our own takes them, so that none is handled in a thread while another renames.
    ::pthread_sigmask(SIG_BLOCK, &taken, nullptr);
    try {
        std::thread(take_signals).detach();
        taking = true;
    } catch (const std::exception&) {
        // No thread to take them: each is handled where it lands, as a single-threaded program would.
        ::pthread_sigmask(SIG_UNBLOCK, &taken, nullptr);
        struct sigaction action {
        };
        action.sa_handler = remove_temporary_and_end;
        action.sa_mask = signals.set();
        action.sa_flags = SA_RESETHAND;
        for (int sig = 1; sig < NSIG; ++sig)
            if (sigismember(&taken, sig) == 1)
                ::sigaction(sig, &action, nullptr);
    }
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
    ::pthread_sigmask(SIG_BLOCK, &signals.set(), &before_);
    held.lock();
}

SignalsHeld::~SignalsHeld()
{
    held.unlock();
    // A signal that came meanwhile ends the program now that the file is settled: nothing after it runs.
    if (taking) {
        sigset_t pending;
        sigpending(&pending);
        bool came = ending != 0;
        for (int sig = 1; sig < NSIG && !came; ++sig)
            came = sigismember(&taken, sig) == 1 && sigismember(&pending, sig) == 1;
        if (came)
            for (;;)
                ::pause();
    }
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
