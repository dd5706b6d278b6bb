// The installed program: `cmake --install` into a staging folder (DESTDIR) gives one program folder, a
// menu entry and a command on the PATH; the installed vantor runs a command-line order with the library
// and tools of its own folder, and only the "machine-key" component touches the machine-wide key.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cached_document.h"
#include "fake_server.h"
#include "fixtures.h"
#include "ordinary_user.h"
#include "platform/hosts.h"
#include "platform/registry.h"
#include "platform/settings.h"
#include "platform/signature.h"
#include "shell/display.h"
#include "shell/session.h"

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

// Each prefix keeps its own list: an installation elsewhere since (a staging one, say) does not cost it,
// and the README's uninstall by that list removes the files and the program folder, leaving the folders
// other programs install into too (even those this installation made) and what a user put in them.
TEST_F(Installed, UninstallByThePrefixsOwnListRemovesItsFilesAndItsProgramFolder)
{
    const std::string first = stage.file("first"), second = stage.file("second");
    fs::create_directories(second + "/share/applications");
    tsupport::write_file(second + "/share/applications/other.desktop", "[Desktop Entry]\n");
    auto installAt = [](const std::string& prefix) {
        return tsupport::run_command({CMAKE_COMMAND, "--install", BUILD_DIR, "--prefix", prefix}, "", "",
                                     {"DESTDIR="});
    };
    auto uninstall = [](const std::string& prefix) {
        return tsupport::run_command(
            {"sh", "-c", "xargs -d '\\n' rm -df < \"$0\"/lib/tessarindle/install_manifest.txt", prefix});
    };
    auto entries = [](const std::string& folder) {
        std::vector<std::string> found;
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            found.push_back(entry.path().string().substr(folder.size()));
        std::sort(found.begin(), found.end());
        return found;
    };
    fs::create_directories(first);
    // Installed twice at the first prefix: the second time its folders are there already.
    ASSERT_EQ(installAt(first).exitStatus, 0);
    ASSERT_EQ(installAt(first).exitStatus, 0);
    ASSERT_EQ(installAt(second).exitStatus, 0);
    ASSERT_TRUE(tsupport::file_exists(first + "/bin/vantor"));

    tsupport::CommandResult r;
    // The folders other programs install into too stay, though this installation made them.
    const std::vector<std::string> shared = {"/bin",
                                             "/lib",
                                             "/share",
                                             "/share/applications",
                                             "/share/icons",
                                             "/share/icons/hicolor",
                                             "/share/icons/hicolor/scalable",
                                             "/share/icons/hicolor/scalable/apps"};
    r = uninstall(first);
    EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
    EXPECT_EQ(entries(first), shared);
    EXPECT_TRUE(executable(second + "/lib/tessarindle/vantor"));

    r = uninstall(second);
    EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
    std::vector<std::string> kept = shared;
    kept.push_back("/share/applications/other.desktop");
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(entries(second), kept);
}

// An installation the build tree's own list cannot be written for (another user's, as `sudo cmake
// --install` leaves it before a user's own `--prefix ~/.local`; here a running program's file, which no
// one may open for writing, root included) still ends well: the tree's list is made anew, and the
// prefix's own list is whole.
TEST_F(Installed, AnotherUsersListInTheBuildTreeStandsInNoInstallationsWay)
{
    const std::string treeList = std::string(BUILD_DIR) + "/install_manifest.txt",
                      prefix = stage.file("user");
    fs::remove(treeList);
    fs::copy_file("/bin/sleep", treeList);
    ASSERT_EQ(::chmod(treeList.c_str(), 0755), 0);
    char* const argv[] = {const_cast<char*>(treeList.c_str()), const_cast<char*>("120"), nullptr};
    pid_t holder = -1;
    ASSERT_EQ(::posix_spawn(&holder, treeList.c_str(), nullptr, nullptr, argv, environ), 0);
    // Written only once the program runs from it.
    for (;;) {
        const int fd = ::open(treeList.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0 && errno == ETXTBSY)
            break;
        if (fd >= 0)
            ::close(fd);
        ASSERT_EQ(::waitpid(holder, nullptr, WNOHANG), 0) << "the holder ended";
    }

    const auto r = tsupport::run_command({CMAKE_COMMAND, "--install", BUILD_DIR, "--prefix", prefix}, "", "",
                                         {"DESTDIR="});
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
    EXPECT_TRUE(executable(prefix + "/lib/tessarindle/vantor"));
    const std::string listed = tsupport::read_file(treeList);
    EXPECT_EQ(listed.rfind(prefix + "/", 0), 0u) << listed.substr(0, 200);
    EXPECT_NE(
        tsupport::read_file(prefix + "/lib/tessarindle/install_manifest.txt").find(prefix + "/bin/vantor\n"),
        std::string::npos);
}

// True for a file the system runs: a script, or an ELF file that names its program interpreter.
bool runs(const std::string& path)
{
    if (tsupport::read_file(path).rfind("#!", 0) == 0)
        return true;
    const auto headers = tsupport::run_command({"readelf", "-l", "-W", path});
    return headers.exitStatus == 0 && headers.out.find("Requesting program interpreter") != std::string::npos;
}

// `sudo cmake --install` keeps the administrator's umask: under 077, into a prefix and into a DESTDIR
// stage, every folder of the installation is 0755 and every file 0644 (0755 for a program), so that
// another user runs the installed vantor, with the library and tools of its folder; the manifest names
// no folder but the program folder, as the uninstall removes the folders it lists once they are empty.
TEST_F(Installed, AnInstallationUnderAStrictUmaskServesEveryUser)
{
    ASSERT_TRUE(tsupport::have_program("readelf"));
    ASSERT_EQ(::chmod(stage.path().c_str(), 0755), 0);
    const std::string prefix = stage.file("prefix");
    const struct {
        const char* what;
        std::string destdir, prefix;
    } cases[] = {
        {"a DESTDIR stage", root(), kPrefix},
        {"a prefix", "", prefix},
    };
    reg_create_key(kSettingsKey);
    reg_set_value(kSettingsKey, "ACT", "3");
    reg_set_value(kSettingsKey, "PROXY", server.proxy());
    // The home of the user who runs it, "nobody" when the tests run as root.
    if (::geteuid() == 0) {
        ASSERT_EQ(::lchown(home.root().c_str(), 65534, 65534), 0);
        for (const auto& entry : fs::recursive_directory_iterator(home.root()))
            ASSERT_EQ(::lchown(entry.path().c_str(), 65534, 65534), 0) << entry.path();
    }
    const std::string pdf = tsupport::sized_pdf(4000);
    route_cached_document(server, "EP1234567", pdf);

    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto r = tsupport::run_command(
            {"sh", "-c", "umask 077 && exec \"$0\" --install \"$1\" --prefix \"$2\" --strip", CMAKE_COMMAND,
             BUILD_DIR, c.prefix},
            "", "", {"DESTDIR=" + c.destdir});
        ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
        const std::string top = c.destdir.empty() ? c.prefix : c.destdir;
        const std::string manifest =
            tsupport::read_file(c.destdir + c.prefix + "/lib/tessarindle/install_manifest.txt");
        std::vector<std::string> files, folders;
        for (std::size_t at = 0, end; at < manifest.size(); at = end + 1) {
            end = manifest.find('\n', at);
            const std::string line = manifest.substr(at, end - at);
            (line.back() == '/' ? folders : files).push_back(line);
        }
        EXPECT_EQ(folders, std::vector<std::string>{c.prefix + "/lib/tessarindle/"});
        ASSERT_GE(files.size(), 9u) << manifest;
        // Each listed file, and each folder above it up to the top of the installation.
        std::vector<std::string> checked;
        for (const std::string& file : files) {
            const std::string installed = c.destdir + file;
            struct stat st {
            };
            ASSERT_EQ(::lstat(installed.c_str(), &st), 0) << installed;
            if (S_ISLNK(st.st_mode))
                EXPECT_TRUE(fs::exists(installed)) << installed;
            else
                EXPECT_EQ(st.st_mode & 07777, runs(installed) ? 0755u : 0644u) << installed;
            for (std::string folder = fs::path(installed).parent_path(); folder.size() >= top.size();
                 folder = fs::path(folder).parent_path())
                checked.push_back(folder);
        }
        std::sort(checked.begin(), checked.end());
        checked.erase(std::unique(checked.begin(), checked.end()), checked.end());
        for (const std::string& folder : checked) {
            struct stat st {
            };
            ASSERT_EQ(::stat(folder.c_str(), &st), 0) << folder;
            EXPECT_EQ(st.st_mode & 07777, 0755u) << folder;
        }
        const std::string icons = c.destdir + c.prefix + "/share/icons/hicolor/scalable/apps";
        EXPECT_NE(std::find(checked.begin(), checked.end(), icons), checked.end());

        // Another user reads every file it lists and runs the command on the PATH.
        fs::remove_all(home.home() + "/pdf");
        const std::string vantor = c.destdir + c.prefix + "/bin/vantor";
        const auto step = tsupport::as_ordinary_user([&] {
            std::error_code ec;
            for (const std::string& file : files)
                if (!fs::is_symlink(c.destdir + file, ec) && tsupport::read_file(c.destdir + file).empty())
                    return false;
            const auto run = tsupport::run_command(
                {vantor, "/P:EP1234567"}, "", home.root(),
                {"QT_QPA_PLATFORM=", "DISPLAY=", "WAYLAND_DISPLAY=", "TESSARINDLE_MARQEL32="});
            return run.exitStatus == 0 && tsupport::read_file(home.home() + "/pdf/EP1234567.pdf") == pdf;
        });
        if (step == tsupport::UserStep::no_ordinary_user)
            GTEST_SKIP() << "running as root, and root cannot become nobody to run the installation";
        EXPECT_EQ(step, tsupport::UserStep::passed);
        // The page count came from the installed library.
        EXPECT_NE(tsupport::read_file(home.home() + "/pdf/bnslog.csv")
                      .find("\"EP1234567\",\"\",\"Retrieved from cache (1 Pages )\""),
                  std::string::npos)
            << tsupport::read_file(home.home() + "/pdf/bnslog.csv");
    }
}

// `--strip`, as the README installs: no installed program keeps its symbols or debugging data.
TEST_F(Installed, AStrippedInstallationStripsEveryProgram)
{
    ASSERT_TRUE(tsupport::have_program("readelf"));
    const auto r = install({"--strip"});
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
    for (const char* name : {"vantor", "quellix", "tifvert", "tifvert.lib", "libMARQEL32.so"}) {
        const auto sections = tsupport::run_command({"readelf", "-S", "-W", programFolder() + "/" + name});
        ASSERT_EQ(sections.exitStatus, 0) << name << sections.err;
        EXPECT_EQ(sections.out.find(".debug_info"), std::string::npos) << name;
        EXPECT_EQ(sections.out.find(".symtab"), std::string::npos) << name;
    }
    // Stripped, vantor still tells an update the build it is.
    EXPECT_EQ(program_build_number(programFolder() + "/vantor"), kBuildNumber);
    // What is stripped still runs.
    const auto run = tsupport::run_command({programFolder() + "/tifvert.lib"});
    EXPECT_TRUE(run.started && run.exitStatus < 128) << run.exitStatus;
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
              "PDFDIR=~/office pdf\nFIRSTSTART=1\nACT=3\nPROXY=" + server.proxy() + "\n");

    route_cached_document(server, "EP7654321", tsupport::sized_pdf(4000));
    const auto v = vantor("/P:EP7654321", {"XDG_CONFIG_DIRS=" + root() + "/etc/xdg"});
    EXPECT_EQ(v.exitStatus, 0) << v.err;
    // The first start copied the installation defaults: the order went to the folder the key names.
    EXPECT_TRUE(fs::is_regular_file(home.home() + "/office pdf/EP7654321.pdf"));
    EXPECT_NE(tsupport::read_file(home.home() + "/office pdf/bnslog.csv").find("\"EP7654321\""),
              std::string::npos);
}

// The key may hold a proxy account that the administrator keeps from other users: marking the
// installation changes its FIRSTSTART line and nothing else, neither a byte nor its owner, group or mode.
TEST_F(Installed, MachineKeyKeepsEveryByteModeAndGroupButItsFirstStartLine)
{
    // A group other than the installer's own, where one exists, so that keeping it is seen.
    gid_t group = ::getegid();
    if (::geteuid() == 0)
        for (const char* name : {"adm", "staff", "nogroup", "daemon"})
            if (const struct group* g = ::getgrnam(name)) {
                group = g->gr_gid;
                break;
            }
    const std::string account = "PROXYUSERID=alice:s3cret@\n";
    const struct {
        const char* what;
        std::string before, after;
    } cases[] = {
        {"mark in the middle, blank lines, comments and CR LF",
         "; set by the administrator\n\n[General]\nPDFDIR=~/office pdf\r\n\n# the old "
         "mark:\nFIRSTSTART=0\n\n" +
             account + "\n\n",
         "; set by the administrator\n\n[General]\nPDFDIR=~/office pdf\r\n\n# the old "
         "mark:\nFIRSTSTART=1\n\n" +
             account + "\n\n"},
        {"mark with blanks and CR LF; a commented mark stays",
         "#FIRSTSTART=0\r\n FIRSTSTART = 0 \r\nACT=3\r\n", "#FIRSTSTART=0\r\n FIRSTSTART =1\r\nACT=3\r\n"},
        {"no mark, no line end at the end", account + "\nACT=3", account + "\nACT=3\nFIRSTSTART=1\n"},
        {"no mark, CR LF lines", "ACT=3\r\n\r\n", "ACT=3\r\n\r\nFIRSTSTART=1\r\n"},
        {"empty key", "", "FIRSTSTART=1\n"},
    };
    fs::create_directories(fs::path(machineKey()).parent_path());
    for (const auto& c : cases) {
        ASSERT_TRUE(tsupport::write_file(machineKey(), c.before));
        ASSERT_EQ(::chown(machineKey().c_str(), ::geteuid(), group), 0) << c.what;
        ASSERT_EQ(::chmod(machineKey().c_str(), 0640), 0) << c.what;
        const auto r = install({"--component", "machine-key"});
        ASSERT_EQ(r.exitStatus, 0) << c.what << r.out << r.err;
        EXPECT_EQ(tsupport::read_file(machineKey()), c.after) << c.what;
        struct stat st {
        };
        ASSERT_EQ(::stat(machineKey().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u) << c.what;
        EXPECT_EQ(st.st_uid, ::geteuid()) << c.what;
        EXPECT_EQ(st.st_gid, group) << c.what;
    }
    for (const auto& entry : fs::directory_iterator(fs::path(machineKey()).parent_path()))
        EXPECT_EQ(entry.path(), machineKey()) << "left behind";

    // A key marked already, as a second installation finds it, is not written at all: a second name the
    // administrator gave the file still names it, and its time stays.
    const std::string marked = "; set by the administrator\r\nFIRSTSTART=1\r\n" + account;
    ASSERT_TRUE(tsupport::write_file(machineKey(), marked));
    const std::string kept = root() + "/etc/xdg/tessarindle.conf.kept";
    ASSERT_EQ(::link(machineKey().c_str(), kept.c_str()), 0);
    const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, machineKey().c_str(), old, 0), 0);
    ASSERT_EQ(install({"--component", "machine-key"}).exitStatus, 0);
    EXPECT_EQ(tsupport::read_file(machineKey()), marked);
    struct stat key {
    }, second{};
    ASSERT_EQ(::stat(machineKey().c_str(), &key), 0);
    ASSERT_EQ(::stat(kept.c_str(), &second), 0);
    EXPECT_EQ(key.st_ino, second.st_ino);
    EXPECT_EQ(key.st_mtim.tv_sec, 1000000000);

    // A key that is not there yet is made readable by every user, whatever the installer's mask.
    fs::remove_all(root() + "/etc");
    const auto r = tsupport::run_command(
        {"sh", "-c", "umask 077 && exec \"$0\" --install \"$1\" --prefix / --component machine-key",
         CMAKE_COMMAND, BUILD_DIR},
        "", "", {"DESTDIR=" + root()});
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
    EXPECT_EQ(tsupport::read_file(machineKey()), "FIRSTSTART=1\n");
    for (const std::string& path : {machineKey(), root() + "/etc/xdg/Quorvane", root() + "/etc"}) {
        struct stat st {
        };
        ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
        EXPECT_EQ(st.st_mode & 07777, path == machineKey() ? 0644u : 0755u) << path;
    }
}

} // namespace
