/*
 * Each function turns a Windows-form path into the file system's form with native_path just before
 * its system calls, and most of them treat an empty path as a failure. The write functions leave
 * errno saying why they failed. note_write_failure counts every failed write but tells the
 * diagnostics about each path and error pair only once, until forget_told_write_failures clears
 * what was told.
 */
#include "platform/files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "fsutil.h"
#include "platform/diagnostics.h"
#include "platform/paths.h"

bool file_exists(const std::string& path)
{
    struct stat st {
    };
    // stat follows links, so a link to a regular file counts as a file; a folder, a device or a
    // dangling link gives false.
    return !path.empty() && ::stat(native_path(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool file_writable(const std::string& path)
{
    if (!file_exists(path))
        return false;
    return fsutil::may_write(native_path(path));
}

bool folder_exists(const std::string& path)
{
    struct stat st {
    };
    return !path.empty() && ::stat(native_path(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::int64_t file_length(const std::string& path)
{
    struct stat st {
    };
    if (path.empty() || ::stat(native_path(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    return static_cast<std::int64_t>(st.st_size);
}

bool delete_file(const std::string& path)
{
    if (path.empty())
        return false;
    std::string p = native_path(path);
    struct stat st {
    };
    // lstat is used so that a link is removed itself and its target stays; a folder is refused
    // before unlink is tried.
    if (::lstat(p.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
        return false;
    return ::unlink(p.c_str()) == 0;
}

bool rename_file(const std::string& from, const std::string& to)
{
    if (from.empty() || to.empty())
        return false;
    return ::rename(native_path(from).c_str(), native_path(to).c_str()) == 0;
}

bool make_folder(const std::string& path)
{
    return !path.empty() && ::mkdir(native_path(path).c_str(), 0777) == 0;
}

std::optional<std::string> read_file(const std::string& path)
{
    if (path.empty())
        return std::nullopt;
    return fsutil::read_native(native_path(path));
}

bool path_exists(const std::string& path)
{
    struct stat st {
    };
    return !path.empty() && ::stat(native_path(path).c_str(), &st) == 0;
}

namespace
{

// The descriptor a path of the descriptor folders names ("/proc/self/fd/0", "/dev/fd/0"), or -1.
int descriptor_named(const std::string& path)
{
    const std::string own = "/proc/" + std::to_string(::getpid()) + "/fd/";
    for (const std::string& folder : {std::string("/proc/self/fd/"), std::string("/dev/fd/"), own}) {
        // The prefix must match at position 0 and be followed by one to nine characters, so the
        // number cannot overflow an int. For example, "/dev/fd/12" yields 12.
        if (path.rfind(folder, 0) != 0 || path.size() == folder.size() || path.size() > folder.size() + 9)
            continue;
        int fd = 0;
        for (std::size_t i = folder.size(); i < path.size(); ++i) {
            // A non-digit after a matching prefix returns -1 at once, without trying the remaining
            // folders.
            if (path[i] < '0' || path[i] > '9')
                return -1;
            fd = fd * 10 + (path[i] - '0');
        }
        return fd;
    }
    return -1;
}

} // namespace

bool names_closed_descriptor(const std::string& path)
{
    std::string at = native_path(path);
    // Links are followed by hand: the last one, to the closed descriptor, leads nowhere.
    for (int hops = 0; hops < 16 && !at.empty(); ++hops) {
        const int fd = descriptor_named(at);
        // The path leads to a closed descriptor only when fcntl fails on it with EBADF; an open
        // descriptor gives false.
        if (fd >= 0)
            return ::fcntl(fd, F_GETFD) == -1 && errno == EBADF;
        char target[4096];
        const ssize_t n = ::readlink(at.c_str(), target, sizeof target - 1);
        // A path that is not a link, or whose link cannot be read, ends the walk: it names no
        // closed descriptor.
        if (n <= 0)
            return false;
        const std::string next(target, static_cast<std::size_t>(n));
        // A relative link target is taken against the folder that holds the link, as the kernel
        // resolves it.
        at = next[0] == '/' ? next : fsutil::parent_of(at) + "/" + next;
    }
    return false;
}

std::optional<std::string> read_stream(const std::string& path)
{
    if (path.empty()) {
        errno = ENOENT;
        return std::nullopt;
    }
    std::optional<std::string> bytes = fsutil::read_native_stream(native_path(path), 64u << 20);
    // When a missing path turns out to lead to a closed descriptor, errno is changed to EBADF, so
    // a caller can tell a closed stream from a missing file.
    if (!bytes && errno == ENOENT && names_closed_descriptor(path))
        errno = EBADF;
    return bytes;
}

namespace
{

bool write_with_flags(const std::string& path, const std::string& bytes, int flags)
{
    if (path.empty()) {
        errno = ENOENT;
        return false;
    }
    int fd = ::open(native_path(path).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0666);
    if (fd < 0)
        return false;
    // An append that fails is cut off again by write_all; its errno, not the close's, says why.
    const bool ok = fsutil::write_all(fd, bytes.data(), bytes.size());
    // errno is saved before close, which could overwrite it, so a failed write reports its own
    // reason.
    const int error = errno;
    const bool closed = ::close(fd) == 0;
    if (!ok)
        errno = error;
    return closed && ok;
}

} // namespace

bool write_file(const std::string& path, const std::string& bytes)
{
    return write_with_flags(path, bytes, O_TRUNC);
}

bool append_file(const std::string& path, const std::string& bytes)
{
    return write_with_flags(path, bytes, O_APPEND);
}

bool write_file_atomic(const std::string& path, const std::string& bytes, unsigned mode)
{
    if (path.empty())
        return false;
    return fsutil::write_atomic_native(native_path(path), bytes, mode);
}

bool replace_file(const std::string& from, const std::string& to, unsigned mode)
{
    if (from.empty() || to.empty())
        return false;
    return fsutil::replace_native(native_path(from), native_path(to), mode);
}

bool create_new_file(const std::string& path)
{
    if (path.empty())
        return false;
    // O_EXCL with O_NOFOLLOW fails when anything already has the name, even a dangling link, so
    // true means this call made the file.
    int fd = ::open(native_path(path).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

namespace
{

unsigned long noted_write_failures = 0;
// The key is the native path together with the error number, so the same file failing for a
// different reason is told again.
std::set<std::pair<std::string, int>> told_write_failures;

} // namespace

void note_write_failure(const std::string& path, int error)
{
    // The count grows on every call, including the repeats that are not told again.
    ++noted_write_failures;
    // A file tried again and again (a page asked for anew) is one failed write: said once.
    if (!told_write_failures.emplace(native_path(path), error).second)
        return;
    // 0: a child program that wrote the file has given the reason in its own line.
    tell_diagnostics("vantor: cannot write " + native_path(path) +
                     (error != 0 ? std::string(": ") + std::strerror(error) : std::string()));
}

unsigned long write_failures()
{
    return noted_write_failures;
}

void forget_told_write_failures()
{
    // Only the set of told failures is cleared: the count in write_failures keeps growing, and the
    // next failure of any path is told again.
    told_write_failures.clear();
}
