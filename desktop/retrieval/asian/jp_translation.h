#pragma once
// Text operations for Japanese machine translations: form-encoding, the office's form of a publication
// number, and the clean-up of a translation page. Pure functions: no state, files or requests.
#include <cstdint>
#include <string>

// Form-encodes a text for a URL query: letters and digits stay, a blank becomes "+", every other byte
// becomes "%" and two upper-case hexadecimal digits.
std::string URLEncode(const std::string& Text);
// The upper-case hexadecimal digits of n, with one "0" in front when bits 4 to 7 of its lowest byte are zero.
std::string Hex2(std::int32_t n);
// A Japanese number written the Espacenet way (JP2001123456A) in the office's form (2001-123456@A).
std::string espace2jpo(const std::string& JPespacenum);
// A translation page cut down to its document part, with its links disabled.
std::string clean_jpo_translation(const std::string& page);
