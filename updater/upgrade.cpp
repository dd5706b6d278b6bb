/*
 * Form_Load runs the whole update: it loads proxy settings into `inet_`, trims the command line to
 * a path, shows the window and pauses, then maps the path to one of two program names.
 * download_update needs a signing key and a known installed build before it fetches anything; it
 * then downloads the file and its ".sig", checks them and hands the bytes to write_program. Each
 * failure goes through refuse, which records `refusal_` and `failure_` and returns false;
 * Form_Load turns those two fields into a message box. Either way, any non-empty path is started
 * again afterwards. write_program and remove_stale_temporaries agree on the temporary-file prefix
 * and on the lock that marks a temporary file as still being written.
 */
#include "upgrade.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "base/replace.h"
#include "base/signalled_temporary.h"
#include "platform/files.h"
#include "platform/hosts.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/settings.h"
#include "platform/signature.h"

namespace
{

// Only ASCII a to z change; every other byte, including non-ASCII ones, is kept, so the result
// does not depend on the locale.
std::string upper(std::string s)
{
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return s;
}

std::string machine_setting(const char* name, const char* def)
{
    // Blanks are trimmed both before and after cut_at_nul, so blanks left in front of the cut are
    // removed as well.
    return trim_blanks(cut_at_nul(trim_blanks(reg_get_value(kUpdaterKey, name, def))));
}

// The signals, sent by others, whose default action ends the program.
const base::EndingSignals& ending_signals()
{
    // Built once on first use; remove_temporary_on and both SignalsHeld blocks share this one set,
    // so they always agree on which signals count.
    static const base::EndingSignals signals(
        {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF});
    return signals;
}

// The start of the names the replace step gives the temporary files of `target`'s file.
std::string temporary_prefix(const std::string& target)
{
    const std::size_t slash = target.find_last_of('/');
    std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    if (name.size() > 200)
        name.resize(200); // as the replace step cuts it
    // For the target "/opt/q/vantor" the prefix is ".vantor."; the replace step then adds six
    // letters or digits.
    return "." + name + ".";
}

// Writes the new program over `path` through a temporary file beside it that this updater holds locked
// while it exists, so that a later start tells a temporary file left by a killed updater from one being
// written. False, with `why` set, leaves the earlier file and no temporary file.
bool write_program(const std::string& path, const std::string& bytes, unsigned mode, std::string& why)
{
    base::Replacement r;
    // A refusal here returns before any temporary file exists, so nothing needs removing.
    if (base::look_at_target(native_path(path), r) != base::Refusal::none) {
        why = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    int fd, lock;
    {
        // Signals are held from creating the temporary file until its name is noted, so a signal
        // cannot end the program while an unrecorded file exists.
        base::SignalsHeld held(ending_signals());
        fd = base::open_temporary(r, mode);
        if (fd < 0) {
            why = "cannot write " + path + ": " + std::strerror(errno);
            return false;
        }
        held.note(r.temporary);
        // The lock sits on a duplicate descriptor, so it lasts past the close of `fd` on a failed
        // write and until the close below; if the duplicate fails, writing goes on without the
        // lock.
        lock = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (lock >= 0)
            ::flock(lock, LOCK_EX);
    }
    bool ok = base::write_all(fd, bytes.data(), bytes.size());
    if (!ok) {
        why = "cannot write " + path + ": " + std::strerror(errno);
        ::close(fd);
    } else if (!base::settle(r, fd, mode, base::ModeRule::keep_executable, base::Durability::always)) {
        why = "cannot write " + path + ": " + std::strerror(errno);
        ok = false;
    }
    {
        // Holding signals again keeps putting the file in place, discarding the temporary and
        // clearing the noted name together.
        base::SignalsHeld held(ending_signals());
        if (ok && !base::put_in_place(r, base::Durability::always)) {
            why = "cannot write " + path + ": " + std::strerror(errno);
            ok = false;
        }
        // discard runs on success and on failure; note("") then clears the name, so a later signal
        // removes nothing.
        base::discard(r);
        held.note("");
        // The lock is released only after discard, so an existing temporary file is never left
        // unlocked.
        if (lock >= 0)
            ::close(lock);
    }
    return ok;
}

} // namespace

void remove_temporary_on_signals()
{
    base::remove_temporary_on(ending_signals());
}

void remove_stale_temporaries(const std::string& path)
{
    // Temporaries sit beside the file the links lead to; an empty result means there is nothing to
    // look at.
    const std::string target = base::follow_links(native_path(path));
    if (target.empty())
        return;
    const std::size_t slash = target.find_last_of('/');
    // No slash gives ".", a leading slash alone gives "/"; for example "/vantor" gives "/", and
    // "/opt/q/vantor" gives "/opt/q".
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    const std::string prefix = temporary_prefix(target);
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        // Only the names the replace step makes: the prefix and six letters or digits.
        if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0)
            continue;
        bool made = true;
        for (std::size_t i = prefix.size(); i < name.size(); ++i)
            made = made && std::isalnum(static_cast<unsigned char>(name[i]));
        const std::string file = folder + "/" + name;
        struct stat st {
        };
        // lstat never follows a link, and only regular files owned by the effective user are
        // touched.
        if (!made || ::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
            continue;
        // O_NOFOLLOW makes the open fail if a link replaced the file after lstat; O_NONBLOCK keeps
        // the open from waiting.
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0)
            continue;
        // A running updater holds its temporary file locked; one nobody holds was left by a killed one.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            ::unlink(file.c_str());
        ::close(fd);
    }
    ::closedir(dir);
}

AccessSettings read_access_settings()
{
    AccessSettings s;
    // With the default "1", or any value other than "2" or "3", the access type stays at
    // icUseDefault and the proxy stays empty.
    const std::string act = machine_setting("ACT", "1");
    if (act == "2") {
        s.accessType = Inet::icDirect;
    } else if (act == "3") {
        s.accessType = Inet::icNamedProxy;
        s.proxy = machine_setting("PROXY", "");
    }
    // The proxy security prefix is the account of the proxy connection, never part of the URL.
    const ProxyAccount account = proxy_account(machine_setting("PROXYUSERID", ""));
    s.proxyUser = account.user;
    s.proxyPassword = account.password;
    return s;
}

std::string program_file_name(const std::string& path)
{
    // For example "/opt/Quarnel.exe" becomes "QUARNEL.EXE", then "QUARNEL", then "quarnel".
    std::string name = native_path(path);
    const auto slash = name.find_last_of('/');
    if (slash != std::string::npos)
        name = name.substr(slash + 1);
    name = upper(name);
    // The size must exceed 4, so a name that is only ".EXE" is kept whole and matches neither
    // program.
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".EXE") == 0)
        name.resize(name.size() - 4);
    if (name == "VANTOR")
        return "vantor";
    if (name == "QUARNEL")
        return "quarnel";
    return "";
}

std::string refusal_message(UpdateRefusal kind, const std::string& address, const std::string& reason)
{
    std::string text;
    // Every kind is listed, so `text` is always set.
    switch (kind) {
    case UpdateRefusal::download_failed:
        text = "There was an error downloading the update please try later\r\n"
               "Or for a manual update download the file: \r\n" +
               address +
               "\r\n\r\nand copy it to the application directory\r\n\r\n"
               "The update was not installed";
        break;
    case UpdateRefusal::no_signature:
    case UpdateRefusal::bad_signature:
        text = "The update was refused as unsafe and not installed";
        break;
    case UpdateRefusal::not_newer:
        text = "The program is up to date";
        break;
    case UpdateRefusal::none:
    case UpdateRefusal::not_a_program:
    case UpdateRefusal::no_signing_key:
    case UpdateRefusal::malformed_signing_key:
    case UpdateRefusal::unknown_installed_build:
    case UpdateRefusal::cannot_write:
    case UpdateRefusal::count:
        text = "The update was not installed";
        break;
    }
    // For example, not_newer with the reason "x" gives "The program is up to date: x."
    return reason.empty() ? text + "." : text + ": " + reason + ".";
}

std::string download_figure(std::size_t received)
{
    // Integer arithmetic: 250000 bytes give "Downloading: 50%", and 750000 give "Downloading:
    // 150%", because nothing caps the figure at 100.
    return "Downloading: " + std::to_string(received * 100 / 500000) + "%";
}

Upgrade::Upgrade(UpgradeView& view) : view_(view) {}

void Upgrade::applyAccessSettings()
{
    const AccessSettings access = read_access_settings();
    inet_.AccessType = access.accessType;
    inet_.Proxy = access.proxy;
    inet_.ProxyUserName = access.proxyUser;
    inet_.ProxyPassword = access.proxyPassword;
}

void Upgrade::pause(int ms)
{
    // The do-while processes events at least once even for a zero or negative `ms`; with the 10 ms
    // sleep, the pause can run about that much past `end`.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    do {
        view_.processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < end);
}

void Upgrade::Form_Load(const std::string& commandLine)
{
    view_.processEvents();
    applyAccessSettings();
    view_.processEvents();

    const std::string path = trim_blanks(commandLine);
    // An empty path ends the program without showing the window or starting anything.
    if (path.empty()) {
        view_.endProgram();
        return;
    }

    view_.showWindow();
    pause(kHandOverPauseMs);

    fileName_ = program_file_name(path);
    // The address is built even for an unknown program, in which case it ends in "/"; only the
    // message box uses it then.
    const std::string address = std::string("http://") + hosts::kProductWeb + "/" + fileName_;
    if (!fileName_.empty())
        remove_stale_temporaries(path);

    // A path that names neither program is never replaced, so nothing is fetched for it.
    const bool ok = fileName_.empty() ? refuse(UpdateRefusal::not_a_program,
                                               "the program " + path + " is neither vantor nor quarnel")
                                      : download_update(address, path);
    if (!ok) {
        // Under the box the window no longer reads as an update under way.
        view_.setStatus(kNotInstalled);
        view_.processEvents();
        view_.messageBox(refusal_message(refusal_, address, failure_), "Tessarindle update", MsgButtons::OK,
                         refusal_ == UpdateRefusal::not_newer ? MsgIcon::Information : MsgIcon::Critical);
    }

    // The program is started whether or not the update went in, and only after any message box
    // returns.
    start_program(path, {});
    view_.endProgram();
}

bool Upgrade::refuse(UpdateRefusal kind, const std::string& reason)
{
    // Returning false lets callers write `return refuse(...)`.
    refusal_ = kind;
    failure_ = reason;
    return false;
}

bool Upgrade::refuse(SignatureFault fault)
{
    switch (fault) {
    case SignatureFault::no_key:
        refusal_ = UpdateRefusal::no_signing_key;
        break;
    case SignatureFault::malformed_key:
        refusal_ = UpdateRefusal::malformed_signing_key;
        break;
    case SignatureFault::no_signature:
        refusal_ = UpdateRefusal::no_signature;
        break;
    case SignatureFault::not_newer:
        refusal_ = UpdateRefusal::not_newer;
        break;
    case SignatureFault::unknown_installed_build:
        refusal_ = UpdateRefusal::unknown_installed_build;
        break;
    // A check that failed without naming a fault is still refused, as a bad signature.
    case SignatureFault::none:
    case SignatureFault::bad_signature:
        refusal_ = UpdateRefusal::bad_signature;
        break;
    }
    return false;
}

bool Upgrade::download_update(const std::string& url, const std::string& path)
{
    // Both fields are reset so that failure() and refusal() describe only this call.
    failure_.clear();
    refusal_ = UpdateRefusal::none;
    // This fills the name when download_update is called without Form_Load having set it.
    if (fileName_.empty())
        fileName_ = program_file_name(path);
    view_.processEvents();
    // Without a key that can check the signature, or an installed build to compare the update with,
    // nothing could be installed: nothing is fetched.
    SignatureFault fault = SignatureFault::none;
    if (!signing_key_ready(&failure_, &fault))
        return refuse(fault);
    std::string unknown;
    const long installedBuild = program_build_number(path, &unknown);
    // Zero or a negative number means the build is unknown, and `unknown` holds the reason.
    if (installedBuild <= 0)
        return refuse(UpdateRefusal::unknown_installed_build,
                      "the installed build is unknown, as " + unknown);
    std::string bytes;
    inet_.RequestTimeout = 600;
    inet_.UserAgent = kAgent;
    // The callback captures `this`; it is cleared on both the throwing and the normal path, so
    // later requests, such as the ".sig" fetch, report no progress.
    inet_.OnProgress = [this](std::size_t received) {
        view_.processEvents();
        view_.setStatus(download_figure(received));
        view_.processEvents();
    };
    try {
        bytes = inet_.OpenURLBytes(url);
    } catch (const TransferError&) {
        inet_.OnProgress = nullptr;
        return refuse(UpdateRefusal::download_failed, "the download failed (" + inet_.ErrorText() + ")");
    }
    inet_.OnProgress = nullptr;
    // An error page is no program, whatever it holds: only a success is read.
    const int status = inet_.ResponseCode();
    // Any status outside 200 to 299, such as 404, is refused even if it brought a body.
    if (status < 200 || status > 299)
        return refuse(UpdateRefusal::download_failed, "the server answered " + std::to_string(status));
    view_.processEvents();
    view_.setStatus(download_figure(bytes.size()));
    view_.processEvents();

    // The size must be larger than kMinimumSize, so exactly 100000 bytes are refused.
    if (path.empty() || bytes.size() <= kMinimumSize)
        return refuse(UpdateRefusal::download_failed,
                      "the server sent " + std::to_string(bytes.size()) + " bytes, too few for a program");

    view_.setStatus("Updating");
    view_.processEvents();

    std::string sigFile;
    try {
        // A missing or failed ".sig" leaves `sigFile` empty, and read_update_signature decides
        // what that means.
        sigFile = inet_.OpenURLBytes(url + ".sig");
        const int status = inet_.ResponseCode();
        if (status < 200 || status > 299)
            sigFile.clear(); // an error page is no signature
    } catch (const TransferError&) {
        sigFile.clear();
    }
    UpdateSignature signature;
    // The fault set by either check picks the refusal kind through refuse(SignatureFault);
    // verify_update_file receives `installedBuild` for the comparison.
    if (!read_update_signature(fileName_, sigFile, signature, &failure_, &fault) ||
        !verify_update_file(fileName_, bytes, signature, installedBuild, &failure_, &fault))
        return refuse(fault);

    struct stat st {
    };
    // The installed file's permission bits, including set-id and sticky bits, are kept; if stat
    // fails, 0755 is used.
    unsigned mode = 0755;
    if (::stat(native_path(path).c_str(), &st) == 0)
        mode = st.st_mode & 07777;
    // `failure_` is both the `why` that write_program sets and the reason that refuse stores.
    if (!write_program(path, bytes, mode, failure_))
        return refuse(UpdateRefusal::cannot_write, failure_);

    view_.processEvents();
    view_.setStatus("Done");
    view_.processEvents();
    return true;
}
