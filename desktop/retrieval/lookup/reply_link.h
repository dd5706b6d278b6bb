#pragma once
// Document addresses that a lookup reply supplies, and the request URLs made from them.
#include <string>

namespace lookup
{

// The document URL in a reply: from its first "https://" to the first blank or line end; "" when the
// reply holds none or no host follows.
std::string reply_link(const std::string& reply);

// The URL handed to the transfer control for a link from a reply ("https://host/path") or for a
// location ("http://" + host and path). Any user information the link carries is dropped, so a reply
// can never choose credentials; the proxy account travels with the control, never in a URL.
std::string proxied_request(const std::string& link);

// True when the text holds `part`, ignoring the case of ASCII letters.
bool contains_nocase(const std::string& text, const std::string& part);

} // namespace lookup
