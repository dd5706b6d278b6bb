#include <gtest/gtest.h>

#include <QApplication>
#include <chrono>
#include <filesystem>
#include <sodium.h>
#include <sys/stat.h>
#include <thread>

#include "fake_server.h"
#include "fixtures.h"
#include "platform/hosts.h"
#include "platform/registry.h"
#include "platform/settings.h"
#include "platform/signature.h"
#include "upgrade.h"
#include "upgrade_window.h"

using namespace tsupport;

namespace
{

struct KeyPair {
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    KeyPair() { crypto_sign_keypair(pk, sk); }
    std::string sign(const std::string& name, const std::string& bytes) const
    {
        const std::string message = name + "\n" + bytes;
        unsigned char sig[crypto_sign_BYTES];
        crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                             message.size(), sk);
        return std::string(reinterpret_cast<const char*>(sig), sizeof sig);
    }
    std::string hex() const
    {
        char out[2 * crypto_sign_PUBLICKEYBYTES + 1];
        sodium_bin2hex(out, sizeof out, pk, sizeof pk);
        return out;
    }
};

// Records what the updater does to its window.
class FakeUpgradeView : public UpgradeView
{
  public:
    void showWindow() override { shown = true; }
    void setStatus(const std::string& text) override { statuses.push_back(text); }
    std::string status() const override { return statuses.empty() ? "Downloading" : statuses.back(); }
    void setCaption(const std::string&) override {}
    std::string caption() const override { return "Tessarindle software update"; }
    void processEvents() override { ++events; }
    MsgResult messageBox(const std::string& text, const std::string& title, MsgButtons, MsgIcon icon) override
    {
        boxes.push_back(title + "|" + text);
        critical = icon == MsgIcon::Critical;
        return MsgResult::OK;
    }
    std::string fileOpenDialog(const std::string&, const std::string&, int*) override { return ""; }
    void setBusyCursor(bool) override {}
    void endProgram() override { ended = true; }

    bool shown = false, ended = false, critical = false;
    int events = 0;
    std::vector<std::string> statuses, boxes;
};

std::string padded_recorder(std::size_t size)
{
    std::string bytes = read_file(RECORDER_PATH);
    if (bytes.size() < size)
        bytes.append(size - bytes.size(), '\0'); // trailing bytes do not disturb an ELF program
    return bytes;
}

bool wait_for_file(const std::string& path, double seconds = 15)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (file_size(path) > 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

class UpgradeTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_GE(sodium_init(), 0);
        tsupport::set_machine_value(kUpdaterKey, "ACT", "3");
        tsupport::set_machine_value(kUpdaterKey, "PROXY", server.proxy());
        tsupport::set_machine_value(kUpdaterKey, kSignKeyValue, keys.hex());
        program = home.home() + "/app/vantor";
        ::mkdir((home.home() + "/app").c_str(), 0755);
        // The old program: a script that leaves its own mark.
        write_file(program, "#!/bin/sh\necho old ran \"$@\" >> \"$QUELLIX_TEST_MARKER\"\n");
        ::chmod(program.c_str(), 0750);
        marker = home.root() + "/marker";
        markerEnv = std::make_unique<ScopedEnv>("QUELLIX_TEST_MARKER", marker.c_str());
    }

    void serve(const std::string& name, const std::string& bytes, const std::string& signature)
    {
        server.route(hosts::kProductWeb, "/" + name, Reply::bytes(bytes));
        server.route(hosts::kProductWeb, "/" + name + ".sig", Reply::bytes(signature));
    }

    TestHome home;
    FakeServer server;
    KeyPair keys;
    std::string program, marker;
    std::unique_ptr<ScopedEnv> markerEnv;
};

} // namespace

TEST(UpgradeRules, ProgramFileNames)
{
    const struct {
        const char* path;
        const char* name;
    } cases[] = {
        {"/opt/tessarindle/vantor", "vantor"},
        {"/opt/t/VANTOR.EXE", "vantor"},
        {"c:\\Program Files\\T\\Vantor.exe", "vantor"},
        {"/opt/t/quarnel", "quarnel"},
        {"/opt/t/QUARNEL.exe", "quarnel"},
        {"/opt/vantor/quarnel", "quarnel"},
        {"/opt/t/vantor.sh", ""},
        {"/opt/t/myvantor", ""},
        {"/opt/t/", ""},
        {"/bin/sh", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(program_file_name(c.path), c.name) << c.path;
}

TEST(UpgradeRules, DownloadFigureCountsAgainstHalfAMegabyte)
{
    EXPECT_EQ(download_figure(0), "Downloading: 0%");
    EXPECT_EQ(download_figure(250000), "Downloading: 50%");
    EXPECT_EQ(download_figure(600000), "Downloading: 120%");
    EXPECT_EQ(download_figure(4999), "Downloading: 0%");
}

TEST(UpgradeRules, AccessSettingsFromTheMachineWideKey)
{
    TestHome home;
    const struct {
        const char* act;
        int access;
        const char* proxy;
    } cases[] = {
        {nullptr, Inet::icUseDefault, ""}, {"1", Inet::icUseDefault, ""},
        {"2", Inet::icDirect, ""},         {" 3 ", Inet::icNamedProxy, "proxy.local:8080"},
        {"7", Inet::icUseDefault, ""},
    };
    for (const auto& c : cases) {
        tsupport::set_machine_value(kUpdaterKey, "PROXY", "proxy.local:8080");
        if (c.act)
            tsupport::set_machine_value(kUpdaterKey, "ACT", c.act);
        const AccessSettings s = read_access_settings();
        EXPECT_EQ(s.accessType, c.access) << (c.act ? c.act : "(missing)");
        EXPECT_EQ(s.proxy, c.proxy) << (c.act ? c.act : "(missing)");
    }
    // The per-user key does not steer the updater.
    reg_create_key(kSettingsKey);
    reg_set_value(kSettingsKey, "ACT", "2");
    tsupport::set_machine_value(kUpdaterKey, "ACT", "1");
    EXPECT_EQ(read_access_settings().accessType, Inet::icUseDefault);
}

TEST_F(UpgradeTest, EmptyCommandLineEndsAtOnce)
{
    FakeUpgradeView view;
    Upgrade upgrade(view);
    upgrade.Form_Load("   ");
    EXPECT_TRUE(view.ended);
    EXPECT_FALSE(view.shown);
    EXPECT_TRUE(server.requests().empty());
    EXPECT_FALSE(file_exists(marker));
}

TEST_F(UpgradeTest, RefusedDownloadsInstallNothingAndShowTheMessage)
{
    const std::string good = padded_recorder(200000);
    const struct {
        const char* what;
        std::string bytes;
        std::string signature;
        bool serveSignature;
    } cases[] = {
        {"exactly 100000 bytes", padded_recorder(100000), keys.sign("vantor", padded_recorder(100000)), true},
        {"tampered byte", std::string(good).replace(150000, 1, "x"), keys.sign("vantor", good), true},
        {"missing signature", good, "", false},
        {"signature for the other program", good, keys.sign("quarnel", good), true},
        {"signature by another key", good, KeyPair().sign("vantor", good), true},
    };
    const std::string old = read_file(program);
    for (const auto& c : cases) {
        server.clearRoutes();
        if (c.serveSignature)
            serve("vantor", c.bytes, c.signature);
        else
            server.route(hosts::kProductWeb, "/vantor", Reply::bytes(c.bytes));
        FakeUpgradeView view;
        Upgrade upgrade(view);
        upgrade.Form_Load(program);
        EXPECT_TRUE(read_file(program) == old) << c.what;
        ASSERT_EQ(view.boxes.size(), 1u) << c.what;
        EXPECT_EQ(view.boxes[0], std::string("Tessarindle update|") +
                                     "There was an error downloading the update please try later\r\n"
                                     "Or for a manual update download the file: \r\n"
                                     "http://" +
                                     hosts::kProductWeb +
                                     "/vantor\r\n\r\n"
                                     "and copy it to the application directory")
            << c.what;
        EXPECT_TRUE(view.critical);
        EXPECT_TRUE(view.ended);
    }
    // The old program was started again after every refusal.
    ASSERT_TRUE(wait_for_file(marker));
}

TEST_F(UpgradeTest, OtherPathsSendNoRequest)
{
    const std::string other = home.home() + "/app/helper";
    write_file(other, "#!/bin/sh\necho other ran >> \"$QUELLIX_TEST_MARKER\"\n");
    ::chmod(other.c_str(), 0755);
    FakeUpgradeView view;
    Upgrade upgrade(view);
    upgrade.Form_Load(other);
    EXPECT_TRUE(server.requests().empty());
    ASSERT_EQ(view.boxes.size(), 1u);
    EXPECT_NE(view.boxes[0].find("http://" + std::string(hosts::kProductWeb) + "/\r\n"), std::string::npos);
}

TEST_F(UpgradeTest, CredentialsGoToTheProxyAndNotIntoTheMessage)
{
    // A password with the characters that end a URL's host part, answered through Digest.
    tsupport::set_machine_value(kUpdaterKey, "PROXYUSERID", "alice:s3c/r?e#t@@");
    server.requireProxyAuth("Digest", "alice", "s3c/r?e#t@");
    server.route(hosts::kProductWeb, "/vantor", Reply::text("not found here", 404));
    FakeUpgradeView view;
    Upgrade upgrade(view);
    upgrade.Form_Load(program);
    const auto reqs = tsupport::answered(server.requests(hosts::kProductWeb, "/vantor"));
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].header("Proxy-Authorization").rfind("Digest username=\"alice\"", 0), 0u);
    EXPECT_FALSE(reqs[0].hasHeader("Authorization"));
    EXPECT_EQ(reqs[0].target, "http://" + std::string(hosts::kProductWeb) + "/vantor");
    ASSERT_EQ(view.boxes.size(), 1u);
    EXPECT_EQ(view.boxes[0].find("s3c"), std::string::npos);
}

TEST_F(UpgradeTest, ShorterNewFileKeepsModeAndHoldsExactlyTheNewBytes)
{
    write_file(program, std::string(400000, 'o'));
    ::chmod(program.c_str(), 0750);
    const std::string bytes = padded_recorder(150000);
    serve("vantor", bytes, keys.sign("vantor", bytes));
    FakeUpgradeView view;
    Upgrade upgrade(view);
    upgrade.applyAccessSettings();
    EXPECT_TRUE(upgrade.download_update("http://" + std::string(hosts::kProductWeb) + "/vantor", program));
    EXPECT_TRUE(read_file(program) == bytes);
    struct stat st {
    };
    ASSERT_EQ(::stat(program.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u);
    ASSERT_FALSE(view.statuses.empty());
    EXPECT_EQ(view.statuses.back(), "Done");
    EXPECT_NE(std::find(view.statuses.begin(), view.statuses.end(), "Updating"), view.statuses.end());
    EXPECT_NE(std::find(view.statuses.begin(), view.statuses.end(), "Downloading: 30%"), view.statuses.end());
}

// A program reached through a symbolic link: the program the link names gets the new bytes and keeps
// its mode, and the link stays.
TEST_F(UpgradeTest, ProgramReachedThroughALinkIsReplacedAndTheLinkStays)
{
    const std::string versions = home.home() + "/versions", real = versions + "/vantor-1";
    ::mkdir(versions.c_str(), 0755);
    ASSERT_EQ(::rename(program.c_str(), real.c_str()), 0);
    ASSERT_EQ(::symlink("../versions/vantor-1", program.c_str()), 0);
    const std::string bytes = padded_recorder(150000);
    serve("vantor", bytes, keys.sign("vantor", bytes));
    FakeUpgradeView view;
    Upgrade upgrade(view);
    upgrade.applyAccessSettings();
    EXPECT_TRUE(upgrade.download_update("http://" + std::string(hosts::kProductWeb) + "/vantor", program));
    struct stat st {
    };
    ASSERT_EQ(::lstat(program.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_TRUE(read_file(real) == bytes);
    ASSERT_EQ(::stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u);
    for (const std::string& folder : {home.home() + "/app", versions})
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            EXPECT_NE(entry.path().filename().string()[0], '.') << "left behind: " << entry.path();
}

// The real program, as the desktop program starts it: installs the signed file and starts it again.
TEST_F(UpgradeTest, QuellixInstallsASignedFileAndStartsTheProgramAgain)
{
    const std::string bytes = padded_recorder(200000);
    serve("vantor", bytes, keys.sign("vantor", bytes));
    const CommandResult r = run_command({QUELLIX_PATH, program}, "", "", {"QT_QPA_PLATFORM=offscreen"});
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_TRUE(read_file(program) == bytes);
    ASSERT_TRUE(wait_for_file(marker));
    EXPECT_EQ(read_file(marker), "new ran\n");
}

// A desktop session that puts a folder of its own before the administrator's: the updater takes its
// access settings and the signing key from the later folder that holds the key, and leaves that file alone.
TEST_F(UpgradeTest, TheKeyInALaterConfigFolderIsFoundAndLeftAsItIs)
{
    const std::string bytes = padded_recorder(200000);
    serve("vantor", bytes, keys.sign("vantor", bytes));
    const std::string session = home.root() + "/session-xdg";
    std::filesystem::create_directories(session + "/SOFTWARE/Quorvane"); // the folders, without the file
    const std::string key = machine_key_file(kUpdaterKey);
    const std::string before = read_file(key);
    ScopedEnv dirs("XDG_CONFIG_DIRS", (session + ":relative:" + home.configDirs()).c_str());
    // Checked here first: an updater that missed the key would wait on its error box.
    ASSERT_EQ(read_access_settings().proxy, server.proxy());
    const CommandResult r = run_command({QUELLIX_PATH, program}, "", "", {"QT_QPA_PLATFORM=offscreen"});
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_TRUE(read_file(program) == bytes);
    EXPECT_FALSE(tsupport::answered(server.requests(hosts::kProductWeb, "/vantor")).empty());
    EXPECT_EQ(read_file(key), before);
    EXPECT_TRUE(std::filesystem::is_empty(session + "/SOFTWARE/Quorvane"));
    EXPECT_TRUE(wait_for_file(marker)); // the program started again
}

TEST(UpgradeWindowTest, ScreenshotOfTheWindow)
{
    int argc = 1;
    char name[] = "quellix";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    UpgradeWindow window;
    window.showWindow();
    window.setStatus(download_figure(250000));
    EXPECT_EQ(window.windowTitle().toStdString(), "Tessarindle software update");
    EXPECT_EQ(window.findChild<QWidget*>("Label1") != nullptr, true);
    const std::string out = std::string(::testing::TempDir()) + "quellix_window.png";
    EXPECT_TRUE(window.grab().save(QString::fromStdString(out)));
    EXPECT_GT(file_size(out), 0);
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
