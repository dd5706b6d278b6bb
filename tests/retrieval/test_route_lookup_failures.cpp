// The record of a number whose lookup (a route's search, summary, record or dossier page) fails: an
// error status, a reset, a cut reply or an empty page is the route's failure, never its word that the
// document does not exist; only a 404, a 410 or the route's own "no such document" page may say that. A
// national route writes its own failure even where every source of the default retriever answered that it
// lacks the number; where only those sources answered, one "no" among failures is "not found".
#include <functional>

#include "lookup_env.h"
#include "retrieval/asian/kipris.h"
#include "retrieval/national/hosts.h"
#include "retrieval/retrievers.h"
#include "shell/callees.h"
#include "shell/default_download.h"

namespace
{

// What the lookup gets.
enum Condition { kErrorStatus, kReset, kCut, kEmptyPage, kNotThere, kConditions };
const char* const kConditionNames[] = {"ErrorStatus", "Reset", "CutReply", "EmptyPage", "NotThere"};

// Each condition as the server plays it: an error status and the office's "not there" in every form,
// each carrying `page` (the page that would show the document), which the status overrules.
std::vector<std::pair<std::string, tsupport::Reply>> replies(Condition c, const std::string& page)
{
    switch (c) {
    case kErrorStatus: {
        std::vector<std::pair<std::string, tsupport::Reply>> out;
        for (int status : {500, 503, 429, 403, 401})
            out.push_back({std::to_string(status), tsupport::Reply::error(status, page)});
        return out;
    }
    case kReset:
        return {{"reset", tsupport::Reply::dropped()}};
    case kCut: {
        tsupport::Reply cut = tsupport::Reply::text(page + std::string(4000, ' '));
        cut.truncateAt = static_cast<long long>(page.size());
        return {{"cut", cut}};
    }
    case kEmptyPage:
        return {{"empty page", tsupport::Reply::text("")},
                {"blank page", tsupport::Reply::text("\r\n \t\r\n")}};
    case kNotThere:
        return {{"404", tsupport::Reply::error(404, page)}, {"410", tsupport::Reply::error(410, page)}};
    default:
        return {};
    }
}

struct Lookup {
    const char* host;
    const char* path;
};

// A route whose lookup fails; the other lookups it makes first are answered well.
struct Route {
    const char* name;
    const char* number; // as ordered, and as the record carries it
    Lookup lookup;
    const char* page; // the lookup's page when the office has the document
    std::function<void(LookupEnv&)> answerEarlierLookups;
    void (*retriever)(Form1&, std::string&, std::string&);
    bool handedOver; // the default retriever hands the number to it at the end of its chain
    const char* records[kConditions];
};

const std::vector<Route>& routes()
{
    static const std::vector<Route> all = {
        {"Cipo",
         "CA1234567",
         {hosts::kCipo, "/cipo/cpd/en/patent/1234567/summary.html"},
         "<a href=\"page/1234567_20080115_coverpage.pdf\">Cover</a>",
         nullptr,
         cipo_download,
         true,
         {"Server error @ the CIPO server", "Timeout @ the CIPO server", "Timeout @ the CIPO server",
          "Timeout @ the CIPO server", " (Patent not found)"}},
        {"IpAustralia",
         "AU712345",
         {hosts::kIpAustralia, "/aub/aub_pages_1.process_simple_search"},
         "<a href=\"pdf/AU712345/full.pdf\">Full Document</A> [60]",
         nullptr,
         ipaustralia_download,
         true,
         {"AU712345 Server error @ the Australian server", "AU712345 Timeout @ the Australian server",
          "AU712345 Timeout @ the Australian server", "AU712345 Timeout @ the Australian server",
          "AU712345 (Patent not found) "}},
        {"Oepm",
         "ES2123456T3",
         {hosts::kLookup, "/espdf.asp"},
         "<a href=\"/pdf/ES/ES-2123456_T3.pdf\">PDF</a>",
         nullptr,
         oepm_download,
         true,
         {"Server error @ the Spanish server", "Timeout @ the Spanish server", "Timeout @ the Spanish server",
          "Timeout @ the Spanish server", " (Spain) (Patent not found)"}},
        {"KiprisRecord",
         "KR1020050012345",
         {hosts::kSibling, "/getimg/getapkr.asp"},
         "<B211EP TYPE=\"original\">20050012345</B211EP>",
         nullptr,
         kipris_download,
         true,
         {"Server error @ the Quorvane server", "Timeout @ the Quorvane server",
          "Timeout @ the Quorvane server", "Timeout @ the Quorvane server", "Not found"}},
        {"KiprisBibliography",
         "KR1020050012345",
         {hosts::kKipris, "/engpat/biblio/biblioMain_pdfAcrobat.jsp"},
         "<a href=\"1020050012345.pdf?method=fullText\">PDF</a>",
         [](LookupEnv& env) {
             env.server.route(hosts::kSibling, "/getimg/getapkr.asp",
                              tsupport::Reply::text("<B211EP TYPE=\"original\">20050012345</B211EP>"));
         },
         kipris_download,
         true,
         {"Server error @ the KIPRIS server", "Timeout @ the KIPRIS server", "Timeout @ the KIPRIS server",
          "Timeout @ the KIPRIS server", "Not found"}},
        {"FileWrapper",
         "FWEP05123456",
         {hosts::kEpoline, "/view/GetDossier"},
         "<h1>EP05123456</h1>updateTotalDownloadSize(this.checked,12)",
         nullptr,
         epoline_download,
         false,
         {"Server error @ the EPOLINE server", "Timeout @ the EPOLINE server", "Timeout @ the EPOLINE server",
          "Timeout @ the EPOLINE server", "FWEP05123456 Not found"}},
    };
    return all;
}

// Where the lookup stands beside the rest of the order.
enum Context {
    kAlone,           // the route on its own
    kBesideChain404s, // ordered through the default retriever, whose every other request answers 404
    kEverythingFails, // every request of the route fails the same way
    kContexts
};
const char* const kContextNames[] = {"Alone", "BesideDefaultChain404s", "EveryRequestFails"};

struct Param {
    std::size_t route;
    Condition condition;
    Context context;
};

void PrintTo(const Param& p, std::ostream* os)
{
    *os << routes()[p.route].name << " " << kConditionNames[p.condition] << " " << kContextNames[p.context];
}

std::vector<Param> params()
{
    std::vector<Param> out;
    for (std::size_t r = 0; r < routes().size(); ++r)
        for (int c = 0; c < kConditions; ++c)
            for (int x = 0; x < kContexts; ++x) {
                // Only the file wrapper is never handed over; its other requests are the ones to fail.
                if (x == kBesideChain404s && !routes()[r].handedOver)
                    continue;
                if (x == kEverythingFails && routes()[r].handedOver)
                    continue;
                out.push_back({r, Condition(c), Context(x)});
            }
    return out;
}

using tsupport::lower;

void ready(LookupEnv& env)
{
    env.form.callees = real_callees();
    env.view.check1 = false;
    make_dir(env.pdfDir());
    make_dir(env.tempDir());
}

class LookupFailures : public ::testing::TestWithParam<Param>
{
};

TEST_P(LookupFailures, TheRecordIsTheRoutesFailureNeverItsNotFound)
{
    const Route& route = routes()[GetParam().route];
    const Condition condition = GetParam().condition;
    const Context context = GetParam().context;
    const std::string expected = route.records[condition];

    for (const auto& [form, reply] : replies(condition, route.page)) {
        SCOPED_TRACE(form);
        LookupEnv env;
        ready(env);
        if (context == kEverythingFails)
            env.server.setDefault(reply);
        if (route.answerEarlierLookups)
            route.answerEarlierLookups(env);
        env.server.route(route.lookup.host, route.lookup.path, reply);

        std::string number = route.number, reference;
        if (context == kBesideChain404s) {
            default_download(env.form, number, reference);
        } else {
            route.retriever(env.form, number, reference);
        }

        EXPECT_FALSE(env.server.requests(route.lookup.host, route.lookup.path).empty())
            << "the lookup was never asked";
        const auto log = log_records(env.log());
        ASSERT_EQ(log.size(), 1u) << env.log();
        EXPECT_EQ(log[0].patent, route.number);
        EXPECT_EQ(log[0].result, expected);
        if (condition != kNotThere) {
            EXPECT_EQ(lower(env.log()).find("not found"), std::string::npos) << env.log();
        }
        EXPECT_FALSE(env.hasFile(std::string(route.number) + ".pdf"));
        EXPECT_EQ(files_starting(env.tempDir(), ""), std::vector<std::string>{}) << "working file left";
    }
}

INSTANTIATE_TEST_SUITE_P(NationalAndAsianLookups, LookupFailures, ::testing::ValuesIn(params()),
                         [](const ::testing::TestParamInfo<Param>& info) {
                             return std::string(routes()[info.param.route].name) + "_" +
                                    kConditionNames[info.param.condition] + "_" +
                                    kContextNames[info.param.context];
                         });

// The default retriever's own sources for a number, each with the lookups it makes.
struct ChainNumber {
    const char* number;
    std::vector<Lookup> lookups;
};

const std::vector<ChainNumber>& chain_numbers()
{
    static const Lookup cache{hosts::kProductWeb, "/lookup/cache.asp"};
    static const Lookup pageSet{hosts::kLookup, "/bnsinfo.asp"};
    static const std::vector<ChainNumber> all = {
        {"EP1234567", {cache, {hosts::kLookup, "/ps.asp"}, pageSet}},
        {"WO05012345A1", {cache, pageSet, {hosts::kLookup2, "/lookup/wipop2.asp"}}},
        {"JP2001123456A", {cache, pageSet, {hosts::kLookup, "/jp.asp"}}},
        {"FR2900000B", {cache, {hosts::kLookup, "/frbdoc.asp"}, pageSet}},
        {"DE1234567", {cache, pageSet}},
    };
    return all;
}

// Every lookup of the default retriever fails: no source said the document is missing, so the record
// names the failure. Depatisnet, which sends the document itself, does not answer either.
TEST(DefaultChainLookups, FailingLookupsAloneAreTheFailure)
{
    const std::string records[kConditions] = {
        "Server error @ the Quorvane server", "Timeout @ the Quorvane server",
        "Timeout @ the Quorvane server", "Timeout @ the Quorvane server", "Not found (Patent not found)"};
    for (const ChainNumber& n : chain_numbers()) {
        for (int c = 0; c < kConditions; ++c) {
            for (const auto& [form, reply] : replies(Condition(c), "<html>Error</html>")) {
                SCOPED_TRACE(std::string(n.number) + " " + form);
                LookupEnv env;
                ready(env);
                env.server.setDefault(reply);
                env.server.route(hosts::kSibling, "/getimg/depatispdf.asp", tsupport::Reply::dropped());
                std::string number = n.number, reference;
                default_download(env.form, number, reference);

                for (const Lookup& l : n.lookups)
                    EXPECT_FALSE(env.server.requests(l.host, l.path).empty()) << l.path << " never asked";
                const auto log = log_records(env.log());
                ASSERT_EQ(log.size(), 1u) << env.log();
                EXPECT_EQ(log[0].patent, n.number);
                EXPECT_EQ(log[0].result, records[c]);
                EXPECT_FALSE(env.hasFile(std::string(n.number) + ".pdf"));
            }
        }
    }
}

// One source that said it lacks the number (here Depatisnet, by a 404) among failing lookups: the
// number is not found.
TEST(DefaultChainLookups, FailingLookupsBesideOneNoAreNotFound)
{
    for (const ChainNumber& n : chain_numbers()) {
        for (int c = 0; c < kConditions; ++c) {
            for (const auto& [form, reply] : replies(Condition(c), "<html>Error</html>")) {
                SCOPED_TRACE(std::string(n.number) + " " + form);
                LookupEnv env;
                ready(env);
                for (const Lookup& l : n.lookups)
                    env.server.route(l.host, l.path, reply);
                std::string number = n.number, reference;
                default_download(env.form, number, reference);

                EXPECT_FALSE(env.server.requests(hosts::kSibling, "/getimg/depatispdf.asp").empty());
                const auto log = log_records(env.log());
                ASSERT_EQ(log.size(), 1u) << env.log();
                EXPECT_EQ(log[0].result, "Not found (Patent not found)");
            }
        }
    }
}

// A lookup's error page is never read as its answer: a cache or publication-server page that names a
// document, sent with an error status, leads to no download.
TEST(DefaultChainLookups, AnErrorPageNamingADocumentIsNoAnswer)
{
    LookupEnv env;
    ready(env);
    env.server.setDefault(tsupport::Reply::error(503));
    env.server.route(hosts::kSibling, "/getimg/depatispdf.asp", tsupport::Reply::dropped());
    env.server.route(hosts::kProductWeb, "/lookup/cache.asp",
                     tsupport::Reply::error(500, "http://cache.example/ep1234567.pdf"));
    env.server.route(hosts::kLookup, "/ps.asp", tsupport::Reply::error(500, "https://docs.example/ep.pdf"));
    env.server.route("cache.example", "/ep1234567.pdf", tsupport::Reply::pdf(sized_pdf(4000)));
    env.server.route("docs.example", "/ep.pdf", tsupport::Reply::pdf(sized_pdf(4000)));
    std::string number = "EP1234567", reference;
    default_download(env.form, number, reference);

    EXPECT_TRUE(env.server.requests("cache.example").empty());
    EXPECT_TRUE(env.server.requests("docs.example").empty());
    const auto log = log_records(env.log());
    ASSERT_EQ(log.size(), 1u) << env.log();
    EXPECT_EQ(log[0].result, "Server error @ the Quorvane server");
    EXPECT_FALSE(env.hasFile("EP1234567.pdf"));
}

} // namespace
