#pragma once
// Where the program files of the child programs live, and their fetch (declared in retrievers.h).
#include <string>

// The program folder as the retrievers see it; tests point it at a folder of their own ("" = the real one).
extern std::string programFolderOverride;

// The program folder followed by "/" and the file name.
std::string program_file_path(const std::string& fileName);
