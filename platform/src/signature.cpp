#include "platform/signature.h"

#include <sodium.h>

#include "fsutil.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/settings.h"

namespace
{

void tell(std::string* why, const std::string& text)
{
    if (why)
        *why = text;
}

} // namespace

bool verify_program_file(const std::string& fileName, const std::string& bytes, const std::string& signature,
                         std::string* why)
{
    if (::sodium_init() < 0) {
        tell(why, "the signature library could not start");
        return false;
    }
    std::string hex = cut_at_nul(trim_blanks(reg_get_value(kUpdaterKey, kSignKeyValue, "")));
    if (hex.empty()) {
        tell(why, "no signing key is configured");
        return false;
    }
    unsigned char key[crypto_sign_PUBLICKEYBYTES];
    std::size_t keyLen = 0;
    const char* end = nullptr;
    if (hex.size() != 2 * crypto_sign_PUBLICKEYBYTES ||
        ::sodium_hex2bin(key, sizeof key, hex.data(), hex.size(), nullptr, &keyLen, &end) != 0 ||
        keyLen != sizeof key || end != hex.data() + hex.size()) {
        tell(why, "the signing key is not 64 hex digits");
        return false;
    }
    if (signature.empty()) {
        tell(why, "the signature of " + fileName + " is missing");
        return false;
    }
    if (signature.size() != crypto_sign_BYTES) {
        tell(why, "the signature of " + fileName + " is not " + std::to_string(crypto_sign_BYTES) + " bytes");
        return false;
    }
    std::string message = fileName + "\n" + bytes;
    if (::crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()),
                                      reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                                      key) != 0) {
        tell(why, "the signature does not match " + fileName);
        return false;
    }
    return true;
}

bool install_program_file(const std::string& targetPath, const std::string& fileName,
                          const std::string& bytes, const std::string& signature, unsigned mode,
                          std::string* why)
{
    if (!verify_program_file(fileName, bytes, signature, why))
        return false;
    if (targetPath.empty() || !fsutil::write_atomic_native(native_path(targetPath), bytes, mode,
                                                           fsutil::ModeRule::keep_executable)) {
        tell(why, "cannot write " + targetPath);
        return false;
    }
    return true;
}
