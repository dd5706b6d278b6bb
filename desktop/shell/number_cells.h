#pragma once
// Rows of numbers as spreadsheets and scripts give them: cells parted by a TAB, a comma or a blank.
#include <functional>
#include <string>

// The text with the separator dropped behind every cell that is a country code of two letters, when
// the next cell of its row begins with a digit: "EP<TAB>1234567" is EP1234567, not "EP" and the digits.
// An empty cell between keeps them apart; blanks part once however many stand in a row. `clean` gives a
// cell as the number it would be (the characters the caller drops removed); rows end at CR or LF, and
// everything else stays as it was.
std::string join_country_cells(const std::string& text, char separator,
                               const std::function<std::string(const std::string&)>& clean);
