#pragma once
// The download report window's logic: its lines, each line's document, and what a click opens or prints.
#include <functional>
#include <string>
#include <vector>

// The non-empty pieces of the report text split at CR LF, in order.
std::vector<std::string> report_list_lines(const std::string& text);
// A line's document name: its text up to the first blank or TAB, trimmed of blanks.
std::string report_document_name(const std::string& line);
// Label2: "Ref: <reference>   Date: <date>" when a reference is typed, else "Date: <date>".
std::string report_heading(const std::string& reference, const std::string& longDate);
// The file a double click opens ("" for none): the ".pdf" of the document, else its ".htm".
std::string report_open_target(const std::string& line, const std::string& folder);
// The ".pdf" files that Print Checked prints: ticked lines whose file exists, in list order.
std::vector<std::string> report_print_targets(const std::vector<std::string>& lines,
                                              const std::vector<bool>& ticked, const std::string& folder);

// A document that was not printed: lp did not take it (`startError` 0), or lp could not be started
// (`startError` the system's error number).
struct PrintRefusal {
    std::string path;
    int startError = 0;
};
// The box that names the documents not printed (none: ""), each as it is on this machine, with why:
// a printer to set up, or the print command that could not be started and the system's reason.
std::string print_refused_text(const std::vector<PrintRefusal>& refused);
// The box of a Print Checked that finds no document to print: the list is empty, no line is ticked, or
// no ticked line has its ".pdf" in the folder.
std::string nothing_to_print_text(const std::vector<std::string>& lines, const std::vector<bool>& ticked,
                                  const std::string& folder);

// How the report hands files and folders to the desktop (ExecuteLink, shell_print and print_ended unless
// a test replaces them). `print` gives the job to watch, 0 when printing could not start, with
// `startError` the system's error number when lp itself could not be started.
struct ReportShell {
    std::function<void(const std::string& path)> open;
    std::function<long(const std::string& path, int& startError)> print;
    std::function<void(const std::string& path)> explore;
    std::function<bool(long job, bool& accepted)> printEnded;
};
ReportShell& report_shell();

// The print jobs of the report still running: looked at without waiting, they give the documents that
// the printer did not take since the last look.
class PrintWatch
{
  public:
    void add(long job, const std::string& path, int startError = 0);
    bool watching() const { return !jobs_.empty(); }
    std::vector<PrintRefusal> refused();

  private:
    struct Job {
        long job;
        PrintRefusal document;
    };
    std::vector<Job> jobs_;
};
