#pragma once
// Folder creation and the two shell helpers shared by the windows.
#include <cstdint>
#include <string>

void AddFolder(const std::string& bfolderName);                              // setup window
void AddNewFolder(const std::string& rpath, const std::string& bfolderName); // rpath + bfolderName
void CAddFolder(const std::string& cfolderName);

// Opens a file, folder or link with the desktop's "open" action (xdg-open); a failure shows the
// "error Opening Link to " box.
void ExecuteLink(const std::string& target);

// Copies byte for byte; returns the source's length, or 0 when nothing was copied (with its box).
std::int64_t copy_file(const std::string& source, const std::string& target);
