#pragma once
// Rows of numbers as spreadsheets and scripts give them: cells parted by a TAB, a ';', a ',' beside a
// quoted cell, or the caller's own separator.
#include <functional>
#include <string>

// The text with each row's cells written again parted by `parted` (`separator` when empty): the quotes
// around a cell dropped, and a cell that is a country code of two letters joined to the next non-empty
// cell of its row when that begins with a digit or with letters and digits ("EP<TAB>1234567",
// "EP;;1234567", "\"EP\",\"1234567\"" are EP1234567, "US<TAB>RE45000" is USRE45000), unless that cell
// begins with an office code of its own ("EP<TAB>EP1234567", "DE<TAB>EP1234567"); a kind code in a
// cell of its own joins the number before it ("US,\"7,654,321\",B2" is US7654321B2). `clean` gives a cell as
// the number it would be (the characters the caller drops removed); rows end at CR or LF, and a row without
// separators or quotes stays as it was.
std::string join_country_cells(const std::string& text, char separator,
                               const std::function<std::string(const std::string&)>& clean,
                               const std::string& parted = "");
