// Replays a seed corpus through a fuzz target, so the ordinary test run exercises every target.
// Usage: fuzz_<name> <file-or-folder>...   Each file is one input; a folder means each file in it.
// A target must leave standard error as it found it: a sanitizer writes its report there.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace
{

// What descriptor 2 is open on; false when it is closed.
bool StandardError(struct stat& st)
{
    return fstat(2, &st) == 0;
}

bool SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

static int replay(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::printf("fuzz replay: cannot read %s\n", file.c_str());
        return 1;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    struct stat before {
    }, after{};
    const bool open = StandardError(before);
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    if (open && (!StandardError(after) || !SameFile(before, after))) {
        std::printf("fuzz replay: %s: the target closed or replaced standard error\n", file.c_str());
        return 1;
    }
    return 0;
}

int main(int argc, char** argv)
{
    int failures = 0, inputs = 0;
    for (int i = 1; i < argc; ++i) {
        std::filesystem::path arg(argv[i]);
        if (std::filesystem::is_directory(arg)) {
            for (const auto& entry : std::filesystem::recursive_directory_iterator(arg))
                if (entry.is_regular_file()) {
                    failures += replay(entry.path());
                    ++inputs;
                }
        } else {
            failures += replay(arg);
            ++inputs;
        }
    }
    std::printf("fuzz replay: %d inputs, %d failed\n", inputs, failures);
    return failures == 0 && inputs > 0 ? 0 : 1;
}
