// The Canadian retriever: office numbers, document keys and sections; the summary page and the section
// downloads through the fake office server, joined in their fixed order; front page only; the size test.
#include "retrieval/national/cipo.h"

#include "national_env.h"
#include "retrieval/national/hosts.h"
#include "retrieval/retrievers.h"

namespace
{

// cipo_office_number drops the "CA" prefix and a trailing kind code "C" but keeps "A1"; "CAC12C34"
// gives "1234", so a C among the digits goes too, and a bare "CA" gives an empty string.
TEST(CipoRules, OfficeNumberTable)
{
    const std::pair<const char*, const char*> cases[] = {
        {"CA1234567", "1234567"},
        {"CA1234567C", "1234567"}, // the kind code "C" asks for the same office
                                   // number
        {"CA2345678A1", "2345678A1"},
        {"CAC12C34", "1234"},
        {"CA", ""},
    };
    for (const auto& [number, office] : cases)
        EXPECT_EQ(cipo_office_number(number), office) << number;
}

// cipo_sections lists cover page, abstract, claims, description and drawings in that order, each
// with its URL ending, working-file suffix and status text; downloads follow this order whatever
// the summary page lists.
TEST(CipoRules, SectionNamesInTheirOrder)
{
    const auto& s = cipo_sections();
    const char* urlEnds[] = {"_coverpage.pdf", "_abstract.pdf", "_claims.pdf", "_description.pdf",
                             "_drawings.pdf"};
    const char* files[] = {"_cov.pdf", "_abs.pdf", "_clm.pdf", "_dis.pdf", "_drw.pdf"};
    const char* statuses[] = {" Downloading cover page ", " Downloading Abstract", " Downloading Claims",
                              " Downloading Disclosures", " Downloading Drawings"};
    for (std::size_t i = 0; i < s.size(); ++i) {
        EXPECT_STREQ(s[i].urlEnd, urlEnds[i]);
        EXPECT_STREQ(s[i].fileSuffix, files[i]);
        EXPECT_STREQ(s[i].status, statuses[i]);
    }
}

// cipo_document_key takes the first "page/<office>_" link up to its next underscore; with no such
// link, or one for another number, it is the office number plus "_". The cap is 50 characters from
// the opening quote: the quote, "page/", seven digits and "_" use 14, leaving 36 nines.
TEST(CipoRules, DocumentKeyTable)
{
    const std::string tail(60, '9');
    const std::pair<std::string, std::string> cases[] = {
        {"<a href=\"page/1234567_20080115_coverpage.pdf\">", "1234567_20080115"},
        {"x \"page/1234567_A_abstract.pdf\" \"page/1234567_B_claims.pdf\"", "1234567_A"}, // the first one
        {"<a href=\"page/7654321_20080115_coverpage.pdf\">", "1234567_"},                 // another number
        {"no links at all", "1234567_"},
        // No second "_" within the 50 characters from the quote: the rest of them is taken.
        {"\"page/1234567_" + tail, "1234567_" + tail.substr(0, 50 - 14)},
    };
    for (const auto& [reply, key] : cases)
        EXPECT_EQ(cipo_document_key(reply, "1234567"), key) << reply;
}

// Builds a summary page with one link per section ending, all dated 20080115, so the links match
// sectionBase in the fixture.
std::string summary(const std::vector<std::string>& sections, const std::string& office = "1234567")
{
    std::string page = "<html><body><h1>Patent " + office + "</h1>\n";
    for (const std::string& s : sections)
        page += "<a href=\"page/" + office + "_20080115" + s + "\">" + s + "</a>\n";
    return page + "</body></html>";
}

class CipoDownload : public ::testing::Test
{
  protected:
    RetrievalEnv env;
    // The summary lies under /cipo/ and the sections under /opic-cipo/, so requests for the two
    // can be counted apart.
    const std::string summaryPath = "/cipo/cpd/en/patent/1234567/summary.html";
    const std::string sectionBase = "/opic-cipo/cpd/en/patent/1234567/page/1234567_20080115";

    // The five sections are served with 1, 1, 2, 4 and 3 pages, so a document of all of them has
    // 11 pages.
    void SetUp() override
    {
        // A real cover page is well above the size test's 800 bytes.
        env.server.route(hosts::kCipo, sectionBase + "_coverpage.pdf",
                         tsupport::Reply::pdf(tsupport::text_pdf("Cover" + std::string(900, '.'), 1)));
        env.server.route(hosts::kCipo, sectionBase + "_abstract.pdf",
                         tsupport::Reply::pdf(tsupport::text_pdf("Abstract", 1)));
        env.server.route(hosts::kCipo, sectionBase + "_claims.pdf",
                         tsupport::Reply::pdf(tsupport::text_pdf("Claims", 2)));
        env.server.route(hosts::kCipo, sectionBase + "_description.pdf",
                         tsupport::Reply::pdf(tsupport::text_pdf("Description", 4)));
        env.server.route(hosts::kCipo, sectionBase + "_drawings.pdf",
                         tsupport::Reply::pdf(tsupport::text_pdf("Drawings", 3)));
    }
    std::string doc(const std::string& name = "CA1234567") const
    {
        return env.pdfDir() + "/" + name + ".pdf";
    }
    std::vector<LogRecord> records() const { return log_records(env.log()); }
    std::size_t sectionRequests() { return env.server.requests(hosts::kCipo, "/opic-cipo/").size(); }
};

// Sections are fetched and joined in the fixed order, not the summary's; 6 pages are cover 1,
// claims 2 and drawings 3. The lower-case dashed number is written back as "CA1234567", working
// files are removed and one log record is written.
TEST_F(CipoDownload, ListedSectionsAreJoinedInTheirFixedOrder)
{
    // Listed out of order, and without abstract and description.
    env.server.route(hosts::kCipo, summaryPath,
                     tsupport::Reply::text(summary({"_drawings.pdf", "_claims.pdf", "_coverpage.pdf"})));
    std::string number = "ca-1234567", reference;
    cipo_download(env.form, number, reference);

    EXPECT_EQ(number, "CA1234567");
    ASSERT_EQ(tsupport::pdf_page_count(doc()), 6);
    EXPECT_TRUE(tsupport::qpdf_check(doc()));
    EXPECT_NE(page_text(doc(), 1).find("Cover"), std::string::npos);
    EXPECT_NE(page_text(doc(), 2).find("Claims 1"), std::string::npos);
    EXPECT_NE(page_text(doc(), 3).find("Claims 2"), std::string::npos);
    EXPECT_NE(page_text(doc(), 4).find("Drawings 1"), std::string::npos);
    EXPECT_NE(page_text(doc(), 6).find("Drawings 3"), std::string::npos);

    const auto sections = env.server.requests(hosts::kCipo, "/opic-cipo/");
    ASSERT_EQ(sections.size(), 3u);
    EXPECT_EQ(sections[0].path, sectionBase + "_coverpage.pdf");
    EXPECT_EQ(sections[1].path, sectionBase + "_claims.pdf");
    EXPECT_EQ(sections[2].path, sectionBase + "_drawings.pdf");
    EXPECT_TRUE(files_starting(env.tempDir(), "").empty()) << "section files left behind";

    const std::vector<std::string> expected = {"CA1234567 Checking if patent exists",
                                               "CA1234567 Starting download",
                                               "CA1234567 Requesting pages",
                                               "CA1234567 Downloading cover page ",
                                               "CA1234567 Downloading Claims",
                                               "CA1234567 Downloading Drawings",
                                               "CA1234567 Done"};
    EXPECT_EQ(env.view.statuses, expected);
    EXPECT_EQ(env.view.captions.front(), "CA1234567 (CANADA)");
    EXPECT_EQ(env.view.captionText, kIdleCaption);
    // The form's request timeout is expected at 300 once the download is over.
    EXPECT_EQ(env.form.Inet1.RequestTimeout, 300);
    const auto log = records();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].patent, "CA1234567");
    EXPECT_EQ(log[0].result, "Downloaded (" + pdfnumpages("c:\\pdf\\CA1234567.pdf") + " )");
}

// The reference "ACME/2009 Q1" becomes the subfolder "ACME2009_Q1", and the kind code C stays in
// the file name, yet the single /cipo/ request is for the summary of 1234567.
TEST_F(CipoDownload, AllFiveSectionsAndTheKindCodeC)
{
    env.server.route(hosts::kCipo, summaryPath,
                     tsupport::Reply::text(summary({"_claims.pdf", "_drawings.pdf", "_abstract.pdf",
                                                    "_description.pdf", "_coverpage.pdf"})));
    std::string number = "CA1234567C", reference = "ACME/2009 Q1";
    cipo_download(env.form, number, reference);
    const std::string file = env.pdfDir() + "/ACME2009_Q1/CA1234567C.pdf";
    ASSERT_EQ(tsupport::pdf_page_count(file), 11);
    const char* firsts[] = {"Cover", "Abstract 1", "Claims 1", "Description 1", "Drawings 1"};
    const int pages[] = {1, 2, 3, 5, 9};
    // Each section's first page must carry its own text, at pages 1, 2, 3, 5 and 9, which proves
    // the join order.
    for (int i = 0; i < 5; ++i)
        EXPECT_NE(page_text(file, pages[i]).find(firsts[i]), std::string::npos) << firsts[i];
    ASSERT_EQ(env.server.requests(hosts::kCipo, "/cipo/").size(), 1u);
    EXPECT_EQ(env.server.requests(hosts::kCipo, "/cipo/")[0].path, summaryPath);
    EXPECT_TRUE(env.sawStatus("CA1234567C Downloading Disclosures"));
    EXPECT_EQ(records().at(0).ref, "ACME/2009 Q1");
}

// Front page only: the name gets "FP_", only the cover is requested, and the status appends "
// (Front page only)" after the cover status's own trailing space.
TEST_F(CipoDownload, FrontPageOnlyFetchesTheCoverAlone)
{
    env.view.fp = true;
    env.server.route(hosts::kCipo, summaryPath,
                     tsupport::Reply::text(summary({"_coverpage.pdf", "_claims.pdf"})));
    std::string number = "CA1234567", reference;
    cipo_download(env.form, number, reference);
    EXPECT_EQ(number, "FP_CA1234567");
    EXPECT_EQ(tsupport::pdf_page_count(doc("FP_CA1234567")), 1);
    // The full-document name is never written in front-page mode.
    EXPECT_FALSE(tsupport::file_exists(doc()));
    EXPECT_EQ(sectionRequests(), 1u);
    EXPECT_TRUE(env.sawStatus("FP_CA1234567 Downloading cover page  (Front page only)"));
    const auto log = records();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].patent, "FP_CA1234567");
    EXPECT_EQ(log[0].result, "Downloaded (" + pdfnumpages("c:\\pdf\\FP_CA1234567.pdf") + " )");
}

// None of these cases reaches a section request; the status reads the number, " - " and the logged
// result.
TEST_F(CipoDownload, NotFoundAndTimeOutAreLoggedWithoutDownloads)
{
    struct Case {
        tsupport::Reply reply;
        std::string result;
    };
    // A summary without a cover page link counts as patent not found.
    const Case cases[] = {
        {tsupport::Reply::text(summary({"_claims.pdf", "_drawings.pdf"})), " (Patent not found)"},
        // No summary page says nothing of the document.
        {tsupport::Reply::dropped(), "Timeout @ the CIPO server"},
        {tsupport::Reply::text(""), "Timeout @ the CIPO server"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        env.server.route(hosts::kCipo, summaryPath, c.reply);
        env.server.clearRequests();
        // Removing the log each round leaves only this round's record for the count below.
        std::remove((env.pdfDir() + "/bnslog.csv").c_str());
        std::string number = "CA1234567", reference;
        cipo_download(env.form, number, reference);
        EXPECT_EQ(sectionRequests(), 0u);
        EXPECT_FALSE(tsupport::file_exists(doc()));
        EXPECT_EQ(env.view.statusText, "CA1234567 - " + c.result);
        const auto log = records();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].result, c.result);
    }
}

// A cover that comes back as HTML and claims that never come: no document, no working files, and
// the log says "Download error" with the number.
TEST_F(CipoDownload, SectionsThatAreNoPdfGiveADownloadError)
{
    env.server.route(hosts::kCipo, summaryPath,
                     tsupport::Reply::text(summary({"_coverpage.pdf", "_claims.pdf"})));
    env.server.route(hosts::kCipo, sectionBase + "_coverpage.pdf",
                     tsupport::Reply::text("<html>busy</html>"));
    env.server.route(hosts::kCipo, sectionBase + "_claims.pdf", tsupport::Reply::dropped());
    std::string number = "CA1234567", reference;
    cipo_download(env.form, number, reference);
    EXPECT_FALSE(tsupport::file_exists(doc()));
    EXPECT_TRUE(files_starting(env.tempDir(), "").empty());
    EXPECT_EQ(records().at(0).result, "Download error (CA1234567)");
}

// A document already in the PDF folder is kept as it is, at 800 bytes or 799, with no request to
// the office and a log result of one page from cache; the size test named in the fixture's comment
// does not touch it.
TEST_F(CipoDownload, CachedWholeDocumentIsKeptWhateverItsSizeWithoutARequest)
{
    env.server.route(hosts::kCipo, summaryPath, tsupport::Reply::text(summary({"_coverpage.pdf"})));
    make_dir(env.pdfDir());
    // The two sizes straddle the 800-byte mark.
    for (const std::size_t size : {800u, 799u}) {
        SCOPED_TRACE(size);
        std::remove((env.pdfDir() + "/bnslog.csv").c_str());
        env.server.clearRequests();
        const std::string whole = tsupport::sized_pdf(size);
        ASSERT_TRUE(tsupport::write_file(doc(), whole));
        std::string number = "CA1234567", reference;
        cipo_download(env.form, number, reference);
        EXPECT_TRUE(env.server.requests(hosts::kCipo).empty());
        EXPECT_TRUE(env.sawStatus("CA1234567 Retrieved from cache"));
        const auto log = records();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(tsupport::read_file(doc()), whole);
        EXPECT_EQ(log[0].result, "Retrieved from cache (1 Pages )");
    }
}

// A job cancelled before the start makes no request at all, writes no log file and puts the
// caption back to idle.
TEST_F(CipoDownload, CancelledBeforeTheSummaryLogsNothing)
{
    env.form.jobCancelled = true;
    std::string number = "CA1234567", reference;
    cipo_download(env.form, number, reference);
    EXPECT_TRUE(env.server.requests("*").empty());
    EXPECT_EQ(env.view.statusText, "Job cancelled");
    EXPECT_FALSE(tsupport::file_exists(env.pdfDir() + "/bnslog.csv"));
    EXPECT_EQ(env.view.captionText, kIdleCaption);
}

TEST_F(CipoDownload, CancelDuringTheSectionsSkipsTheMergeAndCleansUp)
{
    env.server.route(hosts::kCipo, summaryPath,
                     tsupport::Reply::text(summary({"_coverpage.pdf", "_claims.pdf"})));
    // The view calls this hook while processing events; setting the cancel flag once the claims
    // status shows cancels mid-download, after both section requests went out, so no document,
    // working file or log record remains.
    env.view.onProcessEvents = [&] {
        if (env.view.statusText == "CA1234567 Downloading Claims")
            env.form.jobCancelled = true;
    };
    std::string number = "CA1234567", reference;
    cipo_download(env.form, number, reference);
    EXPECT_EQ(sectionRequests(), 2u);
    EXPECT_FALSE(tsupport::file_exists(doc()));
    EXPECT_TRUE(files_starting(env.tempDir(), "").empty());
    EXPECT_EQ(env.view.statusText, "Job cancelled");
    EXPECT_FALSE(tsupport::file_exists(env.pdfDir() + "/bnslog.csv"));
}

} // namespace
