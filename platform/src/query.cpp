#include "platform/query.h"

#include <cstring>

namespace
{

// What changes a query's structure, and what no URL may hold raw.
const char kNeverRaw[] = "&#%\"<>\\^`{|}";
// What no URL holds raw, whatever part of it the character stands in.
const char kUnsafe[] = "\"<>\\^`{|}";

std::string encoded(const std::string& value, const char* alsoEncoded)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size());
    for (unsigned char c : value) {
        if (c <= 0x20 || c >= 0x7f || std::strchr(alsoEncoded, c) != nullptr) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

} // namespace

std::string query_value(const std::string& value)
{
    return encoded(value, kNeverRaw);
}

std::string link_value(const std::string& link)
{
    return encoded(link, kUnsafe);
}
