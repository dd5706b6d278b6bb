#pragma once

#include <string>
#include <sys/types.h>

// Where an output file goes: it is written to a temporary file beside the file it replaces and
// renamed over it only when complete, so an earlier file survives every failure.
struct PDOutputTarget {
    std::string path;      // the file to replace: a symbolic link is followed to the file it names
    std::string temporary; // the file being written, in the same folder
    bool replaces = false; // an earlier file stands at the path
};

// Resolves the target, refuses one that is no regular file or that the caller may not write, and
// makes the temporary file with the earlier file's mode and owner (or the usual mode of a new file).
// Gives its descriptor, or -1 with errno set.
int PDBeginReplace(const char* fileName, PDOutputTarget& target);
// Renames the finished temporary file over the target; false with errno set when that fails.
bool PDCommitReplace(const PDOutputTarget& target);
