// Preparing a request URL: what may be fetched, and any user information taken out of it.
#include "inet_url.h"

#include "platform/inet.h"

#include <cstring>
#include <strings.h>

namespace
{

bool isControl(unsigned char c)
{
    return c < 0x20 || c == 0x7f;
}

bool startsWithNoCase(const std::string& s, const char* prefix)
{
    return strncasecmp(s.c_str(), prefix, std::strlen(prefix)) == 0;
}

} // namespace

namespace inet_detail
{

PreparedUrl prepareUrl(const std::string& raw)
{
    // Blanks and C0 controls around a URL (a reply's trailing CR LF) are not part of it, as in browsers.
    std::size_t b = 0, e = raw.size();
    while (b < e && (unsigned char)raw[b] <= 0x20)
        ++b;
    while (e > b && (unsigned char)raw[e - 1] <= 0x20)
        --e;
    std::string url = raw.substr(b, e - b);
    for (unsigned char c : url)
        if (isControl(c))
            throw TransferError("Refused: the URL holds a control character");

    std::size_t schemeEnd;
    if (startsWithNoCase(url, "http://"))
        schemeEnd = 7;
    else if (startsWithNoCase(url, "https://"))
        schemeEnd = 8;
    else
        throw TransferError("Refused: only http and https URLs are fetched");

    PreparedUrl out;
    std::size_t authEnd = url.find_first_of("/?#", schemeEnd);
    if (authEnd == std::string::npos)
        authEnd = url.size();
    std::size_t at = url.rfind('@', authEnd == 0 ? 0 : authEnd - 1);
    if (at != std::string::npos && at >= schemeEnd && at < authEnd) {
        out.userInfo = url.substr(schemeEnd, at - schemeEnd);
        url.erase(schemeEnd, at + 1 - schemeEnd);
    }
    if (url.size() == schemeEnd || url[schemeEnd] == '/' || url[schemeEnd] == '?' || url[schemeEnd] == '#')
        throw TransferError("Refused: the URL names no host");

    // Blanks and bytes beyond ASCII travel percent-encoded, as a browser sends them.
    static const char hex[] = "0123456789ABCDEF";
    for (unsigned char c : url) {
        if (c == ' ' || c >= 0x80) {
            out.url += '%';
            out.url += hex[c >> 4];
            out.url += hex[c & 15];
        } else {
            out.url += char(c);
        }
    }
    out.shown = out.url;
    return out;
}

} // namespace inet_detail
