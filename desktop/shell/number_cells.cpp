#include "shell/number_cells.h"

#include <vector>

namespace
{

bool ascii_letter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

std::string join_row(const std::string& row, char separator,
                     const std::function<std::string(const std::string&)>& clean)
{
    std::vector<std::string> cells;
    for (std::size_t start = 0;;) {
        const std::size_t at = row.find(separator, start);
        cells.push_back(row.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos)
            break;
        start = at + 1;
    }
    std::string out;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i > 0)
            out += separator;
        out += cells[i];
        const std::string code = clean(cells[i]);
        if (code.size() != 2 || !ascii_letter(code[0]) || !ascii_letter(code[1]))
            continue;
        // An empty cell parts the two, but a run of blanks is one separator.
        std::size_t next = i + 1;
        while (separator == ' ' && next < cells.size() && cells[next].empty())
            ++next;
        if (next == cells.size())
            continue;
        const std::string number = clean(cells[next]);
        if (number.empty() || number[0] < '0' || number[0] > '9')
            continue;
        out += cells[next];
        i = next;
    }
    return out;
}

} // namespace

std::string join_country_cells(const std::string& text, char separator,
                               const std::function<std::string(const std::string&)>& clean)
{
    std::string out;
    for (std::size_t start = 0;;) {
        const std::size_t at = text.find_first_of("\r\n", start);
        out += join_row(text.substr(start, at == std::string::npos ? std::string::npos : at - start),
                        separator, clean);
        if (at == std::string::npos)
            break;
        out += text[at];
        start = at + 1;
    }
    return out;
}
