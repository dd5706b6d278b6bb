#pragma once
// Replacing a file as a whole: the new bytes go to a fresh temporary file beside the file they replace
// and are renamed over it only when complete, so the file that was there survives every failure. A
// symbolic link stays a link and the file it names is replaced; the earlier file's owner and mode are
// kept; a file the user may not write, or one that is no regular file, is never replaced.
#include <cstddef>
#include <string>

namespace base
{

// Why a path cannot take a new file.
enum class Refusal {
    none,
    no_name,         // empty, or the name of a folder (ending in "/")
    links,           // its symbolic links loop, run too long or cannot be read
    not_regular,     // a folder, FIFO, device or the like stands there
    write_protected, // the user may not write the file there
    unreachable,     // its folder is missing or takes no new file, or the file cannot be looked at
};

// How the new file's mode follows the earlier file's.
enum class ModeRule {
    keep,            // the earlier file's mode
    set,             // always the mode given (files that must stay private)
    keep_executable, // the earlier file's mode, executable wherever it is readable (program files)
};

// When the new file's data, and then the folder's new entry, are synced.
enum class Durability {
    always,         // a new file too: once written, it survives a crash
    when_replacing, // only over an earlier file: what was there is never lost, nothing else waits
};

// A replacement under way.
struct Replacement {
    std::string target;    // the file replaced: the path, or the file at the end of its symbolic links
    std::string temporary; // the temporary file beside it; empty while there is none
    bool replaces = false; // an earlier file stands at the target (as last looked at)
};

// The end of the chain of symbolic links that starts at `path` (the path itself when it is no link; it
// need not exist). Empty, with errno set, when the chain loops, runs too long or cannot be read.
std::string follow_links(const std::string& path);

// True when the effective user may write `path`, as opening it for writing would decide.
bool may_write(const std::string& path);

// The mode that opening a new file with 0666 gives it: what the process's creation mask leaves.
unsigned new_file_mode();

// Writes all of `size` bytes to an open descriptor, resuming after interruptions and short writes. A
// write that would take a regular file past the process's file-size limit (RLIMIT_FSIZE) writes nothing
// and fails with EFBIG, so that it never raises SIGXFSZ, whose default ends the program. On a regular
// file opened for appending, a write that fails part way (a full disk) is cut off again: the file keeps
// its earlier length. errno tells why it failed.
bool write_all(int fd, const char* data, std::size_t size);

// Resolves `path` and looks at what stands there and at its folder, making no file. Refusal::none fills
// `r`; any other answer leaves errno telling why.
Refusal look_at_target(const std::string& path, Replacement& r);

// Makes the temporary file beside r.target (a fresh name, no existing file followed) and notes it in
// `r`. A new file's temporary gets `mode` at once, as creating the file would give it; one that is to
// replace an earlier file stays private until it is settled. Returns its descriptor, which the caller
// owns, or -1 with errno set.
int open_temporary(Replacement& r, unsigned mode);

// Readies the finished temporary file to take the target's place: the earlier file's owner and mode as
// `rule` says (`mode` with ModeRule::set, or when the earlier file has gone meanwhile), the data synced
// when `durability` asks. Closes `fd` (-1: the temporary file is opened by its name). False, with errno
// set, when a step fails or what now stands at the target must not be replaced.
bool settle(Replacement& r, int fd, unsigned mode, ModeRule rule, Durability durability);

// Renames the settled temporary file over the target, then syncs the folder when `durability` asks.
// False, with errno set, when the rename fails. The target gets a new inode: a hard link to the earlier
// file keeps the earlier bytes.
bool put_in_place(Replacement& r, Durability durability);

// settle, then put_in_place. False leaves the earlier file as it was; the temporary file stays for
// discard.
bool commit(Replacement& r, int fd, unsigned mode, ModeRule rule, Durability durability);

// Removes the temporary file, if any; the earlier file stays as it was.
void discard(Replacement& r);

// Moves the finished regular file `from` over `to` in the same way (a new file gets `mode`; across file
// systems its bytes are copied through a temporary file and `from` is removed afterwards). False leaves
// both files as they were.
bool move_into_place(const std::string& from, const std::string& to, unsigned mode, Durability durability);

} // namespace base
