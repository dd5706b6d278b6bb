#pragma once
// The default retriever: output folder, the maker's document cache, lookup routes, fall-back chain.
#include <string>

class Form1;

void default_download(Form1& f, std::string& patR, std::string& RefR);
