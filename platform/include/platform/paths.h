#pragma once
// Paths: the logic keeps Windows-form strings ("c:\pdf\x.pdf"); this is the one place that turns them
// into the file system's form. "\" becomes "/", and a drive "X:" becomes $TESSARINDLE_DRIVE_X (C: is the
// home folder by default). A POSIX path passes unchanged; "~", "~/..." and a relative path are taken
// against the home folder.
#include <string>

std::string native_path(const std::string& path);

// The folder of the running executable, with no trailing separator.
std::string program_folder();
// The running executable's own full path.
std::string program_path();
// The running executable's file name: the title of the platform's own boxes.
std::string program_name();
