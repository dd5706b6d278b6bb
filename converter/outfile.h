// The output file: written under a temporary name beside it and put in its place only when the
// conversion is complete, so a failed run, or an output that is also an input, never costs the file
// that was there. A file already there keeps its mode and owner; a symbolic link keeps naming it.
#pragma once

#include "base/replace.h"

#include <cstdio>
#include <string>

struct OutputFile {
    base::Replacement replacement; // the file replaced and, once opened, the temporary file
    int sync_fd =
        -1; // a second descriptor of the temporary file, for its mode and sync after the kit closed it
};

// Resolves the name and checks that a file may be put there (a folder that takes a new file; no
// write-protected file, nothing but a regular file), making no file yet. False when it may not.
bool output_prepare(OutputFile& out, const std::string& name);

// The file an output of that name replaces (empty before output_prepare).
inline const std::string& output_target(const OutputFile& out)
{
    return out.replacement.target;
}

// Opens a fresh temporary file beside the prepared target for writing; nullptr when none can be made.
std::FILE* output_open(OutputFile& out);

// After the stream has been closed: renames the temporary file over the target, syncing it first when
// it replaces an earlier file. False leaves the earlier file and removes the temporary one.
bool output_commit(OutputFile& out);

// Removes the temporary file of an unfinished conversion; the earlier file stays as it was.
void output_discard(OutputFile& out);

// From now on every signal that would end the program removes the temporary file that is open, then
// ends the program as the signal would; a file-size limit makes writes fail instead, a write error. A
// signal the program was started to ignore, or one a run time already handles, is left as it is.
void output_remove_on_signals();
