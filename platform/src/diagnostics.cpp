#include "platform/diagnostics.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "base/replace.h"

namespace
{

int open_diagnostics()
{
    const char* file = std::getenv("TESSARINDLE_DIAGNOSTICS");
    if (file && *file) {
        const int fd = ::open(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600);
        if (fd >= 0)
            return fd;
    }
    return ::open("/dev/null", O_WRONLY | O_CLOEXEC);
}

// What the stream writes goes in as a whole or not at all, as every line of the program's own does. A
// line that does not fit is dropped, as lines nobody asked for are: the stream is told it went, since
// the C library's unbuffered stream would write stray bytes after a failed write.
ssize_t write_whole(void* cookie, const char* data, std::size_t size)
{
    (void)base::write_all(*static_cast<int*>(cookie), data, size);
    return static_cast<ssize_t>(size);
}

std::FILE* diagnostics_stream()
{
    static int own = -1;
    static std::FILE* stream = [] {
        const int fd = diagnostics_fd();
        own = fd >= 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
        if (own < 0)
            return static_cast<std::FILE*>(nullptr);
        const cookie_io_functions_t io{nullptr, write_whole, nullptr, nullptr};
        std::FILE* s = ::fopencookie(&own, "a", io);
        // Unbuffered like stderr, so lines of the library and of children keep their order.
        if (s)
            std::setvbuf(s, nullptr, _IONBF, 0);
        return s;
    }();
    return stream;
}

} // namespace

int diagnostics_fd()
{
    static const int fd = open_diagnostics();
    return fd;
}

void tell_diagnostics(const std::string& line)
{
    const int fd = diagnostics_fd();
    if (fd < 0)
        return;
    const std::string whole = line + "\n";
    (void)base::write_all(fd, whole.data(), whole.size());
}

DiagnosticsAsStderr::DiagnosticsAsStderr() : saved_(stderr)
{
    if (std::FILE* s = diagnostics_stream())
        stderr = s;
}

DiagnosticsAsStderr::~DiagnosticsAsStderr()
{
    stderr = saved_;
}
