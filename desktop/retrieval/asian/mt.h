#pragma once
// The translation-order retriever's rules, apart for their tests.
#include <string>

// The ordered number without any "MT", trimmed.
std::string mt_service_number(const std::string& orderedNumber);
// A reply is a translation when it holds "Patent " and is at least 75 characters long.
bool mt_reply_accepted(const std::string& reply);
// A translation file already there is a hit only when its text, without the line end the retriever
// adds, passes the same checks as a reply.
bool mt_file_accepted(const std::string& path);
// Characters of a UTF-8 text (a broken sequence counts byte by byte).
std::size_t utf8_length(const std::string& text);

inline constexpr std::size_t kMtMinimumReply = 75;
