#pragma once
// The Russian retriever's rule: the document's path on the office's image server, made from the number.
#include <string>

// The office number is the number without its country code, trimmed; its kind code stays.
std::string rupto_office_number(const std::string& patR);
std::string rupto_path(const std::string& officeNumber);
