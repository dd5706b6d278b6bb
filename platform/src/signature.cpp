/*
 * Checks Ed25519 signatures on program and update files against a public key stored as hex text in
 * the settings value kSignKeyValue under kUpdaterKey, and finds the decimal build number a file
 * carries after kBuildMark and before a ';'. Each check loads the key through read_key, then
 * verify_parts hashes the file name, a newline, for updates a "build N\n" line, and the bytes as
 * one message without joining them. An update passes only when its signed build equals the build
 * marked in its bytes and is newer than a known installed build. install_program_file writes only
 * after verification. Failures go out through the optional `why` text and SignatureFault kind,
 * either of which may be null.
 */
#include "platform/signature.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include "fsutil.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/settings.h"

namespace
{

// Every report goes through here, so any caller may pass a null `why` and simply get no text.
void tell(std::string* why, const std::string& text)
{
    if (why)
        *why = text;
}

// Sets the text and the fault kind together; a null `fault` keeps only the text, as
// verify_program_file uses it.
void tell(std::string* why, SignatureFault* fault, SignatureFault kind, const std::string& text)
{
    tell(why, text);
    if (fault)
        *fault = kind;
}

bool read_key(unsigned char (&key)[crypto_sign_PUBLICKEYBYTES], std::string* why, SignatureFault* fault)
{
    // A failing library start is reported as no_key, the same kind as a missing key, so callers
    // see one "cannot check" fault.
    if (::sodium_init() < 0) {
        tell(why, fault, SignatureFault::no_key, "the signature library could not start");
        return false;
    }
    // The configured text is trimmed of blanks and cut at a NUL before its length is judged, so
    // stray blanks around the digits are accepted.
    std::string hex = cut_at_nul(trim_blanks(reg_get_value(kUpdaterKey, kSignKeyValue, "")));
    if (hex.empty()) {
        tell(why, fault, SignatureFault::no_key, "no signing key is configured");
        return false;
    }
    std::size_t keyLen = 0;
    const char* end = nullptr;
    // Three conditions must all hold: exactly twice the key size in characters, sodium_hex2bin
    // filling every key byte, and its end pointer reaching the last character, so no non-hex
    // character or short decode slips through.
    if (hex.size() != 2 * crypto_sign_PUBLICKEYBYTES ||
        ::sodium_hex2bin(key, sizeof key, hex.data(), hex.size(), nullptr, &keyLen, &end) != 0 ||
        keyLen != sizeof key || end != hex.data() + hex.size()) {
        tell(why, fault, SignatureFault::malformed_key, "the signing key is not 64 hex digits");
        return false;
    }
    return true;
}

// S below the group order, as a signature's second half must be.
bool canonical_scalar(const unsigned char* s)
{
    // Compared as a little-endian number, so the loop starts at byte 31, the most significant.
    static const unsigned char order[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                            0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                            0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
    // The first differing byte decides the result; equal on all 32 bytes falls through to false,
    // since S must be strictly below.
    for (int i = 31; i >= 0; --i) {
        if (s[i] != order[i])
            return s[i] < order[i];
    }
    // Equal to the table itself is not below it, so it is rejected.
    return false;
}

// Ed25519 verification of a message given in parts ([S]B = R + [k]A, k = SHA-512(R, A, message)), as
// crypto_sign_verify_detached checks it, so that a large file never has to be copied behind its name to
// make one message.
bool verify_parts(const std::string& signature, const unsigned char* key,
                  std::initializer_list<std::string_view> parts)
{
    // The caller guarantees a 64-byte signature: R is the first 32 bytes and S the last 32.
    const auto* r = reinterpret_cast<const unsigned char*>(signature.data());
    const unsigned char* s = r + 32;
    // Rejecting a non-canonical S and invalid points for both the key and R before any hashing
    // keeps the same acceptance rules as the one-shot verification.
    if (!canonical_scalar(s) || !::crypto_core_ed25519_is_valid_point(key) ||
        !::crypto_core_ed25519_is_valid_point(r))
        return false;
    // The hash runs over R, then the key, then each part in order, so for an update file named "x"
    // at build 42 the message is "x\nbuild 42\n" followed by the file's bytes.
    crypto_hash_sha512_state state;
    ::crypto_hash_sha512_init(&state);
    ::crypto_hash_sha512_update(&state, r, 32);
    ::crypto_hash_sha512_update(&state, key, 32);
    for (std::string_view part : parts)
        ::crypto_hash_sha512_update(&state, reinterpret_cast<const unsigned char*>(part.data()), part.size());
    // The 64-byte digest is reduced to a scalar k before it multiplies the key.
    unsigned char hash[crypto_hash_sha512_BYTES];
    ::crypto_hash_sha512_final(&state, hash);
    // Checks [S]B = R + [k]A; any library call that fails makes the whole result false, and the
    // last comparison runs in constant time.
    unsigned char k[crypto_core_ed25519_SCALARBYTES], ka[32], sb[32], sum[32];
    ::crypto_core_ed25519_scalar_reduce(k, hash);
    // The non-clamping multiplications are used because k and S are taken exactly as given, not
    // reshaped as secret keys would be.
    return ::crypto_scalarmult_ed25519_noclamp(ka, k, key) == 0 &&
           ::crypto_scalarmult_ed25519_base_noclamp(sb, s) == 0 &&
           ::crypto_core_ed25519_add(sum, r, ka) == 0 && ::sodium_memcmp(sum, sb, sizeof sum) == 0;
}

// Only emptiness is judged here; each caller checks the exact length later in its own way.
bool signature_size_ok(const std::string& fileName, std::size_t size, std::string* why, SignatureFault* fault)
{
    if (size == 0) {
        tell(why, fault, SignatureFault::no_signature, "the signature of " + fileName + " is missing");
        return false;
    }
    return true;
}

} // namespace

// Scans every occurrence of kBuildMark, not only the first: one followed by "1234;" gives 1234,
// while "1234x" or ten or more digits is skipped and the search resumes one byte after that mark.
long build_number_in(std::string_view bytes)
{
    for (std::size_t at = bytes.find(kBuildMark); at != std::string_view::npos;
         at = bytes.find(kBuildMark, at + 1)) {
        // At most nine digits are read, so n stays below 10^9 and cannot overflow a long.
        std::size_t p = at + kBuildMark.size();
        long n = 0;
        std::size_t digits = 0;
        while (p < bytes.size() && digits < 10 && bytes[p] >= '0' && bytes[p] <= '9') {
            n = n * 10 + (bytes[p++] - '0');
            ++digits;
        }
        // A mark followed directly by ';' with no digits is skipped, because digits must be at
        // least one.
        if (digits > 0 && digits < 10 && p < bytes.size() && bytes[p] == ';')
            return n;
    }
    // Zero means no valid mark, so a build of 0 cannot be told from a missing one by callers.
    return 0;
}

// Reads the program in blocks until the first valid build mark and returns its number, or 0 with a
// reason in `why`.
long program_build_number(const std::string& path, std::string* why)
{
    // Not held up by a pipe put in the program's place.
    const int fd = ::open(native_path(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        tell(why, path + " cannot be read (" + std::strerror(errno) + ")");
        return 0;
    }
    // Read in blocks, keeping the tail of each so that a mark across two blocks is found whole.
    const std::size_t keep = kBuildMark.size() + 10;
    std::string window;
    char block[1 << 16];
    long found = 0;
    for (;;) {
        const ssize_t n = ::read(fd, block, sizeof block);
        // A read interrupted by a signal is retried instead of being reported as a failure.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            tell(why, path + " cannot be read (" + std::strerror(errno) + ")");
            ::close(fd);
            return 0;
        }
        // End of file without a valid mark ends the loop with found still 0.
        if (n == 0)
            break;
        window.append(block, static_cast<std::size_t>(n));
        // The whole window is searched again each time, including the kept tail, so a mark begun
        // in the previous block is completed by this one.
        if ((found = build_number_in(window)) != 0)
            break;
        if (window.size() > keep)
            window.erase(0, window.size() - keep);
    }
    ::close(fd);
    if (found == 0)
        tell(why, path + " carries no build number");
    return found;
}

// Loads the key only to report whether it is usable; the bytes are discarded.
bool signing_key_ready(std::string* why, SignatureFault* fault)
{
    unsigned char key[crypto_sign_PUBLICKEYBYTES];
    return read_key(key, why, fault);
}

bool verify_program_file(const std::string& fileName, const std::string& bytes, const std::string& signature,
                         std::string* why)
{
    unsigned char key[crypto_sign_PUBLICKEYBYTES];
    // Passing a null fault here means program-file checks report only text, never a SignatureFault
    // kind.
    if (!read_key(key, why, nullptr) || !signature_size_ok(fileName, signature.size(), why, nullptr))
        return false;
    if (signature.size() != crypto_sign_BYTES) {
        tell(why, "the signature of " + fileName + " is not " + std::to_string(crypto_sign_BYTES) + " bytes");
        return false;
    }
    // The signed message for a program file has no build line: name, newline, bytes.
    if (!verify_parts(signature, key, {fileName, "\n", bytes})) {
        tell(why, "the signature does not match " + fileName);
        return false;
    }
    return true;
}

// Nothing is written unless the signature verifies, and an empty target path is refused rather
// than resolved.
bool install_program_file(const std::string& targetPath, const std::string& fileName,
                          const std::string& bytes, const std::string& signature, unsigned mode,
                          std::string* why)
{
    if (!verify_program_file(fileName, bytes, signature, why))
        return false;
    // The file is written through fsutil::write_atomic_native under ModeRule::keep_executable with
    // the given mode.
    if (targetPath.empty() || !fsutil::write_atomic_native(native_path(targetPath), bytes, mode,
                                                           fsutil::ModeRule::keep_executable)) {
        tell(why, "cannot write " + targetPath);
        return false;
    }
    return true;
}

// A signature file is the 64 signature bytes followed by the decimal build, for example 64 bytes
// then "1234\r\n", which yields build 1234.
bool read_update_signature(const std::string& fileName, const std::string& sigFile, UpdateSignature& out,
                           std::string* why, SignatureFault* fault)
{
    if (!signature_size_ok(fileName, sigFile.size(), why, fault))
        return false;
    std::string_view build(sigFile);
    // Anything not longer than the signature leaves an empty build part, which fails the digit
    // test below.
    if (build.size() > crypto_sign_BYTES)
        build.remove_prefix(crypto_sign_BYTES);
    else
        build = {};
    // The newline is removed before the carriage return, so both "\n" and "\r\n" endings are
    // accepted.
    if (!build.empty() && build.back() == '\n')
        build.remove_suffix(1);
    if (!build.empty() && build.back() == '\r')
        build.remove_suffix(1);
    long n = 0;
    // Fewer than ten characters keeps n within a long; the loop keeps computing n after a
    // non-digit, but a false `digits` rejects the result anyway.
    bool digits = !build.empty() && build.size() < 10;
    for (char c : build) {
        digits = digits && c >= '0' && c <= '9';
        n = n * 10 + (c - '0');
    }
    // A build of 0 is refused, matching the rule that 0 means no build anywhere else in this file.
    if (sigFile.size() <= crypto_sign_BYTES || !digits || n == 0) {
        tell(why, fault, SignatureFault::bad_signature,
             "the signature of " + fileName + " names no build number");
        return false;
    }
    out.signature = sigFile.substr(0, crypto_sign_BYTES);
    out.build = n;
    return true;
}

bool verify_update_file(const std::string& fileName, const std::string& bytes, const UpdateSignature& sig,
                        long installedBuild, std::string* why, SignatureFault* fault)
{
    unsigned char key[crypto_sign_PUBLICKEYBYTES];
    if (!read_key(key, why, fault))
        return false;
    if (sig.signature.size() != crypto_sign_BYTES) {
        tell(why, fault, SignatureFault::bad_signature,
             "the signature of " + fileName + " is not " + std::to_string(crypto_sign_BYTES) + " bytes");
        return false;
    }
    // The build enters the signed message as its own line, so a signature made for one build fails
    // for any other.
    const std::string build = "build " + std::to_string(sig.build) + "\n";
    if (!verify_parts(sig.signature, key, {fileName, "\n", build, bytes})) {
        tell(why, fault, SignatureFault::bad_signature, "the signature does not match " + fileName);
        return false;
    }
    // Bytes without their build could never be updated again: only the build that was signed is taken.
    const long marked = build_number_in(bytes);
    if (marked == 0) {
        tell(why, fault, SignatureFault::bad_signature, fileName + " carries no build number");
        return false;
    }
    // Mark and signature must agree exactly: a file marked 1201 but signed as 1202 is refused.
    if (marked != sig.build) {
        tell(why, fault, SignatureFault::bad_signature,
             fileName + " carries build " + std::to_string(marked) + ", not the signed build " +
                 std::to_string(sig.build));
        return false;
    }
    // Without the installed build an older signed release could not be told from a newer one.
    if (installedBuild <= 0) {
        tell(why, fault, SignatureFault::unknown_installed_build,
             "the installed build of " + fileName + " is unknown");
        return false;
    }
    // Equal builds are refused too: with 1200 installed, a signed 1200 gives not_newer and only
    // 1201 or above passes.
    if (sig.build <= installedBuild) {
        tell(why, fault, SignatureFault::not_newer,
             fileName + " build " + std::to_string(sig.build) + " is not newer than the installed build " +
                 std::to_string(installedBuild));
        return false;
    }
    return true;
}
