// mark_first_start <key file>: the installer's mark of a fresh installation in the machine-wide key.
// Only the FIRSTSTART line changes (set to "1" where it stands, or added at the end; a key marked
// already is not written at all); every other byte, the file's owner, group and mode stay, since the
// key may hold a proxy account the administrator keeps private. A key that is not there yet is made at
// 0644, in folders made at 0755, readable by every user whatever the installer's mask.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <sys/stat.h>

#include "fsutil.h"
#include "regstore.h"

namespace
{

std::string_view trimmed(std::string_view s)
{
    const std::size_t b = s.find_first_not_of(" \t");
    if (b == std::string_view::npos)
        return {};
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// True for a line the settings store reads as the value FIRSTSTART (its "\r" already taken off).
bool names_first_start(std::string_view line)
{
    const std::string_view lead = trimmed(line);
    if (lead.empty() || lead[0] == ';' || lead[0] == '#' || lead[0] == '[')
        return false;
    const std::size_t eq = line.find('=');
    return eq != std::string_view::npos &&
           regstore::decode_name(std::string(trimmed(line.substr(0, eq)))) == "FIRSTSTART";
}

std::string marked(const std::string& text)
{
    std::string out;
    out.reserve(text.size() + 16);
    bool found = false;
    std::string_view lineEnd = "\n";
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t nl = text.find('\n', pos);
        const std::size_t end = nl == std::string::npos ? text.size() : nl;
        std::string_view line(text.data() + pos, end - pos);
        const bool cr = !line.empty() && line.back() == '\r';
        if (cr)
            line.remove_suffix(1);
        if (nl != std::string::npos)
            lineEnd = cr ? "\r\n" : "\n";
        if (names_first_start(line)) {
            out.append(line.substr(0, line.find('=') + 1));
            out += '1';
            if (cr)
                out += '\r';
            if (nl != std::string::npos)
                out += '\n';
            found = true;
        } else {
            out.append(text, pos, (nl == std::string::npos ? end : nl + 1) - pos);
        }
        pos = nl == std::string::npos ? text.size() : nl + 1;
    }
    if (!found) {
        if (!out.empty() && out.back() != '\n')
            out += lineEnd;
        out += "FIRSTSTART=1";
        out += lineEnd;
    }
    return out;
}

// Makes the missing folders above `path`, each at 0755.
bool make_folders(const std::string& path)
{
    const std::string folder = fsutil::parent_of(path);
    struct stat st {
    };
    if (folder == path || folder == "." || folder == "/" || ::stat(folder.c_str(), &st) == 0)
        return true;
    if (!make_folders(folder))
        return false;
    if (::mkdir(folder.c_str(), 0755) != 0)
        return errno == EEXIST;
    return ::chmod(folder.c_str(), 0755) == 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2 || !*argv[1]) {
        std::fprintf(stderr, "usage: mark_first_start <key file>\n");
        return 2;
    }
    const std::string key = argv[1];
    errno = 0;
    const auto text = fsutil::read_native(key, 1u << 24);
    if (!text && errno != ENOENT) {
        std::fprintf(stderr, "mark_first_start: cannot read %s: %s\n", key.c_str(),
                     std::strerror(errno ? errno : EINVAL));
        return 1;
    }
    if (!text && !make_folders(key)) {
        std::fprintf(stderr, "mark_first_start: cannot make the folder of %s: %s\n", key.c_str(),
                     std::strerror(errno));
        return 1;
    }
    const std::string after = marked(text.value_or(std::string()));
    // A key marked already stays as it is: the same file, its links, times and attributes untouched.
    if (text && after == *text)
        return 0;
    if (!fsutil::write_atomic_native(key, after, 0644, fsutil::ModeRule::keep)) {
        std::fprintf(stderr, "mark_first_start: cannot write %s: %s\n", key.c_str(), std::strerror(errno));
        return 1;
    }
    return 0;
}
