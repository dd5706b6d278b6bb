// A whole file through the reader, as a merge reads it: trailer, catalog, page tree, every object.
#include "PDFile.h"
#include "PDObject.h"

#include <cstdint>
#include <string>

#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInputFile input(data, size, "fuzz-pdf");
    if (!input.ok())
        return 0;
    const std::string path = input.path();
    {
        PDFile file;
        if (file.Open(path.c_str(), 0)) {
            file.ReadPageTree();
            for (int32_t n = 1; n < file.Size() && n < 20000; ++n)
                delete file.LoadObject(n);
        }
    }
    return 0;
}
