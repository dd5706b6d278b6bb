// Japanese documents through the maker's lookup server, which names the document's address.
#include "assembly/assembly.h"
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

void jpo_download(Form1& f, std::string& patR, std::string& RefR)
{
    Retrieval r(f, patR, RefR);
    const RetrieverSetup setup{300, " (JPO)", " Checking if patent exists"};
    skeleton::begin(r, setup);
    skeleton::status(f, patR + setup.firstStatus, 4);
    const std::string document = r.document();

    bool have = skeleton::cache_test(r, " Retrieved from cache");
    if (!have) {
        const auto reply = skeleton::text_reply_request(
            f.Inet1, skeleton::request_url(hosts::kLookup, "/jp.asp?pn=" + skeleton::url_value(patR)));
        f.scratchText = reply ? *reply : std::string();
        const std::string link = lookup::reply_link(f.scratchText);
        if (!link.empty()) {
            skeleton::status(f, patR + " Downloading", 2);
            f.Inet1.URL = link;
            const auto bytes = skeleton::document_request(f.Inet1, lookup::proxied_request(link));
            // The header test is the acceptance rule's, which also finds a header after a byte-order mark.
            const skeleton::Stored stored =
                bytes && bytes->size() >= static_cast<std::size_t>(kMinimumDocument)
                    ? skeleton::store_document(document, *bytes)
                    : skeleton::Stored::rejected;
            have = stored == skeleton::Stored::document;
            // A miss is the caller's to record: the lookup named the document, so it says the document
            // did not come whole or could not be written.
            if (!have)
                f.routeResult = stored == skeleton::Stored::unwritten ? skeleton::write_failure(patR)
                                                                      : skeleton::download_failure(patR);
        }
        f.DoEvents(3);
        skeleton::status(f, " Tessarindle Desktop");
    }

    // Only a document left in the output folder is logged; a miss is left to the caller's chain.
    if (f.jobCancelled) {
        skeleton::status(f, "Job cancelled");
    } else if (have) {
        r.result = "Downloaded (" + pdfnumpages(document) + " )";
        f.writelog(patR, RefR, r.result);
    }
    f.setCaption(kIdleCaption);
}
