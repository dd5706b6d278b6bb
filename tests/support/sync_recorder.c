// Preloaded into a program (LD_PRELOAD), records in order the calls which make a replaced file durable
// or put it in place, one line each, in the file $TESSARINDLE_SYSCALL_LOG: "fsync <path>" (fsync and
// fdatasync, with the path of the descriptor) and "rename <from> <to> <result>". With
// $TESSARINDLE_RENAMED_COPIES naming a folder, it also keeps there a copy of every file as it was put in
// place, "<pid>-<n>-<name it took>", so that a test sees each version a program wrote. With
// $TESSARINDLE_STOP_AT set, the program stops just before it syncs or renames a hidden file. With
// $TESSARINDLE_FAIL_FDATASYNC set, fdatasync of a hidden file fails with EIO, as on a failing disk.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static void record(const char* line)
{
    const char* log = getenv("TESSARINDLE_SYSCALL_LOG");
    if (!log)
        return;
    int fd = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    ssize_t ignored = write(fd, line, strlen(line));
    (void)ignored;
    close(fd);
}

static void stop_at(const char* call, const char* path);

static void record_fd(const char* call, int fd)
{
    char link[64], path[4096], line[4200];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, path, sizeof path - 1);
    path[n > 0 ? n : 0] = '\0';
    snprintf(line, sizeof line, "%s %s\n", call, path);
    record(line);
    stop_at("fsync", path);
}

static void record_rename(const char* from, const char* to, int result)
{
    char line[8300];
    snprintf(line, sizeof line, "rename %s %s %d\n", from, to, result);
    record(line);
}

static void keep_copy(int fromDir, const char* from, const char* to)
{
    static int count = 0;
    const char* dir = getenv("TESSARINDLE_RENAMED_COPIES");
    if (!dir)
        return;
    int in = openat(fromDir, from, O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return;
    const char* name = strrchr(to, '/');
    char path[4096];
    snprintf(path, sizeof path, "%s/%d-%d-%s", dir, (int)getpid(),
             __atomic_add_fetch(&count, 1, __ATOMIC_RELAXED), name ? name + 1 : to);
    int out = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out >= 0) {
        char buf[8192];
        ssize_t n;
        while ((n = read(in, buf, sizeof buf)) > 0)
            if (write(out, buf, (size_t)n) != n)
                break;
        close(out);
    }
    close(in);
}

int fsync(int fd)
{
    int (*real)(int) = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
    record_fd("fsync", fd);
    return real(fd);
}

static int hidden_file(int fd)
{
    char link[64], path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, path, sizeof path - 1);
    path[n > 0 ? n : 0] = '\0';
    const char* name = strrchr(path, '/');
    return name && name[1] == '.';
}

int fdatasync(int fd)
{
    int (*real)(int) = (int (*)(int))dlsym(RTLD_NEXT, "fdatasync");
    record_fd("fsync", fd);
    if (getenv("TESSARINDLE_FAIL_FDATASYNC") && hidden_file(fd)) {
        errno = EIO;
        return -1;
    }
    return real(fd);
}

// With $TESSARINDLE_STOP_AT naming a call ("fsync" or "rename"), a program stops itself (SIGSTOP) just
// before it makes that call on a hidden file, so that a test can act at that moment and then let it go
// on (SIGCONT).
static void stop_at(const char* call, const char* path)
{
    const char* at = getenv("TESSARINDLE_STOP_AT");
    const char* name = strrchr(path, '/');
    name = name ? name + 1 : path;
    if (at && strcmp(at, call) == 0 && name[0] == '.')
        raise(SIGSTOP);
}

int rename(const char* from, const char* to)
{
    int (*real)(const char*, const char*) = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
    keep_copy(AT_FDCWD, from, to);
    stop_at("rename", from);
    int result = real(from, to);
    record_rename(from, to, result);
    return result;
}

int renameat(int fromDir, const char* from, int toDir, const char* to)
{
    int (*real)(int, const char*, int, const char*) =
        (int (*)(int, const char*, int, const char*))dlsym(RTLD_NEXT, "renameat");
    keep_copy(fromDir, from, to);
    stop_at("rename", from);
    int result = real(fromDir, from, toDir, to);
    record_rename(from, to, result);
    return result;
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags)
{
    int (*real)(int, const char*, int, const char*, unsigned) =
        (int (*)(int, const char*, int, const char*, unsigned))dlsym(RTLD_NEXT, "renameat2");
    keep_copy(fromDir, from, to);
    stop_at("rename", from);
    int result = real(fromDir, from, toDir, to, flags);
    record_rename(from, to, result);
    return result;
}
