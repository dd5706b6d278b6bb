// The order driver: pass 1 normalisation, pass 2 routing, the end of an order and the front-page pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "fake_form1_view.h"
#include "fixtures.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/settings.h"
#include "recording_callees.h"
#include "shell/joblog.h"
#include "shell/order_driver.h"

namespace
{

// What the system says of a file made in /proc/self, a folder that takes none.
const std::string kProcReason = ": No such file or directory";

struct Case {
    const char* in;
    const char* out;
};

TEST(Pass1, EpAndWoRules)
{
    const Case cases[] = {
        // EP: a final "A", then "A1", then "A2" go; other kind codes stay; any case, blanks, "-", "/".
        {"ep 1234567 a", "EP1234567"},
        {"EP1234567A1", "EP1234567"},
        {"EP-1234567/A2", "EP1234567"},
        {"EP1234567A2A", "EP1234567"},    // "A" dropped, then "A2"
        {"EP1234567A1A2", "EP1234567A1"}, // the "A2" test comes last
        {"EP1234567B1", "EP1234567B1"},
        {"EP1234567A3", "EP1234567A3"},
        {"  EP 1 234 567  ", "EP1234567"},
        // WO: four-digit year shortened, serial stripped to 5 and padded, widened by the year.
        {"WO2001/012345", "WO0112345"},
        {"WO2004/012345", "WO04012345"},
        {"WO02/51230", "WO0251230"},
        {"WO02/51231", "WO02051231"},
        {"WO02/99999", "WO02099999"},
        {"WO00/12345", "WO0012345"},
        {"WO01/99999", "WO0199999"},
        {"WO03/12345", "WO03012345"},
        {"WO69/12345", "WO69012345"},
        {"WO70/12345", "WO7012345"},
        {"WO99/12345", "WO9912345"},
        {"WO05/12", "WO05000012"}, // padded to 5, then widened
        {"WO99/12", "WO9900012"},
        {"WO01/12", "WO0100012"},
        {"WO02/12", "WO0200012"},
        {"WO05/0000012345", "WO05012345"},   // at most 5 zeros stripped, down to 5 characters
        {"WO05/123456", "WO05123456"},       // 6 characters: not widened
        {"WO2004/012345A1", "WO04012345A1"}, // a kind code: only the "WO20" rule
        {"WO04/12A1", "WO0412A1"},
        {"WOXX12", "WOXX000012"}, // a third character that is no digit counts as 0 to 6
        {"US5123456", "US5123456"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(normalise_order_line(clean_order_line(upper_ascii(c.in))), c.out) << c.in;
}

TEST(Pass1, WholeList)
{
    // Upper case, LF alone joins two lines, every line (empty ones too) ends with CR LF.
    EXPECT_EQ(normalise_order_list("ep1a\r\nwo2001/012345\r\n\r\nus1\nus2"),
              "EP1\r\nWO0112345\r\n\r\nUS1US2\r\n");
    EXPECT_EQ(normalise_order_list(""), "");
    EXPECT_EQ(normalise_order_list("   "), "");
    EXPECT_EQ(normalise_order_list("EP1\r\n"), "EP1\r\n\r\n");
}

TEST(Pass1, InvisibleSeparatorsAndTabs)
{
    // Copies from spreadsheets, word processors and web pages; every list ends as pass 1 writes it back.
    const Case cases[] = {
        {"EP5555555\tEP1234567", "EP5555555\r\nEP1234567\r\n"}, // a TAB is a line break
        {"EP1\t\tEP2\t", "EP1\r\n\r\nEP2\r\n\r\n"},
        // A cell that is a country code of two letters is one number with the cell of digits after it.
        {"EP\t1234567", "EP1234567\r\n"},
        {"ep \t 1234567 a1", "EP1234567\r\n"},
        {"EP\t1234567\tUS\t5,000,000", "EP1234567\r\nUS5000000\r\n"},
        {"EP\t\t1234567", "EP1234567\r\n"}, // an empty column between parts nothing
        {"EP1234567\tDE\t1234567", "EP1234567\r\nDE1234567\r\n"},
        {"EP\tEP1234567", "EP\r\nEP1234567\r\n"}, // a number of its own: the code stands alone
        {"EP\t", "EP\r\n\r\n"},
        {"E1\t234", "E1\r\n234\r\n"},
        {"EP\r\n1234567", "EP\r\n1234567\r\n"}, // rows never join
        {"\xC2\xA0"
         "EP1234567\xC2\xA0",
         "EP1234567\r\n"}, // U+00A0 no-break space
        {"\xE2\x80\x8B"
         "EP1234567",
         "EP1234567\r\n"}, // U+200B zero-width space
        {"EP\xE2\x80\x80"
         "1234567\xE2\x80\x8A"
         "A1",
         "EP1234567\r\n"}, // U+2000, U+200A: then "A1" goes
        {"EP1\xE2\x80\x8C"
         "2\xE2\x80\x8D"
         "3\xE2\x81\xA0"
         "4",
         "EP1234\r\n"}, // U+200C, U+200D, U+2060
        {"EP1\xE2\x80\xAF"
         "2\xE2\x81\x9F"
         "3",
         "EP123\r\n"}, // U+202F, U+205F
        {"\xE3\x80\x80"
         "EP1\xEF\xBB\xBF"
         "2",
         "EP12\r\n"},                           // U+3000, U+FEFF
        {"EP9999999\xC2\xAD", "EP9999999\r\n"}, // U+00AD soft hyphen, as word processors copy it
        {"EP1\xC2\xAD"
         "2\xE2\x80\xA8"
         "3\xE2\x80\xA9"
         "4\xE1\x9A\x80"
         "5",
         "EP12345\r\n"}, // U+00AD, U+2028, U+2029, U+1680
        {"EP1\xC2\xA0\r\n\xE2\x80\x8B"
         "wo2001/012345",
         "EP1\r\nWO0112345\r\n"},
        // Neighbours of those characters are no blanks and stay, as do cut sequences at the end.
        {"EP1\xE2\x80\x8E", "EP1\xE2\x80\x8E\r\n"}, // U+200E
        {"EP1\xE2\x81\xA1", "EP1\xE2\x81\xA1\r\n"}, // U+2061
        {"EP1\xC2\xA1", "EP1\xC2\xA1\r\n"},         // U+00A1
        {"EP1\xC2\xAC", "EP1\xC2\xAC\r\n"},         // U+00AC
        {"EP1\xE2\x80\xA7", "EP1\xE2\x80\xA7\r\n"}, // U+2027
        {"EP1\xE1\x9A\x81", "EP1\xE1\x9A\x81\r\n"}, // U+1681
        {"EP1\xE2\x80", "EP1\xE2\x80\r\n"},
        {"EP1\xC2", "EP1\xC2\r\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(normalise_order_list(c.in), c.out) << c.in;
}

struct RouteCase {
    const char* line;
    bool depatis;
    Route route;
    const char* number;
};

TEST(Pass2, RoutingTable)
{
    const RouteCase cases[] = {
        {"AUA2004100000", false, Route::IpAustralia, "AUA2004100000"},
        {"AU2004100000", false, Route::Default, "AU2004100000"},
        {"1234567", false, Route::Uspto, "US1234567"},
        {"8123456", false, Route::Uspto, "US8123456"},
        {"9123456", false, Route::Default, "9123456"},
        {"0123456", false, Route::Default, "0123456"},
        {"*US5000000", false, Route::Uspto, "US5000000"},
        {"USA20010000044", false, Route::Uspto, "USA20010000044"},
        {"US5000000", false, Route::Default, "US5000000"},
        {"CN1234567A", false, Route::Sipo, "CN1234567A"},
        {"FW05123456", false, Route::Epoline, "FW05123456"},
        {"PW1234567", false, Route::Epoline, "PW1234567"},
        {"FR2812345", false, Route::Inpi, "FR2812345"},
        {"MT2004123456", false, Route::Mt, "MT2004123456"},
        {"JP2004123456MT", false, Route::Mt, "JP2004123456MT"},
        {"JP2004123456", false, Route::Default, "JP2004123456"},
        {"#DE1234567", false, Route::DepatisHash, "DE1234567"},
        {"#DE1234567", true, Route::DepatisHash, "DE1234567"},
        {"DE1234567", true, Route::DepatisBox, "DE1234567"},
        {"EP1234567", true, Route::DepatisBox, "EP1234567"},
        {"WO0112345", true, Route::DepatisBox, "WO0112345"},
        {"JP2004123456", true, Route::DepatisBox, "JP2004123456"},
        {"1234567", true, Route::Uspto, "US1234567"},
        {"CN1", true, Route::Sipo, "CN1"},
        {"EP1234567", false, Route::Default, "EP1234567"},
        {"DE", false, Route::None, "DE"},
        {"1", false, Route::None, "1"},
        {"", true, Route::None, ""},
    };
    for (const RouteCase& c : cases) {
        const Routing r = route_order_line(c.line, c.depatis);
        EXPECT_EQ(r.route, c.route) << c.line;
        if (r.route != Route::None) {
            EXPECT_EQ(r.number, c.number) << c.line;
        }
    }
}

class OrderTest : public ::testing::Test
{
  protected:
    tsupport::TestHome home;
    FakeForm1View view;
    Form1 f{view};
    RecordingCallees rec;

    void SetUp() override
    {
        f.callees = rec.make();
        std::filesystem::create_directories(home.home() + "/pdf");
    }
    std::string pdf(const std::string& name) { return home.home() + "/pdf/" + name; }
};

TEST_F(OrderTest, RoutesEachNumberOnceWithTheTrimmedReference)
{
    view.list =
        "aua2004100000\r\n1234567\r\n*us5000000\r\nusa20010000044\r\ncn1234567\r\nfw05123456\r\npw1\r\n"
        "fr2812345\r\nmt2004\r\njp2004123456mt\r\n#de1234567\r\nep1234567a1\r\nx\r\n\r\nwo2001/012345";
    view.reference = "  ACME 1  ";
    run_order(f);
    const std::vector<std::string> expected = {
        "ipaustralia AUA2004100000|ACME 1",
        "uspto US1234567|ACME 1",
        "uspto US5000000|ACME 1",
        "uspto USA20010000044|ACME 1",
        "sipo CN1234567|ACME 1",
        "epoline FW05123456|ACME 1",
        "epoline PW1|ACME 1",
        "inpi FR2812345|ACME 1",
        "mt MT2004|ACME 1",
        "mt JP2004123456MT|ACME 1",
        "depatis DE1234567|ACME 1|0",
        "default EP1234567|ACME 1",
        "default WO0112345|ACME 1",
    };
    EXPECT_EQ(rec.calls, expected);
    // The list was written back normalised; the short line stays in it.
    EXPECT_NE(view.list.find("EP1234567\r\nX\r\n\r\nWO0112345\r\n"), std::string::npos);
}

TEST_F(OrderTest, CopiedSeparatorsNeverReachTheNumberHandedOver)
{
    view.list = "EP5555555\tEP1234567\r\n\xC2\xA0"
                "DE1234567\r\n\xE2\x80\x8B"
                "1234567\t\xE3\x80\x80";
    run_order(f);
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"default EP5555555|", "default EP1234567|",
                                                   "default DE1234567|", "uspto US1234567|"}));
}

TEST_F(OrderTest, DepatisBoxTakesEveryOtherwiseUnroutedNumber)
{
    view.list = "EP1\r\nWO0112345\r\nJP2004123456\r\nUS5000000\r\n1234567";
    view.depatis = true;
    run_order(f);
    const std::vector<std::string> expected = {"depatis EP1||-1", "depatis WO0112345||-1",
                                               "depatis JP2004123456||-1", "depatis US5000000||-1",
                                               "uspto US1234567|"};
    EXPECT_EQ(rec.calls, expected);
}

TEST_F(OrderTest, ControlsDisabledAndRestoredInOrderAndReportOpened)
{
    view.list = "EP1234567";
    run_order(f);
    const std::vector<std::string> expected = {
        "show cancel",    "disable Command1", "disable mmenu",   "disable meed", "disable mhelp",
        "disable tmen",   "disable fmam",     "disable importw", "report",       "enable mmenu",
        "enable meed",    "enable mhelp",     "enable tmen",     "enable fmam",  "enable Command1",
        "enable importw", "hide cancel"};
    EXPECT_EQ(view.events, expected);
    // No reference and no retriever output folder: the job folder is the PDF folder with "\".
    EXPECT_EQ(jobFolder, "c:\\pdf\\");
    EXPECT_EQ(f.outFolder, "c:\\pdf\\");
}

TEST_F(OrderTest, JobFolderFromTheLastRetrieval)
{
    view.list = "EP1\r\nEP2";
    rec.actions["default"] = [](Form1& form, std::string& patR) {
        form.outFolder = "c:\\pdf\\REF_" + patR + "\\";
    };
    run_order(f);
    EXPECT_EQ(jobFolder, "c:\\pdf\\REF_EP2\\");
}

TEST_F(OrderTest, EmptyListStillOpensTheReport)
{
    reportText = "old";
    run_order(f);
    EXPECT_TRUE(rec.calls.empty());
    EXPECT_EQ(view.reportCount, 1);
    EXPECT_EQ(reportText, "");
}

TEST_F(OrderTest, CancelMidOrderStopsRoutingAndOpensNoReport)
{
    view.list = "EP1\r\nEP2\r\nEP3";
    view.fp = true;
    rec.actions["default"] = [this](Form1& form, std::string& patR) {
        if (patR == "EP1")
            view.onProcessEvents = [&form] { form.jobCancelled = true; }; // "Cancel Job" clicked
        form.DoEvents(1);
    };
    run_order(f);
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"default EP1|"}));
    EXPECT_EQ(view.reportCount, 0);
    EXPECT_EQ(view.events.back(), "hide cancel");
    EXPECT_EQ(jobFolder, "c:\\pdf\\");
}

TEST_F(OrderTest, ReferenceKeptForEveryRetrieverAlthoughTheLogCleansItsCopy)
{
    view.list = "EP1\r\nEP2";
    view.reference = "A\"B";
    f.callees.defaultRetriever = [this](Form1& form, std::string& patR, std::string& RefR) {
        rec.calls.push_back(patR + "|" + RefR);
        std::string result = "x";
        form.writelog(patR, RefR, result);
    };
    run_order(f);
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"EP1|A\"B", "EP2|A\"B"}));
}

TEST_F(OrderTest, FrontPagePassLines)
{
    // Documents the retrievers left: a front page already made, a whole document, nothing, a US number
    // typed as digits, a number a retriever changed (kind code taken off), an "FP_" number.
    tsupport::write_file(pdf("FP_EP1.pdf"), "%PDF-1.4 fp");
    tsupport::write_file(pdf("EP2.pdf"), "%PDF-1.4 doc");
    tsupport::write_file(pdf("US1234567.pdf"), "%PDF-1.4 us");
    tsupport::write_file(pdf("EP5.pdf"), "%PDF-1.4 ep5");
    tsupport::write_file(pdf("FP_AUA2004100000.pdf"), "%PDF-1.4 au");
    view.list = "EP1\r\nEP2\r\nEP3\r\n1234567\r\nEP5B\r\nAUA2004100000\r\nXY";
    view.fp = true;
    rec.actions["default"] = [](Form1&, std::string& patR) {
        if (patR == "EP5B")
            patR = "EP5";
    };
    rec.actions["ipaustralia"] = [](Form1&, std::string& patR) { patR = "FP_" + patR; };
    rec.onPdf2fp = [](const std::string& src, const std::string& fp) {
        tsupport::write_file(native_path(fp), tsupport::read_file(native_path(src)));
    };
    run_order(f);
    EXPECT_EQ(reportText, "FP_EP1  \tFront page\r\n"
                          "FP_EP2  \tFront page\r\n"
                          "EP3  \tNOT FOUND\r\n"
                          "FP_US1234567  \tFront page\r\n"
                          "FP_EP5  \tFront page\r\n"
                          "FP_AUA2004100000  \tFront page\r\n");
    // Copies only where none was there.
    int copies = 0;
    for (const std::string& c : rec.calls)
        copies += c.rfind("pdf2fp ", 0) == 0;
    EXPECT_EQ(copies, 3);
    EXPECT_TRUE(tsupport::file_exists(pdf("FP_EP2.pdf")));
    EXPECT_TRUE(tsupport::file_exists(pdf("FP_US1234567.pdf")));
    EXPECT_TRUE(tsupport::file_exists(pdf("FP_EP5.pdf")));
    EXPECT_EQ(view.reportCount, 1);
}

TEST_F(OrderTest, FrontPagePassWithoutLibraryStillSaysFrontPage)
{
    tsupport::write_file(pdf("EP2.pdf"), "%PDF-1.4 doc");
    view.list = "EP2";
    view.fp = true;
    run_order(f);
    EXPECT_EQ(reportText, "FP_EP2  \tFront page\r\n");
}

// A front page that a full disk does not take is no front page: its line says the write error, as the
// job log says one, and opens the whole document; once there is room the copy is made.
TEST_F(OrderTest, AFrontPageThatDoesNotFitIsAWriteError)
{
    tsupport::SmallDisk disk;
    if (!disk.mounted())
        GTEST_SKIP() << "a tmpfs cannot be mounted here";
    reg_create_key(kSettingsKey);
    reg_set_value(kSettingsKey, "PDFDIR", disk.path());
    ASSERT_TRUE(tsupport::write_file(disk.file("EP2.pdf"), tsupport::text_pdf("Page", 3)));
    ASSERT_TRUE(disk.fill());
    view.list = "EP2";
    view.fp = true;
    f.callees.pdf2fp = nullptr; // the library's copy
    run_order(f);
    EXPECT_EQ(reportText, "EP2  \tWrite error (EP2)\r\n");
    EXPECT_FALSE(tsupport::file_exists(disk.file("FP_EP2.pdf")));

    disk.makeRoom();
    run_order(f);
    EXPECT_EQ(reportText, "FP_EP2  \tFront page\r\n");
    EXPECT_EQ(tsupport::pdf_page_count(disk.file("FP_EP2.pdf")), 1);
}

TEST_F(OrderTest, FrontPagePassUsesTheReferenceFolder)
{
    reg_create_key(kSettingsKey);
    view.list = "EP2";
    view.fp = true;
    rec.actions["default"] = [this](Form1& form, std::string&) {
        form.outFolder = "c:\\pdf\\R1\\";
        tsupport::write_file(pdf("R1/FP_EP2.pdf"), "%PDF");
    };
    std::filesystem::create_directories(pdf("R1"));
    run_order(f);
    EXPECT_EQ(jobFolder, "c:\\pdf\\R1\\");
    EXPECT_EQ(reportText, "FP_EP2  \tFront page\r\n");
}

// Each number's start line comes before its retriever runs, its end line holds the text of its record;
// it counts as with a document only when the record says one came and the file it names is there.
TEST_F(OrderTest, ProgressLinesAndTheNumbersWithADocument)
{
    struct Case {
        const char* line;
        const char* loggedAs; // the number the retriever records ("" for no record)
        const char* result;
        const char* file; // what it leaves in the PDF folder ("" for nothing)
        bool came;
    };
    const Case cases[] = {
        {"EP1", "EP1", "Downloaded (3 Pages )", "EP1.pdf", true},
        {"EP2", "EP2", "Downloaded (3 Pages )", "", false}, // said so, left nothing
        {"EP3", "EP3", "Not found (Patent not found)", "EP3.pdf", false},
        {"EP4", "EP4B1", "Retrieved from cache (3 Pages )", "EP4B1.pdf", true}, // the recorded number
        {"FW5", "FW5", " Downloaded (File Wrapper)", "FW5.pdf", true},
        {"MT2004", "MT2004", "Translated (2004 )", "MT2004.htm", true},
        {"EP6", "", "", "", false},
        {"EP7", "EP7", "Write error \"EP7\"\r\n", "", false},
    };
    std::string list;
    for (const Case& c : cases)
        list += std::string(c.line) + "\r\nX\r\n"; // short lines are no numbers
    view.list = list;
    int at = 0;
    auto retriever = [&](Form1& form, std::string& patR) {
        const Case& c = cases[at++];
        ASSERT_FALSE(view.progress.empty());
        EXPECT_EQ(view.progress.back(), "[" + std::to_string(at) + "/8] " + c.line); // before its requests
        if (*c.file)
            tsupport::write_file(pdf(c.file), "%PDF-1.4");
        if (*c.loggedAs) {
            std::string number = c.loggedAs, ref, result = c.result;
            form.writelog(number, ref, result);
        }
        (void)patR;
    };
    for (const char* name : {"default", "epoline", "mt"})
        rec.actions[name] = retriever;
    run_order(f);
    const std::vector<std::string> expected = {
        "[1/8] EP1",
        "[1/8] EP1 Downloaded (3 Pages )",
        "[2/8] EP2",
        "[2/8] EP2 Downloaded (3 Pages )",
        "[3/8] EP3",
        "[3/8] EP3 Not found (Patent not found)",
        "[4/8] EP4",
        "[4/8] EP4 Retrieved from cache (3 Pages )",
        "[5/8] FW5",
        "[5/8] FW5  Downloaded (File Wrapper)",
        "[6/8] MT2004",
        "[6/8] MT2004 Translated (2004 )",
        "[7/8] EP6",
        "[7/8] EP6 (no job-log record)",
        "[8/8] EP7",
        "[8/8] EP7 Write error  EP7   ", // as the record holds it
        "8 numbers: 4 with a document, 4 without",
    };
    EXPECT_EQ(view.progress, expected);
    EXPECT_EQ(f.orderNumbers, 8);
    EXPECT_EQ(f.orderDocuments, 4);

    // In a reference folder: the output folder of the retrieval is where the document is looked for.
    FakeForm1View v;
    Form1 form(v);
    RecordingCallees r;
    form.callees = r.make();
    std::filesystem::create_directories(home.home() + "/pdf/REF");
    r.actions["default"] = [&](Form1& ff, std::string& patR) {
        ff.outFolder = "c:\\pdf\\REF\\";
        tsupport::write_file(home.home() + "/pdf/REF/" + patR + ".pdf", "%PDF-1.4");
        std::string ref = "REF", result = "Downloaded (3 Pages )";
        ff.writelog(patR, ref, result);
    };
    v.list = "EP8";
    v.reference = "REF";
    run_order(form);
    EXPECT_EQ(v.progress.back(), "1 number: 1 with a document, 0 without");
}

// The folders of an order that cannot be created or written: one box, and no order at all; every folder
// is judged before any is made, so a refused order makes none of them.
TEST_F(OrderTest, FoldersThatCannotBeWrittenStopTheOrderBeforeItStarts)
{
    const std::string h = home.home();
    tsupport::write_file(h + "/a file", "");
    tsupport::write_file(h + "/pdf/taken", "");
    struct {
        const char* pdfdir;
        const char* reference;
        std::string box;
        const char* tempdir = "c:\\temp";
    } cases[] = {
        {"~/a file/pdf", "", "The PDF folder cannot be created: " + h + "/a file/pdf: Not a directory"},
        {"/proc/self", "",
         "The PDF folder cannot be written: /proc/self" + kProcReason}, // exists, no file can be made
        {"~/a file/pdf", "REF",
         "The PDF folder cannot be created: " + h + "/a file/pdf: Not a directory"}, // said once
        {"c:\\pdf", " taken ", "The reference folder is not a folder: " + h + "/pdf/taken"},
        {"c:\\pdf", "", "The temporary folder cannot be created: " + h + "/a file/temp: Not a directory",
         "c:\\a file\\temp"},
        {"c:\\pdf", "", "The temporary folder cannot be written: /proc/self" + kProcReason, "/proc/self"},
        {"/proc/self", "", "The PDF folder cannot be written: /proc/self" + kProcReason,
         "/proc/self"}, // one box
        {"c:\\pdf", "New Ref", "The temporary folder is not a folder: " + h + "/a file", "c:\\a file"},
        {"c:\\new pdf", "New Ref",
         "The temporary folder cannot be created: " + h + "/a file/temp: Not a directory",
         "c:\\a file\\temp"},
        {"c:\\pdf", "New Ref", "The temporary folder cannot be written: /proc/self" + kProcReason,
         "/proc/self"},
        {"c:\\a file", "", "The PDF folder is not a folder: " + h + "/a file"},
    };
    reg_create_key(kSettingsKey);
    for (const auto& c : cases) {
        FakeForm1View v;
        Form1 form(v);
        RecordingCallees r;
        form.callees = r.make();
        reg_set_value(kSettingsKey, "PDFDIR", c.pdfdir);
        reg_set_value(kSettingsKey, "TEMPDIR", c.tempdir);
        v.list = "ep1234567a1\r\nUS5000000";
        v.reference = c.reference;
        reportText = "the last order's";
        run_order(form);
        EXPECT_EQ(v.boxTexts(), std::vector<std::string>{c.box}) << c.pdfdir;
        ASSERT_EQ(v.boxes.size(), 1u);
        EXPECT_EQ(v.boxes[0].title, "Tessarindle Desktop");
        EXPECT_TRUE(form.storageFailed);
        EXPECT_TRUE(r.calls.empty()) << c.pdfdir;
        EXPECT_TRUE(v.events.empty()) << c.pdfdir; // no control changed, no report
        EXPECT_EQ(v.list, "ep1234567a1\r\nUS5000000");
        EXPECT_EQ(reportText, "the last order's");
        EXPECT_FALSE(form.orderRunning);
    }
    EXPECT_FALSE(std::filesystem::exists(h + "/new pdf"));
    // Mended, the next click runs the order, and the check leaves nothing behind in any folder.
    reg_set_value(kSettingsKey, "PDFDIR", "c:\\pdf");
    reg_set_value(kSettingsKey, "TEMPDIR", "c:\\temp");
    view.list = "EP1";
    view.reference = "Job 1";
    run_order(f);
    EXPECT_TRUE(view.boxes.empty());
    EXPECT_EQ(rec.calls, std::vector<std::string>{"default EP1|Job 1"});
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::recursive_directory_iterator(h + "/pdf"))
        left.push_back(e.path().lexically_relative(h + "/pdf").string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"Job_1", "taken"}));
    EXPECT_TRUE(std::filesystem::is_empty(h + "/temp"));

    // Folders that go in folders still to be made are made in turn.
    reg_set_value(kSettingsKey, "PDFDIR", "c:\\nested");
    reg_set_value(kSettingsKey, "TEMPDIR", "c:\\nested\\Job_2\\temp");
    view.reference = "Job 2";
    run_order(f);
    EXPECT_TRUE(view.boxes.empty()) << view.boxTexts()[0];
    EXPECT_EQ(rec.calls.back(), "default EP1|Job 2");
    EXPECT_TRUE(std::filesystem::is_directory(h + "/nested/Job_2/temp"));
}

// On a read-only disk every folder's box gives the system's reason behind its path, whether the folder
// was to be made there or stands there and takes no file.
TEST_F(OrderTest, AFolderOnAReadOnlyDiskIsSaidWithTheReason)
{
    tsupport::SmallDisk disk;
    if (!disk.mounted())
        GTEST_SKIP() << "a tmpfs cannot be mounted here";
    std::filesystem::create_directories(disk.file("standing"));
    ASSERT_TRUE(disk.setReadOnly(true));
    std::filesystem::create_directory_symlink(disk.file("standing"), pdf("Ref"));
    const std::string d = disk.path(), ro = ": Read-only file system";
    const struct {
        std::string pdfdir, reference, tempdir, box;
    } cases[] = {
        {d + "/new", "", "c:\\temp", "The PDF folder cannot be created: " + d + "/new" + ro},
        {d + "/standing", "", "c:\\temp", "The PDF folder cannot be written: " + d + "/standing" + ro},
        {"c:\\pdf", "Ref", "c:\\temp", "The reference folder cannot be written: " + pdf("Ref") + ro},
        {"c:\\pdf", "", d + "/new", "The temporary folder cannot be created: " + d + "/new" + ro},
        {"c:\\pdf", "", d + "/standing", "The temporary folder cannot be written: " + d + "/standing" + ro},
    };
    reg_create_key(kSettingsKey);
    for (const auto& c : cases) {
        FakeForm1View v;
        Form1 form(v);
        RecordingCallees r;
        form.callees = r.make();
        reg_set_value(kSettingsKey, "PDFDIR", c.pdfdir);
        reg_set_value(kSettingsKey, "TEMPDIR", c.tempdir);
        v.list = "EP1";
        v.reference = c.reference;
        run_order(form);
        EXPECT_EQ(v.boxTexts(), std::vector<std::string>{c.box});
        EXPECT_TRUE(r.calls.empty()) << c.box;
    }
}

} // namespace
