#pragma once
// Program files from the maker's servers are installed only with a good Ed25519 signature, made over
// the file name, a line feed and the bytes, with the public key held in the machine-wide settings key.
#include <string>

// Value of kUpdaterKey holding the public key (64 hex digits).
inline constexpr const char* kSignKeyValue = "SIGNKEY";

// True only when `signature` (the 64 bytes of the ".sig" file) is a valid signature of `fileName`'s
// `bytes` under the configured key; `why` gets a one-line reason otherwise.
bool verify_program_file(const std::string& fileName, const std::string& bytes, const std::string& signature,
                         std::string* why = nullptr);

// Verifies, then writes `bytes` to a temporary name beside `targetPath`, gives it `mode` and renames it
// into place. Nothing is stored when the check fails.
bool install_program_file(const std::string& targetPath, const std::string& fileName,
                          const std::string& bytes, const std::string& signature, unsigned mode = 0755,
                          std::string* why = nullptr);
