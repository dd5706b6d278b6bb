/*
 * Native-path file helpers. home_folder tries $HOME first, then the user database, then "/". Both
 * readers open with close-on-exec and hand the descriptor to read_to_end, which closes it on every
 * path. Writing, permission checks and the atomic write and replace are passed on to base.
 * make_folders_native creates the ancestors of a path before the path itself, recursing through
 * parent_of.
 */
#include "fsutil.h"

#include <cerrno>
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
    // The passwd strings must fit this fixed buffer; any non-zero result from getpwuid_r, such as
    // ERANGE, falls through to "/".
    std::vector<char> buf(16384);
    struct passwd pw {
    };
    struct passwd* res = nullptr;
    if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &res) == 0 && res && res->pw_dir)
        return res->pw_dir;
    return "/";
}

namespace
{

// Everything `fd` gives up to its end, then closes it; nullopt (errno set) on a read error or past `limit`.
std::optional<std::string> read_to_end(int fd, std::string out, std::size_t limit)
{
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // close may overwrite errno, so the read error is saved and restored for callers that
            // check errno after nullopt.
            const int error = errno;
            ::close(fd);
            errno = error;
            return std::nullopt;
        }
        if (n == 0)
            break;
        // The limit is checked before appending, so out never grows past it: with limit 100, 90
        // bytes held and 20 more read, the result is EFBIG.
        if (out.size() + static_cast<std::size_t>(n) > limit) {
            ::close(fd);
            errno = EFBIG;
            return std::nullopt;
        }
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

} // namespace

std::optional<std::string> read_native(const std::string& path, std::size_t limit)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat st {
    };
    // st_size rejects an oversized file before reading, but read_to_end still enforces the limit
    // because the file may grow after fstat.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::size_t>(st.st_size) > limit) {
        ::close(fd);
        return std::nullopt;
    }
    std::string out;
    out.reserve(static_cast<std::size_t>(st.st_size));
    return read_to_end(fd, std::move(out), limit);
}

std::optional<std::string> read_native_stream(const std::string& path, std::size_t limit)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat st {
    };
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        // If fstat fails, st stays zero-initialized, so S_ISDIR is false and fstat's own errno is
        // what gets reported.
        const int error = S_ISDIR(st.st_mode) ? EISDIR : errno;
        ::close(fd);
        errno = error;
        return std::nullopt;
    }
    return read_to_end(fd, std::string(), limit);
}

bool write_all(int fd, const char* data, std::size_t size)
{
    return base::write_all(fd, data, size);
}

std::string parent_of(const std::string& path)
{
    // Examples: "a/b" gives "a", "/x" gives "/", "x" gives ".", and a trailing slash counts, so
    // "a/b/" gives "a/b".
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

bool may_write(const std::string& path)
{
    return base::may_write(path);
}

bool write_atomic_native(const std::string& path, const std::string& bytes, unsigned mode, ModeRule rule)
{
    base::Replacement r;
    if (base::look_at_target(path, r) != base::Refusal::none)
        return false;
    int fd = base::open_temporary(r, mode);
    if (fd < 0)
        return false;
    // What the program writes for itself (settings, program files, pages) is on the disk once written.
    if (!base::write_all(fd, bytes.data(), bytes.size())) {
        const int reason = errno;
        ::close(fd);
        base::discard(r);
        errno = reason;
        return false;
    }
    // A failed commit also discards the temporary file, so the earlier target is left as it was.
    if (base::commit(r, fd, mode, rule, base::Durability::always))
        return true;
    base::discard(r);
    return false;
}

bool replace_native(const std::string& from, const std::string& to, unsigned mode)
{
    // A finished file takes an earlier file's place only once on the disk; a new one replaces nothing.
    return base::move_into_place(from, to, mode, base::Durability::when_replacing);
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
    // Ancestors come first: "a/b/c" makes "a", then "a/b", then "a/b/c". The recursion stops at
    // "." or "/".
    if (parent != path && parent != "." && parent != "/") {
        if (!make_folders_native(parent, mode))
            return false;
    }
    if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) == 0)
        return true;
    // EEXIST still counts as success when the path is now a folder, which covers another creator
    // making it between the stat and the mkdir.
    return errno == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace fsutil
