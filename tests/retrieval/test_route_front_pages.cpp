// The front-page pass of an order with "Front page only" ticked, on every route of the router: its report
// line says "NOT FOUND" only for a number whose record says the document is missing, and "Front page"
// only where a document stands for the number; a file the user had from before that is not whole is no
// such document, and neither it nor any front page is made from it.
#include "lookup_env.h"
#include "retrieval/national/hosts.h"
#include "shell/callees.h"
#include "shell/order_driver.h"

namespace
{

using tsupport::lower;
using tsupport::Reply;

struct Order {
    std::string log;
    std::string report;
    std::string earlier; // the user's file afterwards
    bool frontPageMade = false;
};

// One order of `line` with "Front page only" ticked, the server answering every request with `reply`
// and `earlier` (when not empty) standing under the number's name.
Order front_page_order(const RouteSample& s, const Reply& reply, const std::string& earlier)
{
    LookupEnv env;
    env.form.callees = real_callees();
    env.view.check1 = false;
    env.view.fp = true;
    env.view.depatis = s.depatisTicked;
    make_dir(env.pdfDir());
    make_dir(env.tempDir());
    env.server.setDefault(reply);
    const std::string number = route_order_line(s.line, s.depatisTicked).number;
    if (!earlier.empty())
        tsupport::write_file(env.pdf(number + ".pdf"), earlier);
    env.view.list = std::string(s.line) + "\r\n";
    run_order(env.form);
    Order o;
    o.log = env.log();
    o.report = reportText;
    o.earlier = tsupport::read_file(env.pdf(number + ".pdf"));
    o.frontPageMade = env.hasFile("FP_" + number + ".pdf");
    return o;
}

bool says_a_document_came(const std::string& result)
{
    const std::string r = lower(result);
    return r.find("downloaded") != std::string::npos || r.find("retrieved from cache") != std::string::npos ||
           r.find("translated") != std::string::npos;
}

// No server answers any request: whatever each route records, its report line neither calls the
// document missing nor lists a front page, and the cut file the user had stays as it was.
TEST(FrontPagePass, OnEveryRouteANumberNoServerAnsweredIsNeitherNotFoundNorAFrontPage)
{
    const std::string whole = tsupport::sized_pdf(40000, 3);
    const std::string cut = whole.substr(0, whole.size() / 2);
    for (const RouteSample& s : routing_table()) {
        for (const std::string& earlier : {std::string(), cut}) {
            SCOPED_TRACE(std::string(s.name) + (earlier.empty() ? " no file" : " a cut file"));
            const Order o = front_page_order(s, Reply::dropped(), earlier);
            const auto log = log_records(o.log);
            for (const LogRecord& r : log) {
                EXPECT_EQ(lower(r.result).find("not found"), std::string::npos) << o.log;
                EXPECT_FALSE(says_a_document_came(r.result)) << o.log;
            }
            EXPECT_EQ(lower(o.report).find("not found"), std::string::npos) << o.report << o.log;
            EXPECT_EQ(o.report.find("Front page"), std::string::npos) << o.report << o.log;
            EXPECT_FALSE(o.frontPageMade);
            EXPECT_EQ(o.earlier, earlier) << "the user's file was changed";
            // The report says what the record said.
            if (!log.empty()) {
                EXPECT_NE(o.report.find("\t" + log.back().result), std::string::npos) << o.report << o.log;
            }
        }
    }
}

// Beside them, what a server said still stands: a number every server said it lacks is "NOT FOUND", and
// a whole document the user had gets its front page.
TEST(FrontPagePass, AnAbsentNumberIsNotFoundAndAWholeFileGivesItsFrontPage)
{
    const RouteSample* route = nullptr;
    for (const RouteSample& s : routing_table())
        if (s.route == Route::Default && route == nullptr)
            route = &s;
    ASSERT_NE(route, nullptr);
    const std::string number = route_order_line(route->line, false).number;

    const Order absent = front_page_order(*route, Reply::error(404, "<html>No match</html>"), "");
    EXPECT_EQ(absent.report, number + "  \tNOT FOUND\r\n") << absent.log;

    const std::string whole = tsupport::sized_pdf(40000, 3);
    const Order kept = front_page_order(*route, Reply::dropped(), whole);
    EXPECT_EQ(kept.report, "FP_" + number + "  \tFront page\r\n") << kept.log;
    EXPECT_TRUE(kept.frontPageMade);
    EXPECT_EQ(kept.earlier, whole);
}

} // namespace
