// The file-wrapper retriever: page totals, estimates and selection strings of dossier pages; dossier
// page and book through the fake register server; not found, no reply, the book's check, and a good wrapper
// kept when a re-order fails.
#include "retrieval/national/epoline.h"

#include "national_env.h"
#include "retrieval/national/hosts.h"
#include "retrieval/retrievers.h"

namespace
{

// Wraps args in the onclick call that the selection parser looks for, so each case can state page
// counts the way a dossier page lists them.
std::string call(const std::string& args)
{
    return "<input onclick=\"updateTotalDownloadSize(" + args + ")\">";
}

TEST(EpolineRules, PageTotalsAndSelectionTable)
{
    // One dossier page and what must be derived from it: the page total, the size estimate text
    // and the sels tail of the book path.
    struct Case {
        std::string page;
        long long total;
        const char* estimate;
        const char* sels; // the query value of sels
    };
    // The sels value is "111" plus one "1" for every updateTotalDownloadSize call, whatever its
    // arguments. Only arguments that start exactly with "this.checked," and end in a lone integer
    // add to the total, and spaces around that integer are allowed. Each estimate here is the
    // total times 37.8 with the fraction dropped: 20 pages give 756, 7 give 264 and 2 give 75.
    const Case cases[] = {
        {"<html>EP05123456</html>", 0, "0", "111"},
        {call("this.checked,5") + call("this.checked,12") + call("this.checked,3"), 20, "756", "111111"},
        {call("this.checked,1"), 1, "37", "1111"},
        {call("this.checked, 7 "), 7, "264", "1111"},
        {call("document.x,9") + call("this.checked,2"), 2, "75",
         "11111"}, // no "this.checked," first: no pages
        {call("this.checked,abc") + call(" this.checked,4"), 0, "0", "11111"},
        {call("this.checked,4, 'x'"), 0, "0", "1111"},
        {"updateTotalDownloadSize(this.checked,6", 6, "226", "1111"}, // no ")": up to the end
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        const FileWrapperSelection s = epoline_selection(c.page);
        EXPECT_EQ(s.pageTotal, c.total);
        EXPECT_EQ(s.estimate, c.estimate);
        // The book path carries the dossier number passed in, never one read from the page.
        EXPECT_EQ(epoline_book_path("EP05123456", s),
                  std::string("/download/ShowPdfBook?lang=EN&dosnum=EP05123456&sels=") + c.sels);
    }
}

// Fixture with a fake server, view and form. Its page lists parts of 5, 12 and 3 pages, so the
// book is asked for with sels=111111 and the status shows 20 pages and 756kb.
class EpolineDownload : public ::testing::Test
{
  protected:
    RetrievalEnv env;
    // The h1 holds the number in lower case and the record is still found, so the number check on
    // the dossier page ignores case.
    const std::string page = "<html><h1>ep05123456</h1>" + call("this.checked,5") + call("this.checked,12") +
                             call("this.checked,3") + "</html>";
    const std::string bookTarget = "/download/ShowPdfBook?lang=EN&dosnum=EP05123456&sels=111111";
    // Where a download for name lands; by default this is the normalised dossier number.
    std::string doc(const std::string& name = "FWEP05123456") const
    {
        return env.pdfDir() + "/" + name + ".pdf";
    }
    std::vector<LogRecord> records() const { return log_records(env.log()); }
    // Clears requests, statuses and the log file, so a loop iteration sees only its own requests
    // and log records.
    void reset()
    {
        env.server.clearRequests();
        env.view.statuses.clear();
        std::remove((env.pdfDir() + "/bnslog.csv").c_str());
    }
};

TEST_F(EpolineDownload, DossierNumberFetchesTheWholeBook)
{
    // The book must reach the 1000-byte floor shown in BookCheckBySizeAndHtml, or it would be
    // refused.
    const std::string book = tsupport::text_pdf("File wrapper", 20);
    ASSERT_GE(book.size(), 1000u);
    env.server.route(hosts::kEpoline, "/view/GetDossier", tsupport::Reply::text(page));
    env.server.route(hosts::kEpoline, bookTarget, tsupport::Reply::pdf(book));
    // The lower-case, hyphenated number comes back upper case without the hyphen, and that form
    // names the file, the status lines and the log record.
    std::string number = "fw-ep05123456", reference;
    epoline_download(env.form, number, reference);

    EXPECT_EQ(number, "FWEP05123456");
    EXPECT_EQ(tsupport::pdf_page_count(doc()), 20);
    const auto dossier = env.server.requests(hosts::kEpoline, "/view/");
    ASSERT_EQ(dossier.size(), 1u);
    // A FW number asks for the dossier page by dosnum; the PW case below asks by pubnum.
    EXPECT_EQ(dossier[0].query, "dosnum=EP05123456&lang=EN");
    EXPECT_EQ(env.server.requests(hosts::kEpoline, "/download/").size(), 1u);
    const std::vector<std::string> expected = {"FWEP05123456 Checking if record exists",
                                               "FWEP05123456 Downloading please wait! (20 pages 756kb )",
                                               "FWEP05123456 Done"};
    EXPECT_EQ(env.view.statuses, expected);
    EXPECT_EQ(env.view.captions.front(), "FWEP05123456 (EPOLINE)");
    EXPECT_EQ(env.view.captionText, kIdleCaption);
    // The run must leave scratchText empty.
    EXPECT_TRUE(env.form.scratchText.empty());
    const auto log = records();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].patent, "FWEP05123456");
    EXPECT_EQ(log[0].result, " Downloaded (File Wrapper)");
}

TEST_F(EpolineDownload, PublicationNumberAsksByPubnumAndFetchesByDosnum)
{
    // This page has no selection calls, so the book path ends in sels=111 and the status shows 0
    // pages and 0kb. The number keeps its PW prefix in the file name.
    env.server.route(hosts::kEpoline, "/view/GetDossier", tsupport::Reply::text("<p>EP1234567</p>"));
    env.server.route(hosts::kEpoline, "/download/ShowPdfBook?lang=EN&dosnum=EP1234567&sels=111",
                     tsupport::Reply::pdf(tsupport::text_pdf("Book", 3)));
    std::string number = "PWEP1234567", reference;
    epoline_download(env.form, number, reference);
    EXPECT_EQ(env.server.requests(hosts::kEpoline, "/view/").at(0).query, "pubnum=EP1234567&lang=EN");
    EXPECT_EQ(tsupport::pdf_page_count(doc("PWEP1234567")), 3);
    EXPECT_TRUE(env.sawStatus("PWEP1234567 Downloading please wait! (0 pages 0kb )"));
}

TEST_F(EpolineDownload, DossierPageWithoutTheNumberIsNotFoundAndNoReplyATimeOut)
{
    // Both cases stop before any book request. The timeout text in the log lacks the number prefix
    // that the status line has.
    struct Case {
        tsupport::Reply reply;
        std::string status, result;
    };
    const Case cases[] = {
        {tsupport::Reply::text("<html>unknown</html>"), "FWEP05123456 Not found", "FWEP05123456 Not found"},
        {tsupport::Reply::dropped(), "FWEP05123456 - Timeout @ the EPOLINE server",
         "Timeout @ the EPOLINE server"},
    };
    for (const auto& [reply, status, result] : cases) {
        reset();
        env.server.route(hosts::kEpoline, "/view/GetDossier", reply);
        std::string number = "FWEP05123456", reference;
        epoline_download(env.form, number, reference);
        EXPECT_EQ(env.server.requests(hosts::kEpoline, "/download/").size(), 0u);
        EXPECT_EQ(env.view.statusText, status);
        const auto log = records();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].result, result);
    }
}

TEST_F(EpolineDownload, BookCheckBySizeAndHtml)
{
    env.server.route(hosts::kEpoline, "/view/GetDossier", tsupport::Reply::text(page));
    struct Case {
        std::string body;
        bool kept;
    };
    // 999 bytes fail and 1000 pass, so the floor includes 1000. An HTML tag anywhere in a body of
    // PDF size also fails, as do bodies that are not a PDF at all.
    const Case cases[] = {
        {tsupport::sized_pdf(999), false},
        {tsupport::sized_pdf(1000), true},
        {pdf_with_text_at(3000, 2000, "<Html>error</html>"), false}, // anywhere, any case
        {std::string(5000, 'x'), false},                             // no document
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body.size());
        reset();
        // Removing the target first makes file_exists show what this iteration kept, not a file
        // left by an earlier one.
        std::remove(doc().c_str());
        env.server.route(hosts::kEpoline, bookTarget, tsupport::Reply::bytes(c.body));
        std::string number = "FWEP05123456", reference;
        epoline_download(env.form, number, reference);
        EXPECT_EQ(tsupport::file_exists(doc()), c.kept);
        // The dossier page listed the record: a book that fails the check is no absence.
        EXPECT_EQ(env.view.statuses.back(),
                  c.kept ? "FWEP05123456 Done" : "FWEP05123456 - Download error (FWEP05123456)");
        EXPECT_EQ(records().at(0).result,
                  c.kept ? " Downloaded (File Wrapper)" : "Download error (FWEP05123456)");
    }
}

// An existing wrapper does not stop a new request. Every failing reply must leave the earlier
// bytes unchanged and log a download error.
TEST_F(EpolineDownload, FailedReorderKeepsTheWrapperFetchedBefore)
{
    make_dir(env.pdfDir());
    const std::string good = tsupport::text_pdf("Earlier wrapper", 12);
    ASSERT_TRUE(tsupport::write_file(doc(), good));
    env.server.route(hosts::kEpoline, "/view/GetDossier", tsupport::Reply::text(page));
    // Busy pages as the office sends them: a doctype and a tag with attributes, over the size test.
    const std::string busy =
        "<!DOCTYPE html>\n<html lang=\"en\"><body>" + std::string(2000, 'w') + "</body></html>";
    // A 40-page book cut at 3000 bytes passes the size floor but is not a whole document.
    tsupport::Reply cut = tsupport::Reply::pdf(tsupport::text_pdf("New wrapper", 40));
    cut.truncateAt = 3000;
    for (const tsupport::Reply& reply :
         {tsupport::Reply::dropped(), tsupport::Reply::text("<HTML>Service unavailable</HTML>"),
          tsupport::Reply::text(busy, 429), tsupport::Reply::text(busy), cut}) {
        reset();
        env.server.route(hosts::kEpoline, bookTarget, reply);
        std::string number = "FWEP05123456", reference;
        epoline_download(env.form, number, reference);
        EXPECT_EQ(env.server.requests(hosts::kEpoline, "/download/").size(), 1u) << "no cache test";
        EXPECT_EQ(tsupport::read_file(doc()), good);
        EXPECT_EQ(records().at(0).result, "Download error (FWEP05123456)");
    }
    // After the failed attempts, no file may remain whose name is the target name followed by a
    // dot suffix.
    EXPECT_TRUE(files_starting(env.pdfDir(), "FWEP05123456.pdf.").empty()) << "temporary file left";
}

TEST_F(EpolineDownload, CancelledJobLogsNothing)
{
    // With the job already cancelled, no route is set up; the run must still restore the idle
    // caption and write no log file.
    env.form.jobCancelled = true;
    std::string number = "FWEP05123456", reference;
    epoline_download(env.form, number, reference);
    EXPECT_EQ(env.view.statusText, "Job cancelled");
    EXPECT_FALSE(tsupport::file_exists(env.pdfDir() + "/bnslog.csv"));
    EXPECT_EQ(env.view.captionText, kIdleCaption);
}

} // namespace
