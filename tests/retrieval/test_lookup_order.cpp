// A whole order over the real retrievers, as the program wires them: a WO, an EP and a JP number
// reach the international-application, publication-server and Japanese-document routes through the
// default retriever, and each gets one job-log record.
#include "lookup_env.h"
#include "retrieval/retrievers.h"
#include "shell/default_download.h"
#include "shell/order_driver.h"

namespace
{

TEST(LookupOrder, WoEpAndJpNumbersReachTheirRoutes)
{
    LookupEnv env;
    env.form.callees = real_callees();
    const std::string wo = sized_pdf(2000), ep = sized_pdf(2100), jp = sized_pdf(2200);
    env.server.route(hosts::kLookup2, "/lookup/wipop2.asp?pn=WO05012345&KD=A1",
                     tsupport::Reply::text("PAGES=1\r\nfiles.example/wo.pdf\r\n"));
    env.server.route("files.example", "/wo.pdf", tsupport::Reply::pdf(wo));
    env.server.route(hosts::kLookup, "/ps.asp?PN=EP1234567B1",
                     tsupport::Reply::text("https://docs.example/ep.pdf"));
    env.server.route("docs.example", "/ep.pdf", tsupport::Reply::pdf(ep));
    env.server.route(hosts::kLookup, "/jp.asp?pn=JP2001123456A",
                     tsupport::Reply::text("at https://docs.example/jp.pdf"));
    env.server.route("docs.example", "/jp.pdf", tsupport::Reply::pdf(jp));

    env.view.list = "WO2005012345A1\r\nep-1234567 b1\r\njp2001123456a\r\n";
    run_order(env.form);

    EXPECT_EQ(tsupport::read_file(env.pdf("WO05012345A1.pdf")), wo);
    EXPECT_EQ(tsupport::read_file(env.pdf("EP1234567B1.pdf")), ep);
    EXPECT_EQ(tsupport::read_file(env.pdf("JP2001123456A.pdf")), jp);
    const auto log = log_records(env.log());
    ASSERT_EQ(log.size(), 3u) << env.log();
    EXPECT_EQ(log[0].patent, "WO05012345A1");
    EXPECT_EQ(log[1].patent, "EP1234567B1");
    EXPECT_EQ(log[2].patent, "JP2001123456A");
    for (const LogRecord& r : log)
        EXPECT_EQ(r.result, "Downloaded (1 Pages )") << r.patent;
    EXPECT_EQ(reportText,
              "WO05012345A1   \tDownloaded (1 Pages )\r\nEP1234567B1    \tDownloaded (1 Pages )\r\n"
              "JP2001123456A  \tDownloaded (1 Pages )\r\n");
    // The JP route's file ended the chain: Depatisnet was not asked.
    EXPECT_EQ(env.server.requests(hosts::kLookup, "/jp.asp").size(), 1u);
    EXPECT_TRUE(env.server.requests(hosts::kSibling).empty());
}

} // namespace
