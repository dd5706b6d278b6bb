// Fixture makers: temporary folders, environment, commands, TIFF and PDF files.
#include "fixtures.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <regex>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// The process environment, read by run_command to build the child's environment.
extern char** environ;

namespace fs = std::filesystem;

namespace tsupport
{

// ---- files and folders ---------------------------------------------------------------------------

TempDir::TempDir()
{
    // An unset or empty TMPDIR falls back to /tmp.
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/tessarindle-test-XXXXXX";
    // mkdtemp rewrites the trailing XXXXXX in place, so it needs a writable, NUL-terminated copy
    // of the pattern.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data()))
        throw std::runtime_error("cannot make a temporary folder under " + pattern);
    // path_ is the folder's path as mkdtemp completed it.
    path_ = buf.data();
}

TempDir::~TempDir()
{
    // The error_code form keeps remove_all from throwing out of a destructor; a folder that cannot
    // be removed is left behind without notice.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

std::string TempDir::file(const std::string& name) const
{
    return path_ + "/" + name;
}

std::size_t SmallDisk::page_size()
{
    // Used both to size the tmpfs and as the unit that fill writes, so each write asks for one new
    // page.
    return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

SmallDisk::SmallDisk(std::size_t pages)
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/tessarindle-disk-XXXXXX";
    // std::string::data() is writable here, so mkdtemp fills the pattern in directly; the folder
    // exists even if the mount below fails.
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a temporary folder under " + pattern);
    dir_ = pattern;
    // For example, the default 16 pages with 4096-byte pages give "size=65536"; mode=0777 lets any
    // user write to the mount root.
    const std::string options = "size=" + std::to_string(pages * page_size()) + ",mode=0777";
    // A refused mount (usually no root) is not an error: mounted_ stays false and the bare folder
    // still works as a plain folder.
    mounted_ = ::mount("tmpfs", dir_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
}

SmallDisk::~SmallDisk()
{
    // MNT_DETACH unmounts even while files on the disk are still open, so the rmdir that follows
    // can succeed.
    if (mounted_)
        ::umount2(dir_.c_str(), MNT_DETACH);
    ::rmdir(dir_.c_str());
}

std::string SmallDisk::file(const std::string& name) const
{
    return dir_ + "/" + name;
}

bool SmallDisk::fill()
{
    // O_APPEND with O_CREAT means a second fill adds to the same file rather than starting over.
    const int fd = ::open(file(".filling").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const std::string page(page_size(), 'x');
    for (;;) {
        // Full and partial writes both count as progress; only a failing write with an errno other
        // than EINTR ends the loop.
        if (::write(fd, page.data(), page.size()) >= 0 || errno == EINTR)
            continue;
        // Only ENOSPC counts as filled; any other write error returns false with the file left as
        // far as it got.
        const bool full = errno == ENOSPC;
        ::close(fd);
        return full;
    }
}

// Removing the filler file gives all its pages back at once; a missing file is ignored.
void SmallDisk::makeRoom()
{
    ::unlink(file(".filling").c_str());
}

bool SmallDisk::setReadOnly(bool readOnly)
{
    // MS_REMOUNT changes only the flags of the existing tmpfs, so its contents stay; passing no
    // data leaves the size option as it was.
    const unsigned long flags = MS_REMOUNT | MS_NOSUID | MS_NODEV | (readOnly ? MS_RDONLY : 0);
    // Returns false without a call when the disk was never mounted.
    return mounted_ && ::mount("tmpfs", dir_.c_str(), "tmpfs", flags, nullptr) == 0;
}

namespace
{

// first is whether the variable is set at all, so an unset variable and one set to "" can be told
// apart and restored exactly.
std::pair<bool, std::string> getEnv(const std::string& name)
{
    const char* v = std::getenv(name.c_str());
    return v ? std::make_pair(true, std::string(v)) : std::make_pair(false, std::string());
}

// Undoes getEnv: a pair with first false unsets the variable rather than setting it empty.
void putEnv(const std::string& name, const std::pair<bool, std::string>& value)
{
    if (value.first)
        ::setenv(name.c_str(), value.second.c_str(), 1);
    else
        ::unsetenv(name.c_str());
}

} // namespace

TestHome::TestHome()
{
    // dir_ is built before this body runs, so these folders land inside the new temporary folder.
    fs::create_directories(home());
    fs::create_directories(configHome());
    fs::create_directories(configDirs());
    // TESSARINDLE_DRIVE_C and HOME share one folder, so a drive-C path and a home-relative path
    // reach the same files.
    const std::pair<const char*, std::string> vars[] = {{"TESSARINDLE_DRIVE_C", home()},
                                                        {"HOME", home()},
                                                        {"XDG_CONFIG_HOME", configHome()},
                                                        {"XDG_CONFIG_DIRS", configDirs()}};
    for (const auto& [name, value] : vars) {
        // The previous state, including "was unset", is saved before each setenv so the destructor
        // can put it back.
        saved_.emplace_back(name, getEnv(name));
        ::setenv(name, value.c_str(), 1);
    }
}

TestHome::~TestHome()
{
    // Restoring in reverse order means that if a name were saved twice, the earliest saved value
    // is the one left in place.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it)
        putEnv(it->first, it->second);
}

std::string TestHome::home() const
{
    return dir_.file("home");
}
std::string TestHome::configHome() const
{
    return dir_.file("config");
}
std::string TestHome::configDirs() const
{
    return dir_.file("xdg");
}

ScopedEnv::ScopedEnv(const std::string& name, const char* value) : name_(name)
{
    // The earlier state is captured before anything changes; a null value unsets the variable for
    // the object's lifetime.
    auto old = getEnv(name);
    had_ = old.first;
    old_ = old.second;
    putEnv(name, value ? std::make_pair(true, std::string(value)) : std::make_pair(false, std::string()));
}

ScopedEnv::~ScopedEnv()
{
    // Puts back either the old text or the unset state, matching what the constructor found.
    putEnv(name_, {had_, old_});
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // A missing or unreadable file gives "", just like an empty file.
    if (!in)
        return "";
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool write_file(const std::string& path, const std::string& bytes)
{
    // trunc replaces any earlier content instead of writing over its start.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        return false;
    out.write(bytes.data(), std::streamsize(bytes.size()));
    // The flush result reports write failures, such as a full SmallDisk, that the buffered write
    // alone would hide.
    return bool(out.flush());
}

bool file_exists(const std::string& path)
{
    struct stat st;
    // stat follows symbolic links, so a link whose target is missing counts as absent.
    return ::stat(path.c_str(), &st) == 0;
}

long long file_size(const std::string& path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return -1;
    // Failure gives -1, so callers can use "> 0" to mean "exists and is not empty".
    return (long long)st.st_size;
}

std::string machine_key_file(const std::string& keyPath)
{
    // The key path must begin with this prefix; rfind(root, 0) == 0 below is a prefix test.
    const std::string root = "HKEY_LOCAL_MACHINE\\";
    const char* dirs = std::getenv("XDG_CONFIG_DIRS");
    std::string dir = dirs ? std::string(dirs) : std::string();
    // Only the first of the colon-separated folders is used; with no colon, the whole value is
    // kept.
    dir = dir.substr(0, dir.find(':'));
    if (keyPath.rfind(root, 0) != 0 || dir.empty())
        return "";
    std::string below = keyPath.substr(root.size());
    std::replace(below.begin(), below.end(), '\\', '/');
    // Example: "HKEY_LOCAL_MACHINE\\Soft\\App" with XDG_CONFIG_DIRS "/x:/y" gives
    // "/x/Soft/App.conf".
    return dir + "/" + below + ".conf";
}

bool set_machine_value(const std::string& keyPath, const std::string& name, const std::string& value)
{
    const std::string path = machine_key_file(keyPath);
    if (path.empty())
        return false;
    std::error_code ec;
    // Parent folders are created as needed, and failure is ignored here; a failed create then
    // shows up as write_file failing.
    fs::create_directories(fs::path(path).parent_path(), ec);
    const std::string text = read_file(path);
    std::string out;
    bool found = false;
    // Each line is copied together with its '\n'; only the last line may lack one.
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        const std::string line = text.substr(at, end - at);
        at = end;
        // A line matches on a "name=" prefix only, so "name2=..." does not match "name".
        if (line.rfind(name + "=", 0) == 0) {
            // The first match is replaced in place and any later duplicates are dropped, leaving
            // one line for the name.
            if (!found)
                out += name + "=" + value + "\n";
            found = true;
        } else {
            out += line;
        }
    }
    // A name not present is appended at the end of the file.
    if (!found)
        out += name + "=" + value + "\n";
    // chmod 0644 makes the file readable by every user whatever the umask was when it was created.
    return write_file(path, out) && ::chmod(path.c_str(), 0644) == 0;
}

// ---- forms ---------------------------------------------------------------------------------------

std::map<std::string, std::string> form_windows(const std::string& folder)
{
    std::map<std::string, std::string> windows;
    // The capture is the name attribute of the first widget that directly follows the form's
    // <class> element, which is its top widget.
    static const std::regex top(
        R"re(<ui[^>]*>\s*<class>[^<]*</class>\s*<widget class="[^"]+" name="([^"]+)")re");
    std::error_code ec;
    // A missing folder sets ec and yields no entries, so the result is then an empty map.
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        if (!entry.is_regular_file() || entry.path().extension() != ".ui")
            continue;
        const std::string text = read_file(entry.path().string());
        std::smatch m;
        // Keys are bare file names such as "main.ui"; a form the pattern does not match maps to
        // "".
        windows[entry.path().filename().string()] = std::regex_search(text, m, top) ? m[1].str() : "";
    }
    return windows;
}

// ---- commands ------------------------------------------------------------------------------------

CommandResult run_command(const std::vector<std::string>& argv, const std::string& input,
                          const std::string& cwd, const std::vector<std::string>& env, int deadlineSeconds)
{
    CommandResult result;
    // An empty argv returns started == false without creating anything.
    if (argv.empty())
        return result;
    int pin[2], pout[2], perr[2];
    // The pipes are close-on-exec; dup2 into 0, 1 and 2 in the child clears that flag for those
    // three descriptors only, so the child keeps nothing else.
    if (::pipe2(pin, O_CLOEXEC) != 0)
        return result;
    if (::pipe2(pout, O_CLOEXEC) != 0) {
        ::close(pin[0]), ::close(pin[1]);
        return result;
    }
    if (::pipe2(perr, O_CLOEXEC) != 0) {
        ::close(pin[0]), ::close(pin[1]), ::close(pout[0]), ::close(pout[1]);
        return result;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, pin[0], 0);
    posix_spawn_file_actions_adddup2(&fa, pout[1], 1);
    posix_spawn_file_actions_adddup2(&fa, perr[1], 2);
    // A directory that cannot be entered makes the spawn fail, so it appears as started == false.
    if (!cwd.empty())
        posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());

    std::vector<std::string> envStore;
    // Each inherited entry whose name is given again in env is dropped, so the caller's
    // "NAME=value" replaces the inherited one instead of sitting next to it.
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('='));
        bool overridden = std::any_of(env.begin(), env.end(), [&](const std::string& x) {
            return x.compare(0, name.size() + 1, name + "=") == 0;
        });
        if (!overridden)
            envStore.push_back(entry);
    }
    envStore.insert(envStore.end(), env.begin(), env.end());
    std::vector<char*> envp;
    for (auto& e : envStore)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    // A copy is made because posix_spawnp takes non-const char* arguments.
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (auto& a : args)
        argp.push_back(a.data());
    argp.push_back(nullptr);

    // A group of its own, so that the deadline ends the program and whatever it started.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    if (deadlineSeconds > 0) {
        // Process group 0 makes the child the leader of a new group whose id is its pid, which is
        // what kill(-pid) below relies on.
        posix_spawnattr_setpgroup(&attr, 0);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    }
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, args[0].c_str(), &fa, &attr, argp.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    ::close(pin[0]);
    ::close(pout[1]);
    ::close(perr[1]);
    if (rc != 0) {
        ::close(pin[1]), ::close(pout[0]), ::close(perr[0]);
        return result;
    }
    result.started = true;

    std::size_t written = 0;
    int inFd = pin[1];
    // Empty input closes stdin at once so the child reads end-of-file at once instead of waiting
    // for data.
    if (input.empty()) {
        ::close(inFd);
        inFd = -1;
    } else {
        ::fcntl(inFd, F_SETFL, O_NONBLOCK);
    }
    int outFd = pout[0], errFd = perr[0];
    // With no deadline this value goes unused.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(deadlineSeconds);
    while (outFd >= 0 || errFd >= 0 || inFd >= 0) {
        // -1 makes poll wait without limit, which happens with no deadline or once the group has
        // been killed.
        int wait = -1;
        if (deadlineSeconds > 0 && !result.timedOut) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                // Killed, the group's ends of the pipes close and the reads below end.
                ::kill(-pid, SIGKILL);
                result.timedOut = true;
                if (inFd >= 0) {
                    ::close(inFd);
                    inFd = -1;
                }
                // Looping again means that, with timedOut set, the loop now waits without a limit
                // for the pipes to close.
                continue;
            }
            // The wait is capped at one second and given an extra millisecond so that rounding
            // down does not wake poll just before the deadline and spin.
            wait = static_cast<int>(std::min<long long>(left.count() + 1, 1000));
        }
        pollfd fds[3];
        int n = 0;
        if (outFd >= 0)
            fds[n++] = {outFd, POLLIN, 0};
        if (errFd >= 0)
            fds[n++] = {errFd, POLLIN, 0};
        if (inFd >= 0)
            fds[n++] = {inFd, POLLOUT, 0};
        // EINTR repeats the poll; any other poll failure stops reading, keeping what was captured
        // so far.
        if (::poll(fds, nfds_t(n), wait) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < n; ++i) {
            if (!fds[i].revents)
                continue;
            int fd = fds[i].fd;
            // Input is written in pieces as the pipe has room; written counts bytes accepted so
            // far.
            if (fd == inFd) {
                ssize_t w = ::write(inFd, input.data() + written, input.size() - written);
                if (w > 0)
                    written += std::size_t(w);
                // A hard write error, such as the child having closed its stdin, marks all input
                // as sent so the descriptor gets closed.
                if (w < 0 && errno != EAGAIN && errno != EINTR)
                    written = input.size();
                if (written >= input.size()) {
                    ::close(inFd);
                    inFd = -1;
                }
                continue;
            }
            char buf[65536];
            ssize_t r = ::read(fd, buf, sizeof buf);
            // The EAGAIN and EINTR cases are retried on the next poll; only end-of-file or a real
            // error closes the stream.
            if (r < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (r <= 0) {
                ::close(fd);
                (fd == outFd ? outFd : errFd) = -1;
                continue;
            }
            (fd == outFd ? result.out : result.err).append(buf, std::size_t(r));
        }
    }
    if (inFd >= 0)
        ::close(inFd);
    // The reaping loop runs even after a timeout, so the killed child is always reaped.
    int status = 0;
    for (;;) {
        // A program that closed its streams may still run: the deadline holds for its end too.
        const bool watch = deadlineSeconds > 0 && !result.timedOut;
        // With a deadline still running, waitpid is polled with WNOHANG every 10 ms; otherwise it
        // blocks until the child ends.
        const pid_t r = ::waitpid(pid, &status, watch ? WNOHANG : 0);
        // A waitpid error other than EINTR leaves status 0, which reads as exit status 0.
        if (r == pid || (r < 0 && errno != EINTR))
            break;
        if (r == 0 && std::chrono::steady_clock::now() >= deadline) {
            ::kill(-pid, SIGKILL);
            result.timedOut = true;
        } else if (r == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // A program killed at its deadline by SIGKILL reports 128 + 9 = 137.
    if (WIFEXITED(status))
        result.exitStatus = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.exitStatus = 128 + WTERMSIG(status);
    return result;
}

bool have_program(const std::string& program)
{
    // A name containing '/' is checked as a path, not looked up in PATH.
    if (program.find('/') != std::string::npos)
        return ::access(program.c_str(), X_OK) == 0;
    const char* path = std::getenv("PATH");
    // Without PATH, a default of /usr/bin:/bin is searched.
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        // An empty PATH element stands for the current folder, as in shell lookup.
        std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0)
            return true;
    }
    return false;
}

// ---- descriptors ---------------------------------------------------------------------------------

std::vector<int> connections_to(int port)
{
    // The socket inodes whose remote end is the port, from the kernel's tables of TCP sockets.
    std::vector<std::string> inodes;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        // The first line of each table is its column header.
        std::getline(in, line); // the heading
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            // Lines with fewer than ten fields are skipped.
            if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
                  timeout >> inode))
                continue;
            const std::size_t colon = remote.rfind(':');
            // State 0A is the listening state, so listening sockets are skipped; the address check
            // takes the text after the last colon, which also works for IPv6 addresses.
            if (colon == std::string::npos || state == "0A")
                continue;
            // The port is written in hexadecimal, so strtol uses base 16.
            if (std::strtol(remote.c_str() + colon + 1, nullptr, 16) == port)
                inodes.push_back("socket:[" + inode + "]");
        }
    }
    std::vector<int> fds;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        // Each descriptor link reads like "socket:[inode]"; descriptors that are not sockets do
        // not match any entry.
        const std::string link = std::filesystem::read_symlink(entry.path(), ec).string();
        if (!ec && std::find(inodes.begin(), inodes.end(), link) != inodes.end())
            fds.push_back(std::atoi(entry.path().filename().c_str()));
    }
    return fds;
}

// ---- TIFF ----------------------------------------------------------------------------------------

namespace
{

bool convertPages(const std::string& out, const TiffOptions& o, bool withText)
{
    // One parenthesised ImageMagick image sequence per page, all written as frames of one
    // multi-page file.
    std::vector<std::string> cmd = {"convert"};
    for (int p = 1; p <= o.pages; ++p) {
        cmd.insert(cmd.end(), {"(", "-size", std::to_string(o.width) + "x" + std::to_string(o.height),
                               "xc:white", "-fill", "black"});
        // A frame and one block per page number, so pages differ without relying on fonts.
        int w = o.width, h = o.height, m = std::max(4, std::min(w, h) / 20);
        // With m = 86 the top bar runs from (86,86) to (1642,108); its height is m/4 + 1.
        cmd.insert(cmd.end(), {"-draw", "rectangle " + std::to_string(m) + "," + std::to_string(m) + " " +
                                            std::to_string(w - m) + "," + std::to_string(m + m / 4 + 1)});
        // Page p gets min(p, 20) squares of side m, spaced 2m apart on the middle row; with m = 86
        // square b starts at x = 86 + 172b.
        for (int b = 0; b < std::min(p, 20); ++b) {
            int x = m + b * (2 * m), y = h / 2;
            cmd.insert(cmd.end(), {"-draw", "rectangle " + std::to_string(x) + "," + std::to_string(y) + " " +
                                                std::to_string(x + m) + "," + std::to_string(y + m)});
        }
        // Text size is h/30 points, at least 8 (73 for height 2200), drawn at (2m, 4m).
        if (withText && !o.text.empty())
            cmd.insert(cmd.end(), {"-pointsize", std::to_string(std::max(8, h / 30)), "-annotate",
                                   "+" + std::to_string(2 * m) + "+" + std::to_string(4 * m),
                                   o.text + " " + std::to_string(p)});
        cmd.push_back(")");
    }
    // The threshold turns anti-aliased grey to pure black and white so Group 4 compression
    // applies; the byte order and fill order follow the options.
    cmd.insert(cmd.end(),
               {"-threshold", "50%", "-type", "bilevel", "-units", "PixelsPerInch", "-density",
                std::to_string(o.xres) + "x" + std::to_string(o.yres), "-compress", "Group4", "-define",
                std::string("tiff:endian=") + (o.littleEndian ? "lsb" : "msb"), "-define",
                std::string("tiff:fill-order=") + (o.lsbFillOrder ? "lsb" : "msb"), out});
    CommandResult r = run_command(cmd);
    // Success needs a clean exit and a non-empty output file, not just a zero exit status.
    return r.started && r.exitStatus == 0 && file_size(out) > 0;
}

} // namespace

bool make_g4_tiff(const std::string& path, const TiffOptions& o)
{
    if (o.pages < 1 || o.width < 1 || o.height < 1)
        return false;
    // With viaTiffcp, convert writes an intermediate ".im.tif" next to the target, which tiffcp
    // then rewrites.
    std::string first = o.viaTiffcp ? path + ".im.tif" : path;
    // If drawing with text fails, for example when no font is usable, the pages are drawn again
    // without text.
    if (!convertPages(first, o, true) && !convertPages(first, o, false))
        return false;
    if (!o.viaTiffcp)
        return true;
    // -r 10000 asks for up to 10000 rows per strip; -L or -B and -f set the byte order and fill
    // order again on the final file.
    CommandResult r = run_command({"tiffcp", "-c", "g4", "-r", "10000", o.littleEndian ? "-L" : "-B", "-f",
                                   o.lsbFillOrder ? "lsb2msb" : "msb2lsb", first, path});
    // The intermediate file is removed whether or not tiffcp succeeded.
    std::remove(first.c_str());
    return r.started && r.exitStatus == 0 && file_size(path) > 0;
}

// ---- PDF -----------------------------------------------------------------------------------------

std::string manual_pdf()
{
    // The function-local static runs the search once per process, so later calls reuse the result,
    // including "".
    static const std::string found = [] {
        const std::string preferred = "/usr/share/doc/shared-mime-info/shared-mime-info-spec.pdf";
        if (file_exists(preferred))
            return preferred;
        std::vector<std::string> all;
        std::error_code ec;
        // skip_permission_denied plus the error_code keep unreadable folders from throwing; any
        // other iteration error ends the search with what was found so far.
        for (fs::recursive_directory_iterator
                 it("/usr/share/doc", fs::directory_options::skip_permission_denied, ec),
             end;
             it != end; it.increment(ec)) {
            if (ec)
                break;
            if (it->is_regular_file(ec) && it->path().extension() == ".pdf")
                all.push_back(it->path().string());
        }
        // Sorting makes the fallback choice the same on every run on a given system.
        std::sort(all.begin(), all.end());
        return all.empty() ? std::string() : all.front();
    }();
    return found;
}

bool make_manual_pdf(const std::string& path, const PdfForm& form)
{
    std::string in = manual_pdf();
    if (in.empty())
        return false;
    std::vector<std::string> cmd = {"qpdf", form.objectStreams ? "--object-streams=generate"
                                                               : "--object-streams=disable"};
    if (form.linearize)
        cmd.push_back("--linearize");
    cmd.push_back(in);
    if (form.pages > 0) {
        // The page count is needed to clamp the requested range, since a range beyond the last
        // page would fail.
        CommandResult n = run_command({"qpdf", "--show-npages", in});
        int total = n.exitStatus == 0 ? std::atoi(n.out.c_str()) : 0;
        if (total <= 0)
            return false;
        // "." names the main input file to qpdf; for example, pages = 5 with 3 pages in total
        // keeps pages 1-3.
        cmd.insert(cmd.end(), {"--pages", ".", "1-" + std::to_string(std::min(form.pages, total)), "--"});
    }
    cmd.push_back(path);
    CommandResult r = run_command(cmd);
    // qpdf exit status 3 means success with warnings, which is accepted here.
    return r.started && (r.exitStatus == 0 || r.exitStatus == 3) && file_size(path) > 0;
}

std::string objects_pdf(const std::vector<std::string>& objects)
{
    // A header, then a comment line of bytes above 127.
    std::string out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        // Each offset is measured before "N 0 obj", which is where a cross-reference entry must
        // point.
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    std::size_t xref = out.size();
    // Object 0 is the head of the free list, with generation 65535.
    out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t off : offsets) {
        char line[32];
        // Each entry is exactly 20 bytes: ten-digit offset, space, five-digit generation, space,
        // 'n', space and newline.
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
        out += line;
    }
    out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return out;
}

std::string revisions_pdf(const std::vector<PdfRevision>& revisions)
{
    // The trailer always names object 1 as /Root, so the first revision must define it.
    std::string out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    // size is one more than the highest object number seen in this or any earlier revision, so
    // /Size covers every object defined so far.
    int size = 1;
    std::size_t prev = 0;
    for (std::size_t r = 0; r < revisions.size(); ++r) {
        // before is written after the previous %%EOF (or the header) and ahead of this revision's
        // objects.
        out += revisions[r].before;
        std::vector<std::pair<int, std::size_t>> offsets;
        for (const auto& [number, body] : revisions[r].objects) {
            offsets.emplace_back(number, out.size());
            out += std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
            size = std::max(size, number + 1);
        }
        const std::size_t xref = out.size();
        out += "xref\n";
        // Only the first section carries object 0's free entry; later sections list only their own
        // objects.
        if (r == 0)
            out += "0 1\n0000000000 65535 f \n";
        for (const auto& [number, offset] : offsets) {
            char line[32];
            std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
            // Each object gets a one-entry subsection "N 1", so numbers need not be consecutive.
            out += std::to_string(number) + " 1\n" + line;
        }
        out += "trailer\n<< /Size " + std::to_string(size) + " /Root 1 0 R " + revisions[r].trailer;
        if (r > 0)
            out += " /Prev " + std::to_string(prev);
        out += " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
        prev = xref;
    }
    return out;
}

std::string stream_title_update_pdf()
{
    const std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox [ 0 0 612 792 ] >>";
    // The first revision has no extra trailer text and a 3100-dash comment before its objects; the
    // second has no before text and adds /Info 6 0 R.
    return revisions_pdf(
        {{{{1, "<< /Type /Catalog /Pages 2 0 R >>"},
           {2, "<< /Type /Pages /Kids [ 3 0 R 4 0 R 5 0 R ] /Count 3 >>"},
           {3, page},
           {4, page},
           {5, page}},
          "",
          "% " + std::string(3100, '-') + "\n"},
         {{{6, "<< /Title (A stream\n) >>"}, {2, "<< /Type /Pages /Kids [ 3 0 R 4 0 R ] /Count 2 >>"}},
          "/Info 6 0 R",
          ""}});
}

std::string text_pdf(const std::string& text, int pages)
{
    // A page count below one becomes one page.
    pages = std::max(pages, 1);
    std::string esc;
    for (char c : text) {
        // Parentheses and backslashes are escaped so the text stays a single literal string.
        if (c == '(' || c == ')' || c == '\\')
            esc += '\\';
        esc += c;
    }
    // Objects: 1 catalog, 2 pages, 3 font, then a page and its content for each page.
    std::vector<std::string> objects;
    std::string kids;
    // Page p is object 4 + 2p and its content stream is 5 + 2p; for two pages the kids are "4 0 R
    // 6 0 R ".
    for (int p = 0; p < pages; ++p)
        kids += std::to_string(4 + 2 * p) + " 0 R ";
    objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    objects.push_back("<< /Type /Pages /Kids [ " + kids + "] /Count " + std::to_string(pages) + " >>");
    objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    for (int p = 0; p < pages; ++p) {
        // Text starts 72 points from the left and 720 up, one inch below the top of a 792-point
        // page, at 24 points.
        std::string content = "BT /F1 24 Tf 72 720 Td (" + esc + " " + std::to_string(p + 1) + ") Tj ET\n";
        objects.push_back(
            "<< /Type /Page /Parent 2 0 R /MediaBox [ 0 0 612 792 ] /Resources << /Font << /F1 3 0 R "
            ">> >> /Contents " +
            std::to_string(5 + 2 * p) + " 0 R >>");
        // /Length is the byte count of the content including its last newline, which is the stream
        // data ended by "endstream".
        objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
                          "endstream");
    }
    return objects_pdf(objects);
}

bool make_text_pdf(const std::string& path, const std::string& text, int pages)
{
    // False when the file cannot be written.
    return write_file(path, text_pdf(text, pages));
}

std::string sized_pdf(std::size_t size, int pages)
{
    pages = std::max(pages, 1);
    // Builds the file with pad filler bytes in the header comment; page p is object 3 + p.
    auto build = [pages](std::size_t pad) {
        std::vector<std::string> objects;
        std::string kids;
        for (int p = 0; p < pages; ++p)
            kids += std::to_string(3 + p) + " 0 R ";
        objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
        objects.push_back("<< /Type /Pages /Kids [ " + kids + "] /Count " + std::to_string(pages) + " >>");
        for (int p = 0; p < pages; ++p)
            objects.push_back("<< /Type /Page\n/Parent 2 0 R /MediaBox [ 0 0 612 792 ] >>");
        std::string out = "%PDF-1.4\n%" + std::string(pad, 'x') + "\n";
        std::string xref = "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
        for (std::size_t i = 0; i < objects.size(); ++i) {
            char line[32];
            // The offset is taken before each object is appended, so every entry points at its "N
            // 0 obj".
            std::snprintf(line, sizeof line, "%010zu 00000 n \n", out.size());
            xref += line;
            out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
        }
        const std::size_t at = out.size();
        out += xref + "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
               " /Root 1 0 R >>\nstartxref\n" + std::to_string(at) + "\n%%EOF\n";
        return out;
    };
    // The startxref figure may gain a digit as the padding grows; settle on the exact length.
    std::size_t pad = 1;
    // Each round moves pad by the gap to the target; for example, a 310-byte build with pad 1 and
    // size 400 gives pad 91. Up to four rounds absorb a startxref that grows a digit.
    for (int i = 0; i < 4; ++i) {
        const std::size_t now = build(pad).size();
        // A build already longer than the target plus its padding cannot shrink enough, so the
        // smallest possible file is returned instead.
        if (now == size || now > size + pad)
            break;
        pad = pad + size - now;
    }
    return build(pad);
}

std::string damaged_xref(const std::string& pdf, int fromObject)
{
    std::string out = pdf;
    // The last "xref" keyword, found as a line of its own, starts the table.
    const std::size_t xref = out.rfind("\nxref\n");
    if (xref == std::string::npos)
        return out;
    // Skips the "xref" line and the subsection header so that line points at object 0's entry.
    std::size_t line = out.find('\n', xref + 6) + 1; // past "0 n"
    // Walks 20-byte entries until the trailer; object counts entries from 0 in the table's order.
    for (int object = 0; line + 20 <= out.size() && out.compare(line, 7, "trailer") != 0; ++object) {
        // Byte 17 of an entry is its type, so free entries such as object 0 are never moved.
        if (object >= fromObject && out[line + 17] == 'n') {
            char digits[24];
            // The offset is re-written with ten digits, so each entry stays 20 bytes and later
            // positions do not shift.
            std::snprintf(digits, sizeof digits, "%010lld", std::stoll(out.substr(line, 10)) + 7);
            out.replace(line, 10, digits);
        }
        line = out.find('\n', line) + 1;
    }
    return out;
}

int pdf_page_count(const std::string& path)
{
    CommandResult r = run_command({"pdfinfo", path});
    // A pdfinfo that cannot start also has exit status -1 and so returns -1.
    if (r.exitStatus != 0)
        return -1;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line))
        if (line.rfind("Pages:", 0) == 0)
            return std::atoi(line.c_str() + 6);
    return -1;
}

bool qpdf_check(const std::string& path)
{
    CommandResult r = run_command({"qpdf", "--check", path});
    // Exit status 3 from qpdf means warnings only, which counts as a pass.
    return r.started && (r.exitStatus == 0 || r.exitStatus == 3);
}

} // namespace tsupport
