#pragma once
// The US retriever's number rules: office number, kind and the storage path on the image server.
#include <string>

struct UsptoPath {
    std::string officeNumber;
    bool application = false; // published application (office number longer than 9 characters)
    std::string storageNumber;
    std::string path; // "/fdd/.../0.pdf"
};

UsptoPath uspto_path(const std::string& patR);
