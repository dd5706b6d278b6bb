#pragma once
// The settings of the per-user key, each with its default, read by the one reading rule.
#include <string>

inline constexpr const char* kSettingsKey = "HKEY_CURRENT_USER\\Quorvane\\tessarindle";
inline constexpr const char* kInstallKey = "HKEY_LOCAL_MACHINE\\Quorvane\\tessarindle";
inline constexpr const char* kUpdaterKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorvane\\tessarindle";

// The default of a setting of the table ("" for a name not in it).
std::string setting_default(const std::string& name);

// reg_get_value of the settings key with the table's default, trimmed, cut at the first NUL.
std::string read_setting(const std::string& name);
// The same with a caller's own default.
std::string read_setting(const std::string& name, const std::string& def);
// A flag counts as set when the trimmed text begins with "1".
bool setting_flag(const std::string& name);

// The account that the proxy security prefix ("user:password@") names: everything before the last "@",
// split at the first ":" (no ":": a user name alone; no "@": the whole text). Any other character belongs
// to the name or the password.
struct ProxyAccount {
    std::string user;
    std::string password;
};
ProxyAccount proxy_account(const std::string& prefix);

// Trims blanks at both ends (the VB Trim: spaces only).
std::string trim_blanks(const std::string& text);
