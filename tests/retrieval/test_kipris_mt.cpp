// The Korean retriever and the translation-order retriever through the fake servers: a document at
// 8001 and 8002 bytes, the lookups that fail, a translation accepted or rejected, and one from the cache.
#include "national_env.h"
#include "platform/hosts.h"
#include "retrieval/retrievers.h"

namespace
{

// Builds the XML lookup reply: B131EP holds the kind and B211EP with TYPE "original" holds the
// application number. A record whose B211EP has another TYPE is treated as not found (first case
// at 514).
std::string record(const std::string& number, const std::string& kind = "B")
{
    return "<?xml version=\"1.0\"?>\r\n<REC><B131EP>" + kind + "</B131EP>\r\n<B211EP TYPE=\"original\">" +
           number + "</B211EP></REC>";
}

// A real two-page PDF of exactly `size` bytes.
std::string pdf_of_size(std::size_t size)
{
    return tsupport::sized_pdf(size, 2);
}

// The flow goes lookup on kSibling with "PN=", then the bibliography page with "applno=", then the
// document path from that page's link. SetUp routes the first two for application 1020050012345,
// and each test routes the document itself.
class KiprisDownload : public ::testing::Test
{
  protected:
    RetrievalEnv env;
    const std::string kBiblio = "/engpat/biblio/biblioMain_pdfAcrobat.jsp";
    const std::string kDocument = "/engpat/1020050012345.pdf";

    void SetUp() override
    {
        env.server.route(hosts::kSibling, "/getimg/getapkr.asp",
                         tsupport::Reply::text(record("20050012345")));
        env.server.route(hosts::kKipris, kBiblio,
                         tsupport::Reply::text(
                             "<a href=\"1020050012345.pdf?method=fullText&applno=1020050012345\">PDF</a>"));
    }
    std::string doc() const { return env.pdfDir() + "/KR1020050012345.pdf"; }
    std::vector<LogRecord> records() const { return log_records(env.log()); }
    // kipris_download must leave the number as passed, unlike the INPI and Australian retrievers,
    // which normalise it. The number is taken by value, so each call starts from the given text.
    void run(std::string number = "KR1020050012345")
    {
        std::string reference;
        const std::string passed = number;
        kipris_download(env.form, number, reference);
        EXPECT_EQ(number, passed);
    }
};

TEST_F(KiprisDownload, ADocumentNeedsMoreThan8001Bytes)
{
    for (const std::size_t size : {8001u, 8002u}) {
        SCOPED_TRACE(size);
        std::remove((env.pdfDir() + "/bnslog.csv").c_str());
        env.server.clearRequests();
        env.server.route(hosts::kKipris, kDocument, tsupport::Reply::pdf(pdf_of_size(size)));
        run();
        const auto fetched = env.server.requests(hosts::kKipris, "/engpat/1020050012345.pdf");
        ASSERT_EQ(fetched.size(), 1u);
        // The link on the bibliography page is resolved under "/engpat/", and "&pub_reg=" is
        // appended to its query.
        EXPECT_EQ(fetched[0].query, "method=fullText&applno=1020050012345&pub_reg=");
        EXPECT_EQ(env.server.requests(hosts::kSibling).at(0).query, "PN=KR1020050012345");
        EXPECT_EQ(env.server.requests(hosts::kKipris, kBiblio).at(0).query, "applno=1020050012345&pub_reg=");
        const auto log = records();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].patent, "KR1020050012345");
        // 8001 bytes is refused and 8002 is kept, so a download must exceed 8001 bytes.
        if (size == 8001) {
            EXPECT_FALSE(tsupport::file_exists(doc()));
            EXPECT_EQ(env.view.statusText, "KR1020050012345 (KR) Error");
            EXPECT_EQ(log[0].result, "Download error (KR1020050012345)");
        } else {
            EXPECT_EQ(tsupport::file_size(doc()), 8002);
            EXPECT_EQ(tsupport::pdf_page_count(doc()), 2);
            EXPECT_EQ(env.view.statusText, "KR1020050012345 (KR) Downloaded");
            EXPECT_EQ(log[0].result, "Downloaded (" + pdfnumpages(doc()) + " )");
        }
        EXPECT_EQ(env.view.captions.front(), "KR1020050012345 (Korea)");
        EXPECT_EQ(env.view.captionText, kIdleCaption);
        EXPECT_TRUE(env.sawStatus("KR1020050012345 Checking if patent exists  (Korea)"));
    }
}

TEST_F(KiprisDownload, LookupsThatFindNothingAreNotFoundAndUnansweredOnesATimeOut)
{
    struct Case {
        tsupport::Reply record, biblio;
        std::string status, result;
    };
    // The cases cover four lookup outcomes. A record without an "original" number fails at the
    // lookup, and the status stays the checking line. A bibliography page without the
    // ".pdf?method=fullText" link gives "(KR) Not found". A dropped lookup or bibliography reply
    // is a time-out naming that server.
    const Case cases[] = {
        {tsupport::Reply::text("<REC><B211EP TYPE=\"copy\">1</B211EP></REC>"),
         tsupport::Reply::text(".pdf?method=fullText"), "KR1020050012345 Checking if patent exists  (Korea)",
         "Not found"},
        {tsupport::Reply::text(record("20050012345")), tsupport::Reply::text("<html>no document</html>"),
         "KR1020050012345 (KR) Not found", "Not found"},
        // No reply says nothing of the document: the record names the server that did not answer.
        {tsupport::Reply::dropped(), tsupport::Reply::text(".pdf?method=fullText"),
         "KR1020050012345 Checking if patent exists  (Korea)", "Timeout @ the Quorvane server"},
        {tsupport::Reply::text(record("20050012345")), tsupport::Reply::dropped(),
         "KR1020050012345 (KR) Timeout @ the KIPRIS server", "Timeout @ the KIPRIS server"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        std::remove((env.pdfDir() + "/bnslog.csv").c_str());
        env.server.route(hosts::kSibling, "/getimg/getapkr.asp", c.record);
        env.server.route(hosts::kKipris, kBiblio, c.biblio);
        // Routes were replaced above, and only the request log is cleared, so requests() sees just
        // this run.
        env.server.clearRequests();
        run();
        // The document is never requested in any case.
        EXPECT_TRUE(env.server.requests(hosts::kKipris, "/engpat/1020050012345").empty());
        EXPECT_EQ(env.view.statusText, c.status);
        ASSERT_EQ(records().size(), 1u);
        EXPECT_EQ(records()[0].result, c.result);
    }
}

TEST_F(KiprisDownload, UtilityModelAndKindSuffixAndCache)
{
    // A utility model takes the prefix "20"; "B1" is looked up as "B" while the file keeps the number.
    env.server.route(hosts::kSibling, "/getimg/getapkr.asp",
                     tsupport::Reply::text(record("2020050012345", "Y")));
    make_dir(env.pdfDir());
    const std::string stored = env.pdfDir() + "/KR200123456B1.pdf";
    // A 900-byte PDF in place is taken from cache even though a download needs more than 8001
    // bytes, so the cache check and the download check use different limits.
    ASSERT_TRUE(tsupport::write_file(stored, pdf_of_size(900)));
    run("KR200123456B1");
    // The document in place is taken without a lookup.
    EXPECT_TRUE(env.server.requests(hosts::kSibling).empty());
    EXPECT_TRUE(env.server.requests(hosts::kKipris).empty());
    EXPECT_EQ(env.view.statusText, "KR200123456B1 (KR) Retrieved from cache");
    EXPECT_EQ(records().at(0).result, "Retrieved from cache (" + pdfnumpages(stored) + " )");

    // So is a whole document under 800 bytes, byte for byte.
    const std::string whole = tsupport::sized_pdf(799);
    ASSERT_TRUE(tsupport::write_file(stored, whole));
    run("KR200123456B1");
    EXPECT_EQ(tsupport::read_file(stored), whole);
    EXPECT_EQ(records().at(1).result, "Retrieved from cache (1 Pages )");

    // A short file that is no document is fetched again; a fetch that fails leaves it as it was.
    ASSERT_TRUE(tsupport::write_file(stored, std::string(799, 'x')));
    run("KR200123456B1");
    EXPECT_EQ(tsupport::read_file(stored), std::string(799, 'x'));
    EXPECT_EQ(records().at(2).result, "Download error (KR200123456B1)");
    // The kind suffix "B1" is sent as "B" in the lookup, while the file keeps the full
    // "KR200123456B1" name.
    EXPECT_EQ(env.server.requests(hosts::kSibling).at(0).query, "PN=KR200123456B");
    EXPECT_EQ(env.server.requests(hosts::kKipris, kBiblio).at(0).query, "applno=2020050012345&pub_reg=");
}

// Unlike the INPI and Australian retrievers, a cancelled job here still looks up and stores the
// document. It only ends with "Job cancelled" and writes no record.
TEST_F(KiprisDownload, CancelledJobStillDownloadsButLogsNothing)
{
    env.server.route(hosts::kKipris, kDocument, tsupport::Reply::pdf(pdf_of_size(9000)));
    env.form.jobCancelled = true;
    run();
    EXPECT_TRUE(tsupport::file_exists(doc()));
    EXPECT_EQ(env.view.statusText, "Job cancelled");
    EXPECT_TRUE(records().empty());
}

// Holds the requested number and is at least 75 characters long, as 595 asserts; used as the
// accepted translation page.
const std::string kTranslation =
    "<html><body>Patent JP2001123456A, machine translation of claims and description</body></html>";

class MtDownload : public ::testing::Test
{
  protected:
    RetrievalEnv env;
    // The translation service is asked on kSibling with "PN=" and the number stripped of its MT
    // marker.
    const std::string kPath = "/getimg/ipc/transmember.asp";
    std::vector<LogRecord> records() const { return log_records(env.log()); }
};

TEST_F(MtDownload, AcceptedAndRejectedReplies)
{
    const std::string good = kTranslation;
    ASSERT_GE(good.size(), 75u);
    struct Case {
        std::string ordered, reply, service, file, result;
        bool kept;
    };
    // An "MT" prefix or a "-mt" suffix is stripped from the service number, case aside. The file
    // name keeps the ordered text upper-cased without the dash, so "jp2001123456a-mt" is saved as
    // "JP2001123456AMT.htm". An error page with status 200 means no translation and keeps no file.
    const Case cases[] = {
        {"MTJP2001123456A", good, "JP2001123456A", "MTJP2001123456A.htm", "Translated (JP2001123456A )",
         true},
        {"jp2001123456a-mt", good, "JP2001123456A", "JP2001123456AMT.htm", "Translated (JP2001123456A )",
         true},
        {"MTJP2005123456MT", "<html>Error 500: Patent server busy</html>", "JP2005123456",
         "MTJP2005123456MT.htm", "JP2005123456 Translation not found", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ordered);
        std::remove((env.pdfDir() + "/bnslog.csv").c_str());
        env.server.clearRequests();
        env.view.statuses.clear();
        env.server.route(hosts::kSibling, kPath, tsupport::Reply::text(c.reply));
        std::string number = c.ordered, reference;
        mt_download(env.form, number, reference);
        const auto requests = env.server.requests(hosts::kSibling, kPath);
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].query, "PN=" + c.service);
        // mt_download leaves the form's request timeout at 9999.
        EXPECT_EQ(env.form.Inet1.RequestTimeout, 9999);
        const std::string file = env.pdfDir() + "/" + c.file;
        EXPECT_EQ(tsupport::file_exists(file), c.kept);
        if (c.kept) {
            // The stored file is the reply followed by "\r\n".
            EXPECT_EQ(tsupport::read_file(file), c.reply + "\r\n");
        }
        const auto log = records();
        ASSERT_EQ(log.size(), 1u);
        // The log's patent is the number as it stands after the call.
        EXPECT_EQ(log[0].patent, number);
        EXPECT_EQ(log[0].result, c.result);
        EXPECT_TRUE(env.sawStatus(number + " Translating claims and descriptions"));
        EXPECT_EQ(env.view.statuses.back(), " Tessarindle Desktop");
        EXPECT_EQ(env.view.captionText, kIdleCaption);
    }
}

TEST_F(MtDownload, ACachedTranslationIsNotFetchedAgain)
{
    make_dir(env.pdfDir() + "/ACME");
    const std::string file = env.pdfDir() + "/ACME/MTJP2001123456A.htm";
    // A cached translation is looked for in the reference's folder, here ACME.
    ASSERT_TRUE(tsupport::write_file(file, kTranslation + "\r\n"));
    // One in the PDF folder itself does not count for a reference's order.
    ASSERT_TRUE(tsupport::write_file(env.pdfDir() + "/MTJP2001123456B.htm", kTranslation + "\r\n"));
    std::string number = "MTJP2001123456A", reference = "ACME";
    mt_download(env.form, number, reference);
    EXPECT_TRUE(env.server.requests(hosts::kSibling).empty());
    EXPECT_EQ(tsupport::read_file(file), kTranslation + "\r\n");
    EXPECT_EQ(env.view.statusText, "MTJP2001123456A Retrieved from cache");
    ASSERT_EQ(records().size(), 1u);
    EXPECT_EQ(records()[0].result, "Translated (JP2001123456A cached)");

    // The B translation exists only at the PDF folder's top level, so for reference ACME it is
    // asked for. The "no translation" page means not found, and nothing is written under ACME.
    env.server.route(hosts::kSibling, kPath, tsupport::Reply::text("<html>no translation</html>"));
    number = "MTJP2001123456B";
    mt_download(env.form, number, reference);
    EXPECT_EQ(env.server.requests(hosts::kSibling, kPath).size(), 1u);
    EXPECT_FALSE(tsupport::file_exists(env.pdfDir() + "/ACME/MTJP2001123456B.htm"));
    EXPECT_EQ(records().at(1).result, "JP2001123456B Translation not found");
}

TEST_F(MtDownload, OnlyASuccessfulTranslationIsKeptAndNoFailureRemovesAFile)
{
    const std::string errorPage =
        "<!DOCTYPE html><html><head><title>Service unavailable</title></head><body>" + std::string(200, 'w') +
        "</body></html>";
    struct Case {
        const char* what;
        tsupport::Reply reply;
        const char* result;
    };
    tsupport::Reply cut = tsupport::Reply::text(kTranslation);
    // Cut after 40 bytes, the translation arrives incomplete and counts as a download error.
    cut.truncateAt = 40;
    // Only the service's answer without a translation says there is none.
    const Case cases[] = {
        {"a translation", tsupport::Reply::text(kTranslation), "Translated (JP2001123456A )"},
        {"a translation with status 500", tsupport::Reply::text(kTranslation, 500),
         "Download error (MTJP2001123456A)"},
        {"a translation with status 404", tsupport::Reply::text(kTranslation, 404),
         "JP2001123456A Translation not found"},
        {"a translation with status 410", tsupport::Reply::text(kTranslation, 410),
         "JP2001123456A Translation not found"},
        {"an empty page with status 200", tsupport::Reply::text(""), "Download error (MTJP2001123456A)"},
        {"an error page with status 200", tsupport::Reply::text(errorPage),
         "JP2001123456A Translation not found"},
        {"an error page with status 500", tsupport::Reply::text(errorPage, 500),
         "Download error (MTJP2001123456A)"},
        {"an error page with status 503", tsupport::Reply::text(errorPage, 503),
         "Download error (MTJP2001123456A)"},
        {"a short error page with status 500", tsupport::Reply::error(500),
         "Download error (MTJP2001123456A)"},
        {"the service's own 404 page", tsupport::Reply::text(errorPage, 404),
         "JP2001123456A Translation not found"},
        {"a reply cut short", cut, "Download error (MTJP2001123456A)"},
        {"no reply", tsupport::Reply::dropped(), "Timeout @ the Quorvane server"},
    };
    // What stands there already without passing the checks: asked for again, kept unless replaced.
    const std::pair<const char*, const char*> earlierFiles[] = {{"into an empty folder", nullptr},
                                                                {"over an empty file", ""},
                                                                {"over an error page", "<html>x</html>"}};
    const std::string file = env.pdfDir() + "/MTJP2001123456A.htm";
    make_dir(env.pdfDir());
    for (const Case& c : cases) {
        for (const auto& [where, earlier] : earlierFiles) {
            SCOPED_TRACE(std::string(c.what) + ", " + where);
            std::remove(file.c_str());
            std::remove((env.pdfDir() + "/bnslog.csv").c_str());
            if (earlier) {
                ASSERT_TRUE(tsupport::write_file(file, earlier));
            }
            env.server.clearRequests();
            env.server.route(hosts::kSibling, kPath, c.reply);
            std::string number = "MTJP2001123456A", reference;
            mt_download(env.form, number, reference);

            EXPECT_EQ(env.server.requests(hosts::kSibling, kPath).size(), 1u);
            // rfind with position 0 is a starts-with test.
            const bool translated = std::string(c.result).rfind("Translated", 0) == 0;
            if (translated) {
                EXPECT_EQ(tsupport::read_file(file), kTranslation + "\r\n");
            } else if (earlier) {
                EXPECT_EQ(tsupport::read_file(file), earlier);
            } else {
                EXPECT_FALSE(tsupport::file_exists(file));
            }
            // No file starting with the target's name plus "." is left in the folder in any case.
            EXPECT_EQ(files_starting(env.pdfDir(), "MTJP2001123456A.htm."), std::vector<std::string>{});
            const auto log = records();
            ASSERT_EQ(log.size(), 1u);
            EXPECT_EQ(log[0].result, c.result);
        }
    }

    // A translation that cannot be written where it belongs is said so.
    ASSERT_TRUE(tsupport::write_file(env.pdfDir() + "/REF", "a file"));
    env.server.route(hosts::kSibling, kPath, tsupport::Reply::text(kTranslation));
    std::string number = "MTJP2001123456A", reference = "REF";
    mt_download(env.form, number, reference);
    EXPECT_EQ(records().back().result, "Write error (MTJP2001123456A)");
}

} // namespace
