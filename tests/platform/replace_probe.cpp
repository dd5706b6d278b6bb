// Runs one way of writing a file in a process of its own, for the tests that watch it from outside:
//   replace_probe write <target> <text> | replace <from> <to> | copy <source> <target>
//                 | append <file> <text> | tell <diagnostics file> <line> | stream <diagnostics file> <text>
// Exit status 0 when the operation reported success (tell and stream report nothing).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/diagnostics.h"
#include "platform/files.h"
#include "platform/folders.h"

int main(int argc, char** argv)
{
    if (argc != 4)
        return 2;
    const std::string op = argv[1], a = argv[2], b = argv[3];
    if (op == "write")
        return write_file_atomic(a, b) ? 0 : 1;
    if (op == "replace")
        return replace_file(a, b) ? 0 : 1;
    if (op == "copy")
        return copy_file(a, b) > 0 ? 0 : 1;
    if (op == "append")
        return append_file(a, b) ? 0 : 1;
    // The diagnostics file is named before its first use, as the environment names it to the program.
    ::setenv("TESSARINDLE_DIAGNOSTICS", a.c_str(), 1);
    if (op == "tell") {
        tell_diagnostics(b);
        return 0;
    }
    if (op == "stream") {
        // What the library writes to stderr while it runs.
        const DiagnosticsAsStderr quiet;
        std::fputs(b.c_str(), stderr);
        return 0;
    }
    return 2;
}
