// The page-set retriever: a lookup record from the maker's lookup server, the pages through the page
// engine, the certificate of correction for US grants, and the bookmarks.
#include "retrieval/lookup/bns.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "assembly/assembly.h"
#include "assembly/marqel.h"
#include "platform/files.h"
#include "platform/settings.h"
#include "retrieval/national/hosts.h"
#include "retrieval/national/skeleton.h"
#include "retrieval/national/text.h"
#include "retrieval/retrievers.h"
#include "shell/form1.h"

namespace
{

// A page set beyond this is no real document; such a record counts as not found.
constexpr long kMaxPages = skeleton::kMaxDocumentPages;

std::vector<std::string> split_at(const std::string& text, char sep)
{
    std::vector<std::string> pieces(1);
    for (char c : text) {
        if (c == sep) {
            pieces.emplace_back();
        } else {
            pieces.back() += c;
        }
    }
    return pieces;
}

// A whole number of pages; 0 for anything else, and for a count above the cap (tooMany then set).
int whole_page_count(const std::string& text, bool& tooMany)
{
    const std::string t = rtext::trim(text);
    tooMany = false;
    if (t.empty())
        return 0;
    for (char c : t)
        if (c < '0' || c > '9')
            return 0;
    const std::size_t digits = t.size() - std::min(t.find_first_not_of('0'), t.size());
    if (digits > 6 || std::stol(t) > kMaxPages) {
        tooMany = true;
        return 0;
    }
    const long n = std::stol(t);
    return n >= 1 ? static_cast<int>(n) : 0;
}

// The document and the certificate joined into a new file that replaces `work`, the file this process
// made, only when it holds every page of both; on any failure `work` stays as it was.
skeleton::Stored append_certificate(const std::string& work, const std::string& certificate)
{
    // A name apart from the one the page engine joined `work` under, so no two steps share a file.
    const std::string joined = skeleton::temporary_beside(skeleton::temporary_beside(work));
    const int documentPages = skeleton::readable_pages(work);
    const int certificatePages = skeleton::readable_pages(certificate);
    skeleton::Stored stored = skeleton::Stored::rejected;
    if (documentPages > 0 && certificatePages > 0) {
        stored = skeleton::Stored::unwritten;
        if (const marqel::Handle doc = marqel::docNew(joined)) {
            marqel::docMerge(doc, work, 1, -1);
            marqel::docMerge(doc, certificate, 1, -1);
            stored = marqel::docRelease(doc) && file_exists(joined)
                         ? skeleton::commit_document(joined, work, documentPages + certificatePages)
                         : skeleton::Stored::unwritten;
        }
    }
    delete_file(joined);
    delete_file(certificate);
    return stored;
}

} // namespace

std::string bns_lookup_number(const std::string& patR)
{
    std::string n = rtext::upper(patR);
    if (!rtext::starts_with(n, "WO"))
        return n;
    for (int year = 4; year <= 14; ++year) {
        char from[8], to[8];
        std::snprintf(from, sizeof from, "WO%02d", year);
        std::snprintf(to, sizeof to, "WO20%02d", year);
        n = rtext::replace_all(n, from, to);
    }
    return n;
}

PageSetRecord parse_page_set(const std::string& reply)
{
    PageSetRecord r;
    if (!rtext::contains(reply, "@@@@"))
        return r;
    const std::vector<std::string> pieces = split_at(reply, '@');
    auto piece = [&](std::size_t i) { return i < pieces.size() ? pieces[i] : std::string(); };
    r.id = piece(2);
    r.countText = piece(3);
    r.bookmarks = piece(4);
    if (rtext::starts_with(r.bookmarks, ","))
        r.bookmarks.erase(0, 1);
    r.pages = whole_page_count(r.countText, r.tooManyPages);
    r.found = r.pages >= 1;
    return r;
}

std::string bns_download(Form1& f, std::string& patR, const std::string& targetPath,
                         const std::string& tempPrefix)
{
    if (skeleton::is_document(targetPath)) {
        f.inf(patR + " Downloaded from cache");
        return targetPath;
    }
    skeleton::proxy_account(f.Inet1);
    f.Inet1.RequestTimeout = 60;
    const std::string lookupNumber = bns_lookup_number(patR);

    f.inf(patR + " Checking if patent exists");
    // Only a success is read: an error page lists no pages. A lookup that failed or came back empty
    // notes nothing; the default retriever weighs whether any of its servers answered the number.
    const skeleton::ReplyWatch watch(f.Inet1);
    const skeleton::LookupReply lookup = skeleton::lookup_request(
        f.Inet1,
        skeleton::request_url(hosts::kLookup, "/bnsinfo.asp?PN=" + skeleton::url_value(lookupNumber)));
    if (lookup.tellsNothing()) {
        f.inf(patR + " " + watch.record("Quorvane"));
        return "";
    }
    const PageSetRecord record = parse_page_set(lookup.page);
    if (record.tooManyPages) {
        // The server has the document: the record says why it is not fetched.
        f.routeResult = "Not found" + skeleton::over_page_cap();
        f.inf(patR + " " + f.routeResult);
        return "";
    }
    if (!record.found) {
        f.inf(patR + " Patent not found");
        return "";
    }
    const bool frontPageOnly = f.fpTicked();
    std::string bookmarks = frontPageOnly ? std::string() : record.bookmarks;
    f.bookmarkInfo = bookmarks;
    const int pages = frontPageOnly ? 1 : record.pages;
    const std::string urlBase =
        skeleton::request_url(hosts::kLookup, "/bns.asp?ID=" + skeleton::url_value(record.id) + "&PG=");

    // The engine joins into a file of this process beside the target; the certificate and the bookmarks
    // go into that file, and only the finished file replaces the target, so no step extends a file that
    // another order put there.
    const std::string work = skeleton::temporary_beside(targetPath);
    delete_file(work);
    const skeleton::WriteWatch writes;
    if (rtext::starts_with(read_setting("PARPAGEDESKTOP", "1"), "1")) {
        pp_download(f, pages, urlBase, 10, tempPrefix, work, patR);
    } else {
        pages_download(f, pages, urlBase, 1, tempPrefix, work, patR);
    }
    if (!file_exists(work)) {
        // A page or the join that could not be written is a write failure, not a missing document.
        // The lookup listed the document, so a page that did not come whole is a failed download.
        f.routeResult = writes.failed() ? skeleton::write_failure(patR) : skeleton::download_failure(patR);
        f.inf(f.routeResult);
        return "";
    }
    f.inf(patR + " Done");

    if (!frontPageOnly && rtext::starts_with(patR, "US") && !rtext::starts_with(patR, "US20")) {
        // A grant's document is whole only with its certificate: a certificate search that told nothing,
        // or a certificate listed that did not come, leaves no document.
        bool certificateFailed = false;
        const std::string certificate = rtext::trim(uspto_cartificate(f, patR, pages, &certificateFailed));
        const skeleton::Stored appended = certificateFailed     ? skeleton::Stored::rejected
                                          : certificate.empty() ? skeleton::Stored::document
                                                                : append_certificate(work, certificate);
        if (appended != skeleton::Stored::document) {
            delete_file(work);
            f.certificateMissing = true;
            f.routeResult = appended == skeleton::Stored::unwritten || writes.failed()
                                ? skeleton::write_failure(patR)
                                : skeleton::download_failure(patR);
            f.inf(f.routeResult);
            return "";
        }
        if (!certificate.empty())
            bookmarks += "," + std::to_string(pages + 1) + ":Correction";
    }

    if (rtext::contains(bookmarks, ":") && rtext::starts_with(read_setting("ADDBOOKMARKS", "0"), "1") &&
        !AddBookmark(f.view, work, patR, bookmarks)) {
        delete_file(work);
        f.routeResult = skeleton::write_failure(patR);
        f.inf(f.routeResult);
        return "";
    }

    const skeleton::Stored stored = skeleton::commit_document(work, targetPath);
    if (stored != skeleton::Stored::document) {
        f.routeResult = stored == skeleton::Stored::unwritten || writes.failed()
                            ? skeleton::write_failure(patR)
                            : skeleton::download_failure(patR);
        f.inf(f.routeResult);
        return "";
    }
    f.inf(patR + " Done");
    return targetPath;
}
