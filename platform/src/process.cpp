#include "platform/process.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "base/replace.h"
#include "platform/diagnostics.h"
#include "platform/paths.h"
#include "shellrun.h"

extern char** environ;

namespace
{

bool is_program(const std::string& path)
{
    struct stat st {
    };
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// A file of that name that may not be run is told from none, as a shell tells them.
bool is_program(const std::string& path, int& err)
{
    if (is_program(path))
        return true;
    struct stat st {
    };
    if (::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
        err = EACCES;
    return false;
}

// A bare name is looked up on PATH, as a shell would; anything with a separator is a path. `err` gets
// ENOENT when nothing of that name is found, EACCES when only files that may not be run are.
std::string resolve(const std::string& program, int& err)
{
    err = ENOENT;
    if (program.empty())
        return std::string();
    if (program.find_first_of("/\\:") != std::string::npos) {
        std::string p = native_path(program);
        return is_program(p, err) ? p : std::string();
    }
    const char* env = std::getenv("PATH");
    std::string path = env ? env : "/usr/local/bin:/usr/bin:/bin";
    std::size_t pos = 0;
    while (pos <= path.size()) {
        std::size_t end = path.find(':', pos);
        if (end == std::string::npos)
            end = path.size();
        // An empty entry means the current folder.
        std::string candidate = end > pos ? path.substr(pos, end - pos) : std::string(1, '.');
        candidate += '/';
        candidate.append(program);
        if (is_program(candidate, err))
            return candidate;
        pos = end + 1;
    }
    return std::string();
}

void close_inherited(posix_spawn_file_actions_t& actions)
{
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#else
    // Without closefrom: every descriptor open now, as the process's descriptor folder lists them.
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        const int own = ::dirfd(dir);
        while (const dirent* e = ::readdir(dir)) {
            char* end = nullptr;
            const long fd = std::strtol(e->d_name, &end, 10);
            if (end != e->d_name && *end == '\0' && fd > 2 && fd != own)
                ::posix_spawn_file_actions_addclose(&actions, int(fd));
        }
        ::closedir(dir);
    }
#endif
}

pid_t spawn(const std::string& program, const std::vector<std::string>& args, int* err, int output = -1)
{
    int notFound = 0;
    std::string path = resolve(program, notFound);
    if (path.empty()) {
        if (err)
            *err = notFound;
        return -1;
    }
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawnattr_t attr;
    ::posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE); // a window program may ignore it; its children should not
    ::posix_spawnattr_setsigmask(&attr, &none);
    ::posix_spawnattr_setsigdefault(&attr, &defaults);
    ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // A child gets its three streams and nothing else of ours: no connection, file or pipe.
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    if (output >= 0) {
        ::posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
        ::posix_spawn_file_actions_adddup2(&actions, output, STDERR_FILENO);
    }
    close_inherited(actions);
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        if (err)
            *err = rc;
        return -1;
    }
    return pid;
}

// An opener or printer started: what the reaper needs to tell of its end.
struct Started {
    pid_t pid = -1;
    long job = 0;       // the print job, 0 for an opener
    std::string target; // a watched opener's target ("" for none)
    int said = -1;      // the file its words went to, copied to the diagnostics at its end
    std::chrono::steady_clock::time_point at = std::chrono::steady_clock::now();
};

// Openers and printers run on while the window goes on; each is reaped by a thread of its own.
struct Openers {
    std::mutex mutex;
    std::condition_variable ended;
    int running = 0;
    std::vector<Started> unreaped; // no reaper thread could be started: reaped later
    long lastJob = 0;
    std::map<long, int> printing; // print job -> its lp's exit status, -2 while it runs
    std::vector<FailedOpener> failed;
    std::function<void()> tellFailed;
};

Openers& openers()
{
    static Openers* o = new Openers; // never destroyed: reapers may still run while the program ends
    return *o;
}

constexpr int kRunning = -2;
constexpr std::size_t kSaidShown = 600; // what a box shows of an opener's words

// What a watched opener wrote: copied to the diagnostics; the file then takes nothing more, so that an
// application it started and that keeps writing there holds no memory.
std::string take_said(int fd, bool& cut)
{
    std::string text;
    cut = false;
    if (fd < 0)
        return text;
    char block[4096];
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(fd, block, sizeof block, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        // Whole or not at all, as every line of the diagnostics file.
        if (const int out = diagnostics_fd(); out >= 0)
            (void)base::write_all(out, block, static_cast<std::size_t>(n));
        const std::size_t room = kSaidShown - text.size();
        cut = cut || static_cast<std::size_t>(n) > room;
        text.append(block, std::min(static_cast<std::size_t>(n), room));
        at += n;
    }
    [[maybe_unused]] const int emptied = ::ftruncate(fd, 0);
    ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE);
    ::close(fd);
    return text;
}

// Called with the mutex held, once the child has been reaped; `said` is what it wrote.
void ended(Openers& o, const Started& c, int raw, bool reaped, const std::string& said, bool cut)
{
    if (c.job > 0)
        o.printing[c.job] = reaped && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    // A watched opener that failed within its first seconds is told; one that ran longer had started.
    const bool failed = reaped && ((WIFEXITED(raw) && WEXITSTATUS(raw) != 0) || WIFSIGNALED(raw));
    const std::chrono::duration<double> ran = std::chrono::steady_clock::now() - c.at;
    if (!c.target.empty() && failed && ran.count() <= kOpenerWatchSeconds) {
        o.failed.push_back({c.target, WIFEXITED(raw) ? WEXITSTATUS(raw) : 0,
                            WIFSIGNALED(raw) ? WTERMSIG(raw) : 0, said, cut});
        if (o.tellFailed)
            o.tellFailed();
    }
    --o.running;
    o.ended.notify_all();
}

// Waits for the child to end until `until` passes; true once it has ended (not yet reaped).
bool ends_by(pid_t pid, std::chrono::steady_clock::time_point until)
{
    siginfo_t info{};
    auto ended = [&] {
        info.si_pid = 0;
        return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
               info.si_pid == pid;
    };
#ifdef SYS_pidfd_open
    const int pfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pfd >= 0) {
        pollfd p{pfd, POLLIN, 0};
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            if (::poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 0))) >= 0 || errno != EINTR)
                break;
        }
        ::close(pfd);
        return ended();
    }
#endif
    while (!ended()) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

void reap(Started c)
{
    // A watched opener still running once its first seconds are over has started: its words from then
    // on are no longer kept.
    if (c.said >= 0 && !ends_by(c.pid, c.at + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                  std::chrono::duration<double>(kOpenerWatchSeconds)))) {
        bool cut = false;
        take_said(c.said, cut);
        c.said = -1;
        c.target.clear();
    }
    int status = 0;
    pid_t r;
    while ((r = ::waitpid(c.pid, &status, 0)) < 0 && errno == EINTR) {
    }
    bool cut = false;
    const std::string said = take_said(c.said, cut);
    Openers& o = openers();
    std::lock_guard<std::mutex> lock(o.mutex);
    ended(o, c, status, r == c.pid, said, cut);
}

void reap_unreaped()
{
    Openers& o = openers();
    std::lock_guard<std::mutex> lock(o.mutex);
    for (auto it = o.unreaped.begin(); it != o.unreaped.end();) {
        int status = 0;
        pid_t r = ::waitpid(it->pid, &status, WNOHANG);
        if (r == it->pid || (r < 0 && errno == ECHILD)) {
            const Started c = *it;
            it = o.unreaped.erase(it);
            bool cut = false;
            const std::string said = take_said(c.said, cut);
            ended(o, c, status, r > 0, said, cut);
        } else {
            ++it;
        }
    }
}

// Returns the print job number of a printer (`print`), 0 for an opener.
long reap_later(Started c, bool print = false)
{
    Openers& o = openers();
    {
        std::lock_guard<std::mutex> lock(o.mutex);
        ++o.running;
        if (print) {
            c.job = ++o.lastJob;
            o.printing[c.job] = kRunning;
        }
    }
    try {
        std::thread(reap, c).detach();
    } catch (const std::exception&) {
        std::lock_guard<std::mutex> lock(o.mutex);
        o.unreaped.push_back(c);
    }
    return c.job;
}

// A tool that could not be started has no words of its own: the diagnostics get the system's.
void tell_not_started(const std::string& program, int err)
{
    tell_diagnostics(program + " could not be started: " + std::strerror(err) + " (error " +
                     std::to_string(err) + ")");
}

bool is_link(const std::string& target)
{
    std::size_t colon = target.find(':');
    if (colon == std::string::npos || colon < 2)
        return false; // "c:\..." is a drive, not a scheme
    for (std::size_t i = 0; i < colon; ++i) {
        unsigned char c = static_cast<unsigned char>(target[i]);
        if (!(std::isalnum(c) || c == '+' || c == '-' || c == '.') || (i == 0 && !std::isalpha(c)))
            return false;
    }
    return true;
}

} // namespace

pid_t start_program(const std::string& program, const std::vector<std::string>& args)
{
    return spawn(program, args, nullptr);
}

pid_t start_program(const std::string& program, const std::vector<std::string>& args, int output)
{
    return spawn(program, args, nullptr, output);
}

int wait_program(pid_t pid)
{
    if (pid <= 0)
        return -1;
    int status = 0;
    for (;;) {
        pid_t r = ::waitpid(pid, &status, 0);
        if (r == pid)
            break;
        if (r < 0 && errno == EINTR)
            continue;
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool program_ended(pid_t pid, int& status)
{
    status = -1;
    if (pid <= 0)
        return true;
    int raw = 0;
    pid_t r;
    while ((r = ::waitpid(pid, &raw, WNOHANG)) < 0 && errno == EINTR) {
    }
    if (r == 0)
        return false;
    if (r == pid && WIFEXITED(raw))
        status = WEXITSTATUS(raw);
    return true; // ended, or no child of ours to wait for
}

namespace shellrun
{

int open_target(const std::string& target, bool* openerFailed, bool watched)
{
    reap_unreaped();
    if (openerFailed)
        *openerFailed = false;
    const bool link = is_link(target);
    std::string what = link ? target : native_path(target);
    if (what.empty())
        return EINVAL;
    struct stat st {
    };
    if (!link && ::stat(what.c_str(), &st) != 0)
        return errno ? errno : ENOENT;
    if (what.front() == '-')
        what = "./" + what; // never read as an option
    int err = 0;
    // What the opener says is for the diagnostics, not for the terminal the program was started from; a
    // watched one's words are kept until it ends, for the box that tells its failure.
    const int said = watched ? ::memfd_create("xdg-open", MFD_CLOEXEC | MFD_ALLOW_SEALING) : -1;
    pid_t pid = spawn("xdg-open", {what}, &err, said >= 0 ? said : diagnostics_fd());
    if (pid < 0) {
        if (said >= 0)
            ::close(said);
        if (openerFailed)
            *openerFailed = true;
        err = err ? err : ENOENT;
        tell_not_started("xdg-open", err);
        return err;
    }
    // The window never waits for the opener: some stay with the application they started.
    Started c;
    c.pid = pid;
    c.target = watched ? target : std::string();
    c.said = said;
    reap_later(c);
    return 0;
}

std::string shown_target(const std::string& target)
{
    return is_link(target) ? target : native_path(target);
}

} // namespace shellrun

bool shell_open(const std::string& target)
{
    return shellrun::open_target(target) == 0;
}

bool wait_for_openers(double seconds)
{
    Openers& o = openers();
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        reap_unreaped();
        std::unique_lock<std::mutex> lock(o.mutex);
        if (o.running == 0)
            return true;
        if (std::chrono::steady_clock::now() >= until)
            return false;
        o.ended.wait_for(lock, std::chrono::milliseconds(20));
    }
}

long shell_print(const std::string& path, int* startError)
{
    reap_unreaped();
    if (startError)
        *startError = 0;
    if (path.empty())
        return 0;
    // lp's own words ("No default destination") are for the diagnostics; the caller says what failed.
    int err = 0;
    pid_t pid = spawn("lp", {"--", native_path(path)}, &err, diagnostics_fd());
    if (pid < 0) {
        err = err ? err : ENOENT;
        tell_not_started("lp", err);
        if (startError)
            *startError = err;
        return 0;
    }
    // A printer that hangs must not hang the window: lp is reaped in the background, as openers are.
    Started c;
    c.pid = pid;
    return reap_later(c, true);
}

bool print_ended(long job, bool& accepted)
{
    accepted = false;
    reap_unreaped();
    Openers& o = openers();
    std::lock_guard<std::mutex> lock(o.mutex);
    const auto it = o.printing.find(job);
    if (it == o.printing.end())
        return true;
    if (it->second == kRunning)
        return false;
    accepted = it->second == 0;
    o.printing.erase(it);
    return true;
}

std::vector<FailedOpener> take_failed_openers()
{
    reap_unreaped();
    Openers& o = openers();
    std::lock_guard<std::mutex> lock(o.mutex);
    std::vector<FailedOpener> out;
    out.swap(o.failed);
    return out;
}

void on_failed_opener(std::function<void()> tell)
{
    Openers& o = openers();
    std::lock_guard<std::mutex> lock(o.mutex);
    o.tellFailed = std::move(tell);
}
