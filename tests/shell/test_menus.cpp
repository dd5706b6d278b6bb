// View log, Explore downloaded, the help page, the e-mail link, and the version reminder's reply lengths.
#include <gtest/gtest.h>

#include <filesystem>

#include "fake_form1_view.h"
#include "fake_opener.h"
#include "fake_server.h"
#include "fixtures.h"
#include "platform/folders.h"
#include "platform/hosts.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/settings.h"
#include "shell/menus.h"
#include "shell/session.h"
#include "shell/setup_logic.h"

namespace
{

using Lines = std::vector<std::string>;

class MenusTest : public ::testing::Test
{
  protected:
    tsupport::TestHome home;
    FakeOpener opener;
    FakeForm1View view;
    std::string pdf() const { return home.home() + "/pdf"; }
    void SetUp() override
    {
        std::filesystem::create_directories(pdf());
        set_current_window_services(&view);
    }
    void TearDown() override { set_current_window_services(nullptr); }
};

TEST_F(MenusTest, ViewLogOpensAFreshCopy)
{
    const std::string log = "\"Date\",\"Patent\",\"Ref\",\"Result\"\r\n\"d\",\"EP1\",\"\",\"Not found\"\r\n";
    tsupport::write_file(pdf() + "/bnslog.csv", log);
    tsupport::write_file(pdf() + "/tessari.csv", "an old copy");
    EXPECT_EQ(view_log(view), "c:\\pdf\\tessari.csv");
    EXPECT_EQ(tsupport::read_file(pdf() + "/tessari.csv"), log);
    EXPECT_EQ(tsupport::read_file(pdf() + "/bnslog.csv"), log); // the log itself is never opened
    EXPECT_EQ(opener.opened(), Lines{pdf() + "/tessari.csv"});
    EXPECT_TRUE(view.boxes.empty());
}

TEST_F(MenusTest, ViewLogWithoutALog)
{
    tsupport::write_file(pdf() + "/tessari.csv", "an old copy");
    EXPECT_EQ(view_log(view), "");
    EXPECT_FALSE(tsupport::file_exists(pdf() + "/tessari.csv")); // the old copy is deleted first
    ASSERT_EQ(view.boxes.size(), 1u);
    EXPECT_EQ(view.boxes[0].text, "No log file found");
    EXPECT_EQ(view.boxes[0].title, "Tessarindle Desktop");
    EXPECT_EQ(view.boxes[0].icon, MsgIcon::Critical);
    EXPECT_EQ(view.boxes[0].buttons, MsgButtons::OK);
    EXPECT_TRUE(opener.opened().empty());
}

TEST_F(MenusTest, ViewLogAndExploreFollowThePdfFolderSetting)
{
    std::filesystem::create_directories(home.home() + "/other docs");
    reg_create_key(kSettingsKey);
    reg_set_value(kSettingsKey, "PDFDIR", " c:\\other docs ");
    tsupport::write_file(home.home() + "/other docs/bnslog.csv", "x");
    view_log(view);
    explore_downloaded();
    EXPECT_EQ(opener.opened(),
              FakeOpener::sorted({home.home() + "/other docs/tessari.csv", home.home() + "/other docs"}));
}

// An opener that fails holds nothing up: its box comes once the window's thread asks for it.
TEST_F(MenusTest, ExploreFailureIsSaidWithoutTheWindowWaiting)
{
    FakeOpener failing(4);
    explore_downloaded();
    EXPECT_EQ(failing.opened(), Lines{pdf()});
    EXPECT_TRUE(view.boxes.empty());
    tell_failed_links();
    ASSERT_EQ(view.boxes.size(), 1u);
    EXPECT_EQ(view.boxes[0].text, "error Opening Link to " + pdf() +
                                      "\r\n\r\nThe desktop's opener (xdg-open) ended with status 4.");
}

// What a browser makes of the help page that the menu writes and opens: its headings and where its
// script sends the browser (tests/shell/page_view.py, the script run by node).
std::string page_in_a_browser(const std::string& page)
{
    const auto seen = tsupport::run_command(
        {"python3", std::string(TESSARINDLE_SOURCE_DIR) + "/tests/shell/page_view.py", page});
    EXPECT_EQ(seen.exitStatus, 0) << seen.err;
    return seen.out;
}

// Opened in the browser, the page shows a centred "Loading help" over "Please wait!!" and sends the
// browser on to the help pages of the product web server, the ones the setup window's Help opens.
TEST_F(MenusTest, TheHelpPageTakesTheBrowserToTheHelp)
{
    const std::string page = native_path(write_help_page());
    EXPECT_EQ(opener.opened(), Lines{page});
    setup_help();
    const Lines opened = opener.opened();
    ASSERT_EQ(opened.size(), 2u);
    const std::string help = opened[0] == page ? opened[1] : opened[0];
    EXPECT_EQ(help, std::string("http://") + hosts::kProductWeb + "/help/");
    EXPECT_EQ(page_in_a_browser(page), "h2 center\n  Loading help\n  Please wait!!\nlocation " + help + "\n");
    // One line, ended by CR LF.
    const std::string text = tsupport::read_file(page);
    ASSERT_GE(text.size(), 2u);
    EXPECT_EQ(text.find_first_of("\r\n"), text.size() - 2);
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
    EXPECT_TRUE(view.boxes.empty());
}

// The page goes where the user's files go, never into the program folder: an uninstallation, which
// removes only the files it installed, would leave it there.
TEST_F(MenusTest, HelpPageInTheTemporaryFolder)
{
    const std::string inProgramFolder = native_path(program_folder() + "\\help.htm");
    const bool wasThere = tsupport::file_exists(inProgramFolder);
    const std::string before = wasThere ? tsupport::read_file(inProgramFolder) : "";
    tsupport::write_file(home.home() + "/temp/help.htm", "old page");
    EXPECT_EQ(write_help_page(), "c:\\temp\\help.htm");
    EXPECT_EQ(tsupport::read_file(home.home() + "/temp/help.htm"), help_page_text());
    EXPECT_EQ(tsupport::file_exists(inProgramFolder), wasThere);
    if (wasThere) {
        EXPECT_EQ(tsupport::read_file(inProgramFolder), before);
    }
    // A folder that is not there yet is made; one ending in a backslash (a drive's root) takes the page
    // directly.
    reg_create_key(kSettingsKey);
    reg_set_value(kSettingsKey, "TEMPDIR", "~/new temp");
    EXPECT_EQ(write_help_page(), "~/new temp\\help.htm");
    EXPECT_EQ(tsupport::read_file(home.home() + "/new temp/help.htm"), help_page_text());
    reg_set_value(kSettingsKey, "TEMPDIR", "c:\\");
    EXPECT_EQ(write_help_page(), "c:\\help.htm");
    EXPECT_EQ(tsupport::read_file(home.home() + "/help.htm"), help_page_text());
    EXPECT_EQ(opener.opened(),
              FakeOpener::sorted({home.home() + "/temp/help.htm", home.home() + "/new temp/help.htm",
                                  home.home() + "/help.htm"}));
    EXPECT_TRUE(view.boxes.empty());
}

TEST_F(MenusTest, HelpPageInASharedOrUnusableTemporaryFolder)
{
    // A link planted in the temporary folder is replaced by the page, not followed.
    const std::string victim = home.home() + "/victim.txt";
    tsupport::write_file(victim, "keep me");
    reg_create_key(kSettingsKey);
    reg_set_value(kSettingsKey, "TEMPDIR", "~/scratch");
    std::filesystem::create_directories(home.home() + "/scratch");
    std::filesystem::create_symlink(victim, home.home() + "/scratch/help.htm");
    EXPECT_EQ(write_help_page(), "~/scratch\\help.htm");
    EXPECT_EQ(tsupport::read_file(victim), "keep me");
    EXPECT_FALSE(std::filesystem::is_symlink(home.home() + "/scratch/help.htm"));
    EXPECT_EQ(tsupport::read_file(home.home() + "/scratch/help.htm"), help_page_text());
    EXPECT_EQ(opener.opened(), Lines{home.home() + "/scratch/help.htm"});
    // A temporary folder below a plain file cannot be made, whoever runs the test: nothing is written
    // or opened, and nothing said.
    tsupport::write_file(home.home() + "/a file", "");
    reg_set_value(kSettingsKey, "TEMPDIR", "~/a file/temp");
    write_help_page();
    EXPECT_EQ(opener.opened(), Lines{home.home() + "/scratch/help.htm"});
    EXPECT_TRUE(view.boxes.empty());
}

TEST_F(MenusTest, MailLinkAndAFailedOpen)
{
    mail_link();
    EXPECT_EQ(opener.opened(), Lines{std::string("mailto:") + kContactAddress});
    {
        // The window does not wait for the opener: one that fails is said once the window asks.
        FakeOpener failing(3);
        mail_link();
        EXPECT_EQ(failing.opened(), Lines{std::string("mailto:") + kContactAddress});
        EXPECT_TRUE(view.boxes.empty());
        tell_failed_links();
        ASSERT_EQ(view.boxes.size(), 1u);
        EXPECT_EQ(view.boxes[0].text, std::string("error Opening Link to mailto:") + kContactAddress +
                                          "\r\n\r\nThe desktop's opener (xdg-open) ended with status 3.");
        view.boxes.clear();
    }
    // One that cannot start shows the box with the error number.
    tsupport::TempDir empty;
    tsupport::ScopedEnv noOpener("PATH", empty.path().c_str());
    mail_link();
    ASSERT_EQ(view.boxes.size(), 1u);
    EXPECT_EQ(view.boxes[0].text,
              std::string("error Opening Link to mailto:") + kContactAddress +
                  "\r\n\r\nThe desktop's opener (xdg-open) could not be started: No such file or directory "
                  "(error 2)");
    EXPECT_EQ(view.boxes[0].title, "ExecuteLink");
}

// The version reminder: only replies of 1 to 20 characters are read.
TEST(VersionReplyLength, TwentyReadTwentyOneIgnored)
{
    tsupport::TestHome home;
    tsupport::FakeServer server;
    FakeForm1View view;
    Form1 f(view);
    reg_create_key(kSettingsKey);
    reg_set_value(kSettingsKey, "ACT", "3");
    reg_set_value(kSettingsKey, "PROXY", server.proxy());
    const std::string twenty = "3.0.373.000000000000";
    const std::string twentyOne = twenty + "0";
    ASSERT_EQ(twenty.size(), 20u);
    ASSERT_EQ(twentyOne.size(), 21u);
    server.route(hosts::kLookup2, "/tesver.txt",
                 {tsupport::Reply::text(twenty), tsupport::Reply::text(twentyOne)});
    check_version(f);
    EXPECT_EQ(view.boxTexts(), Lines{"A newer version is available\r\nPlease update your software"});
    check_version(f);
    EXPECT_EQ(view.boxes.size(), 1u);
    EXPECT_EQ(view.captionText, "Tessarindle - Desktop edition");
}

} // namespace
