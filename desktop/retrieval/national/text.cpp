/*
 * Implements the retrievers' text helpers with the forms run time's meanings: mid counts from 1,
 * positions out of range clip instead of throwing, and the number parse is tolerant. Each function
 * works on a copy or builds a new string, so none changes its argument.
 */
#include "retrieval/national/text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace rtext
{

std::string upper(std::string text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

bool starts_with(const std::string& text, const std::string& prefix)
{
    // An rfind from position 0 can match only at the start, so this tests a prefix without
    // scanning the text.
    return text.rfind(prefix, 0) == 0;
}

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

std::string remove_all(const std::string& text, const std::string& what)
{
    return replace_all(text, what, "");
}

std::string mid(const std::string& text, std::size_t start, std::size_t length)
{
    // Start 0 or past the end gives "" instead of the substr exception. mid("ABCDE", 2, 3) gives
    // "BCD", and a length past the end is cut by substr.
    if (start < 1 || start > text.size())
        return "";
    return text.substr(start - 1, length);
}

std::string left(const std::string& text, std::size_t n)
{
    return text.substr(0, n);
}

std::string right(const std::string& text, std::size_t n)
{
    return n >= text.size() ? text : text.substr(text.size() - n);
}

std::string trim(const std::string& text)
{
    // Only spaces are trimmed; tabs and line ends stay.
    const std::size_t b = text.find_first_not_of(' ');
    if (b == std::string::npos)
        return "";
    const std::size_t e = text.find_last_not_of(' ');
    return text.substr(b, e - b + 1);
}

std::string cut_before(const std::string& text, const std::string& stop)
{
    const std::size_t at = text.find(stop);
    return at == std::string::npos ? text : text.substr(0, at);
}

double val(const std::string& text)
{
    // Leading blanks and tabs are skipped and one sign is taken. Then digits and a single dot are
    // collected while inner spaces are passed over, and the first other character ends the number.
    // Example: " 1 2.5x" gives 12.5.
    std::size_t i = text.find_first_not_of(" \t");
    if (i == std::string::npos)
        return 0;
    std::string number;
    if (text[i] == '-') {
        number += text[i++];
    } else if (text[i] == '+') {
        ++i;
    }
    bool dot = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9') {
            number += c;
        } else if (c == '.' && !dot) {
            dot = true;
            number += c;
        } else if (c != ' ') {
            break;
        }
    }
    double result = 0;
    const auto r = std::from_chars(number.data(), number.data() + number.size(), result);
    // An empty collection, as from "abc" or "-", fails the parse, and an out-of-range value also
    // ends in 0.
    if (r.ec != std::errc() || !std::isfinite(result))
        return 0;
    return result;
}

std::string number_text(double n)
{
    char buf[64];
    // General format with 15 significant digits: 2.5 is written "2.5" and 12.0 is written "12".
    const auto r = std::to_chars(buf, buf + sizeof buf, n, std::chars_format::general, 15);
    if (r.ec != std::errc())
        return "0";
    return std::string(buf, r.ptr);
}

std::string right_pad(const std::string& text, std::size_t width, char pad)
{
    // Example: right_pad("1234567", 8) gives "01234567", and right_pad("123456789", 8) gives
    // "23456789".
    if (text.size() >= width)
        return right(text, width);
    return std::string(width - text.size(), pad) + text;
}

} // namespace rtext
