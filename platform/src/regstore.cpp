/*
 * Turns a registry key's values to and from the text of its key file, and key names into names for
 * files and folders. lines splits a file into Line records that keep each line's bytes and line
 * end, so a writer can copy untouched lines back unchanged; it also marks the lines that hold
 * "name=value" with their decoded name and unquoted value. parse builds on lines, keeping one
 * entry per name. value_line and format give the written form, quoting any value that would not
 * read back as it stands.
 */
#include "regstore.h"

#include <cctype>

namespace regstore
{

namespace
{

const char kHex[] = "0123456789ABCDEF";

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The characters a value name keeps as they are. "=", "%", "@", blanks, ";", "#" and "[" are all
// outside this set, so an encoded name never holds the "=" that ends it, never starts like a
// comment line, and decodes back to the same bytes.
bool plain_name_char(unsigned char c)
{
    if (std::isalnum(c))
        return true;
    switch (c) {
    case '_':
    case '-':
    case '.':
    case '+':
    case '$':
    case ':':
    case '/':
    case '\\':
    case '(':
    case ')':
    case '!':
    case '~':
    case ',':
    case '*':
    case '\'':
    case '?':
    case '&':
    case '|':
    case '<':
    case '>':
    case '^':
    case '{':
    case '}':
        return true;
    default:
        return false;
    }
}

// The characters a key name keeps in a file-system name. "." and "/" are outside this set, so an
// encoded component is never ".", ".." or a path; for example "a.b" becomes "a%2Eb".
bool plain_component_char(unsigned char c)
{
    if (std::isalnum(c))
        return true;
    switch (c) {
    case '_':
    case '-':
    case '+':
    case ',':
    case '(':
    case ')':
    case '!':
    case '~':
    case ' ':
        return true;
    default:
        return false;
    }
}

void put_percent(std::string& out, unsigned char c)
{
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 15];
}

// A leading quote is quoted as well: without that, a stored value such as "x" would read back as
// x. Control characters would break the line or be lost at its end.
bool needs_quotes(const std::string& v)
{
    if (!v.empty() && v.front() == '"')
        return true;
    for (unsigned char c : v)
        if (c < 0x20 || c == 0x7f)
            return true;
    return false;
}

// Only the backslash, the quote and control characters are escaped; bytes from 0x80 up stay as
// they are, and a newline becomes "\x0A".
std::string quote(const std::string& v)
{
    std::string out = "\"";
    for (unsigned char c : v) {
        if (c == '\\' || c == '"') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7f) {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
    return out;
}

// Reads more escapes than quote writes (\n, \r, \t, \0). "\x" needs two hex digits after it. An
// unknown escape, or a backslash that ends the text, keeps its backslash, and the next character
// is then read as usual: "\q" stays "\q".
std::string unquote(const std::string& q)
{
    std::string out;
    for (std::size_t i = 0; i < q.size(); ++i) {
        char c = q[i];
        if (c != '\\' || i + 1 >= q.size()) {
            out += c;
            continue;
        }
        char e = q[i + 1];
        if (e == '\\' || e == '"') {
            out += e;
            ++i;
        } else if (e == 'n') {
            out += '\n';
            ++i;
        } else if (e == 'r') {
            out += '\r';
            ++i;
        } else if (e == 't') {
            out += '\t';
            ++i;
        } else if (e == '0') {
            out += '\0';
            ++i;
        } else if (e == 'x' && i + 3 < q.size() && hex_value(q[i + 2]) >= 0 && hex_value(q[i + 3]) >= 0) {
            out += static_cast<char>(hex_value(q[i + 2]) * 16 + hex_value(q[i + 3]));
            i += 3;
        } else {
            out += c; // an unknown escape keeps its backslash
        }
    }
    return out;
}

// Cuts spaces and tabs from both ends.
std::string trim_blanks(const std::string& s)
{
    std::size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos)
        return std::string();
    std::size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

} // namespace

// The unnamed value is "@". A name that is "@" itself is written "%40", because "@" is outside the
// plain set, so "@" reads back only as the unnamed value.
std::string encode_name(const std::string& name)
{
    if (name.empty())
        return "@";
    std::string out;
    for (unsigned char c : name) {
        if (plain_name_char(c))
            out += static_cast<char>(c);
        else
            put_percent(out, c);
    }
    return out;
}

// A "%" that is not followed by two hex digits is kept as it stands.
std::string decode_name(const std::string& text)
{
    if (text == "@")
        return std::string();
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
            hex_value(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string encode_component(const std::string& name)
{
    std::string out;
    for (unsigned char c : name) {
        if (plain_component_char(c))
            out += static_cast<char>(c);
        else
            put_percent(out, c);
    }
    return out;
}

// An empty text gives no lines. For example, "  Foo%20Bar = x\r\n" gives the name "Foo Bar", the
// value " x" with its blank kept, and the ending "\r\n".
std::vector<Line> lines(const std::string& text)
{
    std::vector<Line> out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        Line l;
        if (end == std::string::npos) {
            l.body = text.substr(pos);
            pos = text.size();
        } else {
            l.body = text.substr(pos, end - pos);
            l.ending = "\n";
            pos = end + 1;
        }
        // A carriage return counts as part of the line end only when a newline follows it.
        if (!l.ending.empty() && !l.body.empty() && l.body.back() == '\r') {
            l.body.pop_back();
            l.ending = "\r\n";
        }
        std::string line = l.body;
        // The last line of a file with no final newline keeps its "\r" in body, but the "\r" plays
        // no part in the name or value.
        if (l.ending.empty() && !line.empty() && line.back() == '\r')
            line.pop_back();
        std::size_t first = line.find_first_not_of(" \t");
        std::size_t eq = line.find('=');
        if (first != std::string::npos && line[first] != ';' && line[first] != '#' && line[first] != '[' &&
            eq != std::string::npos) {
            l.names = true;
            l.name = decode_name(trim_blanks(line.substr(0, eq)));
            std::string raw = line.substr(eq + 1);
            // The value is unquoted only when it both starts and ends with a quote; a lone '"'
            // stays raw.
            l.value = raw.size() >= 2 && raw.front() == '"' && raw.back() == '"'
                          ? unquote(raw.substr(1, raw.size() - 2))
                          : raw;
        }
        out.push_back(std::move(l));
    }
    return out;
}

// A repeated name overwrites the earlier value where it stands, so the order of entries is that of
// each name's first line.
Values parse(const std::string& text)
{
    Values values;
    for (Line& l : lines(text)) {
        if (!l.names)
            continue;
        bool replaced = false;
        for (auto& nv : values) {
            if (nv.first == l.name) {
                nv.second = l.value; // a later line wins
                replaced = true;
                break;
            }
        }
        if (!replaced)
            values.emplace_back(std::move(l.name), std::move(l.value));
    }
    return values;
}

std::string value_line(const std::string& name, const std::string& value)
{
    return encode_name(name) + '=' + (needs_quotes(value) ? quote(value) : value);
}

// The first line is a comment naming the key path, with any control character shown as '?' so the
// path stays on one line. An empty values list gives only that line.
std::string format(const Values& values, const std::string& keyPath)
{
    std::string out = "; ";
    for (unsigned char c : keyPath)
        out += (c < 0x20 || c == 0x7f) ? '?' : static_cast<char>(c);
    out += "\n";
    for (const auto& [name, value] : values) {
        out += value_line(name, value);
        out += '\n';
    }
    return out;
}

} // namespace regstore
