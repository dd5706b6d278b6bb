// The national retrievers' rules over any reply or number: summary pages, search pages, dossier pages,
// the numbers that become request paths, and where a fetched document's header stands.
#include <cstddef>
#include <cstdint>
#include <string>

#include "retrieval/national/cipo.h"
#include "retrieval/national/depatis.h"
#include "retrieval/national/document_check.h"
#include "retrieval/national/epoline.h"
#include "retrieval/national/ipaustralia.h"
#include "retrieval/national/rupto.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::string office = cipo_office_number(input);
    (void)cipo_document_key(input, office);
    (void)cipo_document_key(input, "1234567");
    const IpAustraliaNumber n = ipaustralia_number(input);
    (void)ipaustralia_search_path(n);
    (void)ipaustralia_count_text(input);
    (void)ipaustralia_document_link(input);
    const FileWrapperSelection s = epoline_selection(input);
    if (s.pageTotal < 0 || s.selection.empty())
        __builtin_trap();
    (void)epoline_book_path(input, s);
    const DepatisNumber d = depatis_number(input);
    if (d.country.size() > 2)
        __builtin_trap();
    (void)rupto_path(rupto_office_number(input));
    const std::size_t header = skeleton::pdf_header_at(input);
    if (header != std::string::npos &&
        (header + 5 > skeleton::kPdfHeaderWindow || input.compare(header, 5, "%PDF-") != 0))
        __builtin_trap();
    return 0;
}
