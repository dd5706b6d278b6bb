#pragma once
// The updater's work: fetch the newer program file from the product web server, install it when it
// is large enough and carries a good signature, and start the program again.
#include <functional>
#include <string>

#include "platform/inet.h"
#include "platform/signature.h"
#include "platform/window_services.h"

// What the updater needs of its window besides the generic services: showing it.
class UpgradeView : public WindowServices
{
  public:
    virtual void showWindow() = 0;
};

struct AccessSettings {
    int accessType = Inet::icUseDefault;
    std::string proxy;
    std::string proxyUser, proxyPassword; // the account that PROXYUSERID names
};

// ACT, PROXY and PROXYUSERID of the machine-wide key, as the updater maps them.
AccessSettings read_access_settings();

// "vantor" or "quarnel" when the path's file name is one of the two programs (any letter case, with or
// without ".exe"); "" for any other path.
std::string program_file_name(const std::string& path);

// Why no update was installed, each kind told in a box of its own.
enum class UpdateRefusal {
    none,
    not_a_program,           // the path names neither program
    no_signing_key,          // nothing could be checked, so nothing is fetched
    malformed_signing_key,   // likewise
    unknown_installed_build, // the installed program carries no build number or cannot be read
    download_failed,         // no answer, an error status, or too few bytes
    no_signature,
    bad_signature,
    not_newer,    // the server's build is the installed one or older
    cannot_write, // the program file or its folder takes no new file
    count,        // the number of kinds
};

// The text of the box that says why no update was installed; `address` is the file's address without
// credentials, `reason` the one line that says why. Only a failed download advises fetching the file
// by hand: a file that came and was refused would be the same file fetched by hand.
std::string refusal_message(UpdateRefusal kind, const std::string& address, const std::string& reason);

// From now on a signal that would end the updater removes the temporary file of the program it is
// writing, then ends it as the signal would; past a file-size limit a write fails, and is told as such.
void remove_temporary_on_signals();

// Removes what an updater that was killed while writing left beside `path`'s program file: its
// temporary files that no running updater holds.
void remove_stale_temporaries(const std::string& path);

// "Downloading: " and the whole part of received / 500000 x 100, then "%".
std::string download_figure(std::size_t received);

class Upgrade
{
  public:
    explicit Upgrade(UpgradeView& view);

    // The whole run: settings, pause, download, install, restart. The program ends afterwards.
    void Form_Load(const std::string& commandLine);

    // Downloads `url`; when more than 100000 bytes arrived and their signature holds, installs them over
    // `path`. True only then.
    bool download_update(const std::string& url, const std::string& path);

    // Takes ACT, PROXY and the proxy account of the machine-wide key for the requests that follow.
    void applyAccessSettings();

    // Lets the window process pending events for about `ms` milliseconds.
    void pause(int ms);

    // Why the last download_update answered false, and which kind of refusal that is.
    const std::string& failure() const { return failure_; }
    UpdateRefusal refusal() const { return refusal_; }

    static constexpr std::size_t kMinimumSize = 100000;
    static constexpr int kHandOverPauseMs = 1500;            // gives the calling program time to end
    static constexpr const char* kAgent = "www.tessarin.ex"; // fixed 15-character agent name
    // The status under the box of a refusal.
    static constexpr const char* kNotInstalled = "The update was not installed";

  private:
    UpgradeView& view_;
    Inet inet_;
    std::string fileName_;
    std::string failure_;
    UpdateRefusal refusal_ = UpdateRefusal::none;

    bool refuse(UpdateRefusal kind, const std::string& reason);
    bool refuse(SignatureFault fault);
};
