#pragma once
// The Espacenet page-by-page retriever's own rules, apart for its tests.
#include <string>

#include "retrieval/national/document_check.h"

// A page count beyond this comes from no real document: the document is not fetched, never cut short.
inline constexpr int kMaxEspacenetPages = skeleton::kMaxDocumentPages;
// The page count of a first reply that names more pages than kMaxEspacenetPages.
inline constexpr int kEspacenetTooManyPages = -2;

// The key sent to the server (kind code off the end, EP serial in seven digits, WO years in full)
// and the kind code taken off ("" for A1 and A2 and without a code).
struct EspacenetKey {
    std::string key;
    std::string kind;
};
EspacenetKey espacenet_key(const std::string& patR);

// The kind lookup: the key with "&DOC=" and the document identifier appended, or "" when the reply
// lists no document of that kind.
std::string espacenet_kind_key(const std::string& reply, const std::string& key, const std::string& kind);

// The page count of the first reply: the number between the first "/Count" after the first "/Kids" and
// the next "/"; kEspacenetTooManyPages above kMaxEspacenetPages; -1 when the reply holds no "/Kids" or
// holds "<HTML>".
int espacenet_page_count(const std::string& reply);
