// The Depatisnet retriever: request numbers; documents through the fake sibling service with the flag 0
// and -1; the HTML test; the cache; Canadian reissues; and the hand-over with -1 to the default
// retriever, which writes the only record.
#include "retrieval/national/depatis.h"

#include "national_env.h"
#include "retrieval/national/hosts.h"
#include "retrieval/retrievers.h"

namespace
{

TEST(DepatisRules, RequestNumberTable)
{
    // A WO number with a two-digit year is widened: "WO0187777" becomes year 2001 plus serial
    // "087777", and "WO9912345" becomes 1999 plus "012345". A four-digit year is kept, and only
    // the serial is padded to six digits.
    const std::pair<const char*, const char*> cases[] = {
        {"DE10123456A1", "DE10123456"},
        {"EP1234567B1", "EP1234567"},
        {"CA1234567A1", "CA1234567"},
        {"de 101-234.56/a1", "DE10123456"},
        {"US5,123,456", "US5123456"},
        {"WO0187777", "WO2001087777"}, // two-digit year widened, serial padded to six digits
        {"WO1912345", "WO2019012345"},
        {"WO9912345", "WO1999012345"},    // a year before 2000 gets its century too
        {"WO1999123456", "WO1999123456"}, // a four-digit year stays as it is
        {"WO199912345", "WO1999012345"},  // four-digit year, serial padded
        {"WO2005012345", "WO2005012345"},
        {"WO0187777A1", "WO2001087777"}, // the kind code does not count towards the length
        {"DE123=4", "DE123"},            // "=" is above 60 and ends the serial
        {"DE12<3A", "DE12<3"},
    };
    for (const auto& [number, request] : cases) {
        const DepatisNumber d = depatis_number(number);
        EXPECT_EQ(d.country + d.serial, request) << number;
    }
    // The request number is the widened serial with the kind code put back.
    EXPECT_EQ(depatis_number("WO0187777A1").requestNumber, "WO2001087777A1");
}

class DepatisDownload : public ::testing::Test
{
  protected:
    RetrievalEnv env;
    // Records the calls that the default retriever makes during a hand-over. Tests check it to see
    // whether a hand-over happened.
    HandoverCallees stand_ins;
    const std::string target = "/getimg/depatispdf.asp";

    void SetUp() override
    {
        env.form.callees = stand_ins.make();
        env.view.check1 = false;
    }
    std::string doc(const std::string& name = "DE10123456A1") const
    {
        return env.pdfDir() + "/" + name + ".pdf";
    }
    std::vector<LogRecord> records() const { return log_records(env.log()); }
    void reset()
    {
        env.server.clearRequests();
        env.view.statuses.clear();
        stand_ins.calls.clear();
        reportText.clear();
        std::remove((env.pdfDir() + "/bnslog.csv").c_str());
    }
    void run(std::string number, int flag)
    {
        std::string reference;
        const int given = flag;
        depatis_download(env.form, number, reference, flag);
        // The retriever may change the flag while it works but must return it as given.
        EXPECT_EQ(flag, given); // the caller's flag comes back as it was given
    }
};

TEST_F(DepatisDownload, DeliveredDocumentIsStoredAndLoggedWithEitherFlag)
{
    env.server.route(hosts::kSibling, target, tsupport::Reply::pdf(tsupport::text_pdf("Offenlegung", 6)));
    for (int flag : {0, -1}) {
        SCOPED_TRACE(flag);
        reset();
        std::remove(doc().c_str());
        std::string number = "de10123456a1", reference;
        int f = flag;
        depatis_download(env.form, number, reference, f);
        EXPECT_EQ(f, flag);
        EXPECT_EQ(number, "DE10123456A1");
        EXPECT_EQ(tsupport::pdf_page_count(doc()), 6);
        const auto requests = env.server.requests(hosts::kSibling, target);
        ASSERT_EQ(requests.size(), 1u);
        // The request drops the kind code, so only the country and serial are sent.
        EXPECT_EQ(requests[0].query, "pn=DE10123456");
        EXPECT_EQ(env.view.statuses.front(), "DE10123456A1 Checking if patent exists");
        EXPECT_EQ(env.view.statusText, "Tessarindle - Desktop edition");
        EXPECT_EQ(env.view.captions.front(), "DE10123456A1 (Depatisnet)");
        EXPECT_EQ(env.view.captionText, kIdleCaption);
        EXPECT_TRUE(stand_ins.calls.empty());
        const auto log = records();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].patent, "DE10123456A1");
        // The page count in the record is read from the stored file through its Windows-style
        // path.
        EXPECT_EQ(log[0].result,
                  "Downloaded (Depatisnet) (" + pdfnumpages("c:\\pdf\\DE10123456A1.pdf") + " )");
    }
}

TEST_F(DepatisDownload, WoNumberIsAskedWithItsFourDigitYear)
{
    env.server.route(hosts::kSibling, target, tsupport::Reply::pdf(tsupport::text_pdf("WO", 2)));
    run("WO0187777", 0);
    EXPECT_EQ(env.server.requests(hosts::kSibling, target).at(0).query, "pn=WO2001087777");
    // The request uses the widened number, but the file keeps the number as given.
    EXPECT_TRUE(tsupport::file_exists(doc("WO0187777")));
}

TEST_F(DepatisDownload, HtmlTestOnTheReply)
{
    struct Case {
        std::string body;
        bool kept;
    };
    // The HTML test looks only at the first 300 bytes, so "<HTML>" at offset 300 does not count. A
    // reply of 300 bytes or less is rejected even when it starts with %PDF. A longer reply without
    // a PDF header is rejected as well.
    const Case cases[] = {
        {"%PDF" + std::string(296, 'x'), false}, // 300 bytes
        {tsupport::sized_pdf(400), true},
        {pdf_with_text_at(1000, 250, "<html>"), false},
        {pdf_with_text_at(1000, 300, "<HTML>"), true}, // beyond the first 300
        {std::string(301, 'x'), false},                // no document, though longer than 300 bytes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body.size());
        reset();
        std::remove(doc().c_str());
        env.server.route(hosts::kSibling, target, tsupport::Reply::bytes(c.body));
        run("DE10123456A1", 0);
        EXPECT_EQ(tsupport::file_exists(doc()), c.kept);
        if (!c.kept) {
            EXPECT_EQ(env.view.statusText, "DE10123456A1 not found");
            EXPECT_FALSE(tsupport::file_exists(env.pdfDir() + "/bnslog.csv"));
            // A rejected reply shows "not found" but writes neither a record nor report text.
            EXPECT_TRUE(reportText.empty());
        }
    }
}

// An empty reply is no page saying the service lacks the number: the miss is a failed download, for the
// caller to record.
TEST_F(DepatisDownload, AnEmptyReplyIsAFailedDownloadNotAMiss)
{
    env.server.route(hosts::kSibling, target, tsupport::Reply::bytes(""));
    run("DE10123456A1", 0);
    EXPECT_FALSE(tsupport::file_exists(doc()));
    EXPECT_EQ(env.view.statusText, "DE10123456A1 - Download error (DE10123456A1)");
    // The failure is handed back in routeResult, and the caller writes the record.
    EXPECT_EQ(env.form.routeResult, "Download error (DE10123456A1)");
    EXPECT_FALSE(tsupport::file_exists(env.pdfDir() + "/bnslog.csv"));
}

TEST_F(DepatisDownload, NotDeliveredWithFlagZeroOnlyShowsTheMiss)
{
    env.server.route(hosts::kSibling, target, tsupport::Reply::dropped());
    run("DE10123456A1", 0);
    EXPECT_FALSE(tsupport::file_exists(doc()));
    // No server answered, so nothing says the document does not exist; the caller records it.
    EXPECT_EQ(env.view.statusText, "DE10123456A1 - Timeout @ the Depatisnet server");
    EXPECT_EQ(env.form.routeResult, "Timeout @ the Depatisnet server");
    EXPECT_EQ(env.view.captionText, kIdleCaption);
    EXPECT_FALSE(tsupport::file_exists(env.pdfDir() + "/bnslog.csv"));
    EXPECT_TRUE(stand_ins.calls.empty());
}

TEST_F(DepatisDownload, NotDeliveredWithFlagMinusOneGoesToTheDefaultRetrieverOnce)
{
    // The default retriever calls the real Depatisnet retriever again, with the flag 0.
    std::vector<int> flags;
    // The default retriever is replaced by a callee that logs its flag and calls the real
    // retriever. Each of these calls therefore sends one more request.
    env.form.callees.depatis = [&](Form1& f, std::string& patR, std::string& RefR, int& flag) {
        flags.push_back(flag);
        depatis_download(f, patR, RefR, flag);
    };
    env.server.route(hosts::kSibling, target, tsupport::Reply::text("<html>kein Dokument</html>"));
    std::string number = "DE10123456A1", reference = "R";
    int flag = -1;
    depatis_download(env.form, number, reference, flag);

    EXPECT_EQ(flag, -1);
    EXPECT_EQ(flags, (std::vector<int>{0, 0}));
    EXPECT_EQ(env.server.requests(hosts::kSibling, target).size(), 3u);
    EXPECT_EQ(stand_ins.count("bns DE10123456A1"), 1u);
    const auto log = records();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].patent, "DE10123456A1");
    EXPECT_EQ(log[0].result, "Not found (Patent not found)");
    EXPECT_EQ(env.view.statusText, "DE10123456A1 - Not found (Patent not found)");
    EXPECT_EQ(env.view.captionText, kIdleCaption);
}

TEST_F(DepatisDownload, CachedDocumentIsLoggedWithoutARequest)
{
    make_dir(env.pdfDir());
    ASSERT_TRUE(tsupport::make_text_pdf(doc(), "Cached", 2));
    const std::string expected = "Retrieved from cache (" + pdfnumpages("c:\\pdf\\DE10123456A1.pdf") + " )";
    for (int flag : {0, -1}) {
        // Neither the flag nor a cancelled job stops the cache record, and in no combination is a
        // request sent.
        for (bool cancelled : {false, true}) {
            reset();
            env.form.jobCancelled = cancelled;
            run("DE10123456A1", flag);
            EXPECT_TRUE(env.server.requests("*").empty());
            EXPECT_EQ(env.view.statusText, "DE10123456A1 Retrieved from cache");
            EXPECT_EQ(env.view.captionText, "Tessarindle");
            const auto log = records();
            ASSERT_EQ(log.size(), 1u);
            EXPECT_EQ(log[0].result, expected);
        }
    }
}

TEST_F(DepatisDownload, CanadianReissueReturnsAtOnce)
{
    env.view.depatis = true;
    for (int flag : {0, -1}) {
        // A Canadian number with kind "C" returns at once with the depatis view set. It shows no
        // status or caption, sends no request and makes no hand-over.
        run("CA1234567C", flag);
        EXPECT_TRUE(env.view.statuses.empty());
        EXPECT_TRUE(env.view.captions.empty());
        EXPECT_TRUE(env.server.requests("*").empty());
        EXPECT_TRUE(stand_ins.calls.empty());
    }
    env.server.route(hosts::kSibling, target, tsupport::Reply::text("<html></html>"));
    // Any other Canadian kind is still asked, with the kind code dropped.
    run("CA1234567A1", 0);
    EXPECT_EQ(env.server.requests(hosts::kSibling, target).at(0).query, "pn=CA1234567");
}

TEST_F(DepatisDownload, CancelledJobKeepsTheDocumentAndLogsNothing)
{
    env.server.route(hosts::kSibling, target, tsupport::Reply::pdf(tsupport::text_pdf("Doc", 2)));
    env.form.jobCancelled = true;
    // A cancelled job keeps the stored file but writes no record and shows "Job cancelled".
    run("DE10123456A1", 0);
    EXPECT_TRUE(tsupport::file_exists(doc()));
    EXPECT_EQ(env.view.statusText, "Job cancelled");
    EXPECT_FALSE(tsupport::file_exists(env.pdfDir() + "/bnslog.csv"));
}

} // namespace
