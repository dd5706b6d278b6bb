// Every route of the order driver's routing table and every national retriever the default retriever
// hands numbers to, ordered from the command line while one of its lookups fails in each way a server
// fails (or says it lacks the document) and with each kind of file the user may already have: the record
// says what the office said or that it did not answer, never "not found" for a lookup nobody answered; a
// lookup that failed never lets a document count as whole; a whole file in place is taken from the cache;
// a file the user has is kept byte for byte; and the exit status says whether the number ended with a
// document. A route the code knows and this table does not is a failing row.
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "certificate_server.h"
#include "lookup_env.h"
#include "retrieval/national/hosts.h"
#include "shell/default_download.h"
#include "shell/order_driver.h"
#include "shell/session.h"

namespace
{

using tsupport::FakeServer;
using tsupport::Reply;

// The records of one lookup's replies, by kind.
struct Records {
    std::string failed;     // an error status
    std::string unanswered; // a reset, a cut reply or an empty page
    std::string absent;     // a 404 or 410; "" when the route records nothing then
    // Records of single replies that differ from their kind's.
    std::map<std::string, std::string> byReply = {};
};

// The request that gets the reply under test.
struct Lookup {
    const char* name;
    const char* host; // "*": every request of the order fails the same way
    const char* path;
    std::string page; // what the lookup shows when the office has the document
    // The answers the other requests get (by default a 404): those that lead to the lookup are good.
    std::function<void(FakeServer&)> answerEarlier;
    std::optional<Records> own = std::nullopt; // where they differ from the route's
    // Made only when no whole file stands under the route's name, on a route that looks up first too.
    bool behindCache = false;
    // The server's no lets the document come whole (a certificate search that finds no certificate):
    // the record of `absent` is then its download.
    bool absentDelivers = false;
};

// What the table knows of a route.
struct Knowledge {
    std::string number;   // as the record names it
    std::string document; // the route's file in the PDF folder
    std::vector<Lookup> lookups;
    bool looksUpFirst; // a whole file in place is still looked up (there is no cache test before it)
    Records records;
    // The office's no hands the number to the default retriever, whose sources all answer 404 here.
    bool absentHandsOver = false;
    // The route's document is no PDF: no earlier PDF is ever its document.
    bool pdfDocument = true;
};

const std::string kKrRecord = "<B211EP TYPE=\"original\">20050012345</B211EP>";
const std::string kPageSetRecord = "OK@x@SET9@3@@@@@";

// Every source of the default retriever fails; Depatisnet, a route of its own, does not answer. The
// page is the page-set lookup's record of a document, which no error page may list.
const Lookup kChainFails{"EveryRequest", "*", "", kPageSetRecord, [](FakeServer& s) {
                             s.route(hosts::kSibling, "/getimg/depatispdf.asp", Reply::dropped());
                         }};

// The pages of the page-set record, every one a good one.
void serve_pages(FakeServer& s)
{
    s.routePrefix(hosts::kLookup, "/bns.asp?ID=SET9&PG=", Reply::pdf(tsupport::sized_pdf(4000)));
}

// One source of the default retriever's chain alone tells anything: every other request is reset. What
// the lookup's page names is there, so a page read from an error reply brings a document.
std::function<void(FakeServer&)> alone(const char* namedHost)
{
    return [namedHost](FakeServer& s) {
        s.setDefault(Reply::dropped());
        if (namedHost)
            s.routePrefix(namedHost, "/", Reply::pdf(tsupport::sized_pdf(9000)));
    };
}

const Records kChainRecords{"Server error @ the Quorvane server", "Timeout @ the Quorvane server",
                            "Not found (Patent not found)"};

Lookup document_cache(const std::string& number)
{
    return {"DocumentCache", hosts::kProductWeb, "/lookup/cache.asp",
            "http://cache.example/" + tsupport::lower(number) + ".pdf", alone("cache.example")};
}

Lookup page_set()
{
    return {"PageSet", hosts::kLookup, "/bnsinfo.asp", kPageSetRecord, [](FakeServer& s) {
                alone(nullptr)(s);
                serve_pages(s);
            }};
}

// Depatisnet sends the document itself: what it sends in place of one is a failed download.
Lookup depatisnet(const std::string& number)
{
    const std::string failed = "Download error (" + number + ")";
    return {"Depatisnet",
            hosts::kSibling,
            "/getimg/depatispdf.asp",
            tsupport::sized_pdf(9000),
            alone(nullptr),
            Records{failed, failed, kChainRecords.absent, {{"Reset", kChainRecords.unanswered}}}};
}

// The default route for a number whose country the chain treats apart with `lookups` of its own.
Knowledge chain_route(const std::string& number, std::vector<Lookup> lookups)
{
    Knowledge k{
        number, number + ".pdf", {kChainFails, document_cache(number), page_set()}, false, kChainRecords};
    for (Lookup& l : lookups)
        k.lookups.push_back(std::move(l));
    k.lookups.push_back(depatisnet(number));
    return k;
}

// A US grant through the page set: its pages come, and the USPTO lists a certificate of two pages more.
void serve_grant_with_certificate(FakeServer& s)
{
    s.route(hosts::kLookup, "/bnsinfo.asp", Reply::text(kPageSetRecord));
    serve_pages(s);
    CertificateServer{s}.serve(5, 4);
}

// The certificate's lookups for a grant ordered as `number`: a search or viewer that tells nothing
// leaves no document; only the search's no lets the pages come without a certificate.
std::vector<Lookup> certificate_lookups(const std::string& number)
{
    const std::string failed = "Download error (" + number + ")";
    return {{"CertificateSearch", hosts::kUsptoFullText, "/netacgi/nph-Parser",
             CertificateServer::fullTextHit(), serve_grant_with_certificate,
             Records{failed, failed, "Downloaded (3 Pages )"}, false, true},
            {"CertificateViewer", hosts::kUsptoGrantImages2, "/.piw", CertificateServer::viewerPage(5),
             serve_grant_with_certificate, Records{failed, failed, failed}}};
}

// By the routing table's names, then "Handover" and the country.
const std::map<std::string, Knowledge>& knowledge()
{
    // The US route and the default retriever's handover of a US number reach the same retriever.
    static const Knowledge usGrant{"US4500000",
                                   "US4500000.pdf",
                                   {{"Document", hosts::kUsptoGrantImages1, "/fdd/00/000/045/0.pdf",
                                     tsupport::sized_pdf(9000), nullptr}},
                                   false,
                                   {"US4500000 Error in download",
                                    "US4500000 Error in download",
                                    "US4500000 Error in download",
                                    {{"Reset", "Timeout @ the USPTO server"}}}};
    // A US grant through the default retriever: the page set, then the certificate; a number the page
    // set does not bring goes to the USPTO retriever, whose server does not answer here.
    static const Knowledge defaultUs = [] {
        Knowledge k = usGrant;
        const Records handedOn{"Timeout @ the USPTO server", "Timeout @ the USPTO server",
                               "Timeout @ the USPTO server"};
        k.lookups = {kChainFails, document_cache("US4500000"), page_set()};
        k.lookups[1].own = handedOn;
        k.lookups[2].own = handedOn;
        for (Lookup& l : certificate_lookups("US4500000"))
            k.lookups.push_back(std::move(l));
        return k;
    }();
    // The Depatisnet box hands the grant it lacks to the default retriever, which asks for the
    // certificate; each lookup has its own records.
    static const Knowledge depatisBoxUs{
        "US4500000", "US4500000.pdf", certificate_lookups("US4500000"), false, {"", "", ""}};
    static const std::map<std::string, Knowledge> all = {
        {"IpAustralia",
         {"AUA2005123456",
          "AUA2005123456.pdf",
          {{"Search", hosts::kIpAustralia, "/aub/aub_pages_1.process_simple_search",
            "<a href=\"pdf/AUA2005123456/full.pdf\">Full Document</A> [60]", nullptr}},
          false,
          {"AUA2005123456 Server error @ the Australian server",
           "AUA2005123456 Timeout @ the Australian server", "AUA2005123456 (Patent not found) "}}},
        {"Uspto", usGrant},
        {"UsptoStar", usGrant},
        {"UsptoApplication",
         {"USA20010000044",
          "USA20010000044.pdf",
          {{"Document", hosts::kUsptoAppImages1, "/fdd/44/2001/00/000/0.pdf", tsupport::sized_pdf(9000),
            nullptr}},
          false,
          {"USA20010000044 Error in download",
           "USA20010000044 Error in download",
           "USA20010000044 Error in download",
           {{"Reset", "Timeout @ the USPTO server"}}}}},
        {"EpolinePublication",
         {"PWEP1234567",
          "PWEP1234567.pdf",
          {{"Dossier", hosts::kEpoline, "/view/GetDossier",
            "<h1>EP1234567</h1>updateTotalDownloadSize(this.checked,12)", nullptr}},
          true,
          {"Server error @ the EPOLINE server", "Timeout @ the EPOLINE server", "PWEP1234567 Not found"}}},
        {"MtInFront",
         {"MTJP2001123456",
          "MTJP2001123456.htm",
          {{"Translation", hosts::kSibling, "/getimg/ipc/transmember.asp",
            "<html>Patent JP2001123456 " + std::string(3000, 'x') + "</html>", nullptr}},
          true,
          {"Download error (MTJP2001123456)",
           "Download error (MTJP2001123456)",
           "JP2001123456 Translation not found",
           {{"Reset", "Timeout @ the Quorvane server"}}},
          false,
          false}},
        {"Sipo",
         {"CN1234567A",
          "CN1234567A.pdf",
          {{"Search", hosts::kSipo, "/cgi-bin/forsearch/client/for_search", "seg3[0]='1'", nullptr},
           // The count page may replace the search's count: one that tells nothing leaves no document.
           {"PageCount", hosts::kSipo, "/cgi-bin/forsearch/client/gettext", "var ccm_pagenum=1;",
            [](FakeServer& s) {
                s.route(hosts::kSipo, "/cgi-bin/forsearch/client/for_search", Reply::text("seg3[0]='1'"));
                s.routePrefix(hosts::kLookup2, "/cn2tif/cnt.asp",
                              Reply::bytes(CertificateServer::page_image(false), "image/tiff"));
            },
            Records{"Download error (CN1234567A)", "Download error (CN1234567A)", "Downloaded (1 Pages )"},
            false, true}},
          false,
          {"Server error @ the SIPO server", "Error at the SIPO image server",
           "Not found (Patent not found)"},
          true}},
        {"Mt",
         {"JP2001123456MT",
          "JP2001123456MT.htm",
          {{"Translation", hosts::kSibling, "/getimg/ipc/transmember.asp",
            "<html>Patent JP2001123456 " + std::string(3000, 'x') + "</html>", nullptr}},
          true,
          {"Download error (JP2001123456MT)",
           "Download error (JP2001123456MT)",
           "JP2001123456 Translation not found",
           {{"Reset", "Timeout @ the Quorvane server"}}},
          false,
          false}},
        {"Epoline",
         {"FWEP05123456",
          "FWEP05123456.pdf",
          {{"Dossier", hosts::kEpoline, "/view/GetDossier",
            "<h1>EP05123456</h1>updateTotalDownloadSize(this.checked,12)", nullptr}},
          true,
          {"Server error @ the EPOLINE server", "Timeout @ the EPOLINE server", "FWEP05123456 Not found"}}},
        {"Inpi",
         {"FR2912345",
          "FR2912345.pdf",
          {{"Search", hosts::kInpi, "/brevet/cgi-bin/BRVinpi.cgi",
            "<a href=\"/brevet/pdf/FR2912345.pdf\">Document</a>", nullptr}},
          true,
          {"Server error @ the INPI server", "Timeout @ the INPI server", "Not found (Patent not found)"},
          true}},
        // A granted French document the office does not publish goes to the default retriever's French
        // B-document route.
        {"InpiB",
         {"FR2900000B",
          "FR2900000B.pdf",
          {{"Search", hosts::kInpi, "/brevet/cgi-bin/BRVinpi.cgi",
            "<a href=\"/brevet/pdf/FR2900000B.pdf\">Document</a>", nullptr},
           {"FrenchB", hosts::kLookup, "/frbdoc.asp", "files.example/FR2900000B1/p1.pdf\r\n",
            [](FakeServer& s) {
                alone("files.example")(s);
                s.route(hosts::kInpi, "/brevet/cgi-bin/BRVinpi.cgi", Reply::text("<html>No match</html>"));
            },
            kChainRecords, true}},
          true,
          {"Server error @ the INPI server", "Timeout @ the INPI server", "Not found (Patent not found)"},
          true}},
        // Depatisnet's word that it lacks the number is not recorded.
        {"DepatisHash",
         {"DE1234567",
          "DE1234567.pdf",
          {{"Document", hosts::kSibling, "/getimg/depatispdf.asp", tsupport::sized_pdf(9000), nullptr}},
          false,
          {"Download error (DE1234567)",
           "Download error (DE1234567)",
           "",
           {{"Reset", "Timeout @ the Depatisnet server"}}}}},
        // Depatisnet hands a miss to the default retriever, whose own sources answer that they lack it.
        {"DepatisBox",
         {"DE1234567",
          "DE1234567.pdf",
          {{"Document", hosts::kSibling, "/getimg/depatispdf.asp", tsupport::sized_pdf(9000), nullptr}},
          false,
          {"Download error (DE1234567)",
           "Download error (DE1234567)",
           "Not found (Patent not found)",
           {{"Reset", "Not found (Patent not found)"}}}}},
        {"DepatisBoxUs", depatisBoxUs},
        // The default retriever's sources by country: the document cache, the page set and Depatisnet for
        // every number, with the publication server, the international application and the Japanese
        // document where the country has them, and the certificate for a US grant.
        {"Default", chain_route("DE1234567", {})},
        {"DefaultEp", chain_route("EP1234567", {{"PublicationServer", hosts::kLookup, "/ps.asp",
                                                 "https://docs.example/ep.pdf", alone("docs.example")}})},
        {"DefaultEpB1", chain_route("EP1234567B1", {{"PublicationServer", hosts::kLookup, "/ps.asp",
                                                     "https://docs.example/ep.pdf", alone("docs.example")}})},
        {"DefaultWo",
         chain_route("WO05012345A1", {{"InternationalApplication", hosts::kLookup2, "/lookup/wipop2.asp",
                                       "PAGES=1\r\nfiles.example/wo.pdf\r\n", alone("files.example")}})},
        {"DefaultJp", chain_route("JP2001123456A", {{"JapaneseDocument", hosts::kLookup, "/jp.asp",
                                                     "https://docs.example/jp.pdf", alone("docs.example")}})},
        {"DefaultUs", defaultUs},
        {"HandoverCA",
         {"CA2123456",
          "CA2123456.pdf",
          {{"Summary", hosts::kCipo, "/cipo/cpd/en/patent/2123456/summary.html",
            "<a href=\"page/2123456_20080115_coverpage.pdf\">Cover</a>", nullptr}},
          false,
          {"Server error @ the CIPO server", "Timeout @ the CIPO server", " (Patent not found)"}}},
        {"HandoverUS", usGrant},
        {"HandoverAU",
         {"AU123456",
          "AU123456.pdf",
          {{"Search", hosts::kIpAustralia, "/aub/aub_pages_1.process_simple_search",
            "<a href=\"pdf/AU123456/full.pdf\">Full Document</A> [1]", nullptr}},
          false,
          {"AU123456 Server error @ the Australian server", "AU123456 Timeout @ the Australian server",
           "AU123456 (Patent not found) "}}},
        {"HandoverKR",
         {"KR1020050012345",
          "KR1020050012345.pdf",
          {{"Record", hosts::kSibling, "/getimg/getapkr.asp", kKrRecord, nullptr,
            Records{"Server error @ the Quorvane server", "Timeout @ the Quorvane server", "Not found"}},
           {"Bibliography", hosts::kKipris, "/engpat/biblio/biblioMain_pdfAcrobat.jsp",
            "<a href=\"1020050012345.pdf?method=fullText\">PDF</a>",
            [](FakeServer& s) { s.route(hosts::kSibling, "/getimg/getapkr.asp", Reply::text(kKrRecord)); }}},
          false,
          {"Server error @ the KIPRIS server", "Timeout @ the KIPRIS server", "Not found"}}},
        {"HandoverRU",
         {"RU2258034",
          "RU2258034.pdf",
          {{"Document", hosts::kRupto, "/rupatimage/0/2000000/2200000/2250000/2258000/2258034.pdf",
            tsupport::sized_pdf(9000), nullptr}},
          false,
          {"Download error (RU2258034)",
           "Download error (RU2258034)",
           "Download error (RU2258034)",
           {{"Reset", "Timeout @ the RUPTO server"}}}}},
        {"HandoverES",
         {"ES2123456",
          "ES2123456.pdf",
          {{"Lookup", hosts::kLookup, "/espdf.asp", "<a href=\"/pdf/ES/ES-2123456.pdf\">PDF</a>", nullptr}},
          false,
          {"Server error @ the Spanish server", "Timeout @ the Spanish server",
           " (Spain) (Patent not found)"}}},
    };
    return all;
}

// What a lookup names, fetched once the lookup has answered: documents, pages and sections, no lookups;
// by host and the start of the path.
const std::vector<std::pair<std::string, std::string>>& lookup_fetches()
{
    static const std::vector<std::pair<std::string, std::string>> fetches = {
        {hosts::kLookup, "/bns.asp"},
        {hosts::kUsptoGrantImages2, "/.DImg"},
        {hosts::kLookup2, "/cn2tif/"},
        {hosts::kInpi, "/brevet/pdf/"},
        {hosts::kCipo, "/opic-cipo/"},
        {hosts::kOepm, "/pdf/"},
        {hosts::kKipris, "/engpat/1020050012345.pdf"},
        {hosts::kIpAustralia, "/aub/pdf/"},
        {hosts::kEpoline, "/download/"},
        {"cache.example", "/"},
        {"docs.example", "/"},
        {"files.example", "/"},
    };
    return fetches;
}

bool fetches_what_a_lookup_named(const tsupport::Request& q)
{
    const std::string target = q.path + (q.query.empty() ? "" : "?" + q.query);
    for (const auto& [host, prefix] : lookup_fetches())
        if (q.host == host && target.rfind(prefix, 0) == 0)
            return true;
    return false;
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
    for (const RouteSample& s : routing_table()) {
        out.push_back({s.name, s.line, s.depatisTicked});
        // The box hands every number it lacks to the default retriever: a US grant asks for its
        // certificate there too.
        if (s.route == Route::Default && route_order_line(s.line, false).number.rfind("US", 0) == 0)
            out.push_back({"DepatisBox" + std::string(s.name).substr(7), s.line, true});
    }
    for (const NationalHandover& h : national_handovers())
        out.push_back({std::string("Handover") + h.country, h.sample, false});
    return out;
}

// Every request an order makes is a lookup that some row of the table makes fail, or a fetch of what a
// lookup named: a lookup that the code makes and no row names is a failure.
std::vector<std::string> requests_no_row_names(const std::vector<tsupport::Request>& requests)
{
    std::vector<std::string> out;
    for (const tsupport::Request& q : requests) {
        if (q.method == "CONNECT" || fetches_what_a_lookup_named(q))
            continue;
        const std::string target = q.path + (q.query.empty() ? "" : "?" + q.query);
        bool named = false;
        for (const auto& [name, k] : knowledge())
            for (const Lookup& l : k.lookups)
                named = named || (q.host == tsupport::lower(l.host) && target.rfind(l.path, 0) == 0);
        if (!named)
            out.push_back(q.url);
    }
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

// The program's diagnostics of the orders run from the window, in this process: named before its first
// library call or child program opens them.
const std::string& window_diagnostics()
{
    static const tsupport::TempDir dir;
    static const std::string file = [] {
        const std::string f = dir.file("diagnostics");
        ::setenv("TESSARINDLE_DIAGNOSTICS", f.c_str(), 1);
        return f;
    }();
    return file;
}
const std::string& kWindowDiagnostics = window_diagnostics();

// What one order left.
struct Outcome {
    bool started = false;
    int exitStatus = -1;
    std::string output;
    std::string log;
    bool fileThere = false;
    std::string path; // the route's file
    std::string file;
    std::vector<std::string> pdfFolder;
    std::vector<std::string> tempFolder;
    std::string diagnostics; // what the order added to the program's diagnostics
    bool lookupAsked = false;
    std::vector<std::string> unnamedRequests;
};

// A document with a page whose content fills it, so that a join of it passes every size test.
const std::string& fetched_document()
{
    static const std::string pdf = [] {
        std::string text;
        unsigned state = 4711;
        for (int i = 0; i < 9000; ++i) {
            state = state * 1103515245u + 12345u;
            text += static_cast<char>('a' + (state >> 16) % 26);
        }
        return tsupport::text_pdf(text);
    }();
    return pdf;
}

// `fetchesServed`: what the lookups name is a good document, where the lookup's own answers do not say
// otherwise.
void serve(tsupport::FakeServer& server, const Lookup& lookup, const Reply& reply, bool fetchesServed = false)
{
    server.clearRoutes();
    server.setDefault(Reply::error(404));
    if (std::string(lookup.host) == "*")
        server.setDefault(reply);
    if (fetchesServed)
        for (const auto& [host, prefix] : lookup_fetches())
            server.routePrefix(host, prefix, Reply::pdf(fetched_document()));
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
    // The orders from now on run under a file-size limit (RLIMIT_FSIZE) of `bytes`; 0 for none.
    void limitFileSize(std::size_t bytes) { fileSizeLimit_ = bytes; }

    Outcome order(const CodeRoute& route, const Lookup& lookup, const EarlierFile& earlier,
                  const std::string& document)
    {
        tsupport::run_command({"rm", "-rf", pdfDir(), tempDir()});
        tsupport::run_command({"mkdir", "-p", pdfDir(), tempDir(), root_.file("config"), root_.file("xdg")});
        if (earlier.exists)
            tsupport::write_file(pdfDir() + "/" + document, earlier.bytes);
        server().clearRequests();
        Outcome o;
        const std::string diagnostics = fromWindow_ ? kWindowDiagnostics : root_.file("diagnostics");
        // Emptied, not removed: the window's are open in this process, and grow under no limit.
        tsupport::write_file(diagnostics, "");
        if (fromWindow_) {
            // A route that needs a box of the window, which the command line cannot tick.
            env_->view.depatis = route.needsBox;
            env_->view.list = route.line + "\r\n";
            struct rlimit before {
            };
            ::getrlimit(RLIMIT_FSIZE, &before);
            if (fileSizeLimit_ > 0) {
                // Past the limit a write fails as on a full disk, as the program itself has it.
                std::signal(SIGXFSZ, SIG_IGN);
                struct rlimit limited = before;
                limited.rlim_cur = fileSizeLimit_;
                ::setrlimit(RLIMIT_FSIZE, &limited);
            }
            run_order(env_->form);
            ::setrlimit(RLIMIT_FSIZE, &before);
            o.started = true;
            o.exitStatus = order_exit_status(env_->form);
        } else {
            const std::string proxy = "http://" + server_->proxy(), home = root_.file("home");
            std::vector<std::string> command;
            if (fileSizeLimit_ > 0)
                command = {"prlimit", "--fsize=" + std::to_string(fileSizeLimit_), "--"};
            for (const std::string& word :
                 {std::string("env"), std::string("-u"), std::string("DISPLAY"), std::string("-u"),
                  std::string("WAYLAND_DISPLAY"), std::string("-u"), std::string("QT_QPA_PLATFORM"),
                  std::string(VANTOR_PATH), "/P:" + route.line})
                command.push_back(word);
            const tsupport::CommandResult run = tsupport::run_command(
                command, "", root_.path(),
                {"HOME=" + home, "TESSARINDLE_DRIVE_C=" + home, "XDG_CONFIG_HOME=" + root_.file("config"),
                 "XDG_CONFIG_DIRS=" + root_.file("xdg"), "http_proxy=" + proxy, "https_proxy=" + proxy,
                 "all_proxy=" + proxy, "no_proxy=", "NO_PROXY=", "TESSARINDLE_DIAGNOSTICS=" + diagnostics});
            o.started = run.started;
            o.exitStatus = run.exitStatus;
            o.output = run.out + run.err;
        }
        o.diagnostics = tsupport::read_file(diagnostics);
        o.log = tsupport::read_file(pdfDir() + "/bnslog.csv");
        o.path = pdfDir() + "/" + document;
        o.fileThere = tsupport::file_exists(o.path);
        o.file = tsupport::read_file(pdfDir() + "/" + document);
        o.pdfFolder = files_starting(pdfDir(), "");
        std::sort(o.pdfFolder.begin(), o.pdfFolder.end());
        o.tempFolder = files_starting(tempDir(), "");
        o.unnamedRequests = requests_no_row_names(server().requests());
        o.lookupAsked = std::string(lookup.host) == "*"
                            ? !server().requests().empty()
                            : !server().requests(lookup.host, lookup.path).empty();
        return o;
    }

  private:
    std::string pdfDir() const { return fromWindow_ ? env_->pdfDir() : root_.file("home") + "/pdf"; }
    std::string tempDir() const { return fromWindow_ ? env_->tempDir() : root_.file("home") + "/temp"; }

    bool fromWindow_;
    std::size_t fileSizeLimit_ = 0;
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
    if (std::string(lookup.host) != "*") {
        // Answered well, the lookup leads on to the requests after it: each is one the table names.
        serve(orders.server(), lookup, Reply::text(lookup.page));
        const Outcome o = orders.order(route, lookup, earlier_files().front(), k.document);
        ASSERT_TRUE(o.started);
        EXPECT_EQ(o.unnamedRequests, std::vector<std::string>{}) << "lookups no row of the table makes fail";
    }
    for (const LookupReply& reply : lookup_replies()) {
        serve(orders.server(), lookup, reply.make(lookup.page));
        for (const EarlierFile& earlier : earlier_files()) {
            SCOPED_TRACE(std::string(reply.name) + " " + earlier.name);
            const Outcome o = orders.order(route, lookup, earlier, k.document);
            ASSERT_TRUE(o.started);

            const bool whole = earlier.whole && k.pdfDocument;
            const bool looksUp = k.looksUpFirst && !lookup.behindCache;
            const bool fromCache = whole && (!looksUp || (reply.says == Says::absent && k.absentHandsOver));
            const bool delivered = !fromCache && reply.says == Says::absent && lookup.absentDelivers;
            const Records& records = lookup.own ? *lookup.own : k.records;
            const auto own = records.byReply.find(reply.name);
            std::string record;
            if (fromCache)
                record = "Retrieved from cache (" + std::to_string(earlier.pages) + " Pages )";
            else if (own != records.byReply.end())
                record = own->second;
            else if (reply.says == Says::failed)
                record = records.failed;
            else if (reply.says == Says::unanswered)
                record = records.unanswered;
            else
                record = records.absent;

            const auto log = log_records(o.log);
            if (record.empty()) {
                EXPECT_TRUE(log.empty()) << o.log;
            } else {
                ASSERT_EQ(log.size(), 1u) << o.log << o.output;
                EXPECT_EQ(log[0].patent, k.number);
                EXPECT_EQ(log[0].result, record);
            }
            if (reply.says != Says::absent && own == records.byReply.end()) {
                EXPECT_EQ(tsupport::lower(o.log).find("not found"), std::string::npos)
                    << "a lookup nobody answered is no absence: " << o.log;
            }
            EXPECT_EQ(o.exitStatus, fromCache || delivered ? 0 : 1) << o.output;
            EXPECT_EQ(o.fileThere, earlier.exists || delivered);
            if (delivered) {
                EXPECT_TRUE(tsupport::qpdf_check(o.path)) << "what came is no whole document";
            } else if (earlier.exists) {
                EXPECT_EQ(o.file, earlier.bytes) << "the user's file was changed";
            }
            // Nothing but the job log and the user's own file (or the document that came) stays in the
            // PDF folder.
            std::vector<std::string> left;
            if (!record.empty())
                left.push_back("bnslog.csv");
            if (earlier.exists || delivered)
                left.push_back(k.document);
            std::sort(left.begin(), left.end());
            EXPECT_EQ(o.pdfFolder, left);
            EXPECT_EQ(o.lookupAsked, !whole || looksUp) << lookup.name;
            EXPECT_EQ(o.unnamedRequests, std::vector<std::string>{})
                << "lookups no row of the table makes fail";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryRouteOfTheRouter, RouteTableOrder, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Row>& info) { return row_name(info.param); });

class RouteTableWrite : public ::testing::TestWithParam<CodeRoute>
{
};

// On every route, a document that comes whole but whose file does not fit (the file-size limit lets
// each piece through, not the file they make, as a full disk may still take an empty file) is a write
// error: the record and the order's line say so, the diagnostics give the system's reason, no temporary
// file stays, and the file the user had is kept byte for byte. Every good answer of the route's lookups
// that brings a document is tried.
TEST_P(RouteTableWrite, AFileThatDoesNotFitIsAWriteError)
{
    const CodeRoute& route = GetParam();
    const auto known = knowledge().find(route.name);
    ASSERT_NE(known, knowledge().end()) << "the routing table has a route this table does not know";
    const Knowledge& k = known->second;
    const std::string record = "Write error (" + k.number + ")";
    Orders orders(route.needsBox);
    int delivering = 0;
    std::string undelivered;
    for (const Lookup& lookup : k.lookups) {
        if (std::string(lookup.host) == "*")
            continue;
        SCOPED_TRACE(lookup.name);
        serve(orders.server(), lookup, Reply::text(lookup.page), true);
        orders.limitFileSize(0);
        const Outcome good = orders.order(route, lookup, earlier_files().front(), k.document);
        ASSERT_TRUE(good.started);
        if (good.exitStatus != 0 || !good.fileThere) {
            undelivered += std::string(lookup.name) + ": " + good.log + good.output;
            continue;
        }
        ++delivering;
        orders.limitFileSize(good.file.size() - 1);
        for (const EarlierFile& earlier : earlier_files()) {
            // A whole file in place is the document: nothing is written for it.
            if (earlier.whole && k.pdfDocument)
                continue;
            SCOPED_TRACE(earlier.name);
            const Outcome o = orders.order(route, lookup, earlier, k.document);
            ASSERT_TRUE(o.started);
            const auto log = log_records(o.log);
            ASSERT_EQ(log.size(), 1u) << o.log << o.output;
            EXPECT_EQ(log[0].patent, k.number);
            EXPECT_EQ(log[0].result, record) << o.diagnostics;
            EXPECT_EQ(o.exitStatus, 1) << o.output;
            if (!route.needsBox) {
                EXPECT_NE(o.output.find("] " + k.number + " " + record + "\n"), std::string::npos)
                    << o.output;
                EXPECT_NE(o.output.find("1 number: 0 with a document, 1 without"), std::string::npos)
                    << o.output;
            }
            EXPECT_NE(o.diagnostics.find(std::strerror(EFBIG)), std::string::npos)
                << "the system's reason is not in the diagnostics: " << o.diagnostics;
            std::vector<std::string> left = {"bnslog.csv"};
            if (earlier.exists)
                left.push_back(k.document);
            std::sort(left.begin(), left.end());
            EXPECT_EQ(o.pdfFolder, left) << "a temporary file stays";
            EXPECT_EQ(o.tempFolder, std::vector<std::string>{}) << "a working file stays";
            if (earlier.exists) {
                EXPECT_EQ(o.file, earlier.bytes) << "the user's file was changed";
            }
        }
    }
    EXPECT_GT(delivering, 0) << "no lookup of the route, answered well, brings a document: " << undelivered;
}

INSTANTIATE_TEST_SUITE_P(EveryRouteOfTheRouter, RouteTableWrite, ::testing::ValuesIn(code_routes()),
                         [](const ::testing::TestParamInfo<CodeRoute>& info) { return info.param.name; });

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
        if (tsupport::lower(k.records.absent).find("not found") == std::string::npos)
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
