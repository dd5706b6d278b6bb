#include "shell/joblog.h"

#include "platform/settings.h"

std::string upper_ascii(std::string text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

std::string report_line(const std::string& patR, const std::string& Fr)
{
    // Never cut: the report window finds a document by the whole number before the TAB.
    std::string field = upper_ascii(trim_blanks(patR));
    if (field.size() < 15)
        field.resize(15, ' ');
    return field + "\t" + Fr + "\r\n";
}

void clean_log_field(std::string& text)
{
    for (char bad : {'"', '\r', '\n'})
        for (char& c : text)
            if (c == bad)
                c = ' ';
}

std::vector<std::string> log_references(const std::string& RefR)
{
    if (RefR.find("!!") == std::string::npos)
        return {RefR};
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t at = RefR.find("!!", start);
        const std::string part = RefR.substr(start, at == std::string::npos ? std::string::npos : at - start);
        if (!part.empty())
            parts.push_back(part);
        if (at == std::string::npos)
            break;
        start = at + 2;
    }
    return parts;
}

std::string log_record(const std::string& when, const std::string& patR, const std::string& ref,
                       const std::string& Fr)
{
    return "\"" + when + "\",\"" + patR + "\",\"" + ref + "\",\"" + Fr + "\"\r\n";
}

bool says_document_came(const std::string& result)
{
    const std::string r = trim_blanks(result);
    return r.rfind("Downloaded", 0) == 0 || r.rfind("Retrieved from cache", 0) == 0 ||
           r.rfind("Translated", 0) == 0;
}
