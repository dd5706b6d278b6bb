#pragma once
// Inside the transfer control: a request URL checked and made ready for libcurl.
#include <string>

namespace inet_detail
{

struct PreparedUrl {
    std::string url;      // what is fetched
    std::string shown;    // for error texts: the same without user information
    std::string userInfo; // what stood before "@" in the host part: dropped, never sent
};

// Throws TransferError for a URL that must not be fetched: not http or https, a control character
// inside, no host.
PreparedUrl prepareUrl(const std::string& raw);

// The host of a prepared URL, without brackets, port or a trailing dot; "" when it has none.
std::string urlHost(const std::string& url);
// Whether a no_proxy list (names, domains, IPv4 and IPv6 addresses with an optional prefix length,
// separated by commas or blanks; "*" alone for every host) sends a request to `host` directly, by the
// rules libcurl applies to it.
bool bypassesProxy(const std::string& host, const std::string& noProxy);

} // namespace inet_detail
