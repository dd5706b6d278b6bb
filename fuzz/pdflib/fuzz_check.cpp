// The acceptance check of a stored document: the file walked in place as a merge walks it, and its text
// scanned for the pages it declares. Input: the file's bytes.
#include "marqel32_reader.h"

#include <cstddef>
#include <cstdint>

#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInputFile input(data, size, "fuzz-check");
    if (!input.ok())
        return 0;
    const marqel32::Reading r = marqel32::read_document(input.path());
    // The text of a file the reader refuses is never scanned.
    if (r.whole < 0 || r.declared < -1 || (r.declared >= 0 && (r.whole < 1 || !r.lastRevisionComplete)))
        __builtin_trap();
    return 0;
}
