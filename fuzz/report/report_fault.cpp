// Reads its input as the reader's target does, so that the library writes its diagnostics, then
// faults: under the sanitizers with a read past a heap block, else with a report of the same form
// written to descriptor 2 as a sanitizer writes it.
#include "PDFile.h"
#include "fuzz_input.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInputFile input(data, size, "fuzz-report");
    if (input.ok()) {
        PDFile file;
        file.Open(input.path(), 0);
    }
#ifdef FUZZ_REPORT_SANITIZED
    volatile char* block = new char[size + 1];
    const char beyond = block[size + 1];
    delete[] block;
    return beyond;
#else
    const std::string report = "==" + std::to_string(getpid()) + "==ERROR: a fault's report\n";
    [[maybe_unused]] const ssize_t written = write(2, report.data(), report.size());
    std::abort();
#endif
}
