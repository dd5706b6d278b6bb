// The Spanish retriever: the lookup on the maker's server and the document from the Spanish office
// through the fake server; time-out, not found, the document check, the cache, front page only.
#include "national_env.h"
#include "retrieval/national/hosts.h"
#include "retrieval/retrievers.h"

namespace
{

// The lookup reply links to this path on the Spanish host, and the same path serves the document,
// so the retriever's fetch of the link it parsed reaches the fake PDF.
const char* const kLink = "/pdf/ES/0000/000/02/12/34/ES-2123456_T3.pdf";

// The fixture keeps one RetrievalEnv per test; looped tests call reset between rounds so each
// round's checks see only its own requests, statuses and log record.
class OepmDownload : public ::testing::Test
{
  protected:
    RetrievalEnv env;
    std::string doc(const std::string& name = "ES2123456T3") const
    {
        return env.pdfDir() + "/" + name + ".pdf";
    }
    std::vector<LogRecord> records() const { return log_records(env.log()); }
    void reset()
    {
        env.server.clearRequests();
        env.view.statuses.clear();
        // Removing the job log is what lets each round assert exactly one record.
        std::remove((env.pdfDir() + "/bnslog.csv").c_str());
    }
    void lookupFinds()
    {
        // The anchor's href is absolute, naming the Spanish host, and that host serves a four-page
        // PDF at kLink.
        env.server.route(
            hosts::kLookup, "/espdf.asp",
            tsupport::Reply::text(std::string("<a href=\"http://") + hosts::kOepm + kLink + "\">PDF</a>"));
        env.server.route(hosts::kOepm, kLink, tsupport::Reply::pdf(tsupport::text_pdf("Patente", 4)));
    }
    std::size_t documentRequests() { return env.server.requests(hosts::kOepm).size(); }
};

TEST_F(OepmDownload, FoundDocumentIsStoredAndLogged)
{
    lookupFinds();
    // The number goes in lowercase with a hyphen; the call rewrites it in place to ES2123456T3,
    // which names the file and the log record.
    std::string number = "es-2123456t3", reference;
    oepm_download(env.form, number, reference);

    EXPECT_EQ(number, "ES2123456T3");
    EXPECT_EQ(tsupport::pdf_page_count(doc()), 4);
    const auto lookups = env.server.requests(hosts::kLookup, "/espdf.asp");
    ASSERT_EQ(lookups.size(), 1u);
    // The lookup is asked once, with the rewritten number as pn.
    EXPECT_EQ(lookups[0].query, "pn=ES2123456T3");
    // The existence check is shown twice before the download message, and the status ends on the
    // idle text.
    const std::vector<std::string> expected = {
        "ES2123456T3 Checking if patent exists", "ES2123456T3 Checking if patent exists",
        "ES2123456T3 Downloading document please wait! ", "Tessarindle"};
    EXPECT_EQ(env.view.statuses, expected);
    EXPECT_EQ(env.view.captions.front(), "ES2123456T3 (Spain)");
    EXPECT_EQ(env.view.captionText, kIdleCaption);
    const auto log = records();
    ASSERT_EQ(log.size(), 1u);
    // The logged result embeds the page-count text from pdfnumpages on the program's own path for
    // the document.
    EXPECT_EQ(log[0].result, "Downloaded (" + pdfnumpages("c:\\pdf\\ES2123456T3.pdf") + " )");
}

TEST_F(OepmDownload, TimeOutAndNotFound)
{
    struct Case {
        tsupport::Reply reply;
        std::string result;
    };
    // A dropped connection and an empty page both count as a time-out; a page whose link does not
    // lead to the Spanish host counts as not found.
    const Case cases[] = {
        // No lookup page says nothing of the document.
        {tsupport::Reply::dropped(), "Timeout @ the Spanish server"},
        {tsupport::Reply::text(""), "Timeout @ the Spanish server"},
        {tsupport::Reply::text("<a href=\"/PDF/ES2123456.pdf\">"), " (Spain) (Patent not found)"},
    };
    // Even with front page only set, a failed lookup leaves the number without the FP_ prefix.
    env.view.fp = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        reset();
        env.server.route(hosts::kLookup, "/espdf.asp", c.reply);
        std::string number = "ES2123456T3", reference;
        oepm_download(env.form, number, reference);
        EXPECT_EQ(number, "ES2123456T3");
        // In no case is the Spanish host asked for a document.
        EXPECT_EQ(documentRequests(), 0u);
        EXPECT_EQ(env.view.statusText, c.result);
        const auto log = records();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].patent, "ES2123456T3");
        EXPECT_EQ(log[0].result, c.result);
    }
}

TEST_F(OepmDownload, LinkWithoutClosingQuoteRunsToTheEnd)
{
    // With no closing quote the link is taken to the end of the reply, so the relative path is
    // fetched from the Spanish host.
    env.server.route(hosts::kLookup, "/espdf.asp", tsupport::Reply::text("link=/pdf/ES2123456T3.pdf"));
    env.server.route(hosts::kOepm, "/pdf/ES2123456T3.pdf",
                     tsupport::Reply::pdf(tsupport::text_pdf("Patente", 2)));
    std::string number = "ES2123456T3", reference;
    oepm_download(env.form, number, reference);
    EXPECT_EQ(tsupport::pdf_page_count(doc()), 2);
}

TEST_F(OepmDownload, DocumentThatIsNoPdfOrTooSmallIsADownloadError)
{
    lookupFinds();
    // A bare PDF header, an HTML body over 3000 bytes and a dropped connection each leave no file,
    // log a download error and reset the status to the idle text.
    for (const tsupport::Reply& reply :
         {tsupport::Reply::pdf("%PDF-1.4\n"), tsupport::Reply::text("<html>" + std::string(3000, 'x')),
          tsupport::Reply::dropped()}) {
        reset();
        env.server.route(hosts::kOepm, kLink, reply);
        std::string number = "ES2123456T3", reference;
        oepm_download(env.form, number, reference);
        EXPECT_FALSE(tsupport::file_exists(doc()));
        EXPECT_EQ(records().at(0).result, "Download error (ES2123456T3)");
        EXPECT_EQ(env.view.statusText, "Tessarindle");
    }
}

TEST_F(OepmDownload, CachedDocumentIsTakenWithoutALookup)
{
    // The document is in place before the call, so the cache check runs before any lookup.
    make_dir(env.pdfDir());
    ASSERT_TRUE(tsupport::make_text_pdf(doc(), "Cached", 3));
    const std::string cached = tsupport::read_file(doc());
    // Whether the lookup would find the number or not, the document in place is the one recorded.
    for (bool finds : {true, false}) {
        SCOPED_TRACE(finds);
        reset();
        if (finds)
            lookupFinds();
        else
            env.server.route(hosts::kLookup, "/espdf.asp", tsupport::Reply::text("<html>none</html>"));
        std::string number = "ES2123456T3", reference;
        oepm_download(env.form, number, reference);
        // Neither round sends a request, and the cached bytes stay unchanged.
        EXPECT_TRUE(env.server.requests(hosts::kLookup).empty());
        EXPECT_EQ(documentRequests(), 0u);
        EXPECT_EQ(env.view.statusText, "ES2123456T3 Retrieved from cache");
        EXPECT_EQ(tsupport::read_file(doc()), cached);
        EXPECT_EQ(records().at(0).result,
                  "Retrieved from cache (" + pdfnumpages("c:\\pdf\\ES2123456T3.pdf") + " )");
    }
}

TEST_F(OepmDownload, FrontPageOnlyStoresTheWholeDocumentUnderFP)
{
    // Front page only adds the FP_ prefix to the number, yet all four pages are stored under that
    // name.
    env.view.fp = true;
    lookupFinds();
    std::string number = "ES2123456T3", reference;
    oepm_download(env.form, number, reference);
    EXPECT_EQ(number, "FP_ES2123456T3");
    EXPECT_EQ(tsupport::pdf_page_count(doc("FP_ES2123456T3")), 4);
    EXPECT_TRUE(env.sawStatus("FP_ES2123456T3 Downloading document please wait! "));
    EXPECT_EQ(records().at(0).patent, "FP_ES2123456T3");
}

TEST_F(OepmDownload, CancelledAtTheStartSendsNothingAndLogsNothing)
{
    // Cancelled before the call, the retriever sends nothing and writes no log, though the
    // time-out status still shows before "Job cancelled".
    env.form.jobCancelled = true;
    std::string number = "ES2123456T3", reference;
    oepm_download(env.form, number, reference);
    EXPECT_TRUE(env.server.requests("*").empty());
    EXPECT_TRUE(env.sawStatus("Timeout @ the Spanish server"));
    EXPECT_EQ(env.view.statusText, "Job cancelled");
    EXPECT_FALSE(tsupport::file_exists(env.pdfDir() + "/bnslog.csv"));
}

} // namespace
