// The page-set retriever: a lookup record from the maker's lookup server, the pages through the page
// engine, the certificate of correction for US grants, and the bookmarks.
#include "retrieval/lookup/bns.h"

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

int whole_page_count(const std::string& text)
{
    const std::string t = rtext::trim(text);
    if (t.empty() || t.size() > 6)
        return 0;
    for (char c : t)
        if (c < '0' || c > '9')
            return 0;
    const long n = std::stol(t);
    return n >= 1 && n <= kMaxPages ? static_cast<int>(n) : 0;
}

// Document and certificate into a new file, which replaces the document (keeping its mode and links)
// only when it is complete and readable; on any failure the document stays as it was.
bool append_certificate(const std::string& targetPath, const std::string& certificate)
{
    const std::string joined = targetPath + "_TEMP.pdf";
    delete_file(joined);
    bool ok = false;
    if (const marqel::Handle doc = marqel::docNew(joined)) {
        const int a = marqel::docMerge(doc, targetPath, 1, -1);
        const int b = marqel::docMerge(doc, certificate, 1, -1);
        marqel::docRelease(doc);
        ok = a != 0 && b != 0 && skeleton::commit_document(joined, targetPath);
    }
    delete_file(joined);
    delete_file(certificate);
    return ok;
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
    r.pages = whole_page_count(r.countText);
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
    const auto reply = skeleton::text_request(
        f.Inet1,
        skeleton::request_url(hosts::kLookup, "/bnsinfo.asp?PN=" + skeleton::url_value(lookupNumber)));
    const PageSetRecord record = parse_page_set(reply ? *reply : std::string());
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

    if (rtext::starts_with(read_setting("PARPAGEDESKTOP", "1"), "1")) {
        pp_download(f, pages, urlBase, 10, tempPrefix, targetPath, patR);
    } else {
        pages_download(f, pages, urlBase, 1, tempPrefix, targetPath, patR);
    }
    // Only what the engine joined now counts: a file that failed the cache test may still be there.
    if (!skeleton::is_document(targetPath)) {
        f.inf(patR + " Patent not found");
        return "";
    }
    f.inf(patR + " Done");

    if (!frontPageOnly && rtext::starts_with(patR, "US") && !rtext::starts_with(patR, "US20")) {
        const std::string certificate = rtext::trim(uspto_cartificate(f, patR, pages));
        if (!certificate.empty() && append_certificate(targetPath, certificate))
            bookmarks += "," + std::to_string(pages + 1) + ":Correction";
    }

    if (rtext::contains(bookmarks, ":") && rtext::starts_with(read_setting("ADDBOOKMARKS", "0"), "1"))
        AddBookmark(f.view, targetPath, patR, bookmarks);

    f.inf(patR + " Done");
    return targetPath;
}
