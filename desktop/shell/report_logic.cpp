/*
 * Reads the download report and the print results. The report text is split into lines, a line's
 * document name is taken, and that name leads to the file to open or to the PDFs to print.
 * report_shell holds the callbacks that open, print and ask about print jobs. PrintWatch keeps
 * each print job it is given until printEnded says the job ended, and it hands back the jobs that
 * were refused as PrintRefusal records, which print_refused_text turns into the message.
 */
#include "shell/report_logic.h"

#include <algorithm>
#include <cstring>

#include "platform/files.h"
#include "platform/folders.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/settings.h"
#include "shell/joblog.h"

std::vector<std::string> report_list_lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Empty pieces are dropped, so "A\r\n\r\nB\r\n" gives just "A" and "B", and an empty text
    // gives no lines.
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
    // The PDF is tried first, then an .htm under the same name; "" means neither is in the folder.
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
        // A line counts only when its PDF exists and its tick at the same index is set; a line
        // beyond the end of `ticked` counts as unticked.
        if (file_exists(path) && i < ticked.size() && ticked[i])
            out.push_back(path);
    }
    return out;
}

std::string print_refused_text(const std::vector<PrintRefusal>& refused)
{
    // One paragraph a reason, in the order the documents came.
    std::vector<int> reasons;
    for (const PrintRefusal& r : refused)
        if (std::find(reasons.begin(), reasons.end(), r.startError) == reasons.end())
            reasons.push_back(r.startError);
    std::string text;
    for (const int reason : reasons) {
        std::vector<std::string> paths;
        for (const PrintRefusal& r : refused)
            if (r.startError == reason)
                paths.push_back(native_path(r.path));
        if (!text.empty())
            text += "\r\n\r\n";
        text += paths.size() == 1 ? "This document was not printed:" : "These documents were not printed:";
        for (const std::string& p : paths)
            text += "\r\n" + p;
        // A start error of 0 means the print command started but the job was refused, so the
        // printer set-up is blamed. Any other value is an errno from starting lp.
        text += reason == 0
                    ? "\r\n\r\nPlease check that a default printer is set up."
                    : "\r\n\r\nThe print command (lp) could not be started: " +
                          std::string(std::strerror(reason)) + " (error " + std::to_string(reason) + ").";
    }
    return text;
}

std::string nothing_to_print_text(const std::vector<std::string>& lines, const std::vector<bool>& ticked,
                                  const std::string& folder)
{
    if (lines.empty())
        return "The report lists no document: nothing was printed.";
    bool any = false;
    // Only the ticks that have a matching line are looked at.
    for (std::size_t i = 0; i < lines.size() && i < ticked.size(); ++i)
        any = any || ticked[i];
    if (!any)
        return "No document is ticked: tick the documents to print, then click Print Checked.";
    return "None of the ticked documents is a PDF file in " + native_path(folder) + ": nothing was printed.";
}

// The object is made on the first call and is returned by non-const reference, so a caller can
// swap its callbacks for every later use.
ReportShell& report_shell()
{
    // An opener that cannot start is said in ExecuteLink's box, as for every other link.
    static ReportShell s{[](const std::string& p) { ExecuteLink(p); },
                         [](const std::string& p, int& startError) { return shell_print(p, &startError); },
                         [](const std::string& p) { ExecuteLink(p); },
                         [](long job, bool& accepted) { return print_ended(job, accepted); }};
    return s;
}

void PrintWatch::add(long job, const std::string& path, int startError)
{
    // A job number above 0 means the print started, and then the start error is stored as 0.
    jobs_.push_back({job, {path, job > 0 ? 0 : startError}});
}

std::vector<PrintRefusal> PrintWatch::refused()
{
    std::vector<PrintRefusal> out;
    for (auto it = jobs_.begin(); it != jobs_.end();) {
        bool accepted = false;
        // A print that could not even start is refused at the first look.
        if (it->job <= 0 || report_shell().printEnded(it->job, accepted)) {
            if (it->job <= 0 || !accepted)
                out.push_back(it->document);
            it = jobs_.erase(it);
        } else {
            ++it;
        }
    }
    return out;
}
