// The page tree of a PDF file followed through its text: objects are found by their "n g obj" headers
// as a tokenizer meets them, never through the cross-reference table.
#include "assembly/pagetree.h"

#include <algorithm>
#include <deque>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace assembly_detail
{

namespace
{

constexpr std::size_t npos = std::string_view::npos;
// A real page tree is a few levels deep; the library's own limit for nested content is 100.
constexpr std::size_t kMaxDepth = 100;
// Beyond this many leaves the count is as good as infinite: no document of ours has that many pages.
constexpr long kMaxLeaves = 10000000;
// Kids followed by one count. A node is walked once however often it is listed, so only nodes whose
// kids lead back above them are walked again; a tree whose loops take more steps than this is refused.
constexpr long kMaxSteps = 4000000;
// A kid that counts as a page without a walk: one the file lacks.
constexpr long kUnwalkedPage = -1;

bool is_white(char c)
{
    return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0';
}

bool is_delimiter(char c)
{
    return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}' ||
           c == '/' || c == '%';
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// A token ends at `at`: the text ends there, or white space or a delimiter follows.
bool ends_token(std::string_view s, std::size_t at)
{
    return at >= s.size() || is_white(s[at]) || is_delimiter(s[at]);
}

std::size_t skip_white(std::string_view s, std::size_t at)
{
    while (at < s.size() && is_white(s[at]))
        ++at;
    return at;
}

// An unsigned number of at most nine digits at `at`; `at` moves past it.
std::optional<long> number_at(std::string_view s, std::size_t& at)
{
    std::size_t p = at;
    long n = 0;
    while (p < s.size() && is_digit(s[p]) && p - at < 9)
        n = n * 10 + (s[p++] - '0');
    if (p == at || !ends_token(s, p))
        return std::nullopt;
    at = p;
    return n;
}

// "n g R" at `at`: the object number; `at` moves past the "R".
std::optional<long> reference_at(std::string_view s, std::size_t& at)
{
    std::size_t p = skip_white(s, at);
    const auto number = number_at(s, p);
    if (!number)
        return std::nullopt;
    p = skip_white(s, p);
    if (!number_at(s, p))
        return std::nullopt;
    p = skip_white(s, p);
    if (p >= s.size() || s[p] != 'R' || !ends_token(s, p + 1))
        return std::nullopt;
    at = p + 1;
    return number;
}

enum class Token { end, dictOpen, dictClose, arrayOpen, arrayClose, name, other };

// The token after `at`, white space and comments passed over; `start` gets where it begins and `at`
// moves past it. Strings are passed over whole.
Token next_token(std::string_view s, std::size_t& at, std::size_t& start)
{
    for (;;) {
        at = skip_white(s, at);
        if (at >= s.size())
            return Token::end;
        if (s[at] != '%')
            break;
        while (at < s.size() && s[at] != '\n' && s[at] != '\r')
            ++at;
    }
    start = at;
    const char c = s[at++];
    const bool twice = at < s.size() && s[at] == c;
    switch (c) {
    case '<':
        if (twice) {
            ++at;
            return Token::dictOpen;
        }
        while (at < s.size() && s[at] != '>')
            ++at;
        at = std::min(at + 1, s.size());
        return Token::other;
    case '>':
        if (twice) {
            ++at;
            return Token::dictClose;
        }
        return Token::other;
    case '[':
        return Token::arrayOpen;
    case ']':
        return Token::arrayClose;
    case '(': {
        int open = 1;
        for (; at < s.size() && open > 0; ++at) {
            if (s[at] == '\\')
                ++at;
            else if (s[at] == '(')
                ++open;
            else if (s[at] == ')')
                --open;
        }
        at = std::min(at, s.size());
        return Token::other;
    }
    case '/':
        while (at < s.size() && !is_white(s[at]) && !is_delimiter(s[at]))
            ++at;
        return Token::name;
    default:
        if (is_delimiter(c))
            return Token::other;
        while (at < s.size() && !is_white(s[at]) && !is_delimiter(s[at]))
            ++at;
        return Token::other;
    }
}

// Where the value of key `name` of the dictionary that `body` holds begins, looked for among its own
// keys only (not those of dictionaries inside it); npos when the body holds no dictionary or no such key.
std::size_t entry_of(std::string_view body, std::string_view name)
{
    std::size_t at = 0, start = 0;
    if (next_token(body, at, start) != Token::dictOpen)
        return npos;
    for (int depth = 1;;) {
        switch (next_token(body, at, start)) {
        case Token::end:
            return npos;
        case Token::dictOpen:
        case Token::arrayOpen:
            ++depth;
            break;
        case Token::dictClose:
        case Token::arrayClose:
            if (--depth == 0)
                return npos;
            break;
        case Token::name:
            if (depth == 1 && body.substr(start, at - start) == name)
                return skip_white(body, at);
            break;
        case Token::other:
            break;
        }
    }
}

// Where the dictionary whose "<<" stands at `at` ends: just past its ">>", or the end of the text.
std::size_t dictionary_end(std::string_view s, std::size_t at)
{
    std::size_t start = 0;
    for (int depth = 0;;) {
        const Token token = next_token(s, at, start);
        if (token == Token::end)
            return s.size();
        if (token == Token::dictOpen)
            ++depth;
        else if (token == Token::dictClose && --depth <= 0)
            return at;
    }
}

// A word that is an unsigned number of at most nine digits.
bool is_number(std::string_view word)
{
    return !word.empty() && word.size() <= 9 &&
           std::all_of(word.begin(), word.end(), [](char c) { return is_digit(c); });
}

// The first match of a text at or after `from`, remembering the last answer: a file of many streams
// that lack their end asks for the same answer again and again.
class CachedFind
{
  public:
    template <class Finder> std::size_t operator()(std::size_t from, Finder find)
    {
        if (asked != npos && from >= asked && (found == npos || from <= found))
            return found;
        asked = from;
        found = find(from);
        return found;
    }

  private:
    std::size_t asked = npos, found = npos;
};

class PageTree
{
  public:
    explicit PageTree(std::string_view pdf) : s(pdf) { index(); }

    long count()
    {
        // Objects kept in compressed streams are invisible in the text; such a tree is not followed.
        if (compressed)
            return -1;
        const auto catalog = rootCatalog();
        if (!catalog)
            return -1;
        const std::string_view text = body(numbers.at(*catalog));
        const std::size_t at = entry_of(text, "/Pages");
        if (at == npos || at >= text.size())
            return -1;
        std::size_t root = 0;
        if (text.compare(at, 2, "<<") == 0) {
            // A root written in the catalog itself.
            root = direct(text, at).first;
        } else {
            std::size_t p = at;
            const auto number = reference_at(text, p);
            if (!number || !numbers.count(*number))
                return -1;
            root = numbers.at(*number);
        }
        const auto counted = walk(root, 0);
        if (steps > kMaxSteps)
            return kMaxLeaves + 1;
        return counted ? counted->pages : -1;
    }

  private:
    struct Object {
        std::size_t from = 0;  // where its body begins (the last header of its number wins)
        std::size_t to = npos; // where it ends, for a dictionary written inside another object
        bool read = false;     // what it is, and its kids, have been read
        bool node = false;
        std::vector<long> kids; // listed in its own /Kids: indexes into objects, or kUnwalkedPage
        const std::vector<long>* list = nullptr; // its kids: kids, or the elements of the array /Kids names
        bool arrayRead = false;                  // as an array object that /Kids names: its elements
        bool arrayListed = false;                // and whether it lists anything at all
        std::vector<long> elements;
        bool onPath = false;   // a node above the one being walked
        std::size_t depth = 0; // its depth while on the path
        bool counted = false;  // its count holds wherever it is listed
        long pages = 0;
        std::size_t height = 0; // levels walked below it
    };

    // What a walk below a node found.
    struct Count {
        long pages = 0;
        std::size_t height = 0;
        std::size_t loop = npos; // the least depth a kid led back to
    };

    std::string_view s;
    std::unordered_map<long, std::size_t> numbers; // object number -> index into objects
    std::deque<Object> objects;                    // never moves an object once made
    std::vector<std::size_t> headers;              // where each header begins, in text order
    std::vector<std::size_t> ends;                 // where each "endobj" begins, in text order
    std::vector<std::size_t> roots;                // just past each /Root key, in text order
    bool compressed = false;                       // the file keeps objects in object streams
    long steps = 0;
    CachedFind endstreams, nextHeaders;

    // The text read as a PDF tokenizer reads it: strings, hex strings and comments are passed over
    // whole, an "n g obj" header starts an object, and "stream" right after a dictionary's ">>" starts
    // stream data, which is passed over; an object written again later replaces the earlier one.
    void index()
    {
        std::size_t at = 0, start = 0;
        std::vector<std::size_t> open;                // where each dictionary still open begins
        std::size_t closed = npos;                    // the dictionary the token before closed
        std::size_t number = npos, generation = npos; // the last two tokens, when they are numbers
        for (;;) {
            const Token token = next_token(s, at, start);
            if (token == Token::end)
                return;
            const std::string_view word = s.substr(start, at - start);
            const std::size_t before = closed;
            closed = npos;
            if (token == Token::dictOpen) {
                open.push_back(start);
            } else if (token == Token::dictClose) {
                if (!open.empty()) {
                    closed = open.back();
                    open.pop_back();
                }
            } else if (token == Token::name) {
                if (word == "/Root")
                    roots.push_back(at);
                else if (word == "/ObjStm")
                    compressed = true;
            } else if (token == Token::other && word == "obj" && number != npos && generation != npos) {
                header(number, at);
                open.clear();
            } else if (token == Token::other && word == "endobj") {
                ends.push_back(start);
                open.clear();
            } else if (token == Token::other && word == "stream" && before != npos) {
                at = past_stream(before, at);
                open.clear();
            }
            number = generation;
            generation = token == Token::other && is_number(word) ? start : npos;
        }
    }

    // An object whose header's number begins at `at` and whose "obj" ends at `from`.
    void header(std::size_t at, std::size_t from)
    {
        if (at == npos)
            return;
        std::size_t q = at;
        const auto number = number_at(s, q);
        if (!number)
            return;
        headers.push_back(at);
        const auto [it, fresh] = numbers.try_emplace(*number, objects.size());
        if (fresh)
            objects.emplace_back();
        objects[it->second].from = from;
    }

    // Where the text goes on after stream data whose dictionary begins at `dict` and whose keyword ends
    // at `at`: after "endstream", found at the end that /Length gives or else looked for; without one,
    // at that end or at the next object header.
    std::size_t past_stream(std::size_t dict, std::size_t at)
    {
        std::size_t data = at;
        if (data < s.size() && s[data] == '\r')
            ++data;
        if (data < s.size() && s[data] == '\n')
            ++data;
        std::optional<long> length;
        const std::string_view dictionary = s.substr(dict, at - dict);
        if (std::size_t p = entry_of(dictionary, "/Length"); p != npos) {
            std::size_t r = p;
            if (!reference_at(dictionary, r))
                length = number_at(dictionary, p);
        }
        const bool inside = length && static_cast<std::size_t>(*length) <= s.size() - data;
        if (inside) {
            const std::size_t end = skip_white(s, data + static_cast<std::size_t>(*length));
            if (s.compare(end, 9, "endstream") == 0)
                return end + 9;
        }
        const std::size_t end =
            endstreams(data, [this](std::size_t from) { return s.find("endstream", from); });
        if (end != npos)
            return end + 9;
        if (inside)
            return data + static_cast<std::size_t>(*length);
        const std::size_t next = nextHeaders(data, [this](std::size_t from) { return header_after(from); });
        return next == npos ? s.size() : next;
    }

    // Where the first "n g obj" header at or after `from` begins, read back from its "obj".
    std::size_t header_after(std::size_t from) const
    {
        for (std::size_t at = s.find("obj", from); at != npos; at = s.find("obj", at + 3)) {
            if (!ends_token(s, at + 3) || at == 0 || !is_white(s[at - 1]))
                continue;
            std::size_t p = at;
            while (p > from && is_white(s[p - 1]))
                --p;
            const std::size_t genEnd = p;
            while (p > from && is_digit(s[p - 1]))
                --p;
            if (p == genEnd || p == from || !is_white(s[p - 1]))
                continue;
            while (p > from && is_white(s[p - 1]))
                --p;
            const std::size_t numEnd = p;
            while (p > from && is_digit(s[p - 1]))
                --p;
            if (p == numEnd || numEnd - p > 9 || (p > from && !is_white(s[p - 1]) && !is_delimiter(s[p - 1])))
                continue;
            return p;
        }
        return npos;
    }

    // An object's text: up to its "endobj", or up to the next header when that comes first.
    std::string_view body(std::size_t id) const
    {
        const Object& o = objects[id];
        if (o.to != npos)
            return s.substr(o.from, o.to - o.from);
        const auto end = std::lower_bound(ends.begin(), ends.end(), o.from);
        const auto next = std::lower_bound(headers.begin(), headers.end(), o.from);
        const std::size_t to =
            std::min(end == ends.end() ? s.size() : *end, next == headers.end() ? s.size() : *next);
        return s.substr(o.from, to - o.from);
    }

    // A dictionary that `text` holds at `at`, made an object of its own: its index, and where it ends
    // in `text`.
    std::pair<std::size_t, std::size_t> direct(std::string_view text, std::size_t at)
    {
        const std::size_t end = dictionary_end(text, at);
        const auto base = static_cast<std::size_t>(text.data() - s.data());
        Object& o = objects.emplace_back();
        o.from = base + at;
        o.to = base + end;
        return {objects.size() - 1, end};
    }

    // The catalog the last /Root with a reference to a written object names.
    std::optional<long> rootCatalog() const
    {
        for (auto it = roots.rbegin(); it != roots.rend(); ++it) {
            std::size_t p = *it;
            if (const auto number = reference_at(s, p); number && numbers.count(*number))
                return number;
        }
        return std::nullopt;
    }

    // The kids of a /Kids array whose "[" stands at `at`: each reference, and each dictionary written
    // in the list itself; arrays inside the list are no kids. True when the list holds anything at all.
    bool list_kids(std::string_view text, std::size_t at, std::vector<long>& out)
    {
        std::size_t p = at + 1, start = 0;
        bool listed = false;
        for (int depth = 0;;) {
            const Token token = next_token(text, p, start);
            if (token == Token::end || (depth == 0 && token == Token::arrayClose))
                return listed;
            if (depth == 0 && token != Token::dictClose)
                listed = true;
            if (depth == 0 && token == Token::dictOpen) {
                const auto [kid, end] = direct(text, start);
                out.push_back(static_cast<long>(kid));
                p = end;
            } else if (token == Token::dictOpen || token == Token::arrayOpen) {
                ++depth;
            } else if (token == Token::dictClose || token == Token::arrayClose) {
                depth = std::max(depth - 1, 0);
            } else if (depth == 0 && token == Token::other) {
                std::size_t q = start;
                if (const auto kid = reference_at(text, q)) {
                    const auto it = numbers.find(*kid);
                    out.push_back(it == numbers.end() ? kUnwalkedPage : static_cast<long>(it->second));
                    p = q;
                }
            }
        }
    }

    // A node of the tree is a dictionary whose /Kids is an array, or names an array object, that lists
    // something; any other is a page, whatever its /Type. The root's empty array is a tree of no pages.
    void read(Object& o, std::size_t id, bool root)
    {
        o.read = true;
        o.list = &o.kids;
        const std::string_view text = body(id);
        const std::size_t at = entry_of(text, "/Kids");
        if (at == npos || at >= text.size())
            return;
        if (text[at] == '[') {
            o.node = list_kids(text, at, o.kids) || root;
            return;
        }
        // An array object that many nodes name is read once for all of them.
        std::size_t p = at;
        const auto array = reference_at(text, p);
        if (!array || !numbers.count(*array))
            return;
        const std::size_t named = numbers.at(*array);
        Object& a = objects[named];
        if (!a.arrayRead) {
            a.arrayRead = true;
            const std::string_view list = body(named);
            const std::size_t open = skip_white(list, 0);
            if (open < list.size() && list[open] == '[')
                a.arrayListed = list_kids(list, open, a.elements);
        }
        o.node = a.arrayListed || (root && is_array(named));
        if (o.node)
            o.list = &a.elements;
    }

    bool is_array(std::size_t id) const
    {
        const std::string_view list = body(id);
        const std::size_t open = skip_white(list, 0);
        return open < list.size() && list[open] == '[';
    }

    // The pages below object `id` at `depth`, as a reader that follows every listing finds them: a kid
    // listed twice gives its pages twice, a kid that leads back to a node above it gives none. Nothing
    // when the tree is deeper than any real one or the steps run out.
    std::optional<Count> walk(std::size_t id, std::size_t depth)
    {
        if (depth > kMaxDepth)
            return std::nullopt;
        Object& o = objects[id];
        if (!o.read)
            read(o, id, depth == 0);
        if (!o.node)
            return Count{1, 0, npos};
        if (o.onPath)
            return Count{0, 0, o.depth};
        if (o.counted) {
            if (depth + o.height > kMaxDepth)
                return std::nullopt;
            return Count{o.pages, o.height, npos};
        }
        o.onPath = true;
        o.depth = depth;
        Count c;
        bool followed = true;
        for (const long kid : *o.list) {
            if (++steps > kMaxSteps) {
                followed = false;
                break;
            }
            if (kid == kUnwalkedPage) {
                c.pages = std::min(c.pages + 1, kMaxLeaves + 1);
                continue;
            }
            const auto below = walk(static_cast<std::size_t>(kid), depth + 1);
            if (!below) {
                followed = false;
                break;
            }
            c.pages = std::min(c.pages + below->pages, kMaxLeaves + 1);
            c.height = std::max(c.height, below->height + 1);
            c.loop = std::min(c.loop, below->loop);
            if (c.pages > kMaxLeaves)
                break; // as good as infinite: the rest cannot change the answer
        }
        o.onPath = false;
        if (!followed)
            return std::nullopt;
        // No kid below led back to this node or above it: it stands on no loop, so every listing of it
        // finds the same pages.
        if (c.loop > depth) {
            o.counted = true;
            o.pages = c.pages;
            o.height = c.height;
        }
        return c;
    }
};

} // namespace

long declared_pages(const std::string& pdf)
{
    return PageTree(pdf).count();
}

} // namespace assembly_detail
