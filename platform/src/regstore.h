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

Values parse(const std::string& text);
std::string format(const Values& values, const std::string& keyPath);

std::string encode_name(const std::string& name);
std::string decode_name(const std::string& text);
// One key name as a file-system name: never "/", "." or "..", and never with a "." in it.
std::string encode_component(const std::string& name);

} // namespace regstore
