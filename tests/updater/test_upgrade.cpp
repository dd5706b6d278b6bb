#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <qpa/qwindowsysteminterface.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "fake_server.h"
#include "fixtures.h"
#include "ordinary_user.h"
#include "platform/hosts.h"
#include "platform/registry.h"
#include "platform/settings.h"
#include "platform/signature.h"
#include "signing.h"
#include "upgrade.h"
#include "upgrade_window.h"

using namespace tsupport;

namespace
{

// The build the installed program carries, and the next one.
constexpr long kInstalledBuild = 372;
constexpr long kNewBuild = 373;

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
        underBox = status();
        this->icon = icon;
        return MsgResult::OK;
    }
    std::string fileOpenDialog(const std::string&, const std::string&, int*) override { return ""; }
    void setBusyCursor(bool) override {}
    void endProgram() override { ended = true; }

    bool shown = false, ended = false;
    MsgIcon icon = MsgIcon::None;
    int events = 0;
    std::vector<std::string> statuses, boxes;
    std::string underBox; // the status while the last box stood
};

// The recorder program of `size` bytes, carrying the mark of `build` at its end (0: no mark).
std::string padded_recorder(std::size_t size, long build = kNewBuild)
{
    std::string bytes = read_file(RECORDER_PATH);
    const std::string mark = build ? std::string(kBuildMark) + std::to_string(build) + ";" : "";
    if (bytes.size() + mark.size() < size)
        bytes.append(size - bytes.size() - mark.size(), '\0'); // trailing bytes do not disturb an ELF program
    return bytes + mark;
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

// The hidden files in `folder`: what a replacement leaves while under way.
std::vector<std::string> hidden_files(const std::string& folder)
{
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string()[0] == '.')
            found.push_back(entry.path().string());
    return found;
}

// Starts the real quellix on `program`, without waiting, with `extra` in its environment ("NAME=value",
// each replacing the variable of that name).
pid_t start_quellix(const std::string& program, const std::vector<std::string>& extra)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        for (const std::string& x : extra)
            replaced = replaced || entry.compare(0, x.find('=') + 1, x, 0, x.find('=') + 1) == 0;
        if (!replaced)
            env.push_back(entry);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    std::vector<char*> envp,
        argv = {const_cast<char*>(QUELLIX_PATH), const_cast<char*>(program.c_str()), nullptr};
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, QUELLIX_PATH, nullptr, nullptr, argv.data(), envp.data()) != 0)
        return -1;
    return pid;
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
        // The old program: a script that leaves its own mark, and carries its build number.
        write_file(program, "#!/bin/sh\n# " + std::string(kBuildMark) + std::to_string(kInstalledBuild) +
                                ";\necho old ran \"$@\" >> \"$QUELLIX_TEST_MARKER\"\n");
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
    SigningKey keys;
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

// What one run of the updater showed, for a run in a child process too.
struct Outcome {
    bool ran = false;
    UpdateRefusal refusal = UpdateRefusal::none;
    MsgIcon icon = MsgIcon::None;
    std::vector<std::string> boxes;
    std::string underBox; // the window's status while the box stood
};

// Runs the updater on `path`, in this process or with the rights of an ordinary user; `ran` is false
// when there is no ordinary user to become.
Outcome run_updater(const std::string& path, bool ordinaryUser)
{
    auto run = [&] {
        FakeUpgradeView view;
        Upgrade upgrade(view);
        upgrade.Form_Load(path);
        return Outcome{view.ended, upgrade.refusal(), view.icon, view.boxes, view.underBox};
    };
    if (!ordinaryUser)
        return run();
    int fds[2];
    if (::pipe(fds) != 0)
        return {};
    const auto step = tsupport::as_ordinary_user([&] {
        const Outcome o = run();
        std::string said = std::to_string(static_cast<int>(o.refusal)) + "\n" +
                           std::to_string(static_cast<int>(o.icon)) + "\n" + o.underBox + "\n";
        for (const std::string& box : o.boxes)
            said += box + '\0';
        return o.ran && ::write(fds[1], said.data(), said.size()) == static_cast<ssize_t>(said.size());
    });
    ::close(fds[1]);
    std::string said;
    char block[4096];
    for (ssize_t n; (n = ::read(fds[0], block, sizeof block)) > 0;)
        said.append(block, static_cast<std::size_t>(n));
    ::close(fds[0]);
    Outcome o;
    std::size_t at = said.find('\n'), next = said.find('\n', at + 1);
    if (step != tsupport::UserStep::passed || next == std::string::npos)
        return o;
    o.refusal = static_cast<UpdateRefusal>(std::stoi(said.substr(0, at)));
    o.icon = static_cast<MsgIcon>(std::stoi(said.substr(at + 1, next - at - 1)));
    at = next;
    if ((next = said.find('\n', at + 1)) == std::string::npos)
        return o;
    o.underBox = said.substr(at + 1, next - at - 1);
    for (at = next + 1; (next = said.find('\0', at)) != std::string::npos; at = next + 1)
        o.boxes.push_back(said.substr(at, next - at));
    o.ran = true;
    return o;
}

// Every kind of refusal the updater knows shows a box that says its own reason, and only a failed
// download advises fetching the file by hand; the program stays byte for byte and is started again.
// Without a key that could check a signature, or an installed build to compare with, nothing is
// downloaded at all: an installed program without its build mark, or one the updater cannot read,
// takes no older signed build.
TEST_F(UpgradeTest, EveryRefusalSaysItsOwnReasonAndKeepsTheProgram)
{
    const std::string good = padded_recorder(200000);
    const std::string small = padded_recorder(100000);
    const std::string older = padded_recorder(200000, kInstalledBuild - 1);
    const std::string again = padded_recorder(200000, kInstalledBuild);
    const std::string unmarked = padded_recorder(200000, 0);
    const std::string signedGood = keys.signUpdate("vantor", kNewBuild, good);
    const std::string signedOlder = keys.signUpdate("vantor", kInstalledBuild - 1, older);
    const std::string markedOther = std::string(kBuildMark) + "380;" + unmarked;
    const std::string other = home.home() + "/app/helper", app = home.home() + "/app";
    const std::string manual = "There was an error downloading the update please try later\r\n"
                               "Or for a manual update download the file: \r\nhttp://" +
                               std::string(hosts::kProductWeb) +
                               "/vantor\r\n\r\nand copy it to the application directory\r\n\r\n"
                               "The update was not installed";
    const std::string unsafe = "The update was refused as unsafe and not installed";
    const std::string upToDate = "The program is up to date";
    const std::string notInstalled = "The update was not installed";
    const std::string old = read_file(program);
    write_file(other, "#!/bin/sh\necho other ran >> \"$QUELLIX_TEST_MARKER\"\n");
    ::chmod(other.c_str(), 0755);
    // The settings and the key stay readable for an ordinary user.
    ASSERT_TRUE(tsupport::open_to_everyone(
        home.root(),
        machine_key_file(kUpdaterKey).substr(0, machine_key_file(kUpdaterKey).find_last_of('/'))));
    ASSERT_EQ(::chmod(home.home().c_str(), 0755), 0);

    auto offer = [this](const std::string& bytes, const std::string& signature) {
        return [this, bytes, signature] { serve("vantor", bytes, signature); };
    };
    auto answer = [this, &good, &signedGood](int status) {
        return [this, &good, &signedGood, status] {
            server.route(hosts::kProductWeb, "/vantor", Reply::error(status, good));
            server.route(hosts::kProductWeb, "/vantor.sig", Reply::bytes(signedGood));
        };
    };
    auto keyed = [this, &good, &signedGood](const std::string& key) {
        return [this, &good, &signedGood, key] {
            tsupport::set_machine_value(kUpdaterKey, kSignKeyValue, key);
            serve("vantor", good, signedGood);
        };
    };
    const struct {
        const char* what;
        UpdateRefusal kind;
        std::function<void()> arrange;
        std::string heading, reason; // the reason ends in "(" where the transfer's own words follow
        bool fetched;                // the program file was asked for
        bool ordinaryUser = false;   // run with the rights of an ordinary user
        MsgIcon icon = MsgIcon::Critical;
    } cases[] = {
        {"a path that names neither program", UpdateRefusal::not_a_program, offer(good, signedGood),
         notInstalled, "the program " + other + " is neither vantor nor quarnel", false},
        {"no signing key", UpdateRefusal::no_signing_key, keyed(" "), notInstalled,
         "no signing key is configured", false},
        {"a malformed signing key", UpdateRefusal::malformed_signing_key, keyed(keys.hex().substr(1)),
         notInstalled, "the signing key is not 64 hex digits", false},
        {"a program without its build mark, offered an older signed build",
         UpdateRefusal::unknown_installed_build,
         [&] {
             write_file(program, "#!/bin/sh\necho old ran \"$@\" >> \"$QUELLIX_TEST_MARKER\"\n");
             serve("vantor", older, signedOlder);
         },
         notInstalled, "the installed build is unknown, as " + program + " carries no build number", false},
        {"a program the updater may write but not read (0311), offered an older signed build",
         UpdateRefusal::unknown_installed_build,
         [&] {
             // The user's own file in a folder that takes files: only the unknown build stands in the way.
             ::chown(program.c_str(), 65534, 65534);
             ::chmod(program.c_str(), 0311);
             ::chmod(app.c_str(), 0777);
             serve("vantor", older, signedOlder);
         },
         notInstalled,
         "the installed build is unknown, as " + program + " cannot be read (Permission denied)", false,
         true},
        {"an error status", UpdateRefusal::download_failed, answer(500), manual, "the server answered 500",
         true},
        {"a redirect that leads nowhere", UpdateRefusal::download_failed, answer(302), manual,
         "the server answered 302", true},
        {"exactly 100000 bytes", UpdateRefusal::download_failed,
         offer(small, keys.signUpdate("vantor", kNewBuild, small)), manual,
         "the server sent 100000 bytes, too few for a program", true},
        {"a dropped connection", UpdateRefusal::download_failed,
         [this] { server.route(hosts::kProductWeb, "/vantor", Reply::dropped()); }, manual,
         "the download failed (", true},
        {"no signature", UpdateRefusal::no_signature,
         [&] { server.route(hosts::kProductWeb, "/vantor", Reply::bytes(good)); }, unsafe,
         "the signature of vantor is missing", true},
        {"a tampered byte", UpdateRefusal::bad_signature,
         offer(std::string(good).replace(150000, 1, "x"), signedGood), unsafe,
         "the signature does not match vantor", true},
        {"signed without its build number", UpdateRefusal::bad_signature,
         offer(good, keys.sign("vantor", good)), unsafe, "the signature of vantor names no build number",
         true},
        {"signed for the other program", UpdateRefusal::bad_signature,
         offer(good, keys.signUpdate("quarnel", kNewBuild, good)), unsafe,
         "the signature does not match vantor", true},
        {"signed by another key", UpdateRefusal::bad_signature,
         offer(good, SigningKey().signUpdate("vantor", kNewBuild, good)), unsafe,
         "the signature does not match vantor", true},
        {"marked with another build than signed", UpdateRefusal::bad_signature,
         offer(markedOther, keys.signUpdate("vantor", kNewBuild, markedOther)), unsafe,
         "vantor carries build 380, not the signed build 373", true},
        // Installed, it would leave no build to compare the next update with.
        {"signed for its build but carrying no build number", UpdateRefusal::bad_signature,
         offer(unmarked, keys.signUpdate("vantor", kNewBuild, unmarked)), unsafe,
         "vantor carries no build number", true},
        {"an older signed build", UpdateRefusal::not_newer, offer(older, signedOlder), upToDate,
         "vantor build 371 is not newer than the installed build 372", true, false, MsgIcon::Information},
        {"the installed build again", UpdateRefusal::not_newer,
         offer(again, keys.signUpdate("vantor", kInstalledBuild, again)), upToDate,
         "vantor build 372 is not newer than the installed build 372", true, false, MsgIcon::Information},
        {"a program folder that takes no file", UpdateRefusal::cannot_write,
         [&] {
             ::chmod(program.c_str(), 0755); // its build readable
             ::chmod(app.c_str(), 0555);
             serve("vantor", good, signedGood);
         },
         notInstalled, "cannot write " + program + ": Permission denied", true, true},
    };
    // A kind of refusal without a case here is a failure.
    for (int k = static_cast<int>(UpdateRefusal::none) + 1; k < static_cast<int>(UpdateRefusal::count); ++k)
        EXPECT_TRUE(std::any_of(std::begin(cases), std::end(cases),
                                [k](const auto& c) { return static_cast<int>(c.kind) == k; }))
            << "no case for the refusal of kind " << k;

    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        server.clearRoutes();
        server.clearRequests();
        tsupport::set_machine_value(kUpdaterKey, kSignKeyValue, keys.hex());
        c.arrange();
        const std::string path = c.kind == UpdateRefusal::not_a_program ? other : program;
        const std::string before = read_file(path);
        const Outcome o = run_updater(path, c.ordinaryUser);
        ::chown(program.c_str(), ::geteuid(), ::getegid());
        ::chmod(app.c_str(), 0755);
        EXPECT_TRUE(read_file(path) == before);
        write_file(program, old);
        ::chmod(program.c_str(), 0750);
        if (c.ordinaryUser && !o.ran && ::geteuid() == 0) {
            ADD_FAILURE() << "root could not become an ordinary user";
            continue;
        }
        ASSERT_TRUE(o.ran);
        EXPECT_EQ(o.refusal, c.kind);
        ASSERT_EQ(o.boxes.size(), 1u);
        const std::string box = "Tessarindle update|" + c.heading + ": " + c.reason;
        if (c.reason.back() == '(')
            EXPECT_EQ(o.boxes[0].rfind(box, 0), 0u) << o.boxes[0];
        else
            EXPECT_EQ(o.boxes[0], box + ".");
        EXPECT_EQ(o.icon, c.icon);
        // Under the box the window says the update was not installed, never that one is under way.
        EXPECT_EQ(o.underBox, "The update was not installed");
        EXPECT_EQ(o.boxes[0].find("manual update") != std::string::npos,
                  c.kind == UpdateRefusal::download_failed);
        if (c.kind == UpdateRefusal::not_a_program)
            EXPECT_TRUE(server.requests().empty());
        else
            EXPECT_EQ(!server.requests(hosts::kProductWeb, "/vantor").empty(), c.fetched);
    }
    // The program was started again after every refusal.
    ASSERT_TRUE(wait_for_file(marker));
}

// A correctly signed file that carries no build number is refused as unsafe, the program kept byte for
// byte with its build: the next update, which carries the build it was signed for, is still installed by
// the real quellix, and so is the one after it.
TEST_F(UpgradeTest, AnUnmarkedSignedFileLocksOutNoLaterUpdate)
{
    const std::string old = read_file(program);
    const std::string unmarked = padded_recorder(200000, 0);
    serve("vantor", unmarked, keys.signUpdate("vantor", kNewBuild, unmarked));
    const Outcome refused = run_updater(program, false);
    EXPECT_EQ(refused.refusal, UpdateRefusal::bad_signature);
    ASSERT_EQ(refused.boxes,
              std::vector<std::string>{"Tessarindle update|The update was refused as unsafe and "
                                       "not installed: vantor carries no build number."});
    EXPECT_TRUE(read_file(program) == old);
    ASSERT_TRUE(wait_for_file(marker)); // the old program started again
    EXPECT_EQ(read_file(marker), "old ran\n");

    for (const long build : {kNewBuild, kNewBuild + 1}) {
        SCOPED_TRACE(build);
        std::filesystem::remove(marker);
        server.clearRoutes();
        const std::string next = padded_recorder(200000, build);
        serve("vantor", next, keys.signUpdate("vantor", build, next));
        // Should it show a box, nobody answers it: it ends at the deadline and fails.
        const CommandResult r =
            run_command({QUELLIX_PATH, program}, "", "", {"QT_QPA_PLATFORM=offscreen"}, 60);
        ASSERT_TRUE(r.started);
        EXPECT_FALSE(r.timedOut) << "the updater waited on a box";
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        EXPECT_TRUE(read_file(program) == next);
        EXPECT_EQ(program_build_number(program), build);
        ASSERT_TRUE(wait_for_file(marker));
        EXPECT_EQ(read_file(marker), "new ran\n");
    }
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
    write_file(program,
               std::string(kBuildMark) + std::to_string(kInstalledBuild) + ";" + std::string(400000, 'o'));
    ::chmod(program.c_str(), 0750);
    const std::string bytes = padded_recorder(150000);
    serve("vantor", bytes, keys.signUpdate("vantor", kNewBuild, bytes));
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
    serve("vantor", bytes, keys.signUpdate("vantor", kNewBuild, bytes));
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
    serve("vantor", bytes, keys.signUpdate("vantor", kNewBuild, bytes));
    const CommandResult r = run_command({QUELLIX_PATH, program}, "", "", {"QT_QPA_PLATFORM=offscreen"});
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_TRUE(read_file(program) == bytes);
    ASSERT_TRUE(wait_for_file(marker));
    EXPECT_EQ(read_file(marker), "new ran\n");
}

// The real quellix ended by a signal while the new program stands complete under its temporary name:
// before it is synced, nothing is left beside the program and the program is as it was; once its rename
// is under way, the rename ends first. A SIGKILL, which nothing can catch, leaves the temporary file,
// and the next start of the updater removes it.
TEST_F(UpgradeTest, QuellixEndedBeforeTheRenameLeavesNothingBehind)
{
    const std::string bytes = padded_recorder(200000);
    serve("vantor", bytes, keys.signUpdate("vantor", kNewBuild, bytes));
    const std::string app = home.home() + "/app", old = read_file(program);
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string asanOptions = "ASAN_OPTIONS=" + std::string(asan ? asan : "") +
                                    (asan && *asan ? ":" : "") + "verify_asan_link_order=0";
    const struct {
        const char* what;
        int sig;
        const char* stopAt;
        bool replaced; // the program holds the new bytes afterwards
    } cases[] = {
        {"terminate before the sync", SIGTERM, "fsync", false},
        {"interrupt before the sync", SIGINT, "fsync", false},
        {"hangup before the sync", SIGHUP, "fsync", false},
        {"terminate at the rename", SIGTERM, "rename", true},
        {"kill before the sync", SIGKILL, "fsync", false},
    };
    for (const auto& c : cases) {
        write_file(program, old);
        const pid_t pid =
            start_quellix(program, {"QT_QPA_PLATFORM=offscreen", std::string("LD_PRELOAD=") + SYNC_RECORDER,
                                    std::string("TESSARINDLE_STOP_AT=") + c.stopAt, asanOptions});
        ASSERT_GT(pid, 0) << c.what;
        int ws = 0;
        ASSERT_EQ(::waitpid(pid, &ws, WUNTRACED), pid) << c.what;
        ASSERT_TRUE(WIFSTOPPED(ws)) << c.what << ": ended before it wrote the program";
        const auto temporary = hidden_files(app);
        ASSERT_EQ(temporary.size(), 1u) << c.what;
        EXPECT_EQ(std::filesystem::path(temporary[0]).filename().string().rfind(".vantor.", 0), 0u) << c.what;
        EXPECT_TRUE(read_file(temporary[0]) == bytes) << c.what;
        ASSERT_EQ(::kill(pid, c.sig), 0);
        ASSERT_EQ(::kill(pid, SIGCONT), 0);
        ASSERT_EQ(::waitpid(pid, &ws, 0), pid) << c.what;
        ASSERT_TRUE(WIFSIGNALED(ws)) << c.what;
        EXPECT_EQ(WTERMSIG(ws), c.sig) << c.what;
        EXPECT_TRUE(read_file(program) == (c.replaced ? bytes : old)) << c.what;
        EXPECT_EQ(hidden_files(app).size(), c.sig == SIGKILL ? 1u : 0u) << c.what;
    }
    // The next start removes what the killed updater left, and installs the update.
    write_file(program, old);
    const CommandResult r = run_command({QUELLIX_PATH, program}, "", "", {"QT_QPA_PLATFORM=offscreen"});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_TRUE(read_file(program) == bytes);
    EXPECT_EQ(hidden_files(app), std::vector<std::string>{});
}

// Only what is plainly a temporary file of the program, left by an updater that no longer runs, is
// removed at the start; a running updater's, and everything else, stays.
TEST_F(UpgradeTest, AtItsStartTheUpdaterRemovesOnlyItsOwnStaleTemporaries)
{
    const std::string app = home.home() + "/app";
    const struct {
        const char* name;
        bool removed;
    } files[] = {
        {".vantor.Ab12Cd", true},   {".vantor.zzzzzz", true},       {".vantor.held01", false},
        {".vantor.Ab12C", false},   {".vantor.Ab12Cde", false},     {".vantor.Ab-2Cd", false},
        {".quarnel.Ab12Cd", false}, {".tifvert.lib.Ab12Cd", false}, {"vantor.Ab12Cd", false},
        {".vantor.conf", false},
    };
    for (const auto& f : files)
        ASSERT_TRUE(write_file(app + "/" + f.name, "part of a program"));
    // A running updater holds its temporary file locked.
    const int held = ::open((app + "/.vantor.held01").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    remove_stale_temporaries(program);
    ::close(held);
    for (const auto& f : files)
        EXPECT_EQ(file_exists(app + "/" + f.name), !f.removed) << f.name;
}

// Past a file-size limit the write fails like any write: the updater says so, leaves no temporary file
// and starts the program again, rather than being ended by the limit.
TEST_F(UpgradeTest, AFileSizeLimitIsAWriteErrorThatLeavesNothingBehind)
{
    const std::string bytes = padded_recorder(300000);
    serve("vantor", bytes, keys.signUpdate("vantor", kNewBuild, bytes));
    const std::string app = home.home() + "/app", old = read_file(program), boxFile = home.root() + "/box";
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        remove_temporary_on_signals(); // as quellix does first
        struct rlimit limit {
        };
        ::getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = 150000;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        FakeUpgradeView view;
        Upgrade upgrade(view);
        upgrade.Form_Load(program);
        const bool ok = view.boxes.size() == 1 && write_file(boxFile, view.boxes[0]);
        ::_exit(ok ? 0 : 1);
    }
    int ws = 0;
    ASSERT_EQ(::waitpid(pid, &ws, 0), pid);
    ASSERT_TRUE(WIFEXITED(ws)) << "ended by signal " << (WIFSIGNALED(ws) ? WTERMSIG(ws) : 0);
    EXPECT_EQ(WEXITSTATUS(ws), 0);
    const std::string box = read_file(boxFile);
    const std::string reason = "The update was not installed: cannot write " + program + ": File too large.";
    EXPECT_NE(box.find(reason), std::string::npos) << box;
    EXPECT_TRUE(read_file(program) == old);
    EXPECT_EQ(hidden_files(app), std::vector<std::string>{});
    EXPECT_TRUE(wait_for_file(marker)); // the old program started again
    EXPECT_EQ(read_file(marker), "old ran\n");
}

// A desktop session that puts a folder of its own before the administrator's: the updater takes its
// access settings and the signing key from the later folder that holds the key, and leaves that file alone.
TEST_F(UpgradeTest, TheKeyInALaterConfigFolderIsFoundAndLeftAsItIs)
{
    const std::string bytes = padded_recorder(200000);
    serve("vantor", bytes, keys.signUpdate("vantor", kNewBuild, bytes));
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

// The real window as quellix runs it. Close requests as the window system sends them, each twice, to
// the window while it waits and downloads, and to the box that says a refusal: the window, which has no
// close box, stays until the updater ends by itself; the box takes a close request as its OK; the
// program is installed or kept as the download decides, and started again either way.
TEST_F(UpgradeTest, CloseRequestsToTheWindowAndItsBoxChangeNoOutcome)
{
    const std::string good = padded_recorder(200000), unmarked = padded_recorder(200000, 0);
    const struct {
        const char* what;
        std::string bytes, signature;
        bool installs;
        std::string says = ""; // how the box of a refusal begins
    } cases[] = {
        {"a signed newer build", good, keys.signUpdate("vantor", kNewBuild, good), true},
        {"too few bytes", "small", "", false, "There was an error downloading the update"},
        {"a signed build that carries no build number", unmarked,
         keys.signUpdate("vantor", kNewBuild, unmarked), false,
         "The update was refused as unsafe and not installed: vantor carries no build number."},
    };
    const std::string old = read_file(program);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(program, old);
        ::chmod(program.c_str(), 0750);
        std::filesystem::remove(marker);
        server.clearRoutes();
        serve("vantor", c.bytes, c.signature);

        int argc = 1;
        char name[] = "quellix";
        char* argv[] = {name, nullptr};
        QApplication app(argc, argv);
        UpgradeWindow window;
        set_current_window_services(&window);
        Upgrade upgrade(window);
        int windowRequests = 0, boxRequests = 0;
        bool hidden = false;
        std::string said, underBox;
        QTimer closer;
        closer.setInterval(100);
        QObject::connect(&closer, &QTimer::timeout, [&] {
            for (QWidget* top : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(top);
                if (!box || !box->isVisible())
                    continue;
                said = box->text().toStdString();
                underBox = window.status();
                for (int i = 0; i < 2; ++i, ++boxRequests)
                    QWindowSystemInterface::handleCloseEvent<QWindowSystemInterface::SynchronousDelivery>(
                        box->windowHandle());
                return;
            }
            if (!window.isVisible()) {
                hidden = hidden || windowRequests > 0;
                return;
            }
            for (int i = 0; i < 2; ++i, ++windowRequests)
                QWindowSystemInterface::handleCloseEvent<QWindowSystemInterface::SynchronousDelivery>(
                    window.windowHandle());
        });
        closer.start();
        QTimer bound; // should the updater never end, the test does
        bound.setSingleShot(true);
        QObject::connect(&bound, &QTimer::timeout, [] { QCoreApplication::exit(3); });
        bound.start(30000);
        QTimer::singleShot(0, [&] { upgrade.Form_Load(program); });
        const int status = QApplication::exec();
        set_current_window_services(nullptr);
        EXPECT_EQ(status, 0);
        EXPECT_GE(windowRequests, 4);
        EXPECT_FALSE(hidden); // the window stood until the updater ended
        if (c.installs) {
            EXPECT_TRUE(read_file(program) == c.bytes);
            EXPECT_EQ(boxRequests, 0);
        } else {
            EXPECT_TRUE(read_file(program) == old);
            EXPECT_EQ(boxRequests, 2);
            EXPECT_EQ(said.rfind(c.says, 0), 0u) << said;
            EXPECT_EQ(underBox, "The update was not installed");
        }
        EXPECT_TRUE(wait_for_file(marker));
    }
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
