// One input file merged into a decorated document (header, page-info line, every range the desktop
// program asks for) and turned into a logo form; the output is written to /dev/null.
#include "PDPrintDoc.h"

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
    std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/fuzz-merge-XXXXXX";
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
        PDPrintDoc doc;
        if (doc.Create("/dev/null")) {
            doc.HeaderFont("Helvetica", 8);
            doc.HeaderText(10, 10, "header");
            doc.HeaderPgInfo(100, 10, "page %p", 1);
            doc.Logo(path.c_str(), 1);
            doc.Merge(path.c_str(), 1, -1);
            doc.Merge(path.c_str(), 1, 1);
            doc.Merge(path.c_str(), 2, 3);
            doc.PrintLogo();
            doc.Close();
        }
    }
    unlink(path.c_str());
    return 0;
}
