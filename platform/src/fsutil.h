#pragma once
// File-system helpers on native paths, shared by the stand-ins (no Windows-form conversion here).
#include "base/replace.h"

#include <optional>
#include <string>

namespace fsutil
{

// Whole regular file; nullopt when missing, not a regular file, larger than `limit` or unreadable.
std::optional<std::string> read_native(const std::string& path, std::size_t limit = 1u << 30);
// The same for anything but a folder (a pipe, a device, a regular file), read to its end; errno says why
// on nullopt (EFBIG past `limit`).
std::optional<std::string> read_native_stream(const std::string& path, std::size_t limit);

// Replaces a file as a whole through the shared replace step: a fresh temporary file beside the
// target, written, synced and renamed over it, then the folder synced. The target is the file a symbolic
// link names, so the link stays a link. A new file gets `mode`; a regular file already there keeps its
// owner where allowed and its mode as `rule` says. False leaves the earlier file as it was, removes the
// temporary file, and refuses targets that are no regular file or that the user may not write.
using ModeRule = base::ModeRule;
bool write_atomic_native(const std::string& path, const std::string& bytes, unsigned mode,
                         ModeRule rule = ModeRule::keep);

// Moves the finished file `from` over `to` in the same way (mode and owner of `to` kept, links
// followed, synced before it takes an earlier file's place, a copy through a temporary file when the
// two lie on different file systems). False leaves both files as they were.
bool replace_native(const std::string& from, const std::string& to, unsigned mode = 0644);

// True when the effective user may write `path` (as open for writing would decide; links followed).
bool may_write(const std::string& path);

// Creates every missing folder of `path` with `mode`; true when it is a folder afterwards.
bool make_folders_native(const std::string& path, unsigned mode);

// The user's home folder ($HOME, else the user database).
std::string home_folder();

// The parent folder of a native path ("." when it has none).
std::string parent_of(const std::string& path);

// Writes all of `bytes` to an open descriptor, resuming after interruptions.
bool write_all(int fd, const char* data, std::size_t size);

} // namespace fsutil
