#pragma once
// The Chinese retriever's rules, apart for their tests: the search request and the reading of replies.
#include <string>

// PN from its third character on, trimmed.
std::string sipo_office_number(const std::string& PN);
// The office number without "A", "B", "C", "T", "Y" and "U".
std::string sipo_search_digits(const std::string& officeNumber);
// Path and query of the search page: the digits go into the key b when the office number ends in "C",
// "B", "Y", "U" or "T", else into the key c.
std::string sipo_search_path(const std::string& officeNumber);

// The values the search page gives.
struct SipoSearchValues {
    std::string seg3, dirno, express, libname, fileno;
};
SipoSearchValues sipo_search_values(const std::string& reply);

// The page count: the seg3 text when it is an integer, replaced by a "ccm_pagenum=" value of 1 or more
// from the page-count page; 0 when neither gives a count of 1 or more.
int sipo_page_count(const std::string& seg3, const std::string& pageCountReply);

inline constexpr int kSipoUnsetPages = 112800;     // a count of exactly this is no count
inline constexpr int kSipoAttempts = 9;            // attempts at one page
inline constexpr long long kSipoMinimumPage = 150; // bytes of a re-compressed page
inline constexpr long long kSipoMinimumDocument = 780;
