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

} // namespace inet_detail
