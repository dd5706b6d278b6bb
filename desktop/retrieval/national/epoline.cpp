/*
 * Looks up a file-wrapper dossier page, confirms it names the requested dossier, and orders its
 * whole book as one PDF. epoline_selection reads the page once: it gives the "1"-per-piece
 * selection string for epoline_book_path and the page total and size estimate for the status line.
 * epoline_download runs the lookup, the presence check, the book request and the store in that
 * order, and leaves one result text in the Retrieval.
 */
#include "retrieval/national/epoline.h"

#include "platform/files.h"
#include "retrieval/national/hosts.h"
#include "retrieval/national/skeleton.h"
#include "retrieval/national/text.h"
#include "retrieval/retrievers.h"
#include "shell/form1.h"

namespace
{

constexpr std::size_t kMinimumBook = 1000;
// page_count caps at nine digits, so one piece adds at most 999999999. The total is clamped here,
// so 42 * 9 * total stays far inside a long long.
constexpr long long kPageCountLimit = 1000000000; // keeps the total and the estimate in range

std::string lower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// A decimal whole number with blanks around it; nothing else counts.
long long page_count(const std::string& text)
{
    // An empty or over-long text counts as 0 pages, as does any non-digit: " 12 " gives 12, "1.5"
    // gives 0.
    const std::string t = rtext::trim(text);
    if (t.empty() || t.size() > 9)
        return 0;
    long long n = 0;
    for (char c : t) {
        if (c < '0' || c > '9')
            return 0;
        n = n * 10 + (c - '0');
    }
    return n;
}

} // namespace

FileWrapperSelection epoline_selection(const std::string& dossierPage)
{
    static const std::string call = "updateTotalDownloadSize(";
    static const std::string checked = "this.checked,";
    FileWrapperSelection s;
    std::size_t from = 0;
    // The text before the first call is a piece too, so a page with two calls yields three pieces
    // and selection "111".
    for (;;) {
        const std::size_t next = dossierPage.find(call, from);
        const std::string piece =
            dossierPage.substr(from, next == std::string::npos ? std::string::npos : next - from);
        s.selection += '1';
        // Only calls whose arguments begin "this.checked," add pages: "this.checked, 12)" adds the
        // 12 before the ")".
        if (rtext::starts_with(piece, checked)) {
            const std::string args = piece.substr(checked.size());
            s.pageTotal = std::min(kPageCountLimit, s.pageTotal + page_count(rtext::cut_before(args, ")")));
        }
        if (next == std::string::npos)
            break;
        from = next + call.size();
    }
    // The product is taken before the division, so a total of 10 gives 42 * 10 * 9 / 10 = 378.
    s.estimate = std::to_string(42 * s.pageTotal * 9 / 10);
    return s;
}

std::string epoline_book_path(const std::string& dossier, const FileWrapperSelection& s)
{
    return "/download/ShowPdfBook?lang=EN&dosnum=" + skeleton::url_value(dossier) + "&sels=1" + s.selection +
           "1";
}

void epoline_download(Form1& f, std::string& patR, std::string& RefR)
{
    Retrieval r(f, patR, RefR);
    skeleton::begin(r, {300, " (EPOLINE)", " Checking if record exists"});
    const std::string dossier = rtext::mid(rtext::trim(patR), 3);

    // A number starting "FW" is asked for by dossier number, any other by publication number.
    const std::string path = std::string(rtext::starts_with(patR, "FW") ? "/view/GetDossier?dosnum="
                                                                        : "/view/GetDossier?pubnum=") +
                             skeleton::url_value(dossier) + "&lang=EN";
    const std::string dossierUrl = skeleton::request_url(hosts::kEpoline, path);
    f.Inet1.URL = dossierUrl;
    const skeleton::ReplyWatch dossierWatch(f.Inet1);
    skeleton::LookupReply answer;
    if (!f.jobCancelled)
        answer = skeleton::lookup_request(f.Inet1, dossierUrl);
    const std::string& reply = answer.page;

    if (answer.tellsNothing() && !f.jobCancelled) {
        // No dossier page came, an error in its place or an empty one: nothing is known of the record.
        r.result = dossierWatch.record("EPOLINE");
        skeleton::status(f, patR + " - " + r.result);
    } else if (dossier.empty() || !rtext::contains(lower(reply), lower(dossier))) {
        r.result = patR + " Not found";
        skeleton::status(f, r.result);
    } else {
        f.DoEvents();
        const FileWrapperSelection s = epoline_selection(reply);
        skeleton::status(f, patR + " Downloading please wait! (" + std::to_string(s.pageTotal) + " pages " +
                                s.estimate + "kb )");
        std::optional<std::string> book;
        if (!f.jobCancelled)
            book = skeleton::document_request(
                f.Inet1, skeleton::request_url(hosts::kEpoline, epoline_book_path(dossier, s)));
        // The book replaces a wrapper fetched before only when it passes; a failed re-order keeps the old
        // one.
        skeleton::Stored stored = skeleton::Stored::rejected;
        // A reply under 1000 bytes, or one holding "<HTML>" in any case, is never stored and ends
        // as a download failure.
        if (book && book->size() >= kMinimumBook && !rtext::contains(rtext::upper(*book), "<HTML>"))
            stored = skeleton::store_document(r.document(), *book);
        if (stored == skeleton::Stored::rejected) {
            // The dossier page showed the record: a book that did not come whole is no absence.
            r.result = skeleton::download_failure(patR);
            skeleton::status(f, patR + " - " + r.result);
        } else if (stored == skeleton::Stored::unwritten) {
            r.result = skeleton::write_failure(patR);
            skeleton::status(f, patR + " - " + r.result);
        } else {
            skeleton::status(f, patR + " Done");
        }
        f.scratchText.clear();
    }

    // The success text is set only when no failure text was recorded above.
    if (r.result.empty())
        r.result = " Downloaded (File Wrapper)";
    skeleton::result_and_log(r);
}
