// The page tree read from a file's text. Input: the file's bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "assembly/pagetree.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string file(reinterpret_cast<const char*>(data), size);
    if (assembly_detail::declared_pages(file) < -1)
        __builtin_trap();
    return 0;
}
