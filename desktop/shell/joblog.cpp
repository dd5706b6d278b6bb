#include "shell/joblog.h"

#include "platform/files.h"
#include "platform/folders.h"
#include "platform/settings.h"
#include "shell/retrieval_setup.h"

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

std::string job_log_path(const std::string& folder)
{
    return with_backslash(folder) + "bnslog.csv";
}

bool append_job_log(const std::string& path, const std::string& records)
{
    // A log a full disk left empty is a new one: its first record comes behind the header.
    const bool fresh = file_length(path) <= 0;
    return append_file(path, fresh ? kLogHeader + records : records);
}

void move_old_job_log(const std::string& pdfFolder, const std::string& windowsFolder)
{
    const std::string current = job_log_path(pdfFolder);
    const std::string old = job_log_path(windowsFolder);
    if (!file_exists(old))
        return;
    // The two logs are never merged; an empty one in the PDF folder holds nothing and takes the copy.
    if (file_length(current) > 0)
        return;
    const std::int64_t length = file_length(old);
    const std::int64_t copied = copy_file(old, current);
    if (copied == length && file_length(current) == length)
        delete_file(old);
}
