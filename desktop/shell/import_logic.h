#pragma once
// Number-list import: the five file types of the import dialog and their conversions.
#include <functional>
#include <string>

class Form1View;

enum class ImportType { SciFinder = 1, Tab = 2, Comma = 3, Space = 4, OnePerLine = 5 };

// The dialog's title and file types, in the "Name|pattern|Name|pattern" form of the file dialog.
inline constexpr const char* kImportTitle = "Tessarindle - import file";
inline constexpr const char* kImportFilter = "SciFinder export (RTF)|*.rtf|"
                                             "Text (Tab delimeted)|*.txt;*.csv|"
                                             "Text (Comma delimeted)|*.txt;*.csv|"
                                             "Text (Space delimeted)|*.txt|"
                                             "Text (One per line)|*.txt";

// The text of a number-list file: a UTF-8 byte-order mark dropped, UTF-16 (by its mark, little or big
// endian) turned into UTF-8 without the mark; any other file as it stands.
std::string list_file_text(const std::string& bytes);

// The file's text turned into one number a line by the chosen type. A lone LF counts as CR LF.
// `pass` runs once in each pass of the SciFinder loop (the window processes pending events there).
std::string import_convert(const std::string& text, ImportType type, const std::function<void()>& pass = {});

// Asks for a file, converts it by the chosen type and replaces the number list with the result; a
// cancelled dialog, a missing file or an empty result leave the list as it was.
void import_file(Form1View& view);
