#pragma once
// Settings store: the registry's key paths, value names and reading rule, kept in files.
#include <cstdint>
#include <string>

using HKEY = std::uintptr_t; // a root key; 0 means "no root"

// The seven predefined roots, numbered as the platform numbers them.
inline constexpr HKEY HKEY_CLASSES_ROOT = 0x80000000u;
inline constexpr HKEY HKEY_CURRENT_USER = 0x80000001u;
inline constexpr HKEY HKEY_LOCAL_MACHINE = 0x80000002u;
inline constexpr HKEY HKEY_USERS = 0x80000003u;
inline constexpr HKEY HKEY_PERFORMANCE_DATA = 0x80000004u;
inline constexpr HKEY HKEY_CURRENT_CONFIG = 0x80000005u;
inline constexpr HKEY HKEY_DYN_DATA = 0x80000006u;

HKEY hkey_from_name(const std::string& rootName);

// Splits "HKEY_...\sub\key" into its root and sub-key. A malformed path shows the "Incorrect Format:"
// box and returns false.
bool split_key_path(const std::string& keyPath, HKEY& root, std::string& subKey);

// The stored text with leading blanks removed, or `def` on any failure (refused path, unknown root,
// missing key or value, 255 bytes or more). PROXYUSERID, CNMTA1 and CNMTA2 read back in plain text.
std::string reg_get_value(const std::string& keyPath, const std::string& valueName, const std::string& def);

// Both write only the user's own stores: HKEY_LOCAL_MACHINE is the administrator's and stays as it is.
void reg_create_key(const std::string& keyPath); // creates missing keys above too; silent on failure
// Writes into an existing key only; silent on failure. Only the value's own line changes (or is added
// at the end): every other line stays as it stands, and a value that already reads as `text` leaves the
// file untouched. PROXYUSERID, CNMTA1 and CNMTA2 are stored protected, and so is any of them that the
// key held in plain text before.
void reg_set_value(const std::string& keyPath, const std::string& valueName, const std::string& text);

std::string reg_error_text(long code);
std::string cut_at_nul(const std::string& text);
std::string cut_at_nul_v(const std::string& text);

// The Windows folder, without a trailing "\" (Windows form, see native_path).
std::string windows_dir();
