/*
 * Fetches a Canadian patent section by section and joins the sections into one document. The
 * summary page is fetched first. The cover page link on it is the sign that the patent exists, and
 * its links decide which sections are listed and which stamp goes into the document key. Each
 * listed section is stored as a temporary piece, in section order, stopping at the first failure.
 * The pieces are then merged into a file beside the target, and that file replaces the target only
 * when every piece came and it is long enough. The outcome is recorded in the result and the log.
 */
#include "retrieval/national/cipo.h"

#include "assembly/assembly.h"
#include "assembly/marqel.h"
#include "platform/files.h"
#include "retrieval/national/hosts.h"
#include "retrieval/national/skeleton.h"
#include "retrieval/national/text.h"
#include "retrieval/retrievers.h"
#include "shell/form1.h"

namespace
{

// A joined file shorter than this many bytes is deleted and recorded as a failed download.
constexpr std::int64_t kMinimumDocument = 800;

} // namespace

const std::array<CipoSection, 5>& cipo_sections()
{
    static const std::array<CipoSection, 5> sections = {{
        {"cover page", "_coverpage.pdf", "_cov.pdf", " Downloading cover page "},
        {"abstract", "_abstract.pdf", "_abs.pdf", " Downloading Abstract"},
        {"claims", "_claims.pdf", "_clm.pdf", " Downloading Claims"},
        {"description", "_description.pdf", "_dis.pdf", " Downloading Disclosures"},
        {"drawings", "_drawings.pdf", "_drw.pdf", " Downloading Drawings"},
    }};
    return sections;
}

std::string cipo_office_number(const std::string& patR)
{
    return rtext::remove_all(rtext::mid(patR, 3), "C");
}

std::string cipo_document_key(const std::string& reply, const std::string& officeNumber)
{
    // Example: a reply holding "\"page/123_X1_claims.pdf" gives the key "123_X1". The stamp must
    // lie within the 50 characters read from the quote on.
    const std::size_t at = reply.find("\"page/" + officeNumber + "_");
    if (at == std::string::npos)
        return officeNumber + "_";
    const std::string window = reply.substr(at, 50);
    const std::size_t first = window.find('_');
    const std::string rest = first == std::string::npos ? std::string() : window.substr(first + 1);
    return officeNumber + "_" + rtext::cut_before(rest, "_");
}

void cipo_download(Form1& f, std::string& patR, std::string& RefR)
{
    Retrieval r(f, patR, RefR);
    skeleton::begin(r, {300, " (CANADA)", " Checking if patent exists"});
    if (skeleton::cached_in_place(r, " Retrieved from cache"))
        return skeleton::result_and_log(r);

    const std::string office = cipo_office_number(patR);
    const std::string summaryUrl = skeleton::request_url(
        hosts::kCipo, "/cipo/cpd/en/patent/" + skeleton::url_value(office) + "/summary.html");
    f.Inet1.URL = summaryUrl;
    // Made before the request so that the record passed to existence_check below reflects this
    // request.
    const skeleton::ReplyWatch summaryWatch(f.Inet1);
    skeleton::LookupReply summary;
    // A cancelled job leaves the summary empty, so the existence check sees no reply.
    if (!f.jobCancelled)
        summary = skeleton::lookup_request(f.Inet1, summaryUrl);
    const std::string& reply = summary.page;

    const auto& sections = cipo_sections();
    // How the download ended: a cache hit counts as a document.
    skeleton::Stored outcome = skeleton::Stored::document;
    std::array<bool, 5> listed{};
    // Sections are marked as listed only when the check passes. Otherwise all stay false, and
    // r.result, tested below, decides whether a download follows.
    if (skeleton::existence_check(r, summary, std::string(sections[0].urlEnd) + "\"",
                                  summaryWatch.record("CIPO"), " (Patent not found)")) {
        for (std::size_t i = 0; i < sections.size(); ++i)
            listed[i] = rtext::contains(reply, std::string(sections[i].urlEnd) + "\"");
    }
    const std::string key = cipo_document_key(reply, office);

    // The size test is for the document this retrieval joined.
    bool took = false;
    if (!r.result.empty()) {
        skeleton::status(f, patR + " - " + r.result);
    } else {
        // From here on patR carries the "FP_" prefix, which also names the section pieces, the
        // status texts and the log entry.
        if (f.fpTicked())
            patR = "FP_" + patR;
        if (!skeleton::cache_test(r, " Retrieved from cache")) {
            std::string frontPageText;
            if (f.fpTicked()) {
                frontPageText = " (Front page only)";
                // Front page only: every section after the cover is unlisted, so only the cover is
                // requested.
                for (std::size_t i = 1; i < listed.size(); ++i)
                    listed[i] = false;
            }
            skeleton::status(f, patR + " Starting download");
            skeleton::status(f, patR + " Requesting pages");
            auto sectionFile = [&](const CipoSection& s) { return r.tempPrefix + patR + s.fileSuffix; };
            // Every section the summary lists is part of the document: one that does not arrive whole
            // leaves no document, and the sections after it are not asked for.
            int pages = 0;
            // Unlisted sections leave the outcome as it is; the first section that fails to store
            // ends the loop.
            for (std::size_t i = 0; i < sections.size() && outcome == skeleton::Stored::document; ++i) {
                if (!listed[i])
                    continue;
                const CipoSection& s = sections[i];
                skeleton::status(f, patR + s.status + (i == 0 ? frontPageText : ""));
                const std::string url = skeleton::request_url(
                    hosts::kCipo, "/opic-cipo/cpd/en/patent/" + skeleton::url_value(office) + "/page/" +
                                      skeleton::url_value(key) + s.urlEnd);
                const auto bytes = skeleton::document_request(f.Inet1, url);
                int sectionPages = 0;
                outcome = bytes ? skeleton::store_piece(sectionFile(s), *bytes, &sectionPages)
                                : skeleton::Stored::rejected;
                // The page counts are summed across sections and passed to commit_document with
                // the join.
                pages += sectionPages;
            }
            if (!f.jobCancelled && outcome == skeleton::Stored::document) {
                // The join replaces an earlier file only when it holds every page of every section and
                // is of the size test's length.
                const std::string joined = skeleton::temporary_beside(r.document());
                if (const marqel::Handle h = marqel::docNew(joined)) {
                    for (const CipoSection& s : sections) {
                        if (!file_exists(sectionFile(s)))
                            continue;
                        // Sections that were never fetched have no piece file and are skipped.
                        marqel::docMerge(h, sectionFile(s), 1, -1);
                        delete_file(sectionFile(s));
                    }
                    marqel::docRelease(h);
                } else if (marqel::available()) {
                    outcome = skeleton::Stored::unwritten;
                } else {
                    outcome = skeleton::Stored::rejected;
                }
                // A short join is deleted before any commit is attempted.
                if (file_length(joined) < kMinimumDocument)
                    delete_file(joined);
                if (outcome == skeleton::Stored::document)
                    outcome = skeleton::commit_document(joined, r.document(), pages);
                took = outcome == skeleton::Stored::document;
            }
            // Every section's piece is deleted, whether or not the loop or the merge reached it.
            for (const CipoSection& s : sections)
                delete_file(sectionFile(s));
            if (!f.jobCancelled)
                skeleton::status(f, patR + " Done");
        }
    }

    const bool resultWasEmpty = r.result.empty();
    // Set even after a failed download; the failure branch below overwrites it.
    if (resultWasEmpty)
        r.result = "Downloaded (" + pdfnumpages(r.document()) + " )";
    if (f.jobCancelled) {
        skeleton::status(f, "Job cancelled");
    } else {
        const std::int64_t length = file_length(r.document());
        // A negative length is taken as no file. Only a file this run committed is checked for
        // shortness, so a cached file is never deleted here.
        const bool shortFile = took && length >= 0 && length < kMinimumDocument;
        // Failure is recorded for this run's short file, or when no earlier result existed and the
        // file is missing or the outcome is not a document. A cache hit keeps the outcome at
        // document.
        if (shortFile || (resultWasEmpty && (length < 0 || outcome != skeleton::Stored::document))) {
            // A write failure is named only when the result started empty and the outcome was
            // unwritten; every other case is a download failure.
            r.result = resultWasEmpty && outcome == skeleton::Stored::unwritten
                           ? skeleton::write_failure(patR)
                           : skeleton::download_failure(patR);
            if (shortFile)
                delete_file(r.document());
        }
        skeleton::keep_noted_failure(r);
        f.writelog(patR, RefR, r.result);
    }
    f.setCaption(kIdleCaption);
}
