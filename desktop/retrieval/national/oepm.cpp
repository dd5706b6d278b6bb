/*
 * Fetches a Spanish document in two requests: the lookup host is asked about the number, and the
 * document link is taken from its reply and requested from the office host. The result text
 * carries each decision. A lookup with no answer records the unanswered request, and a reply
 * without "/pdf/" records not found. Only an empty result leads to the download. A fetched
 * document is stored only when accepted, so a failed fetch leaves any earlier file, and
 * result_and_log ends every path.
 */
#include "assembly/assembly.h"
#include "platform/files.h"
#include "retrieval/national/hosts.h"
#include "retrieval/national/skeleton.h"
#include "retrieval/national/text.h"
#include "retrieval/retrievers.h"
#include "shell/form1.h"

void oepm_download(Form1& f, std::string& patR, std::string& RefR)
{
    Retrieval r(f, patR, RefR);
    const RetrieverSetup setup{300, " (Spain)", " Checking if patent exists"};
    skeleton::transfer_settings(f.Inet1, setup.timeout);
    skeleton::access_type(f.Inet1);
    skeleton::folders(r);
    skeleton::reference_folder(r);
    skeleton::temp_prefix(r);
    // These are the steps that begin runs, in the same order, with one extra pass of events
    // between the temp prefix and the number clean-up.
    f.DoEvents(1);
    skeleton::number_cleanup(r, setup);
    skeleton::status(f, patR + setup.firstStatus, 4);
    // On a hit the lookup is skipped, and patR keeps the FP_ name that was found, so the log names
    // that file.
    if (skeleton::cached_in_place(r, " Retrieved from cache"))
        return skeleton::result_and_log(r);

    const std::string lookupUrl =
        skeleton::request_url(hosts::kLookup, "/espdf.asp?pn=" + skeleton::url_value(patR));
    f.Inet1.URL = lookupUrl;
    const skeleton::ReplyWatch lookupWatch(f.Inet1);
    skeleton::LookupReply lookup;
    // A cancelled job sends no lookup, and lookup keeps its default value.
    if (!f.jobCancelled)
        lookup = skeleton::lookup_request(f.Inet1, lookupUrl);
    const std::string& reply = lookup.page;

    std::string documentUrl;
    const std::size_t at = reply.find("/pdf/");
    if (lookup.tellsNothing()) {
        // No answer says nothing of the document.
        r.result = lookupWatch.record("Spanish");
    } else if (at == std::string::npos) {
        r.result = " (Spain) (Patent not found)";
    } else {
        // Example: a reply holding "/pdf/ES1.pdf" followed by a quote gives the link
        // "/pdf/ES1.pdf", which is cut at the quote and prefixed with the office host.
        documentUrl = skeleton::request_url(hosts::kOepm,
                                            skeleton::url_link(rtext::cut_before(reply.substr(at), "\"")));
    }

    if (!r.result.empty()) {
        skeleton::status(f, r.result);
    } else {
        // cached_in_place restored the plain number on its miss, so the FP_ prefix is put back
        // here for the cache test and the stored name.
        if (f.fpTicked())
            patR = "FP_" + patR;
        if (!skeleton::cache_test(r, " Retrieved from cache")) {
            skeleton::status(f, patR + " Downloading document please wait! ");
            const auto bytes = skeleton::document_request(f.Inet1, documentUrl);
            // An error page or an empty reply is no document: it is reported, and an earlier file stays.
            const skeleton::Stored stored =
                bytes ? skeleton::store_document(r.document(), *bytes) : skeleton::Stored::rejected;
            // unwritten is tested first, so a disk failure is reported as a write failure and not
            // as a failed download.
            if (stored == skeleton::Stored::unwritten)
                r.result = skeleton::write_failure(patR);
            else if (stored != skeleton::Stored::document)
                r.result = skeleton::download_failure(patR);
            skeleton::status(f, "Tessarindle");
        }
    }
    skeleton::result_and_log(r);
}
