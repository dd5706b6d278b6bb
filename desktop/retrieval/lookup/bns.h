#pragma once
// The page-set retriever's rules: the lookup number and the lookup record.
#include <string>

// The number as the lookup server knows it: "WO04" to "WO14" become "WO2004" to "WO2014".
std::string bns_lookup_number(const std::string& patR);

struct PageSetRecord {
    bool found = false;        // the reply holds "@@@@" and a page count that is a whole number of at least 1
    std::string id;            // piece 2
    std::string countText;     // piece 3 as it came
    int pages = 0;             // piece 3 as a whole number
    bool tooManyPages = false; // piece 3 is a whole number above the page cap: no document is fetched
    std::string bookmarks;     // piece 4, a leading comma dropped
};

// Splits a lookup reply at "@"; pieces 2, 3 and 4 are the id, the page count and the bookmark list.
PageSetRecord parse_page_set(const std::string& reply);
