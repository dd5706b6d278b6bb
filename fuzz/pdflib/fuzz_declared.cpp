// The page tree read from a file's text. Input: the file's bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "marqel32_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string file(reinterpret_cast<const char*>(data), size);
    if (marqel32::declared_pages(file) < -1)
        __builtin_trap();
    return 0;
}
