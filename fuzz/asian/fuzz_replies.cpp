// Replies of the Chinese and Korean servers and the relay: every reading ends, and what it gives for a
// URL holds nothing that could change the URL's structure once encoded.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "retrieval/asian/cnmt.h"
#include "retrieval/asian/jp_translation.h"
#include "retrieval/asian/kipris.h"
#include "retrieval/asian/sipo.h"
#include "retrieval/national/skeleton.h"

namespace
{

void encoded_safely(const std::string& value)
{
    for (unsigned char c : skeleton::url_value(value))
        if (c <= 0x20 || c >= 0x7f || c == '&' || c == '#')
            std::abort();
    for (unsigned char c : CN_UrlEncode(value))
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '%' ||
              c == '+'))
            std::abort();
}

// Valid UTF-8 only: the decoder's output decodes to itself, less the one leading byte-order mark that
// decoding takes for a signature (a second mark in the input is a character and stays in the output).
void valid_utf8(const std::string& text)
{
    const std::string bom = "\xEF\xBB\xBF";
    const std::string unsigned_text = text.compare(0, 3, bom) == 0 ? text.substr(3) : text;
    if (CN_ConvertUtf8BytesToString(text) != unsigned_text)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string reply(reinterpret_cast<const char*>(data), size);

    const SipoSearchValues v = sipo_search_values(reply);
    for (const std::string* s : {&v.seg3, &v.dirno, &v.express, &v.libname, &v.fileno})
        encoded_safely(*s);
    const int pages = sipo_page_count(v.seg3, reply);
    if (pages < 0)
        std::abort();
    encoded_safely(sipo_search_path(sipo_office_number(reply)));

    encoded_safely(kipris_application_number(reply));
    encoded_safely(kipris_lookup_key(reply));

    const std::string text = CN_ConvertUtf8BytesToString(reply);
    valid_utf8(text);
    const CnmtNumber n = cnmt_split_number(text);
    if (n.kind.size() + n.search.size() > text.size())
        std::abort();
    encoded_safely(cnmt_translation_link(text, n.kind));
    const std::string biblio = cnmt_biblio_part(text);
    if (biblio.size() > text.size())
        std::abort();

    (void)espace2jpo(reply);
    (void)clean_jpo_translation(reply);
    encoded_safely(URLEncode(reply));
    return 0;
}
