#pragma once
// The file-wrapper retriever's rules: the page total and selection a dossier page offers.
#include <string>

struct FileWrapperSelection {
    long long pageTotal = 0;
    std::string selection; // one "1" for each piece of the dossier page
    std::string estimate;  // kilobytes, 0.9 x 42 x page total without its fraction
};

FileWrapperSelection epoline_selection(const std::string& dossierPage);
// The path and query of the book of every document: "&sels=1", the selection, "1".
std::string epoline_book_path(const std::string& dossier, const FileWrapperSelection& s);
