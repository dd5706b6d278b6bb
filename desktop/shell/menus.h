#pragma once
// The small handlers of the main window's menus and links: View log, Explore downloaded, Help, the
// e-mail link.
#include <string>

class WindowServices;

// The maker's contact address, the caption of the main window's Label4.
inline constexpr const char* kContactAddress = "info@quorvane.example";

// "&View log": copies "bnslog.csv" of the PDF folder to "tessari.csv" beside it and opens the copy.
// Returns the copy that was opened, or "".
std::string view_log(WindowServices& boxes);
// "&Explore downloaded": opens the PDF folder in the file manager; a failure shows ExecuteLink's box.
void explore_downloaded();
// The one line of the help page, CR LF included.
std::string help_page_text();
// "&Help": writes "help.htm" into the temporary folder (TEMPDIR) and opens it; returns the page file
// (opened only when it was written).
std::string write_help_page();
// Label4: "mailto:" and the contact address.
void mail_link();
