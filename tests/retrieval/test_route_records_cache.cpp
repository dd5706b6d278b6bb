// A short whole document the user already has, ordered the way a user orders it, reaches every national
// and Asian route as a cache hit: it stays byte for byte, whatever its size, and its record says it was
// taken from the cache, whether the offices answer that they lack it or do not answer at all.
#include <string>
#include <vector>

#include "lookup_env.h"
#include "retrieval/national/hosts.h"
#include "shell/order_driver.h"

namespace
{

struct CacheCase {
    const char* name;
    const char* order;  // the line of the order list
    const char* stored; // the route's document in the PDF folder
    const char* host;   // the office, which is never asked
    const char* path;   // "" for any request to the host
};

const std::vector<CacheCase>& cases()
{
    static const std::vector<CacheCase> all = {
        // The default retriever takes the kind code off and hands the number to the national retriever.
        {"Cipo", "CA2123456B2", "CA2123456.pdf", hosts::kCipo, ""},
        {"IpAustraliaHandedOver", "AU123456B2", "AU123456.pdf", hosts::kIpAustralia, ""},
        {"Oepm", "ES2123456B1", "ES2123456.pdf", hosts::kLookup, "/espdf.asp"},
        {"Rupto", "RU2258034B2", "RU2258034.pdf", hosts::kRupto, ""},
        {"Kipris", "KR1020050012345B2", "KR1020050012345.pdf", hosts::kSibling, "/getimg/getapkr.asp"},
        {"Uspto", "US4500000B2", "US4500000.pdf", hosts::kUsptoGrantImages1, ""},
        // The order driver's own routes.
        {"IpAustraliaApplication", "AUA2005123456", "AUA2005123456.pdf", hosts::kIpAustralia, ""},
        {"UsptoGrant", "4500000", "US4500000.pdf", hosts::kUsptoGrantImages1, ""},
        {"Sipo", "CN1234567A", "CN1234567A.pdf", hosts::kSipo, ""},
    };
    return all;
}

enum class Offices { answerTheyLackIt, doNotAnswer };

struct Param {
    std::size_t route;
    Offices offices;
};

class ShortWholeFile : public ::testing::TestWithParam<Param>
{
};

TEST_P(ShortWholeFile, IsKeptAndRecordedAsTakenFromTheCache)
{
    const CacheCase& c = cases()[GetParam().route];
    LookupEnv env;
    env.form.callees = real_callees();
    env.view.check1 = false;
    programFolderOverride = TESSARINDLE_BIN_DIR; // the Chinese route's tools are there already
    make_dir(env.pdfDir());
    make_dir(env.tempDir());
    // A whole two-page document far below every size test of these routes.
    const std::string whole = tsupport::sized_pdf(446, 2);
    ASSERT_EQ(whole.size(), 446u);
    const std::string file = env.pdf(c.stored);
    ASSERT_TRUE(tsupport::write_file(file, whole));
    ASSERT_EQ(tsupport::pdf_page_count(file), 2);
    if (GetParam().offices == Offices::doNotAnswer)
        env.set("PROXY", "127.0.0.1:" + std::to_string(tsupport::closed_port()));

    env.view.list = std::string(c.order) + "\r\n";
    run_order(env.form);

    EXPECT_EQ(tsupport::read_file(file), whole);
    const auto log = log_records(env.log());
    ASSERT_EQ(log.size(), 1u) << env.log();
    EXPECT_EQ(log[0].patent + ".pdf", c.stored);
    EXPECT_EQ(log[0].result, "Retrieved from cache (2 Pages )");
    EXPECT_TRUE(env.server.requests(c.host, c.path).empty())
        << "the office was asked for a document in place";
    EXPECT_EQ(files_starting(env.pdfDir(), std::string(c.stored) + "."), std::vector<std::string>{});
}

std::vector<Param> params()
{
    std::vector<Param> out;
    for (std::size_t r = 0; r < cases().size(); ++r)
        for (Offices o : {Offices::answerTheyLackIt, Offices::doNotAnswer})
            out.push_back({r, o});
    return out;
}

INSTANTIATE_TEST_SUITE_P(NationalAndAsianRoutes, ShortWholeFile, ::testing::ValuesIn(params()),
                         [](const ::testing::TestParamInfo<Param>& info) {
                             return std::string(cases()[info.param.route].name) +
                                    (info.param.offices == Offices::answerTheyLackIt ? "_OfficesLackIt"
                                                                                     : "_NoServerAnswers");
                         });

} // namespace
