// International applications: a record of download locations from the second lookup server, each
// location fetched, checked through the library and kept in the output folder.
#include "retrieval/lookup/wipo.h"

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

constexpr int kLookupTimeout = 9999; // the lookup may take the server a long time
constexpr int kLastRetry = 5;        // a location gets tries 0 to kLastRetry + 1
constexpr std::int64_t kMinimumDocument = 850;

// The first 300 bytes of a reply, or all but its last byte when it is no longer than that.
std::string head_of(const std::string& bytes)
{
    if (bytes.empty())
        return "";
    return bytes.size() > 300 ? bytes.substr(0, 300) : bytes.substr(0, bytes.size() - 1);
}

} // namespace

std::string wipo_lookup_path(const std::string& PN)
{
    std::string query;
    const std::size_t a = PN.find('A');
    if (a != std::string::npos) {
        query = skeleton::url_value(PN.substr(0, a)) + "&KD=" + skeleton::url_value(PN.substr(a));
    } else {
        query = skeleton::url_value(PN);
    }
    return "/lookup/wipop2.asp?pn=" + query;
}

WipoRecord parse_wipo_record(const std::string& reply)
{
    WipoRecord rec;
    if (reply.empty() || lookup::contains_nocase(reply, "<HTML>"))
        return rec;
    std::vector<std::string> elements(1);
    for (std::size_t i = 0; i < reply.size(); ++i) {
        if (reply.compare(i, 2, "\r\n") == 0) {
            elements.emplace_back();
            ++i;
        } else {
            elements.back() += reply[i];
        }
    }
    if (!lookup::contains_nocase(elements[0], "PAGES="))
        return rec;
    rec.available = true;
    // The last element follows the last CR LF and is not a location.
    for (std::size_t i = 1; i + 1 < elements.size(); ++i)
        rec.locations.push_back(elements[i]);
    return rec;
}

void wipo_download(Form1& f, std::string& patR, std::string& RefR)
{
    Retrieval r(f, patR, RefR);
    skeleton::begin(r, {300, " (Quorvane1)", " Checking if patent exists"});
    const std::string& PN = patR;
    const std::string document = r.document();

    if (skeleton::cache_test(r, " Retrieved from cache")) {
        // Taken as it is; the front page below still applies.
    } else {
        const int saved = f.Inet1.RequestTimeout;
        f.Inet1.RequestTimeout = kLookupTimeout;
        const auto reply = skeleton::text_reply_request(
            f.Inet1, skeleton::request_url(hosts::kLookup2, wipo_lookup_path(PN)));
        f.Inet1.RequestTimeout = saved;

        const WipoRecord rec = parse_wipo_record(reply ? *reply : std::string());
        if (rec.available) {
            // Each location's document goes to a file of this process beside the target, which replaces
            // the target only once every location has come: a file already there outlives a failure.
            const std::string work = skeleton::temporary_beside(document);
            bool givenUp = false;
            bool unwritten = false; // a try brought a document that could not be written
            for (const std::string& location : rec.locations) {
                for (int counter = 0;; ++counter) {
                    if (counter <= 1) {
                        skeleton::status(f, PN + " Downloading document");
                    } else {
                        skeleton::status(f, PN + " Downloading document (retry " +
                                                std::to_string(counter + 1) + ")");
                    }
                    // The library's test merge is part of storing; a bad try leaves the name untouched.
                    const auto bytes =
                        skeleton::document_request(f.Inet1, lookup::proxied_request("http://" + location));
                    const skeleton::Stored stored =
                        bytes && !lookup::contains_nocase(head_of(*bytes), "<HTML>")
                            ? skeleton::store_document(work, *bytes)
                            : skeleton::Stored::rejected;
                    unwritten = unwritten || stored == skeleton::Stored::unwritten;
                    if (stored == skeleton::Stored::document)
                        break;
                    if (counter > kLastRetry) {
                        skeleton::status(f, PN + " not found");
                        givenUp = true;
                        break;
                    }
                    skeleton::status(
                        f, PN + " Downloading the document please wait!  retry: " + std::to_string(counter));
                }
                if (givenUp)
                    break;
            }
            skeleton::Stored outcome = skeleton::Stored::rejected;
            if (!givenUp && !rec.locations.empty() && file_length(work) >= kMinimumDocument)
                outcome = skeleton::commit_document(work, document);
            delete_file(work);
            // The record listed the document: the default retriever's record of a miss says it did not
            // come whole or could not be written.
            if (outcome == skeleton::Stored::unwritten || (givenUp && unwritten))
                f.routeResult = skeleton::write_failure(PN);
            else if (outcome != skeleton::Stored::document && !rec.locations.empty())
                f.routeResult = skeleton::download_failure(PN);
            if (!givenUp) {
                skeleton::status(f, kIdleCaption);
                skeleton::status(f, " Tessarindle Desktop");
            }
        }
    }

    if (f.jobCancelled) {
        skeleton::status(f, "Job cancelled");
    } else if (file_exists(document) && f.fpTicked()) {
        // The copy replaces an earlier front page only once it is made.
        const std::string frontPage = r.outputFolder + "FP_" + PN + ".pdf";
        const std::string copy = skeleton::temporary_beside(frontPage);
        if (pdf2fp(document, copy))
            skeleton::commit_document(copy, frontPage);
        delete_file(copy);
    }
    f.setCaption(kIdleCaption);
}
