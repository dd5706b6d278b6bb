/*
 * Gives each test a private folder tree and a window fake. Sandbox makes a fresh temporary folder,
 * points HOME, the two XDG configuration variables and TESSARINDLE_DRIVE_C at folders inside it,
 * and removes the tree when it ends. RecordingServices installs itself as the current window
 * services for its lifetime and keeps every message box and busy-cursor change, so a test can read
 * them afterwards. file_mode reads a file's permission bits, and true_on_a_full_disk runs a step
 * in a forked child under a 4 KB file-size limit.
 */
#pragma once
// Test helpers: a private folder tree for the settings stores and the C: drive, and a window fake
// that records every box.
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "platform/window_services.h"

class Sandbox
{
  public:
    Sandbox()
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "platform-test-XXXXXX").string();
        // mkdtemp replaces the trailing XXXXXX inside tmpl's own buffer, which is why the writable
        // data() of a local string is passed.
        root = ::mkdtemp(tmpl.data());
        std::filesystem::create_directories(root + "/home");
        std::filesystem::create_directories(root + "/config");
        std::filesystem::create_directories(root + "/xdg");
        std::filesystem::create_directories(root + "/drive-c");
        ::setenv("HOME", (root + "/home").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
        ::setenv("XDG_CONFIG_DIRS", (root + "/xdg:/etc/xdg").c_str(), 1);
        ::setenv("TESSARINDLE_DRIVE_C", (root + "/drive-c").c_str(), 1);
    }
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    ~Sandbox()
    {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    // A copy would be a second owner that removes the same tree.
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    // Lets any user work in the tree, for the checks run as "nobody".
    bool openToEveryone() const
    {
        // The root gets read and traverse rights only, while the four subfolders become writable
        // for every user; `&& ok` comes after each chmod, so every chmod still runs after an
        // earlier one failed.
        bool ok = ::chmod(root.c_str(), 0755) == 0;
        for (const char* sub : {"/home", "/config", "/xdg", "/drive-c"})
            ok = ::chmod((root + sub).c_str(), 0777) == 0 && ok;
        return ok;
    }

    std::string root;
};

struct Box {
    std::string text, title;
    MsgButtons buttons;
};

class RecordingServices : public WindowServices
{
  public:
    RecordingServices() { set_current_window_services(this); }
    ~RecordingServices() override { set_current_window_services(nullptr); }

    void setStatus(const std::string& text) override { status_ = text; }
    std::string status() const override { return status_; }
    void setCaption(const std::string& text) override { caption_ = text; }
    std::string caption() const override { return caption_; }
    void processEvents() override {}
    MsgResult messageBox(const std::string& text, const std::string& title, MsgButtons buttons,
                         MsgIcon) override
    {
        // Every box is recorded in call order and answered OK at once, so code that asks the user
        // never waits.
        boxes.push_back({text, title, buttons});
        return MsgResult::OK;
    }
    std::string fileOpenDialog(const std::string&, const std::string&, int*) override
    {
        return std::string();
    }
    // One entry per call in order, for example true then false for each link opened.
    void setBusyCursor(bool busy) override { cursor.push_back(busy); }
    void endProgram() override {}

    std::vector<Box> boxes;
    std::vector<bool> cursor;

  private:
    std::string status_, caption_;
};

// Keeps only the permission bits, so a regular file with mode 0100644 gives 0644; 0 when stat
// fails.
inline unsigned file_mode(const std::string& path)
{
    struct stat st {
    };
    if (::stat(path.c_str(), &st) != 0)
        return 0;
    return st.st_mode & 0777;
}

// Runs `step` in a child process whose files may not grow past 4 KB, which stands for a full disk;
// true when the step answered true there.
inline bool true_on_a_full_disk(const std::function<bool()>& step)
{
    // SIGXFSZ is ignored in the child so that a write past the limit fails with EFBIG instead of
    // killing it; _exit skips the child's exit handlers. Anything the step changes, such as
    // recorded boxes, stays in the child, so the step must check it itself. The result is false
    // when fork fails, when the wait fails, or when the child is ended by a signal.
    pid_t pid = ::fork();
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit lim {
            4096, 4096
        };
        ::setrlimit(RLIMIT_FSIZE, &lim);
        ::_exit(step() ? 0 : 1);
    }
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
