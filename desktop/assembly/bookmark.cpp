// Bookmarks: an outline and a new information dictionary appended to a library-written file, with a
// new cross-reference section. The file is replaced only when the new text is complete.
#include "assembly/bookmark.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "assembly/assembly.h"
#include "platform/files.h"
#include "platform/window_services.h"

namespace assembly_detail
{
namespace
{

// Line ending for every line the rewrite appends, and for the new cross-reference table and
// trailer.
constexpr const char* kCrLf = "\r\n";

// Lets the window handle pending events `times` times; with a null window it does nothing, so the
// text rewrite can run without a window.
void events(WindowServices* w, int times = 1)
{
    if (w)
        for (int i = 0; i < times; ++i)
            w->processEvents();
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

// A whole number of at most nine digits, blanks around it allowed.
std::optional<long> read_number(const std::string& s)
{
    std::size_t a = 0, b = s.size();
    while (a < b && is_blank(s[a]))
        ++a;
    while (b > a && is_blank(s[b - 1]))
        --b;
    // An empty field, or more than nine digits, is refused, so the value always fits in a long: "
    // 42 " gives 42, while "1234567890" gives nothing.
    if (a == b || b - a > 9)
        return std::nullopt;
    long v = 0;
    for (std::size_t i = a; i < b; ++i) {
        if (!is_digit(s[i]))
            return std::nullopt;
        v = v * 10 + (s[i] - '0');
    }
    return v;
}

// The 30 characters after `key` in the trailer, cut at the first CR and then at the first LF.
std::optional<std::string> trailer_value(const std::string& tail, const std::string& key)
{
    // Only the first occurrence of `key` in the tail counts. With "/Size 12\r\n" the value is "
    // 12": the leading blank stays, and the /Root value keeps it too when it is copied into the
    // new trailer.
    const std::size_t at = tail.find(key);
    if (at == std::string::npos)
        return std::nullopt;
    std::string v = tail.substr(at + key.size(), 30);
    if (std::size_t cr = v.find('\r'); cr != std::string::npos)
        v.resize(cr);
    if (std::size_t lf = v.find('\n'); lf != std::string::npos)
        v.resize(lf);
    return v;
}

// " 3 0 R": object number, generation, R, with blanks.
bool is_reference(const std::string& s)
{
    std::size_t i = 0;
    auto blanks = [&](bool need) {
        const std::size_t from = i;
        while (i < s.size() && is_blank(s[i]))
            ++i;
        return !need || i > from;
    };
    auto digits = [&] {
        const std::size_t from = i;
        while (i < s.size() && is_digit(s[i]))
            ++i;
        return i > from;
    };
    // Blanks are needed between the parts but not before R, so " 3 0 R" passes and "3 0R" does
    // not.
    return blanks(false) && digits() && blanks(true) && digits() && blanks(true) && i < s.size() &&
           s[i++] == 'R' && blanks(false) && i == s.size();
}

// The offset of the cross-reference section named by the last "startxref", when it points at "xref".
std::optional<std::size_t> xref_offset(const std::string& file)
{
    const std::size_t sx = file.rfind("startxref");
    if (sx == std::string::npos)
        return std::nullopt;
    // 9 is the length of "startxref"; spaces, CR and LF after it are skipped.
    std::size_t i = sx + 9;
    while (i < file.size() && (file[i] == ' ' || file[i] == '\r' || file[i] == '\n'))
        ++i;
    std::size_t j = i;
    while (j < file.size() && is_digit(file[j]) && j - i < 12)
        ++j;
    // A thirteenth digit makes the number too long, so nothing is returned. With at most twelve
    // digits, stoull cannot overflow.
    if (j == i || (j < file.size() && is_digit(file[j])))
        return std::nullopt;
    const unsigned long long x = std::stoull(file.substr(i, j - i));
    // The offset must lie before the "startxref" keyword and land exactly on "xref".
    if (x >= sx || file.compare(x, 4, "xref") != 0)
        return std::nullopt;
    return static_cast<std::size_t>(x);
}

bool is_pdf_space(char c)
{
    return c == ' ' || c == '\r' || c == '\n' || c == '\t' || c == '\f' || c == '\0';
}

// Reads the tokens of a classic cross-reference table.
struct TableReader {
    const std::string& file;
    std::size_t pos;

    void skip_space()
    {
        while (pos < file.size() && is_pdf_space(file[pos]))
            ++pos;
    }
    // Digits, at most `most` of them, ended by a space or the end of the file.
    std::optional<long> number(std::size_t most)
    {
        skip_space();
        const std::size_t from = pos;
        while (pos < file.size() && is_digit(file[pos]) && pos - from < most)
            ++pos;
        // A digit run longer than `most` stops on a digit rather than on a space, so it is
        // refused, not cut short.
        if (pos == from || (pos < file.size() && !is_pdf_space(file[pos])))
            return std::nullopt;
        return std::stol(file.substr(from, pos - from));
    }
    bool at(const char* word)
    {
        skip_space();
        return file.compare(pos, std::char_traits<char>::length(word), word) == 0;
    }
};

struct InUse {
    std::size_t offset;
    long generation;
};

// The objects in use that the table at `x` lists, by number; nothing when it cannot be read.
std::optional<std::map<long, InUse>> table_entries(const std::string& file, std::size_t x)
{
    // x + 4 skips the "xref" keyword. Subsections "first count" repeat until "trailer". If the
    // file ends before "trailer", the next number read fails, and so the whole read fails.
    TableReader r{file, x + 4};
    std::map<long, InUse> entries;
    while (!r.at("trailer")) {
        const auto first = r.number(10), count = r.number(10);
        if (!first || !count)
            return std::nullopt;
        for (long i = 0; i < *count; ++i) {
            const auto offset = r.number(10), generation = r.number(5);
            r.skip_space();
            if (!offset || !generation || r.pos >= file.size())
                return std::nullopt;
            // Free ('f') entries are read but not kept. When a number is listed twice, emplace
            // keeps its first entry.
            const char kind = file[r.pos++];
            if (kind == 'n')
                entries.emplace(*first + i, InUse{static_cast<std::size_t>(*offset), *generation});
            else if (kind != 'f')
                return std::nullopt;
        }
    }
    return entries;
}

std::string header_of(long n, long generation)
{
    // header_of(3, 0) gives "3 0 obj", the text a listed offset must point at.
    return std::to_string(n) + " " + std::to_string(generation) + " obj";
}

bool valid_utf8(const std::string& s, std::vector<std::uint32_t>& cps)
{
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // The length comes from the lead byte: 0xC3 (110xxxxx) gives 2, 0xE2 gives 3, 0xF0 gives
        // 4. A stray continuation byte gives 0 and fails.
        int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (len == 0 || i + len > s.size())
            return false;
        // The mask keeps the lead byte's payload bits: 0x1F for two bytes, 0x0F for three, 0x07
        // for four.
        std::uint32_t cp = len == 1 ? c : c & (0x7F >> len);
        for (int k = 1; k < len; ++k) {
            const unsigned char cc = static_cast<unsigned char>(s[i + k]);
            if ((cc >> 6) != 2)
                return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        static const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        // Overlong forms, values past U+10FFFF and surrogate halves are refused.
        if (cp < least[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        cps.push_back(cp);
        i += len;
    }
    return true;
}

void escape_byte(std::string& out, unsigned char c)
{
    static const char* oct = "01234567";
    switch (c) {
    case '\\':
        out += "\\\\";
        return;
    case '(':
        out += "\\(";
        return;
    case ')':
        out += "\\)";
        return;
    case '\r':
        out += "\\r";
        return;
    case '\n':
        out += "\\n";
        return;
    case '\t':
        out += "\\t";
        return;
    case '\b':
        out += "\\b";
        return;
    case '\f':
        out += "\\f";
        return;
    default:
        break;
    }
    // Other control bytes and bytes from 0x7F up are written as three octal digits, so 0xFE
    // becomes \376.
    if (c < 0x20 || c >= 0x7F) {
        out += '\\';
        out += oct[(c >> 6) & 7];
        out += oct[(c >> 3) & 7];
        out += oct[c & 7];
    } else {
        out += static_cast<char>(c);
    }
}

} // namespace

std::string pdf_text_string(const std::string& text)
{
    std::string out = "(";
    std::vector<std::uint32_t> cps;
    // Pure ASCII text, and text that is not valid UTF-8, are written byte by byte. Only valid
    // non-ASCII UTF-8 is turned into UTF-16BE, whose bytes are then escaped one at a time.
    bool ascii = true;
    for (char c : text)
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (!ascii && valid_utf8(text, cps)) {
        auto unit = [&](std::uint32_t u) {
            escape_byte(out, static_cast<unsigned char>(u >> 8));
            escape_byte(out, static_cast<unsigned char>(u & 0xFF));
        };
        unit(0xFEFF);
        for (std::uint32_t cp : cps) {
            if (cp >= 0x10000) {
                // Code points past the BMP become surrogate pairs. U+1F600 leaves 0xF600, which
                // gives 0xD83D and then 0xDE00.
                cp -= 0x10000;
                unit(0xD800 + (cp >> 10));
                unit(0xDC00 + (cp & 0x3FF));
            } else {
                unit(cp);
            }
        }
    } else {
        for (char c : text)
            escape_byte(out, static_cast<unsigned char>(c));
    }
    out += ')';
    return out;
}

std::optional<std::string> add_outline(const std::string& file, const std::string& title,
                                       const std::string& list, WindowServices* w)
{
    const auto x = xref_offset(file);
    if (!x)
        return std::nullopt;
    // The body keeps everything before the old table. The old table and trailer are dropped, and a
    // new table and trailer are written after the appended objects.
    std::string body = file.substr(0, *x);
    const std::string tail = file.substr(*x);

    const auto sizeText = trailer_value(tail, "/Size");
    const auto rootText = trailer_value(tail, "/Root");
    if (!sizeText || !rootText || !is_reference(*rootText))
        return std::nullopt;
    std::string sizeDigits;
    for (char c : *sizeText)
        if (c != ' ')
            sizeDigits += c;
    const auto size = read_number(sizeDigits);
    // Every object number needs a header in the body, so a larger /Size cannot be the file's own.
    if (!size || *size < 1 || static_cast<std::size_t>(*size) > body.size())
        return std::nullopt;
    // New objects take the numbers from N: the information dictionary is N, the outline root is N
    // + 1, and the items are N + 2 onward.
    const long N = *size;

    // Entries with ":" become items, in list order.
    struct Item {
        long page;
        std::string title;
    };
    std::vector<Item> items;
    // The list is split at commas, so a title cannot hold one. An entry without ":" is skipped,
    // and the title is everything after the first colon. "3:Intro,x,5:Parts" gives two items, and
    // an empty list gives none.
    for (std::size_t start = 0;;) {
        const std::size_t comma = list.find(',', start);
        const std::string entry =
            list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        events(w);
        if (const std::size_t colon = entry.find(':'); colon != std::string::npos) {
            const auto page = read_number(entry.substr(0, colon));
            if (!page)
                return std::nullopt;
            items.push_back({*page, entry.substr(colon + 1)});
        }
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    // Every object the file has is found through its table, never by searching the bytes, which may hold
    // text that looks like an object header inside a stream.
    if (tail.find("/Prev") != std::string::npos || tail.find("/XRefStm") != std::string::npos)
        return std::nullopt; // objects listed elsewhere than in this one table
    const auto entries = table_entries(file, *x);
    if (!entries)
        return std::nullopt;
    for (const auto& [n, e] : *entries) {
        const std::string head = header_of(n, e.generation);
        // Each object in use must have a number below N and an offset inside the body that begins
        // with its own header, so the offsets in the new table can be trusted.
        if (n < 1 || n >= N || e.offset >= body.size() || body.compare(e.offset, head.size(), head) != 0)
            return std::nullopt;
    }
    long rootNumber = 0, rootGeneration = 0;
    {
        TableReader r{*rootText, 0};
        rootNumber = r.number(10).value_or(0);
        // A missing generation becomes -1, which matches no entry, so the root must be listed in
        // use with the same generation.
        rootGeneration = r.number(5).value_or(-1);
    }
    const auto root = entries->find(rootNumber);
    if (root == entries->end() || root->second.generation != rootGeneration)
        return std::nullopt;

    const long count = static_cast<long>(items.size());
    // M is the new /Size: N + 2 + count. With N = 10 and three items, objects 10 to 14 are added
    // and M is 15.
    const long M = N + 2 + count;
    auto ref = [](long n) { return std::to_string(n) + " 0 R"; };

    // The catalog opens with the outline shown: its "/Type /Catalog" line gains the two entries.
    const std::string catalog = "\r\n/Type /Catalog\r\n";
    const std::string added = "/Outlines " + ref(N + 1) + "\r\n/PageMode /UseOutlines\r\n";
    std::size_t insertAt = std::string::npos;
    {
        const std::size_t from = root->second.offset;
        // The catalog line must lie inside the root object: the search stops at its first
        // "endobj", or at the end of the body when there is none. When the line is not there, the
        // body stays unchanged and insertAt stays npos.
        const std::size_t end = std::min(body.find("endobj", from), body.size());
        const std::size_t line = body.find(catalog, from);
        if (line != std::string::npos && line + catalog.size() <= end) {
            insertAt = line + catalog.size();
            body.insert(insertAt, added);
        }
    }
    auto moved = [&](std::size_t offset) {
        // Offsets at or past the insertion point shift by the inserted length. With insertAt 300,
        // an object at 500 moves to 500 + added.size().
        return insertAt != std::string::npos && offset >= insertAt ? offset + added.size() : offset;
    };

    // Offsets of the appended objects in numbering order, so the object numbered n sits at index n
    // - N.
    std::vector<std::size_t> appendedAt;
    auto add = [&body](const std::string& l) {
        body += l;
        body += kCrLf;
    };

    appendedAt.push_back(body.size());
    add(std::to_string(N) + " 0 obj");
    add("<<");
    add("/Author (Quorvane Tessarindle)");
    add("/Title " + pdf_text_string(title));
    add("/Producer (Quorvane)");
    add(">>");
    add("endobj");

    appendedAt.push_back(body.size());
    add(std::to_string(N + 1) + " 0 obj");
    add("<<");
    add("/Type /Outlines");
    add("/Count " + std::to_string(count));
    if (count > 0) {
        add("/First " + ref(N + 2));
        add("/Last " + ref(N + 1 + count));
    }
    add(">>");
    add("endobj");

    for (long k = 0; k < count; ++k) {
        const long m = N + 2 + k;
        appendedAt.push_back(body.size());
        add(std::to_string(m) + " 0 obj");
        add("<<");
        add("/Title " + pdf_text_string(items[k].title));
        // The destination is the page index, the listed page minus one, so page 3 gives 2.
        add("/A << /S /GoTo /D [ " + std::to_string(items[k].page - 1) + " /XYZ null null null ] >>");
        // Items are chained with /Prev and /Next in list order under the one outline root.
        if (k > 0)
            add("/Prev " + ref(m - 1));
        if (k + 1 < count)
            add("/Next " + ref(m + 1));
        add("/Parent " + ref(N + 1));
        add(">>");
        add("endobj");
    }

    // The new table begins where the body ends, and startxref names this offset.
    const std::size_t xrefAt = body.size();
    std::string table;
    // Each entry line is 20 bytes.
    table.reserve(64 + 20 * static_cast<std::size_t>(M));
    table += "xref\r\n0 " + std::to_string(M) + "\r\n0000000000 65535 f\r\n";
    char entry[32];
    for (long n = 1; n < M; ++n) {
        events(w);
        // Numbers from N use the offsets of the appended objects with generation 0. Numbers below
        // N keep their old generation at their shifted offset.
        if (n >= N) {
            std::snprintf(entry, sizeof entry, "%010zu 00000 n\r\n",
                          appendedAt[static_cast<std::size_t>(n - N)]);
        } else if (const auto e = entries->find(n); e != entries->end()) {
            std::snprintf(entry, sizeof entry, "%010zu %05ld n\r\n", moved(e->second.offset),
                          e->second.generation);
        } else {
            // A number given out and never written.
            std::snprintf(entry, sizeof entry, "0000000000 65535 f\r\n");
        }
        table += entry;
    }
    // /Root keeps the old reference text, leading blank included, and /Info names the new
    // dictionary N.
    table += "trailer\r\n<<\r\n/Size " + std::to_string(M) + "\r\n/Root" + *rootText + "\r\n/Info " + ref(N) +
             "\r\n>>\r\nstartxref\r\n" + std::to_string(xrefAt) + "\r\n%%EOF\r\n";
    return body + table;
}

} // namespace assembly_detail

bool AddBookmark(WindowServices& w, const std::string& Book_input_file, const std::string& Book_output_PN,
                 const std::string& Bookmark_string)
{
    // Stays true when the file cannot be read or does not have the expected shape: the file is
    // then left as it is and the call still reports success.
    bool written = true;
    // The window's status text is saved here and put back before returning.
    const std::string kept = w.status();
    w.setStatus(Book_output_PN + " Adding bookmarks please wait!");
    w.processEvents();
    w.processEvents();

    if (auto file = read_file(Book_input_file)) {
        if (auto text = assembly_detail::add_outline(*file, Book_output_PN, Bookmark_string, &w)) {
            // The original bytes are freed before the new text is written.
            file.reset();
            // A temporary file renamed into place: a failed write never cuts the document.
            written = write_file_atomic(Book_input_file, *text);
            if (!written)
                note_write_failure(Book_input_file, errno);
        }
    }

    w.processEvents();
    w.setStatus(kept);
    w.processEvents();
    return written;
}
