// Two orders of one US number into one folder at the same time, each a vantor process of its own: the
// page set and its certificate of correction arrive for both, and the document left holds them once.
#include <chrono>
#include <thread>

#include "certificate_server.h"
#include "national_env.h"
#include "platform/hosts.h"

namespace
{

TEST(TwoOrders, OneUsNumberWithItsCertificateIsLeftWholeOnce)
{
    RetrievalEnv env;
    CertificateServer usp{env.server};
    // Three pages from the page set, the fourth from the USPTO as the certificate.
    env.server.route(hosts::kLookup, "/bnsinfo.asp?PN=US4500000", tsupport::Reply::text("OK@x@SET9@3@@@@@"));
    for (int p = 1; p <= 3; ++p)
        env.server.routePrefix(hosts::kLookup, "/bns.asp?ID=SET9&PG=" + std::to_string(p) + "&",
                               tsupport::Reply::pdf(tsupport::text_pdf("Page " + std::to_string(p))));
    ASSERT_TRUE(usp.serve(4, 4));
    // Neither order gets its certificate before both have asked for it, so both hold their joined pages
    // and write the one document at the same time, however late one of them starts.
    env.server.route(hosts::kUsptoFullText, "/netacgi/nph-Parser",
                     tsupport::Reply::text(usp.fullTextHit()).heldUntil(2, "certificate"));

    tsupport::CommandResult runs[2];
    std::thread orders[2];
    for (int i = 0; i < 2; ++i)
        orders[i] = std::thread([&, i] {
            runs[i] = tsupport::run_command({VANTOR_PATH, "/P:US4500000"}, "", env.home.root(),
                                            {"QT_QPA_PLATFORM=", "DISPLAY=", "WAYLAND_DISPLAY="});
        });
    for (std::thread& t : orders)
        t.join();
    for (const tsupport::CommandResult& r : runs)
        ASSERT_EQ(r.exitStatus, 0) << r.err;
    ASSERT_EQ(env.server.requests(hosts::kUsptoGrantImages2, "/.DImg").size(), 2u) << "a certificate each";

    const std::string file = env.pdfDir() + "/US4500000.pdf";
    ASSERT_EQ(tsupport::pdf_page_count(file), 4);
    EXPECT_TRUE(tsupport::qpdf_check(file));
    for (int p = 1; p <= 3; ++p)
        EXPECT_NE(page_text(file, p).find("Page " + std::to_string(p)), std::string::npos) << p;
    EXPECT_EQ(page_sizes(file),
              (std::vector<std::string>{"612 x 792", "612 x 792", "612 x 792", "595 x 842"}))
        << "the certificate page once, last";

    const auto log = log_records(env.log());
    ASSERT_EQ(log.size(), 2u) << env.log();
    for (const LogRecord& r : log) {
        EXPECT_EQ(r.patent, "US4500000");
        EXPECT_EQ(r.result, "Downloaded (4 Pages )");
    }
    EXPECT_EQ(files_starting(env.pdfDir(), ""), (std::vector<std::string>{"US4500000.pdf", "bnslog.csv"}));
    EXPECT_EQ(files_starting(env.tempDir(), ""), std::vector<std::string>{}) << "working files left";
}

// Waits until the server has seen at least `n` requests for `host` starting with `prefix`.
bool wait_for(tsupport::FakeServer& server, const std::string& host, const std::string& prefix, std::size_t n)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (server.requests(host, prefix).size() < n) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The second order starts once the first has joined its pages and asks for its certificate, and asks for
// its own pages while the first still waits for the certificate's page; the first ends before the
// second's pages come. Neither may take, replace or remove a working file of the other.
TEST(TwoOrders, AnOrderBesideAnotherTouchesNoneOfItsWorkingFiles)
{
    RetrievalEnv env;
    CertificateServer usp{env.server};
    env.server.route(hosts::kLookup, "/bnsinfo.asp?PN=US4500000", tsupport::Reply::text("OK@x@SET9@3@@@@@"));
    for (int p = 1; p <= 3; ++p) {
        const tsupport::Reply page = tsupport::Reply::pdf(tsupport::text_pdf("Page " + std::to_string(p)));
        env.server.routePrefix(hosts::kLookup, "/bns.asp?ID=SET9&PG=" + std::to_string(p) + "&",
                               std::vector<tsupport::Reply>{page, page.heldUntil(4, "first ended")});
    }
    ASSERT_TRUE(usp.serve(4, 4));
    const tsupport::Reply image = tsupport::Reply::bytes(CertificateServer::page_image(false));
    env.server.route(hosts::kUsptoGrantImages2, usp.pageTarget(4),
                     std::vector<tsupport::Reply>{image.heldUntil(2, "second asked"), image});

    tsupport::CommandResult runs[2];
    auto order = [&](int i) {
        runs[i] = tsupport::run_command({VANTOR_PATH, "/P:US4500000"}, "", env.home.root(),
                                        {"QT_QPA_PLATFORM=", "DISPLAY=", "WAYLAND_DISPLAY="});
    };
    std::thread first(order, 0);
    const bool firstJoined = wait_for(env.server, hosts::kUsptoFullText, "/netacgi/", 1);
    std::thread second(order, 1);
    const bool secondAsked = firstJoined && wait_for(env.server, hosts::kLookup, "/bns.asp", 6);
    env.server.arriveAt("second asked");
    first.join();
    env.server.arriveAt("first ended");
    second.join();
    ASSERT_TRUE(firstJoined);
    ASSERT_TRUE(secondAsked);
    for (const tsupport::CommandResult& r : runs)
        EXPECT_EQ(r.exitStatus, 0) << r.err;

    const std::string file = env.pdfDir() + "/US4500000.pdf";
    ASSERT_EQ(tsupport::pdf_page_count(file), 4);
    EXPECT_TRUE(tsupport::qpdf_check(file));
    EXPECT_EQ(page_sizes(file),
              (std::vector<std::string>{"612 x 792", "612 x 792", "612 x 792", "595 x 842"}));
    const auto log = log_records(env.log());
    ASSERT_EQ(log.size(), 2u) << env.log();
    for (const LogRecord& r : log)
        EXPECT_EQ(r.result, "Downloaded (4 Pages )");
    EXPECT_EQ(files_starting(env.pdfDir(), ""), (std::vector<std::string>{"US4500000.pdf", "bnslog.csv"}));
    EXPECT_EQ(files_starting(env.tempDir(), ""), std::vector<std::string>{}) << "working files left";
}

} // namespace
