#include "outfile.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{

constexpr int max_link_hops = 40;
constexpr std::size_t max_temporary_base = 200; // keeps the temporary name within NAME_MAX

constexpr int ending_signals[] = {SIGHUP, SIGINT, SIGTERM};

// The temporary file a signal removes; changed only while those signals are held.
char signalled_temporary[PATH_MAX];

sigset_t ending_signal_set()
{
    sigset_t set;
    sigemptyset(&set);
    for (int sig : ending_signals)
        sigaddset(&set, sig);
    return set;
}

// Holds the ending signals while the temporary file is made, named, renamed or removed, so that a
// signal finds either no file or the one it names.
class SignalsHeld
{
  public:
    SignalsHeld()
    {
        sigset_t set = ending_signal_set();
        ::sigprocmask(SIG_BLOCK, &set, &before_);
    }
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

// The file that replacing `name` replaces: the end of its chain of symbolic links (which may not
// exist yet); empty when the chain loops or cannot be read.
std::string replace_target(const std::string& name)
{
    std::string target = name;
    for (int hops = 0; hops < max_link_hops; ++hops) {
        struct stat st {
        };
        if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return target;
        std::vector<char> buf(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
        ssize_t n = ::readlink(target.c_str(), buf.data(), buf.size());
        if (n <= 0 || static_cast<std::size_t>(n) >= buf.size())
            return {};
        std::string next(buf.data(), static_cast<std::size_t>(n));
        // A relative link is read from the folder that holds the link.
        if (next[0] != '/') {
            std::size_t slash = target.rfind('/');
            next = (slash == std::string::npos ? std::string() : target.substr(0, slash + 1)) + next;
        }
        target = next;
    }
    return {};
}

std::string folder_of(const std::string& path)
{
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The earlier file's owner and mode, or the mode a newly created file gets.
bool take_over_attributes(int fd, const std::string& target)
{
    struct stat st {
    };
    if (::stat(target.c_str(), &st) != 0) {
        mode_t mask = ::umask(0);
        ::umask(mask);
        return ::fchmod(fd, 0666 & ~mask) == 0;
    }
    // Owner first: a change of owner may clear set-id bits that fchmod then restores where allowed.
    if (::fchown(fd, st.st_uid, st.st_gid) != 0)
        (void)::fchown(fd, static_cast<uid_t>(-1), st.st_gid);
    return ::fchmod(fd, st.st_mode & 07777) == 0;
}

} // namespace

std::FILE* output_open(OutputFile& out, const std::string& name)
{
    output_discard(out);
    if (name.empty() || name.back() == '/')
        return nullptr;
    std::string target = replace_target(name);
    if (target.empty())
        return nullptr;
    struct stat st {
    };
    bool replaces = ::stat(target.c_str(), &st) == 0;
    if (replaces) {
        // A file the user could not write is not replaced by going round its protection.
        if (!S_ISREG(st.st_mode) || ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
            return nullptr;
    } else if (errno != ENOENT) {
        return nullptr;
    }

    std::size_t slash = target.rfind('/');
    std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    if (base.size() > max_temporary_base)
        base.resize(max_temporary_base);
    std::string pattern = folder + "." + base + ".XXXXXX";
    std::vector<char> temporary(pattern.begin(), pattern.end());
    temporary.push_back('\0');
    SignalsHeld held;
    int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    note_temporary(temporary.data());
    int sync_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    std::FILE* stream = sync_fd < 0 ? nullptr : ::fdopen(fd, "wb");
    if (!stream) {
        ::close(fd);
        if (sync_fd >= 0)
            ::close(sync_fd);
        ::unlink(temporary.data());
        note_temporary("");
        return nullptr;
    }
    out.target = target;
    out.temporary = temporary.data();
    out.sync_fd = sync_fd;
    out.replaces = replaces;
    return stream;
}

bool output_commit(OutputFile& out)
{
    if (out.temporary.empty())
        return false;
    // The data reach the disk before they are renamed over an earlier file, so that a crash cannot
    // leave an empty file in its place; a new file replaces nothing and needs no wait.
    bool ok = take_over_attributes(out.sync_fd, out.target) && (!out.replaces || ::fsync(out.sync_fd) == 0);
    ok = ::close(out.sync_fd) == 0 && ok;
    out.sync_fd = -1;
    {
        SignalsHeld held;
        if (ok)
            ok = ::rename(out.temporary.c_str(), out.target.c_str()) == 0;
        if (ok) {
            out.temporary.clear();
            note_temporary("");
        }
    }
    if (!ok) {
        output_discard(out);
        return false;
    }
    if (!out.replaces)
        return true;
    int folder = ::open(folder_of(out.target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return true;
}

void output_discard(OutputFile& out)
{
    if (out.sync_fd >= 0)
        ::close(out.sync_fd);
    out.sync_fd = -1;
    SignalsHeld held;
    if (!out.temporary.empty())
        ::unlink(out.temporary.c_str());
    out.temporary.clear();
    note_temporary("");
}

void output_remove_on_signals()
{
    struct sigaction action {
    };
    action.sa_handler = remove_temporary_and_end;
    action.sa_mask = ending_signal_set();
    action.sa_flags = SA_RESETHAND;
    for (int sig : ending_signals) {
        struct sigaction before {
        };
        if (::sigaction(sig, nullptr, &before) == 0 && before.sa_handler != SIG_IGN)
            ::sigaction(sig, &action, nullptr);
    }
}
