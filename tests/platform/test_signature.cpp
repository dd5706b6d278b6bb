// Program files are installed only with a good signature under the machine-wide key.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sodium.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fixtures.h"
#include "ordinary_user.h"
#include "platform/registry.h"
#include "platform/settings.h"
#include "platform/signature.h"
#include "sandbox.h"
#include "signing.h"

namespace
{

std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Fixture for each test: a fresh Sandbox, and a new libsodium Ed25519 keypair in raw binary form
// (pk is 32 bytes, sk is 64 bytes); tests turn pk into hex before storing it as the configured
// key.
class Signature : public ::testing::Test
{
  protected:
    Sandbox box;
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];

    void SetUp() override
    {
        // sodium_init returns 0 on first success, 1 if already initialised and -1 on failure, so
        // only a negative result stops the test before a keypair is made.
        ASSERT_GE(sodium_init(), 0);
        crypto_sign_keypair(pk, sk);
    }
    // sodium_bin2hex writes 2n digits plus a terminating NUL, so the buffer is 2n+1 long and
    // pop_back drops the NUL; a 32-byte key gives 64 digits.
    std::string hex(const unsigned char* bin, std::size_t n)
    {
        std::string out(2 * n + 1, '\0');
        sodium_bin2hex(out.data(), out.size(), bin, n);
        out.pop_back();
        return out;
    }
    // Writes the value as given under the machine-wide updater key, where verification reads the
    // signing key, so tests can plant padded, short or non-hex keys.
    void configure(const std::string& value)
    {
        tsupport::set_machine_value(kUpdaterKey, kSignKeyValue, value);
    }
    // Signs name, a newline, then the bytes, so a signature binds the content to its file name;
    // signing "x" and "b" signs "x\nb". Pass another secret key to sign as a different signer.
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
    // Flips the low bit of one content byte, leaving the signature as it was.
    tampered[100] ^= 1;
    std::string flipped = good;
    // Flips one bit of the first signature byte while the content stays intact.
    flipped[0] ^= 1;

    std::string why;
    // With no key configured the call refuses even a correct signature and says why.
    EXPECT_FALSE(verify_program_file("tifvert.lib", bytes, good, &why));
    EXPECT_EQ(why, "no signing key is configured");

    configure("  " + hex(pk, sizeof pk) + " "); // blanks around it as a hand-edited file may have
    struct Case {
        const char* what;
        std::string name, bytes, sig;
        bool ok;
        std::string reason;
    };
    // Each row gives name, content, signature, the expected result and the exact reason. Content,
    // name and signature faults all share the "does not match" reason, while an empty signature
    // and 63- or 65-byte signatures get their own. The empty file shows that zero bytes still
    // verify when signed together with their name.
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
        // Cleared before each call, so a passing case can be expected to leave the reason empty
        // rather than holding the previous row's text.
        why.clear();
        EXPECT_EQ(verify_program_file(c.name, c.bytes, c.sig, &why), c.ok) << c.what;
        EXPECT_EQ(why, c.reason) << c.what;
    }
    EXPECT_TRUE(verify_program_file("tifvert.lib", bytes, good)); // no reason wanted

    // A 62-digit key, a 66-digit key, and a 64-character key whose first pair is not hex all give
    // the same reason, so length and digit checks share one message.
    const std::string badKeys[] = {hex(pk, sizeof pk).substr(0, 62), hex(pk, sizeof pk) + "00",
                                   "zz" + hex(pk, sizeof pk).substr(2)};
    for (const auto& k : badKeys) {
        configure(k);
        EXPECT_FALSE(verify_program_file("tifvert.lib", bytes, good, &why)) << k;
        EXPECT_EQ(why, "the signing key is not 64 hex digits");
    }
    // A well-formed key from another pair: the signature was made with sk, so it is refused.
    configure(hex(pk2, sizeof pk2));
    EXPECT_FALSE(verify_program_file("tifvert.lib", bytes, good, &why));

    // The per-user key is not where the updater's key is read.
    reg_create_key("HKEY_CURRENT_USER\\SOFTWARE\\Quorvane\\tessarindle");
    // The machine-wide value still holds pk2, so this refusal shows that a matching key under the
    // current user is not used in its place.
    reg_set_value("HKEY_CURRENT_USER\\SOFTWARE\\Quorvane\\tessarindle", kSignKeyValue, hex(pk, sizeof pk));
    EXPECT_FALSE(verify_program_file("tifvert.lib", bytes, good));
}

TEST_F(Signature, InstallWritesOnlyVerifiedFiles)
{
    configure(hex(pk, sizeof pk));
    // The Windows path c:\prog\tifvert.lib lands at drive-c/prog/tifvert.lib inside the sandbox
    // root.
    const std::string target = box.root + "/drive-c/prog/tifvert.lib";
    std::filesystem::create_directories(box.root + "/drive-c/prog");
    // Old content is written first, so a refused install can be seen to leave the target
    // untouched.
    std::ofstream(target) << "old program";
    const std::string bytes(3000, 'N');
    std::string why;

    // The content has one byte appended after signing, so the check fails and nothing is written.
    EXPECT_FALSE(install_program_file("c:\\prog\\tifvert.lib", "tifvert.lib", bytes + "!",
                                      sign("tifvert.lib", bytes), 0755, &why));
    EXPECT_EQ(why, "the signature does not match tifvert.lib");
    EXPECT_EQ(slurp(target), "old program");

    // ASSERT, because the content, mode and directory checks that follow only make sense after a
    // successful write.
    ASSERT_TRUE(install_program_file("c:\\prog\\tifvert.lib", "tifvert.lib", bytes,
                                     sign("tifvert.lib", bytes), 0755, &why));
    EXPECT_EQ(slurp(target), bytes);
    EXPECT_EQ(file_mode(target), 0755u);
    // Counts every entry in the folder; only the target may be there after the install.
    int entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(box.root + "/drive-c/prog")) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 1); // no temporary left beside it

    // The folder c:\nofolder does not exist and is not created; the reason quotes the path as the
    // caller gave it.
    EXPECT_FALSE(install_program_file("c:\\nofolder\\x", "x", "b", sign("x", "b"), 0755, &why));
    EXPECT_EQ(why, "cannot write c:\\nofolder\\x");
}

// A program file the user protected is not replaced by an update, however good its signature; the
// refusal is told as a failed write.
TEST_F(Signature, AProtectedProgramFileStaysAsItIs)
{
    // Lets the ordinary user that the next step runs as create files inside the sandbox.
    ASSERT_TRUE(box.openToEveryone());
    const std::string target = box.root + "/drive-c/prog/vantor";
    const std::string bytes(3000, 'N');
    std::string why;
    configure(hex(pk, sizeof pk));
    // Runs as a non-root user, who cannot write a 0555 file; it passes only if the chmod works,
    // the install refuses and the reason is the failed write.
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
    // Every entry must be the target itself, so no temporary file is left beside it.
    for (const auto& e : std::filesystem::directory_iterator(box.root + "/drive-c/prog"))
        EXPECT_EQ(e.path(), target) << "left behind";
}

// The signature is checked with the message hashed in parts; it accepts and refuses exactly what
// libsodium's own check of the whole message does, forged and malleated signatures and weak keys included.
TEST_F(Signature, CheckedInPartsAsLibsodiumChecksTheWholeMessage)
{
    tsupport::SigningKey key;
    // The content is just over 70000 bytes, so the message spans more than one part when hashed in
    // pieces.
    const std::string name = "tifvert.lib", bytes = std::string(70000, 'b') + "tail";
    const std::string message = name + "\n" + bytes, good = key.sign(name, bytes);
    // Returns a copy of the good signature with one byte XORed; bytes 0 to 31 are R and 32 to 63
    // are S, so offsets 3, 40 and 63 alter R, S and the top bit of S.
    auto with = [&](std::size_t at, unsigned char x) {
        std::string s = good;
        s[at] = static_cast<char>(static_cast<unsigned char>(s[at]) ^ x);
        return s;
    };
    // S + L, the same point for the group: a second form of a good signature.
    std::string malleated = good;
    static const unsigned char order[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                            0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                            0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
    // Adds the table to the S half byte by byte, least significant first, carrying into the next
    // byte; a carry out of the last byte is dropped.
    unsigned carry = 0;
    for (int i = 0; i < 32; ++i) {
        carry += static_cast<unsigned char>(malleated[32 + i]) + order[i];
        malleated[32 + i] = static_cast<char>(carry & 0xff);
        carry >>= 8;
    }
    const std::string identity = std::string(1, '\x01') + std::string(31, '\0'); // a point of small order
    const struct {
        const char* what;
        std::string signature;
        std::string publicKey;
    } cases[] = {
        {"good", good, std::string(reinterpret_cast<const char*>(key.pk), 32)},
        {"R changed", with(3, 0x10), std::string(reinterpret_cast<const char*>(key.pk), 32)},
        {"S changed", with(40, 0x01), std::string(reinterpret_cast<const char*>(key.pk), 32)},
        {"S top bit", with(63, 0x80), std::string(reinterpret_cast<const char*>(key.pk), 32)},
        {"S plus the group order", malleated, std::string(reinterpret_cast<const char*>(key.pk), 32)},
        {"all zero", std::string(64, '\0'), std::string(reinterpret_cast<const char*>(key.pk), 32)},
        {"identity R, zero S", identity + std::string(32, '\0'), identity},
        {"key of small order", good, identity},
        {"key off the curve", good, std::string(32, '\xff')},
    };
    for (const auto& c : cases) {
        // Each case configures its own public key, so the weak and off-curve keys reach the code
        // under test.
        configure(hex(reinterpret_cast<const unsigned char*>(c.publicKey.data()), 32));
        // The reference verdict comes from libsodium's own check over the whole
        // name-newline-content message at once.
        const bool sodium = crypto_sign_verify_detached(
                                reinterpret_cast<const unsigned char*>(c.signature.data()),
                                reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                                reinterpret_cast<const unsigned char*>(c.publicKey.data())) == 0;
        EXPECT_EQ(verify_program_file(name, bytes, c.signature), sodium) << c.what;
        // Also requires that libsodium accepts only the good row, so a row cannot pass just
        // because both checks wrongly accept it.
        EXPECT_EQ(sodium, std::string(c.what) == "good") << c.what;
    }
}

TEST_F(Signature, UpdateSignedWithItsBuildNumber)
{
    tsupport::SigningKey key;
    configure(key.hex());
    // A program of build `n`, its mark where a compiler leaves it, among the program's own bytes.
    auto of_build = [](long n) {
        return "\x7f"
               "ELF" +
               std::string(1000, 'p') + std::string(kBuildMark) + std::to_string(n) + ";" +
               std::string(200000, 'u');
    };
    const std::string bytes = of_build(380);
    const std::string unmarked(200000, 'u');
    // Places the build mark right after the header, so it is found at the very start of the
    // content.
    const std::string marked = "\x7f"
                               "ELF" +
                               std::string(kBuildMark) + "380;" + unmarked;
    // The build number read from the ".sig".
    const struct {
        const char* what;
        std::string sigFile;
        long build;
        std::string reason;
        SignatureFault fault = SignatureFault::bad_signature;
    } files[] = {
        {"digits", key.signUpdate("vantor", 380, bytes), 380, "", SignatureFault::none},
        {"CR LF after them", key.signUpdate("vantor", 380, bytes).substr(0, 67) + "\r\n", 380, "",
         SignatureFault::none},
        {"none after the signature", key.sign("vantor", bytes), 0,
         "the signature of vantor names no build number"},
        {"not a number", key.sign("vantor", bytes) + "38x", 0,
         "the signature of vantor names no build number"},
        {"zero", key.sign("vantor", bytes) + "0", 0, "the signature of vantor names no build number"},
        {"ten digits", key.sign("vantor", bytes) + "1234567890", 0,
         "the signature of vantor names no build number"},
        {"blank before it", key.sign("vantor", bytes) + " 380", 0,
         "the signature of vantor names no build number"},
        {"nothing at all", "", 0, "the signature of vantor is missing", SignatureFault::no_signature},
    };
    for (const auto& f : files) {
        UpdateSignature sig;
        std::string why;
        // Starts at none, so a successful read must report none and a failed read must set its
        // fault.
        SignatureFault fault = SignatureFault::none;
        EXPECT_EQ(read_update_signature("vantor", f.sigFile, sig, &why, &fault), f.reason.empty()) << f.what;
        EXPECT_EQ(why, f.reason) << f.what;
        EXPECT_EQ(fault, f.fault) << f.what;
        if (f.reason.empty()) {
            EXPECT_EQ(sig.build, f.build) << f.what;
        }
    }

    // Keeps the first 64 bytes of a signed update as the signature and sets the build separately,
    // so a row can claim a different build from the one signed.
    auto update = [&](const std::string& signature, long build) {
        UpdateSignature sig;
        sig.signature = signature.substr(0, 64);
        sig.build = build;
        return sig;
    };
    const std::string signedMarked = key.signUpdate("vantor", 380, marked);
    // An installed build of 0 means it is unknown. The rows show that a bad signature is reported
    // before an unknown installed build is, and that content without a complete mark is refused
    // before the installed build is looked at. A complete mark must equal the signed build, and
    // the signed build must exceed the installed one (380 against 380 is refused).
    const struct {
        const char* what;
        std::string bytes;
        UpdateSignature sig;
        long installed;
        std::string reason;
        SignatureFault fault = SignatureFault::bad_signature;
    } cases[] = {
        {"newer", bytes, update(key.signUpdate("vantor", 380, bytes), 380), 379, "", SignatureFault::none},
        {"marked at its start with its own build", marked, update(signedMarked, 380), 372, "",
         SignatureFault::none},
        // Installed, such bytes would leave no build to compare the next update with.
        {"signed, but carrying no build number", unmarked,
         update(key.signUpdate("vantor", 380, unmarked), 380), 372, "vantor carries no build number"},
        {"signed, carrying no build number, installed build unknown", unmarked,
         update(key.signUpdate("vantor", 380, unmarked), 380), 0, "vantor carries no build number"},
        {"signed, its mark unfinished", unmarked + std::string(kBuildMark) + "380",
         update(key.signUpdate("vantor", 380, unmarked + std::string(kBuildMark) + "380"), 380), 372,
         "vantor carries no build number"},
        // An older signed release must not pass for want of a build to compare it with.
        {"unknown installed build", bytes, update(key.signUpdate("vantor", 380, bytes), 380), 0,
         "the installed build of vantor is unknown", SignatureFault::unknown_installed_build},
        {"the installed build again", bytes, update(key.signUpdate("vantor", 380, bytes), 380), 380,
         "vantor build 380 is not newer than the installed build 380", SignatureFault::not_newer},
        {"an older build", of_build(371), update(key.signUpdate("vantor", 371, of_build(371)), 371), 372,
         "vantor build 371 is not newer than the installed build 372", SignatureFault::not_newer},
        {"another build number than signed", of_build(371),
         update(key.signUpdate("vantor", 371, of_build(371)), 390), 372,
         "the signature does not match vantor"},
        {"signed without a build number", bytes, update(key.sign("vantor", bytes), 380), 372,
         "the signature does not match vantor"},
        {"the other program's", bytes, update(key.signUpdate("quarnel", 380, bytes), 380), 372,
         "the signature does not match vantor"},
        {"a forged older build, installed build unknown", of_build(371),
         update(key.sign("vantor", of_build(371)), 371), 0, "the signature does not match vantor"},
        {"marked with another build", marked, update(key.signUpdate("vantor", 381, marked), 381), 372,
         "vantor carries build 380, not the signed build 381"},
        {"marked with another, older build", marked, update(key.signUpdate("vantor", 371, marked), 371), 372,
         "vantor carries build 380, not the signed build 371"},
        {"a short signature", bytes, update(key.signUpdate("vantor", 380, bytes).substr(0, 63), 380), 372,
         "the signature of vantor is not 64 bytes"},
    };
    for (const auto& c : cases) {
        std::string why;
        SignatureFault fault = SignatureFault::none;
        EXPECT_EQ(verify_update_file("vantor", c.bytes, c.sig, c.installed, &why, &fault), c.reason.empty())
            << c.what;
        EXPECT_EQ(why, c.reason) << c.what;
        EXPECT_EQ(fault, c.fault) << c.what;
    }

    // A key that cannot check anything, told by its own kind, before the download and after it.
    const struct {
        const char* key;
        SignatureFault fault;
        const char* reason;
    } keysThatCannotCheck[] = {
        {"", SignatureFault::no_key, "no signing key is configured"},
        {"00ff", SignatureFault::malformed_key, "the signing key is not 64 hex digits"},
    };
    // A correctly signed build-380 update, so any refusal below comes from the key alone.
    const UpdateSignature good = update(key.signUpdate("vantor", 380, bytes), 380);
    for (const auto& k : keysThatCannotCheck) {
        configure(k.key);
        std::string why;
        SignatureFault fault = SignatureFault::none;
        // signing_key_ready reports the same reason and fault that verifying with this key would,
        // without any content to check.
        EXPECT_FALSE(signing_key_ready(&why, &fault)) << k.key;
        EXPECT_EQ(why, k.reason);
        EXPECT_EQ(fault, k.fault);
        // Reset between the two calls, so the second call's reason and fault are known to be its
        // own.
        why.clear();
        fault = SignatureFault::none;
        EXPECT_FALSE(verify_update_file("vantor", bytes, good, 372, &why, &fault)) << k.key;
        EXPECT_EQ(why, k.reason);
        EXPECT_EQ(fault, k.fault);
    }
}

TEST_F(Signature, BuildNumberOfAProgramFile)
{
    const std::string mark(kBuildMark);
    const struct {
        const char* what;
        std::string bytes;
        long build;
    } cases[] = {
        {"marked",
         "\x7f"
         "ELF" +
             mark + "372;" + std::string(10, '\0'),
         372},
        {"after an unfinished mark",
         mark + std::string(1, '\0') + mark + "12" + std::string(1, '\0') + mark + "373;", 373},
        {"no end", mark + "372", 0},
        {"no digits", mark + ";", 0},
        {"too many digits", mark + "1234567890;", 0},
        {"no mark", std::string(5000, 'x'), 0},
        {"empty", "", 0},
    };
    const std::string file = box.root + "/program";
    for (const auto& c : cases) {
        EXPECT_EQ(build_number_in(c.bytes), c.build) << c.what;
        // The same bytes are written to a file, so the file reader must agree with the in-memory
        // reader.
        ASSERT_TRUE(tsupport::write_file(file, c.bytes));
        std::string why;
        EXPECT_EQ(program_build_number(file, &why), c.build) << c.what;
        // The reason is empty when a build is found, otherwise "<path> carries no build number".
        EXPECT_EQ(why, c.build ? "" : file + " carries no build number") << c.what;
    }
    // A mark across the blocks in which a large program is read.
    for (std::size_t at : {std::size_t{65536 - 3}, 65536 - mark.size(), std::size_t{3 * 65536 - 1}}) {
        ASSERT_TRUE(tsupport::write_file(file, std::string(at, 'p') + mark + "374;" + std::string(100, 'q')));
        EXPECT_EQ(program_build_number(file), 374) << at;
    }
    // A file that cannot be read is told from one without a mark.
    std::string why;
    // A read failure also returns 0, but its reason carries the system error text in parentheses.
    EXPECT_EQ(program_build_number(box.root + "/missing", &why), 0);
    EXPECT_EQ(why, box.root + "/missing cannot be read (No such file or directory)");
    EXPECT_EQ(program_build_number(box.root, &why), 0);
    EXPECT_EQ(why, box.root + " cannot be read (Is a directory)");
    ASSERT_TRUE(box.openToEveryone());
    const auto unreadable = tsupport::as_ordinary_user([&] {
        const std::string own = box.root + "/home/own";
        std::string said;
        // As the ordinary user the file is written and then set to 0311, so its owner may not read
        // it and the reason must be "Permission denied".
        return tsupport::write_file(own, mark + "372;") && ::chmod(own.c_str(), 0311) == 0 &&
               program_build_number(own, &said) == 0 && said == own + " cannot be read (Permission denied)";
    });
    // NE rather than EQ, so a run with no ordinary user to switch to still passes.
    EXPECT_NE(unreadable, tsupport::UserStep::failed);
    // The signed build mark a program embeds reads back as its number.
    constexpr auto embedded = build_mark<372>();
    // The constexpr mark built for build 372 must read back as 372 through the same scanner.
    EXPECT_EQ(build_number_in(std::string(embedded.data(), embedded.size())), 372);
}

// A large download is checked where it lies: the check adds no copy of it to the memory the program
// uses at its peak, for a program file and for the updater's file alike.
TEST_F(Signature, ALargeFileIsCheckedWithoutACopyOfIt)
{
    tsupport::SigningKey key;
    configure(key.hex());
    // 40 MiB of content, large enough that a copy would show clearly in peak memory.
    constexpr std::size_t size = 40u << 20;
    // The kilobytes of a line of /proc/self/status.
    auto status_kb = [](const char* name) {
        std::ifstream in("/proc/self/status");
        for (std::string line; std::getline(in, line);)
            if (line.rfind(name, 0) == 0)
                return std::stol(line.substr(std::strlen(name)));
        return -1L;
    };
    for (const bool update : {false, true}) {
        // Each variant runs in its own child process, so its peak memory is measured apart from
        // the test runner and from the other variant.
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            std::string bytes(size, 'v');
            if (update) {
                // The updater's file carries its build: found at its very end, it is sought through all.
                const std::string mark = std::string(kBuildMark) + "380;";
                // The mark is placed at the very end, so finding it means scanning all 40 MiB.
                bytes.replace(size - mark.size(), mark.size(), mark);
            }
            const std::string sig = update ? key.signUpdate("vantor", 380, bytes) : key.sign("vantor", bytes);
            UpdateSignature parsed;
            read_update_signature("vantor", sig, parsed);
            // The peak starts again from what is in use now (the file's bytes).
            std::ofstream("/proc/self/clear_refs") << "5";
            const long inUse = status_kb("VmRSS:");
            const bool ok = update ? verify_update_file("vantor", bytes, parsed, 372)
                                   : verify_program_file("vantor", bytes, sig);
            const long peak = status_kb("VmHWM:");
            // A copy would add the file's 40 MB.
            ::_exit(!ok ? 1 : inUse < 0 || peak - inUse > 16 * 1024 ? 2 : 0);
        }
        int ws = 0;
        ASSERT_EQ(::waitpid(pid, &ws, 0), pid);
        // The child must exit normally; a crash or signal fails here instead of being read as an
        // exit status.
        ASSERT_TRUE(WIFEXITED(ws));
        EXPECT_EQ(WEXITSTATUS(ws), 0)
            << (update ? "update: " : "program file: ") << (WEXITSTATUS(ws) == 2 ? "copied" : "refused");
    }
}

} // namespace
