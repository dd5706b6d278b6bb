// The job log writer and the status line: report line, "bnslog.csv" records, "!!" splits, cleaning.
#include <gtest/gtest.h>

#include <QDateTime>
#include <filesystem>

#include "fake_form1_view.h"
#include "fixtures.h"
#include "platform/registry.h"
#include "platform/settings.h"
#include "shell/datetext.h"
#include "shell/joblog.h"

namespace
{

// Every test gets its own TestHome, a FakeForm1View and a Form1 bound to that view. Members are
// built in declaration order, so the view exists before Form1 takes it.
class JobLogTest : public ::testing::Test
{
  protected:
    tsupport::TestHome home;
    FakeForm1View view;
    Form1 f{view};

    // reportText is a global, not a fixture member, so it keeps whatever earlier tests wrote.
    // Clearing it here lets each test count only its own report lines.
    void SetUp() override { reportText.clear(); }
    // This is the default place of the log, used while no PDFDIR value is set.
    std::string log() { return tsupport::read_file(home.home() + "/pdf/bnslog.csv"); }
    // The texts are taken by value because writelog cleans its arguments in place. Literals can
    // then be passed, and the test's copies stay as given.
    void write(std::string pat, std::string ref, std::string fr) { f.writelog(pat, ref, fr); }
    // The records as Python's csv module reads them back, one line per row, fields joined by "|".
    std::string csvRows(const std::string& file = "")
    {
        // csv.reader takes quoting, embedded commas and CR LF as a CSV reader would. Each row
        // prints as its field count followed by every field but the first, so the date, which
        // changes with the clock, never enters the comparison.
        const auto r = tsupport::run_command({"python3", "-c",
                                              "import csv,sys\n"
                                              "with open(sys.argv[1], newline='', encoding='utf-8') as fh:\n"
                                              "    for row in csv.reader(fh):\n"
                                              "        print('|'.join([str(len(row))] + row[1:]))\n",
                                              file.empty() ? home.home() + "/pdf/bnslog.csv" : file});
        // A missing python3 or a file that csv.reader rejects gives a non-zero status, and stderr
        // is shown.
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        return r.out;
    }
};

// The number is trimmed and upper-cased, then padded with blanks to 15 characters, and a TAB, the
// result and CR LF follow. For example, " ep123" becomes "EP123", which is 5 characters plus 10
// blanks. A number longer than 15 characters gets no padding and is not cut.
TEST(ReportLine, PaddedTrimmedUpperCasedNeverCut)
{
    struct {
        const char* pat;
        const char* line;
    } cases[] = {
        {"EP1234567", "EP1234567      \tR\r\n"},           {" ep123", "EP123          \tR\r\n"},
        {"us20040123456a1", "US20040123456A1\tR\r\n"},    // 15 characters fill the field
        {"de102004012345a1 ", "DE102004012345A1\tR\r\n"}, // longer numbers keep every character
        {"KR1020040012345B1", "KR1020040012345B1\tR\r\n"}, {"", "               \tR\r\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(report_line(c.pat, "R"), c.line) << c.pat;
}

// Splitting scans left to right, and each pair of "!" is one separator. Empty parts are dropped,
// except that an empty input gives one empty reference.
TEST(LogReferences, SplitAtDoubleExclamationMarks)
{
    using V = std::vector<std::string>;
    EXPECT_EQ(log_references("ACME"), V{"ACME"});
    EXPECT_EQ(log_references(""), V{""});
    EXPECT_EQ(log_references("A!!B"), (V{"A", "B"}));
    EXPECT_EQ(log_references("A!!!!B"), (V{"A", "B"}));
    // The first two "!" form the separator, so the third stays at the front of the second part.
    EXPECT_EQ(log_references("A!!!B"), (V{"A", "!B"}));
    EXPECT_EQ(log_references("A!!"), V{"A"});
    // No part at all means writelog writes no record for that call.
    EXPECT_EQ(log_references("!!"), V{});
}

TEST_F(JobLogTest, FirstCallWritesTheHeaderLaterCallsAppend)
{
    write(" ep1", "", "Downloaded (3 Pages )");
    write("US2", "REF", "Not found (Patent not found)");
    const std::string text = log();
    // rfind with position 0 can only match at the start, so this checks that the header is the
    // file's first line.
    ASSERT_EQ(text.rfind("\"Date\",\"Patent\",\"Ref\",\"Result\"\r\n", 0), 0u) << text;
    // Every line ends CR LF; no lone LF.
    std::size_t lines = 0;
    // Index i - 1 is never negative here, because the file starts with the header's quote and not
    // with a line feed.
    for (std::size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\n') {
            ++lines;
            EXPECT_EQ(text[i - 1], '\r');
        }
    // The file holds three lines: the header and one record for each call.
    EXPECT_EQ(lines, 3u);
    // The log keeps the number as given, leading blank included. Only the report line trims and
    // upper-cases it.
    EXPECT_NE(text.find("\",\" ep1\",\"\",\"Downloaded (3 Pages )\"\r\n"), std::string::npos) << text;
    EXPECT_EQ(csvRows(),
              "4|Patent|Ref|Result\n4| ep1||Downloaded (3 Pages )\n4|US2|REF|Not found (Patent not found)\n");
    EXPECT_EQ(reportText,
              "EP1            \tDownloaded (3 Pages )\r\nUS2            \tNot found (Patent not found)\r\n");
}

TEST_F(JobLogTest, QuotesAndLineBreaksBecomeBlanksInTheCallersTexts)
{
    // writelog takes all three texts by reference. It turns each quote, CR and LF into one blank,
    // so "A\r\nB" becomes "A" followed by two blanks and "B".
    std::string pat = "EP\"1", ref = "A\r\nB", fr = "said \"no\"\n";
    f.writelog(pat, ref, fr);
    EXPECT_EQ(pat, "EP 1");
    EXPECT_EQ(ref, "A  B");
    EXPECT_EQ(fr, "said  no  ");
    EXPECT_EQ(csvRows(), "4|Patent|Ref|Result\n4|EP 1|A  B|said  no  \n");
    // The report line keeps the result as given, and the number as given (before cleaning).
    EXPECT_EQ(reportText, "EP\"1           \tsaid \"no\"\n\r\n");
}

TEST_F(JobLogTest, SplitReferenceGivesOneRecordPerPart)
{
    // The calls carry references with one separator, two adjacent separators, three "!", a
    // trailing separator, and separators alone.
    write("EP1", "A!!B", "R");
    write("EP2", "C!!!!D", "R");
    write("EP3", "E!!!F", "R");
    write("EP4", "G!!", "R");
    write("EP5", "!!", "R");
    // EP5's reference "!!" has no parts, so it leaves no row. EP4's trailing separator leaves one.
    EXPECT_EQ(csvRows(), "4|Patent|Ref|Result\n4|EP1|A|R\n4|EP1|B|R\n4|EP2|C|R\n4|EP2|D|R\n4|EP3|E|R\n"
                         "4|EP3|!F|R\n4|EP4|G|R\n");
    // The report has a line for every call, the "!!" one included.
    EXPECT_EQ(std::count(reportText.begin(), reportText.end(), '\n'), 5);
}

TEST_F(JobLogTest, LogIsAlwaysInThePdfFolderItself)
{
    reg_create_key(kSettingsKey);
    // PDFDIR is set with a drive prefix and a trailing backslash. The log then goes into that
    // folder under the test home, and the default pdf folder is not used at all.
    reg_set_value(kSettingsKey, "PDFDIR", "c:\\mine\\");
    write("EP1", "REF", "R");
    EXPECT_TRUE(tsupport::file_exists(home.home() + "/mine/bnslog.csv")); // created, single "\"
    EXPECT_FALSE(tsupport::file_exists(home.home() + "/pdf/bnslog.csv"));
}

TEST_F(JobLogTest, ExistingContentStaysUnchanged)
{
    std::filesystem::create_directories(home.home() + "/pdf");
    tsupport::write_file(home.home() + "/pdf/bnslog.csv", "old content without line end");
    write("EP1", "", "R");
    // The record is appended directly behind the old bytes. No header is written, and no line
    // break is inserted, so a quote opening the date field follows at once.
    EXPECT_EQ(log().rfind("old content without line end\"", 0), 0u);
}

TEST_F(JobLogTest, LogThatCannotBeWrittenStillGivesTheReportLine)
{
    reg_create_key(kSettingsKey);
    // Here the parent folder is missing as well, so the PDF folder cannot be made.
    reg_set_value(kSettingsKey, "PDFDIR", "c:\\missing\\deeper");
    write("EP1", "", "R");
    // Even so, the report line is added.
    EXPECT_EQ(reportText, "EP1            \tR\r\n");
}

TEST_F(JobLogTest, ALogThatCannotBeWrittenIsSaidOnceWhileItFails)
{
    const std::string pdf = home.home() + "/missing/deeper";
    reg_create_key(kSettingsKey);
    reg_set_value(kSettingsKey, "PDFDIR", "c:\\missing\\deeper");
    write("EP1", "", "R");
    // The second failing call shows no second box.
    write("EP2", "", "R");
    ASSERT_EQ(view.boxes.size(), 1u);
    EXPECT_EQ(view.boxes[0].text, "The PDF folder cannot be created: " + pdf + ": No such file or directory");
    EXPECT_EQ(view.boxes[0].title, "Tessarindle Desktop");
    EXPECT_EQ(view.boxes[0].buttons, MsgButtons::OK);
    // storageFailed records the failing state that keeps further boxes back.
    EXPECT_TRUE(f.storageFailed);

    // Only the parent is created here; writelog makes the deeper folder itself on the next call.
    std::filesystem::create_directories(home.home() + "/missing");
    write("EP3", "", "R");
    EXPECT_NE(tsupport::read_file(pdf + "/bnslog.csv").find("\"EP3\""), std::string::npos);
    EXPECT_EQ(view.boxes.size(), 1u);

    // A log that is no file: said once, and again when it fails anew after it worked.
    std::filesystem::remove(pdf + "/bnslog.csv");
    // A directory in the log's place makes opening it fail with a different reason.
    std::filesystem::create_directories(pdf + "/bnslog.csv");
    write("EP4", "", "R");
    write("EP5", "", "R");
    ASSERT_EQ(view.boxes.size(), 2u);
    EXPECT_EQ(view.boxes[1].text, "The job log cannot be written: " + pdf + "/bnslog.csv: Is a directory");
    std::filesystem::remove(pdf + "/bnslog.csv");
    // EP6 succeeds and clears the failing state, so EP7's failure is announced again as a third
    // box.
    write("EP6", "", "R");
    std::filesystem::remove(pdf + "/bnslog.csv");
    std::filesystem::create_directories(pdf + "/bnslog.csv");
    write("EP7", "", "R");
    EXPECT_EQ(view.boxes.size(), 3u);
    EXPECT_EQ(std::count(reportText.begin(), reportText.end(), '\n'), 7); // the report lost nothing
}

// On a full disk a record that does not fit whole is not written at all, and the box gives the system's
// reason; once there is room the next record follows the earlier ones whole. A log first made on the
// full disk is left empty, and is a new log: its first record comes behind the header.
TEST_F(JobLogTest, AFullDiskLosesWholeRecordsOnly)
{
    tsupport::SmallDisk disk;
    // The full-disk cases need a small tmpfs, so the test is skipped where none can be mounted.
    if (!disk.mounted())
        GTEST_SKIP() << "a tmpfs cannot be mounted here";
    reg_create_key(kSettingsKey);
    reg_set_value(kSettingsKey, "PDFDIR", disk.path());
    const std::string file = disk.file("bnslog.csv");
    const std::string box = "The job log cannot be written: " + file + ": No space left on device";

    ASSERT_TRUE(disk.fill());
    write("EP1", "", "R");
    // The file exists but is empty: no partial header or record was written.
    EXPECT_EQ(tsupport::read_file(file), "");
    EXPECT_EQ(view.boxTexts(), std::vector<std::string>{box});
    disk.makeRoom();
    write("EP2", "", "R");
    // The empty log counts as new, so EP2's record comes right behind the header.
    EXPECT_EQ(csvRows(file), "4|Patent|Ref|Result\n4|EP2||R\n");

    // A log 9 bytes short of a whole page: a part of the next record would still fit.
    const std::size_t length = tsupport::SmallDisk::page_size() - 9;
    std::string earlier = tsupport::read_file(file);
    // Whole records are added until the log is within 100 bytes of length. A last record then pads
    // the log to exactly length: its result is made of 'x', and its size is length minus the log
    // so far minus bare, the size of that record with an empty result.
    for (int n = 3; earlier.size() < length - 100; ++n)
        earlier += log_record("1 Jan 2026", "EP" + std::to_string(n), "", "R");
    const std::size_t bare = log_record("1 Jan 2026", "EP99", "", "").size();
    earlier += log_record("1 Jan 2026", "EP99", "", std::string(length - earlier.size() - bare, 'x'));
    ASSERT_EQ(earlier.size(), length);
    ASSERT_TRUE(tsupport::write_file(file, earlier));
    ASSERT_TRUE(disk.fill());
    write("EP100", "", "R");
    // The log is compared byte for byte, so even 9 written bytes would fail this check.
    EXPECT_TRUE(tsupport::read_file(file) == earlier) << "the log changed";
    EXPECT_EQ(view.boxTexts(), (std::vector<std::string>{box, box}));
    disk.makeRoom();
    write("EP101", "", "R");
    const std::string now = tsupport::read_file(file);
    ASSERT_EQ(now.rfind(earlier, 0), 0u);
    EXPECT_NE(now.find("\",\"EP101\",\"\",\"R\"\r\n", earlier.size()), std::string::npos)
        << now.substr(earlier.size());
    const std::string rows = csvRows(file);
    // "4|EP101||R\n" is 11 characters, so a match at size - 11 means EP101's row is the last one.
    EXPECT_EQ(rows.rfind("4|EP101||R\n"), rows.size() - 11) << rows;
    // Every row must have four fields; a torn record would show a different count.
    for (std::size_t at = 0; at < rows.size(); at = rows.find('\n', at) + 1)
        EXPECT_EQ(rows.compare(at, 2, "4|"), 0) << rows.substr(at, rows.find('\n', at) - at);
}

TEST_F(JobLogTest, LogInAFolderOfTheHomeFolder)
{
    reg_create_key(kSettingsKey);
    // A home-relative path and a bare relative path both resolve under the test home. The folder
    // is removed first, so writelog has to create it each time.
    for (const char* pdf : {"~/patents", "patents"}) {
        std::filesystem::remove_all(home.home() + "/patents");
        reg_set_value(kSettingsKey, "PDFDIR", pdf);
        write("EP1", "", "R");
        EXPECT_NE(tsupport::read_file(home.home() + "/patents/bnslog.csv").find("\"EP1\""), std::string::npos)
            << pdf;
    }
    EXPECT_TRUE(view.boxes.empty());
    EXPECT_FALSE(f.storageFailed);
}

TEST(GeneralDate, DateAloneAtMidnight)
{
    const QDateTime midnight(QDate(2026, 3, 4), QTime(0, 0, 0));
    const QDateTime later(QDate(2026, 3, 4), QTime(13, 5, 9));
    const std::string d = general_date_text(midnight);
    const std::string t = general_date_text(later);
    EXPECT_EQ(t.rfind(d + " ", 0), 0u) << t;
    EXPECT_NE(t.find("05"), std::string::npos) << t;
    // Minutes and seconds appear with leading zeros.
    EXPECT_NE(t.find("09"), std::string::npos) << t; // the long time form has the seconds
    // No quote appears, so the text can sit inside a quoted log field unchanged.
    EXPECT_EQ(t.find('"'), std::string::npos);
}

TEST(StatusLine, InfPaintsTwiceInfCNOnce)
{
    FakeForm1View view;
    Form1 f(view);
    f.inf("EP1 Checking if patent exists");
    EXPECT_EQ(view.statusText, "EP1 Checking if patent exists");
    // inf processes pending events twice, and infCN once. Both add to statuses, which therefore
    // holds two entries.
    EXPECT_EQ(view.processEventsCount, 2);
    f.infCN("x");
    EXPECT_EQ(view.processEventsCount, 3);
    EXPECT_EQ(view.statuses.size(), 2u);
}

} // namespace
