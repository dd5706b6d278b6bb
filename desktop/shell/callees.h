#pragma once
// The one table through which the order driver and the default retriever reach the retrievers and the
// assembly operations. The program fills it with the real functions (callees_real.cpp); tests fill it
// with recording stand-ins. An empty entry is skipped as a failed step.
#include <functional>
#include <string>

class Form1;

struct Callees {
    using Retriever = std::function<void(Form1&, std::string& patR, std::string& RefR)>;
    using FlagRetriever = std::function<void(Form1&, std::string& patR, std::string& RefR, int& flag)>;
    using Route = std::function<std::string(Form1&, std::string& patR, const std::string& targetPath,
                                            const std::string& tempPrefix)>;

    // National offices.
    Retriever cipo, uspto, ipaustralia, epoline, inpi, oepm, rupto;
    FlagRetriever depatis;
    // Lookup services.
    Retriever wipo, jpo;
    Route bns, pubserver, frbdoc, newespacenet;
    // Asian offices and translations.
    Retriever sipo, kipris, mt;

    // The order driver's default route; empty means default_download itself.
    Retriever defaultRetriever;

    // Assembly: the front-page copy and the page-count text (empty: the assembly library's own).
    std::function<bool(const std::string& sourcePdf, const std::string& frontPagePdf)> pdf2fp;
    std::function<std::string(const std::string& pdf)> pdfnumpages;
};

// The table filled with the real functions (linked into the program and the end-to-end tests only).
Callees real_callees();
