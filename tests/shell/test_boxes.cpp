// Every box of the program, taken from its sources: one that names a file or folder names it as it is on
// this machine, never in the Windows form the logic keeps; a box of words alone holds no such path.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "fake_form1_view.h"
#include "fixtures.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/settings.h"
#include "platform/window_services.h"
#include "shell/form1.h"
#include "shell/report_logic.h"

namespace
{

// One place in the sources that shows a box: its file, the function it stands in, which of that
// function's boxes it is (counted from 1) and the expression of its text, blanks run together.
struct BoxSite {
    std::string file, function;
    int nth = 1;
    std::string text;
    std::string key() const { return file + " " + function + " #" + std::to_string(nth); }
};

std::string squeeze(const std::string& s)
{
    std::string out;
    for (char c : s) {
        const bool blank = c == ' ' || c == '\n' || c == '\t' || c == '\r';
        if (blank && (out.empty() || out.back() == ' '))
            continue;
        out += blank ? ' ' : c;
    }
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

// The first argument of the call whose "(" stands at `open`.
std::string first_argument(const std::string& src, std::size_t open)
{
    int depth = 0;
    char quote = 0;
    for (std::size_t i = open + 1; i < src.size(); ++i) {
        const char c = src[i];
        if (quote) {
            if (c == '\\')
                ++i;
            else if (c == quote)
                quote = 0;
            continue;
        }
        if (c == '"' || c == '\'')
            quote = c;
        else if (c == '(' || c == '[' || c == '{')
            ++depth;
        else if ((c == ')' || c == ']' || c == '}') && depth > 0)
            --depth;
        else if ((c == ',' || c == ')') && depth == 0)
            return squeeze(src.substr(open + 1, i - open - 1));
    }
    return "";
}

// The function a place stands in: the last definition that begins a line before it (a line that opens
// with a letter and names something followed by "(").
std::string enclosing_function(const std::string& src, std::size_t at)
{
    std::string name;
    std::istringstream lines(src.substr(0, at));
    for (std::string line; std::getline(lines, line);) {
        const std::size_t open = line.find('(');
        if (line.empty() || !std::isalpha(static_cast<unsigned char>(line[0])) || open == std::string::npos ||
            line.find(';') < open)
            continue;
        std::size_t begin = open;
        while (begin > 0 && (std::isalnum(static_cast<unsigned char>(line[begin - 1])) ||
                             std::strchr("_:~", line[begin - 1])))
            --begin;
        if (begin < open)
            name = line.substr(begin, open - begin);
    }
    return name;
}

std::vector<BoxSite> box_sites()
{
    const std::filesystem::path root = TESSARINDLE_SOURCE_DIR;
    std::vector<BoxSite> sites;
    for (const char* part : {"desktop", "platform"}) {
        for (const auto& e : std::filesystem::recursive_directory_iterator(root / part)) {
            const std::string ext = e.path().extension().string();
            if (!e.is_regular_file() || (ext != ".cpp" && ext != ".h"))
                continue;
            std::ifstream in(e.path());
            const std::string src((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            // The calls in the order they stand, so that a function's boxes are counted as they come.
            std::vector<std::pair<std::size_t, std::size_t>> calls; // where, and the length up to "("
            for (const std::string call : {"messageBox(", "message_box("})
                for (std::size_t at = src.find(call); at != std::string::npos; at = src.find(call, at + 1))
                    calls.emplace_back(at, call.size());
            std::sort(calls.begin(), calls.end());
            for (const auto& [at, length] : calls) {
                const std::size_t lineStart = src.rfind('\n', at) + 1;
                const std::string before = src.substr(lineStart, at - lineStart);
                // Declarations and definitions of the box itself show none.
                if (before.find("MsgResult") != std::string::npos || before.find("//") != std::string::npos)
                    continue;
                BoxSite site{std::filesystem::relative(e.path(), root).string(),
                             enclosing_function(src, lineStart), 1, first_argument(src, at + length - 1)};
                for (const BoxSite& earlier : sites)
                    site.nth += earlier.file == site.file && earlier.function == site.function;
                sites.push_back(site);
            }
        }
    }
    return sites;
}

// Words alone: one string literal or several in a row.
bool literal_only(const std::string& text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '"')
            return false;
        for (++i; i < text.size() && text[i] != '"'; ++i)
            if (text[i] == '\\')
                ++i;
        if (i >= text.size())
            return false;
        ++i;
        if (i < text.size() && text[i] == ' ')
            ++i;
    }
    return !text.empty();
}

// The text of literals in a row, their escapes read.
std::string literal_value(const std::string& text)
{
    std::string out;
    bool inside = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '"') {
            inside = !inside;
        } else if (inside && text[i] == '\\' && i + 1 < text.size()) {
            const char e = text[++i];
            out += e == 'r' ? '\r' : e == 'n' ? '\n' : e == 't' ? '\t' : e;
        } else if (inside) {
            out += text[i];
        }
    }
    return out;
}

// A path in the Windows form: a backslash, or a drive letter and its colon.
bool windows_form(const std::string& text)
{
    if (text.find('\\') != std::string::npos)
        return true;
    for (std::size_t i = 1; i + 1 < text.size(); ++i)
        if (text[i] == ':' && text[i + 1] == '/' && std::isalpha(static_cast<unsigned char>(text[i - 1])) &&
            (i == 1 || !std::isalpha(static_cast<unsigned char>(text[i - 2]))))
            return true;
    return false;
}

class Boxes : public ::testing::Test
{
  protected:
    tsupport::TestHome home;
    FakeForm1View view;
    WindowServices* saved = current_window_services();

    void SetUp() override
    {
        set_current_window_services(&view);
        reg_create_key(kSettingsKey);
        reg_set_value(kSettingsKey, "PDFDIR", "c:\\pdf");
        reg_set_value(kSettingsKey, "TEMPDIR", "c:\\temp");
    }
    void TearDown() override { set_current_window_services(saved); }
};

// What raises a box whose text is made at run time, and the file or folder it must name as it is here;
// none where the box names no file (its reason given instead). A box of a file or folder that could not
// be made or written gives the system's reason right after the path.
struct Raiser {
    std::function<std::vector<std::string>()> raise;
    std::string names; // the path as it is on this machine
    const char* noFile = nullptr;
    const char* reason = nullptr; // what the system says of the failed step (strerror)
};

TEST_F(Boxes, EachNamesItsFileAsItIsOnThisMachine)
{
    const std::string h = home.home();
    std::map<std::string, Raiser> raisers = {
        {"desktop/shell/form1.cpp Form1::checkOrderFolders #1",
         {[&] {
              tsupport::write_file(h + "/blocked", "");
              reg_set_value(kSettingsKey, "PDFDIR", "c:\\blocked\\pdf");
              Form1 f(view);
              f.checkOrderFolders("Ref 1");
              reg_set_value(kSettingsKey, "PDFDIR", "c:\\pdf");
              return view.boxTexts();
          },
          h + "/blocked/pdf", nullptr, "Not a directory"}},
        {"desktop/shell/form1.cpp Form1::noteStorage #1",
         {[&] {
              std::filesystem::create_directories(h + "/pdf/bnslog.csv"); // a folder where the log goes
              Form1 f(view);
              std::string number = "EP1234567", ref, result = "Downloaded (1 Pages )";
              f.writelog(number, ref, result);
              return view.boxTexts();
          },
          h + "/pdf/bnslog.csv", nullptr, "Is a directory"}},
        {"desktop/shell/report_window.cpp ReportWindow::tellRefusedPrints #1",
         {[] {
              return std::vector<std::string>{print_refused_text(
                  {{"c:\\pdf\\Ref\\EP1234567.pdf", 0}, {"c:\\pdf\\Ref\\EP1234567.pdf", ENOENT}})};
          },
          h + "/pdf/Ref/EP1234567.pdf"}},
        {"desktop/shell/report_window.cpp ReportWindow::printChecked #1",
         {[] {
              return std::vector<std::string>{
                  nothing_to_print_text({"EP1234567      \tNot found"}, {true}, "c:\\pdf\\Ref\\")};
          },
          h + "/pdf/Ref/"}},
        {"platform/src/folders.cpp ExecuteLink #1",
         {[&] {
              ExecuteLink("c:\\temp\\EP1234567.htm");
              return view.boxTexts();
          },
          h + "/temp/EP1234567.htm"}},
        {"platform/src/folders.cpp copy_failed #1",
         {[&] {
              tsupport::write_file(h + "/old.csv", "records");
              copy_file("c:\\old.csv", "c:\\no folder\\bnslog.csv");
              return view.boxTexts();
          },
          h + "/no folder/bnslog.csv", nullptr, "No such file or directory"}},
        {"platform/src/folders.cpp tell_failed_links #1",
         {[&] {
              // An opener that finds no application for the file.
              tsupport::TempDir bin;
              tsupport::write_file(bin.file("xdg-open"), "#!/bin/sh\nexit 3\n");
              std::filesystem::permissions(bin.file("xdg-open"), std::filesystem::perms::owner_all);
              tsupport::ScopedEnv path("PATH", bin.path().c_str());
              tsupport::write_file(h + "/temp/EP1234567.htm", "<html></html>");
              ExecuteLink("c:\\temp\\EP1234567.htm");
              EXPECT_TRUE(wait_for_openers(30));
              tell_failed_links();
              std::filesystem::remove(h + "/temp/EP1234567.htm");
              return view.boxTexts();
          },
          h + "/temp/EP1234567.htm"}},
        {"platform/src/registry.cpp split_key_path #1",
         {nullptr, "", "a settings key, which keeps its own form"}},
        {"desktop/shell/lookups.cpp equivalents_lookup #2", {nullptr, "", "the lookup server's own words"}},
        {"platform/src/window_services.cpp message_box #1", {nullptr, "", "passes on its caller's box"}},
    };

    std::set<std::string> seen;
    for (const BoxSite& site : box_sites()) {
        SCOPED_TRACE(site.key() + ": " + site.text);
        if (literal_only(site.text)) {
            EXPECT_FALSE(windows_form(literal_value(site.text)));
            continue;
        }
        seen.insert(site.key());
        const auto it = raisers.find(site.key());
        ASSERT_NE(it, raisers.end()) << "a box whose text is made at run time has no row here";
        const Raiser& r = it->second;
        if (!r.raise) {
            EXPECT_NE(r.noFile, nullptr);
            continue;
        }
        view.boxes.clear();
        const std::vector<std::string> texts = r.raise();
        ASSERT_FALSE(texts.empty()) << "the row raised no box";
        for (const std::string& text : texts) {
            EXPECT_FALSE(windows_form(text)) << text;
            EXPECT_NE(text.find(r.names), std::string::npos) << text;
            if (r.reason) {
                EXPECT_NE(text.find(r.names + ": " + r.reason), std::string::npos) << text;
            }
        }
    }
    // A row whose box is gone from the sources is a failing row too.
    for (const auto& [key, raiser] : raisers)
        EXPECT_TRUE(seen.count(key)) << "no such box in the sources: " << key;
}

} // namespace
