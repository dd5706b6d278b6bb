#pragma once
// A stand-in "xdg-open" first on PATH: it records each argument vector it is started with, one line per
// argument and a line "--" after each start, so tests see exactly what the program handed the desktop.
// Openers are not waited for and may run side by side, so the starts are read back sorted.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "fixtures.h"
#include "platform/process.h"

class FakeOpener
{
  public:
    explicit FakeOpener(int exitStatus = 0)
        : path_(std::string(dir_.path()) + ":" +
                (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")),
          env_("PATH", path_.c_str())
    {
        const std::string script = dir_.file("xdg-open");
        // One write per start, so openers running side by side never mix their lines.
        tsupport::write_file(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" -- >> '" + log() + "'\nexit " +
                                         std::to_string(exitStatus) + "\n");
        ::chmod(script.c_str(), 0755);
    }
    std::string log() const { return dir_.file("opened.log"); }
    static std::vector<std::string> sorted(std::vector<std::string> v)
    {
        std::sort(v.begin(), v.end());
        return v;
    }
    // Every start's arguments joined by "|", sorted, once every opener started so far has ended.
    std::vector<std::string> opened() const
    {
        wait_for_openers(30);
        std::vector<std::string> out;
        std::string cur;
        bool any = false;
        const std::string text = tsupport::read_file(log());
        std::size_t at = 0;
        while (at < text.size()) {
            std::size_t nl = text.find('\n', at);
            if (nl == std::string::npos)
                nl = text.size();
            const std::string line = text.substr(at, nl - at);
            at = nl + 1;
            if (line == "--") {
                out.push_back(cur);
                cur.clear();
                any = false;
            } else {
                cur += (any ? "|" : "") + line;
                any = true;
            }
        }
        return sorted(out);
    }

  private:
    tsupport::TempDir dir_;
    std::string path_;
    tsupport::ScopedEnv env_;
};
