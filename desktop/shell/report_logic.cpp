#include "shell/report_logic.h"

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/settings.h"
#include "shell/joblog.h"

std::vector<std::string> report_list_lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t at = text.find("\r\n", start);
        const std::string piece =
            text.substr(start, at == std::string::npos ? std::string::npos : at - start);
        if (!piece.empty())
            lines.push_back(piece);
        if (at == std::string::npos)
            break;
        start = at + 2;
    }
    return lines;
}

std::string report_document_name(const std::string& line)
{
    // A number of 15 characters or more fills its field up to the TAB: the TAB ends the name too.
    return trim_blanks(line.substr(0, line.find_first_of(" \t")));
}

std::string report_heading(const std::string& reference, const std::string& longDate)
{
    if (!reference.empty())
        return "Ref: " + reference + "   Date: " + longDate;
    return "Date: " + longDate;
}

std::string report_open_target(const std::string& line, const std::string& folder)
{
    const std::string name = report_document_name(line);
    std::string pdfName = name;
    if (upper_ascii(line.substr(0, 2)) == "FW") {
        std::string squeezed;
        for (char c : pdfName)
            if (c != '\t' && c != ' ')
                squeezed += c;
        pdfName = squeezed;
    }
    if (file_exists(folder + pdfName + ".pdf"))
        return folder + pdfName + ".pdf";
    if (file_exists(folder + name + ".htm"))
        return folder + name + ".htm";
    return "";
}

std::vector<std::string> report_print_targets(const std::vector<std::string>& lines,
                                              const std::vector<bool>& ticked, const std::string& folder)
{
    std::vector<std::string> out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string path = folder + report_document_name(lines[i]) + ".pdf";
        if (file_exists(path) && i < ticked.size() && ticked[i])
            out.push_back(path);
    }
    return out;
}

std::string print_refused_text(const std::vector<std::string>& paths)
{
    if (paths.empty())
        return "";
    std::string text =
        paths.size() == 1 ? "This document was not printed:" : "These documents were not printed:";
    for (const std::string& p : paths)
        text += "\r\n" + native_path(p);
    return text + "\r\n\r\nPlease check that a default printer is set up.";
}

std::string nothing_to_print_text(const std::vector<std::string>& lines, const std::vector<bool>& ticked,
                                  const std::string& folder)
{
    if (lines.empty())
        return "The report lists no document: nothing was printed.";
    bool any = false;
    for (std::size_t i = 0; i < lines.size() && i < ticked.size(); ++i)
        any = any || ticked[i];
    if (!any)
        return "No document is ticked: tick the documents to print, then click Print Checked.";
    return "None of the ticked documents is a PDF file in " + native_path(folder) + ": nothing was printed.";
}

ReportShell& report_shell()
{
    static ReportShell s{[](const std::string& p) { shell_open(p); },
                         [](const std::string& p) { return shell_print(p); },
                         [](const std::string& p) { shell_open(p); },
                         [](long job, bool& accepted) { return print_ended(job, accepted); }};
    return s;
}

void PrintWatch::add(long job, const std::string& path)
{
    jobs_.emplace_back(job, path);
}

std::vector<std::string> PrintWatch::refused()
{
    std::vector<std::string> out;
    for (auto it = jobs_.begin(); it != jobs_.end();) {
        bool accepted = false;
        // A print that could not even start is refused as one that lp turned down.
        if (it->first <= 0 || report_shell().printEnded(it->first, accepted)) {
            if (it->first <= 0 || !accepted)
                out.push_back(it->second);
            it = jobs_.erase(it);
        } else {
            ++it;
        }
    }
    return out;
}
