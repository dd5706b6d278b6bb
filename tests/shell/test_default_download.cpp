// The default retriever with recording stand-ins for every callee: calls in order, records written,
// the final number and NEWESPACE; the reference folder and temp prefix rules; the document cache
// through the fake server.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "fake_form1_view.h"
#include "fake_server.h"
#include "fixtures.h"
#include "platform/hosts.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/settings.h"
#include "recording_callees.h"
#include "retrieval/retrievers.h"
#include "shell/default_download.h"
#include "shell/retrieval_setup.h"
#ifdef SHELL_TEST_WITH_ASSEMBLY
#include "assembly/assembly.h"
#endif

namespace
{

using Strings = std::vector<std::string>;

// One retrieval in a fresh home, with the cache on the fake server answering "not found".
struct Retrieval {
    tsupport::TestHome home;
    FakeForm1View view;
    Form1 f{view};
    RecordingCallees rec;
    std::map<std::string, int> count;

    explicit Retrieval(tsupport::FakeServer& server, const std::string& newespace = "x")
    {
        reg_create_key(kSettingsKey);
        reg_set_value(kSettingsKey, "ACT", "3");
        reg_set_value(kSettingsKey, "PROXY", server.proxy());
        reg_set_value(kSettingsKey, "NEWESPACE", newespace);
        std::filesystem::create_directories(home.home() + "/pdf");
        f.callees = rec.make(false);
        reportText.clear();
    }
    std::string folder() const { return f.outFolder.empty() ? "c:\\pdf\\" : f.outFolder; }
    // A real three-page document, as a retriever leaves it.
    void write(const std::string& path)
    {
        tsupport::write_file(native_path(path), tsupport::sized_pdf(2000, 3));
    }

    // `name` delivers its document on its `onCall`-th call ("" for no one).
    void deliver(const std::string& name, int onCall = 1)
    {
        if (name.empty())
            return;
        static const std::set<std::string> routes = {"bns", "pubserver", "frbdoc", "newespacenet"};
        if (routes.count(name)) {
            rec.routeResults[name] = [this, name, onCall](const std::string& target) {
                if (++count[name] != onCall)
                    return std::string();
                write(target);
                return target;
            };
        } else {
            rec.actions[name] = [this, name, onCall](Form1&, std::string& patR) {
                if (++count[name] == onCall)
                    write(folder() + patR + ".pdf");
            };
        }
    }
    std::string newespace() { return reg_get_value(kSettingsKey, "NEWESPACE", "missing"); }
};

struct DCase {
    const char* number;
    bool fp;
    bool check1;
    const char* deliverer; // "name" or "name#n" (its n-th call delivers)
    Strings calls;
    const char* report; // reportText afterwards
    const char* finalNumber;
    const char* newespace; // NEWESPACE afterwards ("x": not written)
};

const char* kNF = "Not found (Patent not found)";
std::string line(const std::string& number, const std::string& result)
{
    return (number + std::string(15, ' ')).substr(0, 15) + "\t" + result + "\r\n";
}
std::string t(const std::string& name)
{
    return "c:\\pdf\\" + name + ".pdf";
}

class DefaultDownload : public ::testing::Test
{
  protected:
    tsupport::FakeServer server;
};

TEST_F(DefaultDownload, CallTables)
{
    const std::string nf = kNF;
    const std::string dl = "Downloaded (3 Pages )";
    const std::vector<DCase> cases = {
        // EP numbers.
        {"EP1234567",
         false,
         true,
         "",
         {"pubserver EP1234567|" + t("EP1234567"), "bns EP1234567|" + t("EP1234567"),
          "newespacenet EP1234567|" + t("EP1234567"), "depatis EP1234567||0", "depatis EP1234567||0"},
         "",
         "EP1234567",
         "1"},
        {"EP1234567B1",
         false,
         true,
         "",
         {"pubserver EP1234567B1|" + t("EP1234567B1"), "bns EP1234567B1|" + t("EP1234567B1"),
          "depatis EP1234567B1||0", "depatis EP1234567B1||0"},
         "",
         "EP1234567B1",
         "1"},
        {"EP1234567B",
         false,
         true,
         "",
         {"pubserver EP1234567B|" + t("EP1234567B"), "bns EP1234567B|" + t("EP1234567B"),
          "depatis EP1234567B1||0", "depatis EP1234567B1||0"},
         "",
         "EP1234567B1",
         "1"},
        {"ep-1234567",
         false,
         true,
         "pubserver",
         {"pubserver EP1234567|" + t("EP1234567")},
         "",
         "EP1234567",
         "x"},
        {"EP1234567",
         false,
         true,
         "bns",
         {"pubserver EP1234567|" + t("EP1234567"), "bns EP1234567|" + t("EP1234567")},
         "",
         "EP1234567",
         "x"},
        {"EP1234567",
         false,
         true,
         "newespacenet",
         {"pubserver EP1234567|" + t("EP1234567"), "bns EP1234567|" + t("EP1234567"),
          "newespacenet EP1234567|" + t("EP1234567")},
         "",
         "EP1234567",
         "x"},
        // Front page only: no publication server, no new Espacenet, "FP_" target and record.
        {"EP1234567", true, true, "bns", {"bns EP1234567|" + t("FP_EP1234567")}, "", "EP1234567", "x"},
        {"EP1234567",
         true,
         true,
         "",
         {"bns EP1234567|" + t("FP_EP1234567"), "depatis EP1234567||0", "depatis EP1234567||0"},
         "",
         "EP1234567",
         "1"},
        // WO with its kind code: three tries of the international-application retriever.
        {"WO0112345A3",
         false,
         true,
         "",
         {"wipo WO0112345A3|", "bns WO0112345A3|" + t("WO0112345A3"), "wipo WO0112345A3|",
          "wipo WO0112345A3|", "depatis WO0112345A3||0", "depatis WO0112345A3||0"},
         "",
         "WO0112345A3",
         "1"},
        {"WO0112345A3",
         false,
         true,
         "wipo#2",
         {"wipo WO0112345A3|", "bns WO0112345A3|" + t("WO0112345A3"), "wipo WO0112345A3|"},
         "",
         "WO0112345A3",
         "1"},
        {"WO0112345", false, true, "wipo", {"wipo WO0112345|"}, "", "WO0112345", "x"},
        {"WO0112345B",
         false,
         false,
         "",
         {"wipo WO0112345B|", "bns WO0112345B|" + t("WO0112345B"), "wipo WO0112345|", "wipo WO0112345|",
          "depatis WO0112345B1||0", "depatis WO0112345B1||0"},
         "",
         "WO0112345B1",
         "0"},
        // US with B2: the number without B2 goes to the US retriever, which writes the record.
        {"US5123456B2",
         false,
         true,
         "",
         {"bns US5123456B2|" + t("US5123456B2"), "uspto US5123456|"},
         "",
         "US5123456",
         "1"},
        {"US5123456",
         false,
         true,
         "",
         {"bns US5123456|" + t("US5123456"), "newespacenet US5123456|" + t("US5123456"), "uspto US5123456|"},
         "",
         "US5123456",
         "1"},
        // Countries without a retriever of their own: Depatisnet twice.
        {"DE1234567",
         false,
         true,
         "",
         {"bns DE1234567|" + t("DE1234567"), "newespacenet DE1234567|" + t("DE1234567"),
          "depatis DE1234567||0", "depatis DE1234567||0"},
         "",
         "DE1234567",
         "1"},
        {"DE1234567",
         false,
         false,
         "depatis",
         {"bns DE1234567|" + t("DE1234567"), "depatis DE1234567||0"},
         "",
         "DE1234567",
         "0"},
        {"DE1234567",
         false,
         true,
         "depatis#2",
         {"bns DE1234567|" + t("DE1234567"), "newespacenet DE1234567|" + t("DE1234567"),
          "depatis DE1234567||0", "depatis DE1234567||0"},
         "",
         "DE1234567",
         "1"},
        // JP: the Japanese-document retriever with the suffixes put back.
        {"JP2004123456A9",
         false,
         true,
         "",
         {"bns JP2004123456A9|" + t("JP2004123456A9"), "jpo JP2004123456A9|", "depatis JP2004123456A9||0",
          "depatis JP2004123456A9||0"},
         "",
         "JP2004123456A9",
         "1"},
        {"JP2004123456",
         false,
         true,
         "jpo",
         {"bns JP2004123456|" + t("JP2004123456"), "newespacenet JP2004123456|" + t("JP2004123456"),
          "jpo JP2004123456|"},
         "",
         "JP2004123456",
         "1"},
        // National offices end the call; the callee writes the record.
        {"KR1020050012345",
         false,
         true,
         "",
         {"bns KR1020050012345|" + t("KR1020050012345"),
          "newespacenet KR1020050012345|" + t("KR1020050012345"), "depatis KR1020050012345||0",
          "kipris KR1020050012345|"},
         "",
         "KR1020050012345",
         "1"},
        {"CA2345678A4",
         false,
         true,
         "",
         {"bns CA2345678A4|" + t("CA2345678A4"), "depatis CA2345678A4||0", "cipo CA2345678|"},
         "",
         "CA2345678",
         "1"},
        {"AU2004100000",
         false,
         true,
         "",
         {"bns AU2004100000|" + t("AU2004100000"), "newespacenet AU2004100000|" + t("AU2004100000"),
          "depatis AU2004100000||0", "ipaustralia AU2004100000|"},
         "",
         "AU2004100000",
         "1"},
        {"RU2123456",
         false,
         true,
         "",
         {"bns RU2123456|" + t("RU2123456"), "newespacenet RU2123456|" + t("RU2123456"),
          "depatis RU2123456||0", "rupto RU2123456|"},
         "",
         "RU2123456",
         "1"},
        {"ES2123456",
         false,
         true,
         "",
         {"bns ES2123456|" + t("ES2123456"), "newespacenet ES2123456|" + t("ES2123456"),
          "depatis ES2123456||0", "oepm ES2123456|"},
         "",
         "ES2123456",
         "1"},
        // French B documents: the French B route first; a lone B stays on a French number.
        {"FR2812345B",
         false,
         true,
         "",
         {"frbdoc FR2812345B|" + t("FR2812345B"), "bns FR2812345B|" + t("FR2812345B"),
          "newespacenet FR2812345B|" + t("FR2812345B"), "depatis FR2812345B||0", "depatis FR2812345B||0"},
         "",
         "FR2812345B",
         "1"},
        {"FR2812345B",
         false,
         true,
         "frbdoc",
         {"frbdoc FR2812345B|" + t("FR2812345B")},
         "",
         "FR2812345B",
         "x"},
    };
    // The records each case writes (by the default retriever itself; the stand-ins write none).
    const std::vector<std::string> reports = {
        line("EP1234567", nf),
        line("EP1234567B1", nf),
        line("EP1234567B1", nf),
        line("EP1234567", dl),
        line("EP1234567", dl),
        line("EP1234567", dl),
        line("FP_EP1234567", "Downloaded (Front page)"),
        line("FP_EP1234567", nf),
        line("WO0112345A3", nf),
        line("WO0112345A3", dl),
        line("WO0112345", dl),
        line("WO0112345B1", nf),
        "",
        "",
        line("DE1234567", nf),
        "",
        "",
        line("JP2004123456A9", nf),
        "",
        "",
        "",
        "",
        "",
        "",
        line("FR2812345B", nf),
        line("FR2812345B", dl),
    };
    ASSERT_EQ(cases.size(), reports.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const DCase& c = cases[i];
        Retrieval run(server);
        run.view.fp = c.fp;
        run.view.check1 = c.check1;
        const std::string d = c.deliverer;
        const auto hash = d.find('#');
        run.deliver(d.substr(0, hash), hash == std::string::npos ? 1 : std::stoi(d.substr(hash + 1)));
        std::string patR = c.number, ref;
        default_download(run.f, patR, ref);
        SCOPED_TRACE(std::string(c.number) + " fp=" + (c.fp ? "1" : "0") +
                     " check1=" + (c.check1 ? "1" : "0") + " deliverer=" + c.deliverer);
        EXPECT_EQ(run.rec.calls, c.calls);
        EXPECT_EQ(reportText, reports[i]);
        EXPECT_EQ(patR, c.finalNumber);
        EXPECT_EQ(run.newespace(), c.newespace);
        if (!reports[i].empty()) {
            EXPECT_EQ(run.view.captionText, kIdleCaption);
        }
    }
}

TEST_F(DefaultDownload, DocumentInTheOutputFolderIsTakenWithoutARequest)
{
    Retrieval run(server);
    run.view.fp = true;
    run.write("c:\\pdf\\EP1.pdf");
    server.clearRequests();
    std::string patR = "ep-1", ref;
    default_download(run.f, patR, ref);
    EXPECT_TRUE(run.rec.calls.empty());
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(reportText, line("EP1", "Retrieved from cache (3 Pages )")); // no "FP_" although ticked
    EXPECT_EQ(run.view.captionText, "Tessarindle");
    EXPECT_EQ(run.view.statusText, "EP1 Retrieved from cache");
    EXPECT_EQ(run.newespace(), "x");
}

TEST_F(DefaultDownload, AMissIsRecordedWithTheReasonASourceThatAnsweredGave)
{
    const std::string cap = "Not found (more than 100000 pages)";
    struct Case {
        const char* what;
        std::string before;  // left by the retriever that handed the number over
        std::string byRoute; // left by the page-set route
        const char* deliverer;
        std::string result;
    };
    const Case cases[] = {
        {"no source said anything", "", "", "", kNF},
        {"a route over the page cap", "", cap, "", cap},
        {"a retriever that handed the number over", cap, "", "", cap},
        {"the route's reason is the later one", cap, "Write error (DE1)", "", "Write error (DE1)"},
        {"a later weaker reason leaves the stronger one", "Download error (DE1)", cap, "",
         "Download error (DE1)"},
        // Whether any server answered is judged over the whole retrieval: the cache's 404 here.
        {"one source's time-out is no reason", "", "Timeout @ the Depatisnet server", "", kNF},
        {"a later route found the document", "", cap, "newespacenet", "Downloaded (3 Pages )"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Retrieval run(server);
        run.deliver(c.deliverer);
        const std::string note = c.byRoute;
        run.rec.actions["bns"] = [note](Form1& f, std::string&) {
            if (!note.empty())
                f.routeResult = note;
        };
        run.f.routeResult = c.before;
        std::string patR = "DE1", ref;
        default_download(run.f, patR, ref);
        EXPECT_EQ(reportText, line("DE1", c.result));
        EXPECT_EQ(run.f.routeResult, "") << "a reason is for its own number only";
    }
}

// A grant whose listed certificate of correction did not come is whole from no route: every route the
// chain hands such a number to (taken from the chain itself, by a run in which nothing delivers) is
// made to deliver, and none is asked, the file in place stays and the number is a failed download.
TEST_F(DefaultDownload, AGrantWithoutItsCertificateIsTakenFromNoLaterRoute)
{
    struct Order {
        const char* number;
        bool check1;
    };
    const Order orders[] = {
        {"US4500000", true}, {"US4500000", false}, {"US4500000B2", true}, {"US4500000B1", true}};
    const std::string earlier = tsupport::text_pdf("Earlier", 2).substr(0, 300); // cut: no document
    for (const Order& o : orders) {
        const std::string number = o.number;
        SCOPED_TRACE(number + (o.check1 ? " check1=1" : " check1=0"));
        // The routes after the page set, as the chain calls them when nothing delivers.
        std::vector<std::string> later;
        {
            Retrieval run(server);
            run.view.check1 = o.check1;
            std::string patR = number, ref;
            default_download(run.f, patR, ref);
            const auto bns = std::find_if(run.rec.calls.begin(), run.rec.calls.end(),
                                          [](const std::string& call) { return call.rfind("bns ", 0) == 0; });
            ASSERT_NE(bns, run.rec.calls.end());
            for (auto call = bns + 1; call != run.rec.calls.end(); ++call)
                later.push_back(call->substr(0, call->find(' ')));
        }
        ASSERT_FALSE(later.empty());
        for (const std::string& route : later) {
            SCOPED_TRACE("delivered by " + route);
            Retrieval run(server);
            run.view.check1 = o.check1;
            const std::string file = native_path(run.folder() + number + ".pdf");
            ASSERT_TRUE(tsupport::write_file(file, earlier));
            run.deliver(route);
            run.rec.actions["bns"] = [](Form1& f, std::string& patR) {
                f.routeResult = "Download error (" + patR + ")";
                f.certificateMissing = true;
            };
            std::string patR = number, ref;
            default_download(run.f, patR, ref);
            EXPECT_EQ(run.rec.calls, Strings{"bns " + number + "|" + t(number)});
            EXPECT_EQ(reportText, line(number, "Download error (" + number + ")"));
            EXPECT_EQ(patR, number);
            EXPECT_EQ(tsupport::read_file(file), earlier);
            Strings left;
            for (const auto& e : std::filesystem::directory_iterator(run.home.home() + "/pdf"))
                left.push_back(e.path().filename().string());
            std::sort(left.begin(), left.end());
            EXPECT_EQ(left, (Strings{number + ".pdf", "bnslog.csv"}));
            EXPECT_FALSE(run.f.certificateMissing) << "the mark is for its own number only";
        }
    }
}

TEST_F(DefaultDownload, CancelledWhileARouteFindsTheDocument)
{
    Retrieval run(server);
    run.deliver("bns");
    run.rec.actions["bns"] = [&run](Form1& f, std::string&) { f.jobCancelled = true; };
    std::string patR = "DE1", ref = "R";
    default_download(run.f, patR, ref);
    EXPECT_EQ(reportText, "");
    EXPECT_EQ(run.view.statusText, "Job cancelled");
    EXPECT_EQ(run.view.captionText, kIdleCaption);
    EXPECT_FALSE(tsupport::file_exists(run.home.home() + "/pdf/bnslog.csv"));
}

TEST_F(DefaultDownload, ReferenceFolderAndSetUp)
{
    Retrieval run(server);
    reg_set_value(kSettingsKey, "TEMPDIR", "c:\\tmp\\");
    std::string patR = "DE1", ref = "ACME/2009 Q1";
    run.f.Inet1.RequestTimeout = 5;
    run.f.bookmarkInfo = "1:old";
    default_download(run.f, patR, ref);
    EXPECT_EQ(run.f.outFolder, "c:\\pdf\\ACME2009_Q1\\");
    EXPECT_TRUE(std::filesystem::is_directory(run.home.home() + "/pdf/ACME2009_Q1"));
    EXPECT_TRUE(std::filesystem::is_directory(run.home.home() + "/tmp"));
    EXPECT_EQ(run.rec.calls[0], "bns DE1|c:\\pdf\\ACME2009_Q1\\DE1.pdf");
    EXPECT_EQ(run.f.Inet1.RequestTimeout, 300);
    EXPECT_EQ(run.f.Inet1.AccessType, Inet::icNamedProxy);
    EXPECT_EQ(run.f.bookmarkInfo, "");
    EXPECT_EQ(run.view.captions.front(), "DE1");
    EXPECT_EQ(ref, "ACME/2009 Q1");
    // The routes get the temp prefix: the temporary folder and a stamp.
    std::string prefix;
    run.rec.routeResults["bns"] = [&](const std::string&) { return std::string(); };
    run.f.callees.bns = [&](Form1&, std::string&, const std::string&, const std::string& p) {
        prefix = p;
        return std::string();
    };
    std::string again = "DE2";
    default_download(run.f, again, ref);
    EXPECT_EQ(prefix.rfind("c:\\tmp\\", 0), 0u) << prefix;
    EXPECT_GT(prefix.size(), std::string("c:\\tmp\\").size() + 8);
}

TEST_F(DefaultDownload, WithoutAStandInTheNewEspacenetRouteRunsItself)
{
    Retrieval run(server);
    run.f.callees.newespacenet = nullptr;
    std::string patR = "DE1", ref;
    default_download(run.f, patR, ref);
    const auto& s = run.view.statuses;
    EXPECT_NE(std::find(s.begin(), s.end(), "DE1 Checking if patent exists (Espacenet site)"), s.end());
    EXPECT_NE(std::find(s.begin(), s.end(), "DE1 Patent not found (Espacenet site)"), s.end());
}

TEST(NewEspacenet, SendsNoRequest)
{
    tsupport::TestHome home;
    tsupport::FakeServer server;
    reg_create_key(kSettingsKey);
    reg_set_value(kSettingsKey, "ACT", "3");
    reg_set_value(kSettingsKey, "PROXY", server.proxy());
    FakeForm1View view;
    Form1 f(view);
    // Every way out of the program leads to the fake: the window's control and the settings.
    f.Inet1.AccessType = Inet::icNamedProxy;
    f.Inet1.Proxy = server.proxy();
    f.Inet1.URL = "http://worldwide.espacenet.com/";
    std::string patR = "EP1";
    std::filesystem::create_directories(home.home() + "/pdf");
    EXPECT_EQ(newespacenet_download(f, patR, "c:\\pdf\\EP1.pdf", "unused"), "");
    EXPECT_EQ(view.statuses, (Strings{"EP1 Checking if patent exists (Espacenet site)",
                                      "EP1 Patent not found (Espacenet site)"}));
    EXPECT_EQ(view.processEventsCount, 4);
    EXPECT_EQ(f.Inet1.URL, "");
    EXPECT_EQ(f.Inet1.RequestTimeout, 60);
    tsupport::write_file(home.home() + "/pdf/EP1.pdf", "");
    EXPECT_EQ(newespacenet_download(f, patR, "c:\\pdf\\EP1.pdf", "unused"), "c:\\pdf\\EP1.pdf");
    EXPECT_EQ(view.statuses.back(), "EP1 Downloaded from cache");
    EXPECT_TRUE(server.requests().empty());
    // The fake would have seen one: the control still reaches it.
    server.route("worldwide.espacenet.com", "/", tsupport::Reply::text("page"));
    EXPECT_EQ(f.Inet1.OpenURL("http://worldwide.espacenet.com/"), "page");
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST(RetrievalSetup, ReferenceFolderNames)
{
    const std::pair<const char*, const char*> cases[] = {
        {"ACME/2009 Q1", "ACME2009_Q1"},
        {"a.b,c@d:e", "abcde"},
        {"a\\b / c", "ab__c"},
        {"x . y", "x__y"},
        {"", ""},
        {"Plain", "Plain"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(reference_folder_name(in), out) << in;
}

TEST(RetrievalSetup, UpperCaseBeyondAscii)
{
    const std::pair<const char*, const char*> cases[] = {
        {"M\xC3\xBCller & S\xC3\xB6hne", "M\xC3\x9CLLER & S\xC3\x96HNE"}, // "Müller & Söhne"
        {"case 3", "CASE 3"},
        {"\xCF\x89\xD1\x8F\xC3\xA9", "\xCE\xA9\xD0\xAF\xC3\x89"}, // omega, ya, e acute
        {"stra\xC3\x9F"
         "e",
         "STRA\xC3\x9F"
         "E"},                                    // sharp s has no capital of its own
        {"\xF0\x90\x90\xA8", "\xF0\x90\x90\x80"}, // a letter beyond 16 bits
        // Bytes that are no UTF-8 stay as they are: a cut, an overlong and a surrogate sequence.
        {"a\xC3", "A\xC3"},
        {"\xC0\xA1x", "\xC0\xA1X"},
        {"\xED\xA0\x80y", "\xED\xA0\x80Y"},
        {"\xFF", "\xFF"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(upper_text(in), out) << in;
}

// A reference typed in either letter case finds the folder that one of its spellings made.
TEST(RetrievalSetup, ReferenceFolderOfEitherLetterCase)
{
    tsupport::TestHome home;
    const std::string pdf = home.home() + "/pdf/";
    for (const char* folder : {"case_3", "Old_Case", "OLD_CASE", "m\xC3\xBCller_&_s\xC3\xB6hne"})
        std::filesystem::create_directories(pdf + folder);
    tsupport::write_file(pdf + "a_file", "");
    const std::pair<const char*, const char*> cases[] = {
        {"CASE 3", "case_3"},
        {"Case 3", "case_3"},
        {"case 3", "case_3"},
        {"old case", "OLD_CASE"}, // of several spellings the same one every time
        {"Old Case", "Old_Case"}, // the exact one first
        {"M\xC3\x9CLLER & S\xC3\x96HNE", "m\xC3\xBCller_&_s\xC3\xB6hne"},
        {"A FILE", "A_FILE"}, // a file is no folder of the reference
        {"new 1", "new_1"},
        {"", ""},
    };
    for (const auto& [reference, name] : cases)
        EXPECT_EQ(reference_folder_in("c:\\pdf\\", reference), name) << reference;

    FakeForm1View view;
    Form1 f(view);
    const RetrievalFolders r = setup_retrieval_folders(f, "CASE 3");
    EXPECT_EQ(r.outputFolder, "c:\\pdf\\case_3\\");
    EXPECT_EQ(f.outFolder, "c:\\pdf\\case_3\\");
    EXPECT_FALSE(std::filesystem::exists(pdf + "CASE_3"));
}

TEST(RetrievalSetup, TempStampAndRandomNumbers)
{
    reset_program_rnd();
    std::vector<int> first;
    for (int i = 0; i < 200; ++i) {
        const int r = draw_random_1000();
        EXPECT_GE(r, 1);
        EXPECT_LE(r, 1000);
        first.push_back(r);
    }
    reset_program_rnd();
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(draw_random_1000(), first[i]); // the same sequence every start
    EXPECT_GT(std::set<int>(first.begin(), first.end()).size(), 150u);

    const std::string stamp = temp_stamp(417);
    EXPECT_EQ(stamp.find_first_of("/\\ .,@:"), std::string::npos) << stamp;
    EXPECT_EQ(stamp.substr(stamp.size() - 3), "417");
    EXPECT_NE(temp_stamp(1), temp_stamp(2));
    EXPECT_EQ(with_backslash("c:\\temp"), "c:\\temp\\");
    EXPECT_EQ(with_backslash("c:\\temp\\"), "c:\\temp\\");
}

TEST(RetrievalSetup, FoldersAndOutFolder)
{
    tsupport::TestHome home;
    FakeForm1View view;
    Form1 f(view);
    reg_create_key(kSettingsKey);
    reg_set_value(kSettingsKey, "TEMPDIR", "c:\\t1\\");
    reg_set_value(kSettingsKey, "PDFDIR", "c:\\p1");
    f.outFolder = "stale";
    RetrievalFolders r = setup_retrieval_folders(f, "");
    EXPECT_EQ(r.tempFolder, "c:\\t1\\");
    EXPECT_EQ(r.pdfFolder, "c:\\p1\\");
    EXPECT_EQ(r.outputFolder, "c:\\p1\\");
    EXPECT_EQ(f.outFolder, "");
    EXPECT_EQ(r.tempPrefix.rfind("c:\\t1\\", 0), 0u);
    r = setup_retrieval_folders(f, "R 1");
    EXPECT_EQ(r.outputFolder, "c:\\p1\\R_1\\");
    EXPECT_EQ(f.outFolder, "c:\\p1\\R_1\\");
    EXPECT_TRUE(std::filesystem::is_directory(home.home() + "/p1/R_1"));
    EXPECT_TRUE(std::filesystem::is_directory(home.home() + "/t1"));
}

// ---- the document cache through the fake server --------------------------------------------------

// A PDF of `size` bytes whose page-count text is "3 Pages".
// A real three-page document of exactly `size` bytes.
std::string pdf_of_size(std::size_t size)
{
    return tsupport::sized_pdf(size, 3);
}

class Cache : public ::testing::Test
{
  protected:
    tsupport::FakeServer server;
    std::unique_ptr<Retrieval> run;
    void SetUp() override
    {
        run.reset();
        run = std::make_unique<Retrieval>(server);
#ifdef SHELL_TEST_WITH_ASSEMBLY
        run->f.callees.pdfnumpages = pdfnumpages;
#endif
    }
    void cacheReply(const std::string& key, const std::string& reply)
    {
        server.route(hosts::kProductWeb, "/lookup/cache.asp?PN=" + key, tsupport::Reply::text(reply));
    }
    void document(const std::string& path, const std::string& bytes)
    {
        server.route("cache.example", path, tsupport::Reply::pdf(bytes));
    }
    std::string stored(const std::string& name)
    {
        return tsupport::read_file(run->home.home() + "/pdf/" + name);
    }
    std::string go(std::string patR)
    {
        std::string ref;
        default_download(run->f, patR, ref);
        return patR;
    }
};

TEST_F(Cache, HitWithTheShortUsKey)
{
    cacheReply("US2004123456", "HTTP://CACHE.EXAMPLE/docs/US2004123456.PDF\r\n");
    document("/docs/us2004123456.pdf", pdf_of_size(3002));
    EXPECT_EQ(go("us20040123456"), "US20040123456");
    EXPECT_EQ(stored("US20040123456.pdf"), pdf_of_size(3002));
    EXPECT_TRUE(run->rec.calls.empty());
    EXPECT_EQ(reportText, line("US20040123456", "Retrieved from cache (3 Pages )"));
    const auto reqs = server.requests(hosts::kProductWeb);
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].query, "PN=US20040123456");
    EXPECT_EQ(reqs[1].query, "PN=US2004123456");
    EXPECT_EQ(server.requests("cache.example").size(), 1u);
    const auto& s = run->view.statuses;
    EXPECT_NE(std::find(s.begin(), s.end(), "US20040123456 Downloading from Quorvane"), s.end());
    EXPECT_EQ(s.back(), "US20040123456 Retrieved from cache");
    // The record in the job log holds the page count of the stored file.
    EXPECT_NE(tsupport::read_file(run->home.home() + "/pdf/bnslog.csv")
                  .find("\"US20040123456\",\"\",\"Retrieved from cache (3 Pages )\""),
              std::string::npos);
}

TEST_F(Cache, ThroughAProxyThatAsksForItsAccount)
{
    // The cache request carries no prefix in its URL; the account still reaches the proxy.
    reg_set_value(kSettingsKey, "PROXYUSERID", "cache:pa/ss?#@");
    server.requireProxyAuth("Basic", "cache", "pa/ss?#");
    cacheReply("EP1234567", "http://cache.example/ep1234567.pdf");
    document("/ep1234567.pdf", pdf_of_size(3002));
    go("EP1234567");
    EXPECT_EQ(stored("EP1234567.pdf"), pdf_of_size(3002));
    const auto asked = tsupport::answered(server.requests());
    ASSERT_EQ(asked.size(), 2u);
    for (const auto& r : asked) {
        EXPECT_EQ(r.header("Proxy-Authorization"), "Basic Y2FjaGU6cGEvc3M/Iw=="); // cache:pa/ss?#
        EXPECT_EQ(r.target.find("pa/ss"), std::string::npos) << r.target;
    }
}

TEST_F(Cache, TwelveCharacterUsNumberGetsNoSecondRequest)
{
    go("US2004123456");
    EXPECT_EQ(server.requests(hosts::kProductWeb).size(), 1u);
}

TEST_F(Cache, SizeThreshold)
{
    cacheReply("EP1234567", "http://cache.example/ep1234567.pdf");
    document("/ep1234567.pdf", pdf_of_size(3001));
    go("EP1234567");
    EXPECT_FALSE(tsupport::file_exists(run->home.home() + "/pdf/EP1234567.pdf"));
    EXPECT_FALSE(run->rec.calls.empty());                      // the route stage ran
    EXPECT_EQ(server.requests(hosts::kProductWeb).size(), 1u); // no second request for a non-US number

    run.reset();
    run = std::make_unique<Retrieval>(server);
    document("/ep1234567.pdf", pdf_of_size(3002));
    go("EP1234567");
    EXPECT_EQ(stored("EP1234567.pdf").size(), 3002u);
    EXPECT_TRUE(run->rec.calls.empty());
    EXPECT_EQ(reportText.substr(0, 16 + 22), line("EP1234567", "Retrieved from cache (").substr(0, 38));
}

TEST_F(Cache, ErrorPageOverTheThresholdIsRefused)
{
    cacheReply("EP1234567", "http://cache.example/ep1234567.pdf");
    server.route("cache.example", "/ep1234567.pdf",
                 tsupport::Reply::text("<html>" + std::string(5000, 'e') + "</html>"));
    go("EP1234567");
    EXPECT_FALSE(tsupport::file_exists(run->home.home() + "/pdf/EP1234567.pdf"));
    EXPECT_FALSE(run->rec.calls.empty());
    // Nothing left beside it either: no part or temporary file of the refused reply, only the job log.
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(run->home.home() + "/pdf"))
        if (entry.path().filename() != "bnslog.csv")
            left.push_back(entry.path().filename().string());
    EXPECT_TRUE(left.empty()) << ::testing::PrintToString(left);
}

TEST_F(Cache, RepliesThatAreNotAccepted)
{
    // An "https://" link lacks "ttp://"; a reply without the file name; one with a link of another scheme.
    const std::pair<const char*, const char*> replies[] = {
        {"https://cache.example/ep1234567.pdf", "https"},
        {"http://cache.example/other.pdf", "wrong name"},
        {"cache.example/ep1234567.pdf", "no scheme"},
        {"file:///etc/ttp://1234567.pdf", "file scheme"},
    };
    for (const auto& [reply, why] : replies) {
        run.reset();
        run = std::make_unique<Retrieval>(server);
        server.clearRequests();
        cacheReply("EP1234567", reply);
        document("/ep1234567.pdf", pdf_of_size(4000));
        go("EP1234567");
        EXPECT_TRUE(server.requests("cache.example").empty()) << why;
        EXPECT_FALSE(tsupport::file_exists(run->home.home() + "/pdf/EP1234567.pdf")) << why;
        EXPECT_FALSE(run->rec.calls.empty()) << why;
    }
}

TEST_F(Cache, FailedCacheRequestGoesOnToTheRoutes)
{
    server.route(hosts::kProductWeb, "/lookup/cache.asp", tsupport::Reply::dropped());
    go("EP1234567");
    EXPECT_EQ(run->rec.calls.front(), "pubserver EP1234567|" + t("EP1234567"));
}

} // namespace
