// The bookmark writer's reading of a file. Input: the bookmark list, a line feed, the file's bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "assembly/bookmark.h"

namespace
{

void require(bool ok)
{
    if (!ok)
        __builtin_trap();
}

bool digits_at(const std::string& s, std::size_t at, std::size_t n)
{
    if (at + n > s.size())
        return false;
    for (std::size_t i = at; i < at + n; ++i)
        if (s[i] < '0' || s[i] > '9')
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t nl = input.find('\n');
    const std::string list = nl == std::string::npos ? std::string() : input.substr(0, nl);
    const std::string file = nl == std::string::npos ? input : input.substr(nl + 1);

    const auto out = assembly_detail::add_outline(file, "FUZZ (1)", list, nullptr);
    if (!out)
        return 0;
    // The new section is where the new "startxref" says, and every entry in use points at its header.
    const std::size_t sx = out->rfind("startxref\r\n");
    require(sx != std::string::npos);
    const std::size_t x = std::stoul(out->substr(sx + 11));
    require(out->compare(x, 8, "xref\r\n0 ") == 0);
    const std::size_t count = std::stoul(out->substr(x + 8));
    std::size_t p = out->find("\r\n", x + 8) + 2;
    for (std::size_t n = 0; n < count; ++n, p += 20) {
        require(digits_at(*out, p, 10) && out->compare(p + 18, 2, "\r\n") == 0);
        if ((*out)[p + 17] == 'n') {
            require(digits_at(*out, p + 11, 5));
            const std::string head =
                std::to_string(n) + " " + std::to_string(std::stoul(out->substr(p + 11, 5))) + " obj";
            require(out->compare(std::stoul(out->substr(p, 10)), head.size(), head) == 0);
        }
    }
    require(out->compare(p, 9, "trailer\r\n") == 0);
    return 0;
}
