#include "platform/query.h"

#include <cstring>

namespace
{

// What changes a query's structure, and what no URL may hold raw.
const char kNeverRaw[] = "&#%\"<>\\^`{|}";

} // namespace

std::string query_value(const std::string& value)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size());
    for (unsigned char c : value) {
        if (c <= 0x20 || c >= 0x7f || std::strchr(kNeverRaw, c) != nullptr) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}
