#include "platform/process.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <map>
#include <mutex>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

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

// Openers and printers run on while the window goes on; each is reaped by a thread of its own.
struct Openers {
    std::mutex mutex;
    std::condition_variable ended;
    int running = 0;
    std::vector<std::pair<pid_t, long>> unreaped; // no reaper thread could be started: reaped later
    long lastJob = 0;
    std::map<long, int> printing; // print job -> its lp's exit status, -2 while it runs
};

Openers& openers()
{
    static Openers* o = new Openers; // never destroyed: reapers may still run while the program ends
    return *o;
}

constexpr int kRunning = -2;

// Called with the mutex held, once the child has been reaped.
void ended(Openers& o, long job, int raw, bool reaped)
{
    if (job > 0)
        o.printing[job] = reaped && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    --o.running;
    o.ended.notify_all();
}

void reap(pid_t pid, long job)
{
    int status = 0;
    pid_t r;
    while ((r = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    Openers& o = openers();
    std::lock_guard<std::mutex> lock(o.mutex);
    ended(o, job, status, r == pid);
}

void reap_unreaped()
{
    Openers& o = openers();
    std::lock_guard<std::mutex> lock(o.mutex);
    for (auto it = o.unreaped.begin(); it != o.unreaped.end();) {
        int status = 0;
        pid_t r = ::waitpid(it->first, &status, WNOHANG);
        if (r == it->first || (r < 0 && errno == ECHILD)) {
            const long job = it->second;
            it = o.unreaped.erase(it);
            ended(o, job, status, r > 0);
        } else {
            ++it;
        }
    }
}

// Returns the print job number of a printer (`print`), 0 for an opener.
long reap_later(pid_t pid, bool print = false)
{
    Openers& o = openers();
    long job = 0;
    {
        std::lock_guard<std::mutex> lock(o.mutex);
        ++o.running;
        if (print) {
            job = ++o.lastJob;
            o.printing[job] = kRunning;
        }
    }
    try {
        std::thread(reap, pid, job).detach();
    } catch (const std::exception&) {
        std::lock_guard<std::mutex> lock(o.mutex);
        o.unreaped.emplace_back(pid, job);
    }
    return job;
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

int open_target(const std::string& target, bool* openerFailed)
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
    // What the opener says is for the diagnostics, not for the terminal the program was started from.
    pid_t pid = spawn("xdg-open", {what}, &err, diagnostics_fd());
    if (pid < 0) {
        if (openerFailed)
            *openerFailed = true;
        err = err ? err : ENOENT;
        tell_not_started("xdg-open", err);
        return err;
    }
    // The window never waits for the opener: some stay with the application they started.
    reap_later(pid);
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
    return reap_later(pid, true);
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
