#pragma once
// The Depatisnet retriever's request number: country code and serial, the kind code left off.
#include <string>

struct DepatisNumber {
    std::string requestNumber; // cleaned, WO numbers widened to a four-digit year and a six-digit serial
    std::string country;       // its first two characters
    std::string serial;        // the rest up to the first letter
};

DepatisNumber depatis_number(const std::string& patR);
