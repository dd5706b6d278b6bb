// The setup window's Load and OK rules on the real settings store.
#include <gtest/gtest.h>

#include <filesystem>

#include "fake_opener.h"
#include "fixtures.h"
#include "platform/hosts.h"
#include "platform/registry.h"
#include "platform/settings.h"
#include "shell/menus.h"
#include "shell/setup_logic.h"

namespace
{

// Each test gets its own tsupport::TestHome; the helpers below write, read and locate settings
// under kSettingsKey.
class SetupTest : public ::testing::Test
{
  protected:
    tsupport::TestHome home;
    void store(const std::string& name, const std::string& value)
    {
        // The key is created before every write, so store can be the first call in a test, before
        // any settings key exists.
        reg_create_key(kSettingsKey);
        reg_set_value(kSettingsKey, name, value);
    }
    // "<missing>" tells an absent value from an empty one: after the defaults are stored, PROXY
    // reads "<missing>" while PROXYUSERID reads "".
    std::string stored(const std::string& name) { return reg_get_value(kSettingsKey, name, "<missing>"); }
    // The settings file under the config home is what the tests inspect directly: it is absent
    // before the first OK and must not hold the proxy password in plain text.
    std::string settingsFile() const { return home.configHome() + "/Quorvane/tessarindle.conf"; }
};

TEST_F(SetupTest, NoSettingsKeyShowsTheDefaultsAndOkStoresThem)
{
    const SetupForm s = setup_load();
    EXPECT_EQ(s.Text1, "c:\\temp");
    EXPECT_EQ(s.Text2, "c:\\pdf");
    EXPECT_EQ(s.Text4, hosts::kEpoOldEspacenet);
    EXPECT_TRUE(s.Check1);
    EXPECT_FALSE(s.Check2);
    EXPECT_EQ(s.access, SetupForm::Default);
    EXPECT_EQ(s.proxy, "");
    EXPECT_EQ(s.proxypassword, "");
    // Loading the defaults writes nothing: the settings file appears only once OK stores them.
    EXPECT_FALSE(std::filesystem::exists(settingsFile()));

    // OK both stores the values and creates the folders; c:\temp and c:\pdf end up as temp and pdf
    // under the test home.
    setup_ok(s);
    EXPECT_EQ(stored("TEMPDIR"), "c:\\temp");
    EXPECT_EQ(stored("PDFDIR"), "c:\\pdf");
    EXPECT_EQ(stored("EPOSERVER"), hosts::kEpoOldEspacenet);
    EXPECT_EQ(stored("PARPAGEDESKTOP"), "1");
    EXPECT_EQ(stored("ADDBOOKMARKS"), "0");
    EXPECT_EQ(stored("ACT"), "1");
    EXPECT_EQ(stored("PROXY"), "<missing>"); // written only with ACT "3"
    EXPECT_EQ(stored("PROXYUSERID"), "");
    // Both folders are created.
    EXPECT_TRUE(std::filesystem::is_directory(home.home() + "/temp"));
    EXPECT_TRUE(std::filesystem::is_directory(home.home() + "/pdf"));
}

struct LoadCase {
    const char* act;
    SetupForm::Access access;
    const char* proxyShown;
};

TEST_F(SetupTest, LoadByAccessType)
{
    // The blanks around PROXY show that the proxy box is trimmed on load and filled only for ACT "
    // 3 ".
    store("PROXY", " proxy.corp:8080 ");
    const LoadCase cases[] = {
        {"1", SetupForm::Default, ""},
        {"2", SetupForm::Direct, ""},
        {" 3 ", SetupForm::Proxy, "proxy.corp:8080"},
        {"4", SetupForm::NoneSelected, ""},
        {"", SetupForm::NoneSelected, ""},
        {"13", SetupForm::NoneSelected, ""},
    };
    // ACT is overwritten each round while PROXY stays stored, so an empty proxy in a row means
    // load left it out for that access type.
    for (const LoadCase& c : cases) {
        store("ACT", c.act);
        const SetupForm s = setup_load();
        EXPECT_EQ(s.access, c.access) << "ACT [" << c.act << "]";
        EXPECT_EQ(s.proxy, c.proxyShown) << "ACT [" << c.act << "]";
    }
}

struct FlagCase {
    const char* stored;
    bool ticked;
};

TEST_F(SetupTest, LoadFlagsAndTrimmedTexts)
{
    // "10" and " 1" tick the boxes, while "0", "" and "yes" leave them clear.
    const FlagCase cases[] = {{"1", true},  {"10", true}, {" 1", true},
                              {"0", false}, {"", false},  {"yes", false}};
    for (const FlagCase& c : cases) {
        store("PARPAGEDESKTOP", c.stored);
        store("ADDBOOKMARKS", c.stored);
        const SetupForm s = setup_load();
        EXPECT_EQ(s.Check1, c.ticked) << c.stored;
        EXPECT_EQ(s.Check2, c.ticked) << c.stored;
    }
    // Texts are trimmed on load: "  d:\docs  " shows as d:\docs, and the proxy prefix keeps its
    // ':' and '@'.
    store("PDFDIR", "  d:\\docs  ");
    store("PROXYUSERID", " bob:pw@ ");
    const SetupForm s = setup_load();
    EXPECT_EQ(s.Text2, "d:\\docs");
    EXPECT_EQ(s.proxypassword, "bob:pw@");
}

struct OkCase {
    SetupForm::Access access;
    const char* act;   // ACT afterwards
    const char* proxy; // PROXY afterwards
};

TEST_F(SetupTest, OkByAccessTypeKeepsTheProxyUnlessNamed)
{
    // With ACT "7" stored, NoneSelected writes "7" back unchanged; only Proxy stores the edited
    // box, so every other row keeps "old:1".
    const OkCase cases[] = {
        {SetupForm::Default, "1", "old:1"},
        {SetupForm::Direct, "2", "old:1"}, // the edited proxy box is not stored
        {SetupForm::NoneSelected, "7", "old:1"},
        {SetupForm::Proxy, "3", "new:2"},
    };
    for (const OkCase& c : cases) {
        store("ACT", "7");
        store("PROXY", "old:1");
        // Each round reloads from the freshly stored ACT "7" and PROXY "old:1", so no round sees
        // what the previous OK wrote.
        SetupForm s = setup_load();
        s.access = c.access;
        s.proxy = "new:2";
        setup_ok(s);
        EXPECT_EQ(stored("ACT"), c.act) << c.act;
        EXPECT_EQ(stored("PROXY"), c.proxy) << c.act;
    }
}

TEST_F(SetupTest, OkStoresTextsAsTypedAndFlags)
{
    SetupForm s = setup_load();
    s.Text1 = " c:\\scratch ";
    // PDFDIR is stored even though OK creates no folder for it when its parent is missing.
    s.Text2 = "c:\\missing\\pdf"; // the parent does not exist
    s.Text4 = "epo.example ";
    s.Check1 = false;
    s.Check2 = true;
    setup_ok(s);
    EXPECT_EQ(stored("TEMPDIR"), "c:\\scratch "); // as typed; the store's read drops leading blanks
    EXPECT_EQ(read_setting("TEMPDIR"), "c:\\scratch");
    EXPECT_EQ(stored("PDFDIR"), "c:\\missing\\pdf");
    EXPECT_FALSE(std::filesystem::exists(home.home() + "/missing"));
    EXPECT_EQ(stored("EPOSERVER"), "epo.example ");
    EXPECT_EQ(stored("PARPAGEDESKTOP"), "0");
    EXPECT_EQ(stored("ADDBOOKMARKS"), "1");
}

TEST_F(SetupTest, ProxyPrefixIsStoredProtected)
{
    SetupForm s = setup_load();
    s.proxypassword = "alice:s3cr3t-pw@";
    setup_ok(s);
    const std::string file = tsupport::read_file(settingsFile());
    // Without this check, an empty file would let the search for the password pass trivially.
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(file.find("s3cr3t-pw"), std::string::npos);
    // The password is absent from the file, yet read_setting and setup_load both return the whole
    // prefix.
    EXPECT_EQ(read_setting("PROXYUSERID"), "alice:s3cr3t-pw@");
    EXPECT_EQ(setup_load().proxypassword, "alice:s3cr3t-pw@");
}

TEST(SetupHelp, HelpPathOfTheProductWebServer)
{
    // What the desktop is handed to open: the address as it stands, not a path made of it.
    tsupport::TestHome home;
    // Targets handed to the desktop opener are collected by the fake and read back through
    // opened().
    FakeOpener opener;
    setup_help();
    EXPECT_EQ(opener.opened(),
              std::vector<std::string>{std::string("http://") + hosts::kProductWeb + "/help/"});
    // The same help pages as the main window's Help page sends the browser to.
    EXPECT_NE(help_page_text().find("document.location='" + setup_help_url() + "'"), std::string::npos);
}

} // namespace
