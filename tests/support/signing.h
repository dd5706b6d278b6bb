#pragma once
// Signs program files as the maker's release step does, with a key pair made at test time: a program
// file's ".sig" is the Ed25519 signature of its name, a line feed and its bytes; the updater's ".sig" is
// the signature of its name, a line feed, "build ", the build number, a line feed and its bytes,
// followed by the build number in decimal.
#include <sodium.h>
#include <stdexcept>
#include <string>

namespace tsupport
{

struct SigningKey {
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];

    SigningKey()
    {
        if (sodium_init() < 0)
            throw std::runtime_error("libsodium does not start");
        crypto_sign_keypair(pk, sk);
    }
    // The public key as SIGNKEY holds it.
    std::string hex() const
    {
        char out[2 * crypto_sign_PUBLICKEYBYTES + 1];
        sodium_bin2hex(out, sizeof out, pk, sizeof pk);
        return out;
    }
    // The 64 bytes that sign `message`.
    std::string signMessage(const std::string& message) const
    {
        std::string sig(crypto_sign_BYTES, '\0');
        crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr,
                             reinterpret_cast<const unsigned char*>(message.data()), message.size(), sk);
        return sig;
    }
    // The ".sig" of a program file.
    std::string sign(const std::string& name, const std::string& bytes) const
    {
        return signMessage(name + "\n" + bytes);
    }
    // The ".sig" of the updater's program file: signed with `build`, which follows the signature.
    std::string signUpdate(const std::string& name, long build, const std::string& bytes) const
    {
        return signMessage(name + "\nbuild " + std::to_string(build) + "\n" + bytes) + std::to_string(build) +
               "\n";
    }
};

} // namespace tsupport
