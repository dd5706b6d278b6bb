/*
 * Reads the program's settings from the registry key kSettingsKey, and falls back to a per-name
 * default for any value that is not there. Each reading is cut to its first NUL and stripped of
 * spaces at both ends. setting_flag counts a setting as on when its text begins with '1'.
 * proxy_account splits a prefix into the text before its first colon and the text after it,
 * leaving out whatever follows the last '@'.
 */
#include "platform/settings.h"

#include "platform/hosts.h"
#include "platform/registry.h"

namespace
{

struct Setting {
    const char* name;
    const char* def;
};

// Any name missing from this table has an empty default.
const Setting kSettings[] = {
    {"TEMPDIR", "c:\\temp"}, {"PDFDIR", "c:\\pdf"}, {"EPOSERVER", hosts::kEpoOldEspacenet},
    {"PARPAGEDESKTOP", "1"}, {"ADDBOOKMARKS", "0"}, {"ACT", "1"},
    {"PROXY", ""},           {"PROXYUSERID", ""},   {"NEWESPACE", "1"},
};

} // namespace

std::string setting_default(const std::string& name)
{
    for (const auto& s : kSettings)
        if (name == s.name)
            return s.def;
    return std::string();
}

std::string read_setting(const std::string& name)
{
    return read_setting(name, setting_default(name));
}

// The default goes through the same trimming and NUL cut as a stored value.
std::string read_setting(const std::string& name, const std::string& def)
{
    return cut_at_nul(trim_blanks(reg_get_value(kSettingsKey, name, def)));
}

// "1" and "10" are on; "", "0" and " 1" before trimming is on too.
bool setting_flag(const std::string& name)
{
    std::string v = read_setting(name);
    return !v.empty() && v.front() == '1';
}

// For example, "u:p:q@h@x" gives "u" and "p:q@h"; a prefix with no '@' is taken whole.
ProxyAccount proxy_account(const std::string& prefix)
{
    const std::size_t at = prefix.rfind('@');
    const std::string account = at == std::string::npos ? prefix : prefix.substr(0, at);
    const std::size_t colon = account.find(':');
    if (colon == std::string::npos)
        return {account, std::string()};
    return {account.substr(0, colon), account.substr(colon + 1)};
}

// Strips spaces only; tabs are kept.
std::string trim_blanks(const std::string& text)
{
    std::size_t b = text.find_first_not_of(' ');
    if (b == std::string::npos)
        return std::string();
    std::size_t e = text.find_last_not_of(' ');
    return text.substr(b, e - b + 1);
}
