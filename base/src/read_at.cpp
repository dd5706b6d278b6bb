/*
 * Fills the buffer with repeated pread calls, each at offset plus the count already read.
 */
#include "base/read_at.h"

#include <cerrno>
#include <unistd.h>

namespace base
{

long read_at(int fd, void* buffer, long size, long offset)
{
    if (offset < 0 || size <= 0)
        return 0;
    auto* into = static_cast<unsigned char*>(buffer);
    long got = 0;
    while (got < size) {
        const ssize_t r = ::pread(fd, into + got, static_cast<size_t>(size - got), offset + got);
        if (r < 0 && errno == EINTR)
            continue;
        // End of file or an error other than EINTR stops the loop; the bytes already read still
        // count.
        if (r <= 0)
            break;
        got += r;
    }
    return got;
}

} // namespace base
