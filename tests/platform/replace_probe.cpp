// Runs one way of replacing a file, for the tests that watch its calls from outside:
//   replace_probe write <target> <text> | replace <from> <to> | copy <source> <target>
// Exit status 0 when the operation reported success.
#include <cstdio>
#include <string>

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
    return 2;
}
