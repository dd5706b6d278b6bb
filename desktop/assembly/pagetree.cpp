// The page tree of a PDF file followed through its text: objects are found by their "n g obj" headers,
// never through the cross-reference table.
#include "assembly/pagetree.h"

#include <algorithm>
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
// A kid that counts as a page without a walk: one the file lacks, or a dictionary written in the list.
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

// Where the value of key `name` ("/Pages") begins in a dictionary's text; npos when the key is absent.
std::size_t value_of(std::string_view body, std::string_view name)
{
    for (std::size_t at = body.find(name); at != npos; at = body.find(name, at + 1)) {
        if (ends_token(body, at + name.size()))
            return skip_white(body, at + name.size());
    }
    return npos;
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

// The name that stands at `at`, or nothing.
std::string_view name_at(std::string_view s, std::size_t at)
{
    std::size_t start = 0;
    return next_token(s, at, start) == Token::name ? s.substr(start, at - start) : std::string_view();
}

class PageTree
{
  public:
    explicit PageTree(std::string_view pdf) : s(pdf) { index(); }

    long count()
    {
        const auto catalog = rootCatalog();
        if (!catalog)
            return -1;
        const std::string_view text = body(numbers.at(*catalog));
        std::size_t at = value_of(text, "/Pages");
        if (at == npos)
            return -1;
        const auto root = reference_at(text, at);
        if (!root || !numbers.count(*root))
            return -1;
        const auto counted = walk(numbers.at(*root), 0);
        if (steps > kMaxSteps)
            return kMaxLeaves + 1;
        return counted ? counted->pages : -1;
    }

  private:
    struct Object {
        std::size_t from = 0; // where its body begins (the last header of its number wins)
        bool read = false;    // what it is, and its kids, have been read
        bool node = false;
        std::vector<long> kids; // listed in its own /Kids: indexes into objects, or kUnwalkedPage
        const std::vector<long>* list = nullptr; // its kids: kids, or the elements of the array /Kids names
                                                 // (objects never move once the text is indexed)
        bool arrayRead = false;                  // as an array object that /Kids names: its elements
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
    std::vector<Object> objects;
    std::vector<std::size_t> headers; // where each header begins, in text order
    std::vector<std::size_t> ends;    // where each "endobj" begins, in text order
    long steps = 0;

    // Every "n g obj" header outside stream data; an object written again later replaces the earlier one.
    void index()
    {
        for (std::size_t at = s.find("endobj"); at != npos; at = s.find("endobj", at + 6))
            ends.push_back(at);
        std::size_t nextObj = s.find("obj"), nextStream = s.find("stream");
        while (nextObj != npos || nextStream != npos) {
            if (nextStream < nextObj) {
                const std::size_t at = nextStream;
                const bool keyword = at > 0 && (is_white(s[at - 1]) || s[at - 1] == '>') &&
                                     at + 6 < s.size() && (s[at + 6] == '\r' || s[at + 6] == '\n');
                if (!keyword) {
                    nextStream = s.find("stream", at + 6);
                    continue;
                }
                const std::size_t end = s.find("endstream", at + 6);
                if (end == npos)
                    return;
                nextObj = s.find("obj", end + 9);
                nextStream = s.find("stream", end + 9);
                continue;
            }
            header(nextObj);
            nextObj = s.find("obj", nextObj + 3);
        }
    }

    void header(std::size_t at)
    {
        if (!ends_token(s, at + 3) || at == 0 || !is_white(s[at - 1]))
            return;
        std::size_t p = at;
        while (p > 0 && is_white(s[p - 1]))
            --p;
        const std::size_t genEnd = p;
        while (p > 0 && is_digit(s[p - 1]))
            --p;
        if (p == genEnd || p == 0 || !is_white(s[p - 1]))
            return;
        while (p > 0 && is_white(s[p - 1]))
            --p;
        const std::size_t numEnd = p;
        while (p > 0 && is_digit(s[p - 1]))
            --p;
        if (p == numEnd || numEnd - p > 9 || (p > 0 && !is_white(s[p - 1]) && !is_delimiter(s[p - 1])))
            return;
        std::size_t q = p;
        const auto number = number_at(s, q);
        if (!number)
            return;
        headers.push_back(p);
        const auto [it, fresh] = numbers.try_emplace(*number, objects.size());
        if (fresh)
            objects.emplace_back();
        objects[it->second].from = at + 3;
    }

    // An object's text: up to its "endobj", or up to the next header when that comes first.
    std::string_view body(std::size_t id) const
    {
        const std::size_t from = objects[id].from;
        const auto end = std::lower_bound(ends.begin(), ends.end(), from);
        const auto next = std::lower_bound(headers.begin(), headers.end(), from);
        const std::size_t to =
            std::min(end == ends.end() ? s.size() : *end, next == headers.end() ? s.size() : *next);
        return s.substr(from, to - from);
    }

    // The catalog the last /Root with a reference to a written object names.
    std::optional<long> rootCatalog() const
    {
        for (std::size_t at = s.rfind("/Root"); at != npos; at = at == 0 ? npos : s.rfind("/Root", at - 1)) {
            std::size_t p = at + 5;
            if (!ends_token(s, p))
                continue;
            if (const auto number = reference_at(s, p); number && numbers.count(*number))
                return number;
        }
        return std::nullopt;
    }

    // The kids of a /Kids array whose "[" stands at `at`: each reference, and each dictionary written
    // in the list itself, which is a page; arrays inside the list are no kids.
    void list_kids(std::string_view text, std::size_t at, std::vector<long>& out) const
    {
        std::size_t p = at + 1, start = 0;
        for (int depth = 0;;) {
            const Token token = next_token(text, p, start);
            if (token == Token::end || (depth == 0 && token == Token::arrayClose))
                return;
            if (token == Token::dictOpen || token == Token::arrayOpen) {
                if (depth++ == 0 && token == Token::dictOpen)
                    out.push_back(kUnwalkedPage);
            } else if (token == Token::dictClose || token == Token::arrayClose) {
                --depth;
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

    // A node of the tree: a dictionary with /Kids, or one whose /Type is /Pages; a /Type of /Page makes a
    // leaf whatever else the dictionary holds. A node's kids: its /Kids array, or the array object that
    // /Kids names.
    void read(Object& o, std::size_t id)
    {
        o.read = true;
        o.list = &o.kids;
        const std::string_view text = body(id);
        const std::size_t type = entry_of(text, "/Type");
        const std::string_view kind = type == npos ? std::string_view() : name_at(text, type);
        if (kind == "/Page")
            return;
        const std::size_t at = entry_of(text, "/Kids");
        o.node = at != npos || kind == "/Pages";
        if (at == npos || at >= text.size())
            return;
        if (text[at] == '[') {
            list_kids(text, at, o.kids);
            return;
        }
        // An array object that many nodes name is read once for all of them.
        std::size_t p = at;
        const auto array = reference_at(text, p);
        if (!array || !numbers.count(*array))
            return;
        const std::size_t named = numbers.at(*array);
        Object& a = objects[named];
        o.list = &a.elements;
        if (a.arrayRead)
            return;
        a.arrayRead = true;
        const std::string_view list = body(named);
        const std::size_t open = skip_white(list, 0);
        if (open < list.size() && list[open] == '[')
            list_kids(list, open, a.elements);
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
            read(o, id);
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
    // Objects kept in compressed streams are invisible in the text; such a tree is not followed.
    if (pdf.find("/ObjStm") != std::string::npos)
        return -1;
    return PageTree(pdf).count();
}

} // namespace assembly_detail
