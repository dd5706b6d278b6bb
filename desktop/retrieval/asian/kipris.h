#pragma once
// The Korean retriever's rules, apart for their tests.
#include <string>

// The number trimmed and upper-cased, "B2" and "B1" turned into "B", blanks and "," removed.
std::string kipris_lookup_key(const std::string& patR);
// The application number from the record: "20" (utility model, kind "Y" or "U") or "10" in front of the
// record's number, with a doubled prefix dropped again. "" when the record has no such element.
std::string kipris_application_number(const std::string& record);

inline constexpr std::size_t kKiprisMinimumReply = 8001; // a reply of this many bytes or fewer is no document
inline constexpr long long kKiprisMinimumDocument = 800;
