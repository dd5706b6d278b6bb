// Granted French documents: the maker's lookup server lists the addresses of the page files; the first
// page of each goes into one new document.
#include <vector>

#include "assembly/marqel.h"
#include "platform/files.h"
#include "platform/hosts.h"
#include "retrieval/lookup/reply_link.h"
#include "retrieval/national/skeleton.h"
#include "retrieval/national/text.h"
#include "retrieval/retrievers.h"
#include "shell/form1.h"

namespace
{

std::vector<std::string> split_crlf(const std::string& text)
{
    std::vector<std::string> lines(1);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 2, "\r\n") == 0) {
            lines.emplace_back();
            ++i;
        } else {
            lines.back() += text[i];
        }
    }
    return lines;
}

} // namespace

std::string frbdoc_download(Form1& f, std::string& patR, const std::string& targetPath,
                            const std::string& tempPrefix)
{
    if (skeleton::is_document(targetPath)) {
        f.inf(patR + " Downloaded from cache");
        return targetPath;
    }
    skeleton::proxy_account(f.Inet1);
    const std::string key = rtext::right(patR, 1) == "B" ? patR + "1" : patR;
    f.Inet1.RequestTimeout = 60;

    // A lookup that failed or came back empty notes nothing; the default retriever weighs what its servers
    // said of the number.
    const skeleton::ReplyWatch watch(f.Inet1);
    const skeleton::LookupReply answer = skeleton::lookup_request(
        f.Inet1, skeleton::request_url(hosts::kLookup, "/frbdoc.asp?pn=" + skeleton::url_value(key)));
    if (answer.tellsNothing()) {
        f.inf(patR + " " + watch.record("Quorvane"));
        return "";
    }
    if (!rtext::contains(answer.page, key)) {
        f.inf(patR + " Patent not found (Espacenet site)");
        return "";
    }
    const std::vector<std::string> lines = split_crlf(answer.page);

    // Every address the server listed is a part of the document: one that does not arrive whole leaves
    // no document, and the parts after it are not asked for.
    const std::string joined = skeleton::temporary_beside(targetPath);
    const marqel::Handle doc = marqel::docNew(joined);
    skeleton::Stored outcome = doc != 0              ? skeleton::Stored::document
                               : marqel::available() ? skeleton::Stored::unwritten
                                                     : skeleton::Stored::rejected;
    int parts = 0;
    for (std::size_t i = 0; i < lines.size() && outcome == skeleton::Stored::document; ++i) {
        if (rtext::trim(lines[i]).empty())
            continue;
        const std::string part = tempPrefix + key + std::to_string(i) + ".pdf";
        // The page addresses go out as the server gives them; the proxy account travels with Inet1.
        const auto bytes = skeleton::document_request(f.Inet1, lookup::proxied_request("http://" + lines[i]));
        outcome = bytes ? skeleton::store_piece(part, *bytes) : skeleton::Stored::rejected;
        if (outcome == skeleton::Stored::document) {
            marqel::docMerge(doc, part, 1, 1);
            ++parts;
        }
        delete_file(part);
    }
    if (doc && !marqel::docRelease(doc) && outcome == skeleton::Stored::document && parts > 0)
        outcome = skeleton::Stored::unwritten;

    // One page of each part, and at least one part.
    if (outcome != skeleton::Stored::document || parts == 0)
        delete_file(joined);
    if (outcome == skeleton::Stored::document)
        outcome = skeleton::commit_document(joined, targetPath, parts);
    if (outcome == skeleton::Stored::document) {
        f.inf(patR + " Done (FR Espacenet site)");
        return targetPath;
    }
    // The default retriever records the miss: the server listed the document, so it did not come whole
    // or could not be written.
    f.routeResult = outcome == skeleton::Stored::unwritten ? skeleton::write_failure(patR)
                                                           : skeleton::download_failure(patR);
    f.inf(patR + " Patent not found (FR Espacenet site)");
    return "";
}
