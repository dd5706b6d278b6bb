// Number and string forms of the writer.
#include "PDFormat.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

// Non-finite input is written as 0. The 400-byte buffer holds any finite double at small
// precisions. If a large decimals count makes the text longer, to_chars fails and the result is
// "0".
PDString PDFormatFixed(double x, int decimals)
{
    if (!std::isfinite(x))
        x = 0;
    char buf[400];
    auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, decimals);
    if (res.ec != std::errc())
        return PDString("0");
    return PDString(buf, static_cast<int32_t>(res.ptr - buf));
}

namespace
{

// Digits beyond the range of integers stay a real: readers take such a token for an integer and
// overflow on it.
void KeepReal(PDString& s, double x)
{
    // 2147483648 is 2^31, so this applies to any magnitude at or past 2^31, including -2147483648
    // itself. For example, 3e9 formats as "3000000000" and leaves here as "3000000000.0". Text
    // that already has a point is left alone.
    if (std::fabs(x) >= 2147483648.0 && !std::memchr(s.Data(), '.', static_cast<size_t>(s.Length())))
        s += ".0";
}

} // namespace

PDString PDFormatReal(float x)
{
    double d = x;
    // Two decimals inside ±1e20 and six beyond it. Either way the text always has a point, so the
    // zero-stripping below stops at it and never eats zeros of the integer part.
    PDString s = PDFormatFixed(d, (d >= -1e20 && d <= 1e20) ? 2 : 6);
    int32_t n = s.Length();
    const char* p = s.Data();
    if (n > 0 && p[0] != '-' && (p[0] < '0' || p[0] > '9'))
        return PDString("0");
    // Trailing zeros go first, then a bare point. For example, "12.50" becomes "12.5", and "3.00"
    // becomes "3." and then "3".
    while (n > 0 && p[n - 1] == '0')
        --n;
    if (n > 0 && p[n - 1] == '.')
        --n;
    PDString out(p, n);
    KeepReal(out, d);
    return out;
}

namespace
{

// Built at compile time: one flag per byte value, set where a name byte must be written as #xx.
struct NameEscapes {
    bool of[256] = {};
    constexpr NameEscapes()
    {
        for (int c = 0; c < 256; ++c)
            of[c] = c <= 0x20 || c >= 0x7f;
        // Delimiters, '%' and '#' itself, so that a literal '#' in a name is escaped too.
        for (const char* p = "()<>[]{}/%#"; *p; ++p)
            of[static_cast<unsigned char>(*p)] = true;
    }
};

constexpr NameEscapes kNameEscapes;

bool NameNeedsEscape(unsigned char c)
{
    return kNameEscapes.of[c];
}

} // namespace

// Returns false and leaves result untouched when the name is null, empty or needs no escape; the
// caller then keeps its own text. Otherwise result holds the escaped form, for example "/A B"
// becomes "/A#20B".
bool PDEscapeName(const char* name, int32_t length, PDString& result)
{
    if (!name || length < 1)
        return false;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(name);
    // Scanning starts at the second byte, so the first byte is never escaped and is copied as it
    // is.
    int32_t i = 1;
    // Nearly every name needs no escape: four bytes are looked up at a time until one may.
    while (i + 4 <= length && !(kNameEscapes.of[p[i]] | kNameEscapes.of[p[i + 1]] |
                                kNameEscapes.of[p[i + 2]] | kNameEscapes.of[p[i + 3]]))
        i += 4;
    // Finishes the last one to three bytes, or finds which byte of a flagged group of four needs
    // the escape.
    while (i < length && !NameNeedsEscape(p[i]))
        ++i;
    if (i >= length)
        return false;
    static const char kHex[] = "0123456789ABCDEF";
    // Everything before the first flagged byte is known clean and is copied in one piece.
    std::string out(name, static_cast<size_t>(i));
    for (; i < length; ++i) {
        if (NameNeedsEscape(p[i])) {
            out += '#';
            // High nibble, then low nibble, in upper-case hex: 0xE9 becomes "#E9".
            out += kHex[p[i] >> 4];
            out += kHex[p[i] & 15];
        } else {
            out += static_cast<char>(p[i]);
        }
    }
    result.Assign(static_cast<int32_t>(out.size()), out.data());
    return true;
}

// Wraps the bytes in parentheses. Backslash, parentheses and five control characters get backslash
// escapes. Bytes of 0x80 and above become three-digit octal escapes. Other bytes, including other
// control bytes, pass through unchanged.
void PDEscapeString(const char* bytes, int32_t length, PDString& result, bool keepOctal)
{
    std::string out;
    // Room for the bytes and the two parentheses; escapes grow the string beyond this.
    out.reserve(static_cast<size_t>(length) + 2);
    out += '(';
    for (int32_t i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        switch (c) {
        case '\\':
            // With keepOctal, a backslash followed by a digit 0 to 3 is taken as the start of an
            // octal escape already in the text and is written once. For example, the bytes \101
            // stay \101, where they would otherwise become \\101. Only the first digit is checked.
            if (keepOctal && i + 1 < length && bytes[i + 1] >= '0' && bytes[i + 1] <= '3')
                out += '\\';
            else
                out += "\\\\";
            break;
        case '(':
            out += "\\(";
            break;
        case ')':
            out += "\\)";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        default:
            if (c >= 0x80) {
                char oct[8];
                // %3.3o always gives three digits: 0x80 becomes \200 and 0xFF becomes \377.
                std::snprintf(oct, sizeof oct, "\\%3.3o", c);
                out += oct;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += ')';
    result.Assign(static_cast<int32_t>(out.size()), out.data());
}

// Rewrites number text written with an exponent into plain decimal form, for example "1.5e3" to
// "1500" and "-2.5E-3" to "-0.0025". Returns false, leaving result untouched, for empty text, text
// not starting with a sign, point or digit, text without e or E, or text that does not parse to
// its end.
bool PDPlainNumber(const PDString& text, PDString& result)
{
    const char* p = text.Data();
    const char* end = p + text.Length();
    if (p == end || !(*p == '+' || *p == '-' || *p == '.' || (*p >= '0' && *p <= '9')))
        return false;
    bool exponent = false;
    for (const char* q = p; q < end && !exponent; ++q)
        exponent = *q == 'e' || *q == 'E';
    if (!exponent)
        return false;
    // from_chars takes no leading '+', so the sign is removed here and a '-' is put back when
    // formatting.
    bool negative = *p == '-';
    if (*p == '+' || *p == '-')
        ++p;
    double x = 0;
    auto parsed = std::from_chars(p, end, x, std::chars_format::general);
    // Any text left after the number rejects it. Out of range alone is accepted and resolved
    // below.
    if (parsed.ptr != end || (parsed.ec != std::errc() && parsed.ec != std::errc::result_out_of_range))
        return false;
    // The largest real readers are required to take; an overflow is clamped to it, an underflow is 0.
    constexpr double kLargest = 3.4e38;
    // The sign of the exponent tells underflow from overflow. "1e-400" becomes 0 and is written as
    // "0". "1e400" is clamped to kLargest.
    if (parsed.ec == std::errc::result_out_of_range) {
        const char* e = p;
        while (e < end && *e != 'e' && *e != 'E')
            ++e;
        x = e + 1 < end && e[1] == '-' ? 0 : kLargest;
    }
    if (!std::isfinite(x) || x >= kLargest) {
        // kLargest, 3.4e38, written out in full with ".0" so that it stays a real.
        result = negative ? "-340000000000000000000000000000000000000.0"
                          : "340000000000000000000000000000000000000.0";
        return true;
    }
    // Ten decimals, so magnitudes below 5e-11 round to all zeros. "1e-12" gives "0.0000000000",
    // which is stripped to "0".
    PDString s = PDFormatFixed(negative ? -x : x, 10);
    int32_t n = s.Length();
    const char* d = s.Data();
    while (n > 0 && d[n - 1] == '0')
        --n;
    if (n > 0 && d[n - 1] == '.')
        --n;
    result.Assign(n, d);
    // A tiny negative value such as "-1e-12" strips to "-0", and that is written as "0".
    if (result.Equals("-0") || n == 0)
        result = "0";
    // Exponent forms of 2^31 and above keep a point: "5e9" becomes "5000000000.0".
    KeepReal(result, x);
    return true;
}

// Returns the first index after index and below count whose offset is 0 or lies past the end of
// offsets, or 0 if there is none. For example, offsets {0,10,0,7} with index 1 and count 4 give 2.
int32_t PDNextFree(const std::vector<int32_t>& offsets, int32_t index, int32_t count)
{
    for (int32_t i = index + 1; i < count; ++i)
        if (static_cast<size_t>(i) >= offsets.size() || offsets[i] == 0)
            return i;
    return 0;
}
