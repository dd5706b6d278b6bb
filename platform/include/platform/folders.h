#pragma once
// Folder creation and the two shell helpers shared by the windows.
#include <cstdint>
#include <string>

void AddFolder(const std::string& bfolderName);                              // setup window
void AddNewFolder(const std::string& rpath, const std::string& bfolderName); // rpath + bfolderName
void CAddFolder(const std::string& cfolderName);

// Opens a file, folder or link with the desktop's "open" action (xdg-open); a failure shows the
// "error Opening Link to " box, at once for an opener that cannot start, and through tell_failed_links
// for one that started and soon failed (no application for the file, for instance).
void ExecuteLink(const std::string& target);
// Shows that box, with what the opener said, for each opener of ExecuteLink that failed since the last
// call; the window's own thread calls it when on_failed_opener tells it one has.
void tell_failed_links();

// Copies byte for byte; returns the source's length, or 0 when nothing was copied (with its box).
std::int64_t copy_file(const std::string& source, const std::string& target);
