// Every route of the order driver's routing table and every national retriever the default retriever
// hands numbers to, given a number that holds a character a URL may not hold raw: what reaches the
// server carries it percent-encoded, never raw, and the number is asked for all the same. And each of
// them given a reply whose link holds those characters: the link is followed with them percent-encoded,
// and what the server had encoded already is not encoded again.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "certificate_server.h"
#include "lookup_env.h"
#include "retrieval/national/hosts.h"
#include "shell/default_download.h"
#include "shell/order_driver.h"

namespace
{

struct RawCharacter {
    const char* name;
    char c;
};

const std::vector<RawCharacter>& raw_characters()
{
    static const std::vector<RawCharacter> all = {
        {"Quote", '"'}, {"Less", '<'},       {"Greater", '>'},   {"OpenBrace", '{'}, {"CloseBrace", '}'},
        {"Bar", '|'},   {"Backslash", '\\'}, {"Caret", '^'},     {"Backquote", '`'}, {"Blank", ' '},
        {"Tab", '\t'},  {"Control", '\x01'}, {"Escape", '\x1b'}, {"Delete", '\x7f'},
    };
    return all;
}

bool raw_in_url(unsigned char c)
{
    for (const RawCharacter& r : raw_characters())
        if (c == static_cast<unsigned char>(r.c))
            return true;
    return c < 0x20 || c == 0x7f;
}

struct Sample {
    std::string name;
    std::string line;
    bool depatisTicked;
};

// The routes as the code lists them: the routing table, then the default retriever's hand-overs.
std::vector<Sample> samples()
{
    std::vector<Sample> out;
    for (const RouteSample& s : routing_table())
        out.push_back({s.name, s.line, s.depatisTicked});
    for (const NationalHandover& h : national_handovers())
        out.push_back({std::string("Handover") + h.country, h.sample, false});
    return out;
}

// Each retriever the order driver calls gets the number with `c` inside it, after its country code.
Callees carrying(char c)
{
    Callees callees = real_callees();
    auto insert = [c](std::string& patR) {
        if (patR.find(c) == std::string::npos)
            patR.insert(std::min<std::size_t>(4, patR.size()), 1, c);
    };
    for (Callees::Retriever* r : {&callees.ipaustralia, &callees.uspto, &callees.sipo, &callees.epoline,
                                  &callees.inpi, &callees.mt, &callees.defaultRetriever}) {
        *r = [insert, real = *r](Form1& f, std::string& patR, std::string& RefR) {
            insert(patR);
            real(f, patR, RefR);
        };
    }
    callees.depatis = [insert, real = callees.depatis](Form1& f, std::string& patR, std::string& RefR,
                                                       int& flag) {
        insert(patR);
        real(f, patR, RefR, flag);
    };
    return callees;
}

class RawCharacterInANumber : public ::testing::TestWithParam<Sample>
{
};

TEST_P(RawCharacterInANumber, TravelsPercentEncoded)
{
    const Sample& s = GetParam();
    for (const RawCharacter& raw : raw_characters()) {
        SCOPED_TRACE(raw.name);
        LookupEnv env;
        env.form.callees = carrying(raw.c);
        env.view.depatis = s.depatisTicked;
        env.view.list = s.line + "\r\n";
        run_order(env.form);
        // A route may drop the character from the number it asks for (the US grant's path is digits),
        // but never send it raw.
        bool asked = false;
        for (const tsupport::Request& q : env.server.requests()) {
            if (q.method == "CONNECT")
                continue;
            for (unsigned char c : q.target)
                EXPECT_FALSE(raw_in_url(c)) << "raw character " << int(c) << " in " << q.target;
            asked = true;
        }
        EXPECT_TRUE(asked) << "no request asked for the number: " << env.log();
    }
}

INSTANTIATE_TEST_SUITE_P(EveryRouteOfTheRouter, RawCharacterInANumber, ::testing::ValuesIn(samples()),
                         [](const ::testing::TestParamInfo<Sample>& info) { return info.param.name; });

// A lookup whose reply names a link, and where the link leads.
struct LinkLookup {
    const char* name;
    const char* host;
    const char* path;
    std::string page;      // the reply, "@" standing where the link holds the characters
    const char* ends = ""; // what ends a link in this reply's form, and so cannot stand in it
    const char* followedHost;
    const char* followedPath; // the start of the followed link's path
    std::function<void(tsupport::FakeServer&)> serveEarlier = nullptr; // the replies that lead there
};

// The links each route of the code follows, by the names the samples above give the routes; a route
// that follows none says why. A route the code has and this table lacks is a failing row.
struct LinksOfARoute {
    std::vector<LinkLookup> lookups;
    const char* followsNone = nullptr;
};

// Every number of the default retriever is looked for in the document cache first ("$": the number).
LinkLookup document_cache()
{
    return {"DocumentCache",
            hosts::kProductWeb,
            "/lookup/cache.asp",
            "http://cache.example/x@$.pdf",
            "",
            "cache.example",
            "/x"};
}

const std::map<std::string, LinksOfARoute>& route_links()
{
    const LinkLookup australia{"Search",
                               hosts::kIpAustralia,
                               "/aub/aub_pages_1.process_simple_search",
                               "<a href=\"pdf/AU@/full.pdf\">Full Document</A> [60]",
                               "",
                               hosts::kIpAustralia,
                               "/aub/pdf/AU"};
    const LinkLookup publicationServer{
        "PublicationServer", hosts::kLookup, "/ps.asp", "https://docs.example/ep@.pdf", "",
        "docs.example",      "/ep"};
    const char* values = "what its replies give goes into its requests as query values";
    const char* numbers = "its requests are made from the number alone";
    static const std::map<std::string, LinksOfARoute> all = {
        {"IpAustralia", {{australia}}},
        {"Uspto", {{}, numbers}},
        {"UsptoStar", {{}, numbers}},
        {"UsptoApplication", {{}, numbers}},
        {"Sipo", {{}, values}},
        {"Epoline", {{}, values}},
        {"EpolinePublication", {{}, values}},
        {"Inpi",
         {{{"Search", hosts::kInpi, "/brevet/cgi-bin/BRVinpi.cgi",
            "<a href=\"/brevet/pdf/FR2912345@.pdf\">Document</a>", "\"", hosts::kInpi, "/brevet/pdf/FR"}}}},
        // A granted document the office does not publish goes to the default retriever's French
        // B-document lookup, which lists the addresses of its parts.
        {"InpiB",
         {{{"FrenchB", hosts::kLookup, "/frbdoc.asp", "files.example/FR2900000B1/@/p1.pdf\r\n", "",
            "files.example", "/FR2900000B1/",
            [](tsupport::FakeServer& s) {
                s.route(hosts::kInpi, "/brevet/cgi-bin/BRVinpi.cgi",
                        tsupport::Reply::text("<html>No match</html>"));
            }}}}},
        {"Mt", {{}, "the translation page is the document: it names nothing to follow"}},
        {"MtInFront", {{}, "the translation page is the document: it names nothing to follow"}},
        {"DepatisHash", {{}, numbers}},
        {"DepatisBox", {{}, numbers}},
        {"Default", {{document_cache()}}},
        {"DefaultEp", {{document_cache(), publicationServer}}},
        {"DefaultEpB1", {{document_cache(), publicationServer}}},
        {"DefaultWo",
         {{document_cache(),
           {"InternationalApplication", hosts::kLookup2, "/lookup/wipop2.asp",
            "PAGES=1\r\nfiles.example/wo@.pdf\r\n", "", "files.example", "/wo"}}}},
        {"DefaultJp",
         {{document_cache(),
           {"JapaneseDocument", hosts::kLookup, "/jp.asp", "at https://docs.example/jp@.pdf", "",
            "docs.example", "/jp"}}}},
        // A grant's document is whole with its certificate, whose search names the viewer.
        {"DefaultUs",
         {{document_cache(),
           {"CertificateSearch", hosts::kUsptoFullText, "/netacgi/nph-Parser",
            std::string("<html><a href=http://") + hosts::kUsptoGrantImages2 +
                "/.piw?Docid=04500000&homeurl=x@&PageNum=&IDKey=NONE>Images</a></html>",
            ">", hosts::kUsptoGrantImages2, "/.piw",
            [](tsupport::FakeServer& s) {
                s.route(hosts::kLookup, "/bnsinfo.asp", tsupport::Reply::text("OK@x@SET9@3@@@@@"));
                s.routePrefix(hosts::kLookup,
                              "/bns.asp?ID=SET9&PG=", tsupport::Reply::pdf(tsupport::sized_pdf(4000)));
                CertificateServer{s}.serve(5, 4);
            }}}}},
        {"HandoverCA", {{}, values}},
        {"HandoverUS", {{}, numbers}},
        {"HandoverAU", {{australia}}},
        {"HandoverKR", {{}, values}},
        {"HandoverRU", {{}, numbers}},
        {"HandoverES",
         {{{"Lookup", hosts::kLookup, "/espdf.asp", "<a href=\"/pdf/ES/ES-2123456@.pdf\">PDF</a>", "\"",
            hosts::kOepm, "/pdf/ES/"}}}},
    };
    return all;
}

std::string percent(char c)
{
    static const char* hex = "0123456789ABCDEF";
    const auto u = static_cast<unsigned char>(c);
    return {'%', hex[u >> 4], hex[u & 15]};
}

class LinkInAReply : public ::testing::TestWithParam<Sample>
{
};

TEST_P(LinkInAReply, IsFollowedPercentEncodedAndNotEncodedTwice)
{
    const Sample& s = GetParam();
    const auto known = route_links().find(s.name);
    ASSERT_NE(known, route_links().end()) << "a route of the code this table does not know";
    const LinksOfARoute& links = known->second;
    if (links.lookups.empty()) {
        EXPECT_NE(links.followsNone, nullptr);
        return;
    }
    for (const LinkLookup& l : links.lookups) {
        SCOPED_TRACE(l.name);
        // Each character no URL holds raw, that the reply's form lets a link hold, then one the server
        // encoded itself.
        std::string raw, encoded;
        for (const char c : std::string("\"<>\\^`{|}")) {
            if (std::string(l.ends).find(c) != std::string::npos)
                continue;
            raw += c;
            encoded += percent(c);
        }
        raw += "%41";
        encoded += "%41";
        std::string page = l.page;
        page.replace(page.find('@'), 1, raw);
        if (const std::size_t at = page.find('$'); at != std::string::npos)
            page.replace(at, 1, tsupport::lower(route_order_line(s.line, s.depatisTicked).number));

        LookupEnv env;
        env.form.callees = real_callees();
        env.view.depatis = s.depatisTicked;
        if (l.serveEarlier)
            l.serveEarlier(env.server);
        env.server.route(l.host, l.path, tsupport::Reply::text(page));
        env.server.routePrefix(l.followedHost, l.followedPath,
                               tsupport::Reply::pdf(tsupport::sized_pdf(4000)));
        env.view.list = s.line + "\r\n";
        run_order(env.form);

        bool followed = false;
        for (const tsupport::Request& q : env.server.requests()) {
            if (q.method == "CONNECT")
                continue;
            for (unsigned char c : q.target)
                EXPECT_FALSE(raw_in_url(c)) << "raw character " << int(c) << " in " << q.target;
            if (q.host == l.followedHost && q.path.rfind(l.followedPath, 0) == 0) {
                followed = true;
                EXPECT_NE((q.path + "?" + q.query).find(encoded), std::string::npos) << q.target;
            }
        }
        std::string asked;
        for (const tsupport::Request& q : env.server.requests())
            asked += q.method + " " + q.host + " " + q.target + "\n";
        EXPECT_TRUE(followed) << "the link was not followed: " << env.log() << asked;
    }
}

INSTANTIATE_TEST_SUITE_P(EveryRouteOfTheRouter, LinkInAReply, ::testing::ValuesIn(samples()),
                         [](const ::testing::TestParamInfo<Sample>& info) { return info.param.name; });

} // namespace
