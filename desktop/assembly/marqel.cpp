#include "assembly/marqel.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

#include "platform/diagnostics.h"
#include "platform/paths.h"

namespace marqel
{
namespace
{

using NewFn = Handle (*)(std::int16_t, std::int16_t, const char*);
using MergeFn = std::int16_t (*)(Handle, const char*, std::int16_t, std::int16_t);
using ReleaseFn = std::int16_t (*)(Handle);

struct Binding {
    NewFn pNew = nullptr;
    MergeFn pMerge = nullptr;
    ReleaseFn pRelease = nullptr;
    bool bound = false;
};

Binding& binding()
{
    static Binding b;
    return b;
}

std::string library_path()
{
    // Tests may point at another file; the program always uses the one in its own folder.
    if (const char* over = std::getenv("TESSARINDLE_MARQEL32"); over && *over)
        return over;
    return program_folder() + "/libMARQEL32.so";
}

// Binds on first use; a failed attempt is tried again at the next call, a success stays.
bool bind()
{
    Binding& b = binding();
    if (b.bound)
        return true;
    void* lib = dlopen(library_path().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        // One line for the first failure only: every later library call is skipped quietly.
        static bool told = false;
        if (!told) {
            told = true;
            const char* why = dlerror();
            std::fprintf(stderr, "vantor: the PDF library cannot be loaded: %s\n",
                         why ? why : "unknown reason");
        }
        return false;
    }
    auto n = reinterpret_cast<NewFn>(dlsym(lib, "PDocNew"));
    auto m = reinterpret_cast<MergeFn>(dlsym(lib, "PDocMerge"));
    auto r = reinterpret_cast<ReleaseFn>(dlsym(lib, "PDocRelease"));
    if (!n || !m || !r) {
        dlclose(lib);
        return false;
    }
    b.pNew = n;
    b.pMerge = m;
    b.pRelease = r;
    b.bound = true;
    return true;
}

} // namespace

bool available()
{
    return bind();
}

Handle docNew(const std::string& path)
{
    if (!bind())
        return 0;
    const DiagnosticsAsStderr quiet;
    return binding().pNew(0, 0, native_path(path).c_str());
}

int docMerge(Handle doc, const std::string& source, int from, int to)
{
    if (doc == 0 || !bind())
        return 0;
    const DiagnosticsAsStderr quiet;
    return binding().pMerge(doc, native_path(source).c_str(), static_cast<std::int16_t>(from),
                            static_cast<std::int16_t>(to));
}

void docRelease(Handle doc)
{
    if (doc == 0 || !bind())
        return;
    const DiagnosticsAsStderr quiet;
    binding().pRelease(doc);
}

} // namespace marqel
