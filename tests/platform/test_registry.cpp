// The settings store: key paths, the reading rule, the settings table and the protected value.
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "fixtures.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/settings.h"
#include "sandbox.h"

namespace
{

// Reads the whole file as raw bytes, so "\r\n" and NUL bytes come back unchanged; a file that
// cannot be opened gives an empty string.
std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Makes the parent folders first, so a file can be placed in a key folder that does not exist yet,
// then replaces any old content with the given bytes in binary mode, keeping "\r\n" line ends as
// written.
void spill(const std::string& path, const std::string& bytes)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Each test gets its own sandbox and a RecordingServices; while that object lives it is the
// current window services, so every message box the store raises lands in window.boxes instead of
// on standard error.
class Registry : public ::testing::Test
{
  protected:
    Sandbox box;
    RecordingServices window;
    // The file in which the tests expect the values of kSettingsKey to live, under the sandbox's
    // config folder.
    std::string settingsFile() const { return box.root + "/config/Quorvane/tessarindle.conf"; }
    // The key is created before the write because a value written into a key that does not exist
    // is dropped, as SetValueIntoMissingKeyStoresNothing shows.
    void store(const std::string& name, const std::string& text)
    {
        reg_create_key(kSettingsKey);
        reg_set_value(kSettingsKey, name, text);
    }
};

TEST_F(Registry, MissingKeyGivesEveryDefault)
{
    // Each name with its default: with no settings file, setting_default and read_setting must
    // both give it.
    const std::pair<const char*, const char*> table[] = {
        {"TEMPDIR", "c:\\temp"}, {"PDFDIR", "c:\\pdf"}, {"EPOSERVER", "v3.espacenet.com"},
        {"PARPAGEDESKTOP", "1"}, {"ADDBOOKMARKS", "0"}, {"ACT", "1"},
        {"PROXY", ""},           {"PROXYUSERID", ""},   {"NEWESPACE", "1"},
    };
    for (const auto& [name, def] : table) {
        EXPECT_EQ(setting_default(name), def) << name;
        EXPECT_EQ(read_setting(name), def) << name;
    }
    // An unknown name has no default and gives an empty string rather than an error.
    EXPECT_EQ(setting_default("NOSUCH"), "");
    EXPECT_TRUE(setting_flag("PARPAGEDESKTOP"));
    EXPECT_FALSE(setting_flag("ADDBOOKMARKS"));
    EXPECT_TRUE(setting_flag("NEWESPACE"));
    // Reading a key that does not exist is not an error, so no box is shown.
    EXPECT_TRUE(window.boxes.empty());
}

TEST_F(Registry, ReadingRule)
{
    // stored is what is written, raw is what reg_get_value gives back, and setting is what
    // read_setting makes of it after trimming and cutting at a NUL.
    struct Case {
        std::string stored, raw, setting;
    };
    const std::string def = "DEFAULT";
    // The cases show the limit: 254 stored bytes read back, while 255 or more give the default.
    // The limit counts the stored text, so a leading blank plus 254 x's (255 bytes) gives the
    // default even though trimming would leave 254.
    const Case cases[] = {
        {"c:\\pdf", "c:\\pdf", "c:\\pdf"},
        {"", "", ""},                            // empty is a value, not the default
        {"  c:\\pdf  ", "c:\\pdf  ", "c:\\pdf"}, // leading blanks go on reading, trailing ones with the rule
        {"   ", "", ""},
        {std::string("c:\\p\0df", 7), std::string("c:\\p\0df", 7), "c:\\p"},
        {std::string(254, 'x'), std::string(254, 'x'), std::string(254, 'x')},
        {std::string(255, 'x'), def, def},
        {std::string(4000, 'x'), def, def},
        {" " + std::string(254, 'x'), def, def}, // the limit is on the stored text
        {"a\r\nb\tc\"d\\e", "a\r\nb\tc\"d\\e", "a\r\nb\tc\"d\\e"},
        {"\"quoted\"", "\"quoted\"", "\"quoted\""},
        {"\xff\xfe\x01", "\xff\xfe\x01", "\xff\xfe\x01"},
    };
    for (const auto& c : cases) {
        store("PDFDIR", c.stored);
        // Streaming the stored size marks which case failed, since several stored texts are too
        // long or unprintable to show.
        EXPECT_EQ(reg_get_value(kSettingsKey, "PDFDIR", def), c.raw) << c.stored.size();
        EXPECT_EQ(read_setting("PDFDIR", def), c.setting) << c.stored.size();
    }
    EXPECT_TRUE(window.boxes.empty());
}

// A file edited by hand may name a value twice: the later line wins, whatever form its name takes, and
// the next write keeps one line for it.
TEST_F(Registry, ALaterDuplicateLineWins)
{
    // A later line wins even when its name is written with a percent escape, has blanks around it,
    // or its value is quoted with an escaped backslash, or is empty. Lines starting with ';' or
    // '#' are not values, and a name in other letter case is another name.
    const std::pair<std::string, std::string> cases[] = {
        {"PDFDIR=c:\\first\nPDFDIR=c:\\second\n", "c:\\second"},
        {"PDFDIR=c:\\first\r\nACT=3\r\n  PDFDIR\t=c:\\second\r\n", "c:\\second"},
        {"PDFDIR=c:\\first\nPDF%44IR=c:\\encoded\n", "c:\\encoded"},
        {"PDFDIR=c:\\first\nPDFDIR=\"c:\\\\quoted\"\n", "c:\\quoted"},
        {"PDFDIR=c:\\first\nPDFDIR=\n", ""},
        {"PDFDIR=c:\\first\n; PDFDIR=c:\\comment\n#PDFDIR=c:\\comment\n", "c:\\first"},
        {"PDFDIR=c:\\first\npdfdir=c:\\other case\n", "c:\\first"},
    };
    for (const auto& [text, value] : cases) {
        // Each file opens with a comment line naming the key, so the comment-keeping check also
        // covers a leading comment.
        spill(settingsFile(), "; " + std::string(kSettingsKey) + "\n" + text);
        EXPECT_EQ(reg_get_value(kSettingsKey, "PDFDIR", "def"), value) << text;
        // Writing another value rewrites the file; the read after it proves that the rewrite kept
        // the winning value and not the earlier one.
        reg_set_value(kSettingsKey, "TEMPDIR", "c:\\t");
        EXPECT_EQ(reg_get_value(kSettingsKey, "PDFDIR", "def"), value) << text;
        // One value line for it; comment lines stay as they were.
        std::string written, comments;
        std::istringstream in(slurp(settingsFile()));
        // Each line is sorted by its first non-blank character: ';' or '#' makes it a comment, and
        // anything else counts as written value text.
        for (std::string line; std::getline(in, line);) {
            const std::size_t lead = line.find_first_not_of(" \t");
            const bool comment = lead != std::string::npos && (line[lead] == ';' || line[lead] == '#');
            (comment ? comments : written) += line + "\n";
        }
        // Equal first and last positions mean a single "PDFDIR=" line, or none, in the rewritten
        // file.
        EXPECT_EQ(written.find("PDFDIR="), written.rfind("PDFDIR=")) << written;
        // Only the cases with comment lines check that those lines survive the rewrite word for
        // word.
        if (text.find("comment") != std::string::npos) {
            EXPECT_NE(comments.find("; PDFDIR=c:\\comment\n#PDFDIR=c:\\comment\n"), std::string::npos)
                << comments;
        }
    }
}

// A file as an editor or an administrator leaves it. A value written as it stands leaves the file as it
// is: its bytes, mode, place on the disk and time. A value that changes changes its own line alone (or
// is added at the end), in the file's own line ends.
TEST_F(Registry, AWriteChangesNoOtherLineAndAValueAsItStandsNone)
{
    // Storing first yields a line in the sealed form; 368 keeps it from "PROXYUSERID=" on, so the
    // hand-made file below can carry a real sealed value.
    store("PROXYUSERID", "alice:pw@");
    const std::string sealed = slurp(settingsFile()).substr(slurp(settingsFile()).find("PROXYUSERID="));
    // A hand-made CRLF file with a comment, a section header, a blank line, blanks around an "=",
    // and a quoted value whose escape reads as a blank, as the EPOSERVER case shows.
    const std::string head =
        "; set up by the administrator\r\n[General]\r\nPDFDIR=d:\\docs\r\n\r\n"
        "# the proxy\r\nACT=3\r\nTEMPDIR = c:\\scratch\r\nEPOSERVER=\"quoted\\x20host\"\r\n" +
        sealed.substr(0, sealed.find('\n')) + "\r\n";
    // The last line has no line end, so adding a value must first end that line.
    const std::string text = head + "NEWESPACE=1";
    struct Case {
        const char* name;
        std::string value;
        std::string after; // "" for the file as it was
    };
    // Values equal to what is stored leave the file untouched. A changed value rewrites only its
    // own line, and a new value is appended after "\r\n" is added to the unterminated last line.
    // In the last case the part after the PDFDIR line, from the blank line on, is unchanged.
    const Case cases[] = {
        {"PDFDIR", "d:\\docs", ""},
        {"ACT", "3", ""},
        {"NEWESPACE", "1", ""},
        {"TEMPDIR", "c:\\scratch", ""}, // read with its leading blank gone, as it is written
        {"EPOSERVER", "quoted host", ""},
        {"PROXYUSERID", "alice:pw@", ""}, // sealed afresh it would differ
        {"NEWESPACE", "0", head + "NEWESPACE=0"},
        {"ADDBOOKMARKS", "1", head + "NEWESPACE=1\r\nADDBOOKMARKS=1\r\n"},
        {"PDFDIR", "e:\\new",
         "; set up by the administrator\r\n[General]\r\nPDFDIR=e:\\new\r\n" +
             head.substr(head.find("\r\n\r\n") + 2) + "NEWESPACE=1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value);
        // Every case starts from the same bytes, with mode 0640 and a modification time of
        // 1000000000 seconds. An untouched file keeps both, while a file that was rewritten or
        // replaced would not.
        spill(settingsFile(), text);
        ASSERT_EQ(::chmod(settingsFile().c_str(), 0640), 0);
        const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, settingsFile().c_str(), old, 0), 0);
        struct stat before {
        };
        ASSERT_EQ(::stat(settingsFile().c_str(), &before), 0);
        reg_set_value(kSettingsKey, c.name, c.value);
        EXPECT_EQ(reg_get_value(kSettingsKey, c.name, "def"), c.value);
        struct stat after {
        };
        ASSERT_EQ(::stat(settingsFile().c_str(), &after), 0);
        if (c.after.empty()) {
            EXPECT_EQ(slurp(settingsFile()), text);
            // The same inode shows the file was not replaced by a new one, not only that its bytes
            // match.
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_EQ(after.st_mtim.tv_sec, 1000000000);
            EXPECT_EQ(file_mode(settingsFile()), 0640u);
        } else {
            EXPECT_EQ(slurp(settingsFile()), c.after);
        }
        // Whatever is written, the sealed value still reads as its plain text.
        EXPECT_EQ(read_setting("PROXYUSERID"), "alice:pw@");
    }

    // A file that cannot be read whole (past the store's limit) is never replaced by one value.
    const std::string large = text + "\r\nLARGE=" + std::string(17u << 20, 'x') + "\r\n";
    spill(settingsFile(), large);
    reg_set_value(kSettingsKey, "PDFDIR", "e:\\new");
    // The size is checked first, and the content is compared with == inside EXPECT_TRUE so that a
    // failure does not print two texts of 17 MB.
    EXPECT_EQ(std::filesystem::file_size(settingsFile()), large.size());
    EXPECT_TRUE(slurp(settingsFile()) == large);
}

TEST_F(Registry, MissingValueInExistingKeyGivesDefault)
{
    // The key exists because one value is in it, yet another name still gives its default. Names
    // are matched with case, so "pdfdir" misses PDFDIR.
    store("TEMPDIR", "d:\\scratch");
    EXPECT_EQ(read_setting("TEMPDIR"), "d:\\scratch");
    EXPECT_EQ(read_setting("PDFDIR"), "c:\\pdf");
    EXPECT_EQ(reg_get_value(kSettingsKey, "pdfdir", "none"), "none");
}

TEST_F(Registry, FlagsAndAccessTypes)
{
    // A flag is set when the text, after leading blanks are dropped, starts with '1': "10" and
    // "1abc" count, while "01", "x1" and "" do not.
    const std::pair<const char*, bool> flags[] = {
        {"1", true},  {"10", true}, {" 1 ", true}, {"1abc", true},
        {"0", false}, {"", false},  {"x1", false}, {"01", false},
    };
    for (const auto& [text, set] : flags) {
        store("PARPAGEDESKTOP", text);
        EXPECT_EQ(setting_flag("PARPAGEDESKTOP"), set) << '"' << text << '"';
    }
    store("ACT", " 3 ");
    EXPECT_EQ(read_setting("ACT"), "3");
    store("ACT", "4");
    EXPECT_EQ(read_setting("ACT"), "4");
    // The stored text is 6 bytes with a NUL after "3"; reading cuts there and gives "3".
    store("ACT", std::string("3\0junk", 6));
    EXPECT_EQ(read_setting("ACT"), "3");
}

TEST_F(Registry, MalformedPathsAndUnknownRoots)
{
    // box tells whether the malformed path must raise exactly one "Incorrect Format" box. The
    // others fall back to the default silently.
    struct Case {
        std::string path;
        bool box;
    };
    // A trailing backslash, a missing root, an empty path and a root in lower case raise the box.
    // "HKEY_", an unknown root, a root in mixed case and a doubled backslash do not.
    const Case cases[] = {
        {std::string(kSettingsKey) + "\\", true},
        {"Quorvane\\tessarindle", true},
        {"hkey_current_user\\Quorvane\\tessarindle", true},
        {"", true},
        {"HKEY_", false},
        {"HKEY_NOWHERE\\Quorvane\\tessarindle", false},
        {"HKEY_Current_User\\Quorvane\\tessarindle", false},
        {"HKEY_CURRENT_USER\\\\Quorvane", false},
    };
    store("PDFDIR", "c:\\stored");
    for (const auto& c : cases) {
        window.boxes.clear();
        EXPECT_EQ(reg_get_value(c.path, "PDFDIR", "def"), "def") << c.path;
        ASSERT_EQ(window.boxes.size(), c.box ? 1u : 0u) << c.path;
        if (c.box) {
            EXPECT_EQ(window.boxes[0].text, "Incorrect Format:\n\n" + c.path);
            EXPECT_EQ(window.boxes[0].buttons, MsgButtons::OK);
        }
        // Creating and writing through a malformed path must not reach the settings key, as the
        // final read checks.
        reg_create_key(c.path);
        reg_set_value(c.path, "PDFDIR", "c:\\other");
    }
    EXPECT_EQ(read_setting("PDFDIR"), "c:\\stored");
}

TEST_F(Registry, SplitAndRoots)
{
    // root and sub start with values the call must overwrite, so a successful split that left them
    // as they were would fail.
    HKEY root = 1;
    std::string sub = "x";
    ASSERT_TRUE(split_key_path("HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorvane\\tessarindle", root, sub));
    EXPECT_EQ(root, HKEY_LOCAL_MACHINE);
    EXPECT_EQ(sub, "SOFTWARE\\Quorvane\\tessarindle");
    // A root alone splits into that root and an empty sub-path.
    ASSERT_TRUE(split_key_path("HKEY_USERS", root, sub));
    EXPECT_EQ(root, HKEY_USERS);
    EXPECT_EQ(sub, "");
    const char* names[] = {"HKEY_CLASSES_ROOT",     "HKEY_CURRENT_USER",   "HKEY_LOCAL_MACHINE", "HKEY_USERS",
                           "HKEY_PERFORMANCE_DATA", "HKEY_CURRENT_CONFIG", "HKEY_DYN_DATA"};
    // Each of the seven root names maps to a non-zero handle, while 0 means no match.
    for (const char* n : names)
        EXPECT_NE(hkey_from_name(n), 0u) << n;
    // The name must match exactly: a trailing blank or lower case gives 0.
    EXPECT_EQ(hkey_from_name("HKEY_CURRENT_USER "), 0u);
    EXPECT_EQ(hkey_from_name("HKEY_current_user"), 0u);
}

TEST_F(Registry, SetValueIntoMissingKeyStoresNothing)
{
    // Writing into a key that was never created makes no file and not even its folder, and reading
    // then gives the default without a box.
    reg_set_value(kSettingsKey, "PDFDIR", "c:\\nowhere");
    EXPECT_FALSE(std::filesystem::exists(settingsFile()));
    EXPECT_FALSE(std::filesystem::exists(box.root + "/config/Quorvane"));
    EXPECT_EQ(read_setting("PDFDIR"), "c:\\pdf");
    EXPECT_TRUE(window.boxes.empty());
}

TEST_F(Registry, CreateKeyMakesParentsWithPrivateModes)
{
    // Creating the key makes the values file with mode 0600 and its new parent folder with mode
    // 0700, and a later write keeps 0600.
    reg_create_key(kSettingsKey);
    ASSERT_TRUE(std::filesystem::is_regular_file(settingsFile()));
    EXPECT_EQ(file_mode(settingsFile()), 0600u);
    EXPECT_EQ(file_mode(box.root + "/config/Quorvane"), 0700u);
    reg_set_value(kSettingsKey, "TEMPDIR", "c:\\t");
    EXPECT_EQ(file_mode(settingsFile()), 0600u);
    reg_create_key(kSettingsKey); // opening an existing key changes nothing
    EXPECT_EQ(read_setting("TEMPDIR"), "c:\\t");

    // A key with sub-keys only exists, so a value can be written into it.
    reg_create_key("HKEY_CURRENT_USER\\Top\\Middle\\Leaf");
    // Creating Leaf makes Top and Middle exist, so Top can take a value. Middle, never written,
    // still gives the default.
    reg_set_value("HKEY_CURRENT_USER\\Top", "V", "top");
    EXPECT_EQ(reg_get_value("HKEY_CURRENT_USER\\Top", "V", "def"), "top");
    reg_set_value("HKEY_CURRENT_USER\\Top\\Middle\\Leaf", "V", "leaf");
    EXPECT_EQ(reg_get_value("HKEY_CURRENT_USER\\Top\\Middle\\Leaf", "V", "def"), "leaf");
    EXPECT_EQ(reg_get_value("HKEY_CURRENT_USER\\Top\\Middle", "V", "def"), "def");
}

// A key made on a full disk leaves no file cut short behind: once there is room it is made whole.
TEST_F(Registry, AKeyThatCannotBeMadeWholeIsNotThere)
{
    // The test needs a small tmpfs it can fill, and skips where none can be mounted.
    tsupport::SmallDisk disk;
    if (!disk.mounted())
        GTEST_SKIP() << "a tmpfs cannot be mounted here";
    ::setenv("XDG_CONFIG_HOME", disk.path().c_str(), 1);
    const std::string file = disk.file("Quorvane/tessarindle.conf");
    std::filesystem::create_directories(disk.file("Quorvane"));
    ASSERT_TRUE(disk.fill());
    // With the disk full, creating the key must leave no file at all, not an empty or partial one.
    reg_create_key(kSettingsKey);
    EXPECT_FALSE(std::filesystem::exists(file));
    // Once there is room, creating the key again works and values round-trip.
    disk.makeRoom();
    reg_create_key(kSettingsKey);
    reg_set_value(kSettingsKey, "TEMPDIR", "c:\\t");
    EXPECT_EQ(read_setting("TEMPDIR"), "c:\\t");
    ::setenv("XDG_CONFIG_HOME", (box.root + "/config").c_str(), 1);
}

TEST_F(Registry, MachineKeyIsReadFromTheFirstConfigDirThatHoldsIt)
{
    const std::string early = box.root + "/early", late = box.root + "/late";
    // The late folder holds both the install key (with a comment line and "ACT= 2") and, under
    // SOFTWARE, the updater key. The test expects kInstallKey and kUpdaterKey to be read from
    // these two files.
    spill(late + "/Quorvane/tessarindle.conf", "[General]\r\nPDFDIR=e:\\install\r\n; comment\r\nACT= 2\r\n");
    spill(late + "/SOFTWARE/Quorvane/tessarindle.conf", "SIGNKEY=00ff\n");
    spill(early + "/Quorvane/other.conf", "PDFDIR=e:\\other key\n"); // a folder with another key only
    struct Case {
        std::string dirs;
        const char* pdf; // PDFDIR of the installation key
    };
    // Each search list is tried in order. Lists that reach late, even behind early, a relative
    // entry or with a trailing slash, find e:\\install. Lists that never reach it give the
    // default.
    const Case cases[] = {
        {late, "e:\\install"},
        {early + ":" + late, "e:\\install"}, // the session's own folder first, the administrator's later
        {early + ":relative/xdg:" + late + "/", "e:\\install"},
        {"relative:" + late, "e:\\install"},
        {early + ":" + box.root + "/nowhere", "def"},
        {early, "def"},
    };
    for (const Case& c : cases) {
        ::setenv("XDG_CONFIG_DIRS", c.dirs.c_str(), 1);
        EXPECT_EQ(reg_get_value(kInstallKey, "PDFDIR", "def"), c.pdf) << c.dirs;
        // Both keys sit only in late, so the updater value is found exactly when the install value
        // is.
        EXPECT_EQ(reg_get_value(kUpdaterKey, "SIGNKEY", "def"), std::string(c.pdf) == "def" ? "def" : "00ff")
            << c.dirs;
    }
    ::setenv("XDG_CONFIG_DIRS", (early + ":" + late).c_str(), 1);
    // The value " 2" reads without its leading blank, and the comment line is not a value.
    EXPECT_EQ(reg_get_value(kInstallKey, "ACT", "def"), "2");
    EXPECT_EQ(reg_get_value(kInstallKey, "TEMPDIR", "def"), "def");
    // early holds other.conf, so that key is found there even though early lacks the install key.
    EXPECT_EQ(reg_get_value("HKEY_LOCAL_MACHINE\\Quorvane\\other", "PDFDIR", "def"), "e:\\other key");
    EXPECT_EQ(read_setting("PDFDIR"), "c:\\pdf"); // the per-user key is another store

    // An earlier folder that holds the key wins, whatever a later one says.
    spill(early + "/Quorvane/tessarindle.conf", "PDFDIR=e:\\early\n");
    // Now early holds the install key itself, so it is read from early alone, and ACT, found only
    // in late's file, gives the default.
    EXPECT_EQ(reg_get_value(kInstallKey, "PDFDIR", "def"), "e:\\early");
    EXPECT_EQ(reg_get_value(kInstallKey, "ACT", "def"), "def"); // the files are not merged

    // Unset or empty, the variable means /etc/xdg alone: the sandbox's folders are not looked in.
    for (const char* dirs : {static_cast<const char*>(nullptr), ""}) {
        // nullptr unsets the variable and "" sets it empty. In both cases early's other.conf is no
        // longer found.
        tsupport::ScopedEnv unset("XDG_CONFIG_DIRS", dirs);
        EXPECT_EQ(reg_get_value("HKEY_LOCAL_MACHINE\\Quorvane\\other", "PDFDIR", "def"), "def");
    }
}

// The machine-wide keys are the administrator's: no write of the store changes them, in any form.
TEST_F(Registry, MachineKeysAreNeverWritten)
{
    // The test expects the install key to be read from this file under the sandbox's xdg folder,
    // as 610 confirms.
    const std::string file = box.root + "/xdg/Quorvane/tessarindle.conf";
    const std::string text =
        "; set by the administrator\nPDFDIR=e:\\install\n\n# proxy below\nPROXYUSERID=a:b@\n";
    spill(file, text);
    // A read-only mode and an old time make any rewrite, chmod or touch visible afterwards.
    ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
    const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), old, 0), 0);
    // The names are an existing value, a new one and a protected one; none of these writes may
    // change the file or seal PROXYUSERID.
    for (const char* name : {"PDFDIR", "FIRSTSTART", "PROXYUSERID", "NEW"}) {
        reg_create_key(kInstallKey);
        reg_set_value(kInstallKey, name, "changed");
    }
    EXPECT_EQ(slurp(file), text);
    EXPECT_EQ(file_mode(file), 0444u);
    struct stat st {
    };
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
    EXPECT_EQ(reg_get_value(kInstallKey, "PROXYUSERID", "def"), "a:b@"); // plain text from the administrator

    // A key that is not there is not made.
    reg_create_key(kUpdaterKey);
    reg_set_value(kUpdaterKey, "SIGNKEY", "00ff");
    reg_create_key("HKEY_LOCAL_MACHINE");
    reg_set_value("HKEY_LOCAL_MACHINE", "V", "x");
    std::vector<std::string> entries;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(box.root + "/xdg"))
        entries.push_back(entry.path().string());
    EXPECT_EQ(entries, (std::vector<std::string>{box.root + "/xdg/Quorvane", file}));
    EXPECT_EQ(reg_get_value(kUpdaterKey, "SIGNKEY", "def"), "def");
}

TEST_F(Registry, OtherRootsStayUnderTheConfigHome)
{
    // A root other than the current user's is stored under tessarindle-registry/HKEY_USERS in the
    // config home, so the same sub-path under HKEY_CURRENT_USER is another key.
    reg_create_key("HKEY_USERS\\S-1\\Env");
    reg_set_value("HKEY_USERS\\S-1\\Env", "X", "y");
    EXPECT_EQ(reg_get_value("HKEY_USERS\\S-1\\Env", "X", ""), "y");
    EXPECT_EQ(reg_get_value("HKEY_CURRENT_USER\\S-1\\Env", "X", "none"), "none");
    EXPECT_TRUE(std::filesystem::exists(box.root + "/config/tessarindle-registry/HKEY_USERS"));
}

TEST_F(Registry, OddNamesCannotLeaveTheStore)
{
    // Keys built from "..", ".", slashes, blanks, percent-escaped dots and an embedded NUL. The
    // last string is 26 bytes long, so the NUL and "here" are part of it.
    const std::string keys[] = {
        "HKEY_CURRENT_USER\\..\\..\\escape",
        "HKEY_CURRENT_USER\\.",
        "HKEY_CURRENT_USER\\a/../../../escape",
        "HKEY_CURRENT_USER\\ blank \\x.conf",
        "HKEY_CURRENT_USER\\%2E%2E",
        std::string("HKEY_CURRENT_USER\\nul\0here", 26),
    };
    // Each odd key must round-trip its own value, which is the key text itself.
    for (const auto& k : keys) {
        reg_create_key(k);
        reg_set_value(k, "v", k);
        EXPECT_EQ(reg_get_value(k, "v", "def"), k);
    }
    // Sibling keys stay apart: "x.conf" is not the values file of key "x".
    EXPECT_EQ(reg_get_value("HKEY_CURRENT_USER\\ blank \\x", "v", "def"), "def");
    // Everything deeper than the sandbox's top folders must lie under config/: rfind with position
    // 0 is a starts-with test.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(box.root)) {
        std::string p = entry.path().string();
        if (entry.path().parent_path() == box.root)
            continue; // the sandbox's own folders
        EXPECT_EQ(p.rfind(box.root + "/config/", 0), 0u) << p;
    }

    // Names holding every character that has a meaning in the file form (=, ;, #, [, %, blanks,
    // line breaks, NUL, backslash, quotes), plus the empty name, must each round-trip.
    const std::string names[] = {"a=b",
                                 "",
                                 "@",
                                 "%41",
                                 "[x",
                                 ";c",
                                 "#d",
                                 " lead",
                                 "trail ",
                                 "line\nbreak",
                                 std::string("n\0l", 3),
                                 "back\\slash",
                                 "\"q\""};
    reg_create_key(kSettingsKey);
    for (const auto& n : names)
        reg_set_value(kSettingsKey, n, "<" + n + ">");
    for (const auto& n : names)
        EXPECT_EQ(reg_get_value(kSettingsKey, n, "def"), "<" + n + ">") << n;
    // The name "%41" is kept as text, so looking up "A", which the escape would spell, finds
    // nothing.
    EXPECT_EQ(reg_get_value(kSettingsKey, "A", "def"), "def");
}

TEST_F(Registry, AnyBytesSurviveInNamesAndValues)
{
    // A fixed seed makes the random names and values the same on every run.
    std::mt19937 rng(20141010);
    auto random_text = [&](std::size_t max) {
        // The length runs from 0 to max. About one character in four is drawn from the 13-byte
        // array of characters that are special to the file form, and the rest are any byte.
        std::string t(rng() % (max + 1), '\0');
        for (char& ch : t)
            ch = static_cast<char>(rng() % 4 == 0 ? "\0\n\r\"=;#[@% \\"[rng() % 13] : rng() % 256);
        return t;
    };
    reg_create_key(kSettingsKey);
    std::vector<std::pair<std::string, std::string>> written;
    for (int i = 0; i < 200; ++i) {
        std::string name = random_text(12) + std::to_string(i); // unique names
        // With the "v" a value is at most 201 bytes, inside the 254-byte limit, so nothing falls
        // back to the default.
        std::string value = "v" + random_text(200);             // no leading blank to trim
        reg_set_value(kSettingsKey, name, value);
        written.emplace_back(name, value);
    }
    for (const auto& [name, value] : written)
        EXPECT_EQ(reg_get_value(kSettingsKey, name, "def"), value);
}

// A protected value is stored sealed: its secret text never appears, the line starts with
// "PROXYUSERID=secretbox1:", and both reads give the plain text back.
TEST_F(Registry, ProtectedProxyPrefix)
{
    const std::string prefix = "alice:pa55-w0rd@";
    store("PROXYUSERID", prefix);
    std::string file = slurp(settingsFile());
    EXPECT_EQ(file.find("pa55-w0rd"), std::string::npos) << file;
    EXPECT_NE(file.find("PROXYUSERID=secretbox1:"), std::string::npos) << file;
    EXPECT_EQ(reg_get_value(kSettingsKey, "PROXYUSERID", ""), prefix);
    EXPECT_EQ(read_setting("PROXYUSERID"), prefix);
    // The sealing key is a 32-byte file with mode 0600 beside the settings file.
    const std::string keyFile = box.root + "/config/Quorvane/tessarindle.key";
    EXPECT_EQ(file_mode(keyFile), 0600u);
    EXPECT_EQ(std::filesystem::file_size(keyFile), 32u);

    // Protected in any key, and the plain-text limit holds although the sealed form is longer.
    const std::string other = "HKEY_CURRENT_USER\\Quorvane\\other";
    reg_create_key(other);
    reg_set_value(other, "PROXYUSERID", std::string(254, 'p'));
    // A sealed text is random, and may hold a short run of "p" by chance: the probe is longer.
    EXPECT_EQ(slurp(box.root + "/config/Quorvane/other.conf").find(std::string(16, 'p')), std::string::npos);
    EXPECT_EQ(reg_get_value(other, "PROXYUSERID", "def"), std::string(254, 'p'));
    // 255 plain bytes exceed the limit and give the default, while 254 read back.
    reg_set_value(other, "PROXYUSERID", std::string(255, 'p'));
    EXPECT_EQ(reg_get_value(other, "PROXYUSERID", "def"), "def");

    // Without the user's key the sealed value is unreadable: the default, never the sealed text.
    std::filesystem::remove(keyFile);
    EXPECT_EQ(read_setting("PROXYUSERID"), "");
}

TEST_F(Registry, PlainProxyPrefixStoredEarlierStillReads)
{
    // A plain value written before sealing existed still reads, its leading blanks dropped.
    spill(settingsFile(), "PROXYUSERID=  bob:old@\nPROXY=10.0.0.1:8080\n");
    EXPECT_EQ(reg_get_value(kSettingsKey, "PROXYUSERID", ""), "bob:old@");
    EXPECT_EQ(read_setting("PROXYUSERID"), "bob:old@");
    // Written again, it is sealed; the other value is kept.
    reg_set_value(kSettingsKey, "PROXYUSERID", "bob:new@");
    EXPECT_EQ(slurp(settingsFile()).find("bob:old@"), std::string::npos);
    EXPECT_EQ(slurp(settingsFile()).find("bob:new@"), std::string::npos);
    EXPECT_EQ(read_setting("PROXYUSERID"), "bob:new@");
    EXPECT_EQ(read_setting("PROXY"), "10.0.0.1:8080");
}

// A write of any other value seals the protected values that the file held in plain text, and they
// read as before; values already sealed and every other value stay as they were.
TEST_F(Registry, AnyWriteSealsAPlainProtectedValue)
{
    // CNMTA2 is sealed first; each case checks that its sealed line is carried over byte for byte
    // and not sealed again.
    store("CNMTA2", "sealed before");
    const std::string text = slurp(settingsFile());
    const std::string sealedLine = text.substr(text.find("CNMTA2="));
    struct Case {
        std::string name, stored, reads;
        bool sealed;
    };
    // PROXYUSERID in any letter case, CNMTA1 and even an empty value are sealed by an unrelated
    // write, while PROXYUSERIDX is a different name and stays plain.
    const Case cases[] = {
        {"PROXYUSERID", "  alice:s3cr3t/pw?x@", "alice:s3cr3t/pw?x@", true},
        {"proxyuserid", "carol:lower-case@", "carol:lower-case@", true},
        {"CNMTA1", "relay-key-1", "relay-key-1", true},
        {"PROXYUSERID", "", "", true},
        {"PROXYUSERIDX", "not protected", "not protected", false},
    };
    for (const Case& c : cases) {
        spill(settingsFile(), text + c.name + "=" + c.stored + "\nPROXY=10.0.0.1:8080\n");
        reg_set_value(kSettingsKey, "TEMPDIR", "c:\\t");
        const std::string written = slurp(settingsFile());
        // An empty stored text is skipped because find("") matches at 0 in any file.
        if (!c.stored.empty()) {
            EXPECT_EQ(written.find(c.stored) == std::string::npos, c.sealed) << written;
        }
        EXPECT_EQ(written.find(c.name + "=secretbox1:") != std::string::npos, c.sealed) << written;
        EXPECT_NE(written.find(sealedLine), std::string::npos) << written; // not sealed twice
        EXPECT_EQ(reg_get_value(kSettingsKey, c.name, "def"), c.reads) << c.name;
        EXPECT_EQ(read_setting("CNMTA2"), "sealed before");
        EXPECT_EQ(read_setting("PROXY"), "10.0.0.1:8080");
        EXPECT_EQ(read_setting("TEMPDIR"), "c:\\t");
    }

    // Where no key can be made to seal it with, nothing is written: the file stays as it was.
    spill(settingsFile(), "PROXYUSERID=dave:pw@\n");
    std::filesystem::remove(box.root + "/config/Quorvane/tessarindle.key");
    ASSERT_TRUE(std::filesystem::create_directory(box.root + "/config/Quorvane/tessarindle.key"));
    reg_set_value(kSettingsKey, "TEMPDIR", "c:\\t");
    EXPECT_EQ(slurp(settingsFile()), "PROXYUSERID=dave:pw@\n");
    EXPECT_EQ(read_setting("PROXYUSERID"), "dave:pw@");
}

TEST_F(Registry, TamperedSealGivesDefault)
{
    store("PROXYUSERID", "carol:x@");
    std::string file = slurp(settingsFile());
    // "secretbox1:" is 11 characters, so +20 lands 9 characters into the sealed text. Swapping 'A'
    // and 'B' makes sure that character changes.
    auto at = file.find("secretbox1:") + 20;
    file[at] = file[at] == 'A' ? 'B' : 'A';
    spill(settingsFile(), file);
    EXPECT_EQ(reg_get_value(kSettingsKey, "PROXYUSERID", "def"), "def");
}

TEST(RegistryText, ErrorTexts)
{
    // Known codes map to fixed texts, several codes sharing one. Any other code, including 0 and
    // negatives, gives "Undefined Error Code:" with two blanks and then the number.
    const std::pair<long, const char*> table[] = {
        {2, "Bad Key Name"},
        {1010, "Bad Key Name"},
        {4, "Can't Read Key"},
        {1012, "Can't Read Key"},
        {5, "Access to this key is denied"},
        {8, "Out of memory"},
        {14, "Out of memory"},
        {87, "Invalid Parameter"},
        {234, "There is more data than the buffer has been allocated to hold."},
        {1009, "The Registry Database is corrupt!"},
        {1015, "The Registry Database is corrupt!"},
        {1011, "Can't Open Key"},
        {1013, "Can't Write Key"},
        {0, "Undefined Error Code:  0"},
        {1014, "Undefined Error Code:  1014"},
        {-3, "Undefined Error Code:  -3"},
    };
    for (const auto& [code, text] : table)
        EXPECT_EQ(reg_error_text(code), text) << code;
}

TEST(RegistryText, CutAtNulAndWindowsFolder)
{
    // cut_at_nul keeps what comes before the first NUL, so a leading NUL gives an empty string.
    EXPECT_EQ(cut_at_nul(std::string("ab\0cd\0", 6)), "ab");
    EXPECT_EQ(cut_at_nul("abc"), "abc");
    EXPECT_EQ(cut_at_nul(std::string("\0x", 2)), "");
    EXPECT_EQ(cut_at_nul_v(std::string("ab\0cd", 5)), "ab");
    EXPECT_EQ(windows_dir(), "c:\\windows");
    EXPECT_EQ(trim_blanks("  a b  "), "a b");
    // trim_blanks removes spaces only, so tabs at either end stay.
    EXPECT_EQ(trim_blanks("\ta\t"), "\ta\t"); // blanks only, as Trim
}

} // namespace
