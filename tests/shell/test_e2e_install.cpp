// The installed program: `cmake --install` into a staging folder (DESTDIR) gives one program folder, a
// menu entry and a command on the PATH; the installed vantor runs a command-line order with the library
// and tools of its own folder, and only the "machine-key" component touches the machine-wide key.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sys/stat.h>

#include "cached_document.h"
#include "fake_server.h"
#include "fixtures.h"
#include "platform/hosts.h"
#include "platform/registry.h"
#include "platform/settings.h"
#include "shell/display.h"

namespace fs = std::filesystem;

namespace
{

const char* const kPrefix = "/opt/tessarindle";

class Installed : public ::testing::Test
{
  protected:
    tsupport::TestHome home;
    tsupport::FakeServer server;
    tsupport::TempDir stage;

    std::string root() const { return stage.file("root"); }
    std::string programFolder() const { return root() + kPrefix + "/lib/tessarindle"; }
    std::string machineKey() const { return root() + "/etc/xdg/Quorvane/tessarindle.conf"; }

    tsupport::CommandResult install(const std::vector<std::string>& extra = {})
    {
        std::vector<std::string> argv = {CMAKE_COMMAND, "--install", BUILD_DIR, "--prefix", kPrefix};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return tsupport::run_command(argv, "", "", {"DESTDIR=" + root()});
    }
    // The installed program as a user starts it from a shell: by the link in bin/, with no display.
    tsupport::CommandResult vantor(const std::string& arg, const std::vector<std::string>& env = {})
    {
        std::vector<std::string> e = {
            "QT_QPA_PLATFORM=", "DISPLAY=", "WAYLAND_DISPLAY=", "TESSARINDLE_MARQEL32="};
        e.insert(e.end(), env.begin(), env.end());
        return tsupport::run_command({root() + kPrefix + "/bin/vantor", arg}, "", home.root(), e);
    }
};

bool executable(const std::string& path)
{
    struct stat st {
    };
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) == 0111;
}

TEST_F(Installed, ProgramFolderMenuEntryAndCommand)
{
    const auto r = install();
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
    for (const char* name : {"vantor", "quellix", "tifvert", "tifvert.lib", "pressel.lib"})
        EXPECT_TRUE(executable(programFolder() + "/" + name)) << name;
    EXPECT_TRUE(fs::is_regular_file(programFolder() + "/libMARQEL32.so"));
    EXPECT_EQ(fs::canonical(root() + kPrefix + "/bin/vantor"), fs::canonical(programFolder() + "/vantor"));

    const std::string entry = root() + kPrefix + "/share/applications/tessarindle.desktop";
    const std::string text = tsupport::read_file(entry);
    EXPECT_NE(text.find(std::string("\nExec=\"") + kPrefix + "/lib/tessarindle/vantor\"\n"),
              std::string::npos)
        << text;
    // The menu shows the program's own icon, from the theme every desktop looks in.
    EXPECT_NE(text.find("\nIcon=tessarindle\n"), std::string::npos) << text;
    // Task bars match the window to the entry by the window's class, and show the entry's icon for it.
    EXPECT_NE(text.find(std::string("\nStartupWMClass=") + kWindowClass + "\n"), std::string::npos) << text;
    const std::string icon =
        tsupport::read_file(root() + kPrefix + "/share/icons/hicolor/scalable/apps/tessarindle.svg");
    EXPECT_NE(icon.find("<svg "), std::string::npos) << icon;
    ASSERT_TRUE(tsupport::have_program("desktop-file-validate")) << "scripts/install-deps --test installs it";
    const auto v = tsupport::run_command({"desktop-file-validate", entry});
    EXPECT_EQ(v.exitStatus, 0) << v.out << v.err;

    // A whole installation leaves the machine-wide key alone.
    EXPECT_FALSE(fs::exists(root() + "/etc"));
}

// Everything a whole installation puts in place is in its manifest: removing what it lists uninstalls.
TEST_F(Installed, RemovingEveryFileOfTheManifestLeavesNoFileBehind)
{
    ASSERT_EQ(install().exitStatus, 0);
    const std::string manifest = tsupport::read_file(std::string(BUILD_DIR) + "/install_manifest.txt");
    std::vector<std::string> listed;
    for (std::size_t at = 0; at < manifest.size();) {
        std::size_t end = manifest.find('\n', at);
        if (end == std::string::npos)
            end = manifest.size();
        if (end > at)
            listed.push_back(manifest.substr(at, end - at));
        at = end + 1;
    }
    for (const char* path : {"/bin/vantor", "/share/applications/tessarindle.desktop",
                             "/share/icons/hicolor/scalable/apps/tessarindle.svg", "/lib/tessarindle/vantor"})
        EXPECT_NE(std::find(listed.begin(), listed.end(), kPrefix + std::string(path)), listed.end()) << path;
    for (const std::string& path : listed)
        EXPECT_TRUE(fs::remove(root() + path)) << path;
    std::vector<std::string> left;
    for (const auto& entry : fs::recursive_directory_iterator(root()))
        if (!entry.is_directory() || entry.is_symlink())
            left.push_back(entry.path().string());
    EXPECT_EQ(left, std::vector<std::string>{});
}

TEST_F(Installed, CommandLineOrderUsesTheLibraryOfItsOwnFolder)
{
    ASSERT_EQ(install().exitStatus, 0);
    reg_create_key(kSettingsKey);
    reg_set_value(kSettingsKey, "ACT", "3");
    reg_set_value(kSettingsKey, "PROXY", server.proxy());
    const std::string pdf = tsupport::sized_pdf(4000);
    route_cached_document(server, "EP1234567", pdf);

    const auto r = vantor("/P:EP1234567");
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_TRUE(tsupport::read_file(home.home() + "/pdf/EP1234567.pdf") == pdf) << r.err;
    // The page count comes from the installed library: without it the text would be a size in MB.
    EXPECT_NE(tsupport::read_file(home.home() + "/pdf/bnslog.csv")
                  .find("\"EP1234567\",\"\",\"Retrieved from cache (1 Pages )\""),
              std::string::npos)
        << tsupport::read_file(home.home() + "/pdf/bnslog.csv");
}

TEST_F(Installed, MachineKeyOnlyWhenAskedAndItsDefaultsReachTheFirstStart)
{
    ASSERT_EQ(install().exitStatus, 0);
    // What an administrator put there before: kept, and an old mark replaced.
    fs::create_directories(fs::path(machineKey()).parent_path());
    tsupport::write_file(machineKey(),
                         "PDFDIR=~/office pdf\nFIRSTSTART=0\nACT=3\nPROXY=" + server.proxy() + "\n");
    const auto r = install({"--component", "machine-key"});
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
    EXPECT_EQ(tsupport::read_file(machineKey()),
              "PDFDIR=~/office pdf\nACT=3\nPROXY=" + server.proxy() + "\nFIRSTSTART=1\n");

    route_cached_document(server, "EP7654321", tsupport::sized_pdf(4000));
    const auto v = vantor("/P:EP7654321", {"XDG_CONFIG_DIRS=" + root() + "/etc/xdg"});
    EXPECT_EQ(v.exitStatus, 0) << v.err;
    // The first start copied the installation defaults: the order went to the folder the key names.
    EXPECT_TRUE(fs::is_regular_file(home.home() + "/office pdf/EP7654321.pdf"));
    EXPECT_NE(tsupport::read_file(home.home() + "/office pdf/bnslog.csv").find("\"EP7654321\""),
              std::string::npos);
}

} // namespace
