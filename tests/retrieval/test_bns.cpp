// The page-set retriever: its number and record rules, and whole retrievals through the fake lookup
// and USPTO servers (certificate appended and bookmarked, "Front page only", the cache, misses).
#include "retrieval/lookup/bns.h"

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include "certificate_server.h"
#include "retrieval/national/skeleton.h"
#include "retrieval/retrievers.h"
#include "retrieval_env.h"

namespace
{

TEST(PageSetRules, LookupNumbers)
{
    const std::pair<const char*, const char*> cases[] = {
        {"WO04123456", "WO2004123456"}, {"WO14123456", "WO2014123456"}, {"WO09123456", "WO2009123456"},
        {"WO03123456", "WO03123456"},   {"WO15123456", "WO15123456"},   {"wo05123456", "WO2005123456"},
        {"EP1234567", "EP1234567"},     {"US6000000", "US6000000"},
    };
    for (const auto& [number, lookup] : cases)
        EXPECT_EQ(bns_lookup_number(number), lookup) << number;
}

struct RecordCase {
    const char* reply;
    bool found;
    const char* id;
    int pages;
    const char* bookmarks;
    bool tooMany = false;
};

TEST(PageSetRules, RecordTable)
{
    const RecordCase cases[] = {
        {"OK@x@SET1@12@,1:Front,5:Claims@@@@", true, "SET1", 12, "1:Front,5:Claims"},
        {"OK@x@SET1@12@1:Front@@@@", true, "SET1", 12, "1:Front"},
        {"OK@x@SET2@3@@@@@", true, "SET2", 3, ""},
        {"OK@x@SET1@ 7 @@@@@", true, "SET1", 7, ""},
        {"OK@x@SET1@12@,1:Front", false, "SET1", 12, "1:Front"}, // no "@@@@": no record
        {"", false, "", 0, ""},
        {"OK@x@SET1@0@@@@@", false, "SET1", 0, ""}, // a page count below 1 is no document
        {"OK@x@SET1@abc@@@@@", false, "SET1", 0, ""},
        {"OK@x@SET1@2.5@@@@@", false, "SET1", 0, ""},
        {"OK@x@SET1@-3@@@@@", false, "SET1", 0, ""},
        {"OK@x@SET1@100000@@@@@", true, "SET1", 100000, ""},
        {"OK@x@SET1@0000100000@@@@@", true, "SET1", 100000, ""},
        {"OK@x@SET1@100001@@@@@", false, "SET1", 0, "", true},
        {"OK@x@SET1@99999999999@@@@@", false, "SET1", 0, "", true},
    };
    for (const RecordCase& c : cases) {
        SCOPED_TRACE(c.reply);
        const PageSetRecord r = parse_page_set(c.reply);
        EXPECT_EQ(r.found, c.found);
        EXPECT_EQ(r.tooManyPages, c.tooMany);
        if (!c.found && !std::string(c.reply).empty() &&
            std::string(c.reply).find("@@@@") == std::string::npos)
            continue;
        EXPECT_EQ(r.id, c.id);
        EXPECT_EQ(r.pages, c.pages);
        EXPECT_EQ(r.bookmarks, c.bookmarks);
    }
}

class PageSet : public ::testing::Test
{
  protected:
    RetrievalEnv env;
    CertificateServer usp{env.server};
    std::string tempPrefix = "c:\\temp\\stampB";

    void SetUp() override
    {
        ASSERT_EQ(tsupport::run_command({"mkdir", "-p", env.tempDir(), env.pdfDir()}).exitStatus, 0);
        skeleton::access_type(env.form.Inet1);
    }
    void serveRecord(const std::string& lookupNumber, int pages, const std::string& bookmarks)
    {
        env.server.route(
            hosts::kLookup, "/bnsinfo.asp?PN=" + lookupNumber,
            tsupport::Reply::text("OK@x@SET9@" + std::to_string(pages) + "@" + bookmarks + "@@@@"));
        for (int p = 1; p <= pages; ++p)
            env.server.routePrefix(hosts::kLookup, "/bns.asp?ID=SET9&PG=" + std::to_string(p) + "&",
                                   tsupport::Reply::pdf(tsupport::text_pdf("Page " + std::to_string(p))));
    }
    std::string outline(const std::string& pdf)
    {
        return tsupport::run_command({"qpdf", "--json=2", "--json-key=outlines", pdf}).out;
    }
    std::size_t pageRequests() { return env.server.requests(hosts::kLookup, "/bns.asp").size(); }
};

TEST_F(PageSet, UsGrantWithTwoPageCertificateAppendedAndBookmarked)
{
    serveRecord("US4500000", 12, ",1:Front page,5:Claims");
    ASSERT_TRUE(usp.serve(14, 13));
    env.set("ADDBOOKMARKS", "1");
    std::string number = "US4500000";
    const std::string target = "c:\\pdf\\US4500000.pdf";

    EXPECT_EQ(bns_download(env.form, number, target, tempPrefix), target);
    const std::string file = env.pdfDir() + "/US4500000.pdf";
    ASSERT_EQ(tsupport::pdf_page_count(file), 14);
    EXPECT_TRUE(tsupport::qpdf_check(file));
    for (int p = 1; p <= 12; ++p)
        EXPECT_NE(page_text(file, p).find("Page " + std::to_string(p) + " 1"), std::string::npos) << p;
    const std::vector<std::string> sizes = page_sizes(file);
    ASSERT_EQ(sizes.size(), 14u);
    EXPECT_EQ(sizes[12], "842 x 595"); // page 13: the first certificate page
    EXPECT_EQ(sizes[13], "595 x 842");

    const std::string marks = outline(file);
    EXPECT_NE(marks.find("Front page"), std::string::npos) << marks;
    EXPECT_NE(marks.find("Claims"), std::string::npos);
    EXPECT_NE(marks.find("Correction"), std::string::npos);
    EXPECT_EQ(env.form.bookmarkInfo, "1:Front page,5:Claims");

    EXPECT_EQ(env.view.statusText, "US4500000 Done");
    EXPECT_TRUE(files_starting(env.pdfDir(), "").size() == 1) << "only the document is left";
    EXPECT_TRUE(files_starting(env.tempDir(), "").empty());
    EXPECT_TRUE(env.log().empty());
    EXPECT_EQ(env.form.Inet1.RequestTimeout, 600); // the certificate fetch leaves its own time-out
}

TEST_F(PageSet, EmptyBookmarkListGetsTheCorrectionEntryAlone)
{
    serveRecord("US4500000", 12, "");
    ASSERT_TRUE(usp.serve(14, 13));
    env.set("ADDBOOKMARKS", "1");
    // A file under a joined file's name that is not this process's neither blocks, enters nor goes.
    const std::string stale = tsupport::text_pdf("stale", 3);
    ASSERT_TRUE(tsupport::write_file(env.pdfDir() + "/US4500000.pdf_TEMP.pdf", stale));
    std::string number = "US4500000";
    ASSERT_FALSE(bns_download(env.form, number, "c:\\pdf\\US4500000.pdf", tempPrefix).empty());
    EXPECT_EQ(tsupport::pdf_page_count(env.pdfDir() + "/US4500000.pdf"), 14);
    EXPECT_EQ(tsupport::read_file(env.pdfDir() + "/US4500000.pdf_TEMP.pdf"), stale);
    const std::string marks = outline(env.pdfDir() + "/US4500000.pdf");
    EXPECT_NE(marks.find("Correction"), std::string::npos) << marks;
    EXPECT_TRUE(env.form.bookmarkInfo.empty());
}

// Bookmarks that do not fit (a file-size limit the joined pages fit under, as on a disk that fills up)
// leave no document: the record is a write error, the file that was there stays, and no temporary file.
TEST_F(PageSet, BookmarksThatCannotBeWrittenAreAWriteError)
{
    serveRecord("DE1234567", 3, "1:Front,2:Claims,3:Description");
    const std::string target = "c:\\pdf\\DE1234567.pdf", file = env.pdfDir() + "/DE1234567.pdf";
    auto order = [&](const char* bookmarks, rlim_t limit) {
        env.set("ADDBOOKMARKS", bookmarks);
        env.form.routeResult.clear();
        struct rlimit before {
        };
        ::getrlimit(RLIMIT_FSIZE, &before);
        struct rlimit limited = before;
        limited.rlim_cur = limit;
        std::signal(SIGXFSZ, SIG_IGN);
        ::setrlimit(RLIMIT_FSIZE, &limited);
        std::string number = "DE1234567";
        const std::string got = bns_download(env.form, number, target, tempPrefix);
        ::setrlimit(RLIMIT_FSIZE, &before);
        return got;
    };
    ASSERT_FALSE(order("0", RLIM_INFINITY).empty());
    const std::size_t plain = tsupport::read_file(file).size();
    ASSERT_TRUE(tsupport::run_command({"rm", "-f", file}).exitStatus == 0);
    ASSERT_FALSE(order("1", RLIM_INFINITY).empty());
    const std::size_t marked = tsupport::read_file(file).size();
    ASSERT_GT(marked, plain + 1);

    const std::string earlier = tsupport::text_pdf("Earlier", 2);
    ASSERT_TRUE(tsupport::write_file(file, earlier.substr(0, earlier.size() / 2)));
    EXPECT_TRUE(order("1", marked - 1).empty());
    EXPECT_EQ(env.form.routeResult, "Write error (DE1234567)");
    EXPECT_EQ(tsupport::read_file(file), earlier.substr(0, earlier.size() / 2));
    EXPECT_EQ(files_starting(env.pdfDir(), ""), std::vector<std::string>{"DE1234567.pdf"});
    EXPECT_EQ(files_starting(env.tempDir(), ""), std::vector<std::string>{});
}

TEST_F(PageSet, NoCertificateLeavesTheDocumentAsTheEngineMadeIt)
{
    serveRecord("US4500000", 3, "1:Front");
    env.server.route(hosts::kUsptoFullText, "/netacgi/nph-Parser",
                     tsupport::Reply::text("<html>no hits</html>"));
    env.set("ADDBOOKMARKS", "1");
    std::string number = "US4500000";
    ASSERT_FALSE(bns_download(env.form, number, "c:\\pdf\\US4500000.pdf", tempPrefix).empty());
    const std::string file = env.pdfDir() + "/US4500000.pdf";
    EXPECT_EQ(tsupport::pdf_page_count(file), 3);
    const std::string marks = outline(file);
    EXPECT_NE(marks.find("Front"), std::string::npos) << marks;
    EXPECT_EQ(marks.find("Correction"), std::string::npos);
}

// A grant whose certificate the image server lists is whole only with it: a certificate that does not
// come, that cannot be read or joined, or whose search tells nothing, leaves no new document and the
// file that was there as it was.
TEST_F(PageSet, ACertificateThatDoesNotComeWholeLeavesNoDocument)
{
    struct Case {
        const char* what;
        std::string host, target;
        tsupport::Reply reply;
        const char* result;
    };
    const std::string g2 = hosts::kUsptoGrantImages2;
    const Case cases[] = {
        {"its last page answers 500", g2, usp.pageTarget(14), tsupport::Reply::error(500), "Download error"},
        {"its last page is an error page", g2, usp.pageTarget(14), tsupport::Reply::text("<html>busy</html>"),
         "Download error"},
        {"the viewer answers 500", g2, "/.piw", tsupport::Reply::error(500), "Download error"},
        {"the viewer gives no count", g2, "/.piw", tsupport::Reply::text("<html>viewer</html>"),
         "Download error"},
        // A search that tells nothing says nothing of the certificate either.
        {"the search answers 500", hosts::kUsptoFullText, "/netacgi/nph-Parser",
         tsupport::Reply::text(usp.fullTextHit(), 500), "Download error"},
        {"the search is reset", hosts::kUsptoFullText, "/netacgi/nph-Parser", tsupport::Reply::dropped(),
         "Download error"},
    };
    env.set("ADDBOOKMARKS", "1");
    // What stood under the name before: a cut copy, no document, so no cache hit either.
    const std::string earlier = tsupport::text_pdf("Earlier", 2).substr(0, 300);
    const std::string file = env.pdfDir() + "/US4500000.pdf";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        env.server.clearRoutes();
        env.form.routeResult.clear();
        serveRecord("US4500000", 12, "1:Front");
        ASSERT_TRUE(usp.serve(14, 13));
        env.server.route(c.host, c.target, c.reply);
        ASSERT_TRUE(tsupport::write_file(file, earlier));
        std::string number = "US4500000";
        EXPECT_EQ(bns_download(env.form, number, "c:\\pdf\\US4500000.pdf", tempPrefix), "");
        EXPECT_EQ(env.form.routeResult, std::string(c.result) + " (US4500000)");
        EXPECT_EQ(env.view.statusText, env.form.routeResult);
        EXPECT_EQ(tsupport::read_file(file), earlier);
        EXPECT_EQ(files_starting(env.pdfDir(), ""), std::vector<std::string>{"US4500000.pdf"});
        EXPECT_TRUE(files_starting(env.tempDir(), "").empty());
    }
    EXPECT_EQ(env.server.requests(g2, usp.pageTarget(14)).size(), 9u + 9u) << "nine tries in each page case";
}

// The certificate came whole, and what is joined with the document is no longer readable (the temporary
// folder is another program's too): no "Correction" entry, no document, the earlier file as it was.
TEST_F(PageSet, ACertificateUnreadableWhenJoinedAddsNoCorrection)
{
    serveRecord("US4500000", 12, "1:Front");
    ASSERT_TRUE(usp.serve(14, 13));
    env.set("ADDBOOKMARKS", "1");
    const std::string earlier = tsupport::text_pdf("Earlier", 2).substr(0, 300);
    const std::string file = env.pdfDir() + "/US4500000.pdf";
    ASSERT_TRUE(tsupport::write_file(file, earlier));
    // As the fetcher says it is done, its certificate is cut to half.
    std::string cut;
    env.view.onProcessEvents = [&] {
        if (!cut.empty() || env.view.statusText != "US4500000 Certificate of correction (USPTO) Done")
            return;
        for (const std::string& name : files_starting(env.tempDir(), ""))
            if (name.size() > 15 && name.substr(name.size() - 15) == "CCUS4500000.pdf")
                cut = env.tempDir() + "/" + name;
        ASSERT_FALSE(cut.empty());
        const std::string whole = tsupport::read_file(cut);
        ASSERT_TRUE(tsupport::write_file(cut, whole.substr(0, whole.size() / 2)));
    };
    std::string number = "US4500000";
    EXPECT_EQ(bns_download(env.form, number, "c:\\pdf\\US4500000.pdf", tempPrefix), "");
    env.view.onProcessEvents = nullptr;
    ASSERT_FALSE(cut.empty()) << "the certificate was fetched";
    EXPECT_EQ(env.form.routeResult, "Download error (US4500000)");
    EXPECT_EQ(tsupport::read_file(file), earlier);
    EXPECT_EQ(outline(file).find("Correction"), std::string::npos);
    EXPECT_EQ(files_starting(env.pdfDir(), ""), std::vector<std::string>{"US4500000.pdf"});
    EXPECT_TRUE(files_starting(env.tempDir(), "").empty());
}

TEST_F(PageSet, AJoinWithTheCertificateThatCannotBeWrittenIsAWriteFailure)
{
    serveRecord("US4500000", 12, "1:Front");
    ASSERT_TRUE(usp.serve(14, 13));
    env.set("ADDBOOKMARKS", "1");
    // A folder under the name of the join with the certificate: it cannot be made, and no document of
    // twelve pages is left in place of one of fourteen.
    const std::string pid = std::to_string(::getpid());
    // The page engine's join is the second step of the name, the certificate's the third.
    const std::string join = env.pdfDir() + "/US4500000.pdf." + pid + "-3.part";
    ASSERT_EQ(tsupport::run_command({"mkdir", join}).exitStatus, 0);
    std::string number = "US4500000";
    EXPECT_EQ(bns_download(env.form, number, "c:\\pdf\\US4500000.pdf", tempPrefix), "");
    EXPECT_EQ(env.form.routeResult, "Write error (US4500000)");
    EXPECT_FALSE(tsupport::file_exists(env.pdfDir() + "/US4500000.pdf"));
    EXPECT_EQ(files_starting(env.pdfDir(), ""),
              std::vector<std::string>{join.substr(env.pdfDir().size() + 1)})
        << "the folder alone";
    EXPECT_TRUE(files_starting(env.tempDir(), "").empty());
}

TEST_F(PageSet, FrontPageOnly)
{
    serveRecord("US4500000", 12, "1:Front,5:Claims");
    env.view.fp = true;
    env.set("ADDBOOKMARKS", "1");
    std::string number = "US4500000";
    const std::string target = "c:\\pdf\\FP_US4500000.pdf";
    EXPECT_EQ(bns_download(env.form, number, target, tempPrefix), target);
    const std::string file = env.pdfDir() + "/FP_US4500000.pdf";
    EXPECT_EQ(tsupport::pdf_page_count(file), 1);
    EXPECT_NE(page_text(file, 1).find("Page 1 1"), std::string::npos);
    EXPECT_EQ(pageRequests(), 1u);
    EXPECT_TRUE(env.server.requests(hosts::kUsptoFullText).empty());
    EXPECT_TRUE(env.form.bookmarkInfo.empty());
    EXPECT_EQ(outline(file).find("Front"), std::string::npos);
}

TEST_F(PageSet, PublishedApplicationAndOtherOfficesGetNoCertificate)
{
    serveRecord("US20010000044", 2, "");
    serveRecord("EP1000000", 2, "");
    for (std::string number : {"US20010000044", "EP1000000"}) {
        EXPECT_FALSE(bns_download(env.form, number, "c:\\pdf\\" + number + ".pdf", tempPrefix).empty());
    }
    EXPECT_TRUE(env.server.requests(hosts::kUsptoFullText).empty());
    EXPECT_TRUE(env.server.requests(hosts::kUsptoAppFullText).empty());
}

TEST_F(PageSet, WoNumberIsLookedUpWithItsFullYearAndShownAsPassed)
{
    serveRecord("WO2004123456", 1, "");
    std::string number = "WO04123456";
    EXPECT_FALSE(bns_download(env.form, number, "c:\\pdf\\WO04123456.pdf", tempPrefix).empty());
    EXPECT_EQ(number, "WO04123456");
    EXPECT_TRUE(env.sawStatus("WO04123456 Checking if patent exists"));
    EXPECT_TRUE(env.sawStatus("Downloading WO04123456 page 1 out of 1 pages  100% "));
}

TEST_F(PageSet, ExistingTargetMakesNoRequest)
{
    ASSERT_TRUE(tsupport::make_text_pdf(env.pdfDir() + "/EP1.pdf", "Earlier", 2));
    std::string number = "EP1";
    EXPECT_EQ(bns_download(env.form, number, "c:\\pdf\\EP1.pdf", tempPrefix), "c:\\pdf\\EP1.pdf");
    EXPECT_TRUE(env.server.requests("*").empty());
    EXPECT_EQ(env.view.statusText, "EP1 Downloaded from cache");
}

TEST_F(PageSet, MissesLeaveNothing)
{
    for (const char* reply : {"<html>nothing</html>", "OK@x@SET9@0@@@@@", "OK@x@SET9@many@@@@@"}) {
        SCOPED_TRACE(reply);
        env.server.route(hosts::kLookup, "/bnsinfo.asp", tsupport::Reply::text(reply));
        std::string number = "EP2";
        EXPECT_EQ(bns_download(env.form, number, "c:\\pdf\\EP2.pdf", tempPrefix), "");
        EXPECT_EQ(env.view.statusText, "EP2 Patent not found");
        EXPECT_FALSE(tsupport::file_exists(env.pdfDir() + "/EP2.pdf"));
    }
    env.server.route(hosts::kLookup, "/bnsinfo.asp", tsupport::Reply::dropped());
    std::string number = "EP2";
    EXPECT_EQ(bns_download(env.form, number, "c:\\pdf\\EP2.pdf", tempPrefix), "");
    EXPECT_EQ(pageRequests(), 0u);
    EXPECT_EQ(env.form.Inet1.RequestTimeout, 60);
}

// Only a success is read: a page-set record on an error page lists no pages, and a lookup that failed
// or came back empty notes no reason and does not say the document is missing.
TEST_F(PageSet, ALookupThatTellsNothingAsksForNoPage)
{
    const std::string record = "OK@x@SET9@2@@@@@";
    tsupport::Reply cut = tsupport::Reply::text(record + std::string(4000, ' '));
    cut.truncateAt = 8;
    struct Case {
        const char* what;
        tsupport::Reply reply;
        bool absent; // the server's no: the document is missing
    };
    const Case cases[] = {
        {"500", tsupport::Reply::text(record, 500), false},
        {"503", tsupport::Reply::text(record, 503), false},
        {"404", tsupport::Reply::text(record, 404), true},
        {"410", tsupport::Reply::text(record, 410), true},
        {"an empty page", tsupport::Reply::text(""), false},
        {"a reset", tsupport::Reply::dropped(), false},
        {"a cut reply", cut, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        env.server.clearRoutes();
        env.server.clearRequests();
        serveRecord("EP2", 2, "");
        env.server.route(hosts::kLookup, "/bnsinfo.asp?PN=EP2", c.reply);
        env.form.routeResult.clear();
        std::string number = "EP2";
        EXPECT_EQ(bns_download(env.form, number, "c:\\pdf\\EP2.pdf", tempPrefix), "");
        EXPECT_EQ(pageRequests(), 0u);
        EXPECT_EQ(env.form.routeResult, "");
        EXPECT_EQ(env.view.statusText.find("not found") != std::string::npos, c.absent)
            << env.view.statusText;
        EXPECT_FALSE(tsupport::file_exists(env.pdfDir() + "/EP2.pdf"));
    }
}

TEST_F(PageSet, ACountOverTheCapIsSaidAndNoPageIsAskedFor)
{
    env.server.route(hosts::kLookup, "/bnsinfo.asp", tsupport::Reply::text("OK@x@SET9@100001@@@@@"));
    std::string number = "EP2";
    EXPECT_EQ(bns_download(env.form, number, "c:\\pdf\\EP2.pdf", tempPrefix), "");
    EXPECT_EQ(pageRequests(), 0u);
    EXPECT_EQ(env.view.statusText, "EP2 Not found (more than 100000 pages)");
    // The default retriever records this in place of "Patent not found".
    EXPECT_EQ(env.form.routeResult, "Not found (more than 100000 pages)");
}

TEST_F(PageSet, ADocumentThatCannotBeWrittenIsAWriteFailure)
{
    serveRecord("EP5", 2, "");
    // The reference folder's name is taken by a file: every page came, and nothing can be put there.
    ASSERT_TRUE(tsupport::write_file(env.pdfDir() + "/REF", "a file"));
    std::string number = "EP5";
    EXPECT_EQ(bns_download(env.form, number, "c:\\pdf\\REF\\EP5.pdf", tempPrefix), "");
    EXPECT_EQ(env.form.routeResult, "Write error (EP5)");
    EXPECT_EQ(tsupport::read_file(env.pdfDir() + "/REF"), "a file");
    EXPECT_TRUE(files_starting(env.tempDir(), "").empty());

    // A page that never comes, with folders that take files: a failed download, and no write failure told.
    env.form.routeResult.clear();
    env.server.routePrefix(hosts::kLookup, "/bns.asp?ID=SET9&PG=2&", tsupport::Reply::text("busy"));
    EXPECT_EQ(bns_download(env.form, number, "c:\\pdf\\EP5.pdf", tempPrefix), "");
    EXPECT_EQ(env.form.routeResult, "Download error (EP5)");
    EXPECT_EQ(env.view.statusText, "Download error (EP5)");
}

// The lookup listed the document, so a page that never comes is a failed download, never "not found".
TEST_F(PageSet, PageThatNeverArrivesIsADownloadError)
{
    serveRecord("EP3", 3, "");
    env.server.routePrefix(hosts::kLookup, "/bns.asp?ID=SET9&PG=2&", tsupport::Reply::text("busy"));
    std::string number = "EP3";
    EXPECT_EQ(bns_download(env.form, number, "c:\\pdf\\EP3.pdf", tempPrefix), "");
    EXPECT_EQ(env.form.routeResult, "Download error (EP3)");
    EXPECT_EQ(env.view.statusText, "Download error (EP3)");
    EXPECT_TRUE(files_starting(env.tempDir(), "").empty());
}

TEST_F(PageSet, OneAtATimeWhenTheSettingSaysSo)
{
    serveRecord("EP4", 4, "");
    env.set("PARPAGEDESKTOP", "0");
    std::string number = "EP4";
    EXPECT_FALSE(bns_download(env.form, number, "c:\\pdf\\EP4.pdf", tempPrefix).empty());
    EXPECT_EQ(tsupport::FakeServer::maxInFlight(env.server.requests(hosts::kLookup, "/bns.asp")), 1);
    EXPECT_TRUE(env.sawStatus("Downloading EP4 page 4 out of 4 pages  "));
}

} // namespace
