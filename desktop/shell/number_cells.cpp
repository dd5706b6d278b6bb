#include "shell/number_cells.h"

#include <vector>

namespace
{

bool ascii_letter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool ascii_digit(char c)
{
    return c >= '0' && c <= '9';
}

char upper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

struct Cell {
    std::string text; // without the quotes around it
    bool quoted = false;
};

bool parts_cells(char c, char separator)
{
    return c == '\t' || c == ';' || c == separator;
}

// The quote that closes the one at `open` ("" inside stands for one quote), or npos.
std::size_t closing_quote(const std::string& row, std::size_t open)
{
    for (std::size_t k = open + 1; k < row.size(); ++k) {
        if (row[k] != '"')
            continue;
        if (k + 1 < row.size() && row[k + 1] == '"') {
            ++k;
            continue;
        }
        return k;
    }
    return std::string::npos;
}

std::string unquoted(const std::string& inside)
{
    std::string out;
    for (std::size_t k = 0; k < inside.size(); ++k) {
        out += inside[k];
        if (inside[k] == '"' && k + 1 < inside.size() && inside[k + 1] == '"')
            ++k;
    }
    return out;
}

std::size_t skip_blanks(const std::string& row, std::size_t at, char separator)
{
    // Where blanks part the cells they are no padding.
    while (separator != ' ' && at < row.size() && row[at] == ' ')
        ++at;
    return at;
}

// A comma parts cells only beside a quoted one: elsewhere it belongs to the number ("7,654,321").
bool comma_parts(const std::string& row, std::size_t at, bool afterQuoted)
{
    if (row[at] != ',')
        return false;
    if (afterQuoted)
        return true;
    const std::size_t next = skip_blanks(row, at + 1, '\0');
    return next < row.size() && row[next] == '"' && closing_quote(row, next) != std::string::npos;
}

std::vector<Cell> split_row(const std::string& row, char separator)
{
    std::vector<Cell> cells;
    for (std::size_t at = 0;;) {
        Cell cell;
        const std::size_t open = skip_blanks(row, at, separator);
        const std::size_t close =
            open < row.size() && row[open] == '"' ? closing_quote(row, open) : std::string::npos;
        if (close != std::string::npos) {
            cell.text = unquoted(row.substr(open + 1, close - open - 1));
            cell.quoted = true;
            at = skip_blanks(row, close + 1, separator);
        }
        std::size_t end = at;
        while (end < row.size() && !parts_cells(row[end], separator) && !comma_parts(row, end, cell.quoted))
            ++end;
        cell.text += row.substr(at, end - at);
        cells.push_back(cell);
        if (end == row.size())
            break;
        at = end + 1;
    }
    return cells;
}

bool country_code(const std::string& code)
{
    return code.size() == 2 && ascii_letter(code[0]) && ascii_letter(code[1]);
}

// A kind code: a letter, or a letter and a digit ("A", "B2", "U").
bool kind_code(const std::string& cell)
{
    return (cell.size() == 1 && ascii_letter(cell[0])) ||
           (cell.size() == 2 && ascii_letter(cell[0]) && ascii_digit(cell[1]));
}

// Two letters that begin a serial of an office rather than name another office: the US plant and
// reissue numbers ("PP12345", "RE45000").
bool serial_letters(char a, char b)
{
    return (a == 'P' && b == 'P') || (a == 'R' && b == 'E');
}

// The number a code cell joins: digits, or letters and digits ("RE45000", "D123456"), but not a number
// that carries an office code of its own ("EP" then "EP1234567", "DE" then "EP1234567").
bool joins_code(const std::string& code, const std::string& number)
{
    std::size_t letters = 0;
    while (letters < number.size() && ascii_letter(number[letters]))
        ++letters;
    if (letters == number.size() || !ascii_digit(number[letters]))
        return false;
    if (letters < 2)
        return true;
    const char a = upper(number[0]), b = upper(number[1]);
    return serial_letters(a, b) && (a != upper(code[0]) || b != upper(code[1]));
}

std::string join_row(const std::string& row, char separator,
                     const std::function<std::string(const std::string&)>& clean, const std::string& parted)
{
    std::vector<Cell> cells = split_row(row, separator);
    // What parts cells where the text goes on is no part of a quoted cell ("US 7,654,321 B2").
    for (Cell& cell : cells) {
        if (!cell.quoted)
            continue;
        std::string kept;
        for (char c : cell.text)
            if (c != separator && c != '\t' && parted.find(c) == std::string::npos)
                kept += c;
        cell.text = kept;
    }
    // Empty cells between (an empty column, a doubled separator) part nothing.
    auto nextFilled = [&](std::size_t after) {
        std::size_t next = after + 1;
        while (next < cells.size() && clean(cells[next].text).empty())
            ++next;
        return next;
    };
    std::string out;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i > 0)
            out += parted;
        std::string number = cells[i].text;
        if (country_code(clean(number))) {
            const std::size_t next = nextFilled(i);
            if (next < cells.size() && joins_code(clean(number), clean(cells[next].text))) {
                number += cells[next].text;
                i = next;
            }
        }
        // A kind code in a cell of its own ("B2") belongs to the number before it.
        const std::size_t kind = nextFilled(i);
        const std::string digits = clean(number);
        if (kind < cells.size() && kind_code(clean(cells[kind].text)) && !digits.empty() &&
            ascii_digit(digits.back())) {
            number += cells[kind].text;
            i = kind;
        }
        out += number;
    }
    return out;
}

} // namespace

std::string join_country_cells(const std::string& text, char separator,
                               const std::function<std::string(const std::string&)>& clean,
                               const std::string& parted)
{
    const std::string between = parted.empty() ? std::string(1, separator) : parted;
    std::string out;
    for (std::size_t start = 0;;) {
        const std::size_t at = text.find_first_of("\r\n", start);
        out += join_row(text.substr(start, at == std::string::npos ? std::string::npos : at - start),
                        separator, clean, between);
        if (at == std::string::npos)
            break;
        out += text[at];
        start = at + 1;
    }
    return out;
}
