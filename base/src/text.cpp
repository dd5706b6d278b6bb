/*
 * Copies each gap before a hit, then the replacement, into a new string, and finally the tail.
 */
#include "base/text.h"

namespace base
{

std::string replace_all(const std::string& text, const std::string& what, const std::string& with)
{
    if (what.empty())
        return text;
    std::string out;
    std::size_t at = 0;
    for (std::size_t hit = text.find(what); hit != std::string::npos; hit = text.find(what, at)) {
        out.append(text, at, hit - at);
        out += with;
        // Resuming past the whole match keeps hits from overlapping: "aa" in "aaa" is replaced
        // once.
        at = hit + what.size();
    }
    out.append(text, at, std::string::npos);
    return out;
}

} // namespace base
