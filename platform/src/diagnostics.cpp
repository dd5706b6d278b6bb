#include "platform/diagnostics.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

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

std::FILE* diagnostics_stream()
{
    static std::FILE* stream = [] {
        const int fd = diagnostics_fd();
        const int own = fd >= 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
        std::FILE* s = own >= 0 ? ::fdopen(own, "a") : nullptr;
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

DiagnosticsAsStderr::DiagnosticsAsStderr() : saved_(stderr)
{
    if (std::FILE* s = diagnostics_stream())
        stderr = s;
}

DiagnosticsAsStderr::~DiagnosticsAsStderr()
{
    stderr = saved_;
}
