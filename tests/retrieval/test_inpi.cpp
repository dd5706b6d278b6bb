// The French-office retriever: the search by number and the "/brevet/pdf/" link through the fake INPI
// server, the document check, the cache, and the hand-over to the default retriever, which then writes
// the only record.
#include "national_env.h"
#include "retrieval/national/hosts.h"
#include "retrieval/retrievers.h"

namespace
{

const char* const kSearchQuery =
    "_Action=FICHBREV&_NumPage=1&_TypeRech=RECHNUMB&_PortRech=&_SeleBrev=&_PrevAct=LISTBREV&_NumPag2=1"
    "&_TypeVisu=RECHERCHE&_NumBrevt=0000001&_Question=FR1234567";

// Fixture for the INPI tests. Each test gets a fresh RetrievalEnv, and SetUp wires the form's
// callees to stand_ins. Any hand-over to the default retriever then shows up in stand_ins.calls,
// where the tests can count it.
class InpiDownload : public ::testing::Test
{
  protected:
    RetrievalEnv env;
    HandoverCallees stand_ins;
    const std::string searchPath = "/brevet/cgi-bin/BRVinpi.cgi";

    void SetUp() override
    {
        env.form.callees = stand_ins.make();
        // check1 is off for every test here, and the statuses and records expected below are
        // written for that setting.
        env.view.check1 = false;
    }
    // Where the FR1234567 document lands when no reference is given. With reference "Ref 1" the
    // first test reads it from the "Ref_1" subfolder instead.
    std::string doc() const { return env.pdfDir() + "/FR1234567.pdf"; }
    std::vector<LogRecord> records() const { return log_records(env.log()); }
    // Clears recorded requests, statuses, hand-over calls and the log file so that a loop
    // iteration sees only its own run. Without removing bnslog.csv, records() would still hold the
    // previous run's row and every size-1 check would fail. Routes are kept, so a later run reuses
    // any route not set again.
    void reset()
    {
        env.server.clearRequests();
        env.view.statuses.clear();
        stand_ins.calls.clear();
        std::remove((env.pdfDir() + "/bnslog.csv").c_str());
    }
    // Routes the search page to a reply holding one anchor whose href is `link`. The default is
    // the lower-case document path the retriever is expected to follow.
    void searchFinds(const std::string& link = "/brevet/pdf/FR1234567.pdf")
    {
        env.server.route(hosts::kInpi, searchPath,
                         tsupport::Reply::text("<html><a href=\"" + link + "\">Document</a></html>"));
    }
};

// The number is normalised in place, so "fr-1234567" comes back as "FR1234567". The reference's
// space becomes an underscore in the folder name, while the log keeps "Ref 1". Exactly one search
// precedes the document fetch.
TEST_F(InpiDownload, LinkedDocumentIsStoredAndLogged)
{
    searchFinds();
    env.server.route(hosts::kInpi, "/brevet/pdf/FR1234567.pdf",
                     tsupport::Reply::pdf(tsupport::text_pdf("Brevet", 5)));
    std::string number = "fr-1234567", reference = "Ref 1";
    inpi_download(env.form, number, reference);

    EXPECT_EQ(number, "FR1234567");
    EXPECT_EQ(tsupport::pdf_page_count(env.pdfDir() + "/Ref_1/FR1234567.pdf"), 5);
    const auto searches = env.server.requests(hosts::kInpi, searchPath);
    ASSERT_EQ(searches.size(), 1u);
    // The whole query string is compared, so any change in field order or value in the search
    // request fails here.
    EXPECT_EQ(searches[0].query, kSearchQuery);
    const std::vector<std::string> expected = {"FR1234567 Checking if patent exists",
                                               "FR1234567 Downloading the document please wait! ",
                                               "Tessarindle"};
    EXPECT_EQ(env.view.statuses, expected);
    EXPECT_EQ(env.view.captions.front(), "FR1234567 (INPI France)");
    EXPECT_EQ(env.view.captionText, kIdleCaption);
    // No hand-over happened, so the single record below is written by the INPI route itself.
    EXPECT_TRUE(stand_ins.calls.empty());
    const auto log = records();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].patent, "FR1234567");
    EXPECT_EQ(log[0].ref, "Ref 1");
    EXPECT_EQ(log[0].result, "Downloaded (INPI)");
}

TEST_F(InpiDownload, LinkInCapitalsKeepsItsCapitals)
{
    // The link is requested exactly as written on the page, so the document route is registered
    // under the same capitals. A lower-cased request would match no route.
    searchFinds("/BREVET/PDF/FR1234567.PDF");
    env.server.route(hosts::kInpi, "/BREVET/PDF/FR1234567.PDF",
                     tsupport::Reply::pdf(tsupport::text_pdf("Brevet", 2)));
    std::string number = "FR1234567", reference;
    inpi_download(env.form, number, reference);
    EXPECT_EQ(env.server.requests(hosts::kInpi, "/BREVET/PDF/FR1234567.PDF").size(), 1u);
    EXPECT_EQ(tsupport::pdf_page_count(doc()), 2);
}

TEST_F(InpiDownload, NoLinkOrTheOfficesNoHandsTheNumberToTheDefaultRetriever)
{
    const std::string linked = "<html><a href=\"/brevet/pdf/FR1234567.pdf\">Document</a></html>";
    // Three search replies that give no usable link: a page without an anchor, and 404 and 410
    // pages. The 404 and 410 bodies do carry a link, which must not be followed.
    for (const tsupport::Reply& reply :
         {tsupport::Reply::text("<html>Aucun resultat</html>"), tsupport::Reply::error(404, linked),
          tsupport::Reply::error(410, linked)}) {
        SCOPED_TRACE(reply.status);
        reset();
        env.server.route(hosts::kInpi, searchPath, reply);
        std::string number = "FR1234567", reference = "R";
        inpi_download(env.form, number, reference);
        EXPECT_EQ(env.server.requests(hosts::kInpi, "/brevet/pdf").size(), 0u);
        // The default retriever ran its routes and Depatisnet tries, and wrote the one record.
        EXPECT_EQ(stand_ins.count("bns FR1234567"), 1u);
        // The default retriever's tries are counted by the exact call text the callees record:
        // number, reference and a trailing 0.
        EXPECT_EQ(stand_ins.count("depatis FR1234567|R|0"), 2u);
        EXPECT_EQ(stand_ins.count("inpi"), 0u);
        const auto log = records();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].patent, "FR1234567");
        EXPECT_EQ(log[0].result, "Not found (Patent not found)");
        EXPECT_EQ(env.view.statusText, "FR1234567 - Not found (Patent not found)");
        EXPECT_EQ(env.view.captionText, kIdleCaption);
    }
}

// A search the office did not answer, or answered with an error page, says nothing of the document: it
// is the route's failure, no other source is asked, the link an error page names is never followed, and
// an earlier file stays as it was.
TEST_F(InpiDownload, ASearchWithoutAnAnswerIsTheRoutesOwnFailure)
{
    const std::string linked = "<html><a href=\"/brevet/pdf/FR1234567.pdf\">Document</a></html>";
    // The body is padded with 4000 spaces, and truncateAt stops the reply after linked.size()
    // bytes. The link itself arrives but the rest of the body does not, and the case below expects
    // a time-out rather than a fetch of that link.
    tsupport::Reply cut = tsupport::Reply::text(linked + std::string(4000, ' '));
    cut.truncateAt = static_cast<long long>(linked.size());
    // Each reply is paired with the result logged for it. The 500, 503 and 429 replies count as
    // server errors. A dropped connection, a cut body and an empty body all count as time-outs.
    const std::pair<tsupport::Reply, const char*> cases[] = {
        {tsupport::Reply::error(500, linked), "Server error @ the INPI server"},
        {tsupport::Reply::error(503, linked), "Server error @ the INPI server"},
        {tsupport::Reply::error(429, linked), "Server error @ the INPI server"},
        {tsupport::Reply::dropped(), "Timeout @ the INPI server"},
        {cut, "Timeout @ the INPI server"},
        {tsupport::Reply::text(""), "Timeout @ the INPI server"},
    };
    // The folder must exist before the earlier file can be written into it.
    make_dir(env.pdfDir());
    const std::string earlier = "<html>saved page</html>";
    for (const auto& [reply, record] : cases) {
        SCOPED_TRACE(record + std::string(" ") + std::to_string(reply.status));
        reset();
        // The earlier file is HTML, not a PDF. It must still be byte-identical after each failure,
        // so a failed search neither deletes nor overwrites it.
        ASSERT_TRUE(tsupport::write_file(doc(), earlier));
        // The document route would answer with a valid PDF, so the empty request list below proves
        // that the link was never requested.
        env.server.route(hosts::kInpi, "/brevet/pdf/FR1234567.pdf",
                         tsupport::Reply::pdf(tsupport::text_pdf("Brevet", 2)));
        env.server.route(hosts::kInpi, searchPath, reply);
        std::string number = "FR1234567", reference;
        inpi_download(env.form, number, reference);
        EXPECT_TRUE(env.server.requests(hosts::kInpi, "/brevet/pdf").empty());
        EXPECT_TRUE(stand_ins.calls.empty());
        const auto log = records();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].patent, "FR1234567");
        EXPECT_EQ(log[0].result, record);
        EXPECT_EQ(tsupport::read_file(doc()), earlier);
    }
}

TEST_F(InpiDownload, DocumentThatIsNoPdfOrTooSmallIsADownloadError)
{
    searchFinds();
    // A PDF header followed by 200 spaces: a start too short to be taken as a document.
    const std::string tiny = "%PDF-1.4\n" + std::string(200, ' ');
    // The four replies are a tiny PDF, an HTML page, a dropped connection and an empty PDF. Each
    // must leave no file and log a download error.
    for (const tsupport::Reply& reply :
         {tsupport::Reply::pdf(tiny), tsupport::Reply::text("<html>" + std::string(2000, 'x') + "</html>"),
          tsupport::Reply::dropped(), tsupport::Reply::pdf("")}) {
        reset();
        env.server.route(hosts::kInpi, "/brevet/pdf/FR1234567.pdf", reply);
        std::string number = "FR1234567", reference;
        inpi_download(env.form, number, reference);
        EXPECT_FALSE(tsupport::file_exists(doc()));
        EXPECT_EQ(records().at(0).result, "Download error (FR1234567)");
    }
}

// Even with a valid cached PDF the search is sent once, and only the document fetch is skipped.
TEST_F(InpiDownload, CachedDocumentIsStillSearchedFirst)
{
    make_dir(env.pdfDir());
    ASSERT_TRUE(tsupport::make_text_pdf(doc(), "Cached", 3));
    searchFinds();
    std::string number = "FR1234567", reference;
    inpi_download(env.form, number, reference);
    EXPECT_EQ(env.server.requests(hosts::kInpi, searchPath).size(), 1u);
    EXPECT_EQ(env.server.requests(hosts::kInpi, "/brevet/pdf").size(), 0u);
    EXPECT_EQ(env.view.statusText, "FR1234567 Retrieved from cache");
    EXPECT_EQ(records().at(0).result,
              "Retrieved from cache (" + pdfnumpages("c:\\pdf\\FR1234567.pdf") + " )");

    // Without a link the default retriever finds it in the output folder.
    reset();
    env.server.route(hosts::kInpi, searchPath, tsupport::Reply::text("<html>nothing</html>"));
    inpi_download(env.form, number, reference);
    EXPECT_TRUE(stand_ins.calls.empty());
    const auto log = records();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].result, "Retrieved from cache (" + pdfnumpages("c:\\pdf\\FR1234567.pdf") + " )");
}

TEST_F(InpiDownload, FileInTheFolderThatIsNoDocumentIsFetchedAgain)
{
    make_dir(env.pdfDir());
    // An empty file under the document's name is not taken as cached. The document is requested
    // once, and since no document route exists yet the run ends in a download error.
    ASSERT_TRUE(tsupport::write_file(doc(), ""));
    searchFinds();
    std::string number = "FR1234567", reference;
    inpi_download(env.form, number, reference);
    EXPECT_EQ(env.server.requests(hosts::kInpi, "/brevet/pdf/").size(), 1u);
    EXPECT_EQ(records().at(0).result, "Download error (FR1234567)");

    // reset keeps the search route, so the second run finds the link again and replaces the empty
    // file with the two-page PDF.
    reset();
    env.server.route(hosts::kInpi, "/brevet/pdf/FR1234567.pdf",
                     tsupport::Reply::pdf(tsupport::text_pdf("B", 2)));
    number = "FR1234567";
    inpi_download(env.form, number, reference);
    EXPECT_EQ(tsupport::pdf_page_count(doc()), 2);
    EXPECT_EQ(records().at(0).result, "Downloaded (INPI)");
}

TEST_F(InpiDownload, CancelledAtTheStartAsksNothingAndLogsNothing)
{
    // Cancelled before the run starts: nothing at all is sent to the INPI host, nothing is handed
    // over, and no log file is created.
    env.form.jobCancelled = true;
    std::string number = "FR1234567", reference;
    inpi_download(env.form, number, reference);
    EXPECT_TRUE(env.server.requests(hosts::kInpi).empty());
    EXPECT_TRUE(stand_ins.calls.empty());
    EXPECT_EQ(env.view.statusText, "Job cancelled");
    EXPECT_FALSE(tsupport::file_exists(env.pdfDir() + "/bnslog.csv"));
}

} // namespace
