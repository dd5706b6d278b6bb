#pragma once
// The file form of one registry key: a text file of "name=value" lines.
//   name  : percent-encoded outside a plain set; the unnamed value is "@".
//   value : the bytes as they stand, or in double quotes with \\ \" \xHH escapes when the text holds a
//           control character or begins with a double quote.
// Lines beginning with ";", "#" or "[" are comments.
#include <string>
#include <utility>
#include <vector>

namespace regstore
{

using Values = std::vector<std::pair<std::string, std::string>>; // in file order, names unique

// One line of a key file as it stands: its bytes, and the value it names when it is a value line.
struct Line {
    std::string body;   // without its line end
    std::string ending; // "\n", "\r\n" or "" (the last line of a file that ends without one)
    bool names = false; // a value line: name and value below are what it gives
    std::string name, value;
};
std::vector<Line> lines(const std::string& text);

Values parse(const std::string& text);
std::string format(const Values& values, const std::string& keyPath);
// The line, without its line end, that stores `value` under `name`.
std::string value_line(const std::string& name, const std::string& value);

std::string encode_name(const std::string& name);
std::string decode_name(const std::string& text);
// One key name as a file-system name: never "/", "." or "..", and never with a "." in it.
std::string encode_component(const std::string& name);

} // namespace regstore
