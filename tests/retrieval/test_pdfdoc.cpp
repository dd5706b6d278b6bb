// The Espacenet page-by-page retriever: kind codes and number forms, the kind lookup, the page count
// of the first reply, page retries, the merge and its size test.
#include <functional>

#include "lookup_env.h"
#include "retrieval/lookup/pdfdoc.h"
#include "retrieval/retrievers.h"

namespace
{

TEST(PdfdocRules, KindCodes)
{
    // Each case gives a number, the key it must become and the kind kept for the kind lookup. A1
    // and A2 keep no kind. Serials under seven digits are zero-padded (EP123456 → EP0123456), and
    // an eight-digit EP serial keeps its last seven (EP12345678 → EP2345678). A two-digit WO year
    // becomes 20xx for every "WO" in the string (WO05 → WO2005), but not when a kept kind follows,
    // as WO03123456A3 shows.
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"EP1234567B1", "EP1234567", "B1"},   {"EP123456A1", "EP0123456", ""},
        {"EP1234567A3", "EP1234567", "A3"},   {"EP1234567B", "EP1234567", "B"},
        {"EP1234567B2", "EP1234567", "B2"},   {"EP1234567A2", "EP1234567", ""},
        {"EP1234567A4", "EP1234567", "A4"},   {"EP1234567A9", "EP1234567", "A9"},
        {"DE1234567C1", "DE1234567", "C1"},   {"DE1234567C4", "DE1234567", "C4"},
        {"EP12345678", "EP2345678", ""},      {"WO05123456A1", "WO2005123456", ""},
        {"WO2009123456", "WO2009123456", ""}, {"WO03123456A3", "WO03123456", "A3"},
        {"US5000000", "US5000000", ""},       {"WO04WO05WO06", "WO2004WO2005WO2006", ""},
    };
    for (const auto& [number, key, kind] : cases) {
        const EspacenetKey k = espacenet_key(number);
        // The number is streamed into each failure message so a failing case names itself.
        EXPECT_EQ(k.key, key) << number;
        EXPECT_EQ(k.kind, kind) << number;
    }
}

// The key is the number plus the DOC= value of the nearest link before the "<nobr>number
// (kind)</nobr>" label. For B1 that is abc123, not the earlier old1. For A1 the DOC= value is
// taken even though another parameter comes first in its query. A kind that is not listed, an
// empty reply, or a label with no link before it each give an empty key.
TEST(PdfdocRules, KindLookup)
{
    const std::string reply =
        "<a href=\"/textdoc?DB=EPODOC&DOC=old1\">x</a><a href=\"/textdoc?DB=EPODOC&DOC=abc123\">"
        "<nobr>EP1234567 (B1)</nobr></a><a href=\"/textdoc?x=1&DOC=after\"><nobr>EP1234567 (A1)</nobr>";
    EXPECT_EQ(espacenet_kind_key(reply, "EP1234567", "B1"), "EP1234567&DOC=abc123");
    EXPECT_EQ(espacenet_kind_key(reply, "EP1234567", "A1"), "EP1234567&DOC=after");
    EXPECT_EQ(espacenet_kind_key(reply, "EP1234567", "B2"), "");
    EXPECT_EQ(espacenet_kind_key("", "EP1234567", "B1"), "");
    EXPECT_EQ(espacenet_kind_key("<nobr>EP1234567 (B1)</nobr>", "EP1234567", "B1"), "");
}

// Only the /Count after "/Kids" is read, so 12 beats the earlier 9. -1 marks a reply that is no
// page tree: it has no "/Kids", or HTML follows it. A missing, non-numeric or negative count gives
// 0. Counts up to kMaxEspacenetPages, asserted here for 100000, pass through. Anything above,
// including a count too large for an int, gives kEspacenetTooManyPages.
TEST(PdfdocRules, PageCount)
{
    const std::pair<std::string, int> cases[] = {
        {"<< /Type /Pages /Kids [ 3 0 R ] /Count 3 >>\n/Type", 3},
        {"/Count 9 /Kids [ 1 0 R ] /Count 12 /", 12},
        {"no page tree", -1},
        {"/Kids [] /Count 2 /<HTML>", -1},
        {"<html>/Kids /Count 2 /", 2}, // only the part from "/Kids" on is judged
        {"/Kids [] /Count abc /", 0},
        {"/Kids [] /Count -4 /", 0},
        {"/Kids [] /Count 999999999999 /", kEspacenetTooManyPages},
        {"/Kids [] /Count 20000 /", 20000}, // sequence listings run to many thousands of pages
        {"/Kids [] /Count 100000 /", kMaxEspacenetPages},
        {"/Kids [] /Count 100001 /", kEspacenetTooManyPages},
        {"/Kids [] no count", 0},
    };
    for (const auto& [reply, pages] : cases)
        EXPECT_EQ(espacenet_page_count(reply), pages) << reply;
}

// Each test gets a fresh LookupEnv whose fake server answers by host and by path plus query.
class Pdfdoc : public ::testing::Test
{
  protected:
    LookupEnv env;
    // All Espacenet routes and request checks in these tests use this host.
    const char* host = hosts::kEspacenet;

    void run(std::string number, std::string ref = "") { pdfdoc_download(env.form, number, ref); }
    std::vector<LogRecord> records() { return log_records(env.log()); }
    // Routes the first request for a key, the one without page parameters, whose reply is read as
    // the page tree.
    void pages(const std::string& key, const std::string& first)
    {
        env.server.route(host, "/pdfdoc?RPN=" + key, tsupport::Reply::pdf(first));
    }
    // Routes one page's request; the replies are served in order, so a list can model failures
    // before a success.
    void page(const std::string& key, int p, const std::vector<tsupport::Reply>& replies)
    {
        env.server.route(host, "/pdfdoc?RPN=" + key + "&F=64&PGN=" + std::to_string(p), replies);
    }
};

// The B1 kind is looked up through /textdoc, and every later request uses the returned key with
// its DOC= part. Page 2 fails three times with an HTML page before its PDF comes, so four requests
// go out for it. The two pages still merge into one two-page file named after the number as given.
TEST_F(Pdfdoc, KindLookupThenPagesWithRetries)
{
    env.server.route(
        host, "/textdoc",
        tsupport::Reply::text("<a href=\"/textdoc?DB=EPODOC&DOC=abc123\"><nobr>EP1234567 (B1)</nobr></a>"));
    const std::string key = "EP1234567&DOC=abc123";
    pages(key, tsupport::text_pdf("tree", 2));
    page(key, 1, {tsupport::Reply::pdf(long_page("first page"))});
    page(key, 2,
         tsupport::fail_then(3, tsupport::Reply::pdf(long_page("second page")),
                             tsupport::Reply::text("<HTML>busy</HTML>")));
    run("EP1234567B1");

    const auto textdoc = env.server.requests(host, "/textdoc");
    ASSERT_EQ(textdoc.size(), 1u);
    // The kind lookup is made once, with the number as RPN plus PRT=yes and F=1.
    EXPECT_EQ(textdoc[0].query, "RPN=EP1234567&PRT=yes&F=1");
    EXPECT_EQ(env.server.requests(host, "/pdfdoc?RPN=" + key + "&F=64&PGN=2").size(), 4u);
    const std::string doc = env.pdf("EP1234567B1.pdf");
    EXPECT_EQ(tsupport::pdf_page_count(doc), 2);
    EXPECT_NE(page_text(doc, 2).find("second page"), std::string::npos);
    EXPECT_TRUE(env.sawStatus("EP1234567B1 Downloading page 2 out of 2 pages"));
    // The retry counters in the status reach 4 on the fourth request for page 2.
    EXPECT_TRUE(env.sawStatus("EP1234567B1 Downloading page 2 out of 2 pages (retry 3)"));
    EXPECT_TRUE(env.sawStatus("EP1234567B1 Downloading page 2 out of 2 pages (retry 4)"));
    EXPECT_TRUE(env.sawStatus("EP1234567B1 Downloading the document please wait! (2 pages) retry: 2"));
    // "Checking if patent exists" is shown twice for one number.
    EXPECT_EQ(env.countStatus("EP1234567B1 Checking if patent exists"), 2u);
    const auto log = records();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].result.rfind("Downloaded (", 0), 0u) << log[0].result;
    EXPECT_EQ(env.view.captions.front(), "EP1234567B1 (Quorvane)");
    // The per-page downloads leave nothing in the temporary folder once merged.
    EXPECT_TRUE(files_starting(env.tempDir(), "").empty());
}

// A1 keeps no kind, so no /textdoc request is made. The first request asks for the padded serial
// EP0123456, while the stored file keeps the number as typed.
TEST_F(Pdfdoc, NoKindLookupForA1AndThePaddedSerial)
{
    pages("EP0123456", tsupport::text_pdf("tree", 1));
    page("EP0123456", 1, {tsupport::Reply::pdf(long_page("only page"))});
    run("EP123456A1");
    EXPECT_TRUE(env.server.requests(host, "/textdoc").empty());
    const auto all = env.server.requests(host);
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all[0].path + "?" + all[0].query, "/pdfdoc?RPN=EP0123456");
    EXPECT_EQ(tsupport::pdf_page_count(env.pdf("EP123456A1.pdf")), 1);
}

// EP1234567A3 has its kind looked up, but the reply lists only A1, so no /pdfdoc request follows.
// EP7654321 has no kind, and its first reply is HTML with no page tree, so no page is requested
// and no file is made. Both are logged as "not found" with the number run into the text.
TEST_F(Pdfdoc, KindNotListedOrNoPageTree)
{
    env.server.route(host, "/textdoc", tsupport::Reply::text("<nobr>EP1234567 (A1)</nobr>"));
    run("EP1234567A3");
    EXPECT_TRUE(env.server.requests(host, "/pdfdoc").empty());
    pages("EP7654321", "<html>no such document</html>");
    run("EP7654321");
    const auto log = records();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].result, "EP1234567A3not found");
    EXPECT_EQ(log[1].result, "EP7654321not found");
    EXPECT_TRUE(env.server.requests(host, "/pdfdoc?RPN=EP7654321&F=64").empty());
    EXPECT_FALSE(env.hasFile("EP7654321.pdf"));
}

// An error page is never read for a kind or a page tree, whatever it holds; a lookup that failed or came
// back empty names the server, and only the server's 404 says the document is not there.
TEST_F(Pdfdoc, AnErrorPageListsNoKindAndNoPages)
{
    const std::string kindPage = "<a href=\"/textdoc?DB=EPODOC&DOC=abc123\"><nobr>EP1234567 (B1)</nobr></a>";
    const std::string treePage = tsupport::text_pdf("tree", 1);
    struct Case {
        const char* what;
        std::function<tsupport::Reply(const std::string& page)> reply;
        const char* kindRecord; // of EP1234567B1, whose kind is looked up
        const char* treeRecord; // of EP7654321, whose page tree is
    };
    const Case cases[] = {
        {"500", [](const std::string& page) { return tsupport::Reply::text(page, 500); },
         "Server error @ the Espacenet server", "Server error @ the Espacenet server"},
        {"503", [](const std::string& page) { return tsupport::Reply::text(page, 503); },
         "Server error @ the Espacenet server", "Server error @ the Espacenet server"},
        {"reset", [](const std::string&) { return tsupport::Reply::dropped(); },
         "Timeout @ the Espacenet server", "Timeout @ the Espacenet server"},
        {"empty page", [](const std::string&) { return tsupport::Reply::text(""); },
         "Timeout @ the Espacenet server", "Timeout @ the Espacenet server"},
        {"404", [](const std::string& page) { return tsupport::Reply::text(page, 404); },
         "EP1234567B1not found", "EP7654321not found"},
    };
    // Each case starts with no routes, no recorded requests and no log file, so exactly two
    // records are expected. The routes for EP1234567&DOC=abc123 are there so that a kind wrongly
    // read from an error page would show up as a /pdfdoc request.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        env.server.clearRoutes();
        env.server.clearRequests();
        tsupport::run_command({"rm", "-f", env.pdf("bnslog.csv")});
        env.server.route(host, "/textdoc", c.reply(kindPage));
        pages("EP1234567&DOC=abc123", treePage);
        page("EP1234567&DOC=abc123", 1, {tsupport::Reply::pdf(long_page("first page"))});
        run("EP1234567B1");
        EXPECT_TRUE(env.server.requests(host, "/pdfdoc").empty()) << "a kind read from an error page";

        // Replaces the tree page with the case's failing reply; the page-1 route below is hit only
        // if a count was read from that reply.
        env.server.route(host, "/pdfdoc?RPN=EP7654321", c.reply(treePage));
        page("EP7654321", 1, {tsupport::Reply::pdf(long_page("only page"))});
        run("EP7654321");
        EXPECT_TRUE(env.server.requests(host, "/pdfdoc?RPN=EP7654321&F=64").empty())
            << "a page count read from an error page";
        EXPECT_FALSE(env.hasFile("EP1234567B1.pdf"));
        EXPECT_FALSE(env.hasFile("EP7654321.pdf"));
        const auto log = records();
        ASSERT_EQ(log.size(), 2u);
        EXPECT_EQ(log[0].result, c.kindRecord);
        EXPECT_EQ(log[1].result, c.treeRecord);
    }
}

// A count of 100001 is refused outright, not cut to the cap: no page is requested and no file is
// written. The status shows the same text as the log record.
TEST_F(Pdfdoc, PageCountAboveTheCapIsALoggedFailureNotACut)
{
    pages("EP4444444", "<< /Type /Pages /Kids [ 3 0 R ] /Count 100001 >>");
    run("EP4444444");
    EXPECT_TRUE(env.server.requests(host, "/pdfdoc?RPN=EP4444444&F=64").empty());
    EXPECT_FALSE(env.hasFile("EP4444444.pdf"));
    const auto log = records();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].result, "EP4444444 Not found (more than 100000 pages)");
    EXPECT_EQ(env.view.statusText, log[0].result);
}

// The server's word that the page's PDF is not available is "not found"; a page that never comes in any
// other way is a page the tree listed that did not come.
TEST_F(Pdfdoc, PageFailingElevenTimes)
{
    // Page 1 is retried until eleven requests have gone out; then the download stops without
    // asking for page 2 and writes no file. Only the server's "pdf NOT available" text becomes a
    // not-found record. A dropped connection or an HTML page ends as a download error.
    const std::pair<tsupport::Reply, const char*> cases[] = {
        {tsupport::Reply::text("pdf NOT available for this document"), "Not found "},
        {tsupport::Reply::dropped(), "Download error (EP1111111)"},
        {tsupport::Reply::text("<HTML>busy</HTML>"), "Download error (EP1111111)"},
    };
    for (const auto& [reply, record] : cases) {
        SCOPED_TRACE(record);
        env.server.clearRequests();
        // The log file is removed before each case so that each case leaves exactly one record.
        tsupport::run_command({"rm", "-f", env.pdf("bnslog.csv")});
        pages("EP1111111", tsupport::text_pdf("tree", 2));
        page("EP1111111", 1, {reply});
        run("EP1111111");
        EXPECT_EQ(env.server.requests(host, "/pdfdoc?RPN=EP1111111&F=64&PGN=1").size(), 11u);
        EXPECT_TRUE(env.server.requests(host, "/pdfdoc?RPN=EP1111111&F=64&PGN=2").empty());
        // Retry counters 3 through 11 appear in the status, and 12 never does.
        for (int retry = 3; retry <= 11; ++retry)
            EXPECT_TRUE(env.sawStatus("EP1111111 Downloading page 1 out of 2 pages (retry " +
                                      std::to_string(retry) + ")"));
        EXPECT_FALSE(env.sawStatus("EP1111111 Downloading page 1 out of 2 pages (retry 12)"));
        const auto log = records();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].result, record);
        EXPECT_FALSE(env.hasFile("EP1111111.pdf"));
    }
}

// The one page arrives, but the merged document fails the size test, so it is deleted and logged
// as a download error.
TEST_F(Pdfdoc, SmallMergedDocumentIsDeleted)
{
    pages("EP2222222", tsupport::text_pdf("tree", 1));
    page("EP2222222", 1, {tsupport::Reply::pdf(tsupport::text_pdf("tiny"))});
    run("EP2222222");
    EXPECT_FALSE(env.hasFile("EP2222222.pdf"));
    const auto log = records();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].result, "Download error (EP2222222)");
    EXPECT_TRUE(env.sawStatus("Tessarindle"));
}

// A PDF already in the PDF folder is used without any request and is logged once.
TEST_F(Pdfdoc, CachedDocumentAndCancel)
{
    make_dir(env.pdfDir());
    ASSERT_TRUE(tsupport::make_text_pdf(env.pdf("EP3333333.pdf"), "cached", 2));
    run("EP3333333");
    EXPECT_TRUE(env.server.requests().empty());
    EXPECT_TRUE(env.sawStatus("EP3333333 Retrieved from cache"));
    ASSERT_EQ(records().size(), 1u);

    // With jobCancelled set, the second run adds no record, since the count stays at one, and it
    // ends on the cancel status.
    env.form.jobCancelled = true;
    run("EP3333333");
    EXPECT_EQ(records().size(), 1u);
    EXPECT_EQ(env.view.statusText, "Job cancelled");
}

} // namespace
