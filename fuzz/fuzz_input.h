#pragma once
// A fuzz input as a file, for targets that read files by path: written to a fresh temporary name and
// removed again at the end of the scope. The libraries' diagnostics are quieted (fuzz_quiet.h).
#include "fuzz_quiet.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

class FuzzInputFile
{
  public:
    FuzzInputFile(const uint8_t* data, size_t size, const char* tag)
    {
        FuzzQuietDiagnostics();
        const char* tmp = std::getenv("TMPDIR");
        path_ = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + tag + "-XXXXXX";
        const int fd = mkstemp(path_.data());
        if (fd < 0) {
            path_.clear();
            return;
        }
        size_t done = 0;
        while (done < size) {
            const ssize_t n = write(fd, data + done, size - done);
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
        close(fd);
    }
    ~FuzzInputFile()
    {
        if (!path_.empty())
            unlink(path_.c_str());
    }
    FuzzInputFile(const FuzzInputFile&) = delete;
    FuzzInputFile& operator=(const FuzzInputFile&) = delete;

    bool ok() const { return !path_.empty(); }
    const char* path() const { return path_.c_str(); }

  private:
    std::string path_;
};
