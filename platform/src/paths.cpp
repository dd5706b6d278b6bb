/*
 * Turns a path as a user may type it (a drive letter, backslashes, a leading "~") into a Linux
 * path, and finds where the running program lies. Drive letters map to the folder named by a
 * TESSARINDLE_DRIVE_ variable or to a default, and other relative paths are taken against the home
 * folder. program_folder and program_name both split what program_path reads from the
 * /proc/self/exe link.
 */
#include "platform/paths.h"

#include "fsutil.h"

#include <cctype>
#include <cstdlib>
#include <unistd.h>
#include <vector>

namespace
{

std::string env(const char* name)
{
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

std::string drive_folder(char letter)
{
    char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    // Upper-cased first, so "d:" and "D:" both read TESSARINDLE_DRIVE_D.
    std::string name = std::string("TESSARINDLE_DRIVE_") + upper;
    std::string folder = env(name.c_str());
    if (folder.empty()) {
        // C: is the user's own; other drives sit where WSL and most mount layouts put them.
        folder = upper == 'C' ? fsutil::home_folder()
                              : std::string("/mnt/") + static_cast<char>(std::tolower(upper));
    }
    // Trailing slashes go, but "/" itself stays, so joining with a rest that starts with "/" gives
    // one slash.
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

} // namespace

std::string native_path(const std::string& path)
{
    std::string rest = path;
    std::string base;
    // With no variable set, "D:\docs\a.pdf" gives base "/mnt/d" and rest "/docs/a.pdf", so the
    // result is "/mnt/d/docs/a.pdf".
    bool drive = path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]));
    if (drive) {
        base = drive_folder(path[0]);
        rest = path.substr(2);
    }
    for (char& c : rest)
        if (c == '\\')
            c = '/';
    if (!drive) {
        // "~" and "~/..." are the home folder, and a relative folder is taken against it: the
        // program's own working folder is no place the user chose.
        if (rest.empty() || rest.front() == '/')
            return rest;
        if (rest == "~")
            rest.clear();
        else if (rest.rfind("~/", 0) == 0)
            rest.erase(0, 2);
        std::string home = fsutil::home_folder();
        while (home.size() > 1 && home.back() == '/')
            home.pop_back();
        if (rest.empty())
            return home;
        return home == "/" ? "/" + rest : home + "/" + rest;
    }
    if (rest.empty())
        return base;
    if (rest.front() != '/')
        rest.insert(rest.begin(), '/'); // "c:pdf" is relative to the drive's root
    // A base of "/" would otherwise give "//docs".
    if (base == "/")
        return rest;
    return base + rest;
}

std::string program_path()
{
    std::vector<char> buf(4096);
    for (;;) {
        ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0)
            return std::string();
        // readlink adds no terminator and cuts silently, so a result that fills the buffer may be
        // cut: the buffer doubles and the link is read again.
        if (static_cast<std::size_t>(n) < buf.size())
            return std::string(buf.data(), static_cast<std::size_t>(n));
        buf.resize(buf.size() * 2);
    }
}

std::string program_folder()
{
    std::string p = program_path();
    auto slash = p.find_last_of('/');
    // A failed program_path (empty) also gives ".".
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return p.substr(0, slash);
}

std::string program_name()
{
    std::string p = program_path();
    auto slash = p.find_last_of('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}
