// The page download engine through the fake lookup server: order of the pages in the joined document,
// batches of ten, progress and retry texts, a page that arrives late and one that never arrives, and
// the one-page-at-a-time variant.
#include "platform/window_services.h"
#include "retrieval/national/hosts.h"
#include "retrieval/national/skeleton.h"
#include "retrieval/retrievers.h"
#include "retrieval_env.h"

namespace
{

const std::string kBase = std::string("http://") + hosts::kLookup + "/bns.asp?ID=SET1&PG=";
const std::string kPrefix = "/bns.asp?ID=SET1&PG=";

class PageEngine : public ::testing::Test
{
  protected:
    RetrievalEnv env;
    std::string filePrefix = "c:\\temp\\stamp42";
    std::string target = "c:\\pdf\\US1.pdf";

    void SetUp() override
    {
        ASSERT_TRUE(tsupport::run_command({"mkdir", "-p", env.tempDir(), env.pdfDir()}).exitStatus == 0);
    }
    std::string nativeTarget() const { return env.pdfDir() + "/US1.pdf"; }
    // Page p; with a barrier, held until `meeting` pages have asked, then `delay` more.
    void servePage(int p, double delay = 0, int meeting = 0, const std::string& barrier = "")
    {
        env.server.routePrefix(hosts::kLookup, kPrefix + std::to_string(p) + "&",
                               tsupport::Reply::pdf(tsupport::text_pdf("Page " + std::to_string(p)))
                                   .heldUntil(meeting, barrier)
                                   .after(delay));
    }
    std::vector<tsupport::Request> pageRequests(int p)
    {
        return env.server.requests(hosts::kLookup, kPrefix + std::to_string(p) + "&");
    }
    void expectNoPageFiles() { EXPECT_TRUE(files_starting(env.tempDir(), "stamp42").empty()); }
};

TEST_F(PageEngine, TwelvePagesInBatchesOfTenJoinedInPageOrder)
{
    // Each batch is answered back to front: its last page once the whole batch has asked, every other
    // page once the engine has taken the one after it, so the pages arrive out of order.
    auto taken = [](int p) { return "taken " + std::to_string(p); };
    for (int p = 1; p <= 12; ++p) {
        const bool last = p == 10 || p == 12;
        servePage(p, 0, 2, last ? "batch to " + std::to_string(p) : taken(p + 1));
    }
    int asked = 0, done = 0;
    env.view.onProcessEvents = [&] {
        // The second batch is asked for only once the first is in.
        const std::size_t batchEnd = asked < 10 ? 10 : 12;
        if ((asked < 10 || (asked < 12 && env.form.pagesDone >= 10)) &&
            env.server.requests(hosts::kLookup, kPrefix).size() >= batchEnd) {
            asked = static_cast<int>(batchEnd);
            env.server.arriveAt("batch to " + std::to_string(asked));
        }
        // The k-th page taken is page 11 - k of the first batch, then 23 - k of the second.
        while (done < env.form.pagesDone) {
            ++done;
            env.server.arriveAt(taken(done <= 10 ? 11 - done : 23 - done));
        }
    };
    pp_download(env.form, 12, kBase, 10, filePrefix, target, "US1");
    env.view.onProcessEvents = nullptr;

    ASSERT_TRUE(tsupport::file_exists(nativeTarget()));
    EXPECT_TRUE(tsupport::qpdf_check(nativeTarget()));
    ASSERT_EQ(tsupport::pdf_page_count(nativeTarget()), 12);
    for (int p = 1; p <= 12; ++p)
        EXPECT_NE(page_text(nativeTarget(), p).find("Page " + std::to_string(p) + " 1"), std::string::npos)
            << p;
    expectNoPageFiles();

    const auto all = env.server.requests(hosts::kLookup, kPrefix);
    ASSERT_EQ(all.size(), 12u);
    EXPECT_EQ(tsupport::FakeServer::maxInFlight(all), 10); // a batch of ten really is in flight together
    double firstBatchEnded = 0;
    for (int p = 1; p <= 10; ++p)
        firstBatchEnded = std::max(firstBatchEnded, pageRequests(p).at(0).finished);
    for (int p = 11; p <= 12; ++p)
        EXPECT_GE(pageRequests(p).at(0).arrived, firstBatchEnded) << p;
    // The engine took each page before the one in front of it was even answered.
    for (int p = 1; p <= 11; ++p) {
        if (p == 10)
            continue;
        EXPECT_LT(pageRequests(p + 1).at(0).finished, pageRequests(p).at(0).finished) << p;
    }
    // Each request carries the page, "&PROXY=" and the clock text.
    EXPECT_NE(pageRequests(7).at(0).query.find("PG=7&PROXY="), std::string::npos);

    // Progress counts finished pages, not page numbers.
    for (int k = 1; k <= 12; ++k)
        EXPECT_TRUE(env.sawStatus("Downloading US1 page " + std::to_string(k) + " out of 12 pages  " +
                                  std::to_string(k * 100 / 12) + "% "))
            << k;
    // Slots 3 to 10 of the second batch stay idle.
    for (int i = 3; i <= 10; ++i)
        EXPECT_FALSE(env.form.Inet2[i]) << i;
    EXPECT_TRUE(env.form.Inet2[0]);
}

TEST_F(PageEngine, FirstOfThreePagesShowsThirtyThreePercent)
{
    for (int p = 1; p <= 3; ++p)
        servePage(p);
    pp_download(env.form, 3, kBase, 10, filePrefix, target, "US1");
    EXPECT_TRUE(env.sawStatus("Downloading US1 page 1 out of 3 pages  33% "));
    EXPECT_EQ(tsupport::pdf_page_count(nativeTarget()), 3);
}

TEST_F(PageEngine, PageFailingNineTimesThenArrivingIsStored)
{
    for (int p = 1; p <= 3; ++p)
        servePage(p);
    env.server.routePrefix(hosts::kLookup, kPrefix + "2&",
                           tsupport::fail_then(9, tsupport::Reply::pdf(tsupport::text_pdf("Page 2")),
                                               tsupport::Reply::text("<html>busy</html>")));
    pp_download(env.form, 3, kBase, 10, filePrefix, target, "US1");

    ASSERT_EQ(tsupport::pdf_page_count(nativeTarget()), 3);
    EXPECT_NE(page_text(nativeTarget(), 2).find("Page 2 1"), std::string::npos);
    for (int n = 1; n <= 9; ++n)
        EXPECT_TRUE(env.sawStatus("US1 Page:2 retry " + std::to_string(n))) << n;
    EXPECT_FALSE(env.sawStatus("US1 Page:2 retry 10"));
    const auto tries = pageRequests(2);
    ASSERT_EQ(tries.size(), 10u);
    for (const auto& r : tries)
        EXPECT_EQ(r.url, tries[0].url); // the same URL, clock text included
    expectNoPageFiles();
}

TEST_F(PageEngine, PageFailingTenTimesLeavesNoNewDocumentAndNoPageFiles)
{
    for (int p = 1; p <= 12; ++p)
        servePage(p);
    env.server.routePrefix(hosts::kLookup, kPrefix + "4&", tsupport::Reply::dropped());
    // A file that was there before the run outlives the failed run.
    const std::string earlier = tsupport::text_pdf("Earlier", 3);
    ASSERT_TRUE(tsupport::write_file(nativeTarget(), earlier));
    pp_download(env.form, 12, kBase, 10, filePrefix, target, "US1");

    EXPECT_TRUE(env.sawStatus("US1 Page:4 failed"));
    EXPECT_TRUE(env.form.pageFailed);
    EXPECT_EQ(tsupport::read_file(nativeTarget()), earlier);
    EXPECT_TRUE(files_starting(env.pdfDir(), "US1.pdf.").empty()); // no temporary name left beside it
    expectNoPageFiles();
    EXPECT_EQ(pageRequests(4).size(), 10u);
    // The second batch is skipped.
    EXPECT_TRUE(pageRequests(11).empty());
    EXPECT_TRUE(pageRequests(12).empty());
}

// Through a Digest proxy each slot is challenged once for the whole document, not once a page.
TEST_F(PageEngine, ParallelPagesCarryTheProxyAccountOfInet1ChallengedOnceASlot)
{
    env.set("PROXYUSERID", "pages:p%2F?#@");
    skeleton::access_type(env.form.Inet1);
    env.server.requireProxyAuth("Digest", "pages", "p%2F?#");
    for (int p = 1; p <= 24; ++p)
        servePage(p);
    pp_download(env.form, 24, kBase, 10, filePrefix, target, "US1");
    ASSERT_EQ(tsupport::pdf_page_count(nativeTarget()), 24);
    const auto all = env.server.requests(hosts::kLookup, kPrefix);
    const auto answered = tsupport::answered(all);
    EXPECT_EQ(answered.size(), 24u);
    for (const auto& r : answered)
        EXPECT_EQ(r.header("Proxy-Authorization").rfind("Digest username=\"pages\"", 0), 0u);
    EXPECT_LE(all.size() - answered.size(), 10u) << "challenges";
    for (std::size_t i = 1; i < env.form.Inet2.size(); ++i)
        EXPECT_FALSE(env.form.Inet2[i]) << "the slot controls go with the document";
    expectNoPageFiles();
}

TEST_F(PageEngine, OnePageAtATime)
{
    // Pages 1, 2 and 4 are each held until the engine waits on them, so that a request sent beside the
    // held one would be in flight with it; page 3 is dropped twice, then answered.
    const std::vector<int> held = {1, 2, 4};
    auto barrier = [](int p) { return "page " + std::to_string(p); };
    for (int p : held)
        servePage(p, 0, 2, barrier(p));
    env.server.routePrefix(hosts::kLookup, kPrefix + "3&",
                           tsupport::fail_then(2, tsupport::Reply::pdf(tsupport::text_pdf("Page 3"))));
    std::vector<int> letGo;
    env.view.onProcessEvents = [&] {
        // The blocking request lets the window process its events while it waits: the engine waits now.
        for (int p : held) {
            const auto asked = pageRequests(p);
            if (asked.empty() || std::find(letGo.begin(), letGo.end(), p) != letGo.end())
                continue;
            letGo.push_back(p);
            env.server.arriveAt(barrier(p));
        }
    };
    set_current_window_services(&env.view);
    pages_download(env.form, 4, kBase, 1, filePrefix, target, "US1");
    set_current_window_services(nullptr);
    env.view.onProcessEvents = nullptr;

    EXPECT_EQ(letGo, held);
    ASSERT_EQ(tsupport::pdf_page_count(nativeTarget()), 4);
    for (int p = 1; p <= 4; ++p)
        EXPECT_NE(page_text(nativeTarget(), p).find("Page " + std::to_string(p) + " 1"), std::string::npos);
    const auto all = env.server.requests(hosts::kLookup, kPrefix);
    ASSERT_EQ(all.size(), 6u);
    EXPECT_EQ(tsupport::FakeServer::maxInFlight(all), 1);
    for (std::size_t i = 1; i < all.size(); ++i)
        EXPECT_GE(all[i].arrived, all[i - 1].finished);
    EXPECT_TRUE(env.sawStatus("Downloading US1 page 4 out of 4 pages  "));
    EXPECT_TRUE(env.sawStatus("US1 Page:3 retry 2"));
    EXPECT_EQ(env.form.pagesDone, 0);
    expectNoPageFiles();
}

TEST_F(PageEngine, OnePageAtATimeGivesUpAfterTenRequests)
{
    servePage(1);
    env.server.routePrefix(hosts::kLookup, kPrefix + "2&", tsupport::Reply::text("not a pdf"));
    servePage(3);
    pages_download(env.form, 3, kBase, 1, filePrefix, target, "US1");
    EXPECT_TRUE(env.sawStatus("US1 Page:2 failed"));
    EXPECT_EQ(pageRequests(2).size(), 10u);
    EXPECT_TRUE(pageRequests(3).empty());
    EXPECT_FALSE(tsupport::file_exists(nativeTarget()));
    expectNoPageFiles();
}

TEST_F(PageEngine, NoPagesOrMoreThanTheCapMakeNoRequestAndNoDocument)
{
    // A join without pages is no document; a count above the cap is a failure, never a cut.
    for (const double pages : {0.0, double(skeleton::kMaxDocumentPages) + 1}) {
        SCOPED_TRACE(pages);
        env.view.statuses.clear();
        pp_download(env.form, pages, kBase, 10, filePrefix, target, "US1");
        EXPECT_TRUE(env.server.requests("*").empty());
        EXPECT_FALSE(tsupport::file_exists(nativeTarget()));
        EXPECT_EQ(env.form.pageFailed, pages > 0);
        EXPECT_EQ(env.sawStatus("US1 failed: more than 100000 pages"), pages > 0);
    }
    pages_download(env.form, double(skeleton::kMaxDocumentPages) + 1, kBase, 1, filePrefix, target, "US1");
    EXPECT_TRUE(env.server.requests("*").empty());
    EXPECT_TRUE(env.form.pageFailed);
}

} // namespace
