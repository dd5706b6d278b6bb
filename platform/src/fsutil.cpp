#include "fsutil.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fsutil
{

std::string home_folder()
{
    const char* home = std::getenv("HOME");
    if (home && *home)
        return home;
    std::vector<char> buf(16384);
    struct passwd pw {
    };
    struct passwd* res = nullptr;
    if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &res) == 0 && res && res->pw_dir)
        return res->pw_dir;
    return "/";
}

std::optional<std::string> read_native(const std::string& path, std::size_t limit)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat st {
    };
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::size_t>(st.st_size) > limit) {
        ::close(fd);
        return std::nullopt;
    }
    std::string out;
    out.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0)
            break;
        if (out.size() + static_cast<std::size_t>(n) > limit) {
            ::close(fd);
            return std::nullopt;
        }
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

bool write_all(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

std::string parent_of(const std::string& path)
{
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::string replace_target(const std::string& path)
{
    std::string target = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {
        };
        if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return target;
        std::vector<char> buf(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
        ssize_t n = ::readlink(target.c_str(), buf.data(), buf.size());
        if (n < 0 || static_cast<std::size_t>(n) >= buf.size())
            return {};
        std::string next(buf.data(), static_cast<std::size_t>(n));
        if (next.empty())
            return {};
        // A relative link is read from the folder that holds the link.
        if (next[0] != '/') {
            auto slash = target.find_last_of('/');
            next = (slash == std::string::npos ? std::string() : target.substr(0, slash + 1)) + next;
        }
        target = next;
    }
    return {};
}

bool may_write(const std::string& path)
{
    return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
}

namespace
{

struct Existing {
    bool present = false;
    struct stat st {
    };
};

// What stands at the target now; false when it is something a file must not replace.
bool look_at_target(const std::string& target, Existing& existing)
{
    if (::stat(target.c_str(), &existing.st) != 0)
        return errno == ENOENT;
    existing.present = true;
    // A file the user may not write is not replaced by going round its protection.
    return S_ISREG(existing.st.st_mode) && may_write(target);
}

// A fresh temporary file beside `target`; -1 when the folder takes none.
int temporary_beside(const std::string& target, std::string& tmp)
{
    auto slash = target.find_last_of('/');
    std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    // Keep the temporary name within NAME_MAX however long the target's name is.
    if (base.size() > 200)
        base.resize(200);
    std::string tmpl = dir + "." + base + ".XXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0)
        tmp.assign(name.data());
    return fd;
}

// Gives the temporary file the earlier file's mode and owner, or `mode` for a new file.
bool take_over_attributes(int fd, const Existing& existing, unsigned mode, ModeRule rule)
{
    if (!existing.present || rule == ModeRule::set)
        return ::fchmod(fd, static_cast<mode_t>(mode)) == 0;
    // Owner first: a change of owner may clear set-id bits that fchmod then restores where allowed.
    if (::fchown(fd, existing.st.st_uid, existing.st.st_gid) != 0)
        (void)::fchown(fd, static_cast<uid_t>(-1), existing.st.st_gid);
    mode_t kept = existing.st.st_mode & 07777;
    if (rule == ModeRule::keep_executable)
        kept |= (kept & 0444) >> 2;
    return ::fchmod(fd, kept) == 0;
}

void sync_folder_of(const std::string& target)
{
    std::string folder = parent_of(target);
    int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
}

// Writes `bytes` (or, with `fromFd` >= 0, everything read from it) to a temporary file beside
// `target` and renames it over the target.
bool commit_beside(const std::string& target, const Existing& existing, const std::string* bytes, int fromFd,
                   unsigned mode, ModeRule rule)
{
    std::string tmp;
    int fd = temporary_beside(target, tmp);
    if (fd < 0)
        return false;
    bool ok = true;
    if (bytes) {
        ok = write_all(fd, bytes->data(), bytes->size());
    } else {
        char buf[65536];
        for (;;) {
            ssize_t n = ::read(fromFd, buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                ok = n == 0;
                break;
            }
            if (!write_all(fd, buf, static_cast<std::size_t>(n))) {
                ok = false;
                break;
            }
        }
    }
    ok = ok && take_over_attributes(fd, existing, mode, rule) && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (ok)
        ok = ::rename(tmp.c_str(), target.c_str()) == 0;
    if (!ok) {
        ::unlink(tmp.c_str());
        return false;
    }
    sync_folder_of(target);
    return true;
}

} // namespace

bool write_atomic_native(const std::string& path, const std::string& bytes, unsigned mode, ModeRule rule)
{
    if (path.empty() || path.back() == '/')
        return false;
    std::string target = replace_target(path);
    Existing existing;
    if (target.empty() || !look_at_target(target, existing))
        return false;
    return commit_beside(target, existing, &bytes, -1, mode, rule);
}

bool replace_native(const std::string& from, const std::string& to, unsigned mode)
{
    if (from.empty() || to.empty() || to.back() == '/')
        return false;
    struct stat src {
    };
    if (::lstat(from.c_str(), &src) != 0 || !S_ISREG(src.st_mode))
        return false;
    std::string target = replace_target(to);
    Existing existing;
    if (target.empty() || !look_at_target(target, existing))
        return false;
    if (existing.present && existing.st.st_dev == src.st_dev && existing.st.st_ino == src.st_ino)
        return true; // already in place
    if (existing.present || src.st_mode != (S_IFREG | mode)) {
        int fd = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        bool ok = true;
        // Its bytes are on the disk before it takes an earlier file's place.
        if (existing.present)
            ok = take_over_attributes(fd, existing, mode, ModeRule::keep) && ::fsync(fd) == 0;
        else
            ok = ::fchmod(fd, static_cast<mode_t>(mode)) == 0;
        ::close(fd);
        if (!ok)
            return false;
    }
    if (::rename(from.c_str(), target.c_str()) == 0) {
        sync_folder_of(target);
        return true;
    }
    if (errno != EXDEV)
        return false;
    int fd = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = commit_beside(target, existing, nullptr, fd, mode, ModeRule::keep);
    ::close(fd);
    if (ok)
        ::unlink(from.c_str());
    return ok;
}

bool make_folders_native(const std::string& path, unsigned mode)
{
    if (path.empty())
        return false;
    struct stat st {
    };
    if (::stat(path.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode);
    std::string parent = parent_of(path);
    if (parent != path && parent != "." && parent != "/") {
        if (!make_folders_native(parent, mode))
            return false;
    }
    if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) == 0)
        return true;
    return errno == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace fsutil
