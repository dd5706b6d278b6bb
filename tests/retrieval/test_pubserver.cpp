// The publication-server route and the Japanese-document retriever: an https address from the maker's
// lookup server, the document fetched from it, and the size and "%PDF" tests.
#include "lookup_env.h"
#include "retrieval/retrievers.h"

namespace
{

// The PDF folder exists before each test, and target is the path pubserver_download must return on
// success.
class Pubserver : public ::testing::Test
{
  protected:
    LookupEnv env;
    std::string target;

    void SetUp() override
    {
        make_dir(env.pdfDir());
        target = "c:\\pdf\\EP1234567.pdf";
    }
    // Sets the lookup server's /ps.asp reply, the text the document address is taken from.
    void link(const std::string& reply)
    {
        env.server.route(hosts::kLookup, "/ps.asp", tsupport::Reply::text(reply));
    }
    // Returns the target on success and an empty string otherwise.
    std::string run()
    {
        std::string patR = "EP1234567";
        return pubserver_download(env.form, patR, target, "unused");
    }
};

// A body is kept only if it is a PDF of at least 850 bytes: 849 fails and 850 passes. A 900-byte
// HTML page fails despite its size. "%PDF" alone or an empty body fails too. The stored file is
// removed before each case so the cache never answers.
TEST_F(Pubserver, SizeAndPdfTests)
{
    struct Case {
        std::string body;
        bool kept;
    };
    // The HTML is cut to exactly 900 bytes, so only its content, not its size, can fail it.
    std::string html = "<html><body>" + std::string(900, 'x') + "</body></html>";
    html.resize(900);
    const Case cases[] = {
        {sized_pdf(849), false}, {sized_pdf(850), true}, {html, false}, {"%PDF", false}, {"", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body.size());
        tsupport::run_command({"rm", "-f", env.pdf("EP1234567.pdf")});
        link("https://docs.example/EP1234567.pdf");
        env.server.route("docs.example", "/EP1234567.pdf", tsupport::Reply::pdf(c.body));
        const std::string result = run();
        EXPECT_EQ(result, c.kept ? target : "");
        EXPECT_EQ(env.hasFile("EP1234567.pdf"), c.kept);
        EXPECT_EQ(env.view.statusText,
                  c.kept ? "EP1234567 Patent downloaded (Publication server)" : "EP1234567 Patent not found");
    }
    const auto looked = env.server.requests(hosts::kLookup);
    ASSERT_FALSE(looked.empty());
    // The lookup asks with PN= and the number, and the request timeout is left at 60.
    EXPECT_EQ(looked[0].query, "PN=EP1234567");
    EXPECT_EQ(env.form.Inet1.RequestTimeout, 60);
}

// A stored 900-byte file is returned as the target with no request made.
TEST_F(Pubserver, ExistingTargetNeedsNoRequest)
{
    ASSERT_TRUE(tsupport::write_file(env.pdf("EP1234567.pdf"), sized_pdf(900)));
    EXPECT_EQ(run(), target);
    EXPECT_TRUE(env.server.requests().empty());
    EXPECT_EQ(env.view.statusText, "EP1234567 Downloaded from cache");
}

TEST_F(Pubserver, NoAddressInTheReply)
{
    for (const char* reply :
         {"not here", "http://docs.example/EP1234567.pdf", "HTTPS://docs.example/x.pdf", "https://"}) {
        link(reply);
        EXPECT_EQ(run(), "") << reply;
        EXPECT_EQ(env.view.statusText, "EP1234567 Patent not found");
    }
    // An empty page says nothing of the document.
    link("");
    EXPECT_EQ(run(), "");
    EXPECT_EQ(env.view.statusText, "EP1234567 Timeout @ the Quorvane server");
    EXPECT_TRUE(env.server.requests("docs.example").empty());
}

// The address may follow other text and ends at the first blank or CR/LF. So "and more text" and
// the second line's address are never fetched, the query s=1 is kept, and the request goes over
// TLS.
TEST_F(Pubserver, AddressEndsAtTheFirstBlankOrLineEnd)
{
    const std::string doc = sized_pdf(2000);
    env.server.route("docs.example", "/EP1234567.pdf", tsupport::Reply::pdf(doc));
    for (const char* reply :
         {"Found: https://docs.example/EP1234567.pdf?s=1 and more text",
          "https://docs.example/EP1234567.pdf?s=1\r\nsecond line https://other.example/"}) {
        tsupport::run_command({"rm", "-f", env.pdf("EP1234567.pdf")});
        env.server.clearRequests();
        link(reply);
        EXPECT_EQ(run(), target) << reply;
        const auto got = env.server.requests("docs.example");
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].query, "s=1");
        EXPECT_TRUE(got[0].tls);
        EXPECT_TRUE(env.server.requests("other.example").empty());
    }
    EXPECT_EQ(env.form.Inet1.URL.find("more"), std::string::npos);
}

TEST_F(Pubserver, ProxySecurityPrefixOnlyAsProxyCredentials)
{
    env.set("PROXYUSERID", "user:secret@");
    env.server.requireProxyAuth("Basic", "user", "secret");
    env.server.route("docs.example", "/EP1234567.pdf", tsupport::Reply::pdf(sized_pdf(2000)));
    // Credentials the reply names are dropped; the query's own "https://" stays as it is.
    link("https://evil:pw@docs.example/EP1234567.pdf?next=https://docs.example/x");
    EXPECT_EQ(run(), target);
    const auto got = tsupport::answered(env.server.requests("docs.example"));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].query, "next=https://docs.example/x");
    EXPECT_FALSE(env.leakedSecret());
    EXPECT_TRUE(env.sentProxyAuth());
    for (const auto& q : env.server.requests()) {
        if (q.hasHeader("Proxy-Authorization")) {
            EXPECT_EQ(q.header("Proxy-Authorization"), "Basic dXNlcjpzZWNyZXQ=");
        }
    }
}

class Jpo : public ::testing::Test
{
  protected:
    LookupEnv env;

    void link(const std::string& reply)
    {
        env.server.route(hosts::kLookup, "/jp.asp", tsupport::Reply::text(reply));
    }
    void document(const std::string& body)
    {
        env.server.route("docs.example", "/jp.pdf", tsupport::Reply::pdf(body));
    }
    // Checks that jpo_download rewrites the number in place: "jp-2001123456a" comes back as
    // "JP2001123456A", upper-cased and without the dash.
    void run(std::string number = "jp-2001123456a", std::string ref = "")
    {
        jpo_download(env.form, number, ref);
        EXPECT_EQ(number, "JP2001123456A");
    }
    std::vector<LogRecord> records() { return log_records(env.log()); }
};

// An 850-byte PDF whose address follows HTML on the lookup line is stored and logged once as one
// page. The lookup query uses a lowercase pn=. The status ends on a fixed desktop text, and the
// first caption names JPO.
TEST_F(Jpo, StoredDocumentIsLogged)
{
    link("<p>Document</p> https://docs.example/jp.pdf\r\n");
    document(sized_pdf(850));
    run();
    EXPECT_EQ(tsupport::file_size(env.pdf("JP2001123456A.pdf")), 850);
    const auto looked = env.server.requests(hosts::kLookup);
    ASSERT_EQ(looked.size(), 1u);
    EXPECT_EQ(looked[0].query, "pn=JP2001123456A");
    const auto log = records();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].patent, "JP2001123456A");
    EXPECT_EQ(log[0].result, "Downloaded (1 Pages )");
    EXPECT_EQ(env.countStatus("JP2001123456A Checking if patent exists"), 2u);
    EXPECT_TRUE(env.sawStatus("JP2001123456A Downloading"));
    EXPECT_EQ(env.view.statusText, " Tessarindle Desktop");
    EXPECT_EQ(env.view.captions.front(), "JP2001123456A (JPO)");
    EXPECT_EQ(env.view.captionText, "Tessarindle - Desktop edition");
}

// No address, an 849-byte PDF, and a 2000-byte body whose first byte is not '%' each leave no file
// and no log record. Only the two cases that have an address reach the document server.
TEST_F(Jpo, MissesAreNotLogged)
{
    std::string notPdf = sized_pdf(2000);
    // Changing the first byte breaks the "%PDF" start while keeping the size above the minimum.
    notPdf[0] = '<';
    const std::pair<std::string, std::string> cases[] = {
        {"no address", ""},
        {"https://docs.example/jp.pdf", sized_pdf(849)},
        {"https://docs.example/jp.pdf", notPdf},
    };
    for (const auto& [reply, body] : cases) {
        link(reply);
        document(body);
        run();
        EXPECT_FALSE(env.hasFile("JP2001123456A.pdf")) << reply << " " << body.size();
        EXPECT_EQ(env.view.statusText, " Tessarindle Desktop");
    }
    EXPECT_TRUE(env.log().empty());
    EXPECT_EQ(env.server.requests("docs.example").size(), 2u);
}

// A stored PDF is taken from the cache without a request and is still logged.
TEST_F(Jpo, CachedDocumentIsLoggedWithoutARequest)
{
    make_dir(env.pdfDir());
    ASSERT_TRUE(tsupport::make_text_pdf(env.pdf("JP2001123456A.pdf"), "cached", 2));
    run();
    EXPECT_TRUE(env.server.requests().empty());
    EXPECT_EQ(env.view.statusText, "JP2001123456A Retrieved from cache");
    const auto log = records();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].result.rfind("Downloaded (", 0), 0u);
}

// When the job is cancelled, the downloaded document stays on disk, but no log record is written
// and the status shows the cancel.
TEST_F(Jpo, CancelledJobKeepsTheDocumentAndLogsNothing)
{
    link("https://docs.example/jp.pdf");
    document(sized_pdf(1000));
    env.form.jobCancelled = true;
    run();
    EXPECT_TRUE(env.hasFile("JP2001123456A.pdf"));
    EXPECT_TRUE(env.log().empty());
    EXPECT_EQ(env.view.statusText, "Job cancelled");
}

TEST_F(Jpo, ProxySecurityPrefixNeverInTheDocumentUrl)
{
    env.set("PROXYUSERID", "user:secret@");
    env.server.requireProxyAuth("Digest", "user", "secret");
    link("https://docs.example/jp.pdf?back=https://docs.example/");
    document(sized_pdf(1000));
    run();
    EXPECT_TRUE(env.hasFile("JP2001123456A.pdf"));
    const auto got = tsupport::answered(env.server.requests("docs.example"));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].query, "back=https://docs.example/");
    EXPECT_FALSE(env.leakedSecret());
    EXPECT_TRUE(env.sentProxyAuth());
}

} // namespace
