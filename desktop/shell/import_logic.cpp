/*
 * Turns a number-list file into one number per CR LF line and puts it into the window's number
 * list. import_file asks for the file and its type, list_file_text drops a UTF-8 byte-order mark
 * or turns UTF-16 into UTF-8, and import_convert first makes each lone LF a CR LF and then
 * converts by type. The SciFinder type collects the numbers that follow each "CODEN:" marker. The
 * delimited types join split country cells through join_country_cells, then turn rows and
 * separators into CR LF lines.
 */
#include "shell/import_logic.h"

#include "base/text.h"
#include "platform/files.h"
#include "platform/settings.h"
#include "shell/form1.h"
#include "shell/number_cells.h"

namespace
{

std::string remove_chars(const std::string& s, const std::string& chars)
{
    std::string out;
    for (char c : s)
        if (chars.find(c) == std::string::npos)
            out += c;
    return out;
}

std::string lf_as_crlf(const std::string& s)
{
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // A CR is added only before an LF that has none, so "a\r\nb\nc" becomes "a\r\nb\r\nc" and
        // existing pairs are not doubled.
        if (s[i] == '\n' && (i == 0 || s[i - 1] != '\r'))
            out += '\r';
        out += s[i];
    }
    return out;
}

// Mid(text, InStr(text, " "), 30), trimmed; false when the text holds no blank.
bool from_first_blank(const std::string& text, std::string& piece)
{
    const std::size_t b = text.find(' ');
    if (b == std::string::npos)
        return false;
    // The piece starts at the blank itself and is at most 30 characters long; trimming removes
    // that leading blank.
    piece = trim_blanks(text.substr(b, 30));
    return true;
}

bool cut_before_last_blank(std::string& piece)
{
    // Keeps the text before the last blank, so "AB 12 x" becomes "AB 12"; with no blank the piece
    // stays as it was and false is returned.
    const std::size_t b = piece.rfind(' ');
    if (b == std::string::npos)
        return false;
    piece = trim_blanks(piece.substr(0, b));
    return true;
}

std::string scifinder(std::string text, const std::function<void()>& pass)
{
    static const std::string marker = "CODEN:";
    // Line breaks are removed first, so a record split over several lines is searched as one run.
    text = remove_chars(text, "\r\n");
    std::string result;
    for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker)) {
        if (pass)
            pass();
        // Each pass keeps only the text behind the marker it found, so the next find looks further
        // on and the loop ends once no marker remains; a skipped record is still consumed.
        text = text.substr(at + marker.size());
        std::string piece;
        if (!from_first_blank(text, piece) || !from_first_blank(piece, piece))
            continue;
        // The first two characters are glued to the trimmed rest, so "US  4500000 A 1999" becomes
        // "US4500000 A 1999"; the two cuts below then leave "US4500000".
        piece = trim_blanks(piece.substr(0, 2) + trim_blanks(piece.size() > 2 ? piece.substr(2) : ""));
        if (!cut_before_last_blank(piece) || !cut_before_last_blank(piece))
            continue;
        piece = remove_chars(piece, " ");
        if (!piece.empty())
            result += piece + "\r\n";
    }
    return result;
}

void append_utf8(std::string& out, char32_t c)
{
    // One code point becomes one to four bytes according to its range; U+00E9 gives 0xC3 0xA9.
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// UTF-16 code units from `start` on; a lone surrogate becomes U+FFFD, an odd last byte is dropped.
std::string utf16_to_utf8(const std::string& bytes, std::size_t start, bool bigEndian)
{
    auto unit = [&](std::size_t at) {
        const auto a = static_cast<unsigned char>(bytes[at]);
        const auto b = static_cast<unsigned char>(bytes[at + 1]);
        return static_cast<char32_t>(bigEndian ? (a << 8) | b : (b << 8) | a);
    };
    std::string out;
    for (std::size_t at = start; at + 1 < bytes.size(); at += 2) {
        char32_t c = unit(at);
        if (c >= 0xD800 && c < 0xDC00 && at + 3 < bytes.size()) {
            const char32_t low = unit(at + 2);
            if (low >= 0xDC00 && low < 0xE000) {
                // A high and a following low surrogate make one code point: D83D DE00 gives
                // 0x1F600, and the low unit is skipped.
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                at += 2;
            }
        }
        // A surrogate that found no partner is written as U+FFFD.
        append_utf8(out, c >= 0xD800 && c < 0xE000 ? 0xFFFD : c);
    }
    return out;
}

} // namespace

std::string list_file_text(const std::string& bytes)
{
    // Each rfind with position 0 tests only for a prefix, so a mark counts only at the very start
    // of the file.
    if (bytes.rfind("\xEF\xBB\xBF", 0) == 0)
        return bytes.substr(3);
    if (bytes.rfind("\xFF\xFE", 0) == 0)
        return utf16_to_utf8(bytes, 2, false);
    if (bytes.rfind("\xFE\xFF", 0) == 0)
        return utf16_to_utf8(bytes, 2, true);
    return bytes;
}

namespace
{

// The cells of each row joined where a country code stands apart from its number, before the rows
// run together into one list of cells.
std::string join_cells(const std::string& t, char separator, const std::string& dropped,
                       const std::string& parted = "")
{
    return join_country_cells(
        t, separator, [&dropped](const std::string& cell) { return remove_chars(cell, dropped); }, parted);
}

} // namespace

std::string import_convert(const std::string& input, ImportType type, const std::function<void()>& pass)
{
    std::string t = lf_as_crlf(input);
    switch (type) {
    case ImportType::SciFinder:
        return scifinder(t, pass);
    case ImportType::Tab:
        // With cells that need no joining, "A\tB\r\nC" becomes "A\tB\t\nC", then "A\tB\tC", and
        // ends as "A\r\nB\r\nC".
        t = join_cells(t, '\t', " \"/,\\");
        t = base::replace_all(t, "\r", "\t");
        t = remove_chars(t, "\n \"/,\\");
        t = base::replace_all(t, "\t\t", "\t");
        return base::replace_all(t, "\t", "\r\n");
    case ImportType::Comma:
        t = join_cells(t, ',', " \"/\t\\");
        t = base::replace_all(t, "\r", ",");
        t = remove_chars(t, "\n \"/\t\\");
        // Empty cells leave double commas; these are collapsed so that fewer empty lines come out.
        t = base::replace_all(t, ",,", ",");
        return base::replace_all(t, ",", "\r\n");
    case ImportType::Space:
        t = join_cells(t, ' ', "\t\"/,\\");
        t = base::replace_all(t, "\r", " ");
        t = remove_chars(t, "\n\t\"/,\\");
        t = base::replace_all(t, "  ", " ");
        return base::replace_all(t, " ", "\r\n");
    case ImportType::OnePerLine:
        // A row of cells gives one number a line.
        return remove_chars(join_cells(t, '\t', "-/ \\,", "\r\n"), "-/ \\,");
    }
    return "";
}

void import_file(Form1View& view)
{
    int type = 1;
    const std::string path = view.fileOpenDialog(kImportTitle, kImportFilter, &type);
    if (path.empty() || !file_exists(path))
        return;
    // Only the five filter indexes match an ImportType; any other value leaves the list alone.
    if (type < 1 || type > 5)
        return;
    // An unreadable file counts as empty text, gives an empty result and so leaves the list as it
    // was.
    const std::string text = list_file_text(read_file(path).value_or(""));
    const std::string result =
        import_convert(text, static_cast<ImportType>(type), [&view] { view.processEvents(); });
    if (!result.empty())
        view.setText1(result);
}
