// A child for the process tests: writes the descriptors it was started with, one a line in ascending
// order, to the file named by its own path followed by ".fds".
#include <dirent.h>
#include <fstream>
#include <set>
#include <string>

int main(int, char** argv)
{
    std::set<int> fds;
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir)
        return 1;
    const int own = ::dirfd(dir);
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name.find_first_not_of("0123456789") == std::string::npos && std::stoi(name) != own)
            fds.insert(std::stoi(name));
    }
    ::closedir(dir);
    std::ofstream out(std::string(argv[0]) + ".fds");
    for (int fd : fds)
        out << fd << '\n';
    return out ? 0 : 1;
}
