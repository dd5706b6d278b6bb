// EP documents whole from the publication server, whose address the maker's lookup server names.
#include "platform/files.h"
#include "platform/hosts.h"
#include "retrieval/lookup/reply_link.h"
#include "retrieval/national/skeleton.h"
#include "retrieval/national/text.h"
#include "retrieval/retrievers.h"
#include "shell/form1.h"

namespace
{

constexpr std::int64_t kMinimumDocument = 850;

} // namespace

std::string pubserver_download(Form1& f, std::string& patR, const std::string& targetPath, const std::string&)
{
    if (skeleton::is_document(targetPath)) {
        f.inf(patR + " Downloaded from cache");
        return targetPath;
    }
    skeleton::proxy_account(f.Inet1);
    f.Inet1.RequestTimeout = 60;

    f.inf(patR + " Checking if patent exists");
    // A lookup that failed or came back empty notes nothing; the default retriever weighs what its servers
    // said of the number.
    const skeleton::ReplyWatch watch(f.Inet1);
    const skeleton::LookupReply answer = skeleton::lookup_request(
        f.Inet1,
        skeleton::request_url(hosts::kLookup, "/ps.asp?PN=" + skeleton::url_value(rtext::upper(patR))));
    if (answer.tellsNothing()) {
        f.inf(patR + " " + watch.record("Quorvane"));
        return "";
    }
    const std::string link = lookup::reply_link(answer.page);
    if (link.empty()) {
        f.inf(patR + " Patent not found");
        return "";
    }
    f.Inet1.URL = link;
    f.DoEvents(3);
    f.view.setStatus(patR + " downloading");

    // The size test stays; the acceptance rule takes the place of the "%PDF" test at the start.
    const auto bytes = skeleton::document_request(f.Inet1, lookup::proxied_request(link));
    const skeleton::Stored stored = bytes && bytes->size() >= static_cast<std::size_t>(kMinimumDocument)
                                        ? skeleton::store_document(targetPath, *bytes)
                                        : skeleton::Stored::rejected;
    if (stored != skeleton::Stored::document) {
        // The lookup named the document: the default retriever's record says it did not come whole or
        // could not be written, never that it does not exist.
        f.routeResult = stored == skeleton::Stored::unwritten ? skeleton::write_failure(patR)
                                                              : skeleton::download_failure(patR);
        f.inf(patR + " Patent not found");
        return "";
    }
    f.inf(patR + " Patent downloaded (Publication server)");
    return targetPath;
}
