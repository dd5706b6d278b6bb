#pragma once
// What the lookup routes' tests share: PDFs of an exact size, the documents of a long page, and https
// replies from the fake server trusted through its test CA.
#include <string>

#include "national_env.h"
#include "platform/hosts.h"

using tsupport::sized_pdf;

// A page that takes room in a merged document: text that does not compress away.
inline std::string long_page(const std::string& label)
{
    std::string text = label + " ";
    unsigned state = 12345;
    for (int i = 0; i < 2500; ++i) {
        state = state * 1103515245u + 12345u;
        text += static_cast<char>('a' + (state >> 16) % 26);
    }
    return tsupport::text_pdf(text);
}

struct LookupEnv : RetrievalEnv {
    LookupEnv() { Inet::setCaFile(server.caFile()); }
    ~LookupEnv() { Inet::setCaFile(""); }

    std::string pdf(const std::string& name) const { return pdfDir() + "/" + name; }
    bool hasFile(const std::string& name) const { return tsupport::file_exists(pdf(name)); }
    bool leakedSecret()
    {
        for (const auto& q : server.requests()) {
            if (q.hasHeader("Authorization") || q.carries("secret"))
                return true;
        }
        return false;
    }
    bool sentProxyAuth()
    {
        for (const auto& q : server.requests())
            if (q.hasHeader("Proxy-Authorization"))
                return true;
        return false;
    }
};
