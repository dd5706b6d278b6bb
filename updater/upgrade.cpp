#include "upgrade.h"

#include <chrono>
#include <cstdint>
#include <sys/stat.h>
#include <thread>

#include "platform/files.h"
#include "platform/hosts.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/settings.h"
#include "platform/signature.h"

namespace
{

std::string upper(std::string s)
{
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return s;
}

std::string machine_setting(const char* name, const char* def)
{
    return trim_blanks(cut_at_nul(trim_blanks(reg_get_value(kUpdaterKey, name, def))));
}

} // namespace

AccessSettings read_access_settings()
{
    AccessSettings s;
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
    std::string name = native_path(path);
    const auto slash = name.find_last_of('/');
    if (slash != std::string::npos)
        name = name.substr(slash + 1);
    name = upper(name);
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".EXE") == 0)
        name.resize(name.size() - 4);
    if (name == "VANTOR")
        return "vantor";
    if (name == "QUARNEL")
        return "quarnel";
    return "";
}

std::string manual_update_message(const std::string& address)
{
    return "There was an error downloading the update please try later\r\n"
           "Or for a manual update download the file: \r\n" +
           address + "\r\n\r\nand copy it to the application directory";
}

std::string download_figure(std::size_t received)
{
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
    if (path.empty()) {
        view_.endProgram();
        return;
    }

    view_.showWindow();
    pause(kHandOverPauseMs);

    fileName_ = program_file_name(path);
    const std::string address = std::string("http://") + hosts::kProductWeb + "/" + fileName_;

    // A path that names neither program is never replaced, so nothing is fetched for it.
    const bool ok = !fileName_.empty() && download_update(address, path);
    if (!ok)
        view_.messageBox(manual_update_message(address), "Tessarindle update", MsgButtons::OK,
                         MsgIcon::Critical);

    start_program(path, {});
    view_.endProgram();
}

bool Upgrade::download_update(const std::string& url, const std::string& path)
{
    if (fileName_.empty())
        fileName_ = program_file_name(path);
    view_.processEvents();
    std::string bytes;
    inet_.RequestTimeout = 600;
    inet_.UserAgent = kAgent;
    inet_.OnProgress = [this](std::size_t received) {
        view_.processEvents();
        view_.setStatus(download_figure(received));
        view_.processEvents();
    };
    try {
        bytes = inet_.OpenURLBytes(url);
    } catch (const TransferError&) {
        inet_.OnProgress = nullptr;
        return false;
    }
    inet_.OnProgress = nullptr;
    view_.processEvents();
    view_.setStatus(download_figure(bytes.size()));
    view_.processEvents();

    if (path.empty() || bytes.size() <= kMinimumSize)
        return false;

    view_.setStatus("Updating");
    view_.processEvents();

    std::string signature;
    try {
        signature = inet_.OpenURLBytes(url + ".sig");
    } catch (const TransferError&) {
        return false;
    }

    struct stat st {
    };
    unsigned mode = 0755;
    if (::stat(native_path(path).c_str(), &st) == 0)
        mode = st.st_mode & 07777;
    if (!install_program_file(path, fileName_, bytes, signature, mode))
        return false;

    view_.processEvents();
    view_.setStatus("Done");
    view_.processEvents();
    return true;
}
