// The Russian retriever: image paths made from the number; the document through the fake image server,
// the 8000-byte size test, failures, the cache and a cancelled job.
#include "retrieval/national/rupto.h"

#include "national_env.h"
#include "retrieval/national/hosts.h"
#include "retrieval/retrievers.h"

namespace
{

TEST(RuptoRules, ImagePathTable)
{
    // Each row maps a number, as it may be typed, to its image path; in the first the folders are
    // the digits with the tail zeroed step by step: 2000000, 2200000, 2250000, 2258000, then the
    // file 2258034.pdf.
    const std::pair<const char*, const char*> cases[] = {
        {"RU2258034", "/rupatimage/0/2000000/2200000/2250000/2258000/2258034.pdf"},
        {"RU2004111793", "/rupatimage/NEW2004/100000/110000/111000/2004111793.pdf"},
        {"RU2258034C1", "/rupatimage/NEW2258/000000/030000/034000/2258034C1.pdf"},
        {"RU12", "/rupatimage/0/1000000/1200000/1200000/1200000/12.pdf"},
        {"RU12345678", "/rupatimage/0/1000000/1200000/1230000/1234000/12345678.pdf"}, // 8: the short layout
        {"RU123456789", "/rupatimage/NEW1234/500000/560000/567000/123456789.pdf"},    // 9: the long one
        {"RU 2258034 ", "/rupatimage/0/2000000/2200000/2250000/2258000/2258034.pdf"},
    };
    // rupto_office_number normalises first, so the last row checks that surrounding spaces are
    // dropped before the path is built; streaming the number names the failing row.
    for (const auto& [number, path] : cases)
        EXPECT_EQ(rupto_path(rupto_office_number(number)), path) << number;
}

// Each test gets a fresh RetrievalEnv; path is the image path the server must be asked for
// RU2258034, the first row of the table above.
class RuptoDownload : public ::testing::Test
{
  protected:
    RetrievalEnv env;
    const std::string path = "/rupatimage/0/2000000/2200000/2250000/2258000/2258034.pdf";
    std::string doc() const { return env.pdfDir() + "/RU2258034.pdf"; }
    std::vector<LogRecord> records() const { return log_records(env.log()); }
    // Clears what one case leaves for the next: requests, statuses, the log file and the document,
    // so each case in a loop starts with no cached copy and a log whose first record is its own.
    void reset()
    {
        env.server.clearRequests();
        env.view.statuses.clear();
        std::remove((env.pdfDir() + "/bnslog.csv").c_str());
        std::remove(doc().c_str());
    }
};

TEST_F(RuptoDownload, DocumentIsStoredAndLogged)
{
    // Sixty pages of text make a file at or above the 8000-byte limit, which the assertion checks
    // before anything depends on it.
    const std::string pdf = tsupport::text_pdf("Patent RU", 60);
    ASSERT_GE(pdf.size(), 8000u);
    env.server.route(hosts::kRupto, path, tsupport::Reply::pdf(pdf));
    // The number goes in a loose form and comes back normalised, as the first expectation shows.
    std::string number = "ru-2258034", reference;
    rupto_download(env.form, number, reference);

    EXPECT_EQ(number, "RU2258034");
    EXPECT_EQ(tsupport::pdf_page_count(doc()), 60);
    EXPECT_EQ(env.server.requests(hosts::kRupto, path).size(), 1u);
    // The existence check's status is set twice before the download status, and the idle text ends
    // the run.
    const std::vector<std::string> expected = {"RU2258034 Checking if patent exists",
                                               "RU2258034 Checking if patent exists",
                                               "RU2258034 Downloading document please wait! ", "Tessarindle"};
    EXPECT_EQ(env.view.statuses, expected);
    EXPECT_EQ(env.view.captions.front(), "RU2258034 (RUPTO)");
    EXPECT_EQ(env.view.captionText, kIdleCaption);
    const auto log = records();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].result, "Downloaded (" + pdfnumpages("c:\\pdf\\RU2258034.pdf") + " )");
}

TEST_F(RuptoDownload, ShortRepliesAndFailuresAreDownloadErrorsAndNoReplyATimeOut)
{
    struct Case {
        tsupport::Reply reply;
        const char* result;
    };
    // 7999 bytes is one under the limit and fails; 8000 is the smallest reply kept. A refused path
    // and a dropped connection give different records.
    const Case cases[] = {
        {tsupport::Reply::pdf(tsupport::sized_pdf(7999)), "Download error (RU2258034)"},
        {tsupport::Reply::pdf(tsupport::sized_pdf(8000)), "Downloaded (1 Pages )"},
        // a path the server does not know
        {tsupport::Reply::error(404, "<html>Not Found</html>"), "Download error (RU2258034)"},
        {tsupport::Reply::dropped(), "Timeout @ the RUPTO server"},
    };
    for (const Case& c : cases) {
        reset();
        env.server.route(hosts::kRupto, path, c.reply);
        std::string number = "RU2258034", reference;
        rupto_download(env.form, number, reference);
        // rfind at position 0 is a prefix test: the document must exist exactly when the record
        // starts with Downloaded.
        EXPECT_EQ(tsupport::file_exists(doc()), std::string(c.result).rfind("Downloaded", 0) == 0);
        EXPECT_EQ(records().at(0).result, c.result);
    }
}

TEST_F(RuptoDownload, CachedWholeDocumentIsKeptWhateverItsSizeWithoutARequest)
{
    make_dir(env.pdfDir());
    // A cached file is kept as it is even at 7999 or 446 bytes, under the limit a fresh download
    // must meet; the asterisk asks for requests to any host.
    for (const std::size_t size : {8000u, 7999u, 446u}) {
        SCOPED_TRACE(size);
        env.server.clearRequests();
        std::remove((env.pdfDir() + "/bnslog.csv").c_str());
        const std::string whole = tsupport::sized_pdf(size);
        ASSERT_TRUE(tsupport::write_file(doc(), whole));
        std::string number = "RU2258034", reference;
        rupto_download(env.form, number, reference);
        EXPECT_TRUE(env.server.requests("*").empty());
        EXPECT_EQ(env.view.statusText, "RU2258034 Retrieved from cache");
        EXPECT_EQ(tsupport::read_file(doc()), whole);
        EXPECT_EQ(records().at(0).result, "Retrieved from cache (1 Pages )");
    }
}

TEST_F(RuptoDownload, CancelledJobStillFetchesButLogsNothing)
{
    env.server.route(hosts::kRupto, path, tsupport::Reply::pdf(tsupport::text_pdf("Patent RU", 60)));
    // Set before the call: the single request and the stored file show the fetch still runs, and
    // the missing log file shows nothing is recorded.
    env.form.jobCancelled = true;
    std::string number = "RU2258034", reference;
    rupto_download(env.form, number, reference);
    EXPECT_EQ(env.server.requests(hosts::kRupto, path).size(), 1u);
    EXPECT_TRUE(tsupport::file_exists(doc()));
    EXPECT_EQ(env.view.statusText, "Job cancelled");
    EXPECT_FALSE(tsupport::file_exists(env.pdfDir() + "/bnslog.csv"));
}

} // namespace
