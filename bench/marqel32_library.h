#pragma once
// The shared library as the desktop program loads it, for the benchmarks: its exported functions
// looked up by name in the library of a build's bin folder.
#include "marqel32.h"

#include <dlfcn.h>

#include <string>

struct Library {
    decltype(&PDocNew) New = nullptr;
    decltype(&PDocMerge) Merge = nullptr;
    decltype(&PDocRelease) Release = nullptr;
    decltype(&PDocLogo) Logo = nullptr;
    decltype(&PDocNewPage) NewPage = nullptr;
    decltype(&PDocPrintLogo) PrintLogo = nullptr;
};

inline Library LoadLibrary(const std::string& binDir)
{
    Library lib;
    void* h = dlopen((binDir + "/libMARQEL32.so").c_str(), RTLD_NOW);
    if (!h)
        return lib;
    lib.New = reinterpret_cast<decltype(&PDocNew)>(dlsym(h, "PDocNew"));
    lib.Merge = reinterpret_cast<decltype(&PDocMerge)>(dlsym(h, "PDocMerge"));
    lib.Release = reinterpret_cast<decltype(&PDocRelease)>(dlsym(h, "PDocRelease"));
    lib.Logo = reinterpret_cast<decltype(&PDocLogo)>(dlsym(h, "PDocLogo"));
    lib.NewPage = reinterpret_cast<decltype(&PDocNewPage)>(dlsym(h, "PDocNewPage"));
    lib.PrintLogo = reinterpret_cast<decltype(&PDocPrintLogo)>(dlsym(h, "PDocPrintLogo"));
    return lib;
}
