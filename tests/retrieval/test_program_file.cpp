// The program-file fetch: a present file is used as it is; a missing one comes from the product web
// server or else the company web server, and only with a good signature.
#include <sodium.h>
#include <sys/stat.h>

#include "platform/signature.h"
#include "retrieval/national/hosts.h"
#include "retrieval/retrievers.h"
#include "retrieval_env.h"

namespace
{

// The status tests count; it is shown once for each server tried.
const char* kStatus = "Downloading the USPTO update please wait!!!";

// Each test gets a fresh signing key pair, with its public half stored as the machine value the
// fetcher checks signatures against, and the program folder redirected to a temporary one.
class ProgramFileFetch : public ::testing::Test
{
  protected:
    RetrievalEnv env;
    tsupport::TempDir programFolder;
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    const std::string program = "#!/bin/sh\necho converter\n";

    void SetUp() override
    {
        // sodium_init returns 0 on first use and 1 if already initialised, so only a negative
        // result is a failure.
        ASSERT_GE(sodium_init(), 0);
        crypto_sign_keypair(pk, sk);
        // sodium_bin2hex writes two characters per byte plus a terminating NUL, hence the buffer
        // size.
        char hex[2 * crypto_sign_PUBLICKEYBYTES + 1];
        sodium_bin2hex(hex, sizeof hex, pk, sizeof pk);
        tsupport::set_machine_value(kUpdaterKey, kSignKeyValue, hex);
        programFolderOverride = programFolder.path();
    }

    // The signed message is the file name, a newline, then the bytes, so a signature made for one
    // name does not verify for another. The detached signature is returned as its raw
    // crypto_sign_BYTES bytes, which is what the ".sig" route serves.
    std::string sign(const std::string& name, const std::string& bytes) const
    {
        const std::string message = name + "\n" + bytes;
        unsigned char sig[crypto_sign_BYTES];
        crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                             message.size(), sk);
        return std::string(reinterpret_cast<const char*>(sig), sizeof sig);
    }
    void serve(const char* host, const std::string& bytes, const std::string& signature)
    {
        env.server.route(host, "/tifvert.lib", tsupport::Reply::bytes(bytes));
        env.server.route(host, "/tifvert.lib.sig", tsupport::Reply::bytes(signature));
    }
    std::string target() const { return programFolder.file("tifvert.lib"); }
};

// An existing file counts as present even at zero bytes: no request is made, no status is shown,
// and the file is left as it is.
TEST_F(ProgramFileFetch, PresentFileEvenEmptyIsUsedWithoutARequest)
{
    ASSERT_TRUE(tsupport::write_file(target(), ""));
    fetch_program_file(env.form, "tifvert.lib", kStatus);
    EXPECT_TRUE(env.server.requests("*").empty());
    EXPECT_TRUE(env.view.statuses.empty());
    EXPECT_EQ(tsupport::file_size(target()), 0);
}

TEST_F(ProgramFileFetch, FallsBackToTheCompanyServerWithASignedFile)
{
    // The product server drops the connection, so the company server is tried. The product server
    // is asked only for the file, never its signature, and the company server is asked for both.
    // The stored file gets mode 0755.
    env.server.route(hosts::kProductWeb, "/tifvert.lib", tsupport::Reply::dropped());
    serve(hosts::kCompanyWeb, program, sign("tifvert.lib", program));
    fetch_program_file(env.form, "tifvert.lib", kStatus);

    ASSERT_TRUE(tsupport::file_exists(target()));
    EXPECT_EQ(tsupport::read_file(target()), program);
    struct stat st {
    };
    ASSERT_EQ(::stat(target().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    EXPECT_EQ(env.countStatus(kStatus), 2u);
    EXPECT_EQ(env.server.requests(hosts::kProductWeb, "/tifvert.lib").size(), 1u);
    EXPECT_EQ(env.server.requests(hosts::kCompanyWeb, "/tifvert.lib").size(), 2u); // the file and its ".sig"
    EXPECT_EQ(files_starting(programFolder.path(), "").size(), 1u);                // no temporary name left

    // Once stored it is never fetched again.
    env.server.clearRequests();
    // Once stored, the file is never requested again.
    fetch_program_file(env.form, "tifvert.lib", kStatus);
    EXPECT_TRUE(env.server.requests("*").empty());
}

// When the product server gives a correctly signed file, that file is stored. The company server,
// though it serves a signed "other", is never asked.
TEST_F(ProgramFileFetch, ProductServerFirstWhenItAnswers)
{
    serve(hosts::kProductWeb, program, sign("tifvert.lib", program));
    serve(hosts::kCompanyWeb, "other", sign("tifvert.lib", "other"));
    fetch_program_file(env.form, "tifvert.lib", kStatus);
    EXPECT_EQ(tsupport::read_file(target()), program);
    EXPECT_TRUE(env.server.requests(hosts::kCompanyWeb).empty());
    EXPECT_EQ(env.countStatus(kStatus), 1u);
}

// The PROXYUSERID value is sent only as Basic proxy credentials. The request goes to the proxy
// with the absolute URL as its target and carries no Authorization header.
TEST_F(ProgramFileFetch, ProxySecurityPrefixGoesToTheProxyOnly)
{
    env.set("PROXYUSERID", "user:secret@");
    env.server.requireProxyAuth("Basic", "user", "secret");
    serve(hosts::kProductWeb, program, sign("tifvert.lib", program));
    fetch_program_file(env.form, "tifvert.lib", kStatus);
    EXPECT_TRUE(tsupport::file_exists(target()));
    const auto asked = tsupport::answered(env.server.requests(hosts::kProductWeb, "/tifvert.lib"));
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked[0].target, std::string("http://") + hosts::kProductWeb + "/tifvert.lib");
    EXPECT_EQ(asked[0].header("Proxy-Authorization"), "Basic dXNlcjpzZWNyZXQ="); // user:secret
    EXPECT_FALSE(asked[0].hasHeader("Authorization"));
}

TEST_F(ProgramFileFetch, TamperedUnsignedOrMisnamedFilesAreNotStored)
{
    struct Case {
        const char* what;
        std::string bytes, signature;
        bool sigMissing;
    };
    const std::string signature = sign("tifvert.lib", program);
    const std::vector<Case> cases = {
        {"tampered", program + "rm -rf ~\n", signature, false},
        {"unsigned", program, "", true},
        {"signed for another name", program, sign("pressel.lib", program), false},
        {"error page", "<html>404</html>", signature, false},
    };
    // Both servers serve the same bad case, so the fetch falls back to the company server and
    // fails there too. Nothing is stored, no temporary file remains, and the company server is
    // asked at least once. The error-page case fails because its bytes are not the signed program.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        env.server.clearRoutes();
        env.server.clearRequests();
        for (const char* host : {hosts::kProductWeb, hosts::kCompanyWeb}) {
            env.server.route(host, "/tifvert.lib", tsupport::Reply::bytes(c.bytes));
            env.server.route(host, "/tifvert.lib.sig",
                             c.sigMissing ? tsupport::Reply::dropped() : tsupport::Reply::bytes(c.signature));
        }
        fetch_program_file(env.form, "tifvert.lib", kStatus);
        EXPECT_FALSE(tsupport::file_exists(target()));
        EXPECT_TRUE(files_starting(programFolder.path(), "").empty());
        EXPECT_EQ(env.server.requests(hosts::kCompanyWeb, "/tifvert.lib").size() >= 1, true);
    }
}

// An error status is no file, even when its body is the signed program: its signature is not asked for,
// and the next server's success is what is stored.
TEST_F(ProgramFileFetch, AnErrorStatusIsNoFileEvenWithTheSignedBytes)
{
    // The product server's 500 carries the signed program, yet its signature is never requested.
    // The company server's file is good, but its valid signature comes behind a 404, so nothing is
    // stored.
    env.server.route(hosts::kProductWeb, "/tifvert.lib", tsupport::Reply::error(500, program));
    env.server.route(hosts::kProductWeb, "/tifvert.lib.sig",
                     tsupport::Reply::bytes(sign("tifvert.lib", program)));
    const std::string other = program + "echo from the company server\n";
    env.server.route(hosts::kCompanyWeb, "/tifvert.lib", tsupport::Reply::bytes(other));
    env.server.route(hosts::kCompanyWeb, "/tifvert.lib.sig",
                     tsupport::Reply::error(404, sign("tifvert.lib", other)));
    fetch_program_file(env.form, "tifvert.lib", kStatus);
    EXPECT_FALSE(tsupport::file_exists(target())) << "a signature behind an error status was taken";
    EXPECT_TRUE(env.server.requests(hosts::kProductWeb, "/tifvert.lib.sig").empty());
    EXPECT_TRUE(files_starting(programFolder.path(), "").empty());

    // Once the company signature is served with success, a new call fetches again and stores the
    // company file; the earlier failure left nothing behind to block it.
    env.server.route(hosts::kCompanyWeb, "/tifvert.lib.sig",
                     tsupport::Reply::bytes(sign("tifvert.lib", other)));
    fetch_program_file(env.form, "tifvert.lib", kStatus);
    EXPECT_EQ(tsupport::read_file(target()), other);
}

// With every request dropped, each call tries both servers and shows the status once per server.
// Two calls therefore make two requests to each server and show four statuses.
TEST_F(ProgramFileFetch, BothServersFailingLeaveNothingAndAreAskedAgainNextTime)
{
    env.server.setDefault(tsupport::Reply::dropped());
    fetch_program_file(env.form, "tifvert.lib", kStatus);
    EXPECT_FALSE(tsupport::file_exists(target()));
    fetch_program_file(env.form, "tifvert.lib", kStatus);
    EXPECT_EQ(env.server.requests(hosts::kProductWeb, "/tifvert.lib").size(), 2u);
    EXPECT_EQ(env.server.requests(hosts::kCompanyWeb, "/tifvert.lib").size(), 2u);
    EXPECT_EQ(env.countStatus(kStatus), 4u);
}

} // namespace
