// The Chinese retriever through the fake servers: pages relayed as TIFF images, re-compressed by the
// real "pressel.lib", converted by the real converter and merged; a page that never comes; a page the
// converter cannot take; the hand-over to the default retriever; the size test of a stored document.
#include "national_env.h"
#include "platform/hosts.h"
#include "retrieval/asian/sipo.h"
#include "retrieval/retrievers.h"
#include "shell/default_download.h"

namespace
{

// kNumber is the normalised form every status, record and file name below is checked against; the
// two paths are the search and the page-count requests on the SIPO host.
const char* const kNumber = "CN1234567A";
const std::string kSearchPath = "/cgi-bin/forsearch/client/for_search";
const std::string kCountPath = "/cgi-bin/forsearch/client/gettext";

// Builds a search listing: pages goes into seg3, the page count the retriever uses when it is a
// number; dirno and fileno are echoed into the count query and dirno into each page path, which is
// why tests vary them.
std::string search_reply(const std::string& pages, const std::string& dirno = "10101234",
                         const std::string& fileno = "F1")
{
    return "<script>\r\nvar seg3[0]='" + pages + "';\r\nvar seg1[0]='" + dirno +
           "';\r\nccm_express=\"exp\";\r\nccm_libname=\"zhuanli\";\r\nccm_fileno[0]='" + fileno +
           "';\r\n</script>";
}

class SipoDownload : public ::testing::Test
{
  protected:
    // One ImageMagick run for all three pages (it is slow to start), split into page files by tiffsplit.
    static std::string page(int i)
    {
        // Static, so the fixtures are built once per test program and outlive each test; later
        // calls only return a path.
        static tsupport::TempDir fixtures;
        static const bool made = [] {
            tsupport::TiffOptions o;
            o.width = 400;
            o.height = 300;
            o.pages = 3;
            o.viaTiffcp = false; // as the relay gives it; the re-compression tool makes the one-strip form
            o.text = "";         // blocks tell the pages apart; fonts are slow to load
            const std::string all = fixtures.file("all.tif");
            return tsupport::make_g4_tiff(all, o) &&
                   tsupport::run_command({"tiffsplit", all, fixtures.file("page")}).exitStatus == 0;
        }();
        // Checked at every call, so each test that uses a page reports a fixture that could not be
        // built.
        EXPECT_TRUE(made);
        // tiffsplit names its outputs with aaa, aab and aac suffixes; i is 1-based and must be 1
        // to 3.
        const char* names[] = {"pageaaa.tif", "pageaab.tif", "pageaac.tif"};
        return fixtures.file(names[i - 1]);
    }

    RetrievalEnv env;
    HandoverCallees handover;

    void SetUp() override
    {
        programFolderOverride = TESSARINDLE_BIN_DIR; // the real "pressel.lib" and "tifvert.lib"
        // The handover callees record each call to the default retriever, which handedOver and the
        // calls list inspect.
        env.form.callees = handover.make();
        // Default routes: a listing of three pages and a count page with no count in it, so the
        // count comes from the listing unless a test replaces them.
        env.server.route(hosts::kSipo, kSearchPath, tsupport::Reply::text(search_reply("3")));
        env.server.route(hosts::kSipo, kCountPath, tsupport::Reply::text("<html>no count here</html>"));
    }
    void serveThreePages()
    {
        for (int i = 1; i <= 3; ++i)
            servePage(i, tsupport::Reply::file(page(i), "image/tiff"));
    }
    void servePage(int i, const tsupport::Reply& reply, const std::string& dirno = "10101234")
    {
        servePage(i, std::vector<tsupport::Reply>{reply}, dirno);
    }
    // Page i is asked as the first five characters of dirno, then dirno and .i; for 10101234 and
    // page 2 that is PN=/10101/10101234.2. A list of replies is served in order, one per request,
    // which the retry test relies on.
    void servePage(int i, const std::vector<tsupport::Reply>& replies, const std::string& dirno = "10101234")
    {
        // `dirno` as sent, encoded.
        env.server.route(hosts::kLookup2,
                         "/cn2tif/cnt.asp?PN=/" + dirno.substr(0, 5) + "/" + dirno + "." + std::to_string(i),
                         replies);
    }
    std::string doc() const { return env.pdfDir() + "/" + kNumber + ".pdf"; }
    std::vector<LogRecord> records() const { return log_records(env.log()); }
    // Counts every request under /cn2tif/ on the page host, retries included.
    std::size_t pageRequests() { return env.server.requests(hosts::kLookup2, "/cn2tif/").size(); }
    // True only when the default retriever was called exactly once, with bns and the number.
    bool handedOver() const { return handover.count("bns " + std::string(kNumber)) == 1; }
};

TEST_F(SipoDownload, ThreePagesAreRecompressedConvertedAndMerged)
{
    // The later route for page 3 stands in for the one serveThreePages set, so only page 3 goes
    // through the three replies.
    serveThreePages();
    // Page 3 first comes as an error page, then as one the tool cannot read, then as the image.
    servePage(3, std::vector<tsupport::Reply>{tsupport::Reply::text("<html>busy</html>"),
                                              tsupport::Reply::bytes("II*\0broken"),
                                              tsupport::Reply::file(page(3), "image/tiff")});
    std::string number = "cn-1234567a", reference;
    sipo_download(env.form, number, reference);

    EXPECT_EQ(number, kNumber);
    ASSERT_EQ(tsupport::pdf_page_count(doc()), 3);
    EXPECT_TRUE(tsupport::qpdf_check(doc()));
    EXPECT_TRUE(files_starting(env.tempDir(), "").empty()) << "page files left behind";

    const auto search = env.server.requests(hosts::kSipo, kSearchPath);
    ASSERT_EQ(search.size(), 1u);
    // Only the digits of the number go into the c field of the search; every other field stays
    // empty.
    EXPECT_EQ(search[0].query,
              "flag=1&libname=zhuanli&a=&b=&c=1234567&d=&e=&f=&g=&h=&i=&j=&k=&l=&m=&n=&o=&p=&q=");
    const auto count = env.server.requests(hosts::kSipo, kCountPath);
    ASSERT_EQ(count.size(), 1u);
    // dirno is sent with two trailing spaces, encoded as %20%20, and pagenum echoes the listing's
    // count.
    EXPECT_EQ(count[0].query, "fileno=F1&express=exp&libname=zhuanli&dirno=10101234%20%20&pagenum=3");
    // Five page requests: one each for pages 1 and 2 and three for page 3, matching the two retry
    // statuses below.
    EXPECT_EQ(pageRequests(), 5u);
    // Both program files were there: nothing was fetched.
    EXPECT_TRUE(env.server.requests(hosts::kProductWeb).empty());

    const std::vector<std::string> expected = {"CN1234567A Checking if patent exists (SIPO)",
                                               "CN1234567A Checking if patent exists (SIPO)",
                                               "CN1234567A Starting download",
                                               "CN1234567A Downloading page 1 out of 3",
                                               "CN1234567A Downloading page 2 out of 3",
                                               "CN1234567A Downloading page 3 out of 3",
                                               "CN1234567A Downloading page 3 out of 3 (Retry: 1)",
                                               "CN1234567A Downloading page 3 out of 3 (Retry: 2)",
                                               "CN1234567A Done"};
    EXPECT_EQ(env.view.statuses, expected);
    EXPECT_EQ(env.view.captions.front(), "CN1234567A (CNPTO)");
    EXPECT_EQ(env.view.captionText, kIdleCaption);
    // The request timeout is expected at 600 once the run is over.
    EXPECT_EQ(env.form.Inet1.RequestTimeout, 600);
    const auto log = records();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].patent, kNumber);
    EXPECT_EQ(log[0].result, "Downloaded (3 Pages )");
    EXPECT_TRUE(handover.calls.empty());
}

TEST_F(SipoDownload, APageThatNeverComesHandsTheNumberOver)
{
    // Reply values that would change the query are encoded; the page count comes from the second page.
    env.server.route(hosts::kSipo, kSearchPath, tsupport::Reply::text(search_reply("x", "10101&2", "F&1#")));
    env.server.route(hosts::kSipo, kCountPath, tsupport::Reply::text("var ccm_pagenum=2;"));
    // Only page 1 is served, under the encoded dirno; page 2 has no route and never comes.
    servePage(1, tsupport::Reply::file(page(1), "image/tiff"), "10101%262");
    // The reference names the subfolder that the check below finds without the document.
    std::string number = kNumber, reference = "ACME";
    sipo_download(env.form, number, reference);

    EXPECT_EQ(env.server.requests(hosts::kSipo, kCountPath).at(0).query,
              "fileno=F%261%23&express=exp&libname=zhuanli&dirno=10101%262%20%20&pagenum=x");
    const auto pages = env.server.requests(hosts::kLookup2, "/cn2tif/");
    // Page 1 once, then every attempt at page 2; the statuses number retries 1 to 8 and no ninth.
    ASSERT_EQ(pages.size(), 1u + kSipoAttempts);
    EXPECT_EQ(pages[0].query, "PN=/10101/10101%262.1");
    for (std::size_t k = 1; k < pages.size(); ++k)
        EXPECT_EQ(pages[k].query, "PN=/10101/10101%262.2");
    for (int retry = 1; retry <= 8; ++retry)
        EXPECT_TRUE(
            env.sawStatus("CN1234567A Downloading page 2 out of 2 (Retry: " + std::to_string(retry) + ")"));
    EXPECT_FALSE(env.sawStatus("CN1234567A Downloading page 2 out of 2 (Retry: 9)"));
    EXPECT_TRUE(env.sawStatus("CN1234567A Error in download"));
    EXPECT_TRUE(env.sawStatus("CN1234567A - PDF not found at the SIPO server"));

    EXPECT_FALSE(tsupport::file_exists(env.pdfDir() + "/ACME/" + kNumber + ".pdf"));
    EXPECT_TRUE(files_starting(env.tempDir(), "").empty()) << "the first page's files stayed";
    // The default retriever took the number over and wrote the only record: the server has the document.
    EXPECT_TRUE(handedOver());
    const auto log = records();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].patent, kNumber);
    EXPECT_EQ(log[0].ref, "ACME");
    EXPECT_EQ(log[0].result, "Download error (CN1234567A)");
}

TEST_F(SipoDownload, APageTheConverterCannotTakeFailsTheRetrieval)
{
    // The converter refuses page 2 only; a document without it is not kept.
    tsupport::TempDir programs;
    // A program folder holding the real re-compression tool next to a wrapper in place of the
    // converter.
    ASSERT_EQ(
        tsupport::run_command({"cp", std::string(TESSARINDLE_BIN_DIR) + "/pressel.lib", programs.path()})
            .exitStatus,
        0);
    const std::string converter = programs.file("tifvert.lib");
    // The wrapper exits with status 2 when its third argument ends in _2.tif and otherwise runs
    // the real converter with the same arguments, so only page 2 fails to convert.
    ASSERT_TRUE(tsupport::write_file(converter, "#!/bin/sh\ncase \"$3\" in *_2.tif) exit 2;; esac\nexec '" +
                                                    std::string(TESSARINDLE_BIN_DIR) +
                                                    "/tifvert.lib' \"$@\"\n"));
    ASSERT_EQ(tsupport::run_command({"chmod", "0755", converter}).exitStatus, 0);
    programFolderOverride = programs.path();
    serveThreePages();

    std::string number = kNumber, reference;
    sipo_download(env.form, number, reference);
    // Three requests: a conversion failure is not met with a new fetch of the page.
    EXPECT_EQ(pageRequests(), 3u);
    EXPECT_FALSE(tsupport::file_exists(doc()));
    EXPECT_TRUE(files_starting(env.tempDir(), "").empty());
    EXPECT_TRUE(env.sawStatus("CN1234567A - PDF not found at the SIPO server"));
    EXPECT_TRUE(handedOver());
    const auto log = records();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].result, "Download error (CN1234567A)");
}

TEST_F(SipoDownload, SearchFailuresHandTheNumberOverWithoutPageRequests)
{
    // The default retriever's record: its own servers answer "not found" here, but a document the search
    // named and that could not be counted is no absence.
    struct Case {
        tsupport::Reply search, count;
        std::string status, result;
    };
    // The first search names no document, so the record is the default retriever's Not found; in
    // the others the listing names one whose pages cannot be counted, an x with a zero count or
    // 112800 with an empty count page, and the record is a download error.
    const Case cases[] = {
        {tsupport::Reply::text("<html>nothing</html>"), tsupport::Reply::text(""),
         "CN1234567A - CN1234567A Not found at the SIPO server", "Not found (Patent not found)"},
        {tsupport::Reply::text(search_reply("x")), tsupport::Reply::text("ccm_pagenum=0;"),
         "CN1234567A - Error at the SIPO image server", "Download error (CN1234567A)"},
        {tsupport::Reply::text(search_reply("112800")), tsupport::Reply::text(""),
         "CN1234567A - Error at the SIPO image server", "Download error (CN1234567A)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        env.server.route(hosts::kSipo, kSearchPath, c.search);
        env.server.route(hosts::kSipo, kCountPath, c.count);
        // Requests, handover calls, statuses and the log are cleared after the routes are set, so
        // each case sees only its own.
        env.server.clearRequests();
        handover.calls.clear();
        env.view.statuses.clear();
        std::remove((env.pdfDir() + "/bnslog.csv").c_str());
        std::string number = kNumber, reference;
        sipo_download(env.form, number, reference);
        EXPECT_EQ(pageRequests(), 0u);
        EXPECT_TRUE(env.sawStatus(c.status));
        EXPECT_TRUE(handedOver());
        EXPECT_FALSE(tsupport::file_exists(doc()));
        const auto log = records();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].result, c.result);
    }
}

// A search the server did not answer, answered with an error page (one naming the document too) or
// with an empty page says nothing of the document: it is the route's own record, no other source is
// asked for a number whose office never answered, and no page is requested.
TEST_F(SipoDownload, ASearchWithoutAnAnswerIsTheRoutesOwnRecord)
{
    const std::string listing = search_reply("3");
    // The listing is padded with 4000 spaces and the reply is cut off where the listing ends, so
    // the listing arrives whole but the reply does not.
    tsupport::Reply cut = tsupport::Reply::text(listing + std::string(4000, ' '));
    cut.truncateAt = static_cast<long long>(listing.size());
    // Error statuses give a server-error record even with a listing in the body; a dropped, cut or
    // empty reply gives the image-server error.
    const std::pair<tsupport::Reply, const char*> cases[] = {
        {tsupport::Reply::error(500, listing), "Server error @ the SIPO server"},
        {tsupport::Reply::error(503, listing), "Server error @ the SIPO server"},
        {tsupport::Reply::dropped(), "Error at the SIPO image server"},
        {cut, "Error at the SIPO image server"},
        {tsupport::Reply::text(""), "Error at the SIPO image server"},
    };
    // The count page holds a valid count, so an empty list of count requests shows the count is
    // never asked, not that it failed.
    env.server.route(hosts::kSipo, kCountPath, tsupport::Reply::text("ccm_pagenum=3;"));
    for (const auto& [reply, record] : cases) {
        SCOPED_TRACE(record + std::string(" ") + std::to_string(reply.status));
        env.server.route(hosts::kSipo, kSearchPath, reply);
        env.server.clearRequests();
        handover.calls.clear();
        std::remove((env.pdfDir() + "/bnslog.csv").c_str());
        std::string number = kNumber, reference;
        sipo_download(env.form, number, reference);
        EXPECT_TRUE(env.server.requests(hosts::kSipo, kCountPath).empty());
        EXPECT_EQ(pageRequests(), 0u);
        EXPECT_FALSE(handedOver());
        EXPECT_FALSE(tsupport::file_exists(doc()));
        const auto log = records();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].patent, kNumber);
        EXPECT_EQ(log[0].result, record);
    }
}

TEST_F(SipoDownload, PageCountAboveTheCapIsSaidInTheRecord)
{
    // Not one page is asked for: such a document would be cut, or take for ever. The server has it, so
    // the default retriever's record says why it is missing, not that it does not exist.
    env.server.route(hosts::kSipo, kSearchPath, tsupport::Reply::text(search_reply("100001")));
    std::string number = kNumber, reference;
    sipo_download(env.form, number, reference);
    EXPECT_EQ(pageRequests(), 0u);
    EXPECT_TRUE(env.sawStatus("CN1234567A Not found (more than 100000 pages)"));
    EXPECT_TRUE(handedOver());
    EXPECT_FALSE(tsupport::file_exists(doc()));
    const auto log = records();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].result, "Not found (more than 100000 pages)");
    EXPECT_TRUE(env.form.routeResult.empty()) << "the note is for this number only";
}

TEST_F(SipoDownload, APageThatFailsInAnyWayLeavesNoDocument)
{
    // Page 2's real image served with status 404, cut to half its length, or replaced by an error
    // page: each must fail.
    const std::string image = tsupport::read_file(page(2));
    tsupport::Reply missing = tsupport::Reply::bytes(image, "image/tiff");
    missing.status = 404;
    tsupport::Reply cut = tsupport::Reply::bytes(image, "image/tiff");
    cut.truncateAt = static_cast<long long>(image.size() / 2);
    const std::pair<const char*, tsupport::Reply> cases[] = {
        {"an image with status 404", missing},
        {"an image cut short", cut},
        {"an error page", tsupport::Reply::text("<html>busy</html>")},
    };
    // A file the rule does not take is fetched again and must outlive the failure.
    const std::string earlier = "\xEF\xBB\xBF" + tsupport::text_pdf("Earlier", 3);
    for (const auto& [what, reply] : cases) {
        // Each failure runs without and then over an earlier file, which must come out byte for
        // byte as written.
        for (const bool withEarlier : {false, true}) {
            SCOPED_TRACE(std::string(what) + (withEarlier ? ", over an earlier file" : ""));
            std::remove(doc().c_str());
            std::remove((env.pdfDir() + "/bnslog.csv").c_str());
            handover.calls.clear();
            env.server.clearRequests();
            if (withEarlier) {
                make_dir(env.pdfDir());
                ASSERT_TRUE(tsupport::write_file(doc(), earlier));
            }
            serveThreePages();
            servePage(2, reply);
            std::string number = kNumber, reference;
            sipo_download(env.form, number, reference);

            // Page 1 once and page 2 on every attempt; page 3 is never asked, so a failing page
            // stops the run.
            EXPECT_EQ(env.server.requests(hosts::kLookup2, "/cn2tif/").size(), 1u + kSipoAttempts);
            if (withEarlier) {
                EXPECT_EQ(tsupport::read_file(doc()), earlier);
            } else {
                EXPECT_FALSE(tsupport::file_exists(doc()));
            }
            EXPECT_TRUE(files_starting(env.tempDir(), "").empty()) << "working files left";
            EXPECT_TRUE(handedOver());
            const auto log = records();
            ASSERT_EQ(log.size(), 1u);
            EXPECT_EQ(log[0].result, "Download error (CN1234567A)");
        }
    }
}

TEST_F(SipoDownload, StoredWholeDocumentIsKeptWhateverItsSizeWithoutRequests)
{
    make_dir(env.pdfDir());
    // Two sizes a byte apart: a stored document is kept at both, and no request reaches the SIPO
    // host.
    for (const std::size_t size : {780u, 779u}) {
        SCOPED_TRACE(size);
        std::remove((env.pdfDir() + "/bnslog.csv").c_str());
        handover.calls.clear();
        const std::string whole = tsupport::sized_pdf(size);
        ASSERT_TRUE(tsupport::write_file(doc(), whole));
        std::string number = kNumber, reference;
        sipo_download(env.form, number, reference);
        EXPECT_TRUE(env.server.requests(hosts::kSipo).empty());
        EXPECT_TRUE(env.sawStatus("CN1234567A Retrieved from cache"));
        EXPECT_EQ(tsupport::read_file(doc()), whole);
        EXPECT_TRUE(handover.calls.empty());
        ASSERT_EQ(records().size(), 1u);
        EXPECT_EQ(records()[0].result, "Retrieved from cache (1 Pages )");
    }
}

TEST_F(SipoDownload, CancelBeforeTheFirstPageLeavesNothingAndLogsNothing)
{
    // Called while events are processed: the job is cancelled once the Starting download status
    // shows, after the count and before any page is asked.
    env.view.onProcessEvents = [this] {
        if (env.view.statusText == "CN1234567A Starting download")
            env.form.jobCancelled = true;
    };
    std::string number = kNumber, reference;
    sipo_download(env.form, number, reference);
    EXPECT_EQ(pageRequests(), 0u);
    EXPECT_FALSE(tsupport::file_exists(doc()));
    // The number is still handed over, yet nothing is logged.
    EXPECT_TRUE(handedOver());
    EXPECT_TRUE(records().empty());
    EXPECT_EQ(env.view.statusText, "Job cancelled");
}

} // namespace
