// Start-up, the command line, the version reminder, Cancel Job, closing, exit and the update start.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>

#include "fake_form1_view.h"
#include "fake_server.h"
#include "fixtures.h"
#include "platform/hosts.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/settings.h"
#include "platform/window_services.h"
#include "recording_callees.h"
#include "shell/display.h"
#include "shell/import_logic.h"
#include "shell/joblog.h"
#include "shell/order_driver.h"
#include "shell/session.h"

namespace
{

class SessionTest : public ::testing::Test
{
  protected:
    tsupport::TestHome home;
    FakeForm1View view;
    Form1 f{view};
    RecordingCallees rec;
    std::vector<std::string> started;

    void SetUp() override
    {
        f.callees = rec.make();
        set_program_starter([this](const std::string& program, const std::vector<std::string>& args) {
            std::string line = program;
            for (const std::string& a : args)
                line += " [" + a + "]";
            started.push_back(line);
        });
    }
    void TearDown() override { set_program_starter(nullptr); }
};

struct CommandCase {
    const char* c;
    bool order;       // an order runs (and the program ends)
    const char* list; // Text1 afterwards (for an order: as pass 1 left it)
    const char* ref;  // Text2
    std::vector<std::string> calls;
};

TEST_F(SessionTest, CommandLineCases)
{
    const CommandCase cases[] = {
        {"", false, "", "", {}},
        {"ab", false, "", "", {}},
        {"/P:ep1234567,us5000000 /R: acme 7 ",
         true,
         "EP1234567\r\nUS5000000\r\n",
         "ACME 7",
         {"default EP1234567|ACME 7", "default US5000000|ACME 7"}},
        {"  /p:ep1234567  ", true, "EP1234567\r\n", "", {"default EP1234567|"}},
        {"/P:1234567/R:x/R:y", true, "1234567\r\n", "X/R:Y", {"uspto US1234567|X/R:Y"}},
        {"/P:ep1/R:M\xC3\xBCller & S\xC3\xB6hne", // every letter upper-cased, "ü" and "ö" too
         true,
         "EP1\r\n",
         "M\xC3\x9CLLER & S\xC3\x96HNE",
         {"default EP1|M\xC3\x9CLLER & S\xC3\x96HNE"}},
        {"EP1,EP2,", false, "EP1\r\nEP2\r\n", "", {}},
        {" wo2004/012345,", false, " wo2004/012345\r\n", "", {}}, // as passed: no case change, no trim
        {"/F:/no/such/file", false, "/F:/no/such/file", "", {}},
        {"/F:/no/such,file", false, "/F:/no/such\r\nfile", "", {}},
    };
    for (const CommandCase& c : cases) {
        FakeForm1View v;
        Form1 form(v);
        RecordingCallees r;
        form.callees = r.make();
        EXPECT_EQ(command_line_is_order(c.c), c.order) << c.c;
        EXPECT_EQ(apply_command_line(form, c.c), c.order) << c.c;
        EXPECT_EQ(v.list, c.list) << c.c;
        EXPECT_EQ(v.reference, c.ref) << c.c;
        EXPECT_EQ(r.calls, c.calls) << c.c;
    }
}

TEST_F(SessionTest, ListFileKeepsItsPathCaseAndTakesLoneLineFeeds)
{
    const std::string path = home.root() + "/Orders/List One.TXT";
    std::filesystem::create_directories(home.root() + "/Orders");
    tsupport::write_file(path, "ep-1234567\nus5,000.000\r\nwo2004/012345\n");
    const std::string c = "/f:" + path;
    ASSERT_TRUE(command_line_is_order(c));
    ASSERT_TRUE(apply_command_line(f, c));
    EXPECT_EQ(rec.calls,
              (std::vector<std::string>{"default EP1234567|", "default US5000000|", "default WO04012345|"}));
}

TEST_F(SessionTest, ListFileByteOrderMarkStaysOutOfTheFirstNumber)
{
    auto utf16 = [](const std::string& ascii, bool bigEndian) {
        std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
        for (char c : ascii)
            out += bigEndian ? std::string{'\0', c} : std::string{c, '\0'};
        return out;
    };
    const std::string list = "ep1234567\r\nus5000000\r\n";
    const std::pair<std::string, const char*> files[] = {
        {"\xEF\xBB\xBF" + list, "UTF-8"},
        {utf16(list, false), "UTF-16 LE"},
        {utf16(list, true), "UTF-16 BE"},
    };
    for (const auto& [bytes, what] : files) {
        FakeForm1View v;
        Form1 form(v);
        RecordingCallees r;
        form.callees = r.make();
        const std::string path = home.root() + "/list.txt";
        tsupport::write_file(path, bytes);
        ASSERT_TRUE(apply_command_line(form, "/F:" + path)) << what;
        // Pass 1 sees an EP number: nothing stands before its "EP".
        EXPECT_EQ(r.calls, (std::vector<std::string>{"default EP1234567|", "default US5000000|"})) << what;
        EXPECT_EQ(v.list, "EP1234567\r\nUS5000000\r\n\r\n") << what;
    }
}

TEST_F(SessionTest, ListFileWithARelativeNameIsTakenFromTheWorkingFolder)
{
    // The shell that starts "vantor /F:list.txt" means the file in its own folder, not one in the home
    // folder.
    const std::string work = home.root() + "/work";
    std::filesystem::create_directories(work);
    tsupport::write_file(work + "/list.txt", "US5000000\r\n");
    tsupport::write_file(home.home() + "/list.txt", "EP1111111\r\n");
    const auto before = std::filesystem::current_path();
    std::filesystem::current_path(work);
    FakeForm1View v;
    Form1 form(v);
    RecordingCallees r;
    form.callees = r.make();
    const bool isOrder = command_line_is_order("/F:list.txt");
    const bool ran = apply_command_line(form, "/F:list.txt");
    std::filesystem::current_path(before);
    EXPECT_TRUE(isOrder);
    ASSERT_TRUE(ran);
    EXPECT_EQ(r.calls, (std::vector<std::string>{"default US5000000|"}));
}

// Rows as spreadsheets and scripts give them, a country code in a cell of its own: every path that takes
// rows (a typed or pasted list, a "/F:" file, "/P:", each import type with cells) orders the same numbers.
TEST_F(SessionTest, ACountryCodeCellIsOneNumberWithItsDigitsOnEveryPath)
{
    const std::vector<std::vector<std::string>> rows = {
        {"EP", "1234567"},
        {"us", "5000000"},
        {"WO", "2004/012345"},
        {"ep", "7654321", "A1"},
        {"EP", "EP1111111"},
        {"EP2222222", "DE3333333"},
        {"JP"},
    };
    const std::vector<std::string> ordered = {
        "default EP1234567|", "default US5000000|", "default WO04012345|", "default EP7654321|",
        "default EP1111111|", "default EP2222222|", "default DE3333333|",
    };
    auto joined = [&rows](const std::string& cells, const std::string& lines) {
        std::string text;
        for (const auto& row : rows) {
            for (std::size_t i = 0; i < row.size(); ++i)
                text += (i ? cells : "") + row[i];
            text += lines;
        }
        return text;
    };
    const std::string list = home.root() + "/rows.txt";
    struct Path {
        const char* what;
        std::function<void(Form1&, FakeForm1View&)> order;
    };
    auto imported = [&](ImportType type, const std::string& cells, const std::string& lines) {
        return [=](Form1& form, FakeForm1View& v) {
            v.list = import_convert(joined(cells, lines), type);
            run_order(form);
        };
    };
    const Path paths[] = {
        {"pasted list",
         [&](Form1& form, FakeForm1View& v) {
             v.list = joined("\t", "\r\n");
             run_order(form);
         }},
        {"/F: file",
         [&](Form1& form, FakeForm1View&) {
             tsupport::write_file(list, joined("\t", "\n"));
             EXPECT_TRUE(apply_command_line(form, "/F:" + list));
         }},
        {"/P:", [&](Form1& form,
                    FakeForm1View&) { EXPECT_TRUE(apply_command_line(form, "/P:" + joined(",", ","))); }},
        {"import Tab", imported(ImportType::Tab, "\t", "\r\n")},
        {"import Comma", imported(ImportType::Comma, ",", "\r\n")},
        {"import Space", imported(ImportType::Space, " ", "\r\n")},
        {"import one per line", imported(ImportType::OnePerLine, "\t", "\n")},
    };
    for (const Path& p : paths) {
        SCOPED_TRACE(p.what);
        FakeForm1View v;
        Form1 form(v);
        RecordingCallees r;
        form.callees = r.make();
        p.order(form, v);
        EXPECT_EQ(r.calls, ordered);
    }
}

// The import dialog's file types, by their names in its filter, in their order (type 1 first).
std::vector<std::string> import_type_names()
{
    std::vector<std::string> names;
    const std::string filter = kImportFilter;
    for (std::size_t at = 0, i = 0; at <= filter.size(); ++i) {
        std::size_t bar = filter.find('|', at);
        if (bar == std::string::npos)
            bar = filter.size();
        if (i % 2 == 0)
            names.push_back(filter.substr(at, bar - at));
        at = bar + 1;
    }
    return names;
}

// One row as spreadsheets save it and scripts write it, through every path that takes rows: a pasted
// list, a "/F:" file, "/P:" and each import type of the dialog. A comma parts numbers where commas
// part cells ("/P:", the comma import) and blanks where blanks do (the space import), as they did.
TEST_F(SessionTest, EveryRowOrdersTheNumberItHoldsOnEveryPath)
{
    struct RowCase {
        std::string row;
        std::vector<std::string> ordered;
        std::optional<std::vector<std::string>> atCommas = std::nullopt; // where commas part cells
        std::optional<std::vector<std::string>> atBlanks = std::nullopt; // where blanks part cells
    };
    const std::vector<std::string> ep = {"default EP1234567|"};
    const RowCase rows[] = {
        {"EP1234567", ep},
        {"EP,1234567", ep},
        {"EP\t1234567", ep},
        {"EP\t\t1234567", ep}, // an empty column between
        {"EP,,1234567", ep},
        {"EP;1234567", ep}, // a semicolon CSV
        {"EP;;1234567", ep},
        {"\"EP\";\"1234567\"", ep}, // quoted cells
        {"\"EP\",\"1234567\"", ep},
        {"\"EP\" , \"1234567\",\"A1\"", ep},
        {"US\tRE45000", {"default USRE45000|"}}, // a code and a reissue number
        {"US;D123456", {"default USD123456|"}},
        {"EP\tEP1234567", ep}, // a number of its own: the code stands alone
        {"DE\tEP1234567", ep}, // a number with another office's code: the code stands alone
        {"US\tWO2005012345", {"default WO05012345|"}},
        {"US,\"7,654,321\",B2", {"default US7654321B2|"}}, // as a spreadsheet saves its cells
        {"EP;1234567;;B1", {"default EP1234567B1|"}},
        {"WO2004/012345", {"default WO04012345|"}},
        {"US 7,654,321 B2",
         {"default US7654321B2|"},
         std::vector<std::string>{"default US7|", "uspto US654|", "uspto US321B2|"},
         std::vector<std::string>{"default US7654321B2|"}},
        {"\"US 7,654,321 B2\"", {"default US7654321B2|"}}, // a quoted cell's commas are its own
    };
    enum class Parts { Cells, Commas, Blanks };
    struct Path {
        std::string what;
        Parts parts;
        std::function<void(Form1&, FakeForm1View&, const std::string& row)> order;
    };
    const std::string list = home.root() + "/rows.csv";
    std::vector<Path> paths = {
        {"pasted list", Parts::Cells,
         [](Form1& form, FakeForm1View& v, const std::string& row) {
             v.list = row + "\r\n";
             run_order(form);
         }},
        {"/F: file", Parts::Cells,
         [&list](Form1& form, FakeForm1View&, const std::string& row) {
             tsupport::write_file(list, row + "\n");
             EXPECT_TRUE(apply_command_line(form, "/F:" + list));
         }},
        {"/P:", Parts::Commas,
         [](Form1& form, FakeForm1View&, const std::string& row) {
             EXPECT_TRUE(apply_command_line(form, "/P:" + row));
         }},
    };
    // Each type of the dialog, as it names them; a type this list lacks is a failing path.
    const std::map<std::string, Parts> rowTypes = {{"Text (Tab delimeted)", Parts::Cells},
                                                   {"Text (Comma delimeted)", Parts::Commas},
                                                   {"Text (Space delimeted)", Parts::Blanks},
                                                   {"Text (One per line)", Parts::Cells}};
    // A SciFinder export holds citations, whose fields the export parts itself, not rows.
    const std::string citations = "SciFinder export (RTF)";
    const std::vector<std::string> types = import_type_names();
    for (std::size_t t = 0; t < types.size(); ++t) {
        if (types[t] == citations)
            continue;
        const auto known = rowTypes.find(types[t]);
        EXPECT_NE(known, rowTypes.end()) << "an import type no row is taken through: " << types[t];
        if (known == rowTypes.end())
            continue;
        const auto type = static_cast<ImportType>(t + 1);
        paths.push_back({"import " + types[t], known->second,
                         [type](Form1& form, FakeForm1View& v, const std::string& row) {
                             v.list = import_convert(row + "\r\n", type);
                             run_order(form);
                         }});
    }
    for (const Path& p : paths) {
        for (const RowCase& c : rows) {
            SCOPED_TRACE(p.what + ": " + c.row);
            FakeForm1View v;
            Form1 form(v);
            RecordingCallees r;
            form.callees = r.make();
            p.order(form, v, c.row);
            const auto& ordered = p.parts == Parts::Commas && c.atCommas   ? *c.atCommas
                                  : p.parts == Parts::Blanks && c.atBlanks ? *c.atBlanks
                                                                           : c.ordered;
            EXPECT_EQ(r.calls, ordered);
        }
    }
}

TEST_F(SessionTest, CommandLineTextJoinsTheArguments)
{
    const char* argv[] = {"vantor", "/P:EP1", "/R:A", "B"};
    EXPECT_EQ(command_line_text(4, const_cast<char**>(argv)), "/P:EP1 /R:A B");
    EXPECT_EQ(command_line_text(1, const_cast<char**>(argv)), "");
}

TEST_F(SessionTest, OldJobLogMovedOnlyWhenThePdfFolderHasNone)
{
    const std::string pdf = home.home() + "/pdf", win = home.home() + "/windows";
    std::filesystem::create_directories(win);
    tsupport::write_file(win + "/bnslog.csv", "old");
    startup_prepare(f); // creates the PDF folder, copies the log, deletes the old one
    EXPECT_EQ(tsupport::read_file(pdf + "/bnslog.csv"), "old");
    EXPECT_FALSE(tsupport::file_exists(win + "/bnslog.csv"));

    tsupport::write_file(win + "/bnslog.csv", "older");
    startup_prepare(f); // a log is there: the old one stays in place, nothing is merged
    EXPECT_EQ(tsupport::read_file(pdf + "/bnslog.csv"), "old");
    EXPECT_EQ(tsupport::read_file(win + "/bnslog.csv"), "older");
}

// An old log that a start on a full disk could not move stays where it is, and so does the empty log an
// order on that disk leaves: the next start with room moves the old log over it, and only then removes it.
TEST_F(SessionTest, OldJobLogThatAFullDiskKeptIsMovedAtTheNextStart)
{
    tsupport::SmallDisk disk;
    if (!disk.mounted())
        GTEST_SKIP() << "a tmpfs cannot be mounted here";
    reg_create_key(kSettingsKey);
    reg_set_value(kSettingsKey, "PDFDIR", disk.path());
    const std::string win = home.home() + "/windows", log = disk.file("bnslog.csv");
    std::string old = kLogHeader;
    for (int n = 0; old.size() < 6000; ++n)
        old += log_record("1 Jan 2026", "EP" + std::to_string(n), "", "Downloaded (3 Pages )");
    std::filesystem::create_directories(win);
    ASSERT_TRUE(tsupport::write_file(win + "/bnslog.csv", old));

    ASSERT_TRUE(disk.fill());
    set_current_window_services(&view); // the copy's own box
    startup_prepare(f);
    set_current_window_services(nullptr);
    EXPECT_EQ(tsupport::read_file(win + "/bnslog.csv"), old);
    EXPECT_LE(tsupport::file_size(log), 0);
    EXPECT_EQ(view.boxTexts(),
              std::vector<std::string>{"PDF file Copy Error!\r\n\r\n" + log + ": No space left on device"});
    std::string number = "EP1", ref, result = "Downloaded (1 Pages )";
    f.writelog(number, ref, result);
    EXPECT_EQ(tsupport::read_file(win + "/bnslog.csv"), old);

    disk.makeRoom();
    startup_prepare(f);
    EXPECT_TRUE(tsupport::read_file(log) == old) << "the old log was not moved whole";
    EXPECT_FALSE(tsupport::file_exists(win + "/bnslog.csv"));
    f.writelog(number, ref, result);
    const std::string now = tsupport::read_file(log);
    EXPECT_EQ(now.rfind(old, 0), 0u);
    EXPECT_EQ(now.find(kLogHeader, 1), std::string::npos) << "a second header";
}

TEST_F(SessionTest, PdfFolderThatCannotBeCreatedIsSaid)
{
    reg_create_key(kSettingsKey);
    reg_set_value(kSettingsKey, "PDFDIR", "~/patents");
    startup_prepare(f);
    EXPECT_TRUE(std::filesystem::is_directory(home.home() + "/patents"));
    EXPECT_TRUE(view.boxes.empty());
    EXPECT_FALSE(f.storageFailed);

    tsupport::write_file(home.home() + "/a file", "");
    reg_set_value(kSettingsKey, "PDFDIR", "~/a file/pdf");
    startup_prepare(f);
    EXPECT_EQ(view.boxTexts(), std::vector<std::string>{"The PDF folder cannot be created: " + home.home() +
                                                        "/a file/pdf: Not a directory"});
    EXPECT_TRUE(f.storageFailed);
}

TEST_F(SessionTest, StartUpLeavesTheFolderToTheCheckOfAnOrderThatFollows)
{
    // A command-line order says its folder once, before it starts, and not at start-up as well.
    tsupport::write_file(home.home() + "/a file", "");
    reg_create_key(kSettingsKey);
    reg_set_value(kSettingsKey, "PDFDIR", "~/a file/pdf");
    startup_prepare(f, true);
    EXPECT_TRUE(view.boxes.empty());
    EXPECT_TRUE(apply_command_line(f, "/P:EP1234567")); // an order, which could not start
    EXPECT_EQ(view.boxTexts(), std::vector<std::string>{"The PDF folder cannot be created: " + home.home() +
                                                        "/a file/pdf: Not a directory"});
    EXPECT_TRUE(rec.calls.empty());
    EXPECT_TRUE(f.storageFailed);
}

TEST(WindowSystem, ADisplayIsNeededUnlessThePlatformNeedsNone)
{
    const struct {
        DisplayEnv env;
        bool available;
    } cases[] = {
        {{"", "", ""}, false},
        {{"", ":0", ""}, true},
        {{"", "", "wayland-0"}, true},
        {{"offscreen", "", ""}, true},
        {{"offscreen:fontengine=freetype", "", ""}, true},
        {{"vnc", "", ""}, true},
        {{"xcb", "", ""}, false},
        {{"xcb", ":1", ""}, true},
        {{"xcb:nograb", ":1", ""}, true},
        {{"wayland", ":1", ""}, false},
        {{"wayland-egl", "", "wayland-1"}, true},
        {{"wayland;xcb", "", ""}, false},
        {{"wayland;xcb", ":0", ""}, true}, // the list's next platform serves
        {{"xcb;offscreen", "", ""}, true},
        {{";", "", ""}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(display_available(c.env), c.available)
            << "QT_QPA_PLATFORM=" << c.env.qpaPlatform << " DISPLAY=" << c.env.display
            << " WAYLAND_DISPLAY=" << c.env.waylandDisplay;
}

TEST(WindowSystem, TheListFileOfTheCommandLine)
{
    EXPECT_EQ(command_line_list_file("/f:/Lists/One.txt"), "/Lists/One.txt");
    EXPECT_EQ(command_line_list_file("  /F:~/one.txt "), "~/one.txt");
    EXPECT_EQ(command_line_list_file("/P:EP1"), "");
    EXPECT_EQ(command_line_list_file("--help"), "");
    EXPECT_EQ(command_line_list_file("/F:"), "");
}

TEST_F(SessionTest, NewEspacenetBoxFollowsTheSetting)
{
    startup_prepare(f);
    EXPECT_TRUE(view.check1); // default "1"
    reg_create_key(kSettingsKey);
    reg_set_value(kSettingsKey, "NEWESPACE", " 0");
    startup_prepare(f);
    EXPECT_FALSE(view.check1);
    reg_set_value(kSettingsKey, "NEWESPACE", "10");
    startup_prepare(f);
    EXPECT_TRUE(view.check1);
}

TEST_F(SessionTest, InstallationDefaultsCopiedOnceOnTheFirstStart)
{
    tsupport::set_machine_value(kInstallKey, "PDFDIR", "c:\\company\\pdf");
    tsupport::set_machine_value(kInstallKey, "PROXYUSERID", "user:secret@");
    tsupport::set_machine_value(kInstallKey, "FIRSTSTART", "1");
    const std::string win = home.home() + "/windows";
    std::filesystem::create_directories(win);
    std::filesystem::create_directories(home.home() + "/company");
    tsupport::write_file(win + "/bnslog.csv", "old");
    // The folder made, and given the old job log, is the installation's: the copy comes first now, so
    // that no empty default folder is left beside it (it once came after them).
    startup_prepare(f);
    EXPECT_FALSE(std::filesystem::exists(home.home() + "/pdf"));
    EXPECT_TRUE(std::filesystem::is_directory(home.home() + "/company/pdf"));
    EXPECT_EQ(tsupport::read_file(home.home() + "/company/pdf/bnslog.csv"), "old");
    EXPECT_FALSE(tsupport::file_exists(win + "/bnslog.csv"));
    EXPECT_EQ(read_setting("PDFDIR"), "c:\\company\\pdf");
    EXPECT_EQ(read_setting("TEMPDIR"), "c:\\temp");
    EXPECT_EQ(read_setting("ADDBOOKMARKS", "unset"), "");
    EXPECT_EQ(read_setting("EPOSERVER"), hosts::kEpoOldEspacenet);
    EXPECT_EQ(read_setting("PROXYUSERID"), "user:secret@");
    // Later starts copy nothing.
    reg_set_value(kSettingsKey, "PDFDIR", "c:\\mine");
    startup_prepare(f);
    EXPECT_EQ(read_setting("PDFDIR"), "c:\\mine");
}

// The machine-wide key stays as the administrator wrote it; the user's own mark tells which
// installation was copied, so each installation reaches each user once.
TEST_F(SessionTest, EachInstallationIsCopiedOncePerUser)
{
    const std::string machineKey = tsupport::machine_key_file(kInstallKey);
    auto install = [](const std::string& pdf, const char* mark) {
        tsupport::set_machine_value(kInstallKey, "PDFDIR", pdf);
        tsupport::set_machine_value(kInstallKey, "FIRSTSTART", mark);
    };
    auto start = [&machineKey] {
        const std::string before = tsupport::read_file(machineKey);
        copy_installation_defaults();
        EXPECT_EQ(tsupport::read_file(machineKey), before);
    };
    install("c:\\company\\pdf", "1");
    start();
    EXPECT_EQ(read_setting("PDFDIR"), "c:\\company\\pdf");
    reg_set_value(kSettingsKey, "PDFDIR", "c:\\mine");
    start();
    EXPECT_EQ(read_setting("PDFDIR"), "c:\\mine");

    install("c:\\company\\pdf", "1"); // written again with the same values: the same installation
    start();
    EXPECT_EQ(read_setting("PDFDIR"), "c:\\mine");

    install("c:\\new\\pdf", "1"); // a new installation: copied once more, and only once
    start();
    EXPECT_EQ(read_setting("PDFDIR"), "c:\\new\\pdf");
    reg_set_value(kSettingsKey, "PDFDIR", "c:\\mine");
    start();
    EXPECT_EQ(read_setting("PDFDIR"), "c:\\mine");

    install("c:\\later\\pdf", "0"); // the mark taken away: nothing is copied
    start();
    EXPECT_EQ(read_setting("PDFDIR"), "c:\\mine");
    install("c:\\later\\pdf", "1"); // and set again
    start();
    EXPECT_EQ(read_setting("PDFDIR"), "c:\\later\\pdf");

    // The mark of an earlier version counts as a copy of the installation there now.
    reg_set_value(kSettingsKey, "PDFDIR", "c:\\mine");
    reg_set_value(kSettingsKey, "FIRSTSTART", "0");
    start();
    EXPECT_EQ(read_setting("PDFDIR"), "c:\\mine");
    EXPECT_NE(reg_get_value(kSettingsKey, "FIRSTSTART", ""), "0");
    install("c:\\third\\pdf", "1");
    start();
    EXPECT_EQ(read_setting("PDFDIR"), "c:\\third\\pdf");

    // Another user of the machine gets the installation there now, whatever this user had.
    tsupport::TempDir other;
    tsupport::ScopedEnv otherUser("XDG_CONFIG_HOME", other.path().c_str());
    EXPECT_EQ(read_setting("PDFDIR"), "c:\\pdf");
    start();
    EXPECT_EQ(read_setting("PDFDIR"), "c:\\third\\pdf");
}

TEST_F(SessionTest, NoInstallationMarkNoCopy)
{
    tsupport::set_machine_value(kInstallKey, "PDFDIR", "c:\\company\\pdf");
    startup_prepare(f);
    EXPECT_EQ(read_setting("PDFDIR"), "c:\\pdf");
}

TEST(VersionLabel, ThisRelease)
{
    EXPECT_EQ(version_label(), "Version:3.0 Build:372 (10/Oct/14)");
}

class VersionTest : public SessionTest
{
  protected:
    tsupport::FakeServer server;
    void SetUp() override
    {
        SessionTest::SetUp();
        reg_create_key(kSettingsKey);
        reg_set_value(kSettingsKey, "ACT", "3");
        reg_set_value(kSettingsKey, "PROXY", server.proxy());
    }
    std::vector<std::string> run(const std::string& reply)
    {
        server.route(hosts::kLookup2, "/tesver.txt", tsupport::Reply::text(reply));
        view.boxes.clear();
        view.captionText.clear();
        check_version(f);
        EXPECT_EQ(view.captionText, kIdleCaption);
        return view.boxTexts();
    }
};

TEST_F(VersionTest, OnlyANewerBuildShowsTheReminder)
{
    const std::vector<std::string> reminder = {"A newer version is available\r\nPlease update your software"};
    EXPECT_EQ(run("3.0.373"), reminder);
    EXPECT_EQ(view.boxes[0].title, "Tessarindle");
    EXPECT_EQ(run("3.0.372"), std::vector<std::string>{});
    EXPECT_EQ(run("3.9.372"), std::vector<std::string>{});
    EXPECT_EQ(run("4.0.371"), std::vector<std::string>{});
    EXPECT_EQ(run("3.0"), std::vector<std::string>{});
    EXPECT_EQ(run("3.0.x"), std::vector<std::string>{});
    // A version file ends in a line break.
    EXPECT_EQ(run("3.0.373\r\n"), reminder);
    EXPECT_EQ(run("3.0.372\r\n"), std::vector<std::string>{});
    EXPECT_EQ(run(""), std::vector<std::string>{});
    EXPECT_EQ(run("3.0.999 and more than twenty"), std::vector<std::string>{});
    const auto reqs = server.requests(hosts::kLookup2, "/tesver.txt");
    ASSERT_FALSE(reqs.empty());
    EXPECT_TRUE(reqs[0].absoluteForm);
    EXPECT_EQ(f.Inet2[0]->RequestTimeout, 10);
}

// Only a successful reply of a few bytes names a version: an error page that reads like one raises no
// box, and a long reply is cut off at the version's length, whether it says its length or not.
TEST_F(VersionTest, AFailedOrLongReplyRaisesNoReminder)
{
    tsupport::Reply unsized = tsupport::Reply::text("3.0.999" + std::string(4 << 20, ' '));
    unsized.unsized = true;
    tsupport::Reply sized = tsupport::Reply::text("3.0.999" + std::string(100, ' '));
    struct Case {
        const char* what;
        tsupport::Reply reply;
        bool overLimit;
    };
    const Case cases[] = {
        {"status 404", tsupport::Reply::text("3.0.999", 404), false},
        {"status 500", tsupport::Reply::text("3.0.999", 500), false},
        {"status 503", tsupport::Reply::error(503, "3.0.999\r\n"), false},
        {"a long reply without its length", unsized, true},
        {"a long reply with its length", sized, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server.route(hosts::kLookup2, "/tesver.txt", c.reply);
        view.boxes.clear();
        view.captionText.clear();
        check_version(f);
        EXPECT_TRUE(view.boxes.empty()) << view.boxTexts().front();
        EXPECT_EQ(view.captionText, kIdleCaption);
        EXPECT_EQ(f.Inet2[0]->ErrorText().find("larger than the limit") != std::string::npos, c.overLimit)
            << f.Inet2[0]->ErrorText();
    }
    // The same text with a success is a version.
    EXPECT_EQ(run("3.0.999\r\n").size(), 1u);
}

TEST_F(VersionTest, ReadChunksCollectsTheWholeReply)
{
    const std::string body(600, 'r');
    server.route("chunks.example", "/r", tsupport::Reply::text(body));
    f.Inet1.AccessType = Inet::icNamedProxy;
    f.Inet1.Proxy = server.proxy();
    f.Inet1.Execute("http://chunks.example/r");
    while (f.Inet1.StillExecuting()) {
    }
    const int before = view.processEventsCount;
    EXPECT_EQ(f.read_chunks(), body);
    EXPECT_EQ(view.processEventsCount - before, 4); // three pieces and the empty one
    // Delay: no time, no events; otherwise events are processed until the time has passed.
    double none = 0;
    f.Delay(none);
    EXPECT_EQ(view.processEventsCount - before, 4);
    double brief = 0.05;
    const auto start = std::chrono::steady_clock::now();
    f.Delay(brief);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
    EXPECT_GT(view.processEventsCount - before, 4);
}

TEST_F(VersionTest, UnreachableServerOnlySetsTheCaption)
{
    server.route(hosts::kLookup2, "/tesver.txt", tsupport::Reply::dropped());
    check_version(f);
    EXPECT_TRUE(view.boxes.empty());
    EXPECT_EQ(view.captionText, kIdleCaption);
}

TEST_F(SessionTest, CancelListText)
{
    EXPECT_EQ(cancel_list_text("EP1"), "");
    EXPECT_EQ(cancel_list_text("EP12"), "");
    EXPECT_EQ(cancel_list_text("EP123\r\nWO0112345\r\n"), "EP123,WO0112345,");
    EXPECT_EQ(cancel_list_text("A,B\r\nC\nD"), "AB,CD");
}

TEST_F(SessionTest, CancelJobRestartsWithTheNormalisedList)
{
    view.list = "wo2001/012345\r\nep1a";
    rec.actions["default"] = [this](Form1& form, std::string& patR) {
        if (patR == "WO0112345")
            cancel_job(form); // clicked while the first number runs
    };
    run_order(f);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0], program_path() + " [WO0112345,EP1,]");
    EXPECT_TRUE(f.jobCancelled);
    EXPECT_EQ(rec.calls.size(), 1u);
    // Side windows closed, Cancel Job hidden, the window closed and the program ended, in that order.
    const auto at = std::find(view.events.begin(), view.events.end(), "close side windows");
    ASSERT_NE(at, view.events.end());
    EXPECT_EQ(*(at + 1), "hide cancel");
    EXPECT_EQ(*(at + 2), "close main window");
    EXPECT_EQ(*(at + 3), "end");
    EXPECT_EQ(view.reportCount, 0);
}

TEST_F(SessionTest, CancelJobWithAShortListStartsAnEmptyInstance)
{
    view.list = "EP1";
    cancel_job(f);
    EXPECT_EQ(started, std::vector<std::string>{program_path()});
}

TEST_F(SessionTest, ClosingTheWindow)
{
    // No order: no question.
    EXPECT_TRUE(form_unload(f));
    EXPECT_TRUE(view.boxes.empty());
    EXPECT_TRUE(f.jobCancelled);
    EXPECT_EQ(view.endProgramCount, 1);

    // During an order: No keeps it running, Yes ends it.
    f.jobCancelled = false;
    view.setCancelVisible(true);
    view.answers = {MsgResult::No, MsgResult::Yes};
    EXPECT_FALSE(form_unload(f));
    EXPECT_FALSE(f.jobCancelled);
    EXPECT_EQ(view.endProgramCount, 1);
    ASSERT_EQ(view.boxes.size(), 1u);
    EXPECT_EQ(view.boxes[0].text, "Do you want to exit?");
    EXPECT_EQ(view.boxes[0].title, "Tessarindle Desktop");
    EXPECT_EQ(view.boxes[0].buttons, MsgButtons::YesNo);
    EXPECT_EQ(view.boxes[0].icon, MsgIcon::None);
    EXPECT_TRUE(form_unload(f));
    EXPECT_TRUE(f.jobCancelled);
    EXPECT_EQ(view.endProgramCount, 2);
}

TEST_F(SessionTest, UpdateStartsTheUpdaterOnTheProgramsOwnFile)
{
    update_software(f);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(native_path(started[0].substr(0, started[0].find(" ["))), program_folder() + "/quellix");
    EXPECT_NE(started[0].find(" [" + program_path() + "]"), std::string::npos);
    EXPECT_EQ(view.events, (std::vector<std::string>{"close side windows", "close main window", "end"}));
}

} // namespace
