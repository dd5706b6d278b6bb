// Merges every page of each source into one output through libMARQEL32.so, as the desktop program
// does. Usage: pdflib_merge_tool output source...   Exit status 0 when every merge and the release
// gave 1.
#include "marqel32.h"

#include <dlfcn.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s output source...\n", argv[0]);
        return 2;
    }
    void* lib = dlopen((std::string(TESSARINDLE_BIN_DIR) + "/libMARQEL32.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    auto create = reinterpret_cast<decltype(&PDocNew)>(dlsym(lib, "PDocNew"));
    auto merge = reinterpret_cast<decltype(&PDocMerge)>(dlsym(lib, "PDocMerge"));
    auto release = reinterpret_cast<decltype(&PDocRelease)>(dlsym(lib, "PDocRelease"));
    if (!create || !merge || !release)
        return 2;
    PDocHandle h = create(0, 0, argv[1]);
    if (!h)
        return 1;
    int failed = 0;
    for (int i = 2; i < argc; ++i)
        failed += merge(h, argv[i], 1, -1) == 1 ? 0 : 1;
    return release(h) == 1 && failed == 0 ? 0 : 1;
}
