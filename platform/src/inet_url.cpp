// Preparing a request URL: what may be fetched, and any user information taken out of it.
#include "inet_url.h"

#include "platform/inet.h"
#include "platform/query.h"

#include <arpa/inet.h>
#include <cstdlib>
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

// Whether the first `bits` bits of two addresses of `size` bytes agree (all of them for 0); a prefix
// longer than the address matches nothing.
bool samePrefix(const unsigned char* a, const unsigned char* b, std::size_t size, unsigned long bits)
{
    if (bits > size * 8)
        return false;
    if (bits == 0)
        bits = size * 8;
    const std::size_t whole = bits / 8;
    if (std::memcmp(a, b, whole) != 0)
        return false;
    const unsigned rest = unsigned(bits % 8);
    return rest == 0 || ((a[whole] ^ b[whole]) & (0xFF << (8 - rest)) & 0xFF) == 0;
}

// An address entry of a no_proxy list ("10.0.0.0/8", "::1") against an address host.
bool addressMatches(const std::string& host, int family, const std::string& entry)
{
    std::string address = entry;
    unsigned long bits = 0;
    if (const std::size_t slash = address.find('/'); slash != std::string::npos) {
        bits = std::strtoul(address.c_str() + slash + 1, nullptr, 10);
        address.erase(slash);
    }
    unsigned char a[16], b[16];
    if (inet_pton(family, host.c_str(), a) != 1 || inet_pton(family, address.c_str(), b) != 1)
        return false;
    return samePrefix(a, b, family == AF_INET ? 4 : 16, bits);
}

// A name entry ("example.com", ".example.com") matches that name and every name below it.
bool nameMatches(const std::string& host, std::string entry)
{
    if (!entry.empty() && entry.back() == '.')
        entry.pop_back();
    if (!entry.empty() && entry.front() == '.')
        entry.erase(0, 1);
    if (entry.empty() || entry.size() > host.size())
        return false;
    if (entry.size() == host.size())
        return strcasecmp(entry.c_str(), host.c_str()) == 0;
    const std::size_t at = host.size() - entry.size();
    return host[at - 1] == '.' && strcasecmp(entry.c_str(), host.c_str() + at) == 0;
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

    // Whatever the text came from, what no request line holds raw travels percent-encoded.
    out.url = link_value(url);
    out.shown = out.url;
    return out;
}

std::string urlHost(const std::string& url)
{
    const std::size_t sep = url.find("://");
    if (sep == std::string::npos)
        return "";
    const std::size_t begin = sep + 3;
    std::size_t end = url.find_first_of("/?#", begin);
    if (end == std::string::npos)
        end = url.size();
    std::string host = url.substr(begin, end - begin);
    if (const std::size_t at = host.rfind('@'); at != std::string::npos)
        host.erase(0, at + 1);
    if (!host.empty() && host.front() == '[') {
        const std::size_t close = host.find(']');
        return close == std::string::npos ? "" : host.substr(1, close - 1);
    }
    if (const std::size_t colon = host.find(':'); colon != std::string::npos)
        host.erase(colon);
    if (!host.empty() && host.back() == '.')
        host.pop_back();
    return host;
}

bool bypassesProxy(const std::string& host, const std::string& noProxy)
{
    if (noProxy == "*")
        return true;
    unsigned char scratch[16];
    const int family = inet_pton(AF_INET, host.c_str(), scratch) == 1    ? AF_INET
                       : inet_pton(AF_INET6, host.c_str(), scratch) == 1 ? AF_INET6
                                                                         : 0;
    for (std::size_t at = 0; at < noProxy.size();) {
        const std::size_t end = noProxy.find_first_of(", \t", at);
        const std::string entry = noProxy.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? noProxy.size() : end + 1;
        if (entry.empty())
            continue;
        if (family ? addressMatches(host, family, entry) : nameMatches(host, entry))
            return true;
    }
    return false;
}

} // namespace inet_detail
