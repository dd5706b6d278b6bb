#include "assembly/marqel.h"

#include <dlfcn.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "platform/diagnostics.h"
#include "platform/files.h"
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

// The file each open document writes, for the note of a write that failed.
std::map<Handle, std::string>& outputs()
{
    static std::map<Handle, std::string> names;
    return names;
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
    errno = 0;
    const Handle doc = binding().pNew(0, 0, native_path(path).c_str());
    if (doc == 0 && !path.empty())
        note_write_failure(path, errno);
    else if (doc != 0)
        outputs()[doc] = path;
    return doc;
}

int docMerge(Handle doc, const std::string& source, int from, int to)
{
    if (doc == 0 || !bind())
        return 0;
    const DiagnosticsAsStderr quiet;
    return binding().pMerge(doc, native_path(source).c_str(), static_cast<std::int16_t>(from),
                            static_cast<std::int16_t>(to));
}

bool docRelease(Handle doc)
{
    if (doc == 0 || !bind())
        return false;
    const auto named = outputs().find(doc);
    const std::string path = named == outputs().end() ? std::string() : named->second;
    if (named != outputs().end())
        outputs().erase(named);
    const DiagnosticsAsStderr quiet;
    errno = 0;
    if (binding().pRelease(doc) != 0)
        return true;
    // An earlier file kept on purpose (no page to replace it with) is no failed write.
    if (errno != 0)
        note_write_failure(path, errno);
    return false;
}

} // namespace marqel
