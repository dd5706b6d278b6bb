// The program's settings as users and an administrator meet them: the machine-wide key that every start
// reads and none writes, its installation defaults for each user, and the proxy account that no write of
// a user's settings keeps in plain text.
#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "cached_document.h"
#include "fake_server.h"
#include "fixtures.h"
#include "platform/registry.h"
#include "platform/settings.h"

namespace fs = std::filesystem;

namespace
{

const char* const kPassword = "s3cr3t/pw?x";
const char* const kAccount = "alice:s3cr3t/pw?x@";

// One user of the machine: a home and a settings folder of their own.
struct User {
    std::string home, config;
    std::vector<std::string> env() const
    {
        return {"HOME=" + home, "TESSARINDLE_DRIVE_C=" + home, "XDG_CONFIG_HOME=" + config};
    }
    std::string settings() const { return config + "/Quorvane/tessarindle.conf"; }
};

struct FileState {
    std::string bytes;
    unsigned mode = 0;
    long long mtimeSec = 0, mtimeNsec = 0;
    bool operator==(const FileState&) const = default;
};

FileState state_of(const std::string& path)
{
    FileState s;
    struct stat st {
    };
    if (::stat(path.c_str(), &st) != 0)
        return s;
    s.bytes = tsupport::read_file(path);
    s.mode = st.st_mode & 07777;
    s.mtimeSec = st.st_mtim.tv_sec;
    s.mtimeNsec = st.st_mtim.tv_nsec;
    return s;
}

std::vector<std::string> files_under(const std::string& dir)
{
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(dir, ec))
        if (!e.is_directory())
            out.push_back(e.path().string());
    std::sort(out.begin(), out.end());
    return out;
}

class Settings : public ::testing::Test
{
  protected:
    tsupport::TestHome home;
    tsupport::FakeServer server;
    tsupport::TempDir others;
    std::string machineKey = tsupport::machine_key_file(kInstallKey);

    void SetUp() override
    {
        server.requireProxyAuth("Basic", "alice", kPassword);
        route_cached_document(server, "EP1234567", tsupport::sized_pdf(4000));
    }
    User first() const { return {home.home(), home.configHome()}; }
    User another(const std::string& name) const
    {
        User u{others.file(name + "/home"), others.file(name + "/config")};
        fs::create_directories(u.home);
        fs::create_directories(u.config);
        return u;
    }
    // The administrator's file as an editor leaves it: comments, a blank line, read-only for everyone,
    // and a time of its own.
    void administer(const std::string& pdf)
    {
        fs::create_directories(fs::path(machineKey).parent_path());
        ::chmod(machineKey.c_str(), 0644);
        ASSERT_TRUE(tsupport::write_file(machineKey, "; Tessarindle: installation defaults for every user\n"
                                                     "# the proxy of the office\n"
                                                     "ACT=3\nPROXY=" +
                                                         server.proxy() + "\nPROXYUSERID=" + kAccount +
                                                         "\n\nPDFDIR=" + pdf + "\nFIRSTSTART=1\n"));
        ASSERT_EQ(::chmod(machineKey.c_str(), 0444), 0);
        const timespec then[2] = {{1400000000, 123456789}, {1400000000, 123456789}};
        ASSERT_EQ(::utimensat(AT_FDCWD, machineKey.c_str(), then, 0), 0);
    }
    // A command-line order as `user` starts it from a shell with no display; `env` added.
    tsupport::CommandResult vantor(const User& user, const std::vector<std::string>& env = {})
    {
        std::vector<std::string> e = {"QT_QPA_PLATFORM=", "DISPLAY=", "WAYLAND_DISPLAY="};
        const auto u = user.env();
        e.insert(e.end(), u.begin(), u.end());
        e.insert(e.end(), env.begin(), env.end());
        return tsupport::run_command({VANTOR_PATH, "/P:EP1234567"}, "", user.home, e);
    }
    // The order went through the proxy with the account and its document is in `folder`.
    static void expect_document_in(const std::string& folder, const tsupport::CommandResult& r)
    {
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        EXPECT_TRUE(fs::is_regular_file(folder + "/EP1234567.pdf")) << folder << "\n" << r.err;
    }
};

// The tests run as root here, who may write any file: the key stays as it is because no start writes it.
TEST_F(Settings, AStartAsRootLeavesTheMachineKeyAndTheNextUserStillGetsTheDefaults)
{
    administer("~/office pdf");
    const FileState before = state_of(machineKey);
    const std::vector<std::string> machineFiles = files_under(home.configDirs());

    const User root = first();
    const auto r = vantor(root);
    expect_document_in(root.home + "/office pdf", r);
    EXPECT_EQ(state_of(machineKey), before);
    EXPECT_EQ(files_under(home.configDirs()), machineFiles);

    const User later = another("later");
    const auto l = vantor(later);
    expect_document_in(later.home + "/office pdf", l);
    EXPECT_EQ(state_of(machineKey), before);
    // The first start made the installation's folder only: no empty default folder beside it.
    for (const User& u : {root, later})
        EXPECT_FALSE(fs::exists(u.home + "/pdf")) << u.home;
    // Each user's own copy holds the account sealed.
    for (const User& u : {root, later}) {
        const std::string settings = tsupport::read_file(u.settings());
        EXPECT_NE(settings.find("PDFDIR=~/office pdf"), std::string::npos) << settings;
        EXPECT_EQ(settings.find(kPassword), std::string::npos) << settings;
    }
}

// Each installation reaches each user once: the user's later changes stay, and a new installation (the
// administrator's file written anew with other values) is copied once more.
TEST_F(Settings, EachInstallationReachesEachUserOnce)
{
    administer("~/office pdf");
    const User root = first();
    expect_document_in(root.home + "/office pdf", vantor(root));

    // The user's own folder, set as the setup window sets it, is kept at the next start.
    reg_set_value(kSettingsKey, "PDFDIR", "~/mine");
    expect_document_in(root.home + "/mine", vantor(root));

    administer("~/new pdf");
    const FileState before = state_of(machineKey);
    expect_document_in(root.home + "/new pdf", vantor(root));
    reg_set_value(kSettingsKey, "PDFDIR", "~/mine again");
    expect_document_in(root.home + "/mine again", vantor(root));
    EXPECT_EQ(state_of(machineKey), before);

    // A user who never started before gets the installation there now.
    const User later = another("later");
    expect_document_in(later.home + "/new pdf", vantor(later));
}

// Every version of a user's settings file that a start puts in place, seen by a preloaded recorder:
// none holds the password in plain text, and the account still reaches the proxy.
TEST_F(Settings, APlainProxyAccountIsNeverWrittenBackInPlainText)
{
    struct Case {
        const char* what;
        std::string settings; // the user's file before the start
        bool marked;          // the machine-wide key marks an installation
    };
    const Case cases[] = {
        {"an earlier version's settings, the installation taken as copied",
         "ACT=3\nPROXY=" + server.proxy() + "\nPROXYUSERID=" + kAccount + "\nFIRSTSTART=0\n", true},
        {"a first start after the installation, over an account kept by hand",
         std::string("PROXYUSERID=") + kAccount + "\n", true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const User user = another("user" + std::to_string(++n));
        fs::create_directories(user.config + "/Quorvane");
        ASSERT_TRUE(tsupport::write_file(user.settings(), c.settings));
        if (c.marked)
            administer("~/office pdf");
        const std::string copies = others.file("copies" + std::to_string(n));
        fs::create_directories(copies);
        const char* asan = std::getenv("ASAN_OPTIONS");
        const auto r =
            vantor(user, {std::string("LD_PRELOAD=") + SYNC_RECORDER, "TESSARINDLE_RENAMED_COPIES=" + copies,
                          // The sanitizer's run time need not come first: the shim only passes the calls on.
                          "ASAN_OPTIONS=" + std::string(asan ? asan : "") + (asan && *asan ? ":" : "") +
                              "verify_asan_link_order=0"});
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        int versions = 0;
        for (const std::string& copy : files_under(copies)) {
            if (copy.size() < 17 || copy.compare(copy.size() - 17, 17, "-tessarindle.conf") != 0)
                continue;
            ++versions;
            const std::string text = tsupport::read_file(copy);
            EXPECT_EQ(text.find(kPassword), std::string::npos) << copy << ":\n" << text;
            EXPECT_NE(text.find("PROXYUSERID=secretbox1:"), std::string::npos) << copy << ":\n" << text;
        }
        EXPECT_GT(versions, 0);
        for (const std::string& file : files_under(user.config))
            EXPECT_EQ(tsupport::read_file(file).find(kPassword), std::string::npos) << file;
    }
}

} // namespace
