// A whole file through the reader, as a merge reads it: trailer, catalog, page tree, every object.
#include "PDFile.h"
#include "PDObject.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool quiet = std::freopen("/dev/null", "w", stderr) != nullptr;
    (void)quiet;
    const char* tmp = std::getenv("TMPDIR");
    std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/fuzz-pdf-XXXXXX";
    int fd = mkstemp(path.data());
    if (fd < 0)
        return 0;
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(fd, data + done, size - done);
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    close(fd);
    {
        PDFile file;
        if (file.Open(path.c_str(), 0)) {
            file.ReadPages(file.m_pagesRoot);
            for (int32_t n = 1; n < file.Size() && n < 20000; ++n)
                delete file.LoadObject(n);
        }
    }
    unlink(path.c_str());
    return 0;
}
