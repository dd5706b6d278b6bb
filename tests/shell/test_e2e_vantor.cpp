// The program itself: a command-line order runs with no window, ends by itself and writes the job log;
// the default retriever against the real retrievers, all requests on the fake server.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "cached_document.h"
#include "fake_form1_view.h"
#include "fake_server.h"
#include "fixtures.h"
#include "ordinary_user.h"
#include "page_shapes.h"
#include "platform/hosts.h"
#include "platform/inet.h"
#include "platform/registry.h"
#include "platform/settings.h"
#include "retrieval/national/hosts.h"
#include "shell/default_download.h"
#include "shell/order_driver.h"
#include "shell/session.h"
#include "silent_peer.h"

namespace
{

// `text` holds at least one character and only digits.
bool all_digits(const std::string& text)
{
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// An order's closing line: "<N> number(s): <d> with a document, <f> without".
bool is_count_line(const std::string& line)
{
    const std::size_t blank = line.find(' ');
    if (blank == std::string::npos || !all_digits(line.substr(0, blank)))
        return false;
    std::string rest = line.substr(blank + 1);
    for (const char* word : {"numbers: ", "number: "})
        if (rest.rfind(word, 0) == 0) {
            rest = rest.substr(std::string(word).size());
            const std::size_t with = rest.find(" with a document, ");
            if (with == std::string::npos || !all_digits(rest.substr(0, with)))
                return false;
            rest = rest.substr(with + std::string(" with a document, ").size());
            const std::size_t without = rest.find(" without");
            return without != std::string::npos && without + 8 == rest.size() &&
                   all_digits(rest.substr(0, without));
        }
    return false;
}

class Vantor : public ::testing::Test
{
  protected:
    tsupport::TestHome home;
    tsupport::FakeServer server;

    void SetUp() override
    {
        reg_create_key(kSettingsKey);
        reg_set_value(kSettingsKey, "ACT", "3");
        reg_set_value(kSettingsKey, "PROXY", server.proxy());
        reportText.clear(); // the report of a retrieval run in this process by an earlier test
    }
    // The program with no display at all, the variables of the window system unset, and `env` added:
    // a program that tried to open a window would fail here. `runner` starts it when given; past
    // `deadlineSeconds` (above 0) it is killed.
    tsupport::CommandResult vantor(const std::vector<std::string>& args,
                                   const std::vector<std::string>& env = {},
                                   const std::vector<std::string>& runner = {}, const std::string& input = "",
                                   int deadlineSeconds = 0)
    {
        std::vector<std::string> argv = {
            "env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM"};
        argv.insert(argv.end(), env.begin(), env.end());
        argv.insert(argv.end(), runner.begin(), runner.end());
        argv.push_back(VANTOR_PATH);
        argv.insert(argv.end(), args.begin(), args.end());
        return tsupport::run_command(argv, input, home.root(), {}, deadlineSeconds);
    }
    tsupport::CommandResult vantor(const std::string& arg) { return vantor(std::vector<std::string>{arg}); }
    std::string log() { return tsupport::read_file(home.home() + "/pdf/bnslog.csv"); }
    // The names in the PDF folder, sorted.
    std::vector<std::string> pdfFolder() const
    {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(home.home() + "/pdf"))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // A US grant whose page set lists a certificate of correction, and the full text's link to the
    // second image server's viewer; returns the viewer's page, which each test serves in its own way.
    std::string routeGrantListingACertificate()
    {
        server.routePrefix(hosts::kLookup, "/bnsinfo.asp?PN=US4500000",
                           tsupport::Reply::text("OK@x@SET9@3@@@@@"));
        server.routePrefix(hosts::kLookup,
                           "/bns.asp?ID=SET9&PG=", tsupport::Reply::pdf(tsupport::text_pdf("Page")));
        server.route(hosts::kUsptoFullText, "/netacgi/nph-Parser",
                     tsupport::Reply::text(std::string("<a href=http://") + hosts::kUsptoGrantImages2 +
                                           "/.piw?Docid=04500000&PageNum=&IDKey=NONE>Images</a>"));
        return "<input name=docid value=\"DOC42\"><input name=IDKey value=\"KEY7\">"
               "<embed src=x NumPages=5-1>";
    }
    // The lines of a text, without their line ends (LF or CR LF).
    static std::vector<std::string> lines(const std::string& text)
    {
        std::vector<std::string> out;
        for (std::size_t at = 0; at < text.size();) {
            std::size_t end = text.find('\n', at);
            if (end == std::string::npos)
                end = text.size();
            std::string line = text.substr(at, end - at);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            out.push_back(line);
            at = end + 1;
        }
        return out;
    }
};

TEST_F(Vantor, CommandLineOrderEndsByItselfAndWritesTheLog)
{
    const auto r = vantor("/P:de1234567,de7654321 /R:acme 7");
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.exitStatus, 1) << r.err; // neither number found a document
    const std::string text = log();
    EXPECT_EQ(text.rfind("\"Date\",\"Patent\",\"Ref\",\"Result\"\r\n", 0), 0u) << text;
    EXPECT_NE(text.find("\"DE1234567\",\"ACME 7\",\"Not found (Patent not found)\"\r\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("\"DE7654321\",\"ACME 7\","), std::string::npos) << text;
    EXPECT_TRUE(std::filesystem::is_directory(home.home() + "/pdf/ACME_7"));
    // Every request went to the fake server; the document cache was asked first.
    const auto cache = server.requests(hosts::kProductWeb, "/lookup/cache.asp");
    ASSERT_FALSE(cache.empty());
    EXPECT_EQ(cache[0].query, "PN=DE1234567");
}

// The settings file as an editor or an administrator leaves it: an order, whose retrievals store the
// "Use new Espacenet" setting as the window shows it, leaves the file byte for byte, with its mode and
// its place on the disk, as long as that setting stays as it was.
TEST_F(Vantor, AnOrderLeavesASettingsFileWrittenByHandAsItIs)
{
    const std::string file = home.configHome() + "/Quorvane/tessarindle.conf";
    const std::string text = "; set up for the whole team\r\n[General]\r\nACT=3\r\n\r\n# the test proxy\r\n"
                             "PROXY=" +
                             server.proxy() + "\r\nPDFDIR = c:\\pdf\r\nNEWESPACE=1";
    tsupport::write_file(file, text);
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    struct stat before {
    };
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    const auto r = vantor("/P:de1234567");
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.exitStatus, 1) << r.err; // not found, through the proxy of the file
    EXPECT_FALSE(server.requests(hosts::kProductWeb, "/lookup/cache.asp").empty());
    EXPECT_EQ(tsupport::read_file(file), text);
    struct stat after {
    };
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
}

TEST_F(Vantor, ListFileOrder)
{
    const std::string list = home.root() + "/My List.txt";
    tsupport::write_file(list, "\xEF\xBB\xBF"
                               "de-1234567\n"); // as editors save it, with a byte-order mark
    const auto r = vantor("/F:" + list);
    EXPECT_EQ(r.exitStatus, 1) << r.err; // not found
    EXPECT_NE(log().find("\"DE1234567\",\"\","), std::string::npos) << log();
    const auto cache = server.requests(hosts::kProductWeb, "/lookup/cache.asp");
    ASSERT_FALSE(cache.empty());
    EXPECT_EQ(cache[0].query, "PN=DE1234567");
}

TEST_F(Vantor, PdfFolderInTheHomeFolder)
{
    reg_set_value(kSettingsKey, "PDFDIR", "~/patents");
    const auto r = vantor("/P:de1234567");
    EXPECT_EQ(r.exitStatus, 1) << r.err;                                        // not found
    EXPECT_EQ(r.err.find("Tessarindle Desktop: "), std::string::npos) << r.err; // no box
    EXPECT_NE(tsupport::read_file(home.home() + "/patents/bnslog.csv").find("\"DE1234567\""),
              std::string::npos);
}

TEST_F(Vantor, APdfFolderThatCannotBeCreatedIsSaidAndTheOrderFails)
{
    tsupport::write_file(home.home() + "/a file", "");
    reg_set_value(kSettingsKey, "PDFDIR", "c:\\a file\\pdf");
    const auto r = vantor("/P:de1234567");
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.err, "Tessarindle Desktop: The PDF folder cannot be created: " + home.home() +
                         "/a file/pdf: Not a directory\n");
    EXPECT_TRUE(server.requests().empty()); // no order ran
}

TEST_F(Vantor, APdfFolderThatCannotBeWrittenIsSaidOnceAndNoOrderRuns)
{
    reg_set_value(kSettingsKey, "PDFDIR", "/proc/self"); // a folder in which no file can be made
    const auto r = vantor("/P:de1234567,de7654321");
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(
        r.err,
        "Tessarindle Desktop: The PDF folder cannot be written: /proc/self: No such file or directory\n");
    EXPECT_TRUE(server.requests().empty());
}

// Nor is the reference folder made: it is judged first and made only when the temporary folder can be
// used as well.
TEST_F(Vantor, ATemporaryFolderThatCannotBeUsedIsSaidAndNothingIsFetched)
{
    tsupport::write_file(home.home() + "/a file", "");
    const std::pair<const char*, std::string> cases[] = {
        {"c:\\a file\\temp",
         "The temporary folder cannot be created: " + home.home() + "/a file/temp: Not a directory"},
        {"/proc/self", "The temporary folder cannot be written: /proc/self: No such file or directory"},
        {"c:\\a file", "The temporary folder is not a folder: " + home.home() + "/a file"},
    };
    for (const auto& [tempdir, message] : cases) {
        reg_set_value(kSettingsKey, "TEMPDIR", tempdir);
        for (const std::vector<std::string>& order :
             {std::vector<std::string>{"/P:us4500000,de1234567"},
              std::vector<std::string>{"/P:us4500000", "/R:new ref"}}) {
            const auto r = vantor(order);
            ASSERT_TRUE(r.started);
            EXPECT_EQ(r.exitStatus, 1) << tempdir;
            EXPECT_EQ(r.err, "Tessarindle Desktop: " + message + "\n");
        }
    }
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(log(), "");
    EXPECT_FALSE(std::filesystem::exists(home.home() + "/pdf/NEW_REF"));
}

// A box whose text runs over several lines is still one line on standard error: here a reference that
// holds line breaks names a folder that a file stands in.
TEST_F(Vantor, ABoxOfSeveralLinesIsOneLine)
{
    std::filesystem::create_directories(home.home() + "/pdf");
    ASSERT_TRUE(tsupport::write_file(home.home() + "/pdf/X\r\nY\n\nZ", ""));
    const auto r = vantor(std::vector<std::string>{"/P:EP1234567", "/R:x\r\ny\n\nz"});
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.err,
              "Tessarindle Desktop: The reference folder is not a folder: " + home.home() + "/pdf/X Y Z\n");
    EXPECT_TRUE(server.requests().empty());
}

// The reference "case 3" typed in the window and given on the command line (which upper-cases it) is one
// folder, in which the document is found rather than fetched again.
TEST_F(Vantor, AReferenceInEitherLetterCaseIsOneFolder)
{
    const std::string pdf = tsupport::sized_pdf(4000);
    route_cached_document(server, "EP1234567", pdf);
    FakeForm1View view;
    Form1 f(view);
    f.callees = real_callees();
    view.list = "EP1234567";
    view.reference = "case 3";
    run_order(f);
    ASSERT_EQ(tsupport::read_file(home.home() + "/pdf/case_3/EP1234567.pdf"), pdf);

    const auto r = vantor("/P:EP1234567/R:case 3");
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(server.requests("cache.example").size(), 1u); // the document was not fetched again
    EXPECT_FALSE(std::filesystem::exists(home.home() + "/pdf/CASE_3"));
    EXPECT_NE(log().find("\"EP1234567\",\"CASE 3\",\"Retrieved from cache (1 Pages )\"\r\n"),
              std::string::npos)
        << log();

    // Letters beyond ASCII are upper-cased too.
    const auto u = vantor("/P:EP1234567/R:M\xC3\xBCller & S\xC3\xB6hne");
    EXPECT_EQ(u.exitStatus, 0) << u.err;
    EXPECT_EQ(tsupport::read_file(home.home() + "/pdf/M\xC3\x9CLLER_&_S\xC3\x96HNE/EP1234567.pdf"), pdf);
    EXPECT_NE(log().find("\"M\xC3\x9CLLER & S\xC3\x96HNE\""), std::string::npos) << log();
}

// Two programs started together draw the same random numbers for the names of their working files; the
// process id in those names keeps the pages of one out of the other's document.
TEST_F(Vantor, TwoProgramsAtOnceKeepTheirWorkingFilesApart)
{
    const std::pair<const char*, const char*> orders[] = {{"EP1000001", "A"}, {"EP1000002", "B"}};
    for (const auto& [number, set] : orders) {
        server.route(hosts::kLookup, std::string("/bnsinfo.asp?PN=") + number,
                     tsupport::Reply::text(std::string("OK@x@SET") + set + "@3@@@@@"));
        // The last page of each is held until both programs have asked for it and the watcher below has
        // seen page files of both standing in the temporary folder together.
        for (int p = 1; p <= 3; ++p) {
            const tsupport::Reply reply = tsupport::Reply::pdf(
                tsupport::text_pdf(std::string("Set ") + set + " page " + std::to_string(p)));
            server.routePrefix(hosts::kLookup,
                               std::string("/bns.asp?ID=SET") + set + "&PG=" + std::to_string(p) + "&",
                               p == 3 ? reply.heldUntil(3, "last page") : reply);
        }
    }
    const std::string temp = home.home() + "/temp";
    std::filesystem::create_directories(temp);
    // Page files are "<prefix>_<process id>_<rest>.pdf"; the process ids and the rest of their names.
    std::map<std::string, std::set<std::string>> byProcess;
    auto processesIn = [&](const std::set<std::string>& names) {
        std::set<std::string> processes;
        for (const std::string& name : names) {
            const std::size_t first = name.find('_');
            const std::size_t second = first == std::string::npos ? first : name.find('_', first + 1);
            if (second == std::string::npos || name.size() < second + 5 ||
                name.compare(name.size() - 4, 4, ".pdf") != 0)
                continue;
            const std::string process = name.substr(first + 1, second - first - 1);
            const std::string rest = name.substr(second + 1, name.size() - 4 - second - 1);
            if (all_digits(process) && all_digits(rest)) {
                processes.insert(process);
                byProcess[process].insert(rest);
            }
        }
        return processes;
    };
    std::atomic<bool> running{true};
    bool together = false;
    std::thread watcher([&] {
        while (running) {
            std::set<std::string> names;
            std::error_code ec;
            for (std::filesystem::directory_iterator it(temp, ec), end; !ec && it != end; it.increment(ec))
                names.insert(it->path().filename().string());
            if (processesIn(names).size() == 2 && !together) {
                together = true;
                server.arriveAt("last page");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    tsupport::CommandResult results[2];
    std::thread first([&] { results[0] = vantor(std::string("/P:") + orders[0].first); });
    std::thread second([&] { results[1] = vantor(std::string("/P:") + orders[1].first); });
    first.join();
    second.join();
    running = false;
    watcher.join();

    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(orders[i].first);
        EXPECT_EQ(results[i].exitStatus, 0) << results[i].err;
        const std::string file = home.home() + "/pdf/" + orders[i].first + ".pdf";
        ASSERT_EQ(tsupport::pdf_page_count(file), 3);
        const std::string text = tsupport::run_command({"pdftotext", file, "-"}).out;
        for (int p = 1; p <= 3; ++p)
            EXPECT_NE(text.find(std::string("Set ") + orders[i].second + " page " + std::to_string(p)),
                      std::string::npos)
                << text;
        EXPECT_EQ(text.find(std::string("Set ") + orders[1 - i].second), std::string::npos) << text;
    }
    // The page files of both stood in the one folder at the same time, and some were told apart by the
    // process id alone: the rest of their names was the same.
    EXPECT_TRUE(together);
    ASSERT_EQ(byProcess.size(), 2u);
    std::vector<std::string> shared;
    std::set_intersection(byProcess.begin()->second.begin(), byProcess.begin()->second.end(),
                          byProcess.rbegin()->second.begin(), byProcess.rbegin()->second.end(),
                          std::back_inserter(shared));
    EXPECT_FALSE(shared.empty());
    EXPECT_TRUE(std::filesystem::is_empty(temp));
}

// Standard error carries a line a number as it starts and as it ends, with the text its record holds,
// and the count; nothing of the status line, which the window keeps showing as before.
TEST_F(Vantor, AnOrderSaysEachNumberAsItStartsAndEndsAndCountsThem)
{
    route_cached_document(server, "EP1234567", tsupport::sized_pdf(4000));
    route_cached_document(server, "EP7654321", tsupport::sized_pdf(5000, 2));
    const auto r = vantor("/P:ep1234567,de1234567,ep7654321");
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.out, "");
    const std::vector<std::string> printed = lines(r.err);
    const std::vector<std::string> expected = {
        "[1/3] EP1234567",
        "[1/3] EP1234567 Retrieved from cache (1 Pages )",
        "[2/3] DE1234567",
        "[2/3] DE1234567 Not found (Patent not found)",
        "[3/3] EP7654321",
        "[3/3] EP7654321 Retrieved from cache (2 Pages )",
        "3 numbers: 2 with a document, 1 without",
    };
    EXPECT_EQ(printed, expected);
    // The end lines hold the job log's texts, record by record.
    const std::vector<std::string> records = lines(log());
    ASSERT_EQ(records.size(), 4u) << log();
    for (std::size_t i = 0; i < 3; ++i) {
        const std::string& rec = records[i + 1];
        const std::size_t field = rec.rfind(",\"") + 2; // the result, up to its closing quote
        const std::string text = rec.substr(field, rec.size() - field - 1);
        EXPECT_EQ(printed[2 * i + 1].substr(printed[2 * i].size() + 1), text) << rec;
    }

    // The same order in a window: the status line as before, the same progress.
    FakeForm1View view;
    set_current_window_services(&view);
    Form1 f(view);
    f.callees = real_callees();
    view.list = "EP1234567\r\nDE1234567\r\nEP7654321";
    view.reference = "in a window";
    run_order(f);
    set_current_window_services(nullptr);
    EXPECT_NE(std::find(view.statuses.begin(), view.statuses.end(), "EP1234567 Retrieved from cache"),
              view.statuses.end());
    EXPECT_EQ(view.progress, expected);

    // An order whose every number came (one already there, one from the cache) ends with 0.
    const auto again = vantor("/P:EP7654321,ep1234567");
    EXPECT_EQ(again.exitStatus, 0) << again.err;
    EXPECT_EQ(lines(again.err).back(), "2 numbers: 2 with a document, 0 without") << again.err;
    const auto one = vantor("/P:EP7654321");
    EXPECT_EQ(lines(one.err).back(), "1 number: 1 with a document, 0 without") << one.err;
}

// The exit status of each kind of command line; those that cannot run an order say why in one line and
// ask no server.
TEST_F(Vantor, ExitStatusOfEachKindOfCommandLine)
{
    route_cached_document(server, "EP1234567", tsupport::sized_pdf(4000));
    const std::string folder = home.root() + "/lists";
    std::filesystem::create_directories(folder);
    tsupport::write_file(folder + "/empty.txt", "");
    tsupport::write_file(folder + "/blank.txt", "\xEF\xBB\xBF \r\n\r\nEP\r\n - \n");
    tsupport::write_file(folder + "/two.txt", "EP1234567\nDE1234567\n");
    const std::string unreadable = folder + "/unreadable.txt";
    tsupport::write_file(unreadable, "EP1234567\n");
    ::chmod(unreadable.c_str(), 0);
    ASSERT_TRUE(tsupport::open_to_everyone(home.root(), folder));
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err; // the one line, for the command lines that cannot run an order
    };
    const std::string noNumber = "vantor: /P: names no number (/P:<number>,<number>... [/R:<reference>])";
    const Case cases[] = {
        {{"/P:EP1234567"}, 0, ""},
        {{"/P:EP1234567,DE1234567"}, 1, ""},
        {{"/F:" + folder + "/two.txt"}, 1, ""},
        {{"/P:"}, 2, noNumber},
        {{"/p:", "/R:acme"}, 2, noNumber},
        // Lines of two characters are no numbers; an empty cell between no longer parts "EP" from "12".
        {{"/P:,,ep,", "/R:acme"}, 2, noNumber},
        {{"/F:" + folder}, 2, "vantor: the list file " + folder + " is a folder"},
        {{"/F:lists"}, 2, "vantor: the list file " + folder + " is a folder"},
        {{"/F:" + folder + "/empty.txt"},
         2,
         "vantor: the list file " + folder + "/empty.txt holds no number"},
        {{"/F:" + folder + "/blank.txt"},
         2,
         "vantor: the list file " + folder + "/blank.txt holds no number"},
        {{"/F:" + unreadable},
         2,
         "vantor: the list file " + unreadable + " cannot be read: Permission denied"},
        {{"/F:/dev/null"}, 2, "vantor: the list file /dev/null holds no number"},
        // Started with standard input closed.
        {{"/F:/dev/stdin"}, 2, "vantor: the list file /dev/stdin cannot be read: Bad file descriptor"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        server.clearRequests();
        std::filesystem::remove(home.home() + "/pdf/bnslog.csv");
        // The superuser may read any file: the unreadable one is read as an ordinary user.
        std::vector<std::string> runner;
        if (c.args[0] == "/F:" + unreadable && ::geteuid() == 0)
            runner = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
        // A program that waited on the closed input is ended, and its status then is timeout's.
        if (c.args[0] == "/F:/dev/stdin")
            runner = {"timeout", "-s", "KILL", "60", "bash", "-c", "exec \"$0\" \"$@\" 0<&-"};
        const auto r = vantor(c.args, {}, runner);
        ASSERT_TRUE(r.started);
        EXPECT_EQ(r.exitStatus, c.status) << r.err;
        EXPECT_EQ(r.out, "");
        if (c.status == 2) {
            EXPECT_EQ(r.err, c.err + "\n");
            EXPECT_TRUE(server.requests().empty());
            EXPECT_FALSE(tsupport::file_exists(home.home() + "/pdf/bnslog.csv"));
        } else {
            EXPECT_TRUE(is_count_line(lines(r.err).back())) << r.err;
        }
    }
}

// A list file is whatever a shell names that gives the numbers: a named pipe, the program's standard
// input, a process substitution. Each is read once, to its end, and a spreadsheet's row in it (a country
// code in a cell of its own) orders its number.
TEST_F(Vantor, AListFileMayBeAPipe)
{
    route_cached_document(server, "EP1234567", tsupport::sized_pdf(4000));
    const std::string row = "EP\t1234567\n";
    const std::string fifo = home.root() + "/list.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        const char* what;
        std::vector<std::string> args, runner;
        std::string input;
    };
    const Case cases[] = {
        {"a named pipe", {"/F:" + fifo}, {}, ""},
        {"standard input", {"/F:/dev/stdin"}, {}, row},
        {"a process substitution", {}, {"bash", "-c", "\"$0\" /F:<(printf 'EP\\t1234567\\n')"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server.clearRequests();
        std::filesystem::remove(home.home() + "/pdf/EP1234567.pdf"); // fetched anew, not kept from before
        // The pipe's writer waits until the program opens it for reading, and gives up should it never.
        std::thread writer;
        if (c.args == std::vector<std::string>{"/F:" + fifo})
            writer = std::thread([&fifo, &row] {
                const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
                int fd = -1;
                while (fd < 0 && std::chrono::steady_clock::now() < until) {
                    fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                    if (fd < 0)
                        std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
                if (fd >= 0) {
                    EXPECT_EQ(::write(fd, row.data(), row.size()), static_cast<ssize_t>(row.size()));
                    ::close(fd);
                }
            });
        // A program that waits on the pipe is killed and fails here, and the tests after it still run.
        const auto r = vantor(c.args, {}, c.runner, c.input, 60);
        if (writer.joinable())
            writer.join();
        ASSERT_TRUE(r.started);
        EXPECT_FALSE(r.timedOut) << "still running after 60 s: " << r.err;
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        const std::vector<std::string> said = lines(r.err);
        ASSERT_FALSE(said.empty()) << "nothing on standard error";
        EXPECT_EQ(said.back(), "1 number: 1 with a document, 0 without") << r.err;
        std::vector<std::string> asked;
        for (const auto& req : server.requests(hosts::kProductWeb, "/lookup/cache.asp"))
            asked.push_back(req.query);
        EXPECT_EQ(asked, std::vector<std::string>{"PN=EP1234567"});
    }
}

// Help needs no display and no order: the usage on standard output, exit status 0.
TEST_F(Vantor, HelpWithOrWithoutADisplay)
{
    reg_set_value(kSettingsKey, "PDFDIR", "~/patents");
    for (const std::vector<std::string>& env :
         std::vector<std::vector<std::string>>{{}, {"DISPLAY=:987"}, {"QT_QPA_PLATFORM=offscreen"}}) {
        for (const char* arg : {"--help", "-h"}) {
            SCOPED_TRACE(std::string(arg) + " " + (env.empty() ? "" : env[0]));
            const auto r = vantor({arg}, env);
            ASSERT_TRUE(r.started);
            EXPECT_EQ(r.exitStatus, 0) << r.err;
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(r.out.rfind("Usage: vantor /P:<number>", 0), 0u) << r.out;
            for (const std::string& part : {std::string("/R:<reference>"), std::string("/F:<list file>"),
                                            std::string("bnslog.csv"), home.home() + "/patents"})
                EXPECT_NE(r.out.find(part), std::string::npos) << part;
        }
    }
    EXPECT_TRUE(server.requests().empty());
}

// On a user's first start after an installation, the usage names the installation's PDF folder, which
// that start's order then uses, and still changes nothing: no setting written, no folder made.
TEST_F(Vantor, HelpOnAFirstStartNamesTheFolderTheOrderThenUses)
{
    tsupport::set_machine_value(kInstallKey, "PDFDIR", "~/patents");
    tsupport::set_machine_value(kInstallKey, "FIRSTSTART", "1");
    // Every file of the user's settings, with its bytes.
    auto settings = [] {
        std::map<std::string, std::string> files;
        for (const auto& e : std::filesystem::recursive_directory_iterator(std::getenv("XDG_CONFIG_HOME")))
            files[e.path().string()] = e.is_regular_file() ? tsupport::read_file(e.path().string()) : "";
        return files;
    };
    const auto before = settings();
    const auto help = vantor("--help");
    EXPECT_EQ(help.exitStatus, 0) << help.err;
    EXPECT_NE(help.out.find("PDF folder: " + home.home() + "/patents "), std::string::npos) << help.out;
    EXPECT_TRUE(settings() == before) << "a setting was written";
    EXPECT_FALSE(std::filesystem::exists(home.home() + "/patents"));
    EXPECT_FALSE(std::filesystem::exists(home.home() + "/pdf"));

    const auto order = vantor("/P:EP1234567");
    EXPECT_EQ(order.exitStatus, 1) << order.err; // not found
    EXPECT_TRUE(tsupport::file_exists(home.home() + "/patents/bnslog.csv"));
    EXPECT_EQ(vantor("--help").out, help.out);
}

// scripts/run says its usage before it installs or builds anything.
TEST_F(Vantor, TheRunScriptsUsageComesBeforeAnyBuild)
{
    tsupport::TempDir tools;
    for (const char* tool : {"cmake", "apt-get", "dpkg-query", "sudo", "make"}) {
        tsupport::write_file(tools.file(tool), "#!/bin/sh\necho " + std::string(tool) + " >> '" +
                                                   tools.file("called") + "'\nexit 1\n");
        ::chmod(tools.file(tool).c_str(), 0755);
    }
    for (const char* arg : {"--help", "-h"}) {
        const auto r = tsupport::run_command({"bash", TESSARINDLE_SOURCE_DIR "/scripts/run", arg}, "", "",
                                             {"PATH=" + tools.path() + ":/usr/bin:/bin"});
        EXPECT_EQ(r.exitStatus, 0) << arg << r.err;
        EXPECT_EQ(r.out.rfind("Usage: [JOBS=n] scripts/run [vantor's arguments...]\n", 0), 0u) << r.out;
        EXPECT_NE(r.out.find("/P:<number>"), std::string::npos) << r.out;
    }
    EXPECT_FALSE(tsupport::file_exists(tools.file("called"))) << tsupport::read_file(tools.file("called"));
}

// What installing and building print goes to standard error: a script that runs an order through
// scripts/run reads on standard output what the order wrote there, and only that.
TEST_F(Vantor, TheRunScriptsBuildSaysNothingOnStandardOutput)
{
    // A copy of the scripts, whose tools stand in for the machine's: every package is missing, and the
    // build makes a vantor that answers on both streams.
    tsupport::TempDir tree, tools;
    std::filesystem::create_directories(tree.file("scripts"));
    for (const char* script : {"run", "install-deps", "build"})
        std::filesystem::copy_file(TESSARINDLE_SOURCE_DIR "/scripts/" + std::string(script),
                                   tree.file("scripts/" + std::string(script)));
    const std::map<std::string, std::string> fakes = {
        {"dpkg-query", "exit 1"},
        {"sudo", "exec \"$@\""},
        {"apt-get", "echo 'Reading package lists... Done'"},
        {"cmake", "case \"$1\" in\n--build)\n  echo '[ 50%] Building CXX object vantor'\n"
                  "  mkdir -p \"$2/bin\"\n"
                  "  printf '#!/bin/sh\\necho \"order $*\"\\necho \"[1/1] $*\" >&2\\n' > \"$2/bin/vantor\"\n"
                  "  chmod 755 \"$2/bin/vantor\" ;;\n*) echo '-- Configuring done' ;;\nesac"},
    };
    for (const auto& [tool, body] : fakes) {
        tsupport::write_file(tools.file(tool), "#!/bin/sh\n" + body + "\n");
        ::chmod(tools.file(tool).c_str(), 0755);
    }
    const auto r = tsupport::run_command({"bash", tree.file("scripts/run"), "/P:EP1234567"}, "", "",
                                         {"PATH=" + tools.path() + ":/usr/bin:/bin"}, 60);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.out, "order /P:EP1234567\n");
    for (const char* said :
         {"install-deps: installing", "Reading package lists", "[ 50%] Building", "[1/1] /P:EP1234567"})
        EXPECT_NE(r.err.find(said), std::string::npos) << said << " in " << r.err;
}

TEST_F(Vantor, CopiedSeparatorsInAListFileNeverReachARequest)
{
    const std::string list = home.root() + "/pasted.txt";
    tsupport::write_file(list, "EP5555555\tEP1234567\r\n\xC2\xA0"
                               "DE1234567\xE2\x80\x8B\r\n"
                               "EP9999999\xC2\xAD\r\n"); // a soft hyphen, as a word processor copies it
    const auto r = vantor("/F:" + list);
    EXPECT_EQ(r.exitStatus, 1) << r.err; // not found
    std::vector<std::string> asked;
    for (const auto& req : server.requests(hosts::kProductWeb, "/lookup/cache.asp"))
        asked.push_back(req.query);
    EXPECT_EQ(asked,
              (std::vector<std::string>{"PN=EP5555555", "PN=EP1234567", "PN=DE1234567", "PN=EP9999999"}));
    for (const char* n : {"\"EP5555555\"", "\"EP1234567\"", "\"DE1234567\"", "\"EP9999999\""})
        EXPECT_NE(log().find(n), std::string::npos) << n;
}

// Whatever needs the window and finds no display ends with one line and status 1, never an abort.
TEST_F(Vantor, WithoutADisplayEveryOtherCommandLineEndsWithOneLine)
{
    const std::vector<std::vector<std::string>> environments = {
        {},                                                   // nothing set
        {"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="}, // set empty
        {"QT_QPA_PLATFORM=xcb"},                              // X11 named, no display
        {"DISPLAY=:987"},                                     // a display that does not answer
        {"QT_QPA_PLATFORM=nonesuch"},                         // a platform Qt does not have
    };
    const std::vector<std::vector<std::string>> commandLines = {
        {"/F:missing.txt"}, {"/X:EP1"}, {"--Help"}, {}};
    for (const auto& env : environments) {
        for (const auto& args : commandLines) {
            const auto r = vantor(args, env);
            const std::string what = (env.empty() ? "" : env[0]) + " " + (args.empty() ? "" : args[0]);
            ASSERT_TRUE(r.started) << what;
            EXPECT_EQ(r.exitStatus, 1) << what << ": " << r.err;
            EXPECT_EQ(r.out, "") << what;
            EXPECT_EQ(r.err.rfind("vantor: ", 0), 0u) << what << ": " << r.err;
            EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << what << ": " << r.err; // one line
            if (!args.empty() && args[0] == "/F:missing.txt") {
                // The missing list file is named, where the shell that started the program sees it.
                EXPECT_NE(r.err.find(home.root() + "/missing.txt does not exist"), std::string::npos)
                    << r.err;
            }
        }
    }
}

// Every request of a retrieval fails before any server answers: the record says how, never that the
// document does not exist; where a server answered, it says "not found".
TEST_F(Vantor, NoServerAnsweredIsNoPatentNotFound)
{
    Inet::setTimeoutLimit(1); // the silent proxy is waited for a second a request, not minutes
    const std::string refused = "127.0.0.1:" + std::to_string(tsupport::closed_port());
    struct Case {
        const char* what;
        std::function<void()> setUp;
        const char* result;
    };
    const Case cases[] = {
        {"refused", [&] { reg_set_value(kSettingsKey, "PROXY", refused); }, "Timeout @ the Quorvane server"},
        {"unresolvable", [] { reg_set_value(kSettingsKey, "PROXY", "no-such-proxy.invalid:3128"); },
         "Timeout @ the Quorvane server"},
        {"silent", [&] { server.setDefault(tsupport::Reply::text("too late").after(30)); },
         "Timeout @ the Quorvane server"},
        {"account refused",
         [&] {
             server.requireProxyAuth("Basic", "alice", "right");
             reg_set_value(kSettingsKey, "PROXYUSERID", "alice:wrong@");
         },
         "Proxy authentication refused @ the Quorvane server"},
        {"every server answers 404", [] {}, "Not found (Patent not found)"},
        {"the cache answers it holds no such document while every other request fails",
         [&] {
             server.setDefault(tsupport::Reply::dropped());
             server.route(hosts::kProductWeb, "/lookup/cache.asp", tsupport::Reply::text("not in the cache"));
         },
         "Not found (Patent not found)"},
    };
    for (const Case& c : cases) {
        for (const char* number : {"EP1234567", "DE1234567B1"}) {
            SCOPED_TRACE(std::string(c.what) + " " + number);
            reg_set_value(kSettingsKey, "PROXY", server.proxy());
            reg_set_value(kSettingsKey, "PROXYUSERID", "");
            server.requireProxyAuth("", "", "");
            server.setDefault(tsupport::Reply::error(404, "Not Found"));
            c.setUp();
            std::filesystem::remove(home.home() + "/pdf/bnslog.csv");
            reportText.clear();
            FakeForm1View view;
            Form1 f(view);
            f.callees = real_callees();
            std::string patR = number, ref;
            default_download(f, patR, ref);
            const std::string record = "\"" + patR + "\",\"\",\"" + c.result + "\"\r\n";
            EXPECT_EQ(reportText, (patR + std::string(15, ' ')).substr(0, 15) + "\t" + c.result + "\r\n");
            EXPECT_NE(log().find(record), std::string::npos) << log();
            EXPECT_EQ(view.statuses.back(), patR + " - " + c.result);
        }
    }
    Inet::setTimeoutLimit(0);

    // A command-line order through a proxy that refuses connections says the same in the job log.
    reg_set_value(kSettingsKey, "PROXY", refused);
    reg_set_value(kSettingsKey, "PROXYUSERID", "");
    std::filesystem::remove(home.home() + "/pdf/bnslog.csv");
    const auto r = vantor("/P:de7654321");
    ASSERT_TRUE(r.started);
    EXPECT_NE(log().find("\"DE7654321\",\"\",\"Timeout @ the Quorvane server\"\r\n"), std::string::npos)
        << log();
    EXPECT_EQ(log().find("Patent not found"), std::string::npos) << log();
}

// Through a proxy that never takes a connection, each number of an order waits for it once: its other
// requests are not sent, it ends with the record a proxy that refuses the connection gives it, and the
// next number tries the proxy again.
TEST_F(Vantor, AProxyThatNeverAnswersCostsOneWaitANumber)
{
    const std::string numbers = "/P:EP1234567,DE1234567B1,WO2001012345,4500000,CA2012345";
    const std::vector<std::string> shortLimit = {"TESSARINDLE_TEST_CONNECT_LIMIT_MS=300"};
    // The results of each number through a proxy that refuses at once, field by field.
    const auto results = [this] {
        std::vector<std::string> out;
        for (const std::string& rec : lines(log()))
            if (rec.size() > 1 && rec.rfind("\"Date\"", 0) != 0)
                out.push_back(rec.substr(rec.find("\",\"") + 3));
        return out;
    };
    reg_set_value(kSettingsKey, "PROXY", "127.0.0.1:" + std::to_string(tsupport::closed_port()));
    const auto refused = vantor({numbers}, shortLimit);
    ASSERT_TRUE(refused.started);
    const std::vector<std::string> expected = results();
    ASSERT_EQ(expected.size(), 5u) << log();
    for (const std::string& r : expected)
        EXPECT_NE(r.find("Timeout @ the "), std::string::npos) << r;

    std::filesystem::remove(home.home() + "/pdf/bnslog.csv");
    tsupport::SilentPeer hole(tsupport::SilentPeer::Stage::connection);
    reg_set_value(kSettingsKey, "PROXY", hole.address());
    const auto r = vantor({numbers}, shortLimit);
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.exitStatus, refused.exitStatus) << r.err;
    EXPECT_EQ(hole.dropped(), 5) << "one connection attempt a number";
    EXPECT_EQ(results(), expected) << log();
    EXPECT_EQ(r.err, refused.err);
    EXPECT_TRUE(server.requests().empty());
}

// While a number waits for a proxy that never answers, the window is served, and Cancel Job ends the
// wait and the order.
TEST_F(Vantor, CancelJobEndsTheWaitForAProxyThatNeverAnswers)
{
    // Long enough for the window to be served twice; a cancelled number's later requests still run here,
    // where no program ends.
    Inet::setConnectLimit(std::chrono::milliseconds(2000));
    tsupport::SilentPeer hole(tsupport::SilentPeer::Stage::connection);
    reg_set_value(kSettingsKey, "PROXY", hole.address());
    std::vector<std::string> started;
    set_program_starter(
        [&](const std::string& program, const std::vector<std::string>&) { started.push_back(program); });
    FakeForm1View view;
    set_current_window_services(&view);
    Form1 f(view);
    f.callees = real_callees();
    view.list = "EP1234567\r\nDE1234567";
    int servedWhileWaiting = 0;
    std::string ended;
    view.onProcessEvents = [&] {
        if (f.jobCancelled || hole.dropped() < 1 || !f.Inet1.Busy())
            return;
        if (++servedWhileWaiting == 2) {
            cancel_job(f); // "Cancel Job" clicked
            ended = f.Inet1.ErrorText();
        }
    };
    run_order(f);
    set_current_window_services(nullptr);
    set_program_starter(nullptr);
    Inet::setConnectLimit(std::chrono::milliseconds(0));
    EXPECT_EQ(servedWhileWaiting, 2);
    EXPECT_NE(ended.find("cancelled"), std::string::npos) << ended;
    EXPECT_EQ(started.size(), 1u);
    EXPECT_EQ(view.progress, std::vector<std::string>{"[1/2] EP1234567"});
    EXPECT_EQ(log(), "");
}

// A proxy that takes every connection but whose servers fail is asked every request of each number, as
// before; the number then ends with the same time-out record.
TEST_F(Vantor, AWorkingProxyWhoseServersFailIsAskedEveryRequest)
{
    server.setDefault(tsupport::Reply::dropped());
    std::vector<std::size_t> asked;
    for (const char* number : {"EP1234567", "DE1234567B1"}) {
        server.clearRequests();
        std::filesystem::remove(home.home() + "/pdf/bnslog.csv");
        FakeForm1View view;
        Form1 f(view);
        f.callees = real_callees();
        view.list = number;
        run_order(f);
        asked.push_back(server.requests().size());
        EXPECT_NE(log().find("\"Timeout @ the Quorvane server\""), std::string::npos) << log();
    }
    for (std::size_t n : asked)
        EXPECT_GE(n, 3u);
}

// Through a proxy that asks for its account in Basic, a whole retrieval is challenged once.
TEST_F(Vantor, AnAuthenticatingProxyIsChallengedOnceForAWholeRetrieval)
{
    reg_set_value(kSettingsKey, "PROXYUSERID", "alice:s3cret@");
    server.requireProxyAuth("Basic", "alice", "s3cret");
    FakeForm1View view;
    Form1 f(view);
    f.callees = real_callees();
    for (const char* number : {"EP1234567", "DE1234567", "WO2001012345"}) {
        std::string patR = number, ref;
        default_download(f, patR, ref);
    }
    int challenged = 0;
    for (const auto& r : server.requests())
        challenged += r.challenged;
    EXPECT_EQ(challenged, 1);
    EXPECT_GE(tsupport::answered(server.requests()).size(), 10u);
    EXPECT_EQ(reportText.find("Timeout"), std::string::npos) << reportText;
}

// An incremental update whose title ends a line with the word "stream": the order stores the document
// every reader takes for two pages.
TEST_F(Vantor, AnUpdateWhoseTitleHoldsTheWordStreamIsStored)
{
    const std::string pdf = tsupport::stream_title_update_pdf();
    route_cached_document(server, "EP1234567", pdf);
    const auto r = vantor("/P:EP1234567");
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(tsupport::read_file(home.home() + "/pdf/EP1234567.pdf"), pdf);
    EXPECT_NE(log().find("\"EP1234567\",\"\",\"Retrieved from cache ("), std::string::npos) << log();
    EXPECT_EQ(log().find("Download error"), std::string::npos) << log();
}

// Files already in place, ordered from the command line with no server to reach: each whole shape is
// kept byte for byte as a cache hit, and no update whose cross-reference section was cut away is.
TEST_F(Vantor, AFileInPlaceIsTakenFromTheCacheExactlyWhenItIsWhole)
{
    reg_set_value(kSettingsKey, "PROXY", "127.0.0.1:" + std::to_string(tsupport::closed_port()));
    const std::string folder = home.home() + "/pdf/T", file = folder + "/RU2258034.pdf";
    ASSERT_TRUE(std::filesystem::create_directories(folder));
    const auto last_record = [this] {
        const auto all = lines(log());
        auto it = std::find_if(all.rbegin(), all.rend(), [](const std::string& l) { return !l.empty(); });
        return it == all.rend() ? std::string() : *it;
    };
    const auto whole = tsupport::whole_page_shapes();
    const auto cut = tsupport::cut_page_shapes();
    ASSERT_EQ(cut.size(), 3u) << "qpdf makes the files with object streams";
    for (const tsupport::PageShape& shape : whole) {
        SCOPED_TRACE(shape.name);
        ASSERT_TRUE(tsupport::write_file(file, shape.pdf));
        const auto r = vantor("/P:RU2258034/R:t");
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        const std::string record = last_record();
        EXPECT_NE(record.find(",\"RU2258034\",\"T\",\"Retrieved from cache ("), std::string::npos) << record;
        EXPECT_EQ(tsupport::read_file(file), shape.pdf);
    }
    for (const tsupport::PageShape& shape : cut) {
        SCOPED_TRACE(shape.name);
        ASSERT_TRUE(tsupport::write_file(file, shape.pdf));
        vantor("/P:RU2258034/R:t");
        const std::string record = last_record();
        EXPECT_NE(record.find(",\"RU2258034\",\"T\",\""), std::string::npos) << record;
        EXPECT_EQ(record.find("Retrieved from cache"), std::string::npos) << record;
    }
}

// A whole file of 51 MB that holds two million small objects besides its two pages, already in place:
// the order keeps it as a cache hit, and its peak memory stays under 160 MB.
TEST_F(Vantor, ALargeFileInPlaceIsCheckedInBoundedMemory)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer's shadow memory says nothing of the program's own; the plain "
                    "build measures it";
#endif
    reg_set_value(kSettingsKey, "PROXY", "127.0.0.1:" + std::to_string(tsupport::closed_port()));
    const std::string folder = home.home() + "/pdf/T", file = folder + "/RU2258034.pdf";
    ASSERT_TRUE(std::filesystem::create_directories(folder));
    std::string pdf = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (const char* body :
         {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [ 3 0 R 4 0 R ] /Count 2 >>",
          "<< /Type /Page /Parent 2 0 R /MediaBox [ 0 0 612 792 ] >>",
          "<< /Type /Page /Parent 2 0 R /MediaBox [ 0 0 612 792 ] >>"}) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
    }
    constexpr int kObjects = 2000000;
    pdf.reserve(51u << 20);
    for (int n = 5; n < 5 + kObjects; ++n)
        pdf += std::to_string(n) + " 0 obj<<>>endobj\n";
    pdf += "%" + std::string((51u << 20) - pdf.size() - 200, '-') + "\n";
    const std::size_t xref = pdf.size();
    pdf += "xref\n0 5\n0000000000 65535 f \n";
    for (const std::size_t offset : offsets) {
        char line[32];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        pdf += line;
    }
    pdf += "trailer\n<< /Size 5 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    ASSERT_TRUE(tsupport::write_file(file, pdf));
    ASSERT_EQ(tsupport::pdf_page_count(file), 2);

    const auto r = vantor({"/P:RU2258034/R:t"}, {}, {"/usr/bin/time", "-v"});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_NE(log().find(",\"RU2258034\",\"T\",\"Retrieved from cache ("), std::string::npos) << log();
    const std::string peak = "Maximum resident set size (kbytes): ";
    const std::size_t at = r.err.find(peak);
    ASSERT_NE(at, std::string::npos) << r.err;
    EXPECT_LT(std::atol(r.err.c_str() + at + peak.size()), 160L * 1024) << "kilobytes at the peak";
    EXPECT_EQ(tsupport::file_size(file), static_cast<long long>(pdf.size()));
}

// Past a file-size limit, as `ulimit -f` sets it, every file the program writes fails as a write and
// the order ends by itself: the document that must be written gets its "Write error" record, the
// earlier file stays byte for byte and no temporary file is left; a job log the limit leaves no room
// in keeps its records whole, without a cut one.
TEST_F(Vantor, AFileSizeLimitIsAWriteError)
{
    const long limit = 64 * 1024;
    route_cached_document(server, "EP1234567", tsupport::sized_pdf(4 * limit, 2));
    const std::string folder = home.home() + "/pdf", temp = home.home() + "/temp";
    const std::string file = folder + "/EP1234567.pdf";
    const std::string earlier = tsupport::sized_pdf(4000).substr(0, 3000); // cut: no cache hit
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(tsupport::write_file(file, earlier));
    const std::vector<std::string> limited = {"prlimit", "--fsize=" + std::to_string(limit)};
    const auto r = vantor({"/P:EP1234567"}, {}, limited);
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.exitStatus, 1) << r.err;
    EXPECT_NE(log().find("\"EP1234567\",\"\",\"Write error (EP1234567)\"\r\n"), std::string::npos) << log();
    EXPECT_EQ(tsupport::read_file(file), earlier);
    EXPECT_EQ(pdfFolder(), (std::vector<std::string>{"EP1234567.pdf", "bnslog.csv"}));
    EXPECT_TRUE(!std::filesystem::exists(temp) || std::filesystem::is_empty(temp))
        << "a temporary file is left";

    // A job log within a few bytes of the limit: the next record does not fit and is not written in part.
    const std::string logFile = folder + "/bnslog.csv";
    std::string full = tsupport::read_file(logFile);
    while (full.size() < static_cast<std::size_t>(limit) - 8)
        full += full.substr(full.find("\r\n") + 2);
    full.resize(static_cast<std::size_t>(limit) - 8);
    full.resize(full.rfind("\r\n") + 2);
    ASSERT_TRUE(tsupport::write_file(logFile, full));
    const auto n = vantor({"/P:de1234567"}, {}, limited);
    ASSERT_TRUE(n.started);
    EXPECT_EQ(n.exitStatus, 1) << n.err;
    EXPECT_NE(n.err.find("The job log cannot be written"), std::string::npos) << n.err;
    EXPECT_TRUE(tsupport::read_file(logFile) == full) << "the job log changed";
}

TEST_F(Vantor, CachedDocumentThroughTheRealRetrievers)
{
    const std::string pdf = tsupport::sized_pdf(4000);
    route_cached_document(server, "EP1234567", pdf);
    FakeForm1View view;
    Form1 f(view);
    f.callees = real_callees();
    std::string patR = "EP1234567", ref;
    default_download(f, patR, ref);
    EXPECT_EQ(tsupport::read_file(home.home() + "/pdf/EP1234567.pdf"), pdf);
    EXPECT_EQ(reportText, "EP1234567      \tRetrieved from cache (1 Pages )\r\n");
}

// A US grant whose certificate of correction the image server lists but that does not come: no document
// of the page set alone, a download error, the file that was there as it was.
TEST_F(Vantor, AUsGrantWhoseCertificateDoesNotComeIsADownloadError)
{
    const std::string viewer = routeGrantListingACertificate();
    const std::string earlier = tsupport::text_pdf("Earlier", 2).substr(0, 300); // a cut copy, no cache hit
    const std::string file = home.home() + "/pdf/US4500000.pdf";
    // The US retriever that the number goes to next finds no server either, so the record is the one the
    // page set noted, whatever that retriever would say of a document it was refused.
    server.routePrefix(hosts::kUsptoGrantImages1, "/", tsupport::Reply::dropped());
    for (const bool viewerFails : {false, true}) {
        SCOPED_TRACE(viewerFails ? "the viewer answers 500" : "the certificate's pages answer 500");
        server.route(hosts::kUsptoGrantImages2, "/.piw",
                     viewerFails ? tsupport::Reply::error(500) : tsupport::Reply::text(viewer));
        server.routePrefix(hosts::kUsptoGrantImages2, "/.DImg", tsupport::Reply::error(500));
        std::filesystem::create_directories(home.home() + "/pdf");
        ASSERT_TRUE(tsupport::write_file(file, earlier));
        std::filesystem::remove(home.home() + "/pdf/bnslog.csv");
        server.clearRequests();
        const auto r = vantor("/P:US4500000");
        ASSERT_TRUE(r.started);
        EXPECT_EQ(r.exitStatus, 1) << r.err;
        EXPECT_EQ(lines(r.err),
                  (std::vector<std::string>{"[1/1] US4500000", "[1/1] US4500000 Download error (US4500000)",
                                            "1 number: 0 with a document, 1 without"}));
        EXPECT_NE(log().find("\"US4500000\",\"\",\"Download error (US4500000)\"\r\n"), std::string::npos)
            << log();
        EXPECT_EQ(tsupport::read_file(file), earlier);
        EXPECT_EQ(pdfFolder(), (std::vector<std::string>{"US4500000.pdf", "bnslog.csv"}));
        EXPECT_EQ(server.requests(hosts::kUsptoGrantImages2, "/.DImg").size(), viewerFails ? 0u : 9u);
    }
}

// The same grant when the US image server, the route the chain goes on to, has the grant itself: the
// certificate is still missing, so the order stores nothing, keeps the file in place and fails.
TEST_F(Vantor, AGrantWithoutItsListedCertificateIsStoredFromNoRoute)
{
    const std::string viewer = routeGrantListingACertificate();
    server.routePrefix(hosts::kUsptoGrantImages1, "/", tsupport::Reply::pdf(tsupport::text_pdf("Grant", 3)));
    server.routePrefix(hosts::kUsptoGrantImages2, "/.DImg", tsupport::Reply::error(500));
    const std::string earlier = tsupport::text_pdf("Earlier", 2).substr(0, 300); // a cut copy, no cache hit
    struct Case {
        const char* number;
        const char* newEspacenet; // NEWESPACE: whether the chain tries the new-Espacenet route
        bool viewerFails;
    };
    const Case cases[] = {{"US4500000", "1", false},
                          {"US4500000", "0", true},
                          {"US4500000B2", "1", false},
                          {"US4500000B2", "0", true}};
    for (const Case& c : cases) {
        const std::string number = c.number;
        SCOPED_TRACE(number + " NEWESPACE=" + c.newEspacenet +
                     (c.viewerFails ? ", the viewer answers 500" : ", the certificate's pages answer 500"));
        reg_set_value(kSettingsKey, "NEWESPACE", c.newEspacenet);
        server.route(hosts::kUsptoGrantImages2, "/.piw",
                     c.viewerFails ? tsupport::Reply::error(500) : tsupport::Reply::text(viewer));
        std::filesystem::remove_all(home.home() + "/pdf");
        std::filesystem::create_directories(home.home() + "/pdf");
        const std::string file = home.home() + "/pdf/" + number + ".pdf";
        ASSERT_TRUE(tsupport::write_file(file, earlier));
        const auto r = vantor("/P:" + number);
        ASSERT_TRUE(r.started);
        EXPECT_EQ(r.exitStatus, 1) << r.err;
        EXPECT_EQ(lines(r.err), (std::vector<std::string>{
                                    "[1/1] " + number, "[1/1] " + number + " Download error (" + number + ")",
                                    "1 number: 0 with a document, 1 without"}));
        EXPECT_NE(log().find("\"" + number + "\",\"\",\"Download error (" + number + ")\"\r\n"),
                  std::string::npos)
            << log();
        EXPECT_EQ(tsupport::read_file(file), earlier);
        EXPECT_EQ(pdfFolder(), (std::vector<std::string>{number + ".pdf", "bnslog.csv"}));
    }
}

// A cut PDF from the cache and a Chinese page that is no image: the library and the re-compression tool
// say so, into the program's diagnostics; standard error holds the order's lines alone.
TEST_F(Vantor, StandardErrorHoldsOnlyTheOrdersLines)
{
    route_cached_document(server, "EP1234567", tsupport::sized_pdf(8000, 2).substr(0, 5000));
    server.route(hosts::kSipo, "/cgi-bin/forsearch/client/for_search",
                 tsupport::Reply::text("<script>\r\nvar seg3[0]='1';\r\nvar seg1[0]='10101234';\r\n"
                                       "ccm_express=\"exp\";\r\nccm_libname=\"zhuanli\";\r\n"
                                       "ccm_fileno[0]='F1';\r\n</script>"));
    server.route(hosts::kSipo, "/cgi-bin/forsearch/client/gettext", tsupport::Reply::text("<html></html>"));
    server.route(hosts::kLookup2, "/cn2tif/cnt.asp?PN=/10101/10101234.1",
                 tsupport::Reply::pdf(tsupport::text_pdf("no image")));
    const std::string diagnostics = home.root() + "/diagnostics.txt";
    std::vector<std::string> first;
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "diagnostics to a file" : "diagnostics off");
        std::filesystem::remove_all(home.home() + "/pdf");
        const auto r = vantor({"/P:EP1234567,CN1234567A"},
                              named ? std::vector<std::string>{"TESSARINDLE_DIAGNOSTICS=" + diagnostics}
                                    : std::vector<std::string>{"-u", "TESSARINDLE_DIAGNOSTICS"});
        ASSERT_TRUE(r.started);
        EXPECT_EQ(r.exitStatus, 1) << r.err;
        EXPECT_EQ(r.out, "");
        const std::vector<std::string> printed = lines(r.err);
        ASSERT_EQ(printed.size(), 5u) << r.err;
        EXPECT_EQ(printed[0], "[1/2] EP1234567");
        EXPECT_EQ(printed[1].rfind("[1/2] EP1234567 ", 0), 0u) << printed[1];
        EXPECT_EQ(printed[2], "[2/2] CN1234567A");
        EXPECT_EQ(printed[3].rfind("[2/2] CN1234567A ", 0), 0u) << printed[3];
        EXPECT_EQ(printed[4], "2 numbers: 0 with a document, 2 without");
        if (first.empty())
            first = printed;
        EXPECT_EQ(printed, first) << "the same order, the same lines";
    }
    // The page was fetched more than once and refused each time.
    EXPECT_GT(server.requests(hosts::kLookup2, "/cn2tif/").size(), 2u);
    const std::string said = tsupport::read_file(diagnostics);
    EXPECT_NE(said.find("error scanning xref position ("), std::string::npos) << said;
    EXPECT_NE(said.find(".tif_temp: Not a TIFF"), std::string::npos) << said;

    // The library in a program of its own still says it on standard error.
    const std::string library = std::filesystem::path(VANTOR_PATH).parent_path() / "libMARQEL32.so";
    void* lib = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    using NewFn = std::uint32_t (*)(std::int16_t, std::int16_t, const char*);
    using MergeFn = std::int16_t (*)(std::uint32_t, const char*, std::int16_t, std::int16_t);
    using ReleaseFn = std::int16_t (*)(std::uint32_t);
    auto pNew = reinterpret_cast<NewFn>(dlsym(lib, "PDocNew"));
    auto pMerge = reinterpret_cast<MergeFn>(dlsym(lib, "PDocMerge"));
    auto pRelease = reinterpret_cast<ReleaseFn>(dlsym(lib, "PDocRelease"));
    ASSERT_TRUE(pNew && pMerge && pRelease);
    const std::string cut = home.root() + "/cut.pdf";
    ASSERT_TRUE(tsupport::write_file(cut, tsupport::sized_pdf(8000, 2).substr(0, 5000)));
    testing::internal::CaptureStderr();
    const std::uint32_t doc = pNew(0, 0, (home.root() + "/out.pdf").c_str());
    const int merged = doc ? pMerge(doc, cut.c_str(), 1, -1) : -1;
    pRelease(doc);
    const std::string own = testing::internal::GetCapturedStderr();
    dlclose(lib);
    EXPECT_EQ(merged, 0);
    EXPECT_NE(own.find("error scanning xref position (" + cut + ")"), std::string::npos) << own;
}

// A box that names a folder or file that could not be made or written gives the system's reason, on
// standard error and in the diagnostics alike: a PDF folder on a read-only disk, a job log on a full one.
TEST_F(Vantor, ABoxGivesTheSystemsReasonInTheDiagnosticsToo)
{
    tsupport::SmallDisk disk;
    if (!disk.mounted())
        GTEST_SKIP() << "a tmpfs cannot be mounted here";
    const std::string diagnostics = home.root() + "/diagnostics";
    auto order = [&] { return vantor({"/P:DE1234567"}, {"TESSARINDLE_DIAGNOSTICS=" + diagnostics}); };
    auto told = [&](const std::string& text) {
        const std::vector<std::string> all = lines(tsupport::read_file(diagnostics));
        return std::count(all.begin(), all.end(), "vantor: " + text);
    };

    reg_set_value(kSettingsKey, "PDFDIR", disk.file("pdf"));
    ASSERT_TRUE(disk.setReadOnly(true));
    const std::string folder =
        "The PDF folder cannot be created: " + disk.file("pdf") + ": Read-only file system";
    const auto r = order();
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.err, "Tessarindle Desktop: " + folder + "\n");
    EXPECT_EQ(told(folder), 1) << tsupport::read_file(diagnostics);

    ASSERT_TRUE(disk.setReadOnly(false));
    reg_set_value(kSettingsKey, "PDFDIR", disk.path());
    ASSERT_TRUE(disk.fill());
    const std::string log =
        "The job log cannot be written: " + disk.file("bnslog.csv") + ": No space left on device";
    const auto n = order();
    EXPECT_EQ(n.exitStatus, 1);
    EXPECT_NE(n.err.find("Tessarindle Desktop: " + log + "\n"), std::string::npos) << n.err;
    EXPECT_EQ(told(log), 1) << tsupport::read_file(diagnostics);
}

// A page set whose temporary folder is on a full disk: the number is a write error, and each file that
// could not be written is one line of the diagnostics, however often its page was asked for.
TEST_F(Vantor, AFullTemporaryFolderIsOneDiagnosticsLineAFile)
{
    tsupport::SmallDisk disk;
    if (!disk.mounted())
        GTEST_SKIP() << "a tmpfs cannot be mounted here";
    reg_set_value(kSettingsKey, "TEMPDIR", disk.path());
    ASSERT_TRUE(disk.fill());
    server.route(hosts::kLookup, "/bnsinfo.asp?PN=EP1000001", tsupport::Reply::text("OK@x@SET1@3@@@@@"));
    server.routePrefix(hosts::kLookup,
                       "/bns.asp?ID=SET1&PG=", tsupport::Reply::pdf(tsupport::text_pdf("Page")));
    const std::string diagnostics = home.root() + "/diagnostics";
    const auto r = vantor({"/P:EP1000001"}, {"TESSARINDLE_DIAGNOSTICS=" + diagnostics});
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.exitStatus, 1) << r.err;
    EXPECT_NE(log().find("\"EP1000001\",\"\",\"Write error (EP1000001)\""), std::string::npos) << log();
    std::multiset<std::string> told;
    for (const std::string& line : lines(tsupport::read_file(diagnostics)))
        if (line.find("cannot write") != std::string::npos)
            told.insert(line);
    EXPECT_FALSE(told.empty());
    EXPECT_LE(told.size(), 3u) << "more lines than page files";
    for (const std::string& line : told)
        EXPECT_EQ(told.count(line), 1u) << line;
}

} // namespace
