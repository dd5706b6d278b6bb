#pragma once
// The certificate-of-correction fetcher's rules: the numbers, the full-text search and the viewer page.
#include <string>

struct CertificateSearch {
    std::string PN;           // the number upper-cased, without "-"
    std::string searchNumber; // what goes between the quotes of s1
    bool application = false;
    std::string url; // the full-text search
};

CertificateSearch certificate_search(const std::string& cartificate_PN);

// The image server the full-text reply links to (the grant image server 1 when it names no other).
std::string certificate_image_host(const std::string& reply);
// The viewer link of the reply: from ".aiw?" (else ".piw?"), at most 500 characters, cut at ">", trimmed.
std::string certificate_viewer_link(const std::string& reply);

struct ViewerValues {
    std::string docid, IDKey;
    int pages = 28000;     // 28000: not read
    std::string pagesText; // the count as the viewer page gave it
};

ViewerValues parse_viewer_page(const std::string& page);
