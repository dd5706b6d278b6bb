#pragma once
// The three library functions the desktop program uses, bound by file name at the first call.
#include <cstdint>
#include <string>

namespace marqel
{

using Handle = std::uint32_t;

// Each call fails (0) and does nothing when the library cannot be loaded. What the library writes to
// stderr during a call goes to the program's diagnostics.
// A file the library cannot make or write is noted as a write failure (note_write_failure) with the
// library's reason.
Handle docNew(const std::string& path); // width 0, height 0: the library's default page size
int docMerge(Handle doc, const std::string& source, int from, int to);
// True when the file was written.
bool docRelease(Handle doc);

// Whether the library is bound; tries to bind it when it is not yet.
bool available();

} // namespace marqel
