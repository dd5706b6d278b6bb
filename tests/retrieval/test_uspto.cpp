// The US retriever: the number-to-path table, a download through the fake image server, a reply the
// library cannot read, the cache and a cancelled job.
#include "retrieval/national/uspto.h"

#include "assembly/assembly.h"
#include "retrieval/national/hosts.h"
#include "retrieval/retrievers.h"
#include "retrieval_env.h"

namespace
{

// One row of the number table: an input number with the office number, application flag and image
// path that uspto_path should derive.
struct PathCase {
    const char* number;
    const char* office;
    bool application;
    const char* path;
};

// For grants, the office number is padded with zeros after its letter prefix to eight characters,
// then cut from the end into two, three and three characters, and the groups are written in that
// order: "4500000" becomes "04500000", giving /00/000/045. "D339456" gives /56/394/D03. Nine
// digits keep only their last eight: "123456789" gives /89/567/234. Application paths start with
// the last two digits, then the year. The rows drop kind codes, spaces and commas, accept a
// lower-case prefix, and map the 10-digit application form to the 11-digit path.
TEST(UsptoPath, NumberFormatTable)
{
    const PathCase cases[] = {
        {"US4500000", "4500000", false, "/fdd/00/000/045/0.pdf"},
        {"USD339456", "D339456", false, "/fdd/56/394/D03/0.pdf"},
        {"USPP8901", "PP8901", false, "/fdd/01/089/PP0/0.pdf"},
        {"USRE35312", "RE35312", false, "/fdd/12/353/RE0/0.pdf"},
        {"UST109201", "T109201", false, "/fdd/01/092/T01/0.pdf"},
        {"USH1523", "H1523", false, "/fdd/23/015/H00/0.pdf"},
        {"USA20010000044", "20010000044", true, "/fdd/44/2001/00/000/0.pdf"},
        // Kind codes and the 10-digit application form ask for the same paths.
        {"US4500000B1", "4500000", false, "/fdd/00/000/045/0.pdf"},
        {"US4500000B2", "4500000", false, "/fdd/00/000/045/0.pdf"},
        {"USA20010000044A1", "20010000044", true, "/fdd/44/2001/00/000/0.pdf"},
        {"USA20010000044A2", "20010000044", true, "/fdd/44/2001/00/000/0.pdf"},
        {"USA2001000044", "2001000044", true, "/fdd/44/2001/00/000/0.pdf"},
        {"US 4,500,000", "4500000", false, "/fdd/00/000/045/0.pdf"},
        {"us123456789", "123456789", false, "/fdd/89/567/234/0.pdf"},
    };
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.number);
        const UsptoPath p = uspto_path(c.number);
        EXPECT_EQ(p.officeNumber, c.office);
        EXPECT_EQ(p.application, c.application);
        EXPECT_EQ(p.path, c.path);
    }
}

// The fixture gives each test a fresh environment; doc() is where a US4500000 grant with an empty
// reference is stored.
class UsptoDownload : public ::testing::Test
{
  protected:
    RetrievalEnv env;
    std::string doc() const { return env.pdfDir() + "/US4500000.pdf"; }
};

// The grant is requested once, from the first grant-image host at the table's path. The number is
// normalised in place, and "Starting download" is shown twice. No "test.pdf" working copy is left
// behind. The expected log result is built with pdfnumpages on the Windows-style path instead of a
// fixed page text.
TEST_F(UsptoDownload, GrantIsStoredCheckedAndLogged)
{
    env.server.route(hosts::kUsptoGrantImages1, "/fdd/00/000/045/0.pdf",
                     tsupport::Reply::pdf(tsupport::text_pdf("Grant", 3)));
    std::string number = "us-4500000", reference;
    uspto_download(env.form, number, reference);

    EXPECT_EQ(number, "US4500000");
    ASSERT_TRUE(tsupport::file_exists(doc()));
    EXPECT_EQ(tsupport::pdf_page_count(doc()), 3);
    EXPECT_FALSE(tsupport::file_exists(doc() + "test.pdf"));
    EXPECT_TRUE(env.sawStatus("US4500000 Checking if patent exists"));
    EXPECT_EQ(env.countStatus("US4500000 Starting download"), 2u);
    EXPECT_EQ(env.view.statusText, "US4500000 Done");
    EXPECT_EQ(env.view.captions.front(), "US4500000 (USPTO)");
    EXPECT_EQ(env.view.captionText, kIdleCaption);
    EXPECT_EQ(env.form.Inet1.RequestTimeout, 600);
    const std::string expected = "Downloaded (" + pdfnumpages("c:\\pdf\\US4500000.pdf") + " )";
    EXPECT_NE(env.log().find("\"US4500000\",\"\",\"" + expected + "\""), std::string::npos) << env.log();
    ASSERT_EQ(env.server.requests(hosts::kUsptoGrantImages1).size(), 1u);
}

// An application number goes to the application-image host. Its reference becomes the output
// folder, following the same clean-up as the skeleton table, and the caller's reference string is
// left unchanged.
TEST_F(UsptoDownload, ApplicationGoesToTheApplicationServerWithTheReference)
{
    env.server.route(hosts::kUsptoAppImages1, "/fdd/44/2001/00/000/0.pdf",
                     tsupport::Reply::pdf(tsupport::text_pdf("App")));
    std::string number = "USA20010000044", reference = "ACME/2009 Q1";
    uspto_download(env.form, number, reference);
    EXPECT_TRUE(tsupport::file_exists(env.pdfDir() + "/ACME2009_Q1/USA20010000044.pdf"));
    EXPECT_EQ(env.form.outFolder, "c:\\pdf\\ACME2009_Q1\\");
    EXPECT_EQ(reference, "ACME/2009 Q1");
}

// Each case removes the log and clears the status history, so the checks see only that run. A
// non-PDF reply shows "Error in download" as a status and logs it. A dropped connection never
// shows that status and logs the timeout text. Both cases end with the status "number - result"
// and leave neither a document nor a working copy.
TEST_F(UsptoDownload, UnreadableReplyIsAnErrorInDownloadAndNoReplyATimeOut)
{
    const std::pair<tsupport::Reply, std::string> cases[] = {
        {tsupport::Reply::text("<html>No such document</html>"), "US4500000 Error in download"},
        {tsupport::Reply::dropped(), "Timeout @ the USPTO server"},
    };
    for (const auto& [reply, result] : cases) {
        env.server.route(hosts::kUsptoGrantImages1, "/fdd/00/000/045/0.pdf", reply);
        std::remove((env.pdfDir() + "/bnslog.csv").c_str());
        env.view.statuses.clear();
        std::string number = "US4500000", reference;
        uspto_download(env.form, number, reference);
        EXPECT_FALSE(tsupport::file_exists(doc()));
        EXPECT_FALSE(tsupport::file_exists(doc() + "test.pdf"));
        EXPECT_EQ(env.sawStatus("US4500000 Error in download"), result == "US4500000 Error in download");
        EXPECT_EQ(env.view.statusText, "US4500000 - " + result);
        EXPECT_NE(env.log().find("\"" + result + "\""), std::string::npos) << env.log();
    }
}

// With a PDF already in place, the server sees no request on any host ("*"). The log reads
// "Retrieved from cache" followed by the page count.
TEST_F(UsptoDownload, DocumentInTheFolderIsTakenFromTheCache)
{
    ASSERT_EQ(tsupport::run_command({"mkdir", "-p", env.pdfDir()}).exitStatus, 0);
    ASSERT_TRUE(tsupport::write_file(doc(), tsupport::text_pdf("Cached", 2)));
    std::string number = "US4500000", reference;
    uspto_download(env.form, number, reference);
    EXPECT_TRUE(env.server.requests("*").empty());
    EXPECT_TRUE(env.sawStatus("US4500000 (USPTO) Retrieved from cache"));
    EXPECT_EQ(env.view.statusText, "US4500000 Done");
    EXPECT_NE(env.log().find("\"Retrieved from cache (" + pdfnumpages("c:\\pdf\\US4500000.pdf") + " )\""),
              std::string::npos);
}

// The hook runs at each event-processing call and sets jobCancelled once the status reads
// "Starting download". The fetched document is still kept, but "Done" never shows, nothing is
// logged, reportText stays empty and the caption returns to idle.
TEST_F(UsptoDownload, CancelledJobLogsNothingButKeepsTheDocument)
{
    env.server.route(hosts::kUsptoGrantImages1, "/fdd/00/000/045/0.pdf",
                     tsupport::Reply::pdf(tsupport::text_pdf("Grant")));
    env.view.onProcessEvents = [&] {
        if (env.view.statusText == "US4500000 Starting download")
            env.form.jobCancelled = true;
    };
    std::string number = "US4500000", reference;
    uspto_download(env.form, number, reference);
    EXPECT_TRUE(tsupport::file_exists(doc()));
    EXPECT_EQ(env.view.statusText, "Job cancelled");
    EXPECT_FALSE(env.sawStatus("US4500000 Done"));
    EXPECT_FALSE(tsupport::file_exists(env.pdfDir() + "/bnslog.csv"));
    EXPECT_TRUE(reportText.empty());
    EXPECT_EQ(env.view.captionText, kIdleCaption);
}

} // namespace
