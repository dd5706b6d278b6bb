#include "platform/folders.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "fsutil.h"
#include "platform/diagnostics.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/window_services.h"
#include "shellrun.h"

void AddFolder(const std::string& bfolderName)
{
    if (bfolderName.empty())
        return;
    ::mkdir(native_path(bfolderName).c_str(), 0777); // one level; every failure is ignored
}

void AddNewFolder(const std::string& rpath, const std::string& bfolderName)
{
    AddFolder(rpath + bfolderName);
}

void CAddFolder(const std::string& cfolderName)
{
    AddFolder(cfolderName);
}

void ExecuteLink(const std::string& target)
{
    WindowServices* w = current_window_services();
    if (w)
        w->setBusyCursor(true);
    bool openerFailed = false;
    int err = shellrun::open_target(target, &openerFailed, true);
    if (err != 0) {
        if (w)
            w->setBusyCursor(false);
        // The number alone says nothing to a user: what failed and what the number means come with it.
        message_box("error Opening Link to " + shellrun::shown_target(target) + "\r\n\r\n" +
                        (openerFailed ? "The desktop's opener (xdg-open) could not be started: " : "") +
                        std::strerror(err) + " (error " + std::to_string(err) + ")",
                    "ExecuteLink", MsgButtons::OK);
    }
    if (w)
        w->setBusyCursor(false);
}

namespace
{

// An opener's words as a box shows them: CR LF line ends, no blank lines at either end, and cut at a
// character's start where they run long.
std::string shown_words(const FailedOpener& o)
{
    std::string words;
    for (char c : o.said) {
        if (c == '\r')
            continue;
        if (c == '\n')
            words += "\r\n";
        else
            words += c;
    }
    while (!words.empty() && (words.back() == '\n' || words.back() == '\r' || words.back() == ' '))
        words.pop_back();
    while (!words.empty() && (words.front() == '\n' || words.front() == '\r' || words.front() == ' '))
        words.erase(0, 1);
    if (o.cut) {
        while (!words.empty() && (static_cast<unsigned char>(words.back()) & 0xC0) == 0x80)
            words.pop_back();
        if (!words.empty() && static_cast<unsigned char>(words.back()) >= 0xC0)
            words.pop_back();
        words += "...";
    }
    return words;
}

} // namespace

void tell_failed_links()
{
    for (const FailedOpener& o : take_failed_openers()) {
        const std::string how =
            o.signal ? "was ended by signal " + std::to_string(o.signal) + " (" + ::strsignal(o.signal) + ")"
                     : "ended with status " + std::to_string(o.status);
        const std::string words = shown_words(o);
        message_box("error Opening Link to " + shellrun::shown_target(o.target) + "\r\n\r\n" +
                        "The desktop's opener (xdg-open) " + how + (words.empty() ? "." : ":\r\n" + words),
                    "ExecuteLink", MsgButtons::OK);
    }
}

namespace
{

bool read_exactly(int fd, char* buf, std::size_t n)
{
    while (n > 0) {
        ssize_t r = ::read(fd, buf, n);
        if (r < 0 && errno == EINTR)
            continue;
        if (r == 0)
            errno = EIO; // the file ended before its length: it shrank while it was read
        if (r <= 0)
            return false;
        buf += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

// The box names the file the step failed on and the system's reason for `error`, also in the diagnostics.
std::int64_t copy_failed(const std::string& path, int error, int in, int out,
                         const std::string& temporary = std::string())
{
    if (in >= 0)
        ::close(in);
    if (out >= 0)
        ::close(out);
    if (!temporary.empty())
        ::unlink(temporary.c_str());
    const std::string why = path + ": " + std::strerror(error);
    tell_diagnostics("vantor: PDF file Copy Error! " + why);
    message_box("PDF file Copy Error!\r\n\r\n" + why, program_name(), MsgButtons::OK);
    return 0;
}

} // namespace

std::int64_t copy_file(const std::string& source, const std::string& target)
{
    std::string from = native_path(source);
    std::string to = native_path(target);
    struct stat src {
    };
    if (source.empty() || ::stat(from.c_str(), &src) != 0 || !S_ISREG(src.st_mode)) {
        message_box("PDF File Not found", program_name(), MsgButtons::OK);
        return 0;
    }
    struct stat dst {
    };
    const bool existing = ::lstat(to.c_str(), &dst) == 0;
    if (existing && !S_ISREG(dst.st_mode) && !S_ISLNK(dst.st_mode)) // a folder, FIFO or device stays
        return copy_failed(to, S_ISDIR(dst.st_mode) ? EISDIR : EEXIST, -1, -1);
    if (existing && S_ISREG(dst.st_mode) && dst.st_dev == src.st_dev && dst.st_ino == src.st_ino)
        return static_cast<std::int64_t>(src.st_size); // copying a file onto itself leaves it whole
    if (existing && S_ISREG(dst.st_mode) && !fsutil::may_write(to))
        return copy_failed(to, errno, -1, -1); // a file the user may not write is not replaced round it
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return copy_failed(from, errno, in, -1);
    // The copy grows under a temporary name and takes the target's place only when whole, so a failed
    // copy leaves the earlier target (or none) and never a partial file under the target's name.
    std::string temporary = fsutil::parent_of(to) + "/.copy.XXXXXX";
    int out = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (out < 0)
        return copy_failed(to, errno, in, -1);
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(out, existing && S_ISREG(dst.st_mode) ? (dst.st_mode & 07777) : (0666 & ~mask));
    struct stat st {
    };
    if (::fstat(in, &st) != 0)
        return copy_failed(from, errno, in, out, temporary);
    const std::int64_t length = static_cast<std::int64_t>(st.st_size);
    std::int64_t done = 0;
    char block[2048];
    do {
        std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(sizeof block, length - done));
        if (!read_exactly(in, block, n))
            return copy_failed(from, errno, in, out, temporary);
        if (!fsutil::write_all(out, block, n))
            return copy_failed(to, errno, in, out, temporary);
        done += static_cast<std::int64_t>(n);
    } while (done < length);
    ::close(in);
    const bool written = ::fsync(out) == 0;
    const int error = errno;
    if (::close(out) != 0 || !written)
        return copy_failed(to, written ? errno : error, -1, -1, temporary);
    // A link in the target's place is replaced itself, never written through.
    if (::rename(temporary.c_str(), to.c_str()) != 0)
        return copy_failed(to, errno, -1, -1, temporary);
    return length;
}
