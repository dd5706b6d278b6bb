#pragma once
// The Australian retriever's rules: which search the number asks for, and what the search page gives.
#include <string>

struct IpAustraliaNumber {
    std::string officeNumber; // without the country code (and without the "A" of an "AUA" number)
    bool application = false; // application number, else patent (serial) number
};

// The number as the retriever holds it after its clean-up (upper case, no "-").
IpAustraliaNumber ipaustralia_number(const std::string& patR);
// The search page's path and query for the number.
std::string ipaustralia_search_path(const IpAustraliaNumber& n);
// From a search page that has the full-document marker: "(" + count + " pages)", "" when it has none.
std::string ipaustralia_count_text(const std::string& reply);
// The document's path after "/aub/": from the first "pdf/" before the marker to the marker.
std::string ipaustralia_document_link(const std::string& reply);
