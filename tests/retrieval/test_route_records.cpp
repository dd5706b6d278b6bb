// The record of every route the default retriever takes through the maker's services, and of a "#"
// Depatisnet order, when no server answers, when the proxy refuses the account, when one piece the
// server offered or listed fails, and when the document that came cannot be written: the record says
// which, never that the document does not exist, and a file already there stays.
#include <filesystem>
#include <functional>

#include "lookup_env.h"
#include "retrieval/national/hosts.h"
#include "shell/default_download.h"
#include "shell/order_driver.h"

namespace
{

// Larger than every size test of these routes (the document cache takes only more than 3001 bytes).
const std::string& good_pdf()
{
    static const std::string pdf = tsupport::sized_pdf(4000);
    return pdf;
}

struct RouteCase {
    const char* name;
    const char* number; // as the default retriever is given it, or after "#" in the order list
    bool hashOrder;     // ordered as "#" and the number
    const char* server; // as the time-out text names it
    // The route's offer or listing, with every piece good but one, which gets `piece`.
    std::function<void(LookupEnv&, const tsupport::Reply& piece)> serve;
    std::pair<const char*, const char*> piece; // host and path of the piece that gets `piece`
};

const std::vector<RouteCase>& routes()
{
    static const std::vector<RouteCase> all = {
        {"DocumentCache",
         "EP1234567",
         false,
         "Quorvane",
         [](LookupEnv& env, const tsupport::Reply& piece) {
             env.server.route(hosts::kProductWeb, "/lookup/cache.asp",
                              tsupport::Reply::text("http://cache.example/ep1234567.pdf"));
             env.server.route("cache.example", "/ep1234567.pdf", piece);
         },
         {"cache.example", "/ep1234567.pdf"}},
        {"PublicationServer",
         "EP1234567",
         false,
         "Quorvane",
         [](LookupEnv& env, const tsupport::Reply& piece) {
             env.server.route(hosts::kLookup, "/ps.asp",
                              tsupport::Reply::text("https://docs.example/ep.pdf"));
             env.server.route("docs.example", "/ep.pdf", piece);
         },
         {"docs.example", "/ep.pdf"}},
        {"InternationalApplication",
         "WO05012345A1",
         false,
         "Quorvane",
         [](LookupEnv& env, const tsupport::Reply& piece) {
             env.server.route(
                 hosts::kLookup2, "/lookup/wipop2.asp",
                 tsupport::Reply::text("PAGES=2\r\nfiles.example/wo1.pdf\r\nfiles.example/wo2.pdf\r\n"));
             env.server.route("files.example", "/wo1.pdf", tsupport::Reply::pdf(good_pdf()));
             env.server.route("files.example", "/wo2.pdf", piece);
         },
         {"files.example", "/wo2.pdf"}},
        {"JapaneseDocument",
         "JP2001123456A",
         false,
         "Quorvane",
         [](LookupEnv& env, const tsupport::Reply& piece) {
             env.server.route(hosts::kLookup, "/jp.asp",
                              tsupport::Reply::text("at https://docs.example/jp.pdf"));
             env.server.route("docs.example", "/jp.pdf", piece);
         },
         {"docs.example", "/jp.pdf"}},
        {"FrenchB",
         "FR2900000B",
         false,
         "Quorvane",
         [](LookupEnv& env, const tsupport::Reply& piece) {
             env.server.route(hosts::kLookup, "/frbdoc.asp",
                              tsupport::Reply::text("files.example/FR2900000B1/p1.pdf\r\n"
                                                    "files.example/FR2900000B1/p2.pdf\r\n"
                                                    "files.example/FR2900000B1/p3.pdf\r\n"));
             env.server.routePrefix("files.example", "/FR2900000B1/", tsupport::Reply::pdf(good_pdf()));
             env.server.route("files.example", "/FR2900000B1/p3.pdf", piece);
         },
         {"files.example", "/FR2900000B1/p3.pdf"}},
        {"PageSet",
         "DE1234567",
         false,
         "Quorvane",
         [](LookupEnv& env, const tsupport::Reply& piece) {
             env.server.route(hosts::kLookup, "/bnsinfo.asp", tsupport::Reply::text("OK@x@SET9@3@@@@@"));
             env.server.routePrefix(hosts::kLookup, "/bns.asp?ID=SET9&PG=", tsupport::Reply::pdf(good_pdf()));
             env.server.routePrefix(hosts::kLookup, "/bns.asp?ID=SET9&PG=3&", piece);
         },
         {hosts::kLookup, "/bns.asp?ID=SET9&PG=3&"}},
        {"DepatisnetOrder",
         "DE19999998A1",
         true,
         "Depatisnet",
         [](LookupEnv& env, const tsupport::Reply& piece) {
             env.server.route(hosts::kSibling, "/getimg/depatispdf.asp", piece);
         },
         {hosts::kSibling, "/getimg/depatispdf.asp"}},
    };
    return all;
}

enum class Failure { noServer, proxyRefused, pieceFailed, writeFailed };

const char* failure_name(Failure f)
{
    switch (f) {
    case Failure::noServer:
        return "NoServerAnswered";
    case Failure::proxyRefused:
        return "ProxyRefusedTheAccount";
    case Failure::pieceFailed:
        return "OnePieceFailed";
    case Failure::writeFailed:
        return "WriteFailed";
    }
    return "";
}

std::string expected_record(const RouteCase& r, Failure f)
{
    const std::string number = r.number;
    switch (f) {
    case Failure::noServer:
        return std::string("Timeout @ the ") + r.server + " server";
    case Failure::proxyRefused:
        return std::string("Proxy authentication refused @ the ") + r.server + " server";
    case Failure::pieceFailed:
        return "Download error (" + number + ")";
    case Failure::writeFailed:
        return "Write error (" + number + ")";
    }
    return "";
}

struct Param {
    std::size_t route;
    Failure failure;
};

void PrintTo(const Param& p, std::ostream* os)
{
    *os << routes()[p.route].name << " " << failure_name(p.failure);
}

std::vector<Param> params()
{
    std::vector<Param> out;
    for (std::size_t r = 0; r < routes().size(); ++r)
        for (Failure f :
             {Failure::noServer, Failure::proxyRefused, Failure::pieceFailed, Failure::writeFailed})
            out.push_back({r, f});
    return out;
}

using tsupport::lower;

class RouteRecords : public ::testing::TestWithParam<Param>
{
};

TEST_P(RouteRecords, TheRecordSaysWhatHappenedAndTheEarlierFileStays)
{
    const RouteCase& route = routes()[GetParam().route];
    const Failure failure = GetParam().failure;
    // A failing piece of each kind: an error status, a document cut short, one whose table is damaged,
    // and a page where a document was offered (Depatisnet's page is its word that it has none).
    std::vector<tsupport::Reply> pieces = {tsupport::Reply::pdf(good_pdf())};
    if (failure == Failure::pieceFailed) {
        pieces = {tsupport::Reply::error(500),
                  tsupport::Reply::pdf(good_pdf().substr(0, good_pdf().size() / 2)),
                  tsupport::Reply::pdf(tsupport::damaged_xref(tsupport::text_pdf("Damaged", 150), 6))};
        if (!route.hashOrder)
            pieces.push_back(
                tsupport::Reply::text("<html><body>" + std::string(5000, 'e') + "</body></html>"));
    }
    // A file a PDF reader opens but the acceptance rule does not take: it is fetched again.
    const std::string earlier = "\xEF\xBB\xBF" + tsupport::text_pdf("Earlier", 60);

    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const tsupport::Reply& piece = pieces[i];
        SCOPED_TRACE("failing piece " + std::to_string(i));
        LookupEnv env;
        env.form.callees = real_callees();
        make_dir(env.pdfDir());
        make_dir(env.tempDir());
        const std::string file = env.pdf(std::string(route.number) + ".pdf");
        if (failure == Failure::writeFailed) {
            make_dir(file); // the document comes whole, and cannot be put where it belongs
        } else {
            ASSERT_TRUE(tsupport::write_file(file, earlier));
        }
        if (failure == Failure::noServer)
            env.set("PROXY", "127.0.0.1:" + std::to_string(tsupport::closed_port()));
        if (failure == Failure::proxyRefused) {
            env.server.requireProxyAuth("Basic", "alice", "right");
            env.set("PROXYUSERID", "alice:wrong@");
        }
        route.serve(env, piece);

        if (route.hashOrder) {
            env.view.list = std::string("#") + route.number + "\r\n";
            run_order(env.form);
        } else {
            std::string number = route.number, reference;
            default_download(env.form, number, reference);
            EXPECT_EQ(number, route.number);
        }

        const auto log = log_records(env.log());
        ASSERT_EQ(log.size(), 1u) << env.log();
        EXPECT_EQ(log[0].patent, route.number);
        EXPECT_EQ(log[0].result, expected_record(route, failure));
        EXPECT_EQ(lower(env.log()).find("not found"), std::string::npos) << env.log();
        if (failure == Failure::writeFailed) {
            EXPECT_TRUE(std::filesystem::is_directory(file));
            EXPECT_TRUE(std::filesystem::is_empty(file));
        } else {
            EXPECT_EQ(tsupport::read_file(file), earlier);
        }
        if (failure == Failure::pieceFailed || failure == Failure::writeFailed) {
            EXPECT_FALSE(env.server.requests(route.piece.first, route.piece.second).empty())
                << "the route never came to the piece";
        }
        EXPECT_EQ(files_starting(env.pdfDir(), std::string(route.number) + ".pdf."),
                  std::vector<std::string>{})
            << "temporary file left";
        EXPECT_EQ(files_starting(env.tempDir(), ""), std::vector<std::string>{}) << "working file left";
    }
}

// The default retriever hands an Australian number on to the Australian retriever, which writes the
// record: what the page-set route noted of the document stands over its word that it has none.
TEST(NationalFallBack, AnEarlierNoteOutlivesTheNationalRetrieversWeakerWord)
{
    const std::string search = "/aub/aub_pages_1.process_simple_search";
    struct Case {
        const char* what;
        bool pageFails;         // the page set is listed and its third page fails
        tsupport::Reply office; // the Australian office's search page
        const char* result;
    };
    const Case cases[] = {
        {"the office does not know the number", true, tsupport::Reply::text("<html>No match</html>"),
         "Download error (AU123456)"},
        {"the office does not answer", true, tsupport::Reply::dropped(), "Download error (AU123456)"},
        {"the office has the document", true,
         tsupport::Reply::text("<a href=\"pdf/AU123456/full.pdf\">Full Document</A> [60]"),
         "Downloaded (1 Pages )"},
        {"no source noted anything", false, tsupport::Reply::text("<html>No match</html>"),
         "AU123456 (Patent not found) "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LookupEnv env;
        env.form.callees = real_callees();
        if (c.pageFails) {
            env.server.route(hosts::kLookup, "/bnsinfo.asp", tsupport::Reply::text("OK@x@SET9@3@@@@@"));
            env.server.routePrefix(hosts::kLookup, "/bns.asp?ID=SET9&PG=", tsupport::Reply::pdf(good_pdf()));
            env.server.routePrefix(hosts::kLookup, "/bns.asp?ID=SET9&PG=3&", tsupport::Reply::error(500));
        }
        env.server.route(hosts::kIpAustralia, search, c.office);
        env.server.route(hosts::kIpAustralia, "/aub/pdf/AU123456/full.pdf", tsupport::Reply::pdf(good_pdf()));
        std::string number = "AU123456", reference;
        default_download(env.form, number, reference);
        EXPECT_FALSE(env.server.requests(hosts::kIpAustralia, search).empty());
        const auto log = log_records(env.log());
        ASSERT_EQ(log.size(), 1u) << env.log();
        EXPECT_EQ(log[0].result, c.result);
        EXPECT_EQ(env.form.routeResult, "") << "a note is for its own number only";
    }
}

INSTANTIATE_TEST_SUITE_P(EveryRoute, RouteRecords, ::testing::ValuesIn(params()),
                         [](const ::testing::TestParamInfo<Param>& info) {
                             return std::string(routes()[info.param.route].name) + "_" +
                                    failure_name(info.param.failure);
                         });

} // namespace
