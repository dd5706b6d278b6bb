#include "platform/files.h"
#include "retrieval/national/hosts.h"
#include "retrieval/national/skeleton.h"
#include "retrieval/national/text.h"
#include "retrieval/retrievers.h"
#include "shell/default_download.h"
#include "shell/form1.h"

namespace
{

std::string lower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

const char* const kSearchPath =
    "/brevet/cgi-bin/"
    "BRVinpi.cgi?_Action=FICHBREV&_NumPage=1&_TypeRech=RECHNUMB&_PortRech=&_SeleBrev=&_PrevAct=LISTBREV"
    "&_NumPag2=1&_TypeVisu=RECHERCHE&_NumBrevt=0000001&_Question=";

} // namespace

void inpi_download(Form1& f, std::string& patR, std::string& RefR)
{
    Retrieval r(f, patR, RefR);
    skeleton::begin(r, {300, " (INPI France)", " Checking if patent exists"});

    const std::string searchUrl =
        skeleton::request_url(hosts::kInpi, kSearchPath + skeleton::url_value(patR));
    f.Inet1.URL = searchUrl;
    const skeleton::ReplyWatch searchWatch(f.Inet1);
    skeleton::LookupReply search;
    if (!f.jobCancelled)
        search = skeleton::lookup_request(f.Inet1, searchUrl);

    if (search.tellsNothing()) {
        // The office is the authority for its numbers: a search it did not answer is its own failure.
        r.result = searchWatch.record("INPI");
        skeleton::status(f, patR + " - " + r.result);
        return skeleton::result_and_log(r);
    }
    const std::string& reply = search.page;
    const std::size_t at = search.says == skeleton::LookupReply::Says::page
                               ? lower(reply).find("/brevet/pdf/")
                               : std::string::npos;
    if (at == std::string::npos) {
        // The office lacks it as a publication of its own: the other sources are the default retriever's,
        // and so is the record.
        default_download(f, patR, RefR);
        return;
    }
    const std::string link = rtext::cut_before(reply.substr(at), "\"");

    if (!skeleton::cached_document(r, " Retrieved from cache")) {
        skeleton::status(f, patR + " Downloading the document please wait! ");
        const auto bytes = skeleton::document_request(
            f.Inet1, skeleton::request_url(hosts::kInpi, skeleton::url_link(link)));
        // An error page or an empty reply is no document: it is reported, and an earlier file stays.
        const skeleton::Stored stored =
            bytes ? skeleton::store_document(r.document(), *bytes) : skeleton::Stored::rejected;
        if (stored == skeleton::Stored::unwritten)
            r.result = skeleton::write_failure(patR);
        else if (stored != skeleton::Stored::document)
            r.result = skeleton::download_failure(patR);
        else
            r.result = "Downloaded (INPI)";
        skeleton::status(f, "Tessarindle");
    }
    skeleton::result_and_log(r);
}
