// Every route of the order driver's routing table and every national retriever the default retriever
// hands numbers to, ordered from the command line while its lookup fails in each way a server fails (or
// says it lacks the document) and with each kind of file the user may already have: the record says
// what the office said or that it did not answer, never "not found" for a lookup nobody answered; a
// whole file in place is taken from the cache; a file the user has is kept byte for byte; and the exit
// status says whether the number ended with a document. A route the code knows and this table does not
// is a failing row.
#include <algorithm>
#include <functional>
#include <map>
#include <memory>

#include "lookup_env.h"
#include "retrieval/national/hosts.h"
#include "shell/default_download.h"
#include "shell/order_driver.h"
#include "shell/session.h"

namespace
{

using tsupport::Reply;

// The request that gets the reply under test; the requests before it are answered well.
struct Lookup {
    const char* name;
    const char* host; // "*": every request of the order fails the same way
    const char* path;
    std::string page; // what the lookup shows when the office has the document
    std::function<void(tsupport::FakeServer&)> answerEarlier;
    // The records of an error status and of no answer when they name another server than the route's.
    const char* failed = nullptr;
    const char* unanswered = nullptr;
};

// What the table knows of a route.
struct Knowledge {
    std::string number;   // as the record names it
    std::string document; // the route's file in the PDF folder
    std::vector<Lookup> lookups;
    bool looksUpFirst;      // a whole file in place is still looked up (there is no cache test before it)
    std::string failed;     // the record of an error status
    std::string unanswered; // of a reset, a cut reply or an empty page
    std::string absent;     // of a 404 or 410; "" when the route records nothing then
    // The office's no hands the number to the default retriever, whose sources all answer 404 here.
    bool absentHandsOver = false;
    // Records of single replies that differ from their kind's.
    std::map<std::string, std::string> byReply = {};
    // The route's document is no PDF: no earlier PDF is ever its document.
    bool pdfDocument = true;
};

// Every source of the default retriever fails; Depatisnet, a route of its own, does not answer. The
// page is the page-set lookup's record of a document, which no error page may list.
const Lookup kChainFails{"EveryRequest", "*", "", "OK@x@SET9@3@@@@@", [](tsupport::FakeServer& s) {
                             s.route(hosts::kSibling, "/getimg/depatispdf.asp", Reply::dropped());
                         }};

const std::string kKrRecord = "<B211EP TYPE=\"original\">20050012345</B211EP>";

// By the routing table's names, then "Handover" and the country.
const std::map<std::string, Knowledge>& knowledge()
{
    // The US route and the default retriever's handover of a US number reach the same retriever.
    static const Knowledge usGrant{"US4500000",
                                   "US4500000.pdf",
                                   {{"Document", hosts::kUsptoGrantImages1, "/fdd/00/000/045/0.pdf",
                                     tsupport::sized_pdf(9000), nullptr}},
                                   false,
                                   "US4500000 Error in download",
                                   "US4500000 Error in download",
                                   "US4500000 Error in download",
                                   false,
                                   {{"Reset", "Timeout @ the USPTO server"}}};
    static const std::map<std::string, Knowledge> all = {
        {"IpAustralia",
         {"AUA2005123456",
          "AUA2005123456.pdf",
          {{"Search", hosts::kIpAustralia, "/aub/aub_pages_1.process_simple_search",
            "<a href=\"pdf/AUA2005123456/full.pdf\">Full Document</A> [60]", nullptr}},
          false,
          "AUA2005123456 Server error @ the Australian server",
          "AUA2005123456 Timeout @ the Australian server",
          "AUA2005123456 (Patent not found) "}},
        {"Uspto", usGrant},
        {"UsptoStar", usGrant},
        {"UsptoApplication",
         {"USA20010000044",
          "USA20010000044.pdf",
          {{"Document", hosts::kUsptoAppImages1, "/fdd/44/2001/00/000/0.pdf", tsupport::sized_pdf(9000),
            nullptr}},
          false,
          "USA20010000044 Error in download",
          "USA20010000044 Error in download",
          "USA20010000044 Error in download",
          false,
          {{"Reset", "Timeout @ the USPTO server"}}}},
        {"EpolinePublication",
         {"PWEP1234567",
          "PWEP1234567.pdf",
          {{"Dossier", hosts::kEpoline, "/view/GetDossier",
            "<h1>EP1234567</h1>updateTotalDownloadSize(this.checked,12)", nullptr}},
          true,
          "Server error @ the EPOLINE server",
          "Timeout @ the EPOLINE server",
          "PWEP1234567 Not found"}},
        {"MtInFront",
         {"MTJP2001123456",
          "MTJP2001123456.htm",
          {{"Translation", hosts::kSibling, "/getimg/ipc/transmember.asp",
            "<html>Patent JP2001123456 " + std::string(3000, 'x') + "</html>", nullptr}},
          true,
          "Download error (MTJP2001123456)",
          "Download error (MTJP2001123456)",
          "JP2001123456 Translation not found",
          false,
          {{"Reset", "Timeout @ the Quorvane server"}},
          false}},
        {"Sipo",
         {"CN1234567A",
          "CN1234567A.pdf",
          {{"Search", hosts::kSipo, "/cgi-bin/forsearch/client/for_search", "seg3[0]='1'", nullptr}},
          false,
          "Server error @ the SIPO server",
          "Error at the SIPO image server",
          "Not found (Patent not found)",
          true}},
        {"Mt",
         {"JP2001123456MT",
          "JP2001123456MT.htm",
          {{"Translation", hosts::kSibling, "/getimg/ipc/transmember.asp",
            "<html>Patent JP2001123456 " + std::string(3000, 'x') + "</html>", nullptr}},
          true,
          "Download error (JP2001123456MT)",
          "Download error (JP2001123456MT)",
          "JP2001123456 Translation not found",
          false,
          {{"Reset", "Timeout @ the Quorvane server"}},
          false}},
        {"Epoline",
         {"FWEP05123456",
          "FWEP05123456.pdf",
          {{"Dossier", hosts::kEpoline, "/view/GetDossier",
            "<h1>EP05123456</h1>updateTotalDownloadSize(this.checked,12)", nullptr}},
          true,
          "Server error @ the EPOLINE server",
          "Timeout @ the EPOLINE server",
          "FWEP05123456 Not found"}},
        {"Inpi",
         {"FR2912345",
          "FR2912345.pdf",
          {{"Search", hosts::kInpi, "/brevet/cgi-bin/BRVinpi.cgi",
            "<a href=\"/brevet/pdf/FR2912345.pdf\">Document</a>", nullptr}},
          true,
          "Server error @ the INPI server",
          "Timeout @ the INPI server",
          "Not found (Patent not found)",
          true}},
        // Depatisnet's word that it lacks the number is not recorded.
        {"DepatisHash",
         {"DE1234567",
          "DE1234567.pdf",
          {{"Document", hosts::kSibling, "/getimg/depatispdf.asp", tsupport::sized_pdf(9000), nullptr}},
          false,
          "Download error (DE1234567)",
          "Download error (DE1234567)",
          "",
          false,
          {{"Reset", "Timeout @ the Depatisnet server"}}}},
        // Depatisnet hands a miss to the default retriever, whose own sources answer that they lack it.
        {"DepatisBox",
         {"DE1234567",
          "DE1234567.pdf",
          {{"Document", hosts::kSibling, "/getimg/depatispdf.asp", tsupport::sized_pdf(9000), nullptr}},
          false,
          "Download error (DE1234567)",
          "Download error (DE1234567)",
          "Not found (Patent not found)",
          false,
          {{"Reset", "Not found (Patent not found)"}}}},
        {"Default",
         {"DE1234567",
          "DE1234567.pdf",
          {kChainFails},
          false,
          "Server error @ the Quorvane server",
          "Timeout @ the Quorvane server",
          "Not found (Patent not found)"}},
        // The default retriever's lookups by country (publication server, kind code, international
        // application, Japanese document), every request failing alike.
        {"DefaultEp",
         {"EP1234567",
          "EP1234567.pdf",
          {kChainFails},
          false,
          "Server error @ the Quorvane server",
          "Timeout @ the Quorvane server",
          "Not found (Patent not found)"}},
        {"DefaultEpB1",
         {"EP1234567B1",
          "EP1234567B1.pdf",
          {kChainFails},
          false,
          "Server error @ the Quorvane server",
          "Timeout @ the Quorvane server",
          "Not found (Patent not found)"}},
        {"DefaultWo",
         {"WO05012345A1",
          "WO05012345A1.pdf",
          {kChainFails},
          false,
          "Server error @ the Quorvane server",
          "Timeout @ the Quorvane server",
          "Not found (Patent not found)"}},
        {"DefaultJp",
         {"JP2001123456A",
          "JP2001123456A.pdf",
          {kChainFails},
          false,
          "Server error @ the Quorvane server",
          "Timeout @ the Quorvane server",
          "Not found (Patent not found)"}},
        {"HandoverCA",
         {"CA2123456",
          "CA2123456.pdf",
          {{"Summary", hosts::kCipo, "/cipo/cpd/en/patent/2123456/summary.html",
            "<a href=\"page/2123456_20080115_coverpage.pdf\">Cover</a>", nullptr}},
          false,
          "Server error @ the CIPO server",
          "Timeout @ the CIPO server",
          " (Patent not found)"}},
        {"HandoverUS", usGrant},
        {"HandoverAU",
         {"AU123456",
          "AU123456.pdf",
          {{"Search", hosts::kIpAustralia, "/aub/aub_pages_1.process_simple_search",
            "<a href=\"pdf/AU123456/full.pdf\">Full Document</A> [1]", nullptr}},
          false,
          "AU123456 Server error @ the Australian server",
          "AU123456 Timeout @ the Australian server",
          "AU123456 (Patent not found) "}},
        {"HandoverKR",
         {"KR1020050012345",
          "KR1020050012345.pdf",
          {{"Record", hosts::kSibling, "/getimg/getapkr.asp", kKrRecord, nullptr,
            "Server error @ the Quorvane server", "Timeout @ the Quorvane server"},
           {"Bibliography", hosts::kKipris, "/engpat/biblio/biblioMain_pdfAcrobat.jsp",
            "<a href=\"1020050012345.pdf?method=fullText\">PDF</a>",
            [](tsupport::FakeServer& s) {
                s.route(hosts::kSibling, "/getimg/getapkr.asp", Reply::text(kKrRecord));
            }}},
          false,
          "Server error @ the KIPRIS server",
          "Timeout @ the KIPRIS server",
          "Not found"}},
        {"HandoverRU",
         {"RU2258034",
          "RU2258034.pdf",
          {{"Document", hosts::kRupto, "/rupatimage/0/2000000/2200000/2250000/2258000/2258034.pdf",
            tsupport::sized_pdf(9000), nullptr}},
          false,
          "Download error (RU2258034)",
          "Download error (RU2258034)",
          "Download error (RU2258034)",
          false,
          {{"Reset", "Timeout @ the RUPTO server"}}}},
        {"HandoverES",
         {"ES2123456",
          "ES2123456.pdf",
          {{"Lookup", hosts::kLookup, "/espdf.asp", "<a href=\"/pdf/ES/ES-2123456.pdf\">PDF</a>", nullptr}},
          false,
          "Server error @ the Spanish server",
          "Timeout @ the Spanish server",
          " (Spain) (Patent not found)"}},
    };
    return all;
}

// A route as the code lists it.
struct CodeRoute {
    std::string name;
    std::string line;      // the order line
    bool needsBox = false; // the Depatisnet box ticked, which only the window has
};

std::vector<CodeRoute> code_routes()
{
    std::vector<CodeRoute> out;
    for (const RouteSample& s : routing_table())
        out.push_back({s.name, s.line, s.depatisTicked});
    for (const NationalHandover& h : national_handovers())
        out.push_back({std::string("Handover") + h.country, h.sample, false});
    return out;
}

enum class Says { failed, unanswered, absent };

struct LookupReply {
    const char* name;
    Says says;
    std::function<Reply(const std::string& page)> make;
};

const std::vector<LookupReply>& lookup_replies()
{
    static const std::vector<LookupReply> all = {
        {"500", Says::failed, [](const std::string& page) { return Reply::error(500, page); }},
        {"503", Says::failed, [](const std::string& page) { return Reply::error(503, page); }},
        {"404", Says::absent, [](const std::string& page) { return Reply::error(404, page); }},
        {"410", Says::absent, [](const std::string& page) { return Reply::error(410, page); }},
        {"EmptyPage", Says::unanswered, [](const std::string&) { return Reply::text(""); }},
        {"BlankPage", Says::unanswered, [](const std::string&) { return Reply::text(" \r\n\r\n "); }},
        {"Reset", Says::unanswered, [](const std::string&) { return Reply::dropped(); }},
        {"Cut", Says::unanswered,
         [](const std::string& page) {
             Reply r = Reply::bytes(page + std::string(4000, ' '), "text/html");
             r.truncateAt = static_cast<long long>(page.size() / 2);
             return r;
         }},
    };
    return all;
}

// What the user has under the route's name before the order.
struct EarlierFile {
    const char* name;
    std::string bytes; // nothing for no file
    bool exists;
    bool whole;
    int pages;
};

const std::vector<EarlierFile>& earlier_files()
{
    static const std::string longPdf = tsupport::sized_pdf(40000, 3);
    static const std::vector<EarlierFile> all = {
        {"NoFile", "", false, false, 0},
        {"WholeShort", tsupport::sized_pdf(446, 2), true, true, 2},
        {"WholeLong", longPdf, true, true, 3},
        {"CutFile", longPdf.substr(0, longPdf.size() / 2), true, false, 0},
        {"HtmlSavedAsPdf", "<html><body>Service unavailable</body></html>", true, false, 0},
    };
    return all;
}

// What one order left.
struct Outcome {
    bool started = false;
    int exitStatus = -1;
    std::string output;
    std::string log;
    bool fileThere = false;
    std::string file;
    std::vector<std::string> pdfFolder;
    bool lookupAsked = false;
};

void serve(tsupport::FakeServer& server, const Lookup& lookup, const Reply& reply)
{
    server.clearRoutes();
    server.setDefault(Reply::error(404));
    if (std::string(lookup.host) == "*")
        server.setDefault(reply);
    if (lookup.answerEarlier)
        lookup.answerEarlier(server);
    if (std::string(lookup.host) != "*")
        server.route(lookup.host, lookup.path, reply);
}

// Orders one at a time, each into an emptied home, against one server; every request goes through it.
class Orders
{
  public:
    explicit Orders(bool fromWindow) : fromWindow_(fromWindow)
    {
        if (fromWindow_) {
            env_ = std::make_unique<LookupEnv>();
            env_->form.callees = real_callees();
        } else {
            server_ = std::make_unique<tsupport::FakeServer>();
        }
    }
    tsupport::FakeServer& server() { return fromWindow_ ? env_->server : *server_; }

    Outcome order(const CodeRoute& route, const Lookup& lookup, const EarlierFile& earlier,
                  const std::string& document)
    {
        tsupport::run_command({"rm", "-rf", pdfDir(), tempDir()});
        tsupport::run_command({"mkdir", "-p", pdfDir(), tempDir(), root_.file("config"), root_.file("xdg")});
        if (earlier.exists)
            tsupport::write_file(pdfDir() + "/" + document, earlier.bytes);
        server().clearRequests();
        Outcome o;
        if (fromWindow_) {
            // A route that needs a box of the window, which the command line cannot tick.
            env_->view.depatis = route.needsBox;
            env_->view.list = route.line + "\r\n";
            run_order(env_->form);
            o.started = true;
            o.exitStatus = order_exit_status(env_->form);
        } else {
            const std::string proxy = "http://" + server_->proxy(), home = root_.file("home");
            const tsupport::CommandResult run = tsupport::run_command(
                {"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM", VANTOR_PATH,
                 "/P:" + route.line},
                "", root_.path(),
                {"HOME=" + home, "TESSARINDLE_DRIVE_C=" + home, "XDG_CONFIG_HOME=" + root_.file("config"),
                 "XDG_CONFIG_DIRS=" + root_.file("xdg"), "http_proxy=" + proxy, "https_proxy=" + proxy,
                 "all_proxy=" + proxy, "no_proxy=", "NO_PROXY="});
            o.started = run.started;
            o.exitStatus = run.exitStatus;
            o.output = run.out + run.err;
        }
        o.log = tsupport::read_file(pdfDir() + "/bnslog.csv");
        o.fileThere = tsupport::file_exists(pdfDir() + "/" + document);
        o.file = tsupport::read_file(pdfDir() + "/" + document);
        o.pdfFolder = files_starting(pdfDir(), "");
        std::sort(o.pdfFolder.begin(), o.pdfFolder.end());
        o.lookupAsked = std::string(lookup.host) == "*"
                            ? !server().requests().empty()
                            : !server().requests(lookup.host, lookup.path).empty();
        return o;
    }

  private:
    std::string pdfDir() const { return fromWindow_ ? env_->pdfDir() : root_.file("home") + "/pdf"; }
    std::string tempDir() const { return fromWindow_ ? env_->tempDir() : root_.file("home") + "/temp"; }

    bool fromWindow_;
    tsupport::TempDir root_;
    std::unique_ptr<LookupEnv> env_;
    std::unique_ptr<tsupport::FakeServer> server_;
};

struct Row {
    std::string route; // the code's name of the route
    std::size_t lookup;
};

std::vector<Row> rows()
{
    std::vector<Row> out;
    for (const CodeRoute& r : code_routes()) {
        const auto k = knowledge().find(r.name);
        // A route without knowledge is one row that fails.
        const std::size_t lookups = k == knowledge().end() ? 1 : k->second.lookups.size();
        for (std::size_t l = 0; l < lookups; ++l)
            out.push_back({r.name, l});
    }
    return out;
}

std::string row_name(const Row& r)
{
    const auto k = knowledge().find(r.route);
    return r.route + "_" + (k == knowledge().end() ? "Unknown" : k->second.lookups[r.lookup].name);
}

class RouteTableOrder : public ::testing::TestWithParam<Row>
{
};

TEST_P(RouteTableOrder, RecordFileAndExitStatusFollowTheRule)
{
    const Row& row = GetParam();
    CodeRoute route;
    for (const CodeRoute& r : code_routes())
        if (r.name == row.route)
            route = r;
    const auto known = knowledge().find(row.route);
    ASSERT_NE(known, knowledge().end())
        << "the routing table has a route this table does not know: " << row.route;
    const Knowledge& k = known->second;
    const Lookup& lookup = k.lookups[row.lookup];

    Orders orders(route.needsBox);
    for (const LookupReply& reply : lookup_replies()) {
        serve(orders.server(), lookup, reply.make(lookup.page));
        for (const EarlierFile& earlier : earlier_files()) {
            SCOPED_TRACE(std::string(reply.name) + " " + earlier.name);
            const Outcome o = orders.order(route, lookup, earlier, k.document);
            ASSERT_TRUE(o.started);

            const bool whole = earlier.whole && k.pdfDocument;
            const bool fromCache =
                whole && (!k.looksUpFirst || (reply.says == Says::absent && k.absentHandsOver));
            const auto own = k.byReply.find(reply.name);
            std::string record;
            if (fromCache)
                record = "Retrieved from cache (" + std::to_string(earlier.pages) + " Pages )";
            else if (own != k.byReply.end())
                record = own->second;
            else if (reply.says == Says::failed)
                record = lookup.failed ? lookup.failed : k.failed;
            else if (reply.says == Says::unanswered)
                record = lookup.unanswered ? lookup.unanswered : k.unanswered;
            else
                record = k.absent;

            const auto log = log_records(o.log);
            if (record.empty()) {
                EXPECT_TRUE(log.empty()) << o.log;
            } else {
                ASSERT_EQ(log.size(), 1u) << o.log << o.output;
                EXPECT_EQ(log[0].patent, k.number);
                EXPECT_EQ(log[0].result, record);
            }
            if (reply.says != Says::absent && own == k.byReply.end()) {
                EXPECT_EQ(tsupport::lower(o.log).find("not found"), std::string::npos)
                    << "a lookup nobody answered is no absence: " << o.log;
            }
            EXPECT_EQ(o.exitStatus, fromCache ? 0 : 1) << o.output;
            EXPECT_EQ(o.fileThere, earlier.exists);
            if (earlier.exists) {
                EXPECT_EQ(o.file, earlier.bytes) << "the user's file was changed";
            }
            // Nothing but the job log and the user's own file stays in the PDF folder.
            std::vector<std::string> left;
            if (!record.empty())
                left.push_back("bnslog.csv");
            if (earlier.exists)
                left.push_back(k.document);
            std::sort(left.begin(), left.end());
            EXPECT_EQ(o.pdfFolder, left);
            EXPECT_EQ(o.lookupAsked, !whole || k.looksUpFirst) << lookup.name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryRouteOfTheRouter, RouteTableOrder, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Row>& info) { return row_name(info.param); });

// A number the page set lists beyond the page cap, handed to a national office that answers it lacks
// it: the record keeps the page cap as the reason, over the office's bare "not found".
TEST(PageCapBeforeTheNationalOffice, TheRecordKeepsThePageCapReason)
{
    Orders orders(false);
    int tried = 0;
    for (const NationalHandover& h : national_handovers()) {
        const std::string name = std::string("Handover") + h.country;
        SCOPED_TRACE(name);
        const auto known = knowledge().find(name);
        ASSERT_NE(known, knowledge().end());
        const Knowledge& k = known->second;
        // Only a bare miss yields to the noted reason; a download error of the office's own stands.
        if (tsupport::lower(k.absent).find("not found") == std::string::npos)
            continue;
        ++tried;
        const Lookup& lookup = k.lookups.front();
        serve(orders.server(), lookup, Reply::error(404, "<html>No match</html>"));
        orders.server().route(hosts::kLookup, "/bnsinfo.asp", Reply::text("OK@x@SET9@100001@@@@@"));
        const Outcome o = orders.order({name, h.sample}, lookup, earlier_files().front(), k.document);
        ASSERT_TRUE(o.started);
        EXPECT_TRUE(o.lookupAsked) << "the office was not asked";
        const auto log = log_records(o.log);
        ASSERT_EQ(log.size(), 1u) << o.log << o.output;
        EXPECT_EQ(log[0].result, "Not found (more than 100000 pages)");
        EXPECT_EQ(o.exitStatus, 1);
        EXPECT_FALSE(o.fileThere);
    }
    EXPECT_GT(tried, 0);
}

// A French search that lists the document while a whole copy stands in place: taken from the cache, as
// on every other route, and not fetched again.
TEST(FrenchSearchWithAWholeFileInPlace, IsACacheHit)
{
    const Knowledge& k = knowledge().at("Inpi");
    const Lookup& search = k.lookups.front();
    Orders orders(false);
    for (const EarlierFile& earlier : earlier_files()) {
        if (!earlier.whole)
            continue;
        SCOPED_TRACE(earlier.name);
        serve(orders.server(), search, Reply::text(search.page));
        const Outcome o = orders.order({"Inpi", "FR2912345"}, search, earlier, k.document);
        ASSERT_TRUE(o.started);
        EXPECT_TRUE(o.lookupAsked);
        EXPECT_TRUE(orders.server().requests(hosts::kInpi, "/brevet/pdf/").empty()) << "fetched again";
        const auto log = log_records(o.log);
        ASSERT_EQ(log.size(), 1u) << o.log << o.output;
        EXPECT_EQ(log[0].result, "Retrieved from cache (" + std::to_string(earlier.pages) + " Pages )");
        EXPECT_EQ(o.exitStatus, 0);
        EXPECT_EQ(o.file, earlier.bytes);
    }
}

// The routing table is the router's: each sample line goes where the table says, and every route of
// the router has a line there.
TEST(RoutingTable, EachSampleTakesItsRouteAndNoRouteIsLeftOut)
{
    std::vector<Route> seen;
    for (const RouteSample& s : routing_table()) {
        SCOPED_TRACE(s.name);
        EXPECT_EQ(route_order_line(s.line, s.depatisTicked).route, s.route);
        seen.push_back(s.route);
    }
    for (int r = static_cast<int>(Route::None) + 1; r <= static_cast<int>(Route::Default); ++r)
        EXPECT_NE(std::find(seen.begin(), seen.end(), Route(r)), seen.end())
            << "route " << r << " has no line";
}

} // namespace
