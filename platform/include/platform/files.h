#pragma once
// File operations of the forms run time; every path goes through native_path.
#include <cstdint>
#include <optional>
#include <string>

bool file_exists(const std::string& path); // a regular file (Dir$ finds it)
// A regular file the user may write (the effective user's permission); the replacing helpers below
// leave any other file as it is.
bool file_writable(const std::string& path);
bool folder_exists(const std::string& path);
std::int64_t file_length(const std::string& path);                // FileLen; -1 when missing
bool delete_file(const std::string& path);                        // Kill; false when nothing was deleted
bool rename_file(const std::string& from, const std::string& to); // Name ... As, replacing the target
bool make_folder(const std::string& path);                        // one level; false on any failure

std::optional<std::string> read_file(const std::string& path);      // whole file as bytes
bool write_file(const std::string& path, const std::string& bytes); // create or replace
// Appends all of `bytes` or, when they do not fit whole (a full disk), none: the file keeps its earlier
// length. False, with errno telling why, when nothing was appended.
bool append_file(const std::string& path, const std::string& bytes);
// Whatever stands at the path (a file, folder, pipe or device; links followed).
bool path_exists(const std::string& path);
// A link to a descriptor of this program that is closed (/dev/stdin with standard input closed).
bool names_closed_descriptor(const std::string& path);
// The whole of anything but a folder, read to its end: a regular file, a pipe, /dev/stdin. nullopt,
// with errno saying why, when it cannot be opened or read or gives more than 64 MiB; EBADF for a
// closed descriptor's link.
std::optional<std::string> read_stream(const std::string& path);
// The one way a file is replaced: a temporary file beside it, written whole and synced, renamed into
// place. A file already there keeps its mode and owner; a symbolic link keeps naming the file, which is
// the one replaced; `mode` is for a new file. A file the user may not write is refused. False leaves
// the earlier file (or none) untouched.
bool write_file_atomic(const std::string& path, const std::string& bytes, unsigned mode = 0644);
// Moves a finished file over `to` the same way (also across file systems); false leaves both as they were.
bool replace_file(const std::string& from, const std::string& to, unsigned mode = 0644);

// Creates an empty file that did not exist before (O_EXCL, no link followed); false when it existed.
bool create_new_file(const std::string& path);

// A file a retrieval stores or joins (a document, a page or section, a converted page, its bookmarks)
// that could not be written: the system's reason for `error` (an errno value) goes to the program's
// diagnostics (0: a child program that wrote it has said why), and the failure is counted
// (write_failures), so that the number's record says a write error rather than a failed download. The
// same file failing again for the same reason is counted but not said again, until
// forget_told_write_failures.
void note_write_failure(const std::string& path, int error);
// How many such failures were noted since the program started.
unsigned long write_failures();
// From now on a failure is said again even when it was said before (the order driver: as each number
// starts).
void forget_told_write_failures();
