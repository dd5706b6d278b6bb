#include "base/replace.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace base
{

namespace
{

constexpr int max_link_hops = 40;
constexpr std::size_t max_temporary_base = 200; // keeps the temporary name within NAME_MAX

std::string folder_of(const std::string& path)
{
    std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// True when writing `size` more bytes where the next write goes would take a regular file past the
// soft file-size limit.
bool passes_file_size_limit(int fd, std::size_t size)
{
    struct rlimit limit {
    };
    if (size == 0 || ::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return false;
    struct stat st {
    };
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    const int flags = ::fcntl(fd, F_GETFL);
    const off_t at = flags >= 0 && (flags & O_APPEND) ? st.st_size : ::lseek(fd, 0, SEEK_CUR);
    return at >= 0 &&
           (static_cast<rlim_t>(at) >= limit.rlim_cur || size > limit.rlim_cur - static_cast<rlim_t>(at));
}

// The length of a regular file that `fd` appends to, before a write; -1 for any other descriptor.
off_t appended_length(int fd)
{
    struct stat st {
    };
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || !(flags & O_APPEND) || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    return st.st_size;
}

// Cuts off the `written` bytes of an append that could not be made whole, so that the file keeps whole
// records only; a file another writer has appended to meanwhile is left as it is.
void take_back(int fd, off_t before, std::size_t written)
{
    struct stat st {
    };
    if (::fstat(fd, &st) == 0 && st.st_size == before + static_cast<off_t>(written))
        (void)::ftruncate(fd, before);
}

void sync_folder_of(const std::string& path)
{
    int fd = ::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Closes a descriptor without changing errno; false when the close itself failed.
bool close_keeping_errno(int fd)
{
    int saved = errno;
    bool ok = ::close(fd) == 0;
    if (ok)
        errno = saved;
    return ok;
}

// What stands at the target now; false, with errno set, when it must not be replaced.
bool replaceable_now(const std::string& target, struct stat& st, bool& present)
{
    present = ::stat(target.c_str(), &st) == 0;
    if (!present)
        return errno == ENOENT;
    if (!S_ISREG(st.st_mode)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return false;
    }
    // A file the user may not write is not replaced by going round its protection.
    return may_write(target);
}

bool take_over_attributes(int fd, const struct stat& earlier, unsigned mode, ModeRule rule)
{
    if (rule == ModeRule::set)
        return ::fchmod(fd, static_cast<mode_t>(mode)) == 0;
    struct stat mine {
    };
    // Owner first: a change of owner may clear set-id bits that fchmod then restores where allowed.
    if (::fstat(fd, &mine) == 0 && (mine.st_uid != earlier.st_uid || mine.st_gid != earlier.st_gid) &&
        ::fchown(fd, earlier.st_uid, earlier.st_gid) != 0)
        (void)::fchown(fd, static_cast<uid_t>(-1), earlier.st_gid);
    mode_t kept = earlier.st_mode & 07777;
    if (rule == ModeRule::keep_executable)
        kept |= (kept & 0444) >> 2;
    return ::fchmod(fd, kept) == 0;
}

} // namespace

std::string follow_links(const std::string& path)
{
    std::string target = path;
    for (int hops = 0; hops < max_link_hops; ++hops) {
        struct stat st {
        };
        if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return target;
        std::vector<char> buf(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
        ssize_t n = ::readlink(target.c_str(), buf.data(), buf.size());
        if (n <= 0 || static_cast<std::size_t>(n) >= buf.size()) {
            if (n >= 0)
                errno = n == 0 ? ENOENT : ENAMETOOLONG;
            return {};
        }
        std::string next(buf.data(), static_cast<std::size_t>(n));
        // A relative link is read from the folder that holds the link.
        if (next[0] != '/') {
            std::size_t slash = target.find_last_of('/');
            next = (slash == std::string::npos ? std::string() : target.substr(0, slash + 1)) + next;
        }
        target = next;
    }
    errno = ELOOP;
    return {};
}

bool may_write(const std::string& path)
{
    return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
}

unsigned new_file_mode()
{
    // Read, not set: setting the mask to learn it would race with files other threads create.
    if (std::FILE* f = std::fopen("/proc/self/status", "re")) {
        char line[256];
        while (std::fgets(line, sizeof line, f)) {
            if (std::strncmp(line, "Umask:", 6) == 0) {
                std::fclose(f);
                return 0666 & ~static_cast<unsigned>(std::strtoul(line + 6, nullptr, 8));
            }
        }
        std::fclose(f);
    }
    mode_t mask = ::umask(022);
    ::umask(mask);
    return 0666 & ~static_cast<unsigned>(mask);
}

bool write_all(int fd, const char* data, std::size_t size)
{
    if (passes_file_size_limit(fd, size)) {
        errno = EFBIG;
        return false;
    }
    const off_t before = appended_length(fd);
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const int error = errno;
            if (before >= 0 && done > 0)
                take_back(fd, before, done);
            errno = error;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

Refusal look_at_target(const std::string& path, Replacement& r)
{
    r = Replacement();
    if (path.empty() || path.back() == '/') {
        errno = path.empty() ? ENOENT : EISDIR;
        return Refusal::no_name;
    }
    std::string target = follow_links(path);
    if (target.empty())
        return Refusal::links;
    struct stat st {
    };
    bool present = false;
    if (!replaceable_now(target, st, present)) {
        if (!present)
            return Refusal::unreachable;
        return S_ISREG(st.st_mode) ? Refusal::write_protected : Refusal::not_regular;
    }
    // The temporary file is made in the target's folder, so that folder must take a new file.
    const std::string folder = folder_of(target);
    struct stat fs {
    };
    if (::stat(folder.c_str(), &fs) != 0)
        return Refusal::unreachable;
    if (!S_ISDIR(fs.st_mode)) {
        errno = ENOTDIR;
        return Refusal::unreachable;
    }
    if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
        return Refusal::unreachable;
    r.target = target;
    r.replaces = present;
    return Refusal::none;
}

int open_temporary(Replacement& r, unsigned mode)
{
    r.temporary.clear();
    std::size_t slash = r.target.find_last_of('/');
    std::string folder = slash == std::string::npos ? std::string() : r.target.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? r.target : r.target.substr(slash + 1);
    if (name.size() > max_temporary_base)
        name.resize(max_temporary_base);
    std::string pattern = folder + "." + name + ".XXXXXX";
    std::vector<char> temporary(pattern.begin(), pattern.end());
    temporary.push_back('\0');
    int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (!r.replaces && ::fchmod(fd, static_cast<mode_t>(mode)) != 0) {
        int saved = errno;
        ::close(fd);
        ::unlink(temporary.data());
        errno = saved;
        return -1;
    }
    r.temporary.assign(temporary.data());
    return fd;
}

bool settle(Replacement& r, int fd, unsigned mode, ModeRule rule, Durability durability)
{
    if (r.temporary.empty()) {
        if (fd >= 0)
            ::close(fd);
        errno = ENOENT;
        return false;
    }
    if (fd < 0 && (fd = ::open(r.temporary.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)) < 0)
        return false;
    struct stat earlier {
    };
    bool present = false;
    bool ok = replaceable_now(r.target, earlier, present);
    if (ok && present)
        ok = take_over_attributes(fd, earlier, mode, rule);
    else if (ok && r.replaces)
        ok = ::fchmod(fd, static_cast<mode_t>(mode)) == 0; // the earlier file went meanwhile
    // The data reach the disk before they take an earlier file's place, so that a crash leaves the
    // old file or the new one, never an empty one.
    if (ok && (present || durability == Durability::always))
        ok = ::fsync(fd) == 0;
    ok = close_keeping_errno(fd) && ok;
    r.replaces = present;
    return ok;
}

bool put_in_place(Replacement& r, Durability durability)
{
    if (r.temporary.empty()) {
        errno = ENOENT;
        return false;
    }
    if (::rename(r.temporary.c_str(), r.target.c_str()) != 0)
        return false;
    r.temporary.clear();
    if (r.replaces || durability == Durability::always)
        sync_folder_of(r.target);
    return true;
}

bool commit(Replacement& r, int fd, unsigned mode, ModeRule rule, Durability durability)
{
    return settle(r, fd, mode, rule, durability) && put_in_place(r, durability);
}

void discard(Replacement& r)
{
    if (r.temporary.empty())
        return;
    int saved = errno;
    ::unlink(r.temporary.c_str());
    r.temporary.clear();
    errno = saved;
}

namespace
{

// Gives `path` the owner and mode it had in `before` again, keeping errno.
void give_back_attributes(const std::string& path, const struct stat& before)
{
    int saved = errno;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0) {
        take_over_attributes(fd, before, 0, ModeRule::keep);
        ::close(fd);
    }
    errno = saved;
}

} // namespace

bool move_into_place(const std::string& from, const std::string& to, unsigned mode, Durability durability)
{
    struct stat src {
    };
    if (from.empty() || ::lstat(from.c_str(), &src) != 0)
        return false;
    if (!S_ISREG(src.st_mode)) {
        errno = EINVAL;
        return false;
    }
    Replacement r;
    if (look_at_target(to, r) != Refusal::none)
        return false;
    struct stat st {
    };
    if (r.replaces && ::stat(r.target.c_str(), &st) == 0 && st.st_dev == src.st_dev &&
        st.st_ino == src.st_ino)
        return true; // already in place
    int fd = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    if (!r.replaces && (src.st_mode & 07777) != mode && ::fchmod(fd, static_cast<mode_t>(mode)) != 0) {
        close_keeping_errno(fd);
        return false;
    }
    // The finished file is the temporary one; it is never removed when the move fails.
    Replacement moving = r;
    moving.temporary = from;
    if (!settle(moving, fd, mode, ModeRule::keep, durability)) {
        give_back_attributes(from, src);
        return false;
    }
    if (put_in_place(moving, durability))
        return true;
    // The source took the target's owner and mode to be renamed; a move that does not happen gives them
    // back, and the copy below takes its own.
    give_back_attributes(from, src);
    if (errno != EXDEV)
        return false;

    // Across file systems the bytes are copied to a temporary file beside the target.
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0)
        return false;
    Replacement copy = moving;
    int out = open_temporary(copy, mode);
    bool ok = out >= 0;
    char buf[65536];
    while (ok) {
        ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        ok = write_all(out, buf, static_cast<std::size_t>(n));
    }
    close_keeping_errno(in);
    if (out >= 0) {
        if (ok)
            ok = commit(copy, out, mode, ModeRule::keep, durability);
        else
            close_keeping_errno(out);
        discard(copy);
    }
    if (ok)
        ::unlink(from.c_str());
    return ok;
}

} // namespace base
