#pragma once
// The translation-order retriever's rules, apart for their tests.
#include <string>

// The ordered number without any "MT", trimmed.
std::string mt_service_number(const std::string& orderedNumber);
// A reply is a translation when it holds "Patent " and is at least 75 characters long.
bool mt_reply_accepted(const std::string& reply);
// Characters of a UTF-8 text (a broken sequence counts byte by byte).
std::size_t utf8_length(const std::string& text);

inline constexpr std::size_t kMtMinimumReply = 75;
