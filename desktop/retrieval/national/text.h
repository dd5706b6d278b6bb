#pragma once
// Text operations of the retrievers, with the forms run time's meanings (positions count from 1 where
// the name says so; a range beyond the text is cut, never an error).
#include <string>

#include "base/text.h"

namespace rtext
{

std::string upper(std::string text); // ASCII letters only
bool starts_with(const std::string& text, const std::string& prefix);
bool contains(const std::string& text, const std::string& part);
using base::replace_all;
std::string remove_all(const std::string& text, const std::string& what);
// Mid$(text, start, length): `length` characters from position `start` (counted from 1).
std::string mid(const std::string& text, std::size_t start, std::size_t length = std::string::npos);
std::string left(const std::string& text, std::size_t n);
std::string right(const std::string& text, std::size_t n);
// Blanks trimmed at both ends.
std::string trim(const std::string& text);
// The part before the first `stop`; the whole text when it holds none.
std::string cut_before(const std::string& text, const std::string& stop);
// Val: the number at the start of the text (blanks skipped); 0 when there is none.
double val(const std::string& text);
// A number as the forms run time writes it: "12", "2.5", "-3".
std::string number_text(double n);
// The text padded on the left with `pad` to `width` characters; a longer text keeps its last `width`.
std::string right_pad(const std::string& text, std::size_t width, char pad = '0');

} // namespace rtext
