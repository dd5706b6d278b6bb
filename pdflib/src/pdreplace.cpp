// The library's own atomic replacement of an output file: a temporary file beside the target and a
// rename, the target's mode and owner kept, a symbolic link kept and the file it names replaced.
#include "PDOutputTarget.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{

constexpr int kMaxLinkHops = 40;
constexpr size_t kMaxTempBase = 200; // keeps the temporary name within NAME_MAX

// The file a chain of symbolic links ends at (the path itself when it is no link); empty on a loop.
std::string FollowLinks(const std::string& path)
{
    std::string target = path;
    for (int hops = 0; hops < kMaxLinkHops; ++hops) {
        struct stat st {
        };
        if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return target;
        std::vector<char> buf(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
        ssize_t n = ::readlink(target.c_str(), buf.data(), buf.size());
        if (n <= 0 || static_cast<size_t>(n) >= buf.size())
            return {};
        std::string next(buf.data(), static_cast<size_t>(n));
        // A relative link is read from the folder that holds the link.
        if (next[0] != '/') {
            size_t slash = target.find_last_of('/');
            next = (slash == std::string::npos ? std::string() : target.substr(0, slash + 1)) + next;
        }
        target = next;
    }
    errno = ELOOP;
    return {};
}

// The mode a newly created file gets from the process's file mode creation mask.
mode_t NewFileMode()
{
    mode_t mask = 022;
    bool found = false;
    if (std::FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f)) {
            if (std::strncmp(line, "Umask:", 6) == 0) {
                mask = static_cast<mode_t>(std::strtoul(line + 6, nullptr, 8));
                found = true;
                break;
            }
        }
        std::fclose(f);
    }
    if (!found) {
        mask = ::umask(022);
        ::umask(mask);
    }
    return 0666 & ~mask;
}

std::string FolderOf(const std::string& path)
{
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

int PDBeginReplace(const char* fileName, PDOutputTarget& target)
{
    target = PDOutputTarget();
    std::string path = FollowLinks(fileName);
    if (path.empty()) {
        std::fprintf(stderr, "cannot follow the links of %s\n", fileName);
        return -1;
    }
    struct stat existing {
    };
    const bool present = ::stat(path.c_str(), &existing) == 0;
    if (!present && errno != ENOENT)
        return -1;
    if (present && !S_ISREG(existing.st_mode)) {
        std::fprintf(stderr, "%s is not a regular file; not replaced\n", fileName);
        errno = S_ISDIR(existing.st_mode) ? EISDIR : EINVAL;
        return -1;
    }
    // A file the caller may not write stays; it is never removed to make room.
    if (present && ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
        std::fprintf(stderr, "%s is write-protected; not replaced\n", fileName);
        return -1;
    }
    size_t slash = path.find_last_of('/');
    std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (base.size() > kMaxTempBase)
        base.resize(kMaxTempBase);
    std::string pattern = dir + "." + base + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (present) {
        // Owner first: a change of owner may clear set-id bits that the mode then restores.
        if ((existing.st_uid != ::geteuid() || existing.st_gid != ::getegid()) &&
            ::fchown(fd, existing.st_uid, existing.st_gid) != 0)
            (void)::fchown(fd, static_cast<uid_t>(-1), existing.st_gid);
        (void)::fchmod(fd, existing.st_mode & 07777);
    } else {
        (void)::fchmod(fd, NewFileMode());
    }
    target.path = path;
    target.temporary.assign(name.data());
    target.replaces = present;
    return fd;
}

bool PDCommitReplace(const PDOutputTarget& target)
{
    if (::rename(target.temporary.c_str(), target.path.c_str()) != 0)
        return false;
    if (!target.replaces)
        return true;
    int dfd = ::open(FolderOf(target.path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}
