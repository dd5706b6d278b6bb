#pragma once
// What the lookup routes' tests share: PDFs of an exact size, the documents of a long page, and https
// replies from the fake server trusted through its test CA.
#include <string>

#include "national_env.h"
#include "platform/hosts.h"

// A valid one-page PDF of exactly `size` bytes (at least about 300): a comment after the header takes
// up the rest, so the cross-reference table stays right.
inline std::string sized_pdf(std::size_t size)
{
    auto build = [](std::size_t pad) {
        const std::string objects[] = {
            "<< /Type /Catalog /Pages 2 0 R >>",
            "<< /Type /Pages /Kids [ 3 0 R ] /Count 1 >>",
            "<< /Type /Page\n/Parent 2 0 R /MediaBox [ 0 0 612 792 ] >>",
        };
        std::string out = "%PDF-1.4\n%" + std::string(pad, 'x') + "\n";
        std::string xref = "xref\n0 4\n0000000000 65535 f \n";
        for (int i = 0; i < 3; ++i) {
            char line[32];
            std::snprintf(line, sizeof line, "%010zu 00000 n \n", out.size());
            xref += line;
            out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
        }
        const std::size_t at = out.size();
        out += xref + "trailer\n<< /Size 4 /Root 1 0 R >>\nstartxref\n" + std::to_string(at) + "\n%%EOF\n";
        return out;
    };
    // The startxref figure may gain a digit as the padding grows; settle on the exact length.
    std::size_t pad = 1;
    for (int i = 0; i < 3; ++i) {
        const std::size_t now = build(pad).size();
        if (now == size)
            break;
        pad = pad + size - now;
    }
    return build(pad);
}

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
