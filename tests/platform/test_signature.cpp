// Program files are installed only with a good signature under the machine-wide key.
#include <filesystem>
#include <fstream>
#include <sodium.h>
#include <sstream>

#include "fixtures.h"
#include "ordinary_user.h"
#include "platform/registry.h"
#include "platform/settings.h"
#include "platform/signature.h"
#include "sandbox.h"

namespace
{

std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class Signature : public ::testing::Test
{
  protected:
    Sandbox box;
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];

    void SetUp() override
    {
        ASSERT_GE(sodium_init(), 0);
        crypto_sign_keypair(pk, sk);
    }
    std::string hex(const unsigned char* bin, std::size_t n)
    {
        std::string out(2 * n + 1, '\0');
        sodium_bin2hex(out.data(), out.size(), bin, n);
        out.pop_back();
        return out;
    }
    void configure(const std::string& value)
    {
        tsupport::set_machine_value(kUpdaterKey, kSignKeyValue, value);
    }
    std::string sign(const std::string& name, const std::string& bytes, const unsigned char* key = nullptr)
    {
        std::string msg = name + "\n" + bytes;
        std::string sig(crypto_sign_BYTES, '\0');
        crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr,
                             reinterpret_cast<const unsigned char*>(msg.data()), msg.size(), key ? key : sk);
        return sig;
    }
};

TEST_F(Signature, AcceptAndRefuse)
{
    const std::string bytes = std::string("\x7f"
                                          "ELF",
                                          4) +
                              std::string(5000, '\x01');
    const std::string good = sign("tifvert.lib", bytes);
    unsigned char pk2[crypto_sign_PUBLICKEYBYTES], sk2[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(pk2, sk2);
    std::string tampered = bytes;
    tampered[100] ^= 1;
    std::string flipped = good;
    flipped[0] ^= 1;

    std::string why;
    EXPECT_FALSE(verify_program_file("tifvert.lib", bytes, good, &why));
    EXPECT_EQ(why, "no signing key is configured");

    configure("  " + hex(pk, sizeof pk) + " "); // blanks around it as a hand-edited file may have
    struct Case {
        const char* what;
        std::string name, bytes, sig;
        bool ok;
        std::string reason;
    };
    const Case cases[] = {
        {"good", "tifvert.lib", bytes, good, true, ""},
        {"tampered byte", "tifvert.lib", tampered, good, false, "the signature does not match tifvert.lib"},
        {"wrong name", "pressel.lib", bytes, good, false, "the signature does not match pressel.lib"},
        {"flipped signature", "tifvert.lib", bytes, flipped, false,
         "the signature does not match tifvert.lib"},
        {"other signer", "tifvert.lib", bytes, sign("tifvert.lib", bytes, sk2), false,
         "the signature does not match tifvert.lib"},
        {"missing", "tifvert.lib", bytes, "", false, "the signature of tifvert.lib is missing"},
        {"short", "tifvert.lib", bytes, good.substr(0, 63), false,
         "the signature of tifvert.lib is not 64 bytes"},
        {"long", "tifvert.lib", bytes, good + "x", false, "the signature of tifvert.lib is not 64 bytes"},
        {"empty file", "vantor", "", sign("vantor", ""), true, ""},
    };
    for (const auto& c : cases) {
        why.clear();
        EXPECT_EQ(verify_program_file(c.name, c.bytes, c.sig, &why), c.ok) << c.what;
        EXPECT_EQ(why, c.reason) << c.what;
    }
    EXPECT_TRUE(verify_program_file("tifvert.lib", bytes, good)); // no reason wanted

    const std::string badKeys[] = {hex(pk, sizeof pk).substr(0, 62), hex(pk, sizeof pk) + "00",
                                   "zz" + hex(pk, sizeof pk).substr(2)};
    for (const auto& k : badKeys) {
        configure(k);
        EXPECT_FALSE(verify_program_file("tifvert.lib", bytes, good, &why)) << k;
        EXPECT_EQ(why, "the signing key is not 64 hex digits");
    }
    configure(hex(pk2, sizeof pk2));
    EXPECT_FALSE(verify_program_file("tifvert.lib", bytes, good, &why));

    // The per-user key is not where the updater's key is read.
    reg_create_key("HKEY_CURRENT_USER\\SOFTWARE\\Quorvane\\tessarindle");
    reg_set_value("HKEY_CURRENT_USER\\SOFTWARE\\Quorvane\\tessarindle", kSignKeyValue, hex(pk, sizeof pk));
    EXPECT_FALSE(verify_program_file("tifvert.lib", bytes, good));
}

TEST_F(Signature, InstallWritesOnlyVerifiedFiles)
{
    configure(hex(pk, sizeof pk));
    const std::string target = box.root + "/drive-c/prog/tifvert.lib";
    std::filesystem::create_directories(box.root + "/drive-c/prog");
    std::ofstream(target) << "old program";
    const std::string bytes(3000, 'N');
    std::string why;

    EXPECT_FALSE(install_program_file("c:\\prog\\tifvert.lib", "tifvert.lib", bytes + "!",
                                      sign("tifvert.lib", bytes), 0755, &why));
    EXPECT_EQ(why, "the signature does not match tifvert.lib");
    EXPECT_EQ(slurp(target), "old program");

    ASSERT_TRUE(install_program_file("c:\\prog\\tifvert.lib", "tifvert.lib", bytes,
                                     sign("tifvert.lib", bytes), 0755, &why));
    EXPECT_EQ(slurp(target), bytes);
    EXPECT_EQ(file_mode(target), 0755u);
    int entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(box.root + "/drive-c/prog")) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 1); // no temporary left beside it

    EXPECT_FALSE(install_program_file("c:\\nofolder\\x", "x", "b", sign("x", "b"), 0755, &why));
    EXPECT_EQ(why, "cannot write c:\\nofolder\\x");
}

// A program file the user protected is not replaced by an update, however good its signature; the
// refusal is told as a failed write.
TEST_F(Signature, AProtectedProgramFileStaysAsItIs)
{
    ASSERT_TRUE(box.openToEveryone());
    const std::string target = box.root + "/drive-c/prog/vantor";
    const std::string bytes(3000, 'N');
    std::string why;
    configure(hex(pk, sizeof pk));
    const auto result = tsupport::as_ordinary_user([&] {
        std::filesystem::create_directories(box.root + "/drive-c/prog");
        std::ofstream(target) << "old program";
        return ::chmod(target.c_str(), 0555) == 0 &&
               !install_program_file("c:\\prog\\vantor", "vantor", bytes, sign("vantor", bytes), 0755,
                                     &why) &&
               why == "cannot write c:\\prog\\vantor";
    });
    if (result == tsupport::UserStep::no_ordinary_user)
        GTEST_SKIP() << "running as root, and root cannot become nobody to meet a protected file";
    EXPECT_EQ(result, tsupport::UserStep::passed);
    EXPECT_EQ(slurp(target), "old program");
    EXPECT_EQ(file_mode(target), 0555u);
    for (const auto& e : std::filesystem::directory_iterator(box.root + "/drive-c/prog"))
        EXPECT_EQ(e.path(), target) << "left behind";
}

} // namespace
