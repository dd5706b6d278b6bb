#include "shell/retrieval_setup.h"

#include <QTime>
#include <cstdint>
#include <cstdio>
#include <unistd.h>

#include "platform/folders.h"
#include "platform/inet.h"
#include "platform/settings.h"
#include "shell/datetext.h"
#include "shell/form1.h"

namespace
{

std::uint32_t rndState = 0x50000;

std::string remove_chars(const std::string& text, const std::string& chars)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (chars.find(c) == std::string::npos)
            out += c;
    return out;
}

} // namespace

double program_rnd()
{
    // The classic 24-bit linear congruential generator of the forms run time.
    rndState = (rndState * 0x43FD43FDu + 0xC39EC3u) & 0xFFFFFFu;
    return static_cast<double>(rndState) / 16777216.0;
}

int draw_random_1000()
{
    return static_cast<int>(program_rnd() * 1000.0 + 1.0);
}

void reset_program_rnd()
{
    rndState = 0x50000;
}

std::string reference_folder_name(const std::string& reference)
{
    std::string name = remove_chars(reference, "/\\");
    for (char& c : name)
        if (c == ' ')
            c = '_';
    return remove_chars(name, ".,@:");
}

std::string timer_text()
{
    const float seconds = static_cast<float>(QTime::currentTime().msecsSinceStartOfDay()) / 1000.0f;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.7g", static_cast<double>(seconds));
    return buf;
}

std::string temp_stamp(int random)
{
    // The generator is never seeded, so two programs started together draw the same numbers: the
    // process id, set off by "_" on both sides, keeps their stamps apart.
    return remove_chars(general_date_now() + timer_text(), "/\\ .,@:") + "_" + std::to_string(::getpid()) +
           "_" + std::to_string(random);
}

std::string with_backslash(const std::string& folder)
{
    if (!folder.empty() && folder.back() == '\\')
        return folder;
    return folder + "\\";
}

void apply_access_type(Inet& inet)
{
    const std::string act = read_setting("ACT");
    if (act == "1") {
        inet.AccessType = Inet::icUseDefault;
    } else if (act == "2") {
        inet.AccessType = Inet::icDirect;
    } else if (act == "3") {
        inet.AccessType = Inet::icNamedProxy;
        inet.Proxy = read_setting("PROXY");
    }
    apply_proxy_account(inet);
}

void apply_proxy_account(Inet& inet)
{
    const ProxyAccount account = proxy_account(read_setting("PROXYUSERID"));
    inet.ProxyUserName = account.user;
    inet.ProxyPassword = account.password;
}

RetrievalFolders setup_retrieval_folders(Form1& f, const std::string& RefR)
{
    RetrievalFolders r;
    const int random = draw_random_1000();
    std::string temp = read_setting("TEMPDIR");
    std::string pdf = read_setting("PDFDIR");
    CAddFolder(temp);
    CAddFolder(pdf);
    r.tempFolder = with_backslash(temp);
    r.pdfFolder = with_backslash(pdf);
    if (!RefR.empty()) {
        const std::string name = reference_folder_name(RefR);
        AddNewFolder(r.pdfFolder, name);
        r.outputFolder = r.pdfFolder + name + "\\";
        f.outFolder = r.outputFolder;
    } else {
        r.outputFolder = r.pdfFolder;
        f.outFolder.clear();
    }
    r.tempPrefix = r.tempFolder + temp_stamp(random);
    return r;
}
