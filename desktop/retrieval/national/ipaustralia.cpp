/*
 * Finds an Australian patent or application by number and fetches its full document PDF.
 * ipaustralia_number decides the kind of number, ipaustralia_search_path builds the simple search,
 * and the count and link helpers read the "Full Document" entry of the search reply.
 * ipaustralia_download normalises the number, tries the cache, then searches, downloads and
 * stores. After that it checks the size of a freshly stored file.
 */
#include "retrieval/national/ipaustralia.h"

#include "assembly/assembly.h"
#include "platform/files.h"
#include "retrieval/national/hosts.h"
#include "retrieval/national/skeleton.h"
#include "retrieval/national/text.h"
#include "retrieval/retrievers.h"
#include "shell/form1.h"

namespace
{

constexpr std::int64_t kMinimumDocument = 800;
const char* const kMarker = "\">Full Document";

} // namespace

IpAustraliaNumber ipaustralia_number(const std::string& patR)
{
    // The part of patR past its leading characters is kept, without surrounding blanks.
    IpAustraliaNumber n;
    n.officeNumber = rtext::trim(rtext::mid(patR, 3));
    // A leading "A" marks an application and is dropped. Without it, a number longer than 8
    // characters is also treated as one: "2005123456" is an application, "712345" a serial.
    if (rtext::starts_with(n.officeNumber, "A")) {
        n.officeNumber = rtext::trim(n.officeNumber.substr(1));
        n.application = true;
    } else {
        n.application = n.officeNumber.size() > 8;
    }
    return n;
}

std::string ipaustralia_search_path(const IpAustraliaNumber& n)
{
    return std::string("/aub/aub_pages_1.process_simple_search?") +
           (n.application ? "p_application_no=" : "p_serial_no=") + skeleton::url_value(n.officeNumber) +
           "&p_procedure=paint_simple_search";
}

std::string ipaustralia_count_text(const std::string& reply)
{
    // The count is the text between the first "[" and "]" after the entry: "[12]" gives "(12
    // pages)". With no "]" the rest of the reply is taken.
    const std::size_t at = reply.find("Full Document</A>");
    if (at == std::string::npos)
        return "";
    const std::size_t open = reply.find('[', at);
    if (open == std::string::npos)
        return "";
    const std::size_t close = reply.find(']', open + 1);
    return "(" + reply.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1) +
           " pages)";
}

std::string ipaustralia_document_link(const std::string& reply)
{
    // The link runs from the first "pdf/" in all the text before the marker, not the last one.
    const std::string before = rtext::cut_before(reply, kMarker);
    const std::size_t at = before.find("pdf/");
    return at == std::string::npos ? std::string() : before.substr(at);
}

void ipaustralia_download(Form1& f, std::string& patR, std::string& RefR)
{
    Retrieval r(f, patR, RefR);
    skeleton::transfer_settings(f.Inet1, 300);
    skeleton::access_type(f.Inet1);
    skeleton::folders(r);
    skeleton::reference_folder(r);
    // Upper-casing comes before parsing, so a leading "a" is also read as the application mark.
    patR = rtext::remove_all(rtext::upper(patR), "-");
    const IpAustraliaNumber number = ipaustralia_number(patR);
    skeleton::number_cleanup(
        r, {300, " (Australia)",
            number.application ? " Checking if patent application exists" : " Checking if patent exists"});
    // A cached document ends the retrieval before any request is made.
    if (skeleton::cached_in_place(r, " Retrieved from cache"))
        return skeleton::result_and_log(r);

    const std::string searchUrl = skeleton::request_url(hosts::kIpAustralia, ipaustralia_search_path(number));
    f.Inet1.URL = searchUrl;
    const skeleton::ReplyWatch searchWatch(f.Inet1);
    skeleton::LookupReply search;
    if (!f.jobCancelled)
        search = skeleton::lookup_request(f.Inet1, searchUrl);
    const std::string& reply = search.page;

    // The size test is for the bytes this retrieval fetched.
    bool took = false;
    if (search.tellsNothing()) {
        r.result = searchWatch.record("Australian", patR + " Timeout @ the Australian server",
                                      patR + " Server error @ the Australian server");
    } else {
        std::string countText, link;
        // Setting the result here is what skips the download below.
        if (!rtext::contains(reply, kMarker)) {
            r.result = patR + " (Patent not found) ";
            skeleton::status(f, r.result);
        } else {
            countText = ipaustralia_count_text(reply);
            link = ipaustralia_document_link(reply);
        }
        if (f.fpTicked())
            patR = "FP_" + patR;
        if (!skeleton::cache_test(r, " Retrieved from cache")) {
            if (r.result.empty()) {
                skeleton::status(f, patR + " Downloading document please wait! " + countText);
                std::optional<std::string> bytes;
                // With no link, bytes stays empty and the result becomes a download failure.
                if (!link.empty())
                    bytes = skeleton::document_request(
                        f.Inet1,
                        skeleton::request_url(hosts::kIpAustralia, "/aub/" + skeleton::url_link(link)));
                const skeleton::Stored stored =
                    bytes ? skeleton::store_document(r.document(), *bytes) : skeleton::Stored::rejected;
                if (stored == skeleton::Stored::unwritten)
                    r.result = skeleton::write_failure(patR);
                else if (stored != skeleton::Stored::document)
                    r.result = skeleton::download_failure(patR);
                // took is set only for a file stored by this call, never for one found in the
                // cache.
                took = stored == skeleton::Stored::document;
            }
            skeleton::status(f, "Tessarindle");
        }
    }

    const std::int64_t length = file_length(r.document());
    // A stored file under 800 bytes is deleted and reported as a download failure. A negative
    // length means none could be read, so the check is skipped.
    if (took && length >= 0 && length < kMinimumDocument) {
        r.result = skeleton::download_failure(patR);
        delete_file(r.document());
    }
    skeleton::result_and_log(r);
}
