// The certificate-of-correction fetcher: its number cases, the image-server choice and viewer values,
// and fetches through the fake USPTO servers.
#include "retrieval/lookup/certificate.h"

#include <unistd.h>

#include <algorithm>

#include "certificate_server.h"
#include "retrieval/retrievers.h"
#include "retrieval_env.h"

namespace
{

// One row of the number table: the input as typed, the PN and search number certificate_search
// should derive, and whether it counts as an application, which picks the application full-text
// query instead of the grant one.
struct NumberCase {
    const char* number;
    const char* PN;
    const char* search;
    bool application;
};

// Each row runs through certificate_search and all four results are checked; for example
// "us-7-654-321" must come back as PN "US7654321" and search number "7654321", so the dashes go
// and the search number has no "US", while "RE" and a kind code stay.
TEST(CertificateNumbers, SearchNumberAndKindTable)
{
    const NumberCase cases[] = {
        {"US1234567", "US1234567", "1234567", false},
        {"us-7-654-321", "US7654321", "7654321", false},
        {"US1234567B1", "US1234567B1", "1234567B1", false}, // the kind code stays
        {"USRE35312", "USRE35312", "RE35312", false},
        {"USA20010000044", "USA20010000044", "20010000044", true},
        {"USA2001000044", "USA2001000044", "20010000044", true}, // ten characters: "0" after the year
        {"US2001000044", "US2001000044", "20010000044", true},
        {"USA1234", "USA1234", "1234000", true}, // "USA" is an application, however short
        {"USA12345", "USA12345", "12340005", true},
    };
    for (const NumberCase& c : cases) {
        // SCOPED_TRACE adds the input number to any failure message, so a broken row can be told
        // from the others.
        SCOPED_TRACE(c.number);
        const CertificateSearch s = certificate_search(c.number);
        EXPECT_EQ(s.PN, c.PN);
        EXPECT_EQ(s.searchNumber, c.search);
        EXPECT_EQ(s.application, c.application);
        // Applications are searched on the application full-text host with d=PG01 and the .PGNR.
        // field, grants on the patent full-text host with d=PALL and the .PN. field; in both the
        // search number sits quoted in s1.
        if (c.application) {
            EXPECT_EQ(s.url,
                      std::string("http://") + hosts::kUsptoAppFullText +
                          "/netacgi/nph-Parser?Sect1=PTO1&Sect2=HITOFF&d=PG01&p=1&u=/ne&r=1&f=G&l=50&s1='" +
                          c.search + "'.PGNR.");
        } else {
            EXPECT_EQ(s.url,
                      std::string("http://") + hosts::kUsptoFullText +
                          "/netacgi/nph-Parser?Sect1=PTO1&Sect2=HITOFF&d=PALL&p=1&u=/&r=1&f=G&l=50&s1='" +
                          c.search + "'.PN.");
        }
    }
}

// certificate_image_host picks the image server named in a page's text, and
// certificate_viewer_link cuts the viewer link out of it; both are given only a string here, so no
// fake server takes part.
TEST(CertificateNumbers, ImageServerAndViewerLink)
{
    const std::string g2 = hosts::kUsptoGrantImages2, g3 = hosts::kUsptoGrantImages3;
    const std::string a1 = hosts::kUsptoAppImages1, a2 = hosts::kUsptoAppImages2;
    // Text naming no known image host falls back to the first grant image server.
    EXPECT_EQ(certificate_image_host("href=x/.piw?a"), hosts::kUsptoGrantImages1);
    EXPECT_EQ(certificate_image_host("href=" + g2 + "/.piw?a"), g2);
    // With two grant hosts named, the one later in the text is taken: g2 then g3 gives g3.
    EXPECT_EQ(certificate_image_host(g2 + "/.piw?a " + g3 + "/.piw?b"), g3);
    EXPECT_EQ(certificate_image_host(a2 + ":80/.aiw?x " + a1 + "/.aiw?y"), a2); // the later form wins
    EXPECT_EQ(certificate_viewer_link("<a href=http://h/.piw?Docid=1&x=2>Images</a>"), ".piw?Docid=1&x=2");
    // With both a .piw and a .aiw link present, the .aiw one is returned.
    EXPECT_EQ(certificate_viewer_link("a .piw?P=1> b .aiw?A=2 >"), ".aiw?A=2");
    EXPECT_EQ(certificate_viewer_link("nothing"), "");
}

// parse_viewer_page reads docid and IDKey from the value="..." after each marker, and the page
// count from the digits after NumPages=, stopping at the first non-digit: "12-3" gives 12 and the
// text "12". With no marker the count is 28000; a marker with no digits gives 0.
TEST(CertificateNumbers, ViewerValues)
{
    ViewerValues v = parse_viewer_page("docid value=\"D1\" IDKey value=\"K2\" NumPages=12-3");
    EXPECT_EQ(v.docid, "D1");
    EXPECT_EQ(v.IDKey, "K2");
    EXPECT_EQ(v.pages, 12);
    EXPECT_EQ(v.pagesText, "12");
    EXPECT_EQ(parse_viewer_page("no markers").pages, 28000);
    EXPECT_EQ(parse_viewer_page("NumPages=x").pages, 0);
}

// Each fetch case gets a fresh environment with the fake USPTO servers attached to its server; usp
// is declared after env because members are built in declaration order and usp's initializer reads
// env.server.
class CertificateFetch : public ::testing::Test
{
  protected:
    RetrievalEnv env;
    CertificateServer usp{env.server};

    // Maps a Windows path the code returns onto the home folder: backslashes become slashes and
    // the two-character drive is dropped, so "c:\temp\x.pdf" becomes home + "/temp/x.pdf".
    std::string native(const std::string& windowsPath) const
    {
        std::string p = windowsPath;
        for (char& c : p)
            if (c == '\\')
                c = '/';
        return env.home.home() + p.substr(2);
    }
};

// The caller holds pages up to 10, so only pages 11 and 12 are fetched and joined into one working
// PDF whose path is returned; nothing lands in the PDF folder, no log record is written and
// outFolder stays as set.
TEST_F(CertificateFetch, TwoPagesAfterTheCallersTenInPageOrder)
{
    ASSERT_TRUE(usp.serve(12, 11));
    // A file named as a page of an earlier run is not this run's: it neither enters the certificate nor goes.
    ASSERT_TRUE(tsupport::run_command({"mkdir", "-p", env.tempDir()}).exitStatus == 0);
    ASSERT_TRUE(tsupport::make_text_pdf(env.tempDir() + "/US4500000_11.pdf", "stale"));
    // Set only so the last check can show the fetch leaves the form's output folder as it was.
    env.form.outFolder = "c:\\pdf\\REF\\";

    const std::string path = uspto_cartificate(env.form, "US4500000", 10);
    ASSERT_FALSE(path.empty());
    // A working file of this run, never in a folder where documents stand.
    EXPECT_EQ(path.rfind("c:\\temp\\", 0), 0u);
    // The process id between underscores ties the working file to this process.
    EXPECT_NE(path.find("_" + std::to_string(::getpid()) + "_"), std::string::npos) << path;
    // The last 15 characters are exactly "CCUS4500000.pdf", the patent number with CC in front.
    EXPECT_EQ(path.substr(path.size() - 15), "CCUS4500000.pdf");
    const std::string file = native(path);
    ASSERT_TRUE(tsupport::file_exists(file));
    EXPECT_TRUE(tsupport::qpdf_check(file));
    // The first page is landscape and the second portrait, which tells page 11 from page 12 and
    // proves their order.
    EXPECT_EQ(page_sizes(file), (std::vector<std::string>{"842 x 595", "595 x 842"})); // page 11, then 12

    // Page 10 is the caller's and is never requested; each fetched page costs one .DImg request.
    EXPECT_TRUE(env.server.requests(hosts::kUsptoGrantImages2, usp.pageTarget(10)).empty());
    EXPECT_EQ(env.server.requests(hosts::kUsptoGrantImages2, "/.DImg").size(), 2u);
    EXPECT_TRUE(env.sawStatus("US4500000 (USPTO) Checking if Certificate of correction exists"));
    EXPECT_TRUE(env.sawStatus("US4500000 Certificate of correction starting download"));
    EXPECT_TRUE(env.sawStatus("US4500000 Certificate of correction downloading page 11 out of 12 pages"));
    EXPECT_EQ(env.view.statusText, "US4500000 Certificate of correction (USPTO) Done");
    // An empty prefix lists every file; path.substr(8) drops "c:\temp\", so only the certificate
    // and the stale file remain and every page working file was deleted.
    std::vector<std::string> left = files_starting(env.tempDir(), "");
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{path.substr(8), "US4500000_11.pdf"})) << "only the certificate";
    EXPECT_EQ(tsupport::read_file(env.tempDir() + "/US4500000_11.pdf"), tsupport::text_pdf("stale"));
    EXPECT_TRUE(files_starting(env.pdfDir(), "").empty());
    // A certificate fetch writes no log record of its own.
    EXPECT_TRUE(env.log().empty());
    EXPECT_EQ(env.form.outFolder, "c:\\pdf\\REF\\");
}

// The PDF folder doubles as temporary folder and holds the user's document plus a file with the
// page-11 working name; a fetch that succeeds and one that fails must both leave those two files
// byte for byte.
TEST_F(CertificateFetch, TemporaryFolderThatIsThePdfFolderKeepsTheDocumentsThere)
{
    // The setup window takes any folder; the documents of that folder are the user's.
    env.set("TEMPDIR", "c:\\pdf");
    ASSERT_TRUE(tsupport::run_command({"mkdir", "-p", env.pdfDir()}).exitStatus == 0);
    const std::string document = tsupport::text_pdf("User's document", 10);
    ASSERT_TRUE(tsupport::write_file(env.pdfDir() + "/US4500000.pdf", document));
    ASSERT_TRUE(tsupport::write_file(env.pdfDir() + "/US4500000_11.pdf", document));
    for (const int lastPage : {10, 11}) {
        SCOPED_TRACE(lastPage);
        ASSERT_TRUE(usp.serve(12, 11));
        if (lastPage == 11) {
            // Dropping page 12 makes the round with lastPage 11 fail, so the cleanup after a
            // failure is checked as well.
            env.server.route(hosts::kUsptoGrantImages2, usp.pageTarget(12), tsupport::Reply::dropped());
        }
        const std::string path = uspto_cartificate(env.form, "US4500000", lastPage);
        EXPECT_EQ(path.empty(), lastPage == 11);
        if (!path.empty()) {
            EXPECT_EQ(tsupport::pdf_page_count(native(path)), 2);
            // Removing the certificate leaves only the user's two files for the listing below.
            ASSERT_EQ(std::remove(native(path).c_str()), 0);
        }
        EXPECT_EQ(files_starting(env.pdfDir(), ""),
                  (std::vector<std::string>{"US4500000.pdf", "US4500000_11.pdf"}));
        EXPECT_EQ(tsupport::read_file(env.pdfDir() + "/US4500000.pdf"), document);
        EXPECT_EQ(tsupport::read_file(env.pdfDir() + "/US4500000_11.pdf"), document);
    }
}

// With no converter in the program folder and its download dropped on both web hosts, the pages
// are still joined into a two-page PDF; the update status shows twice and no converter file
// appears.
TEST_F(CertificateFetch, WithoutTheConverterThePagesAreWrittenInProcess)
{
    tsupport::TempDir emptyProgramFolder;
    programFolderOverride = emptyProgramFolder.path();
    env.server.route(hosts::kProductWeb, "/tifvert.lib", tsupport::Reply::dropped());
    env.server.route(hosts::kCompanyWeb, "/tifvert.lib", tsupport::Reply::dropped());
    ASSERT_TRUE(usp.serve(12, 11));

    const std::string path = uspto_cartificate(env.form, "US4500000", 10);
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(tsupport::pdf_page_count(native(path)), 2);
    EXPECT_EQ(env.countStatus("Downloading the USPTO update please wait!!!"), 2u);
    EXPECT_FALSE(tsupport::file_exists(emptyProgramFolder.file("tifvert.lib")));
}

// No certificate after the caller's pages, and a search that answers without the document, are no
// failure; every other way to an empty result (a search that fails among them: it says nothing of a
// certificate) is a certificate that did not come.
TEST_F(CertificateFetch, EveryFailureGivesAnEmptyResultAndItsText)
{
    // One failure route: the caller's last page, the host and target it overrides, the reply
    // served there, the final status text and the value expected in the failed flag.
    struct Case {
        const char* what;
        int lastPage;
        std::string host, target;
        tsupport::Reply reply;
        std::string status;
        bool failed;
    };
    const std::string g2 = hosts::kUsptoGrantImages2;
    // A hit padded with 4000 spaces but cut at the hit's own length, so the reply stops short; it
    // must count as a timeout, not as a hit.
    tsupport::Reply cutHit = tsupport::Reply::text(usp.fullTextHit() + std::string(4000, ' '));
    cutHit.truncateAt = static_cast<long long>(usp.fullTextHit().size());
    const Case cases[] = {
        {"no page after the caller's", 12, g2, usp.pageTarget(12),
         tsupport::Reply::bytes(usp.page_image(false)), "US4500000 Certificate of correction not found",
         false},
        {"a viewer without a count", 10, g2, "/.piw",
         tsupport::Reply::text("<html>viewer without count</html>"),
         "US4500000 Certificate of correction Error at the USPTO image server", true},
        {"a viewer answering 500 with a count", 10, g2, "/.piw",
         tsupport::Reply::text(usp.viewerPage(12), 500),
         "US4500000 Certificate of correction Error at the USPTO image server", true},
        {"a viewer that never answers", 10, g2, "/.piw", tsupport::Reply::dropped(),
         "US4500000 Certificate of correction Error at the USPTO image server", true},
        {"a search without a hit", 10, hosts::kUsptoFullText, "/netacgi/nph-Parser",
         tsupport::Reply::text("<html>no hits</html>"), " (Certificate of correction not found)", false},
        {"a search that never answers", 10, hosts::kUsptoFullText, "/netacgi/nph-Parser",
         tsupport::Reply::dropped(),
         "US4500000 Certificate of correction search failed (Timeout @ the USPTO server)", true},
        {"a search cut short", 10, hosts::kUsptoFullText, "/netacgi/nph-Parser", cutHit,
         "US4500000 Certificate of correction search failed (Timeout @ the USPTO server)", true},
        {"a search answering 500 with a hit", 10, hosts::kUsptoFullText, "/netacgi/nph-Parser",
         tsupport::Reply::text(usp.fullTextHit(), 500),
         "US4500000 Certificate of correction search failed (Server error @ the USPTO server)", true},
        {"a search answering 503 with a hit", 10, hosts::kUsptoFullText, "/netacgi/nph-Parser",
         tsupport::Reply::text(usp.fullTextHit(), 503),
         "US4500000 Certificate of correction search failed (Server error @ the USPTO server)", true},
        {"a search answering 404 with a hit", 10, hosts::kUsptoFullText, "/netacgi/nph-Parser",
         tsupport::Reply::text(usp.fullTextHit(), 404), " (Certificate of correction not found)", false},
        {"a search answering 410 with a hit", 10, hosts::kUsptoFullText, "/netacgi/nph-Parser",
         tsupport::Reply::text(usp.fullTextHit(), 410), " (Certificate of correction not found)", false},
        {"an empty search page", 10, hosts::kUsptoFullText, "/netacgi/nph-Parser", tsupport::Reply::text(""),
         "US4500000 Certificate of correction search failed (Timeout @ the USPTO server)", true},
        {"a blank search page", 10, hosts::kUsptoFullText, "/netacgi/nph-Parser",
         tsupport::Reply::text(" \r\n\t\r\n"),
         "US4500000 Certificate of correction search failed (Timeout @ the USPTO server)", true},
    };
    // Routes and request records are reset and the default servers set up again each round; the
    // override is registered after serve so it takes the place of that target's route.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        env.server.clearRoutes();
        env.server.clearRequests();
        ASSERT_TRUE(usp.serve(12, 11));
        env.server.route(c.host, c.target, c.reply);
        // failed starts as the opposite of the expected value, so the check below proves the call
        // set it.
        bool failed = !c.failed;
        EXPECT_EQ(uspto_cartificate(env.form, "US4500000", c.lastPage, &failed), "");
        EXPECT_EQ(env.view.statusText, c.status);
        EXPECT_EQ(failed, c.failed);
        EXPECT_TRUE(files_starting(env.tempDir(), "").empty());
        // After a failed or empty search no viewer page is requested.
        if (c.host == hosts::kUsptoFullText) {
            EXPECT_TRUE(env.server.requests(g2, "/.piw").empty()) << "a viewer link read from no hit";
        }
    }
}

// An HTML page where the image should be is tried nine times, the retry count in the status
// reaching 8 but never 9; then the whole fetch fails and no file is left.
TEST_F(CertificateFetch, APageFailingNineTriesEndsTheFetch)
{
    ASSERT_TRUE(usp.serve(12, 11));
    env.server.route(hosts::kUsptoGrantImages2, usp.pageTarget(12),
                     tsupport::Reply::text("<html>error page</html>"));
    bool failed = false;
    EXPECT_EQ(uspto_cartificate(env.form, "US4500000", 10, &failed), "");
    EXPECT_TRUE(failed);
    EXPECT_EQ(env.view.statusText, "US4500000 Certificate of correction Error in download");
    EXPECT_EQ(env.server.requests(hosts::kUsptoGrantImages2, usp.pageTarget(12)).size(), 9u);
    EXPECT_TRUE(
        env.sawStatus("US4500000 Certificate of correction downloading page 12 out of 12 pages (Retry: 8)"));
    EXPECT_FALSE(
        env.sawStatus("US4500000 Certificate of correction downloading page 12 out of 12 pages (Retry: 9)"));
    EXPECT_TRUE(files_starting(env.tempDir(), "").empty()) << "page 11 goes with the failed fetch";

    // Page 11 fails too now; a dropped or 500 reply there ends with a status that lacks the
    // "Certificate of correction" words.
    for (const tsupport::Reply& reply : {tsupport::Reply::dropped(), tsupport::Reply::error(500)}) {
        env.server.route(hosts::kUsptoGrantImages2, usp.pageTarget(11), reply);
        failed = false;
        EXPECT_EQ(uspto_cartificate(env.form, "US4500000", 10, &failed), "");
        EXPECT_TRUE(failed);
        EXPECT_EQ(env.view.statusText, "US4500000 Error in download");
    }
}

} // namespace
