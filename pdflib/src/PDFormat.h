#pragma once

#include "PDString.h"

#include <cstdint>
#include <vector>

// Text forms of numbers and strings as the writer puts them into a file; always C-locale.

// "%6.2f" (or "%f" beyond +-1e20) without leading blanks, trailing zeros and a trailing point.
PDString PDFormatReal(float x);
// printf's "%.<decimals>f" of x, whatever the process locale.
PDString PDFormatFixed(double x, int decimals);
// A literal string in parentheses. keepOctal: a backslash before 0..3 passes through unchanged.
void PDEscapeString(const char* bytes, int32_t length, PDString& result, bool keepOctal);
// A name as written: its leading "/", then each byte that is no regular character of a name as "#" and two
// hexadecimal digits. False, with result untouched, when the name needs no escape.
bool PDEscapeName(const char* name, int32_t length, PDString& result);
// A real number written with an exponent (1.5e+06), which PDF does not know, as a plain decimal
// bounded to what readers take; false for any other text.
bool PDPlainNumber(const PDString& text, PDString& result);
// The next index above index that holds 0 in offsets, or 0 when there is none below count.
int32_t PDNextFree(const std::vector<int32_t>& offsets, int32_t index, int32_t count);
