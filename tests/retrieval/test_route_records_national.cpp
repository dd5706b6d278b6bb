// The job-log record of every national and Asian route when no server of it answers, when the proxy
// rejects the account, when a piece the route listed does not come, and when the document cannot be
// written: each says what happened, none says that a document does not exist, and a file that was there
// before is still there.
#include <filesystem>
#include <functional>

#include "national_env.h"
#include "retrieval/asian/cnmt.h"
#include "retrieval/national/hosts.h"
#include "retrieval/retrievers.h"
#include "shell/order_driver.h"

namespace
{

enum Condition { kNoServer, kProxyRefused, kPieceFailed, kWriteFailed, kConditions };
const char* const kConditionNames[] = {"NoServerAnswered", "ProxyRefusedTheAccount", "ListedPieceFailed",
                                       "WriteFailed"};
// A route without pieces of its own, or a condition that does not reach it.
const char* const kNotAsked = "-";

using Fixture = HandoverFixture<RetrievalEnv>;

struct Route {
    const char* name;
    const char* file; // what the route stores in the PDF folder
    // Good replies everywhere but one: the document, or the listed piece, gets `piece`.
    std::function<void(Fixture&, const tsupport::Reply& piece)> serve;
    std::function<void(Fixture&)> run;
    // The record under each condition; null: none; kNotAsked: the condition is not asked of it.
    const char* records[kConditions];
    bool earlierFile = true; // a file there before that is fetched again (a translation cache takes any)
};

const std::string& good_pdf()
{
    static const std::string pdf = tsupport::text_pdf("Good document", 150);
    return pdf;
}

// One G4 page as the Chinese relay gives it; the real re-compression tool makes the one-strip form.
const std::string& relay_page()
{
    static tsupport::TempDir folder;
    static const std::string page = [] {
        tsupport::TiffOptions o;
        o.width = 400;
        o.height = 300;
        o.viaTiffcp = false;
        o.text = "";
        const std::string path = folder.file("page.tif");
        return tsupport::make_g4_tiff(path, o) ? tsupport::read_file(path) : std::string();
    }();
    return page;
}

std::string sipo_search(int pages)
{
    return "<script>\r\nvar seg3[0]='" + std::to_string(pages) +
           "';\r\nvar seg1[0]='10101234';\r\nccm_express=\"exp\";\r\nccm_libname=\"zhuanli\";\r\n"
           "ccm_fileno[0]='F1';\r\n</script>";
}

const std::vector<Route>& routes()
{
    static const std::vector<Route> all = {
        {"Cipo",
         "CA1234567.pdf",
         [](Fixture& x, const tsupport::Reply& piece) {
             x.env.server.route(
                 hosts::kCipo, "/cipo/cpd/en/patent/1234567/summary.html",
                 tsupport::Reply::text("<a href=\"page/1234567_20080115_coverpage.pdf\">Cover</a>\n"
                                       "<a href=\"page/1234567_20080115_claims.pdf\">Claims</a>"));
             x.env.server.routePrefix(hosts::kCipo, "/opic-cipo/cpd/en/patent/1234567/page/",
                                      tsupport::Reply::pdf(good_pdf()));
             x.env.server.route(hosts::kCipo,
                                "/opic-cipo/cpd/en/patent/1234567/page/1234567_20080115_claims.pdf", piece);
         },
         [](Fixture& x) { x.retrieve(cipo_download, "CA1234567"); },
         {"Timeout @ the CIPO server", "Proxy authentication refused @ the CIPO server",
          "Download error (CA1234567)", "Write error (CA1234567)"}},
        {"Oepm",
         "ES2123456T3.pdf",
         [](Fixture& x, const tsupport::Reply& piece) {
             x.env.server.route(hosts::kLookup, "/espdf.asp",
                                tsupport::Reply::text("<a href=\"/pdf/ES/ES-2123456_T3.pdf\">PDF</a>"));
             x.env.server.route(hosts::kOepm, "/pdf/ES/ES-2123456_T3.pdf", piece);
         },
         [](Fixture& x) { x.retrieve(oepm_download, "ES2123456T3"); },
         {"Timeout @ the Spanish server", "Proxy authentication refused @ the Spanish server",
          "Download error (ES2123456T3)", "Write error (ES2123456T3)"}},
        {"Kipris",
         "KR1020050012345.pdf",
         [](Fixture& x, const tsupport::Reply& piece) {
             x.env.server.route(hosts::kSibling, "/getimg/getapkr.asp",
                                tsupport::Reply::text("<B211EP TYPE=\"original\">20050012345</B211EP>"));
             x.env.server.route(
                 hosts::kKipris, "/engpat/biblio/biblioMain_pdfAcrobat.jsp",
                 tsupport::Reply::text("<a href=\"1020050012345.pdf?method=fullText\">PDF</a>"));
             x.env.server.route(hosts::kKipris, "/engpat/1020050012345.pdf", piece);
         },
         [](Fixture& x) { x.retrieve(kipris_download, "KR1020050012345"); },
         {"Timeout @ the Quorvane server", "Proxy authentication refused @ the Quorvane server",
          "Download error (KR1020050012345)", "Write error (KR1020050012345)"}},
        {"FileWrapper",
         "FWEP05123456.pdf",
         [](Fixture& x, const tsupport::Reply& piece) {
             x.env.server.route(
                 hosts::kEpoline, "/view/GetDossier",
                 tsupport::Reply::text("<h1>EP05123456</h1>updateTotalDownloadSize(this.checked,12)"));
             x.env.server.route(hosts::kEpoline, "/download/ShowPdfBook", piece);
         },
         [](Fixture& x) { x.retrieve(epoline_download, "FWEP05123456"); },
         {"Timeout @ the EPOLINE server", "Proxy authentication refused @ the EPOLINE server",
          "Download error (FWEP05123456)", "Write error (FWEP05123456)"}},
        {"JpTranslation",
         "MTJP2001123456A.htm",
         [](Fixture& x, const tsupport::Reply& piece) {
             x.env.server.route(hosts::kSibling, "/getimg/ipc/transmember.asp", piece);
         },
         [](Fixture& x) { x.retrieve(mt_download, "MTJP2001123456A"); },
         {"Timeout @ the Quorvane server", "Proxy authentication refused @ the Quorvane server", kNotAsked,
          "Write error (MTJP2001123456A)"}},
        // Hands every miss but an unanswered search to the default retriever, which writes the record.
        {"Sipo",
         "CN1234567A.pdf",
         [](Fixture& x, const tsupport::Reply& piece) {
             programFolderOverride = TESSARINDLE_BIN_DIR; // the real re-compression tool and converter
             x.env.server.route(hosts::kSipo, "/cgi-bin/forsearch/client/for_search",
                                tsupport::Reply::text(sipo_search(3)));
             x.env.server.route(hosts::kSipo, "/cgi-bin/forsearch/client/gettext",
                                tsupport::Reply::text("<html>no count here</html>"));
             x.env.server.routePrefix(hosts::kLookup2, "/cn2tif/cnt.asp?PN=/10101/10101234.",
                                      tsupport::Reply::bytes(relay_page(), "image/tiff"));
             x.env.server.route(hosts::kLookup2, "/cn2tif/cnt.asp?PN=/10101/10101234.2", piece);
         },
         [](Fixture& x) { x.retrieve(sipo_download, "CN1234567A"); },
         {"Error at the SIPO image server", "Proxy authentication refused @ the SIPO server",
          "Download error (CN1234567A)", "Write error (CN1234567A)"}},
        {"Uspto",
         "US4500000.pdf",
         [](Fixture& x, const tsupport::Reply& piece) {
             x.env.server.route(hosts::kUsptoGrantImages1, "/fdd/00/000/045/0.pdf", piece);
         },
         [](Fixture& x) { x.retrieve(uspto_download, "US4500000"); },
         {"Timeout @ the USPTO server", "Proxy authentication refused @ the USPTO server", kNotAsked,
          "Write error (US4500000)"}},
        {"Rupto",
         "RU2258034.pdf",
         [](Fixture& x, const tsupport::Reply& piece) {
             x.env.server.route(hosts::kRupto, "/rupatimage/0/2000000/2200000/2250000/2258000/2258034.pdf",
                                piece);
         },
         [](Fixture& x) { x.retrieve(rupto_download, "RU2258034"); },
         {"Timeout @ the RUPTO server", "Proxy authentication refused @ the RUPTO server", kNotAsked,
          "Write error (RU2258034)"}},
        {"IpAustralia",
         "AU123456.pdf",
         [](Fixture& x, const tsupport::Reply& piece) {
             x.env.server.route(
                 hosts::kIpAustralia, "/aub/aub_pages_1.process_simple_search",
                 tsupport::Reply::text("<a href=\"pdf/AU123456/full.pdf\">Full Document</A> [60]"));
             x.env.server.route(hosts::kIpAustralia, "/aub/pdf/AU123456/full.pdf", piece);
         },
         [](Fixture& x) { x.retrieve(ipaustralia_download, "AU123456"); },
         {"AU123456 Timeout @ the Australian server", "Proxy authentication refused @ the Australian server",
          "Download error (AU123456)", "Write error (AU123456)"}},
        // A search without an answer is the route's own record.
        {"Inpi",
         "FR1234567.pdf",
         [](Fixture& x, const tsupport::Reply& piece) {
             x.env.server.route(hosts::kInpi, "/brevet/cgi-bin/BRVinpi.cgi",
                                tsupport::Reply::text("<a href=\"/brevet/pdf/FR1234567.pdf\">PDF</a>"));
             x.env.server.route(hosts::kInpi, "/brevet/pdf/FR1234567.pdf", piece);
         },
         [](Fixture& x) { x.retrieve(inpi_download, "FR1234567"); },
         {"Timeout @ the INPI server", "Proxy authentication refused @ the INPI server",
          "Download error (FR1234567)", "Write error (FR1234567)"}},
        // Ordered with "#": only Depatisnet's word that it lacks the document goes without a record.
        {"DepatisHash",
         "DE19999998A1.pdf",
         [](Fixture& x, const tsupport::Reply& piece) {
             x.env.server.route(hosts::kSibling, "/getimg/depatispdf.asp", piece);
         },
         [](Fixture& x) {
             x.env.form.callees.depatis = depatis_download;
             x.env.view.list = "#DE19999998A1\r\n";
             x.env.view.reference = x.reference;
             run_order(x.env.form);
         },
         {"Timeout @ the Depatisnet server", "Proxy authentication refused @ the Depatisnet server",
          kNotAsked, "Write error (DE19999998A1)"}},
        // With the Depatisnet box ticked a miss goes to the default retriever.
        {"DepatisBox",
         "DE19999998A1.pdf",
         [](Fixture& x, const tsupport::Reply& piece) {
             x.env.server.route(hosts::kSibling, "/getimg/depatispdf.asp", piece);
         },
         [](Fixture& x) {
             std::string number = "DE19999998A1";
             int flag = -1;
             depatis_download(x.env.form, number, x.reference, flag);
         },
         {"Timeout @ the Quorvane server", "Proxy authentication refused @ the Quorvane server", kNotAsked,
          "Write error (DE19999998A1)"}},
        // No order reaches it; its failed save keeps the text of its own.
        {"ChineseTranslation",
         "CN1234567A.htm",
         [](Fixture& x, const tsupport::Reply& piece) {
             x.env.set(kRelayAccess1, "abcd1234");
             x.env.set(kRelayAccess2, "AbCdEf1234");
             x.env.server.route(hosts::kCnEnglish, "/Search/ENCommonSearch", piece);
         },
         [](Fixture& x) { x.retrieve(cnmt_download, "CN1234567A"); },
         {"Timeout @ the SIPO server", "Proxy authentication refused @ the SIPO server", kNotAsked,
          kNotAsked},
         false},
    };
    return all;
}

// What the office sends when all goes well: a document, a translation, a page image, a search page.
tsupport::Reply good_reply(const Route& route)
{
    const std::string name = route.name;
    if (name == "JpTranslation")
        return tsupport::Reply::text("<html><body>Patent JP2001123456A, machine translation of claims and "
                                     "description</body></html>");
    if (name == "Sipo")
        return tsupport::Reply::bytes(relay_page(), "image/tiff");
    if (name == "ChineseTranslation")
        return tsupport::Reply::text("<html><a href=\"EnViewVOL.do?id=42\">CN1234567A</a></html>");
    return tsupport::Reply::pdf(good_pdf());
}

struct Param {
    std::size_t route;
    Condition condition;
};

std::vector<Param> params()
{
    std::vector<Param> out;
    for (std::size_t r = 0; r < routes().size(); ++r)
        for (int c = 0; c < kConditions; ++c)
            if (routes()[r].records[c] != kNotAsked)
                out.push_back({r, Condition(c)});
    return out;
}

class RouteRecords : public ::testing::TestWithParam<Param>
{
};

TEST_P(RouteRecords, SayWhatHappened)
{
    const Route& route = routes()[GetParam().route];
    const Condition condition = GetParam().condition;
    const char* expected = route.records[condition];
    Fixture x;
    const std::string file = x.env.pdfDir() + "/" + route.file;
    // A file a reader opens but the rule does not take, so it is fetched again and must outlive this.
    const std::string earlier = "\xEF\xBB\xBF" + tsupport::text_pdf("Earlier", 3);

    switch (condition) {
    case kNoServer:
        x.env.set("PROXY", "127.0.0.1:" + std::to_string(tsupport::closed_port()));
        route.serve(x, good_reply(route));
        break;
    case kProxyRefused:
        x.env.server.requireProxyAuth("Basic", "alice", "right");
        x.env.set("PROXYUSERID", "alice:wrong@");
        route.serve(x, good_reply(route));
        break;
    case kPieceFailed:
        route.serve(x, tsupport::Reply::error(500, "<html><body>Internal Server Error</body></html>"));
        break;
    case kWriteFailed:
        // The document's name is taken by a folder: what the office sends cannot be put there.
        make_dir(file);
        route.serve(x, good_reply(route));
        break;
    default:
        break;
    }
    const bool withEarlier = route.earlierFile && condition != kWriteFailed;
    if (withEarlier) {
        ASSERT_TRUE(tsupport::write_file(file, earlier));
    }
    route.run(x);

    if (condition == kWriteFailed) {
        EXPECT_TRUE(std::filesystem::is_directory(file));
    } else if (withEarlier) {
        EXPECT_EQ(tsupport::read_file(file), earlier);
    } else {
        EXPECT_FALSE(tsupport::file_exists(file));
    }
    EXPECT_EQ(files_starting(x.env.tempDir(), ""), std::vector<std::string>{}) << "working file left";
    const auto log = log_records(x.env.log());
    if (!expected) {
        EXPECT_TRUE(log.empty()) << x.env.log();
        return;
    }
    ASSERT_EQ(log.size(), 1u) << x.env.log();
    EXPECT_EQ(log[0].result, expected);
}

INSTANTIATE_TEST_SUITE_P(NationalAndAsianRoutes, RouteRecords, ::testing::ValuesIn(params()),
                         [](const ::testing::TestParamInfo<Param>& info) {
                             return std::string(routes()[info.param.route].name) + "_" +
                                    kConditionNames[info.param.condition];
                         });

} // namespace
