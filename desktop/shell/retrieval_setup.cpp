/*
 * Prepares an order's retrieval. A never-seeded 24-bit generator gives the random part of temp
 * names. Reference text becomes a folder name that reuses any folder differing only in letter
 * case, compared through UTF-8 aware upper-casing. setup_retrieval_folders ties these to the
 * TEMPDIR and PDFDIR settings, and the access functions set an Inet control's proxy from settings.
 * The generator state is shared by every call in the process.
 */
#include "shell/retrieval_setup.h"

#include <QChar>
#include <QTime>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "platform/folders.h"
#include "platform/inet.h"
#include "platform/paths.h"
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
    // Truncation picks 1..1000: a draw of 0 gives 1, and the largest draw, about 0.99999994, gives
    // 1000.99994 and so 1000.
    return static_cast<int>(program_rnd() * 1000.0 + 1.0);
}

void reset_program_rnd()
{
    rndState = 0x50000;
}

std::string reference_folder_name(const std::string& reference)
{
    // Slashes go first and blanks become "_" before the second removal, so "AB/c d.e" becomes "ABc
    // d.e", then "ABc_d.e", then "ABc_de".
    std::string name = remove_chars(reference, "/\\");
    for (char& c : name)
        if (c == ' ')
            c = '_';
    return remove_chars(name, ".,@:");
}

namespace
{

// The code point of the UTF-8 sequence at `at` and its length; 0 for a byte that begins no valid one
// (a cut, overlong or surrogate sequence).
std::size_t utf8_at(const std::string& s, std::size_t at, char32_t& cp)
{
    // Reading past the end yields 0, which fails the continuation test, so a sequence cut off by
    // the string's end is refused.
    const auto byte = [&s](std::size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0u; };
    const unsigned a = byte(at);
    std::size_t n = 0;
    // ASCII, stray continuation bytes, C0, C1 and F5 upward start no accepted sequence and are
    // refused here.
    if (a >= 0xC2 && a <= 0xDF) {
        n = 2;
        cp = a & 0x1F;
    } else if (a >= 0xE0 && a <= 0xEF) {
        n = 3;
        cp = a & 0x0F;
    } else if (a >= 0xF0 && a <= 0xF4) {
        n = 4;
        cp = a & 0x07;
    } else {
        return 0;
    }
    for (std::size_t i = 1; i < n; ++i) {
        const unsigned b = byte(at + i);
        if ((b & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    // Example: E2 82 AC builds 0x2, 0x82, then 0x20AC, which passes the three-byte minimum; E0 82
    // AC builds 0xAC and is refused as overlong.
    const char32_t least = n == 2 ? 0x80 : n == 3 ? 0x800 : 0x10000;
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return n;
}

void put_utf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

} // namespace

std::string upper_text(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        const std::size_t n = utf8_at(text, i, cp);
        // ASCII also lands here, since utf8_at refuses it, and only a-z are raised; any other byte
        // is copied alone and the scan resumes at the next byte.
        if (n == 0) {
            const char c = text[i++];
            out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
            continue;
        }
        put_utf8(out, QChar::toUpper(cp));
        i += n;
    }
    return out;
}

std::string reference_folder_in(const std::string& pdfFolder, const std::string& reference)
{
    const std::string name = reference_folder_name(reference);
    const std::filesystem::path folder(native_path(pdfFolder));
    std::error_code ec;
    // An entry of any type at the exact name keeps the name as typed, a dangling link included
    // since symlink_status does not follow it; so does an empty name.
    if (name.empty() ||
        std::filesystem::symlink_status(folder / name, ec).type() != std::filesystem::file_type::not_found)
        return name;
    const std::string key = upper_text(name);
    std::vector<std::string> matches;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_directory(ec) && upper_text(it->path().filename().string()) == key)
            matches.push_back(it->path().filename().string());
    if (matches.empty())
        return name;
    // Of several spellings the same one is taken every time.
    return *std::min_element(matches.begin(), matches.end());
}

std::string timer_text()
{
    // A float keeps about seven digits, as %.7g prints: 12:34:56.789 is 45296.789 s and becomes
    // "45296.79".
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
    // Drawn before anything else, so the generator advances once per setup whether or not a
    // reference is given.
    const int random = draw_random_1000();
    std::string temp = read_setting("TEMPDIR");
    std::string pdf = read_setting("PDFDIR");
    CAddFolder(temp);
    CAddFolder(pdf);
    r.tempFolder = with_backslash(temp);
    r.pdfFolder = with_backslash(pdf);
    if (!RefR.empty()) {
        const std::string name = reference_folder_in(r.pdfFolder, RefR);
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
