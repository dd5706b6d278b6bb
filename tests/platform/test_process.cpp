// Starting programs with an argument vector, waiting for them, and the shell's open and print.
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/socket.h>

#include "fake_server.h"
#include "fixtures.h"
#include "platform/diagnostics.h"
#include "platform/inet.h"
#include "platform/process.h"
#include "platform/window_services.h"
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

class Process : public ::testing::Test
{
  protected:
    Sandbox box;
    std::string script(const std::string& name, const std::string& body)
    {
        std::string path = box.root + "/drive-c/" + name;
        std::ofstream(path) << "#!/bin/sh\n" << body;
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return path;
    }
};

TEST_F(Process, RealProgramStartsAndItsStatusComesBack)
{
    EXPECT_EQ(wait_program(start_program("/bin/true", {})), 0);
    EXPECT_EQ(wait_program(start_program("false", {})), 1); // found on PATH
    EXPECT_EQ(wait_program(start_program("/bin/sh", {"-c", "exit 7"})), 7);
    EXPECT_EQ(wait_program(start_program("/bin/sh", {"-c", "kill -9 $$"})), -1);
}

TEST_F(Process, ArgumentsArriveVerbatimAndWindowsPathsWork)
{
    script("tool.lib", "for a in \"$@\"; do printf '[%s]' \"$a\"; done > \"$0.out\"\n");
    pid_t pid = start_program("c:\\tool.lib", {"-o", "c:\\pdf\\x y.pdf", "a;b", "$(id)", "", "\"q\""});
    ASSERT_GT(pid, 0);
    EXPECT_EQ(wait_program(pid), 0);
    EXPECT_EQ(slurp(box.root + "/drive-c/tool.lib.out"), "[-o][c:\\pdf\\x y.pdf][a;b][$(id)][][\"q\"]");
}

TEST_F(Process, MissingOrNotAProgramGivesMinusOneAtOnce)
{
    std::ofstream(box.root + "/drive-c/data.txt") << "not a program";
    std::filesystem::create_directories(box.root + "/drive-c/folder");
    const std::string names[] = {"c:\\nothere.lib", "c:\\data.txt", "c:\\folder", "no-such-program-xyz", "",
                                 "/nonexistent/bin"};
    for (const auto& n : names)
        EXPECT_EQ(start_program(n, {"x"}), -1) << n;
    EXPECT_EQ(wait_program(-1), -1);
    EXPECT_EQ(wait_program(0), -1);
}

TEST_F(Process, ShellOpenAndPrintUseTheirToolsOnPath)
{
    std::string bin = box.root + "/bin";
    std::filesystem::create_directories(bin);
    for (const char* tool : {"xdg-open", "lp"}) {
        std::string p = bin + "/" + tool;
        std::ofstream(p) << "#!/bin/sh\nprintf '%s|' \"$@\" >> \"" << box.root << "/" << tool
                         << ".log\"\nexit ${FAKE_STATUS:-0}\n";
        std::filesystem::permissions(p, std::filesystem::perms::owner_all);
    }
    ::setenv("PATH", (bin + ":/usr/bin:/bin").c_str(), 1);
    std::filesystem::create_directories(box.root + "/drive-c/pdf/REF");
    EXPECT_TRUE(shell_open("c:\\pdf\\REF"));
    EXPECT_TRUE(shell_print("c:\\pdf\\US1.pdf"));
    EXPECT_TRUE(wait_for_openers(30));
    EXPECT_EQ(slurp(box.root + "/xdg-open.log"), box.root + "/drive-c/pdf/REF|");
    EXPECT_EQ(slurp(box.root + "/lp.log"), "--|" + box.root + "/drive-c/pdf/US1.pdf|");
    // Neither the opener nor lp is waited for, so only a start that fails is seen.
    ::setenv("FAKE_STATUS", "4", 1);
    EXPECT_TRUE(shell_open("https://worldwide.espacenet.com/"));
    EXPECT_FALSE(shell_open("c:\\pdf\\missing"));
    EXPECT_TRUE(shell_print("c:\\pdf\\US1.pdf"));
    EXPECT_FALSE(shell_print(""));
    ::setenv("PATH", (box.root + "/empty").c_str(), 1);
    EXPECT_FALSE(shell_open("c:\\pdf\\REF"));
    EXPECT_FALSE(shell_print("c:\\x"));
    EXPECT_TRUE(wait_for_openers(30));
    // A print that cannot start gives the system's reason: nothing of that name, or only a file of that
    // name that may not be run, before or after a folder of that name.
    int err = -1;
    EXPECT_EQ(shell_print("c:\\pdf\\US1.pdf", &err), 0);
    EXPECT_EQ(err, ENOENT);
    const std::string plain = box.root + "/plain", folder = box.root + "/folder";
    std::filesystem::create_directories(plain);
    std::filesystem::create_directories(folder + "/lp");
    std::ofstream(plain + "/lp") << "#!/bin/sh\nexit 0\n";
    std::filesystem::permissions(plain + "/lp", std::filesystem::perms::owner_read);
    ::setenv("PATH", (folder + ":" + plain + ":" + box.root + "/empty").c_str(), 1);
    EXPECT_EQ(shell_print("c:\\pdf\\US1.pdf", &err), 0);
    EXPECT_EQ(err, EACCES);
    // A start that works clears it.
    ::setenv("PATH", (bin + ":/usr/bin:/bin").c_str(), 1);
    EXPECT_GT(shell_print("c:\\pdf\\US1.pdf", &err), 0);
    EXPECT_EQ(err, 0);
    EXPECT_TRUE(wait_for_openers(30));
}

// A child gets standard input, output and error and nothing else: no file, pipe, socket or connection
// of the program that started it, whichever way it was started.
TEST_F(Process, AChildGetsOnlyItsThreeStreams)
{
    // Descriptors a child would inherit unless they are closed for it: none is close-on-exec.
    const int file = ::open((box.root + "/held.txt").c_str(), O_CREAT | O_WRONLY, 0600);
    int pipeEnds[2] = {-1, -1};
    ASSERT_EQ(::pipe(pipeEnds), 0);
    const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(file, 0);
    ASSERT_GE(sock, 0);
    // And a connection of the transfer control while its request waits.
    tsupport::FakeServer server;
    server.route("slow.example", "/page", tsupport::Reply::text("held").after(30));
    Inet inet;
    inet.AccessType = Inet::icNamedProxy;
    inet.Proxy = server.proxy();
    inet.Execute("http://slow.example/page");
    while (server.requests().empty())
        ASSERT_TRUE(inet.StillExecuting());
    ASSERT_EQ(tsupport::connections_to(server.port()).size(), 1u);

    // Each child is the lister, under the name of the program it stands for.
    const std::string bin = box.root + "/bin";
    std::filesystem::create_directories(bin);
    for (const char* name : {"child.lib", "xdg-open", "lp"})
        std::filesystem::copy_file(FD_LISTER, bin + "/" + name);
    ::setenv("PATH", (bin + ":/usr/bin:/bin").c_str(), 1);
    EXPECT_EQ(wait_program(start_program(bin + "/child.lib", {})), 0);
    std::filesystem::create_directories(box.root + "/drive-c/pdf");
    EXPECT_TRUE(shell_open("c:\\pdf"));
    EXPECT_TRUE(shell_print("c:\\pdf\\US1.pdf"));
    EXPECT_TRUE(wait_for_openers(30));
    for (const char* name : {"child.lib", "xdg-open", "lp"})
        EXPECT_EQ(slurp(bin + "/" + name + ".fds"), "0\n1\n2\n") << name;

    inet.Cancel();
    ::close(file);
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    ::close(sock);
}

TEST_F(Process, AChildsOutputGoesWhereItIsSent)
{
    const std::string said = box.root + "/said.txt";
    const int out = ::open(said.c_str(), O_CREAT | O_WRONLY | O_APPEND | O_CLOEXEC, 0600);
    ASSERT_GE(out, 0);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int status = wait_program(start_program("/bin/sh", {"-c", "echo out; echo err >&2"}, out));
    const std::string ownOut = testing::internal::GetCapturedStdout();
    const std::string ownErr = testing::internal::GetCapturedStderr();
    ::close(out);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(slurp(said), "out\nerr\n");
    EXPECT_EQ(ownOut, "");
    EXPECT_EQ(ownErr, "");
}

// What a child says passes on a line at a time, each kind of line once: a tool that complains of every
// row of a damaged image leaves a line a kind and its count, not a line a row, and nothing it says is
// lost without a count.
TEST_F(Process, AChildsRepeatedLinesAreSaidOnceAndCounted)
{
    const std::string said = box.root + "/said.txt";
    const int out = ::open(said.c_str(), O_CREAT | O_WRONLY | O_APPEND | O_CLOEXEC, 0600);
    ASSERT_GE(out, 0);
    const std::string tool = script(
        "tool.lib", "head -c 5000 /dev/zero | tr '\\0' x; echo\n"
                    "i=0; while [ $i -lt 20000 ]; do echo \"Decode: Premature EOL at line $i of strip 0\"; "
                    "i=$((i+1)); done\n"
                    "for n in 1 22 333; do echo \"tool: cannot read $n bytes at offset 1$n\" >&2; done\n"
                    "for k in a b c d e f g; do echo \"kind $k\"; done\n"
                    "printf 'tool: cannot read 9 bytes at offset 99'\n");
    int status = 0;
    {
        ChildDiagnostics diagnostics("tool.lib", out);
        const pid_t pid = start_program(tool, {}, diagnostics.output());
        diagnostics.started();
        ASSERT_GT(pid, 0);
        // The child fills the pipe many times over: it ends only while what it wrote is passed on.
        while (!program_ended(pid, status)) {
            diagnostics.pass();
            ::usleep(1000);
        }
        diagnostics.finish();
    }
    ::close(out);
    EXPECT_EQ(status, 0);
    ASSERT_EQ(ChildDiagnostics::kKinds, 8u) << "the kinds below are told one by one";
    EXPECT_EQ(slurp(said),
              std::string(ChildDiagnostics::kLongestLine, 'x') + "\n" +
                  "Decode: Premature EOL at line 0 of strip 0\n"
                  "tool: cannot read 1 bytes at offset 11\n"
                  "kind a\nkind b\nkind c\nkind d\nkind e\n"
                  "tool.lib: ... and 19999 more lines like \"Decode: Premature EOL at line 0 of strip 0\"\n"
                  "tool.lib: ... and 3 more lines like \"tool: cannot read 1 bytes at offset 11\"\n"
                  "tool.lib: ... and 2 more lines of other kinds\n");
}

TEST(WindowServicesDefault, BoxWithoutWindowGoesToStandardError)
{
    ASSERT_EQ(current_window_services(), nullptr);
    ::testing::internal::CaptureStderr();
    MsgResult r = message_box("Incorrect Format:\n\nHKEY_X\\", "vantor", MsgButtons::YesNo);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(r, MsgResult::OK);
    EXPECT_EQ(err, "vantor: Incorrect Format:  HKEY_X\\\n");
    {
        RecordingServices window;
        EXPECT_EQ(current_window_services(), &window);
        message_box("text", "title");
        ASSERT_EQ(window.boxes.size(), 1u);
        EXPECT_EQ(window.boxes[0].title, "title");
    }
    EXPECT_EQ(current_window_services(), nullptr);
}

} // namespace
