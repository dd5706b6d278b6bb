// A URL either is refused or comes out as one libcurl may fetch: http or https, no blank, control or
// other character a request line may not hold raw, and no user information left in it.
#include "inet_url.h"
#include "platform/inet.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <strings.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string raw(reinterpret_cast<const char*>(data), size);
    inet_detail::PreparedUrl u;
    try {
        u = inet_detail::prepareUrl(raw);
    } catch (const TransferError&) {
        return 0;
    }
    for (unsigned char c : u.url)
        if (c <= 0x20 || c >= 0x7f || std::strchr("\"<>\\^`{|}", c))
            std::abort();
    std::size_t schemeEnd = strncasecmp(u.url.c_str(), "https://", 8) == 0 ? 8 : 7;
    if (strncasecmp(u.url.c_str(), "http://", 7) != 0 && schemeEnd == 7)
        std::abort();
    std::size_t authEnd = u.url.find_first_of("/?#", schemeEnd);
    if (u.url.substr(schemeEnd, authEnd - schemeEnd).find('@') != std::string::npos)
        std::abort();
    if (authEnd == schemeEnd)
        std::abort();
    if (u.shown != u.url)
        std::abort();
    return 0;
}
