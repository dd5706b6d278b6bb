// The default retriever hands a number it did not get to the national retriever of its country, which
// writes the record. When the maker's document cache named the document and it could not be written, or
// did not come whole, that stands over the national retriever's weaker word, whatever the office said:
// a write error over a download error, over an office that does not answer, over a miss.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "lookup_env.h"
#include "retrieval/national/hosts.h"
#include "shell/default_download.h"

namespace
{

// Larger than every size test of these routes.
const std::string& good_pdf()
{
    // Built once on first call and shared by every case, so each row serves the same 9000 bytes
    // and the returned reference stays valid for the whole run.
    static const std::string pdf = tsupport::sized_pdf(9000);
    return pdf;
}

// The first 4500 of good_pdf's 9000 bytes: a reply that starts as a PDF but is cut short, used
// where an office's failed document is a truncated file rather than an error status.
tsupport::Reply cut_pdf()
{
    return tsupport::Reply::pdf(good_pdf().substr(0, good_pdf().size() / 2));
}

// kOffices lists every outcome so that params() can loop over them; a new outcome needs its own
// entry here and a name in office_name.
enum class Office { lacksIt, doesNotAnswer, documentFails, delivers };
const Office kOffices[] = {Office::lacksIt, Office::doesNotAnswer, Office::documentFails, Office::delivers};

// The returned text becomes part of a test name, so it must keep to letters, digits and
// underscores; the empty string after the switch is reached only for a value outside the four
// outcomes.
const char* office_name(Office o)
{
    switch (o) {
    case Office::lacksIt:
        return "OfficeLacksIt";
    case Office::doesNotAnswer:
        return "OfficeDoesNotAnswer";
    case Office::documentFails:
        return "OfficeDocumentFails";
    case Office::delivers:
        return "OfficeDelivers";
    }
    return "";
}

// One row per national retriever; its number, as passed to default_download, also begins with the
// country code that the table test matches against.
struct National {
    const char* name;
    const char* number;
    // The office's replies for the outcome.
    std::function<void(LookupEnv&, Office)> serve;
    // What the route itself records for a document that did not come whole.
    const char* ownDownloadFailure;
    // The office has no lookup: its word that it lacks the document is a failed download of its own.
    bool lackIsOwnDownloadFailure = false;
};

// Each serve lambda routes only what the given outcome needs, so any host or path it leaves out
// answers 404, which the Rupto and Uspto rows rely on for their lack of the document.
const std::vector<National>& nationals()
{
    static const std::vector<National> all = {
        {"Cipo", "CA2123456",
         [](LookupEnv& env, Office o) {
             // The listing links the cover page relatively, and the retriever is expected to
             // resolve it to this longer path under another root.
             const std::string summary = "/cipo/cpd/en/patent/2123456/summary.html";
             const std::string cover = "/opic-cipo/cpd/en/patent/2123456/page/2123456_20080115_coverpage.pdf";
             const auto listing =
                 tsupport::Reply::text("<a href=\"page/2123456_20080115_coverpage.pdf\">Cover</a>");
             switch (o) {
             case Office::lacksIt:
                 env.server.route(hosts::kCipo, summary, tsupport::Reply::text("<html>No match</html>"));
                 break;
             case Office::doesNotAnswer:
                 env.server.route(hosts::kCipo, summary, tsupport::Reply::dropped());
                 break;
             case Office::documentFails:
                 env.server.route(hosts::kCipo, summary, listing);
                 env.server.route(hosts::kCipo, cover, tsupport::Reply::error(500));
                 break;
             case Office::delivers:
                 env.server.route(hosts::kCipo, summary, listing);
                 // The join rewrites the section: its page must take room of its own.
                 env.server.route(hosts::kCipo, cover, tsupport::Reply::pdf(long_page("Cover")));
                 break;
             }
         },
         "Download error (CA2123456)"},
        {"IpAustralia", "AU123456",
         [](LookupEnv& env, Office o) {
             const std::string search = "/aub/aub_pages_1.process_simple_search";
             const std::string full = "/aub/pdf/AU123456/full.pdf";
             const auto listing =
                 tsupport::Reply::text("<a href=\"pdf/AU123456/full.pdf\">Full Document</A> [1]");
             switch (o) {
             case Office::lacksIt:
                 env.server.route(hosts::kIpAustralia, search,
                                  tsupport::Reply::text("<html>No match</html>"));
                 break;
             case Office::doesNotAnswer:
                 env.server.route(hosts::kIpAustralia, search, tsupport::Reply::dropped());
                 break;
             case Office::documentFails:
                 env.server.route(hosts::kIpAustralia, search, listing);
                 env.server.route(hosts::kIpAustralia, full, tsupport::Reply::error(500));
                 break;
             case Office::delivers:
                 env.server.route(hosts::kIpAustralia, search, listing);
                 env.server.route(hosts::kIpAustralia, full, tsupport::Reply::pdf(good_pdf()));
                 break;
             }
         },
         "Download error (AU123456)"},
        {"Oepm", "ES2123456",
         [](LookupEnv& env, Office o) {
             const std::string doc = "/pdf/ES/ES-2123456.pdf";
             const auto listing = tsupport::Reply::text("<a href=\"" + doc + "\">PDF</a>");
             switch (o) {
             case Office::lacksIt:
                 env.server.route(hosts::kLookup, "/espdf.asp",
                                  tsupport::Reply::text("<html>No match</html>"));
                 break;
             case Office::doesNotAnswer:
                 env.server.route(hosts::kLookup, "/espdf.asp", tsupport::Reply::dropped());
                 break;
             case Office::documentFails:
                 env.server.route(hosts::kLookup, "/espdf.asp", listing);
                 env.server.route(hosts::kOepm, doc, tsupport::Reply::error(500));
                 break;
             case Office::delivers:
                 env.server.route(hosts::kLookup, "/espdf.asp", listing);
                 env.server.route(hosts::kOepm, doc, tsupport::Reply::pdf(good_pdf()));
                 break;
             }
         },
         "Download error (ES2123456)"},
        {"Kipris", "KR1020050012345",
         [](LookupEnv& env, Office o) {
             // The sibling lookup's record carries the application number; lacksIt answers an
             // empty XML instead, so the office itself is never reached in that case.
             const auto record = tsupport::Reply::text("<B211EP TYPE=\"original\">20050012345</B211EP>");
             const auto biblio =
                 tsupport::Reply::text("<a href=\"1020050012345.pdf?method=fullText\">PDF</a>");
             const std::string doc = "/engpat/1020050012345.pdf";
             switch (o) {
             case Office::lacksIt:
                 env.server.route(hosts::kSibling, "/getimg/getapkr.asp", tsupport::Reply::text("<xml/>"));
                 break;
             case Office::doesNotAnswer:
                 env.server.route(hosts::kSibling, "/getimg/getapkr.asp", record);
                 env.server.route(hosts::kKipris, "/engpat/biblio/biblioMain_pdfAcrobat.jsp",
                                  tsupport::Reply::dropped());
                 break;
             // Both outcomes share the lookup and listing and differ only in the document reply:
             // whole for delivers, cut short for documentFails.
             case Office::documentFails:
             case Office::delivers:
                 env.server.route(hosts::kSibling, "/getimg/getapkr.asp", record);
                 env.server.route(hosts::kKipris, "/engpat/biblio/biblioMain_pdfAcrobat.jsp", biblio);
                 env.server.route(hosts::kKipris, doc,
                                  o == Office::delivers ? tsupport::Reply::pdf(good_pdf()) : cut_pdf());
                 break;
             }
         },
         "Download error (KR1020050012345)"},
        {"Rupto", "RU2258034",
         [](LookupEnv& env, Office o) {
             const std::string doc = "/rupatimage/0/2000000/2200000/2250000/2258000/2258034.pdf";
             switch (o) {
             case Office::lacksIt:
                 // No route is set, so the document request gets 404; with
                 // lackIsOwnDownloadFailure true this is recorded as the route's own download
                 // failure.
                 break; // every request answers 404
             case Office::doesNotAnswer:
                 env.server.route(hosts::kRupto, doc, tsupport::Reply::dropped());
                 break;
             case Office::documentFails:
                 env.server.route(hosts::kRupto, doc, cut_pdf());
                 break;
             case Office::delivers:
                 env.server.route(hosts::kRupto, doc, tsupport::Reply::pdf(good_pdf()));
                 break;
             }
         },
         "Download error (RU2258034)", true},
        {"Uspto", "US4500000",
         [](LookupEnv& env, Office o) {
             const std::string doc = "/fdd/00/000/045/0.pdf";
             switch (o) {
             // As for Rupto, the 404 of the missing route stands for the lack, and expected_record
             // maps it to "US4500000 Error in download".
             case Office::lacksIt:
                 break;
             case Office::doesNotAnswer:
                 env.server.route(hosts::kUsptoGrantImages1, doc, tsupport::Reply::dropped());
                 break;
             case Office::documentFails:
                 env.server.route(hosts::kUsptoGrantImages1, doc, cut_pdf());
                 break;
             case Office::delivers:
                 env.server.route(hosts::kUsptoGrantImages1, doc, tsupport::Reply::pdf(good_pdf()));
                 break;
             }
         },
         "US4500000 Error in download", true},
    };
    return all;
}

// The failure the document cache route leaves behind before the handover: a whole document that
// cannot be written, or a 500 reply.
enum class Note { writeError, downloadError };

struct Param {
    std::size_t national;
    Note note;
    Office office;
};

using tsupport::lower;

// Precedence, from strongest: a noted write error, then the office's delivery, then the office's
// own download failure, then the noted download error. For example, Uspto with downloadError and
// lacksIt gives "US4500000 Error in download", while Cipo in the same case gives "Download error
// (CA2123456)", and doesNotAnswer always falls through to the last line.
std::string expected_record(const National& n, Note note, Office office)
{
    const std::string number = n.number;
    // The noted document is written nowhere: the office's own copy goes to the same name.
    if (note == Note::writeError)
        return "Write error (" + number + ")";
    // Only reached with a noted download error: a delivered office copy outranks it, since nothing
    // had been written under the name.
    if (office == Office::delivers)
        return "Downloaded (1 Pages )";
    if (office == Office::documentFails || (office == Office::lacksIt && n.lackIsOwnDownloadFailure))
        return n.ownDownloadFailure;
    return "Download error (" + number + ")";
}

class NotedFailureHandover : public ::testing::TestWithParam<Param>
{
};

// Each case sets up the cache route first and then the office, then runs one default_download and
// checks that exactly one record was written.
TEST_P(NotedFailureHandover, TheStrongerFailureIsRecorded)
{
    const National& n = nationals()[GetParam().national];
    const Note note = GetParam().note;
    const Office office = GetParam().office;
    LookupEnv env;
    env.form.callees = real_callees();
    env.view.check1 = false;
    make_dir(env.pdfDir());
    make_dir(env.tempDir());
    // The one path that both the cache and the office copy would be written to.
    const std::string file = env.pdf(std::string(n.number) + ".pdf");

    // The maker's document cache names the document; it cannot be put in place, or does not come whole.
    const std::string link = "http://cache.example/" + lower(n.number) + ".pdf";
    env.server.route(hosts::kProductWeb, "/lookup/cache.asp", tsupport::Reply::text(link));
    // A directory in place of the file makes the write fail while the cache's document still comes
    // whole; otherwise the cache answers 500 so the document never comes.
    if (note == Note::writeError) {
        make_dir(file);
        env.server.route("cache.example", "/" + lower(n.number) + ".pdf", tsupport::Reply::pdf(good_pdf()));
    } else {
        env.server.route("cache.example", "/" + lower(n.number) + ".pdf", tsupport::Reply::error(500));
    }
    n.serve(env, office);

    std::string number = n.number, reference;
    // The reference output is not examined; only the record, the files and the server's requests
    // are.
    default_download(env.form, number, reference);

    // Proves the cache route really reached its download, so the expected record is the result of
    // a noted failure and not of a route that was skipped.
    EXPECT_FALSE(env.server.requests("cache.example", "/" + lower(n.number) + ".pdf").empty());
    const auto log = log_records(env.log());
    ASSERT_EQ(log.size(), 1u) << env.log();
    EXPECT_EQ(log[0].patent, n.number);
    EXPECT_EQ(log[0].result, expected_record(n, note, office));
    // The directory stays empty: neither the cache's document nor the office's copy was put inside
    // it.
    if (note == Note::writeError) {
        EXPECT_TRUE(std::filesystem::is_directory(file));
        EXPECT_TRUE(std::filesystem::is_empty(file));
    } else {
        // The file exists only when the office delivers; a cache reply of 500 leaves nothing at
        // the name.
        EXPECT_EQ(tsupport::file_exists(file), office == Office::delivers);
    }
    // Temporary names beginning with the document's name and a dot must all be gone, whichever
    // outcome the run had.
    EXPECT_EQ(files_starting(env.pdfDir(), std::string(n.number) + ".pdf."), std::vector<std::string>{});
    EXPECT_EQ(env.form.routeResult, "") << "a note is for its own number only";
}

// Six rows times two notes times four outcomes gives 48 cases.
std::vector<Param> params()
{
    std::vector<Param> out;
    for (std::size_t r = 0; r < nationals().size(); ++r)
        for (Note note : {Note::writeError, Note::downloadError})
            for (Office office : kOffices)
                out.push_back({r, note, office});
    return out;
}

// The default retriever's own list of the national retrievers it hands numbers to: each has its rows.
TEST(NotedFailureHandoverTable, EveryNationalOfTheDefaultRetrieverHasItsRows)
{
    // rfind with position 0 is a starts-with test, so "AU" finds the row "AU123456"; a country
    // added to the default retriever's handover list without a row here makes this test fail.
    for (const NationalHandover& h : national_handovers()) {
        const bool listed = std::any_of(nationals().begin(), nationals().end(), [&](const National& n) {
            return std::string(n.number).rfind(h.country, 0) == 0;
        });
        EXPECT_TRUE(listed) << h.country << " is handed numbers but has no row here";
    }
}

// Names read like "Cipo_WriteErrorNoted_OfficeLacksIt", built from the row, the note and
// office_name.
INSTANTIATE_TEST_SUITE_P(EveryNationalRetriever, NotedFailureHandover, ::testing::ValuesIn(params()),
                         [](const ::testing::TestParamInfo<Param>& info) {
                             return std::string(nationals()[info.param.national].name) + "_" +
                                    (info.param.note == Note::writeError ? "WriteErrorNoted_"
                                                                         : "DownloadErrorNoted_") +
                                    office_name(info.param.office);
                         });

} // namespace
