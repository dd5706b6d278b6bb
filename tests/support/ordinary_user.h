#pragma once
// Runs a step with the rights of an ordinary user, for the checks of write-protected files: in this
// process when the tests run as one, else in a forked child that gives root up for "nobody" (the
// superuser may write any file, so a protected file proves nothing there).
#include <functional>
#include <grp.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tsupport
{

enum class UserStep {
    passed,
    failed,
    no_ordinary_user, // running as root, and root could not become "nobody"
};

inline UserStep as_ordinary_user(const std::function<bool()>& step)
{
    if (::geteuid() != 0)
        return step() ? UserStep::passed : UserStep::failed;
    constexpr uid_t nobody = 65534;
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0 ||
            ::geteuid() == 0)
            ::_exit(77);
        ::_exit(step() ? 0 : 1);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return UserStep::failed;
    return WEXITSTATUS(status) == 0    ? UserStep::passed
           : WEXITSTATUS(status) == 77 ? UserStep::no_ordinary_user
                                       : UserStep::failed;
}

// Opens `folder` and the folders above it up to `top` to every user, so that "nobody" can work in it.
inline bool open_to_everyone(const std::string& top, const std::string& folder)
{
    if (::chmod(top.c_str(), 0755) != 0)
        return false;
    for (std::string f = folder; f.size() > top.size(); f = f.substr(0, f.find_last_of('/')))
        if (::chmod(f.c_str(), f == folder ? 0777 : 0755) != 0)
            return false;
    return true;
}

} // namespace tsupport
