// The Australian retriever: the application or serial choice and the search page's link and count;
// search and document through the fake office server, not found, time-out, the size test, the cache
// and front page only.
#include "retrieval/national/ipaustralia.h"

#include "national_env.h"
#include "retrieval/national/hosts.h"
#include "retrieval/retrievers.h"

namespace
{

// The cases fix how ipaustralia_number picks the office number and whether it is an application. A
// leading "AUA" marks an application. Without it, nine digits count as an application, while six
// or eight count as a serial. Spaces are trimmed, and a kind code stays part of the office number.
TEST(IpAustraliaRules, ApplicationOrSerialTable)
{
    struct Case {
        const char* number;
        const char* office;
        bool application;
    };
    const Case cases[] = {
        {"AUA2005123456", "2005123456", true}, // "AUA" and ten digits
        {"AU123456", "123456", false},         // six digits: a serial number
        {"AU123456789", "123456789", true},    // nine digits: an application number
        {"AU12345678", "12345678", false},     // eight is still a serial number
        {"AU123456B2", "123456B2", false},     // the kind code stays and counts
        {"AUA 1234", "1234", true},            // trimmed again after the "A"
        {"AU 654321 ", "654321", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        const IpAustraliaNumber n = ipaustralia_number(c.number);
        EXPECT_EQ(n.officeNumber, c.office);
        EXPECT_EQ(n.application, c.application);
    }
    // The two search paths differ only in the parameter name, p_application_no or p_serial_no, and
    // the office number is inserted unchanged.
    EXPECT_EQ(
        ipaustralia_search_path({"2005123456", true}),
        "/aub/aub_pages_1.process_simple_search?p_application_no=2005123456&p_procedure=paint_simple_search");
    EXPECT_EQ(ipaustralia_search_path({"123456B2", false}),
              "/aub/aub_pages_1.process_simple_search?p_serial_no=123456B2&p_procedure=paint_simple_search");
}

TEST(IpAustraliaRules, LinkAndCountOfTheSearchPage)
{
    const std::string page =
        "<a href=\"/x/pdf/other\">x</a><a href=\"pdf/AU123456/doc.pdf\">Full Document</A> [12]";
    EXPECT_EQ(ipaustralia_document_link(page), "pdf/other\">x</a><a href=\"pdf/AU123456/doc.pdf");
    // With a single anchor before "Full Document", the link is exactly that anchor's href.
    EXPECT_EQ(ipaustralia_document_link("<a href=\"pdf/AU1/d.pdf\">Full Document</A> [3]"), "pdf/AU1/d.pdf");
    // The count is the bracketed number after the link, wrapped as "(12 pages)".
    EXPECT_EQ(ipaustralia_count_text(page), "(12 pages)");
    // The bracket before the link is ignored, and the contents of the one after it are kept with
    // their spaces, so " 4 " becomes "( 4  pages)".
    EXPECT_EQ(ipaustralia_count_text("[9] <a href=\"pdf/a\">Full Document</A> and [ 4 ]"), "( 4  pages)");
    EXPECT_EQ(ipaustralia_count_text("<a href=\"pdf/a\">Full Document</a> [4]"), ""); // exact case only
}

// Builds a search page with one "Full Document" link and a count of [12]. The link is relative and
// is fetched under "/aub/", as the document routes at 290 and 315 show.
std::string search_page(const std::string& link = "pdf/AU123456/full.pdf")
{
    return "<html><table><tr><td><a href=\"" + link + "\">Full Document</A> [12]</td></tr></table></html>";
}

// No SetUp here, so each test routes its own search page and document.
class IpAustraliaDownload : public ::testing::Test
{
  protected:
    RetrievalEnv env;
    // Serial and application searches share this path and differ only in their query, so one route
    // serves both.
    const std::string serialSearch = "/aub/aub_pages_1.process_simple_search";
    std::string doc(const std::string& name = "AU123456") const { return env.pdfDir() + "/" + name + ".pdf"; }
    std::vector<LogRecord> records() const { return log_records(env.log()); }
    // reset removes neither routes nor the stored document, so tests that need an empty folder
    // remove doc() themselves.
    void reset()
    {
        env.server.clearRequests();
        env.view.statuses.clear();
        std::remove((env.pdfDir() + "/bnslog.csv").c_str());
    }
};

// "au-123456" is normalised to "AU123456", and the page's count "(12 pages)" is appended to the
// downloading status.
TEST_F(IpAustraliaDownload, FoundSerialNumberIsStoredAndLogged)
{
    env.server.route(hosts::kIpAustralia, serialSearch, tsupport::Reply::text(search_page()));
    env.server.route(hosts::kIpAustralia, "/aub/pdf/AU123456/full.pdf",
                     tsupport::Reply::pdf(tsupport::text_pdf("Patent", 4)));
    std::string number = "au-123456", reference;
    ipaustralia_download(env.form, number, reference);

    EXPECT_EQ(number, "AU123456");
    EXPECT_EQ(tsupport::pdf_page_count(doc()), 4);
    const auto searches = env.server.requests(hosts::kIpAustralia, serialSearch);
    ASSERT_EQ(searches.size(), 1u);
    EXPECT_EQ(searches[0].query, "p_serial_no=123456&p_procedure=paint_simple_search");
    const std::vector<std::string> expected = {"AU123456 Checking if patent exists",
                                               "AU123456 Downloading document please wait! (12 pages)",
                                               "Tessarindle"};
    EXPECT_EQ(env.view.statuses, expected);
    EXPECT_EQ(env.view.captions.front(), "AU123456 (Australia)");
    EXPECT_EQ(env.view.captionText, kIdleCaption);
    const auto log = records();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].patent, "AU123456");
    EXPECT_EQ(log[0].result, "Downloaded (" + pdfnumpages("c:\\pdf\\AU123456.pdf") + " )");
}

TEST_F(IpAustraliaDownload, ApplicationNumberAsksForTheApplication)
{
    env.server.route(hosts::kIpAustralia, serialSearch, tsupport::Reply::text(search_page("pdf/A/app.pdf")));
    env.server.route(hosts::kIpAustralia, "/aub/pdf/A/app.pdf",
                     tsupport::Reply::pdf(tsupport::text_pdf("Application", 3)));
    std::string number = "AUA2005123456", reference;
    ipaustralia_download(env.form, number, reference);
    EXPECT_EQ(env.server.requests(hosts::kIpAustralia, serialSearch).at(0).query,
              "p_application_no=2005123456&p_procedure=paint_simple_search");
    // An application number changes the first status to say "patent application exists".
    EXPECT_EQ(env.view.statuses.front(), "AUA2005123456 Checking if patent application exists");
    EXPECT_EQ(tsupport::pdf_page_count(doc("AUA2005123456")), 3);
}

// A search page without a link means no document request, and the result names the number and the
// reason with a trailing space. On a dropped search the last status stays the checking line,
// showing which step went unanswered.
TEST_F(IpAustraliaDownload, NotFoundAndTimeOut)
{
    env.server.route(hosts::kIpAustralia, serialSearch, tsupport::Reply::text("<html>No results</html>"));
    std::string number = "AU123456", reference;
    ipaustralia_download(env.form, number, reference);
    EXPECT_EQ(env.server.requests(hosts::kIpAustralia, "/aub/pdf").size(), 0u);
    EXPECT_TRUE(env.sawStatus("AU123456 (Patent not found) "));
    EXPECT_EQ(records().at(0).result, "AU123456 (Patent not found) ");

    reset();
    env.server.route(hosts::kIpAustralia, serialSearch, tsupport::Reply::dropped());
    ipaustralia_download(env.form, number, reference);
    const auto log = records();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].result, "AU123456 Timeout @ the Australian server");
    EXPECT_EQ(env.view.statusText, "AU123456 Checking if patent exists");
}

TEST_F(IpAustraliaDownload, SizeTestOnTheStoredDocument)
{
    env.server.route(hosts::kIpAustralia, serialSearch, tsupport::Reply::text(search_page()));
    // 800 bytes is the smallest stored document kept: 799 leaves no file and logs a download
    // error. An 800-byte sized_pdf counts as one page.
    for (const std::size_t size : {799u, 800u}) {
        SCOPED_TRACE(size);
        reset();
        std::remove(doc().c_str());
        env.server.route(hosts::kIpAustralia, "/aub/pdf/AU123456/full.pdf",
                         tsupport::Reply::pdf(tsupport::sized_pdf(size)));
        std::string number = "AU123456", reference;
        ipaustralia_download(env.form, number, reference);
        EXPECT_EQ(tsupport::file_exists(doc()), size == 800);
        EXPECT_EQ(records().at(0).result,
                  size == 800 ? "Downloaded (1 Pages )" : "Download error (AU123456)");
    }
    reset();
    std::remove(doc().c_str());
    // A dropped document reply ends exactly like a too-small one: no file and a download error.
    env.server.route(hosts::kIpAustralia, "/aub/pdf/AU123456/full.pdf", tsupport::Reply::dropped());
    std::string number = "AU123456", reference;
    ipaustralia_download(env.form, number, reference);
    EXPECT_FALSE(tsupport::file_exists(doc()));
    EXPECT_EQ(records().at(0).result, "Download error (AU123456)");
}

// A cached document is taken before any search. No request reaches the office at all, and the
// file's bytes stay as they were.
TEST_F(IpAustraliaDownload, CachedDocumentIsTakenWithoutASearch)
{
    make_dir(env.pdfDir());
    ASSERT_TRUE(tsupport::make_text_pdf(doc(), "Cached", 2));
    const std::string cached = tsupport::read_file(doc());
    // Whether the search would list the number or not, the document in place is the one recorded.
    for (const char* page : {"listed", "<html>nothing</html>"}) {
        SCOPED_TRACE(page);
        reset();
        // Both search bodies are routed, yet neither is ever asked for.
        env.server.route(hosts::kIpAustralia, serialSearch,
                         tsupport::Reply::text(std::string(page) == "listed" ? search_page() : page));
        std::string number = "AU123456", reference;
        ipaustralia_download(env.form, number, reference);
        EXPECT_TRUE(env.server.requests(hosts::kIpAustralia).empty());
        EXPECT_EQ(env.view.statusText, "AU123456 Retrieved from cache");
        EXPECT_EQ(tsupport::read_file(doc()), cached);
        EXPECT_EQ(records().at(0).result,
                  "Retrieved from cache (" + pdfnumpages("c:\\pdf\\AU123456.pdf") + " )");
    }
}

// With fp set, the number becomes "FP_AU123456" and the full four-page document is stored under
// that name, uncut.
TEST_F(IpAustraliaDownload, FrontPageOnlyStoresTheWholeDocumentUnderFP)
{
    env.view.fp = true;
    env.server.route(hosts::kIpAustralia, serialSearch, tsupport::Reply::text(search_page()));
    env.server.route(hosts::kIpAustralia, "/aub/pdf/AU123456/full.pdf",
                     tsupport::Reply::pdf(tsupport::text_pdf("Patent", 4)));
    std::string number = "AU123456", reference;
    ipaustralia_download(env.form, number, reference);
    EXPECT_EQ(number, "FP_AU123456");
    EXPECT_EQ(tsupport::pdf_page_count(doc("FP_AU123456")), 4);
    EXPECT_TRUE(env.sawStatus("FP_AU123456 Downloading document please wait! (12 pages)"));
    EXPECT_EQ(records().at(0).patent, "FP_AU123456");

    // A time-out keeps the plain name and says what happened; a short file of that name, which this
    // retrieval did not take, stays.
    reset();
    std::remove(doc("FP_AU123456").c_str());
    // An empty search body counts as a time-out.
    env.server.route(hosts::kIpAustralia, serialSearch, tsupport::Reply::text(""));
    // A short file under the plain name lies in place; the FP_ name was removed above.
    ASSERT_TRUE(tsupport::write_file(doc(), "short"));
    number = "AU123456";
    ipaustralia_download(env.form, number, reference);
    EXPECT_EQ(number, "AU123456");
    EXPECT_EQ(tsupport::read_file(doc()), "short");
    const auto log = records();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].patent, "AU123456");
    EXPECT_EQ(log[0].result, "AU123456 Timeout @ the Australian server");
}

TEST_F(IpAustraliaDownload, CancelledAtTheStartSendsNothingAndLogsNothing)
{
    env.form.jobCancelled = true;
    std::string number = "AU123456", reference;
    ipaustralia_download(env.form, number, reference);
    // "*" asks for requests to any host, so a cancelled start sends nothing anywhere.
    EXPECT_TRUE(env.server.requests("*").empty());
    EXPECT_EQ(env.view.statusText, "Job cancelled");
    EXPECT_FALSE(tsupport::file_exists(env.pdfDir() + "/bnslog.csv"));
}

} // namespace
