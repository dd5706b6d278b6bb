#pragma once
// The Canadian retriever's rules: the office number, the document key of the summary page and the
// sections a document is joined from, in their order.
#include <array>
#include <string>

struct CipoSection {
    const char* name;       // "cover page"
    const char* urlEnd;     // "_coverpage.pdf"; the summary page lists the section as this and a double quote
    const char* fileSuffix; // "_cov.pdf", after the temp prefix and the number
    const char* status;     // " Downloading Abstract", after the number
};

// Cover page, abstract, claims, description, drawings: the download and merge order.
const std::array<CipoSection, 5>& cipo_sections();
// The number without its country code and without any "C".
std::string cipo_office_number(const std::string& patR);
// The office number, "_" and the stamp the summary page gives its section links; the office number and
// "_" alone when the page names none.
std::string cipo_document_key(const std::string& reply, const std::string& officeNumber);
