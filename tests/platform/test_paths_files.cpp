// Windows-form paths turned into the file system's form, and the file helpers built on them.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "platform/files.h"
#include "platform/paths.h"
#include "sandbox.h"

namespace
{

std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(NativePath, Table)
{
    Sandbox box;
    const std::string c = box.root + "/drive-c";
    ::setenv("TESSARINDLE_DRIVE_E", (box.root + "/e//").c_str(), 1);
    ::unsetenv("TESSARINDLE_DRIVE_Q");
    const std::pair<std::string, std::string> table[] = {
        {"c:\\pdf", c + "/pdf"},
        {"C:\\pdf\\", c + "/pdf/"},
        {"c:\\pdf\\REF\\US123.pdf", c + "/pdf/REF/US123.pdf"},
        {"c:", c},
        {"c:\\", c + "/"},
        {"c:pdf", c + "/pdf"},
        {"c:/mixed\\seps", c + "/mixed/seps"},
        {"e:\\data", box.root + "/e/data"},
        {"E:\\data", box.root + "/e/data"},
        {"q:\\x", "/mnt/q/x"},
        {"/home/u/pdf", "/home/u/pdf"},
        {"/home/u/pdf\\x.pdf", "/home/u/pdf/x.pdf"},
        {"relative\\name.txt", "relative/name.txt"},
        {"", ""},
        {"1:\\x", "1:/x"},
    };
    for (const auto& [in, out] : table)
        EXPECT_EQ(native_path(in), out) << in;

    ::unsetenv("TESSARINDLE_DRIVE_C");
    EXPECT_EQ(native_path("c:\\temp"), box.root + "/home/temp"); // C: is the home folder by default
    ::setenv("TESSARINDLE_DRIVE_C", "/", 1);
    EXPECT_EQ(native_path("c:\\temp"), "/temp");
}

TEST(ProgramPath, RunningExecutable)
{
    EXPECT_EQ(program_folder(), TESSARINDLE_BIN_DIR);
    EXPECT_EQ(program_name(), "platform_test_paths_files");
    EXPECT_EQ(program_path(), program_folder() + "/" + program_name());
}

class Files : public ::testing::Test
{
  protected:
    Sandbox box;
    std::string c(const std::string& name) const { return box.root + "/drive-c/" + name; }
};

TEST_F(Files, HelpersTakeWindowsPaths)
{
    EXPECT_FALSE(file_exists("c:\\a.txt"));
    EXPECT_EQ(file_length("c:\\a.txt"), -1);
    ASSERT_TRUE(write_file("c:\\a.txt", std::string("x\0y", 3)));
    EXPECT_TRUE(file_exists("c:\\a.txt"));
    EXPECT_FALSE(folder_exists("c:\\a.txt"));
    EXPECT_EQ(file_length("c:\\a.txt"), 3);
    ASSERT_TRUE(append_file("c:\\a.txt", "zz"));
    EXPECT_EQ(read_file("c:\\a.txt"), std::string("x\0yzz", 5));
    ASSERT_TRUE(write_file("c:\\a.txt", "new"));
    EXPECT_EQ(read_file("c:\\a.txt"), "new");

    EXPECT_TRUE(make_folder("c:\\sub"));
    EXPECT_FALSE(make_folder("c:\\sub"));
    EXPECT_FALSE(make_folder("c:\\missing\\deeper")); // one level only
    EXPECT_TRUE(folder_exists("c:\\sub\\"));
    EXPECT_FALSE(file_exists("c:\\sub"));
    EXPECT_EQ(file_length("c:\\sub"), -1);

    ASSERT_TRUE(write_file("c:\\sub\\b.txt", "old"));
    EXPECT_TRUE(rename_file("c:\\a.txt", "c:\\sub\\b.txt"));
    EXPECT_EQ(read_file("c:\\sub\\b.txt"), "new");
    EXPECT_FALSE(file_exists("c:\\a.txt"));
    EXPECT_FALSE(rename_file("c:\\a.txt", "c:\\c.txt"));

    EXPECT_TRUE(delete_file("c:\\sub\\b.txt"));
    EXPECT_FALSE(delete_file("c:\\sub\\b.txt"));
    EXPECT_FALSE(delete_file("c:\\sub"));
    EXPECT_FALSE(read_file("c:\\sub").has_value());
    EXPECT_FALSE(read_file("c:\\none").has_value());
    EXPECT_FALSE(file_exists(""));
}

TEST_F(Files, AtomicWriteReplacesLinksAndLeavesNoTemporaries)
{
    std::ofstream(c("victim")) << "keep";
    std::filesystem::create_symlink(c("victim"), c("link"));
    ASSERT_TRUE(write_file_atomic("c:\\link", "fresh", 0640));
    EXPECT_EQ(slurp(c("victim")), "keep");
    EXPECT_FALSE(std::filesystem::is_symlink(c("link")));
    EXPECT_EQ(slurp(c("link")), "fresh");
    EXPECT_EQ(file_mode(c("link")), 0640u);

    ASSERT_TRUE(write_file_atomic("c:\\plain.bin", std::string(100000, '\x7f')));
    EXPECT_EQ(file_length("c:\\plain.bin"), 100000);
    EXPECT_EQ(file_mode(c("plain.bin")), 0644u);
    EXPECT_FALSE(write_file_atomic("c:\\nofolder\\x", "a"));

    int entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(box.root + "/drive-c")) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 3); // victim, link, plain.bin
}

TEST_F(Files, CreateNewFileNeverReusesAName)
{
    EXPECT_TRUE(create_new_file("c:\\fresh"));
    EXPECT_EQ(file_length("c:\\fresh"), 0);
    EXPECT_FALSE(create_new_file("c:\\fresh"));
    std::filesystem::create_symlink(c("target-not-there"), c("dangling"));
    EXPECT_FALSE(create_new_file("c:\\dangling"));
    EXPECT_FALSE(std::filesystem::exists(c("target-not-there")));
}

} // namespace
