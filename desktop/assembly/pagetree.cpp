// The page tree of a PDF file followed through its text: objects are found by their "n g obj" headers,
// never through the cross-reference table.
#include "assembly/pagetree.h"

#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace assembly_detail
{

namespace
{

// A real page tree is a few levels deep; the library's own limit for nested content is 100.
constexpr std::size_t kMaxDepth = 100;
// Beyond this many leaves the count is as good as infinite: no document of ours has that many pages.
constexpr long kMaxLeaves = 10000000;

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

// Where the value of key `name` ("/Kids") begins in a dictionary's text; npos when the key is absent.
std::size_t value_of(std::string_view body, std::string_view name)
{
    for (std::size_t at = body.find(name); at != std::string_view::npos; at = body.find(name, at + 1)) {
        if (ends_token(body, at + name.size()))
            return skip_white(body, at + name.size());
    }
    return std::string_view::npos;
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
        const std::string_view text = body(*catalog);
        std::size_t at = value_of(text, "/Pages");
        if (at == std::string_view::npos)
            return -1;
        const auto root = reference_at(text, at);
        if (!root || !objects.count(*root))
            return -1;
        leaves = 0;
        return walk(*root, 0) ? leaves : -1;
    }

  private:
    std::string_view s;
    std::unordered_map<long, std::size_t> objects; // number -> where its body begins (the last one wins)
    std::vector<long> path;                        // the nodes above the one being walked
    long leaves = 0;

    // Every "n g obj" header outside stream data; an object written again later replaces the earlier one.
    void index()
    {
        std::size_t nextObj = s.find("obj"), nextStream = s.find("stream");
        while (nextObj != std::string_view::npos || nextStream != std::string_view::npos) {
            if (nextStream < nextObj) {
                const std::size_t at = nextStream;
                const bool keyword = at > 0 && (is_white(s[at - 1]) || s[at - 1] == '>') &&
                                     at + 6 < s.size() && (s[at + 6] == '\r' || s[at + 6] == '\n');
                if (!keyword) {
                    nextStream = s.find("stream", at + 6);
                    continue;
                }
                const std::size_t end = s.find("endstream", at + 6);
                if (end == std::string_view::npos)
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
        if (const auto number = number_at(s, q))
            objects[*number] = at + 3;
    }

    std::string_view body(long number) const
    {
        const std::size_t from = objects.at(number);
        const std::size_t end = s.find("endobj", from);
        return s.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from);
    }

    // The catalog the last /Root with a reference to a written object names.
    std::optional<long> rootCatalog() const
    {
        for (std::size_t at = s.rfind("/Root"); at != std::string_view::npos;
             at = at == 0 ? std::string_view::npos : s.rfind("/Root", at - 1)) {
            std::size_t p = at + 5;
            if (!ends_token(s, p))
                continue;
            if (const auto number = reference_at(s, p); number && objects.count(*number))
                return number;
        }
        return std::nullopt;
    }

    // The references of a /Kids value: an array, or a reference to an array object.
    std::vector<long> kids(std::string_view text, std::size_t at) const
    {
        std::vector<long> out;
        if (at < text.size() && text[at] != '[') {
            std::size_t p = at;
            const auto array = reference_at(text, p);
            if (!array || !objects.count(*array))
                return out;
            text = body(*array);
            at = skip_white(text, 0);
            if (at >= text.size() || text[at] != '[')
                return out;
        }
        if (at >= text.size())
            return out;
        const std::size_t end = text.find(']', at);
        const std::string_view list = text.substr(at + 1, end == std::string_view::npos ? 0 : end - at - 1);
        for (std::size_t p = skip_white(list, 0); p < list.size(); p = skip_white(list, p)) {
            std::size_t q = p;
            if (const auto kid = reference_at(list, q)) {
                out.push_back(*kid);
                p = q;
            } else {
                while (p < list.size() && !is_white(list[p]))
                    ++p;
            }
        }
        return out;
    }

    // A node of the tree: one with /Kids, or one whose /Type is /Pages.
    static bool is_node(std::string_view text)
    {
        if (value_of(text, "/Kids") != std::string_view::npos)
            return true;
        const std::size_t type = value_of(text, "/Type");
        return type != std::string_view::npos && text.compare(type, 6, "/Pages") == 0 &&
               ends_token(text, type + 6);
    }

    // False when the tree cannot be followed.
    bool walk(long number, std::size_t depth)
    {
        if (depth > kMaxDepth)
            return false;
        const std::string_view text = body(number);
        if (!is_node(text)) {
            ++leaves;
            return true;
        }
        // A node that stands above itself is not walked again: a reader takes no page from the loop.
        for (long above : path)
            if (above == number)
                return true;
        const std::size_t at = value_of(text, "/Kids");
        if (at == std::string_view::npos)
            return true;
        path.push_back(number);
        for (long kid : kids(text, at)) {
            if (leaves > kMaxLeaves)
                break;
            if (!objects.count(kid)) {
                ++leaves; // listed, and not in the file: a page a reader cannot show
                continue;
            }
            if (!walk(kid, depth + 1)) {
                path.pop_back();
                return false;
            }
        }
        path.pop_back();
        return true;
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
