// The output file: written under a temporary name beside it and put in its place only when the
// conversion is complete, so a failed run, or an output that is also an input, never costs the file
// that was there. A file already there keeps its mode and owner; a symbolic link keeps naming it.
#pragma once

#include <cstdio>
#include <string>

struct OutputFile {
    std::string target;    // the file replaced: the name given, or the file its symbolic links end at
    std::string temporary; // empty when none is open
    int sync_fd =
        -1; // a second descriptor of the temporary file, for its mode and sync after the kit closed it
    bool replaces = false; // an earlier file stood at the target when the output was opened
};

// Opens a fresh temporary file beside the target for writing; nullptr when the name cannot take a file
// (no such folder, not writable, a write-protected file, or something other than a regular file).
std::FILE* output_open(OutputFile& out, const std::string& name);

// After the stream has been closed: renames the temporary file over the target, syncing it first when
// it replaces an earlier file. False leaves the earlier file and removes the temporary one.
bool output_commit(OutputFile& out);

// Removes the temporary file of an unfinished conversion; the earlier file stays as it was.
void output_discard(OutputFile& out);

// From now on a hangup, an interrupt or a request to terminate removes the temporary file that is
// open, then ends the program as the signal would. A signal the program was started to ignore stays
// ignored.
void output_remove_on_signals();
