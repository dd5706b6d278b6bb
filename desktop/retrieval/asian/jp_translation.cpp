/*
 * Converts Japanese numbers and translation pages into the forms shown in the declarations.
 * URLEncode form-encodes a text byte by byte, with Hex2 giving each escaped byte its two digits.
 * espace2jpo rewrites a number as serial, then "@" and a kind, reformatting A and U kinds with a
 * dash. clean_jpo_translation cuts a fetched page to its document part. No function keeps state;
 * URLEncode calling Hex2 is the only call between them.
 */
#include "retrieval/asian/jp_translation.h"

#include <cctype>

#include "retrieval/national/text.h"

namespace
{

bool ends_with(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

bool alnum_ascii(unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Everything after the first occurrence of `marker` is dropped, the marker included.
std::string drop_from(const std::string& text, const std::string& marker)
{
    const std::size_t at = text.find(marker);
    return at == std::string::npos ? text : text.substr(0, at);
}

} // namespace

// For example, 10 gives "0A" and 195 gives "C3". A negative n is read as its unsigned 32-bit
// pattern, so -1 gives "FFFFFFFF".
std::string Hex2(std::int32_t n)
{
    static const char* digits = "0123456789ABCDEF";
    std::uint32_t u = static_cast<std::uint32_t>(n);
    std::string hex;
    do {
        hex.insert(hex.begin(), digits[u & 15]);
        u >>= 4;
    } while (u != 0);
    if ((n & 0xF0) == 0)
        hex.insert(hex.begin(), '0');
    return hex;
}

std::string URLEncode(const std::string& Text)
{
    std::string out;
    out.reserve(Text.size());
    // Each byte of a character that takes several bytes is encoded on its own.
    for (unsigned char c : Text) {
        if (alnum_ascii(c)) {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            // For any byte value this is exactly two digits.
            out += Hex2(c);
        }
    }
    return out;
}

std::string espace2jpo(const std::string& JPespacenum)
{
    std::string t = rtext::upper(rtext::trim(JPespacenum));
    // After upper-casing and trimming, "JP", "MT", "@", blanks, dashes and commas are removed
    // everywhere. Then "U2" becomes "U", and "B1" and "B2" become "B".
    for (const char* drop : {"JP", "MT", "@", " ", "-", ","})
        t = rtext::remove_all(t, drop);
    t = rtext::replace_all(t, "U2", "U");
    t = rtext::replace_all(t, "B1", "B");
    t = rtext::replace_all(t, "B2", "B");

    std::string kind;
    auto cut_at = [&t](char letter) { t = t.substr(0, t.find(letter)); };
    if (rtext::contains(t, "A")) {
        const std::pair<const char*, const char*> tests[] = {
            {"A", "A"}, {"A1", "A1"}, {"A2", "A"}, {"A3", "A3"}, {"A4", "A4"}};
        // Each ending is tested against the text as cut by an earlier match. cut_at keeps what
        // lies before the first "A", so "2001123456A2" matches "A2" and becomes "2001123456" with
        // kind "A"; no later ending matches then.
        for (const auto& [ending, k] : tests) {
            if (ends_with(t, ending)) {
                cut_at('A');
                kind = k;
            }
        }
    } else if (rtext::contains(t, "B")) {
        cut_at('B');
        kind = "B";
    } else if (ends_with(t, "U")) {
        cut_at('U');
        kind = "U";
    } else if (ends_with(t, "U1")) {
        cut_at('U');
        kind = "U1";
    } else if (rtext::contains(t, "T")) {
        cut_at('T');
        kind = "A";
    } else {
        kind = "A";
    }

    // Only A and U kinds are reformatted; a B number stays as the text before its first B.
    if (kind == "A" || kind == "U" || kind == "U1") {
        if (t.size() < 8)
            t = "0" + t;
        // A serial of ten or more characters gets a dash after four, so "2001123456" becomes
        // "2001-123456". A shorter one is padded to eight and gets an era letter: "05123456" gives
        // H, so "H05-123456"; "63123456" gives S, so "S63-123456".
        if (t.size() >= 10) {
            t = t.substr(0, 4) + "-" + t.substr(4);
        } else {
            const std::string two = t.substr(0, 2);
            const bool digits = two.size() == 2 && std::isdigit(static_cast<unsigned char>(two[0])) &&
                                std::isdigit(static_cast<unsigned char>(two[1]));
            const int year = digits ? (two[0] - '0') * 10 + (two[1] - '0') : 0;
            const bool heisei = year >= 1 && year <= 12;
            t = (heisei ? "H" : "S") + t;
            t = t.substr(0, 3) + "-" + (t.size() > 3 ? t.substr(3) : "");
        }
    }
    return t + "@" + kind;
}

std::string clean_jpo_translation(const std::string& page)
{
    // Renaming the tags keeps the link text but stops it being a link.
    std::string p = rtext::replace_all(page, "<A HREF", "<IA HREF");
    p = rtext::replace_all(p, "</A>", "</IA>");
    if (const std::size_t at = p.find("<HR>"); at != std::string::npos)
        p.erase(0, at);
    if (const std::size_t at = p.find("(19) [Publication country]"); at != std::string::npos)
        p = "<HR>" + p.substr(at);
    // These cuts run before the bracket replacement, which would otherwise change "[Translation
    // done." so that it no longer matches.
    p = drop_from(p, "[Translation done.");
    p = drop_from(p, "<SCRIPT");
    p = rtext::replace_all(p, "[", "<strong>");
    return rtext::replace_all(p, "]", "</strong>");
}
