#pragma once
// The Chinese machine-translation retriever's own operations and rules, apart for their tests.
#include <string>

// Settings holding the relay's two access values; the settings store keeps them sealed.
inline constexpr const char* kRelayAccess1 = "CNMTA1";
inline constexpr const char* kRelayAccess2 = "CNMTA2";
// Pages walked at most in the claims and in the description; a relay that never stops is cut off here.
inline constexpr int kCnmtMaxPages = 500;

// Percent-encodes every byte but "0"-"9", "A"-"Z" and "a"-"z"; a blank becomes "+".
std::string CN_UrlEncode(const std::string& urlText);
// The text the bytes spell in UTF-8: a byte-order mark dropped, every broken sequence replaced by U+FFFD.
std::string CN_ConvertUtf8BytesToString(const std::string& data);

// The kind code at the end of the base number and the search number before it, without "CN".
struct CnmtNumber {
    std::string kind, search;
};
CnmtNumber cnmt_split_number(const std::string& baseNumber);

// The translation link of a full-text page ("" when none): the granted text's when the kind holds "C"
// and it has one, else the publication text's.
std::string cnmt_translation_link(const std::string& fullText, const std::string& kind);
// The bibliographic part of a full-text page: from the application-number cell to the claims heading.
std::string cnmt_biblio_part(const std::string& fullText);
