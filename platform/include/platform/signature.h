#pragma once
// Program files from the maker's servers are installed only with a good Ed25519 signature, made over
// the file name, a line feed and the bytes, with the public key held in the machine-wide settings key.
// The updater's program file is signed with its build number too: its ".sig" holds the 64 bytes of the
// signature and then the build number in decimal, and the signature is made over the file name, a line
// feed, "build ", the number, a line feed and the bytes. A program carries its own build number as the
// mark kBuildMark, the number and ";", so that an update can tell the build it would replace.
#include <array>
#include <string>
#include <string_view>

// Value of kUpdaterKey holding the public key (64 hex digits).
inline constexpr const char* kSignKeyValue = "SIGNKEY";

// What stands before a program's build number in its file.
inline constexpr std::string_view kBuildMark = "@(#)tessarindle-build:";

// The mark of build `N`, as a program keeps it in its file: [[gnu::used]] static constexpr auto mark =
// build_mark<N>();
template <long N> constexpr std::array<char, kBuildMark.size() + 12> build_mark()
{
    static_assert(N > 0 && N < 1000000000);
    std::array<char, kBuildMark.size() + 12> text{};
    std::size_t at = 0;
    for (char c : kBuildMark)
        text[at++] = c;
    char digits[10] = {};
    int count = 0;
    for (long n = N; n > 0; n /= 10)
        digits[count++] = static_cast<char>('0' + n % 10);
    while (count > 0)
        text[at++] = digits[--count];
    text[at] = ';';
    return text;
}

// Which check refused a program file.
enum class SignatureFault {
    none,
    no_key,                  // no key is configured
    malformed_key,           // the configured key is not 64 hex digits
    no_signature,            // the ".sig" is empty or was not fetched
    bad_signature,           // the signature, or what it signs, does not hold
    not_newer,               // a good update of a build not newer than the installed one
    unknown_installed_build, // no build number to compare an update with
};

// The build number `bytes` carry in their mark; 0 when they carry none.
long build_number_in(std::string_view bytes);
// The build number the file at `path` (a Windows-form or native path) carries; 0 when it carries none or
// cannot be read, and `why` then says which of the two.
long program_build_number(const std::string& path, std::string* why = nullptr);

// True when the configured key can check a signature at all (present, 64 hex digits); `why` gets a
// one-line reason and `fault` its kind otherwise. Nothing can be installed without it, so there is no
// need to download.
bool signing_key_ready(std::string* why = nullptr, SignatureFault* fault = nullptr);

// True only when `signature` (the 64 bytes of the ".sig" file) is a valid signature of `fileName`'s
// `bytes` under the configured key; `why` gets a one-line reason otherwise.
bool verify_program_file(const std::string& fileName, const std::string& bytes, const std::string& signature,
                         std::string* why = nullptr);

// Verifies, then writes `bytes` to a temporary name beside `targetPath`, gives it `mode` and renames it
// into place. Nothing is stored when the check fails.
bool install_program_file(const std::string& targetPath, const std::string& fileName,
                          const std::string& bytes, const std::string& signature, unsigned mode = 0755,
                          std::string* why = nullptr);

// The signature and build number of an updater's ".sig" file.
struct UpdateSignature {
    std::string signature; // 64 bytes
    long build = 0;
};

// Reads an updater's ".sig" file: 64 bytes, then 1 to 9 decimal digits, a line end allowed after them.
bool read_update_signature(const std::string& fileName, const std::string& sigFile, UpdateSignature& out,
                           std::string* why = nullptr, SignatureFault* fault = nullptr);

// True only when `sig` signs `fileName`, its build number and `bytes` under the configured key, the
// build is newer than `installedBuild` (a number above 0: an unknown installed build takes no update),
// and the bytes carry the mark of that same build (bytes without a mark are refused).
bool verify_update_file(const std::string& fileName, const std::string& bytes, const UpdateSignature& sig,
                        long installedBuild, std::string* why = nullptr, SignatureFault* fault = nullptr);
