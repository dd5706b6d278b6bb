#pragma once
// The default retriever: output folder, the maker's document cache, lookup routes, fall-back chain.
#include <string>
#include <vector>

#include "shell/callees.h"

class Form1;

// The national retrievers that the default retriever hands a number of their country to at the end of
// its chain, each with a number of that country that reaches it.
struct NationalHandover {
    const char* country;
    Callees::Retriever Callees::*retriever;
    const char* sample;
};
const std::vector<NationalHandover>& national_handovers();

void default_download(Form1& f, std::string& patR, std::string& RefR);
