/*
 * Finds the first https address in a lookup reply, and turns a link into the URL given to the
 * transfer control. That URL keeps the scheme and drops any user information before "@" in the
 * authority. A case-blind substring test sits alongside.
 */
#include "retrieval/lookup/reply_link.h"

#include "retrieval/national/text.h"

namespace lookup
{

namespace
{

bool ends_link(char c)
{
    return c == ' ' || c == '\r' || c == '\n' || c == '\t';
}

std::string scheme_of(const std::string& link)
{
    const std::string lower = rtext::upper(rtext::left(link, 8));
    if (rtext::starts_with(lower, "HTTPS://"))
        return link.substr(0, 8);
    if (rtext::starts_with(lower, "HTTP://"))
        return link.substr(0, 7);
    return "";
}

} // namespace

std::string reply_link(const std::string& reply)
{
    const std::size_t start = reply.find("https://");
    if (start == std::string::npos)
        return "";
    std::size_t end = start;
    while (end < reply.size() && !ends_link(reply[end]))
        ++end;
    const std::string link = reply.substr(start, end - start);
    return link.size() > 8 ? link : "";
}

std::string proxied_request(const std::string& link)
{
    const std::string scheme = scheme_of(link);
    if (scheme.empty())
        return link; // the control refuses anything but http and https
    std::string rest = link.substr(scheme.size());
    const std::size_t authorityEnd = rest.find_first_of("/?#");
    const std::size_t at =
        rest.rfind('@', authorityEnd == std::string::npos ? std::string::npos : authorityEnd);
    if (at != std::string::npos && (authorityEnd == std::string::npos || at < authorityEnd))
        rest.erase(0, at + 1);
    return scheme + rest;
}

bool contains_nocase(const std::string& text, const std::string& part)
{
    return rtext::contains(rtext::upper(text), rtext::upper(part));
}

} // namespace lookup
