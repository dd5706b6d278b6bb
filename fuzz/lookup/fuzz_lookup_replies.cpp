// Replies of the lookup servers and of Espacenet: every reading ends, a document link is one https
// address without blanks or line ends, and the request made from it carries no credentials.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "retrieval/lookup/pdfdoc.h"
#include "retrieval/lookup/reply_link.h"
#include "retrieval/lookup/wipo.h"

namespace
{

void check(bool ok)
{
    if (!ok)
        std::abort();
}

void request_carries_no_credentials(const std::string& link)
{
    const std::string scheme = link.rfind("https://", 0) == 0 ? "https://" : "http://";
    const std::string url = lookup::proxied_request(link);
    if (link.rfind(scheme, 0) != 0)
        return;
    check(url.rfind(scheme, 0) == 0);
    const std::string rest = url.substr(scheme.size());
    const std::size_t end = rest.find_first_of("/?#");
    check(rest.substr(0, end).find('@') == std::string::npos);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string reply(reinterpret_cast<const char*>(data), size);

    const std::string link = lookup::reply_link(reply);
    if (!link.empty()) {
        check(link.rfind("https://", 0) == 0);
        check(link.find_first_of(" \r\n\t") == std::string::npos);
        request_carries_no_credentials(link);
    }
    request_carries_no_credentials("http://" + reply);

    const WipoRecord rec = parse_wipo_record(reply);
    for (const std::string& location : rec.locations) {
        check(location.find("\r\n") == std::string::npos);
        request_carries_no_credentials("http://" + location);
    }

    const int pages = espacenet_page_count(reply);
    check(pages == kEspacenetTooManyPages || (pages >= -1 && pages <= kMaxEspacenetPages));
    const std::string key = espacenet_kind_key(reply, "EP1234567", "B1");
    check(key.empty() || key.rfind("EP1234567&DOC=", 0) == 0);
    // The key before the years is the number or an EP key of nine; each two-digit year "WO04" to "WO09"
    // in it grows by two characters, and none is left.
    const std::string number = reply.substr(0, 64);
    const EspacenetKey k = espacenet_key(number);
    const std::size_t before = std::max<std::size_t>(9, number.size());
    check(k.key.size() <= before + before / 2);
    for (int year = 4; year <= 9; ++year)
        check(k.key.find("WO0" + std::to_string(year)) == std::string::npos);
    return 0;
}
