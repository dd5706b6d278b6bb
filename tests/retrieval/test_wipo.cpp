// The international-application retriever: its lookup query and record, and whole retrievals through
// the fake second lookup server (several locations, checks, retries, the size test, the front page).
#include "lookup_env.h"
#include "retrieval/lookup/wipo.h"
#include "retrieval/retrievers.h"

namespace
{

// The three cases pin where the number splits: at its first "A", with everything from there on
// going to KD. With no "A" there is no KD, and for "WO2005A12345A3" the split comes at the early
// "A", not the kind code at the end.
TEST(WipoRules, LookupPath)
{
    EXPECT_EQ(wipo_lookup_path("WO2005012345A1"), "/lookup/wipop2.asp?pn=WO2005012345&KD=A1");
    EXPECT_EQ(wipo_lookup_path("WO2005012345"), "/lookup/wipop2.asp?pn=WO2005012345");
    EXPECT_EQ(wipo_lookup_path("WO2005A12345A3"), "/lookup/wipop2.asp?pn=WO2005&KD=A12345A3");
}

TEST(WipoRules, Records)
{
    // Each case pairs one lookup reply with the availability and the location list it must parse
    // to.
    struct Case {
        const char* reply;
        bool available;
        std::vector<std::string> locations;
    };
    // A reply is available only when it opens with "PAGES=", in any case, and carries no HTML
    // line. The count after "PAGES=" does not limit the locations: "PAGES=2 X" yields two, and
    // "PAGES=0" is available with none. A location line must end in CRLF to be kept.
    const Case cases[] = {
        {"", false, {}},
        {"NOPE\r\nfiles.example/a.pdf\r\n", false, {}},
        {"PAGES=2\r\n<html>busy</html>\r\n", false, {}},
        {"pages=1\r\nfiles.example/a.pdf\r\n", true, {"files.example/a.pdf"}},
        {"PAGES=2 X\r\nh/a.pdf\r\nh/b.pdf\r\n", true, {"h/a.pdf", "h/b.pdf"}},
        {"PAGES=1\r\nh/a.pdf", true, {}}, // the last element is not a location
        {"PAGES=0", true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        const WipoRecord r = parse_wipo_record(c.reply);
        EXPECT_EQ(r.available, c.available);
        EXPECT_EQ(r.locations, c.locations);
    }
}

class Wipo : public ::testing::Test
{
  protected:
    LookupEnv env;
    const std::string lookup = "/lookup/wipop2.asp";

    // Each call replaces the single route for the lookup path on the second lookup host, so it
    // sets the reply for every later lookup in the test.
    void record(const std::string& body)
    {
        env.server.route(hosts::kLookup2, lookup, tsupport::Reply::text(body));
    }
    // The number and reference are taken by value, so any rewrite the retriever makes to them
    // stays invisible here. Tests that check the rewritten number call wipo_download directly.
    void run(std::string number, std::string ref = "") { wipo_download(env.form, number, ref); }
    std::size_t asked(const std::string& host) { return env.server.requests(host).size(); }
};

// Both locations are fetched in order, each to the same file name, so the second one's bytes are
// what remain. The number "wo-2005012345a1" comes back upper-cased and without its dash.
TEST_F(Wipo, TwoLocationsLeaveTheSecondDocument)
{
    record("PAGES=3\r\nfiles.example/a.pdf\r\nfiles.example/b.pdf\r\n");
    const std::string a = long_page("first location"), b = long_page("second location");
    env.server.route("files.example", "/a.pdf", tsupport::Reply::pdf(a));
    env.server.route("files.example", "/b.pdf", tsupport::Reply::pdf(b));
    std::string number = "wo-2005012345a1", ref;
    wipo_download(env.form, number, ref);

    EXPECT_EQ(number, "WO2005012345A1");
    const auto looked = env.server.requests(hosts::kLookup2);
    ASSERT_EQ(looked.size(), 1u);
    EXPECT_EQ(looked[0].query, "pn=WO2005012345&KD=A1");
    EXPECT_EQ(asked("files.example"), 2u);
    EXPECT_EQ(tsupport::read_file(env.pdf("WO2005012345A1.pdf")), b);
    EXPECT_EQ(env.view.statusText, " Tessarindle Desktop");
    EXPECT_EQ(env.view.captions.front(), "WO2005012345A1 (Quorvane1)");
    EXPECT_EQ(env.view.captionText, "Tessarindle - Desktop edition");
    EXPECT_TRUE(env.log().empty()) << "the default retriever writes the record";
    EXPECT_TRUE(files_starting(env.tempDir(), "").empty()) << "the test merge leaves nothing behind";
}

// The 600-byte file is a valid PDF and is fetched once without retry, yet it is removed
// afterwards. The 850-byte file is kept at its full size, so the size test falls between those two
// sizes.
TEST_F(Wipo, ValidPdfOf600BytesIsDeletedAfterTheDownloads)
{
    record("PAGES=1\r\nfiles.example/small.pdf\r\n");
    const std::string small = sized_pdf(600);
    ASSERT_EQ(small.size(), 600u);
    env.server.route("files.example", "/small.pdf", tsupport::Reply::pdf(small));
    run("WO2005012345");
    EXPECT_EQ(asked("files.example"), 1u) << "it passed the test merge, so no retry";
    EXPECT_FALSE(env.hasFile("WO2005012345.pdf"));

    // 850 bytes is enough.
    record("PAGES=1\r\nfiles.example/enough.pdf\r\n");
    env.server.route("files.example", "/enough.pdf", tsupport::Reply::pdf(sized_pdf(850)));
    run("WO2005012346");
    EXPECT_EQ(tsupport::file_size(env.pdf("WO2005012346.pdf")), 850);
}

// "PAGES=" alone makes one request to any host and leaves the status as it was at the start. Each
// body in the loop ends at the "Checking" status instead, and no location is ever fetched.
TEST_F(Wipo, RecordWithoutLocationsOrNotAvailable)
{
    record("PAGES=");
    run("WO2005012345");
    EXPECT_FALSE(env.hasFile("WO2005012345.pdf"));
    EXPECT_EQ(env.server.requests("*").size(), 1u);
    EXPECT_EQ(env.view.statusText, " Tessarindle Desktop");

    for (const char* body : {"", "Nothing here\r\nfiles.example/a.pdf\r\n", "PAGES=1\r\n<HtMl>error"}) {
        // The recorded statuses are cleared before each pass, so each body's checks start fresh.
        env.view.statuses.clear();
        record(body);
        run("WO2005012345");
        EXPECT_FALSE(env.hasFile("WO2005012345.pdf"));
        EXPECT_EQ(env.view.statusText, "WO2005012345 Checking if patent exists") << body;
    }
    EXPECT_EQ(asked("files.example"), 0u);
}

// An HTML answer counts as a failed try. After seven tries the whole retrieval ends as not found,
// and the second location is never asked for. The two status checks show the two wordings the
// retries use.
TEST_F(Wipo, HtmlLocationTriedSevenTimesThenNotFound)
{
    record("PAGES=2\r\nfiles.example/html.pdf\r\nfiles.example/never.pdf\r\n");
    env.server.route("files.example", "/html.pdf", tsupport::Reply::text("<html><body>busy</body></html>"));
    env.server.route("files.example", "/never.pdf", tsupport::Reply::pdf(tsupport::text_pdf("never")));
    run("WO2005012345");
    EXPECT_EQ(env.server.requests("files.example", "/html.pdf").size(), 7u);
    EXPECT_EQ(env.server.requests("files.example", "/never.pdf").size(), 0u);
    EXPECT_FALSE(env.hasFile("WO2005012345.pdf"));
    EXPECT_TRUE(env.sawStatus("WO2005012345 Downloading document (retry 7)"));
    EXPECT_TRUE(env.sawStatus("WO2005012345 Downloading the document please wait!  retry: 5"));
    EXPECT_EQ(env.view.statusText, "WO2005012345 not found");
}

// fail_then(2, ...) fails the first two requests and serves the document on the third. That gives
// three fetches, two plain "Downloading document" statuses and one "(retry 3)".
TEST_F(Wipo, LocationRecoveringOnItsThirdTry)
{
    record("PAGES=1\r\nfiles.example/flaky.pdf\r\n");
    const std::string doc = long_page("third time");
    env.server.route("files.example", "/flaky.pdf", tsupport::fail_then(2, tsupport::Reply::pdf(doc)));
    run("WO2005012345");
    EXPECT_EQ(asked("files.example"), 3u);
    EXPECT_EQ(tsupport::read_file(env.pdf("WO2005012345.pdf")), doc);
    EXPECT_EQ(env.countStatus("WO2005012345 Downloading document"), 2u);
    EXPECT_TRUE(env.sawStatus("WO2005012345 Downloading document (retry 3)"));
}

// The reference "ACME/2009 Q1" becomes the folder "ACME2009_Q1". Since the document is already
// there, no request is made at all, and the one-page front page is written beside the untouched
// three-page original.
TEST_F(Wipo, FrontPageCopyOfADocumentAlreadyThere)
{
    make_dir(env.pdfDir() + "/ACME2009_Q1");
    ASSERT_TRUE(tsupport::make_text_pdf(env.pdf("ACME2009_Q1/WO2005012345.pdf"), "three pages", 3));
    env.view.fp = true;
    run("WO2005012345", "ACME/2009 Q1");
    EXPECT_TRUE(env.server.requests("*").empty());
    EXPECT_EQ(tsupport::pdf_page_count(env.pdf("ACME2009_Q1/FP_WO2005012345.pdf")), 1);
    EXPECT_EQ(tsupport::pdf_page_count(env.pdf("ACME2009_Q1/WO2005012345.pdf")), 3);
    EXPECT_TRUE(env.sawStatus("WO2005012345 Retrieved from cache"));
    EXPECT_EQ(env.form.outFolder, "c:\\pdf\\ACME2009_Q1\\");
}

// When the front-page copy fails, the earlier front page keeps its bytes, and no temporary file
// named after it with an extra suffix is left behind.
TEST_F(Wipo, FailedFrontPageCopyKeepsTheEarlierOne)
{
    make_dir(env.pdfDir());
    // A file under the document's name that is no document: the lookup finds nothing, the copy fails.
    ASSERT_TRUE(tsupport::write_file(env.pdf("WO2005012345.pdf"), "<html>busy</html>"));
    const std::string earlier = tsupport::text_pdf("front page", 1);
    ASSERT_TRUE(tsupport::write_file(env.pdf("FP_WO2005012345.pdf"), earlier));
    env.view.fp = true;
    run("WO2005012345");
    EXPECT_EQ(tsupport::read_file(env.pdf("FP_WO2005012345.pdf")), earlier);
    EXPECT_TRUE(files_starting(env.pdfDir(), "FP_WO2005012345.pdf.").empty());
}

// A cancelled job leaves the existing document as it is, makes no front page and ends with the
// "Job cancelled" status.
TEST_F(Wipo, CancelledJobMakesNoFrontPage)
{
    make_dir(env.pdfDir());
    ASSERT_TRUE(tsupport::make_text_pdf(env.pdf("WO2005012345.pdf"), "doc", 2));
    env.view.fp = true;
    env.form.jobCancelled = true;
    run("WO2005012345");
    EXPECT_FALSE(env.hasFile("FP_WO2005012345.pdf"));
    EXPECT_EQ(env.view.statusText, "Job cancelled");
}

// The PROXYUSERID credentials reach only the proxy. The location's own "evil:pw@" prefix is
// dropped while its query is kept whole, and no status text ever shows the secret.
TEST_F(Wipo, ProxySecurityPrefixGoesOnlyToTheProxy)
{
    env.set("PROXYUSERID", "user:secret@");
    env.server.requireProxyAuth("Basic", "user", "secret");
    // A location that names credentials of its own gets none through.
    record("PAGES=1\r\nevil:pw@files.example/a.pdf?next=http://x.example/\r\n");
    env.server.route("files.example", "/a.pdf", tsupport::Reply::pdf(long_page("doc")));
    run("WO2005012345");
    EXPECT_TRUE(env.hasFile("WO2005012345.pdf"));
    // answered() keeps just the requests the server answered. After proxy authentication, exactly
    // one such fetch remains.
    const auto got = tsupport::answered(env.server.requests("files.example"));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].query, "next=http://x.example/");
    EXPECT_EQ(got[0].header("Proxy-Authorization"), "Basic dXNlcjpzZWNyZXQ="); // user:secret
    EXPECT_FALSE(env.leakedSecret());
    for (const auto& s : env.view.statuses)
        EXPECT_EQ(s.find("secret"), std::string::npos) << s;
}

} // namespace
