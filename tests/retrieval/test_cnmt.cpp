// The Chinese machine-translation retriever through the fake servers: search, bibliographic page and
// full-text form, then claims and description walked through the relay from fixture replies and saved
// as one page; the relay's access values kept sealed and out of every text; the ways it ends early.
#include "national_env.h"
#include "platform/hosts.h"
#include "retrieval/asian/cnmt.h"
#include "retrieval/retrievers.h"

namespace
{

// The two relay access values put into the settings in SetUp. The secrecy checks at the end of the
// first test search the home folder, the statuses and the log for them, so they must be strings
// that no fixture text contains by chance.
const std::string kAccess1 = "abcd1234", kAccess2 = "AbCdEf1234";
// The link the full-text page offers, with "P" appended. The claims and description routes expect
// this same link ending in "C" and "D" instead, so only the last letter of the offered link
// changes.
const std::string kLink = "http://english.cnipa.gov.cn/trans/view.aspx?id=42";
// The target of every next-page post: the link without its query.
const std::string kPage = "http://english.cnipa.gov.cn/trans/view.aspx";
// A frame source such as "../frames/c1.xml" is expected under this folder as "frames/c1.xml". The
// leading "../" does not climb above trans/, and the first test checks that no relayed target
// keeps it.
const std::string kFolder = "http://english.cnipa.gov.cn/trans/";
// The full-text table cells are matched verbatim in the saved page. The assembled claims row must
// follow the claims cell directly.
const std::string kAppCell = "<td width=\"176\" height=\"20\" bgcolor=\"#C8D6EE\">Application Number:</td>";
const std::string kClaimsCell = "<td height=\"20\" colspan=\"4\" bgcolor=\"#C8D6EE\">Claim(s):</td>";

// Every relay request starts with both access values. This is why the tests check that neither
// value ever reaches a status, the log or a file under the home folder.
std::string relay_prefix()
{
    return "/mtcnproxy.asp?a1=" + kAccess1 + "&a2=" + kAccess2;
}
// A relayed GET. The whole target is encoded, so a route matches only the exact string the
// retriever builds.
std::string fetch(const std::string& target)
{
    return relay_prefix() + "&m=GET&a=" + CN_UrlEncode(target);
}
// The body of the next-page postback. It echoes the two hidden values of the previous page, each
// encoded here and, as part of args, encoded again in post().
std::string form(const std::string& viewState, const std::string& validation)
{
    return "&__EVENTTARGET=lnkNextPage&__EVENTARGUMENT=&__VIEWSTATE=" + CN_UrlEncode(viewState) +
           "&__EVENTVALIDATION=" + CN_UrlEncode(validation);
}
// A relayed POST to kPage. Because the form body travels as the single args value, a value like
// "/wEPDw+1=" is encoded twice.
std::string post(const std::string& viewState, const std::string& validation)
{
    return relay_prefix() + "&m=POST&a=" + CN_UrlEncode(kPage) +
           "&args=" + CN_UrlEncode(form(viewState, validation));
}
// A relayed page in the shape the retriever reads. It holds the two hidden values to echo in the
// next post and an iframe whose src names the frame that holds this page's text.
std::string paging(const std::string& viewState, const std::string& validation, const std::string& frame)
{
    return "<form><input type=\"hidden\" name=\"__VIEWSTATE\" id=\"__VIEWSTATE\" value=\"" + viewState +
           "\" />\r\n<input type=\"hidden\" name=\"__EVENTVALIDATION\" value=\"" + validation +
           "\" />\r\n<iframe id=\"t\" src=\"" + frame + "\" width=\"100%\"></iframe></form>";
}

// Wires a complete successful run. Each test then replaces single routes to steer it into another
// path.
class CnmtDownload : public ::testing::Test
{
  protected:
    RetrievalEnv env;

    // Routes follow the order of the calls. The search hit gives id=42. The bibliographic page's
    // form is posted to the full text. The full text gives the table and the publication link.
    // Claims and description then come through the relay.
    void SetUp() override
    {
        env.set(kRelayAccess1, kAccess1);
        // EarlyEnds empties this second value to reach the "not set up" path.
        env.set(kRelayAccess2, kAccess2);
        auto& s = env.server;
        s.route(hosts::kCnEnglish, "/Search/ENCommonSearch",
                tsupport::Reply::text("<html><a href=\"EnViewVOL.do?id=42\">CN1234567A</a></html>"));
        // The hidden inputs "42 x&y" and "en" become the full-text query "id=42%20x%26y&lang=en&":
        // each value is percent-encoded and each pair is followed by '&'.
        s.route(hosts::kCnEnglish, "/Search/EnViewVOL.do",
                tsupport::Reply::text(
                    "<html><div name=\"fristdiv\" >\r\n<form action=\"/Search/EnFullText.do\" "
                    "method=\"post\">\r\n"
                    "<input type=\"hidden\" name=\"id\" value=\"42 x&y\">\r\n"
                    "<input type=\"hidden\" name=\"lang\" value=\"en\">\r\n</form></div></html>"));
        // UTF-8 with one broken byte.
        s.route(hosts::kCnEnglish, "/Search/EnFullText.do",
                tsupport::Reply::bytes(
                    "<table><tr>" + kAppCell + "<td>CN200510012345.6 \xE4\xB8\xAD \xFF</td></tr>\r\n<tr>" +
                    kClaimsCell + "\r\n</tr></table><a href=\"" + kLink + "P\">Publication Text</a>"));
        // Claims: two pages, the third repeats the second's frame.
        s.route(hosts::kLookup, fetch(kLink + "C"),
                tsupport::Reply::bytes(paging("/wEPDw+1=", "ev1", "../frames/c1.xml")));
        // The frame of claims page 1. Its claim-text becomes the first paragraph of the claims
        // row.
        s.route(hosts::kLookup, fetch(kFolder + "frames/c1.xml"),
                tsupport::Reply::bytes("<x><claims><claim-text>1. A widget.</claim-text></claims></x>"));
        // Posting page 1's hidden values yields page 2, which has a new frame.
        s.route(hosts::kLookup, post("/wEPDw+1=", "ev1"),
                tsupport::Reply::bytes(paging("vs2", "ev2", "../frames/c2.xml")));
        s.route(
            hosts::kLookup, fetch(kFolder + "frames/c2.xml"),
            tsupport::Reply::bytes("<claims><claim-text>2. The widget of claim 1.</claim-text></claims>"));
        // Page 3 names c2 again. The walk ends there: c2 is fetched only once, page 3's status is
        // shown and page 4 is never reached.
        s.route(hosts::kLookup, post("vs2", "ev2"),
                tsupport::Reply::bytes(paging("vs3", "ev3", "../frames/c2.xml")));
        // Description: two replies without a form, then one page.
        s.route(
            hosts::kLookup, fetch(kLink + "D"),
            std::vector<tsupport::Reply>{tsupport::Reply::bytes("busy"), tsupport::Reply::bytes("busy"),
                                         tsupport::Reply::bytes(paging("dv1", "de1", "../frames/d1.xml"))});
        // The stray <claim-text> is left in so the test can show that the description is saved
        // without being reworked.
        s.route(
            hosts::kLookup, fetch(kFolder + "frames/d1.xml"),
            tsupport::Reply::bytes("<description><p>Description \xE4\xB8\xAD</p><claim-text></description>"));
        // The next description page repeats d1. Its post is still sent, so page 2's status
        // appears, but the walk stops there.
        s.route(hosts::kLookup, post("dv1", "de1"),
                tsupport::Reply::bytes(paging("dv2", "de2", "../frames/d1.xml")));
    }
    // Parses the log file into one record per retrieval. The log is not cleared between runs
    // within a test.
    std::vector<LogRecord> records() const { return log_records(env.log()); }
    // The number is passed by reference and returned after the call, so tests see its normalised
    // form; for example, "cn-1234567a" comes back as "CN1234567A". The empty reference puts the
    // page straight into the PDF folder.
    std::string run(std::string number = "CN1234567A")
    {
        std::string reference;
        cnmt_download(env.form, number, reference);
        return number;
    }
};

TEST_F(CnmtDownload, PageAssembledFromTheRelayedParts)
{
    EXPECT_EQ(run("cn-1234567a"), "CN1234567A");
    const std::string page = tsupport::read_file(env.pdfDir() + "/CN1234567A.htm");
    ASSERT_FALSE(page.empty());

    const auto search = env.server.requests(hosts::kCnEnglish, "/Search/ENCommonSearch");
    ASSERT_EQ(search.size(), 1u);
    // An "A" number is searched as "PUN <STARTS> " plus the bare serial, form-encoded. The second
    // test shows that a "C" number uses PN instead.
    EXPECT_EQ(search[0].query, "wd=PUN+%3CSTARTS%3E+1234567&jsk=search_en");
    EXPECT_EQ(env.server.requests(hosts::kCnEnglish, "/Search/EnViewVOL.do").at(0).query, "id=42");
    EXPECT_EQ(env.server.requests(hosts::kCnEnglish, "/Search/EnFullText.do").at(0).query,
              "id=42%20x%26y&lang=en&");

    EXPECT_EQ(page.rfind("<html><head><title>CN1234567A</title></head><body>", 0), 0u);
    EXPECT_NE(page.find("CN1234567A Machine translation downloaded using Tessarindle ("), std::string::npos);
    // The claims cell is followed by one white row holding one paragraph per claims frame, in page
    // order. The valid multibyte sequence survives, and the lone broken byte is replaced.
    EXPECT_NE(page.find("<tr>" + kAppCell +
                        "<td>CN200510012345.6 \xE4\xB8\xAD \xEF\xBF\xBD</td></tr>\r\n<tr>" + kClaimsCell +
                        "\r\n</tr><tr><td height=\"20\" colspan=\"4\" bgcolor=\"FFFFFF\"><p>1. A "
                        "widget.</p><p>2. The widget "
                        "of claim 1.</p></td></tr>"),
              std::string::npos);
    // The description is kept as delivered.
    EXPECT_NE(page.find("<tr><td height=\"20\" colspan=\"4\" "
                        "bgcolor=\"#C8D6EE\">Description:</td></tr><tr><td height=\"20\" "
                        "colspan=\"4\" bgcolor=\"FFFFFF\"><p>Description "
                        "\xE4\xB8\xAD</p><claim-text></td></tr></table></body></html>"),
              std::string::npos);

    // Every frame was fetched once, encoded like the other relay targets.
    EXPECT_EQ(env.server.requests(hosts::kLookup, fetch(kFolder + "frames/c1.xml")).size(), 1u);
    // c2 was fetched once even though page 3 named it again, because a repeated frame ends the
    // walk before any new fetch.
    EXPECT_EQ(env.server.requests(hosts::kLookup, fetch(kFolder + "frames/c2.xml")).size(), 1u);
    EXPECT_EQ(env.server.requests(hosts::kLookup, fetch(kFolder + "frames/d1.xml")).size(), 1u);
    // Two "busy" replies without a form, then the page. This is three fetches, which explains the
    // triple page-1 status and "retry: 2".
    EXPECT_EQ(env.server.requests(hosts::kLookup, fetch(kLink + "D")).size(), 3u);
    // No relayed target keeps a "../" from a frame source.
    for (const auto& r : env.server.requests(hosts::kLookup))
        EXPECT_EQ(r.query.find("../"), std::string::npos) << r.query;

    for (const char* s :
         {"Searching for: 1234567", "CN1234567A Patent Found.", "CN1234567A Getting biblo info...",
          "CN1234567A Claims translating page: 1", "CN1234567A Claims translating page: 3",
          "CN1234567A Description translating page: 1", "CN1234567A Translation retry: 2",
          "CN1234567A Saving file...", "CN1234567A Done"})
        EXPECT_TRUE(env.sawStatus(s)) << s;
    EXPECT_FALSE(env.sawStatus("CN1234567A Claims translating page: 4"));
    EXPECT_TRUE(env.sawStatus("CN1234567A Description translating page: 2")); // its post was sent
    EXPECT_FALSE(env.sawStatus("CN1234567A Description translating page: 3"));
    // Each retry of the description's first page shows its page-1 status again.
    EXPECT_EQ(env.countStatus("CN1234567A Description translating page: 1"), 3u);
    EXPECT_EQ(env.view.statuses.back(), " Tessarindle Desktop");
    EXPECT_EQ(env.view.captions.front(), "CN1234567A (CN Translation)");
    EXPECT_EQ(env.view.captionText, kIdleCaption);

    const auto log = records();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].patent, "CN1234567A");
    EXPECT_EQ(log[0].result, "Translated (CN1234567A )");

    // The access values are sealed in the settings and shown nowhere.
    const auto grep = tsupport::run_command({"grep", "-r", "-l", kAccess1, env.home.root()});
    EXPECT_TRUE(grep.out.empty()) << grep.out;
    for (const std::string& s : env.view.statuses)
        EXPECT_EQ(s.find(kAccess2), std::string::npos) << s;
    EXPECT_EQ(env.log().find(kAccess1), std::string::npos);
}

// A "C" number searches with PN and takes the granted link, so the publication link is never asked
// for.
TEST_F(CnmtDownload, ClaimsThatNeverComeAndTheGrantedLink)
{
    // A "C" number asks with "PN" and takes the granted text's link.
    const std::string granted = "http://english.cnipa.gov.cn/trans/view.aspx?id=77";
    env.server.route(hosts::kCnEnglish, "/Search/EnFullText.do",
                     tsupport::Reply::bytes("<a href=\"" + kLink + "P\">Publication Text</a><a href=\"" +
                                            granted + "G\">Granted Text</a>"));
    // The granted claims page never carries a form. After five fetches the claims are given up.
    env.server.route(hosts::kLookup, fetch(granted + "C"), tsupport::Reply::bytes("busy"));
    env.server.route(hosts::kLookup, fetch(granted + "D"),
                     tsupport::Reply::bytes(paging("dv1", "de1", "../frames/d1.xml")));
    run("CN1234567C");
    EXPECT_EQ(env.server.requests(hosts::kCnEnglish, "/Search/ENCommonSearch").at(0).query,
              "wd=PN+%3CSTARTS%3E+1234567&jsk=search_en");
    EXPECT_EQ(env.server.requests(hosts::kLookup, fetch(granted + "C")).size(), 5u);
    EXPECT_TRUE(env.server.requests(hosts::kLookup, fetch(kLink + "C")).empty());
    // The claims failed, yet the description is still saved in the page. The status ends with a
    // period, while the record does not.
    EXPECT_TRUE(env.sawStatus("CN1234567C Translation failed."));
    const std::string page = tsupport::read_file(env.pdfDir() + "/CN1234567C.htm");
    EXPECT_NE(page.find("<p>Description \xE4\xB8\xAD</p>"), std::string::npos);
    ASSERT_EQ(records().size(), 1u);
    EXPECT_EQ(records()[0].result, "Translation failed");
}

TEST_F(CnmtDownload, EarlyEnds)
{
    // Not found.
    env.server.route(hosts::kCnEnglish, "/Search/ENCommonSearch",
                     tsupport::Reply::text("<html>no hits</html>"));
    // No hit in the search means no page and no relay request.
    run();
    EXPECT_FALSE(tsupport::file_exists(env.pdfDir() + "/CN1234567A.htm"));
    EXPECT_TRUE(env.sawStatus("CN1234567A Patent Not Found."));
    EXPECT_EQ(env.view.statuses.back(), " Tessarindle Desktop");
    EXPECT_TRUE(env.server.requests(hosts::kLookup).empty());

    // Cached: no request at all.
    env.server.clearRequests();
    // The cached page is found under the MT-prefixed number as given. The record later names the
    // number without that prefix.
    ASSERT_TRUE(tsupport::write_file(env.pdfDir() + "/MTCN1234567A.htm", "<html>kept</html>"));
    EXPECT_EQ(run("MTCN1234567A"), "MTCN1234567A");
    // "*" covers every host, so not even the search was sent.
    EXPECT_TRUE(env.server.requests("*").empty());
    EXPECT_EQ(env.view.statusText, "MTCN1234567A Retrieved from cache");

    // Without its access values the relay is not asked, and nothing else either.
    env.set(kRelayAccess2, "");
    run("CN7654321A");
    EXPECT_TRUE(env.server.requests("*").empty());
    EXPECT_TRUE(env.sawStatus("CN7654321A Translation relay not set up"));

    const auto log = records();
    // There are three records because the log is kept across the three runs of this test.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].result, "Patent Not Found");
    EXPECT_EQ(log[1].patent, "MTCN1234567A");
    EXPECT_EQ(log[1].result, "Translated (CN1234567A cached)");
    EXPECT_EQ(log[2].result, "Translation relay not set up");
}

TEST_F(CnmtDownload, AFailedSaveIsLoggedAsSuch)
{
    // The reference folder cannot be made: a file has its name.
    make_dir(env.pdfDir());
    ASSERT_TRUE(tsupport::write_file(env.pdfDir() + "/ACME", "in the way"));
    std::string number = "CN1234567A", reference = "ACME";
    cnmt_download(env.form, number, reference);
    EXPECT_TRUE(env.sawStatus("CN1234567A Error saving file, check ADODB Stream."));
    EXPECT_FALSE(env.sawStatus("CN1234567A Done"));
    ASSERT_EQ(records().size(), 1u);
    EXPECT_EQ(records()[0].result, "Error saving file");
}

TEST_F(CnmtDownload, APagingRelayThatNeverEndsIsCutOff)
{
    // Every next-page post gives a new frame, for ever.
    std::vector<tsupport::Reply> pages;
    // Makes kCnmtMaxPages + 2 pages with distinct frames, so no repeated frame could end the walk.
    for (int i = 0; i <= kCnmtMaxPages + 1; ++i)
        pages.push_back(
            tsupport::Reply::bytes(paging("vs", "ev", "../frames/n" + std::to_string(i) + ".xml")));
    env.server.route(hosts::kLookup, fetch(kLink + "C"), pages.front());
    // Every next-page post carries "vs"/"ev", so one route serves the remaining pages in sequence.
    env.server.route(hosts::kLookup, post("vs", "ev"),
                     std::vector<tsupport::Reply>(pages.begin() + 1, pages.end()));
    env.server.routePrefix(hosts::kLookup, fetch(kFolder + "frames/n"),
                           tsupport::Reply::bytes("<claims>c</claims>"));
    run();
    // The first page comes from a GET, so kCnmtMaxPages - 1 posts means the walk stops after
    // kCnmtMaxPages pages. For example, a limit of 3 gives the GET plus 2 posts.
    EXPECT_EQ(env.server.requests(hosts::kLookup, post("vs", "ev")).size(),
              static_cast<std::size_t>(kCnmtMaxPages - 1));
    EXPECT_TRUE(env.sawStatus("CN1234567A Translation failed."));
    EXPECT_EQ(records().at(0).result, "Translation failed");
}

// A reply with an error status is no page, whatever it holds: the search's, like an empty search page,
// says nothing of the document (its 404 says there is none), and no other one adds a text, a link or a
// form.
TEST_F(CnmtDownload, AReplyWithAnErrorStatusIsNoPage)
{
    const std::string hit = "<html><a href=\"EnViewVOL.do?id=42\">CN1234567A</a></html>";
    const std::string page = env.pdfDir() + "/CN1234567A.htm";
    struct Case {
        const char* what;
        const char* host;
        std::string target;
        std::string body;
        int status;
        const char* result;  // the record
        const char* missing; // a text of that reply that the page must not hold ("" for no page)
    };
    // For the search, a 404 means not found, a 500 or 503 means a server error, and a blank 200
    // page means a timeout. A failing claims or description frame still leaves a translated page,
    // only without that frame's text.
    const Case cases[] = {
        {"the search, 500", hosts::kCnEnglish, "/Search/ENCommonSearch", hit, 500,
         "Server error @ the SIPO server", ""},
        {"the search, 503", hosts::kCnEnglish, "/Search/ENCommonSearch", hit, 503,
         "Server error @ the SIPO server", ""},
        {"the search, 404", hosts::kCnEnglish, "/Search/ENCommonSearch", hit, 404, "Patent Not Found", ""},
        {"the search, an empty page", hosts::kCnEnglish, "/Search/ENCommonSearch", " \r\n", 200,
         "Timeout @ the SIPO server", ""},
        {"the full text, 500", hosts::kCnEnglish, "/Search/EnFullText.do",
         "<table><tr>" + kAppCell + "<td>CN200510012345.6</td></tr>\r\n<tr>" + kClaimsCell +
             "\r\n</tr></table><a href=\"" + kLink + "P\">Publication Text</a>",
         500, "Translation failed.", "CN200510012345.6"},
        {"a claims frame, 500", hosts::kLookup, fetch(kFolder + "frames/c1.xml"),
         "<x><claims><claim-text>1. A widget.</claim-text></claims></x>", 500, "Translated (CN1234567A )",
         "1. A widget."},
        {"the first claims page, 500", hosts::kLookup, fetch(kLink + "C"),
         paging("/wEPDw+1=", "ev1", "../frames/c1.xml"), 500, "Translation failed", "1. A widget."},
        {"the description frame, 503", hosts::kLookup, fetch(kFolder + "frames/d1.xml"),
         "<description><p>Description text</p></description>", 503, "Translated (CN1234567A )",
         "Description text"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // SetUp is called again to restore any route the previous case overwrote. The page, the
        // log and the request list are then cleared so that each case sees only its own run.
        SetUp();
        std::remove(page.c_str());
        std::remove((env.pdfDir() + "/bnslog.csv").c_str());
        env.server.clearRequests();
        tsupport::Reply reply = tsupport::Reply::bytes(c.body);
        reply.status = c.status;
        env.server.route(c.host, c.target, reply);
        run();
        const auto log = records();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].result, c.result);
        // An empty missing marks a run that ends before any page. Such a run must leave no file
        // and send no relay request.
        if (std::string(c.missing).empty()) {
            EXPECT_FALSE(tsupport::file_exists(page));
            EXPECT_TRUE(env.server.requests(hosts::kLookup).empty());
        } else {
            EXPECT_EQ(tsupport::read_file(page).find(c.missing), std::string::npos);
        }
    }
    // A bibliographic page with an error status gives no form to send.
    SetUp();
    env.server.clearRequests();
    tsupport::Reply biblio =
        tsupport::Reply::text("<html><div name=\"fristdiv\" >\r\n<form action=\"/Search/EnFullText.do\" "
                              "method=\"post\">\r\n<input type=\"hidden\" name=\"id\" value=\"42\">\r\n"
                              "</form></div></html>",
                              500);
    env.server.route(hosts::kCnEnglish, "/Search/EnViewVOL.do", biblio);
    run();
    // No form is read from a page with an error status, so the full text is never posted.
    EXPECT_TRUE(env.server.requests(hosts::kCnEnglish, "/Search/EnFullText.do").empty());
}

} // namespace
