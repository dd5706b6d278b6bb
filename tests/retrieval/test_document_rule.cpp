// The acceptance rule for fetched documents: the rule itself on real files, the status test of the
// document request, and one table across every retriever that stores a file, each run once into an empty
// folder and once over a file a PDF reader opens but the rule does not take (which must survive a
// failed fetch).
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "assembly/marqel.h"
#include "lookup_env.h"
#include "platform/files.h"
#include "platform/inet.h"
#include "retrieval/national/hosts.h"
#include "retrieval/national/skeleton.h"
#include "retrieval/retrievers.h"
#include "shell/default_download.h"

namespace
{

const std::string kBom = "\xEF\xBB\xBF";

// A real document well above every size test of the retrievers (8001 bytes is the largest).
const std::string& good_pdf()
{
    static const std::string pdf = tsupport::text_pdf("Good document", 150);
    return pdf;
}

// What a busy office answers: a doctype, a tag with attributes, and a body longer than any size test.
std::string busy_page()
{
    return "<!DOCTYPE html>\n<html lang=\"en\"><head><title>Service unavailable</title></head><body>" +
           std::string(12000, 'w') + "</body></html>";
}

// ---- the rule on files -----------------------------------------------------------------------------

struct StoreCase {
    const char* name;
    std::string bytes;
    skeleton::Stored result;
    std::string stored; // the file afterwards when it is a document
};

TEST(DocumentRule, StoresOnlyWhatTheLibraryReadsAndKeepsTheEarlierFileOtherwise)
{
    RetrievalEnv env;
    make_dir(env.pdfDir());
    const std::string& pdf = good_pdf();
    const std::string filler(1019, ' ');
    const std::vector<StoreCase> cases = {
        {"whole document", pdf, skeleton::Stored::document, pdf},
        {"header after a byte-order mark", kBom + pdf, skeleton::Stored::document, pdf},
        {"header after CR LF", "\r\n" + pdf, skeleton::Stored::document, pdf},
        {"header ending at byte 1024", filler + pdf, skeleton::Stored::document, pdf},
        {"header beyond byte 1024", filler + " " + pdf, skeleton::Stored::rejected, ""},
        {"error page", busy_page(), skeleton::Stored::rejected, ""},
        {"document cut short", pdf.substr(0, pdf.size() / 2), skeleton::Stored::rejected, ""},
        {"header alone", "%PDF-1.4\n" + std::string(5000, 'x'), skeleton::Stored::rejected, ""},
        {"nothing", "", skeleton::Stored::rejected, ""},
    };
    const std::string path = "c:\\pdf\\X1.pdf";
    const std::string native = env.pdfDir() + "/X1.pdf";
    const std::string earlier = tsupport::text_pdf("Earlier", 2);
    for (const StoreCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(native.c_str());
        EXPECT_EQ(skeleton::store_document(path, c.bytes), c.result);
        EXPECT_EQ(tsupport::file_exists(native), c.result == skeleton::Stored::document);
        EXPECT_EQ(skeleton::is_document(path), c.result == skeleton::Stored::document);

        ASSERT_TRUE(tsupport::write_file(native, earlier));
        EXPECT_EQ(skeleton::store_document(path, c.bytes), c.result);
        EXPECT_EQ(tsupport::read_file(native), c.result == skeleton::Stored::document ? c.stored : earlier);
        EXPECT_EQ(files_starting(env.pdfDir(), "X1.pdf."), std::vector<std::string>{}) << "temporary left";
    }
}

TEST(DocumentRule, ReplacementKeepsTheModeAndTheLinkAndAFolderThatTakesNoFileIsReported)
{
    RetrievalEnv env;
    make_dir(env.pdfDir());
    make_dir(env.home.root() + "/store");
    const std::string real = env.home.root() + "/store/real.pdf";
    ASSERT_TRUE(tsupport::write_file(real, tsupport::text_pdf("Earlier", 2)));
    ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
    ASSERT_EQ(::symlink(real.c_str(), (env.pdfDir() + "/L1.pdf").c_str()), 0);

    EXPECT_EQ(skeleton::store_document("c:\\pdf\\L1.pdf", good_pdf()), skeleton::Stored::document);
    struct stat st {
    };
    ASSERT_EQ(::lstat((env.pdfDir() + "/L1.pdf").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(tsupport::read_file(real), good_pdf());
    ASSERT_EQ(::stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    EXPECT_EQ(skeleton::store_document("c:\\pdf\\missing\\X.pdf", good_pdf()), skeleton::Stored::unwritten);
}

TEST(DocumentRule, LibraryOutputReplacesTheTargetOnlyWithAPage)
{
    RetrievalEnv env;
    make_dir(env.pdfDir());
    const std::string target = "c:\\pdf\\J1.pdf";
    const std::string earlier = tsupport::text_pdf("Earlier", 2);
    ASSERT_TRUE(tsupport::write_file(env.pdfDir() + "/J1.pdf", earlier));
    const std::string finished = skeleton::temporary_beside(target);
    EXPECT_NE(finished.substr(finished.size() - 4), ".pdf") << "never a .pdf name";
    const std::string nativeFinished = env.pdfDir() + "/" + finished.substr(std::string("c:\\pdf\\").size());

    // The library's own output without a page is no document.
    marqel::docRelease(marqel::docNew(finished));
    ASSERT_TRUE(tsupport::file_exists(nativeFinished));
    EXPECT_FALSE(skeleton::commit_document(finished, target));
    EXPECT_FALSE(tsupport::file_exists(nativeFinished));
    EXPECT_EQ(tsupport::read_file(env.pdfDir() + "/J1.pdf"), earlier);

    ASSERT_TRUE(tsupport::write_file(nativeFinished, good_pdf()));
    EXPECT_TRUE(skeleton::commit_document(finished, target));
    EXPECT_EQ(tsupport::read_file(env.pdfDir() + "/J1.pdf"), good_pdf());
    EXPECT_TRUE(files_starting(env.pdfDir(), "J1.pdf.").empty());
    EXPECT_FALSE(skeleton::commit_document(finished, target)) << "nothing finished";
}

TEST(DocumentRule, OnlyASuccessStatusGivesADocumentReply)
{
    RetrievalEnv env;
    const std::pair<tsupport::Reply, bool> cases[] = {
        {tsupport::Reply::pdf(good_pdf()), true},
        {tsupport::Reply::redirect("http://docs.example/ok"), true},
        {tsupport::Reply::text(good_pdf(), 203), true},
        {tsupport::Reply::text(busy_page(), 429), false},
        {tsupport::Reply::text(good_pdf(), 500), false},
        {tsupport::Reply::text(good_pdf(), 404), false},
        {tsupport::Reply::text("moved", 304), false},
        {tsupport::Reply::dropped(), false},
    };
    env.server.route("docs.example", "/ok", tsupport::Reply::pdf(good_pdf()));
    for (const auto& [reply, taken] : cases) {
        SCOPED_TRACE(reply.status);
        env.server.route("docs.example", "/doc.pdf", reply);
        const auto bytes = skeleton::document_request(env.form.Inet1, "http://docs.example/doc.pdf");
        EXPECT_EQ(bytes.has_value(), taken);
        if (bytes) {
            EXPECT_EQ(*bytes, good_pdf());
        }
    }
}

// ---- every retriever that stores a file -------------------------------------------------------------

struct Fixture;

struct Fetcher {
    const char* name;
    const char* file;   // the document in the PDF folder, without ".pdf"
    bool wholeReply;    // stores the reply itself; false: joins the pages or sections it fetched
    bool route;         // a lookup route: it returns the target path when it found the document
    const char* good;   // the record of a document ("" for a prefix check of "Downloaded ("); null: none
    const char* failed; // the record of a failure; null: the retriever writes none
    std::function<void(Fixture&, const tsupport::Reply&)> serve;
    std::function<std::string(Fixture&)> run; // a route's result; "" for a retriever
};

struct Case {
    const char* name;
    std::function<tsupport::Reply()> reply;
    bool document;     // a retriever that stores the reply keeps it
    bool pageDocument; // one that joins pages keeps them (they keep their own checks)
    bool forPages;     // the case applies to retrievers that join pages
};

struct Fixture {
    LookupEnv env;
    HandoverCallees stand_ins;
    Fixture()
    {
        env.form.callees = stand_ins.make();
        env.view.check1 = false;
        make_dir(env.pdfDir());
        make_dir(env.tempDir());
    }
    std::string retrieve(void (*retriever)(Form1&, std::string&, std::string&), std::string number)
    {
        std::string reference;
        retriever(env.form, number, reference);
        return "";
    }
};

std::string cipo_summary()
{
    return "<html><h1>Patent 1234567</h1><a href=\"page/1234567_20080115_coverpage.pdf\">Cover</a>\n"
           "<a href=\"page/1234567_20080115_claims.pdf\">Claims</a></html>";
}

const std::vector<Fetcher>& fetchers()
{
    static const std::vector<Fetcher> all = {
        {"Uspto", "US4500000", true, false, "", "US4500000 Error in download",
         [](Fixture& x, const tsupport::Reply& r) {
             x.env.server.route(hosts::kUsptoGrantImages1, "/fdd/00/000/045/0.pdf", r);
         },
         [](Fixture& x) { return x.retrieve(uspto_download, "US4500000"); }},
        {"IpAustralia", "AU123456", true, false, "", "Download error (AU123456)",
         [](Fixture& x, const tsupport::Reply& r) {
             x.env.server.route(
                 hosts::kIpAustralia, "/aub/aub_pages_1.process_simple_search",
                 tsupport::Reply::text("<a href=\"pdf/AU123456/full.pdf\">Full Document</A> [60]"));
             x.env.server.route(hosts::kIpAustralia, "/aub/pdf/AU123456/full.pdf", r);
         },
         [](Fixture& x) { return x.retrieve(ipaustralia_download, "AU123456"); }},
        {"Epoline", "FWEP05123456", true, false, " Downloaded (File Wrapper)", "Record not found",
         [](Fixture& x, const tsupport::Reply& r) {
             x.env.server.route(
                 hosts::kEpoline, "/view/GetDossier",
                 tsupport::Reply::text("<h1>EP05123456</h1>updateTotalDownloadSize(this.checked,12)"));
             x.env.server.route(hosts::kEpoline, "/download/ShowPdfBook", r);
         },
         [](Fixture& x) { return x.retrieve(epoline_download, "FWEP05123456"); }},
        {"Inpi", "FR1234567", true, false, "Downloaded (INPI)", "Download error (FR1234567)",
         [](Fixture& x, const tsupport::Reply& r) {
             x.env.server.route(hosts::kInpi, "/brevet/cgi-bin/BRVinpi.cgi",
                                tsupport::Reply::text("<a href=\"/brevet/pdf/FR1234567.pdf\">PDF</a>"));
             x.env.server.route(hosts::kInpi, "/brevet/pdf/FR1234567.pdf", r);
         },
         [](Fixture& x) { return x.retrieve(inpi_download, "FR1234567"); }},
        {"DepatisAlone", "DE19999998A1", true, false, "", nullptr,
         [](Fixture& x, const tsupport::Reply& r) {
             x.env.server.route(hosts::kSibling, "/getimg/depatispdf.asp", r);
         },
         [](Fixture& x) {
             std::string number = "DE19999998A1", reference;
             int flag = 0;
             depatis_download(x.env.form, number, reference, flag);
             return std::string();
         }},
        {"DepatisHandingOver", "DE19999998A1", true, false, "", "Not found (Patent not found)",
         [](Fixture& x, const tsupport::Reply& r) {
             x.env.server.route(hosts::kSibling, "/getimg/depatispdf.asp", r);
         },
         [](Fixture& x) {
             std::string number = "DE19999998A1", reference;
             int flag = -1;
             depatis_download(x.env.form, number, reference, flag);
             return std::string();
         }},
        {"Oepm", "ES2123456T3", true, false, "", "Download error (ES2123456T3)",
         [](Fixture& x, const tsupport::Reply& r) {
             x.env.server.route(hosts::kLookup, "/espdf.asp",
                                tsupport::Reply::text(std::string("<a href=\"http://") + hosts::kOepm +
                                                      "/pdf/ES/ES-2123456_T3.pdf\">PDF</a>"));
             x.env.server.route(hosts::kOepm, "/pdf/ES/ES-2123456_T3.pdf", r);
         },
         [](Fixture& x) { return x.retrieve(oepm_download, "ES2123456T3"); }},
        {"Rupto", "RU2258034", true, false, "", "Download error (RU2258034)",
         [](Fixture& x, const tsupport::Reply& r) {
             x.env.server.route(hosts::kRupto, "/rupatimage/0/2000000/2200000/2250000/2258000/2258034.pdf",
                                r);
         },
         [](Fixture& x) { return x.retrieve(rupto_download, "RU2258034"); }},
        {"Kipris", "KR1020050012345", true, false, "", "Download error (KR1020050012345)",
         [](Fixture& x, const tsupport::Reply& r) {
             x.env.server.route(hosts::kSibling, "/getimg/getapkr.asp",
                                tsupport::Reply::text("<B211EP TYPE=\"original\">20050012345</B211EP>"));
             x.env.server.route(
                 hosts::kKipris, "/engpat/biblio/biblioMain_pdfAcrobat.jsp",
                 tsupport::Reply::text("<a href=\"1020050012345.pdf?method=fullText\">PDF</a>"));
             x.env.server.route(hosts::kKipris, "/engpat/1020050012345.pdf", r);
         },
         [](Fixture& x) { return x.retrieve(kipris_download, "KR1020050012345"); }},
        {"Jpo", "JP2001123456A", true, false, "", nullptr,
         [](Fixture& x, const tsupport::Reply& r) {
             x.env.server.route(hosts::kLookup, "/jp.asp",
                                tsupport::Reply::text("at https://docs.example/jp.pdf"));
             x.env.server.route("docs.example", "/jp.pdf", r);
         },
         [](Fixture& x) { return x.retrieve(jpo_download, "JP2001123456A"); }},
        {"Wipo", "WO05012345A1", true, false, nullptr, nullptr,
         [](Fixture& x, const tsupport::Reply& r) {
             x.env.server.route(hosts::kLookup2, "/lookup/wipop2.asp",
                                tsupport::Reply::text("PAGES=1\r\nfiles.example/wo.pdf\r\n"));
             x.env.server.route("files.example", "/wo.pdf", r);
         },
         [](Fixture& x) { return x.retrieve(wipo_download, "WO05012345A1"); }},
        {"Pubserver", "EP1234567", true, true, nullptr, nullptr,
         [](Fixture& x, const tsupport::Reply& r) {
             x.env.server.route(hosts::kLookup, "/ps.asp",
                                tsupport::Reply::text("https://docs.example/ep.pdf"));
             x.env.server.route("docs.example", "/ep.pdf", r);
         },
         [](Fixture& x) {
             std::string number = "EP1234567";
             return pubserver_download(x.env.form, number, "c:\\pdf\\EP1234567.pdf", "");
         }},
        {"DocumentCache", "EP1234567", true, false, "Retrieved from cache (", "Not found (Patent not found)",
         [](Fixture& x, const tsupport::Reply& r) {
             x.env.server.route(hosts::kProductWeb, "/lookup/cache.asp",
                                tsupport::Reply::text("http://cache.example/ep1234567.pdf"));
             x.env.server.route("cache.example", "/ep1234567.pdf", r);
         },
         [](Fixture& x) { return x.retrieve(default_download, "EP1234567"); }},
        {"Cipo", "CA1234567", false, false, "", "Download error (CA1234567)",
         [](Fixture& x, const tsupport::Reply& r) {
             x.env.server.route(hosts::kCipo, "/cipo/cpd/en/patent/1234567/summary.html",
                                tsupport::Reply::text(cipo_summary()));
             x.env.server.routePrefix(hosts::kCipo, "/opic-cipo/cpd/en/patent/1234567/page/", r);
         },
         [](Fixture& x) { return x.retrieve(cipo_download, "CA1234567"); }},
        {"Frbdoc", "FR2900000B", false, true, nullptr, nullptr,
         [](Fixture& x, const tsupport::Reply& r) {
             x.env.server.route(hosts::kLookup, "/frbdoc.asp",
                                tsupport::Reply::text("files.example/FR2900000B1/p1.pdf\r\n"
                                                      "files.example/FR2900000B1/p2.pdf\r\n"));
             x.env.server.routePrefix("files.example", "/FR2900000B1/", r);
         },
         [](Fixture& x) {
             std::string number = "FR2900000B";
             return frbdoc_download(x.env.form, number, "c:\\pdf\\FR2900000B.pdf", "c:\\temp\\stampF");
         }},
        {"PageSet", "EP1234567", false, true, nullptr, nullptr,
         [](Fixture& x, const tsupport::Reply& r) {
             x.env.server.route(hosts::kLookup, "/bnsinfo.asp", tsupport::Reply::text("OK@x@SET9@2@@@@@"));
             x.env.server.routePrefix(hosts::kLookup, "/bns.asp?ID=SET9&PG=", r);
         },
         [](Fixture& x) {
             std::string number = "EP1234567";
             return bns_download(x.env.form, number, "c:\\pdf\\EP1234567.pdf", "c:\\temp\\stampB");
         }},
        {"EspacenetPages", "EP2222222", false, false, "", "Not found ",
         [](Fixture& x, const tsupport::Reply& r) {
             x.env.server.route(hosts::kEspacenet, "/pdfdoc?RPN=EP2222222",
                                tsupport::Reply::pdf(tsupport::text_pdf("tree", 2)));
             x.env.server.routePrefix(hosts::kEspacenet, "/pdfdoc?RPN=EP2222222&F=64", r);
         },
         [](Fixture& x) { return x.retrieve(pdfdoc_download, "EP2222222"); }},
    };
    return all;
}

const std::vector<Case>& cases()
{
    static const std::vector<Case> all = {
        {"GoodDocument", [] { return tsupport::Reply::pdf(good_pdf()); }, true, true, true},
        {"ErrorStatusWithALongHtmlBody", [] { return tsupport::Reply::text(busy_page(), 503); }, false, false,
         true},
        {"HtmlPageOverTheSizeTest", [] { return tsupport::Reply::text(busy_page()); }, false, false, true},
        {"TruncatedPdf", [] { return tsupport::Reply::pdf(good_pdf().substr(0, good_pdf().size() / 2)); },
         false, false, true},
        {"HeaderAfterAByteOrderMark", [] { return tsupport::Reply::pdf(kBom + good_pdf()); }, true, false,
         true},
        // Only the status tells this one apart; pages keep their own checks, so it is asked of documents.
        {"ErrorStatusWithAPdfBody",
         [] {
             tsupport::Reply r = tsupport::Reply::pdf(good_pdf());
             r.status = 500;
             return r;
         },
         false, false, false},
    };
    return all;
}

struct Param {
    std::size_t fetcher, kase;
};

void PrintTo(const Param& p, std::ostream* os)
{
    *os << fetchers()[p.fetcher].name << " " << cases()[p.kase].name;
}

std::vector<Param> params()
{
    std::vector<Param> out;
    for (std::size_t f = 0; f < fetchers().size(); ++f)
        for (std::size_t c = 0; c < cases().size(); ++c)
            if (fetchers()[f].wholeReply || cases()[c].forPages)
                out.push_back({f, c});
    return out;
}

class StoredDocuments : public ::testing::TestWithParam<Param>
{
};

TEST_P(StoredDocuments, FileLeftAndRecordWritten)
{
    const Fetcher& fetcher = fetchers()[GetParam().fetcher];
    const Case& c = cases()[GetParam().kase];
    const bool document = fetcher.wholeReply ? c.document : c.pageDocument;
    // A file a PDF reader opens, but the rule does not take: it is fetched again and must outlive a failure.
    const std::string earlier = kBom + tsupport::text_pdf("Earlier", 60);

    for (const bool withEarlier : {false, true}) {
        SCOPED_TRACE(withEarlier ? "over an earlier file" : "into an empty folder");
        Fixture x;
        const std::string file = x.env.pdf(std::string(fetcher.file) + ".pdf");
        if (withEarlier) {
            ASSERT_TRUE(tsupport::write_file(file, earlier));
        }
        fetcher.serve(x, c.reply());
        const std::string routeResult = fetcher.run(x);

        if (document) {
            ASSERT_TRUE(tsupport::file_exists(file));
            EXPECT_GT(tsupport::pdf_page_count(file), 0);
            EXPECT_TRUE(skeleton::is_document("c:\\pdf\\" + std::string(fetcher.file) + ".pdf"));
            if (fetcher.wholeReply) {
                EXPECT_EQ(tsupport::read_file(file), good_pdf()); // from its header on
            }
        } else if (withEarlier) {
            EXPECT_EQ(tsupport::read_file(file), earlier);
        } else {
            EXPECT_FALSE(tsupport::file_exists(file));
        }
        if (fetcher.route) {
            EXPECT_EQ(routeResult, document ? "c:\\pdf\\" + std::string(fetcher.file) + ".pdf" : "");
        }
        EXPECT_TRUE(files_starting(x.env.pdfDir(), std::string(fetcher.file) + ".pdf.").empty())
            << "temporary file left";

        const auto log = log_records(x.env.log());
        const char* expected = document ? fetcher.good : fetcher.failed;
        if (!expected) {
            EXPECT_TRUE(log.empty()) << x.env.log();
            continue;
        }
        ASSERT_EQ(log.size(), 1u) << x.env.log();
        if (document && !*expected) {
            EXPECT_EQ(log[0].result.rfind("Downloaded (", 0), 0u) << log[0].result;
        } else if (document) {
            EXPECT_EQ(log[0].result.rfind(expected, 0), 0u) << log[0].result;
        } else {
            EXPECT_EQ(log[0].result, expected);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryRetriever, StoredDocuments, ::testing::ValuesIn(params()),
                         [](const ::testing::TestParamInfo<Param>& info) {
                             return std::string(fetchers()[info.param.fetcher].name) + "_" +
                                    cases()[info.param.kase].name;
                         });

} // namespace
