#pragma once
// File-system helpers on native paths, shared by the stand-ins (no Windows-form conversion here).
#include <optional>
#include <string>

namespace fsutil
{

// Whole regular file; nullopt when missing, not a regular file, larger than `limit` or unreadable.
std::optional<std::string> read_native(const std::string& path, std::size_t limit = 1u << 30);

// Writes a fresh temporary file beside `path` (mkstemp, so no existing name or link is followed),
// gives it `mode`, syncs it and renames it over `path`.
bool write_atomic_native(const std::string& path, const std::string& bytes, unsigned mode);

// Creates every missing folder of `path` with `mode`; true when it is a folder afterwards.
bool make_folders_native(const std::string& path, unsigned mode);

// The user's home folder ($HOME, else the user database).
std::string home_folder();

// The parent folder of a native path ("." when it has none).
std::string parent_of(const std::string& path);

// Writes all of `bytes` to an open descriptor, resuming after interruptions.
bool write_all(int fd, const char* data, std::size_t size);

} // namespace fsutil
