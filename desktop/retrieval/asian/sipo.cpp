// The Chinese retriever: pages relayed as TIFF images, re-compressed, converted and merged; every failure
// hands the number to the default retriever.
#include "retrieval/asian/sipo.h"

#include "assembly/assembly.h"
#include "assembly/marqel.h"
#include "platform/files.h"
#include "platform/hosts.h"
#include "retrieval/national/program_file.h"
#include "retrieval/national/skeleton.h"
#include "retrieval/national/text.h"
#include "retrieval/retrievers.h"
#include "shell/default_download.h"
#include "shell/form1.h"

namespace
{

const char* const kUpdateText = "Downloading the SIPO update please wait!!!";
const char* const kFirstStatus = " Checking if patent exists (SIPO)";
// The record of a search that no server answered, or answered with an empty page.
const char* const kSearchUnanswered = "Error at the SIPO image server";

// Whole numbers only, and only those an int holds.
bool integer_value(const std::string& text, int& value)
{
    if (text.empty() || text.size() > 9)
        return false;
    int v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    value = v;
    return true;
}

// The text after `marker` up to the next `stop`, the stop included when asked; "" when either is missing.
std::string value_after(const std::string& reply, const std::string& marker, char stop, bool withStop)
{
    const std::size_t at = reply.find(marker);
    if (at == std::string::npos)
        return "";
    const std::size_t from = at + marker.size();
    const std::size_t end = reply.find(stop, from);
    if (end == std::string::npos)
        return "";
    return reply.substr(from, end - from + (withStop ? 1 : 0));
}

std::string quoted_value(const std::string& reply, const std::string& marker)
{
    std::string v = rtext::trim(value_after(reply, marker, '\'', true));
    v = rtext::remove_all(v, "'");
    return rtext::remove_all(v, " ");
}

class SipoRetrieval
{
  public:
    SipoRetrieval(Form1& form, std::string& number, std::string& reference)
        : f(form), r(form, number, reference)
    {
    }

    void run()
    {
        skeleton::transfer_settings(f.Inet1, 600);
        skeleton::access_type(f.Inet1);
        skeleton::folders(r);
        skeleton::reference_folder(r);
        skeleton::temp_prefix(r);
        r.patR = rtext::remove_all(rtext::upper(r.patR), "-");
        const std::string& PN = r.patR;
        officeNumber = sipo_office_number(PN);

        fetch_program_file(f, "pressel.lib", kUpdateText);
        skeleton::number_cleanup(r, {600, " (CNPTO)", kFirstStatus});
        skeleton::status(f, PN + kFirstStatus, 4);

        cached = skeleton::cache_test(r, " Retrieved from cache");
        bool toEnd = cached;
        if (!toEnd)
            toEnd = search() && pages();
        removePageFiles();
        if (toEnd)
            endStep();
        finish();
    }

  private:
    Form1& f;
    Retrieval r;
    std::string officeNumber;
    int pageCount = kSipoUnsetPages;
    int pagesTouched = 0; // pages whose files may exist
    bool cached = false;  // the document was in the output folder already
    enum class Merge { none, tooShort, stored } merge = Merge::none;
    bool unwritten = false;  // a page or the document could not be written
    bool listed = false;     // the search server named the document
    bool unanswered = false; // the search server did not answer: nothing is known of the document

    std::string url(const char* host, const std::string& path) const
    {
        return skeleton::request_url(host, path);
    }
    std::string pageBase(int i) const { return r.tempPrefix + r.patR + "_" + std::to_string(i); }

    // Existence check and page count; false when the result is set and the end step is skipped.
    bool search()
    {
        const std::string& PN = r.patR;
        const std::string searchUrl = url(hosts::kSipo, sipo_search_path(officeNumber));
        f.Inet1.URL = searchUrl;
        // Only a success is read: an error page is no search result, and 404 or 410 the server's no.
        const skeleton::ReplyWatch searchWatch(f.Inet1);
        skeleton::LookupReply search;
        if (!f.jobCancelled)
            search = skeleton::lookup_request(f.Inet1, searchUrl);
        const std::string& reply = search.page;
        if (search.tellsNothing() && !f.jobCancelled) {
            // The office is the authority for its numbers: a search it did not answer is its own record.
            r.result = searchWatch.record("SIPO", kSearchUnanswered);
            unanswered = true;
            return false;
        }
        if (!search.tellsNothing()) {
            if (!rtext::contains(reply, "seg3[0]='")) {
                r.result = PN + " Not found at the SIPO server";
                skeleton::status(f, r.result);
                return false;
            }
            listed = true;
            const SipoSearchValues v = sipo_search_values(reply);
            const std::string countPath =
                "/cgi-bin/forsearch/client/gettext?fileno=" + skeleton::url_value(v.fileno) +
                "&express=" + skeleton::url_value(v.express) + "&libname=" + skeleton::url_value(v.libname) +
                "&dirno=" + skeleton::url_value(v.dirno) + "%20%20&pagenum=" + skeleton::url_value(v.seg3);
            // The count page may replace the search's count: one that failed or came back empty leaves the
            // count unknown, and no document is taken for whole on the search's count alone.
            bool countUnknown = false;
            std::string countReply;
            if (!f.jobCancelled) {
                const skeleton::LookupReply count =
                    skeleton::lookup_request(f.Inet1, url(hosts::kSipo, countPath));
                countUnknown = count.tellsNothing();
                countReply = count.page;
            }
            // A count above the cap is no document we fetch; the pages are never cut down to it.
            const int n = countUnknown ? 0 : sipo_page_count(v.seg3, countReply);
            if (n != kSipoUnsetPages && n > skeleton::kMaxDocumentPages) {
                r.result = "Not found" + skeleton::over_page_cap();
                skeleton::status(f, PN + " " + r.result);
                return false;
            }
            if (n > 0 && n <= skeleton::kMaxDocumentPages)
                pageCount = n;
            dirno = v.dirno;
        }
        if (pageCount == kSipoUnsetPages) {
            r.result = "Error at the SIPO image server";
            skeleton::status(f, PN + " Error at the SIPO image server");
            return false;
        }
        return true;
    }

    // The page loop, then conversion and merge when every page came. Always goes on to the end step.
    bool pages()
    {
        const std::string& PN = r.patR;
        const std::string total = " out of " + std::to_string(pageCount);
        const std::string tool = program_file_path("pressel.lib");
        skeleton::status(f, PN + " Starting download");
        bool complete = true;
        for (int i = 1; i <= pageCount && complete; ++i) {
            f.DoEvents();
            if (f.jobCancelled) {
                complete = false;
                break;
            }
            pagesTouched = i;
            skeleton::status(f, PN + " Downloading page " + std::to_string(i) + total);
            complete = fetchPage(i, total, tool);
        }
        if (complete && !f.jobCancelled)
            convertAndMerge();
        return true;
    }

    bool fetchPage(int i, const std::string& total, const std::string& tool)
    {
        const std::string& PN = r.patR;
        const std::string base = pageBase(i);
        const std::string pageUrl =
            url(hosts::kLookup2, "/cn2tif/cnt.asp?PN=/" + skeleton::url_value(rtext::left(dirno, 5)) + "/" +
                                     skeleton::url_value(dirno) + "." + std::to_string(i));
        for (int attempt = 0;;) {
            if (attempt > 0)
                skeleton::status(f,
                                 PN + " Downloading page " + std::to_string(i) + total +
                                     " (Retry: " + std::to_string(attempt) + ")",
                                 0);
            f.DoEvents(2);
            // A reply that is no success (an error status with an image body) is a failed request.
            const auto bytes = skeleton::document_request(f.Inet1, pageUrl);
            if (!bytes) {
                if (++attempt >= kSipoAttempts)
                    return failed(" Error in download");
                continue;
            }
            if (skeleton::store_file(base + ".tif_temp", *bytes)) {
                CNtif(f.view, base + ".tif", base + ".tif_temp", tool);
            } else {
                unwritten = true;
            }
            delete_file(base + ".tif_temp");
            if (pageCheck(base + ".tif"))
                return true;
            delete_file(base + ".tif");
            if (f.jobCancelled)
                return failed(" Download aborted");
            if (++attempt >= kSipoAttempts)
                return failed(" Error in download");
        }
    }

    bool failed(const char* text)
    {
        skeleton::status(f, r.patR + text);
        return false;
    }

    bool pageCheck(const std::string& tif)
    {
        const auto bytes = read_file(tif);
        f.scratchText = bytes.value_or("");
        return bytes && bytes->size() >= static_cast<std::size_t>(kSipoMinimumPage) &&
               bytes->compare(0, 3, "II*") == 0;
    }

    void convertAndMerge()
    {
        fetch_program_file(f, "tifvert.lib", kUpdateText);
        const std::string converter = program_file_path("tifvert.lib");
        for (int i = 1; i <= pageCount; ++i) {
            f.DoEvents();
            if (file_exists(pageBase(i) + ".tif"))
                tif2pdf(f.view, pageBase(i) + ".pdf", pageBase(i) + ".tif", converter);
        }
        // A document with a page missing is no document: it goes to the other sources instead. Every page
        // PDF is one the library reads whole, and the join holds each of them.
        int pages = 0;
        for (int i = 1; i <= pageCount; ++i) {
            const int read = skeleton::readable_pages(pageBase(i) + ".pdf");
            if (read == 0)
                return;
            pages += read;
        }
        // The merge replaces an earlier file only when it is a document of the size test's length.
        const std::string joined = skeleton::temporary_beside(r.document());
        merge_Espace_pdf(joined, r.tempPrefix + r.patR + "_", pageCount, "", r.patR);
        // No join at all from a library that is there: the output folder took no file.
        if (!file_exists(joined) && marqel::available()) {
            unwritten = true;
            return;
        }
        if (file_length(joined) < kSipoMinimumDocument) {
            delete_file(joined);
            merge = Merge::tooShort;
            return;
        }
        const skeleton::Stored stored = skeleton::commit_document(joined, r.document(), pages);
        if (stored == skeleton::Stored::document) {
            merge = Merge::stored;
        } else if (stored == skeleton::Stored::unwritten) {
            unwritten = true;
        }
    }

    // The page files of this retrieval go on every way out.
    void removePageFiles()
    {
        for (int i = 1; i <= pagesTouched; ++i) {
            if (i % 50 == 0)
                f.DoEvents();
            for (const char* suffix : {".tif_temp", ".tif", ".pdf"}) {
                const std::string file = pageBase(i) + suffix;
                if (file_exists(file))
                    delete_file(file);
            }
        }
    }

    void endStep()
    {
        const std::string document = r.document();
        if (!f.jobCancelled)
            skeleton::status(f, r.patR + " Done");
        if (merge == Merge::tooShort) {
            r.result = "Error at the SIPO server";
        } else if (!file_exists(document) || (!cached && merge != Merge::stored)) {
            r.result = "PDF not found at the SIPO server";
        } else if (!cached && file_length(document) < kSipoMinimumDocument) {
            delete_file(document);
            r.result = "Error at the SIPO server";
        }
    }

    void finish()
    {
        if (unanswered) {
            skeleton::status(f, r.patR + " - " + r.result);
            return skeleton::result_and_log(r);
        }
        if (!r.result.empty()) {
            skeleton::status(f, r.patR + " - " + r.result);
            // The other sources and the record are the default retriever's; a document the server has
            // but that was not kept is not recorded as one it lacks.
            if (rtext::starts_with(r.result, "Not found ("))
                f.routeResult = r.result;
            else if (unwritten)
                f.routeResult = skeleton::write_failure(r.patR);
            else if (listed)
                f.routeResult = skeleton::download_failure(r.patR);
            std::string number = r.patR;
            default_download(f, number, r.RefR);
            return;
        }
        if (cached)
            r.result = skeleton::cache_record(r.document());
        skeleton::result_and_log(r);
    }

    std::string dirno;
};

} // namespace

std::string sipo_office_number(const std::string& PN)
{
    return rtext::trim(rtext::mid(PN, 3));
}

std::string sipo_search_digits(const std::string& officeNumber)
{
    std::string d = officeNumber;
    for (const char* letter : {"A", "B", "C", "T", "Y", "U"})
        d = rtext::remove_all(d, letter);
    return d;
}

std::string sipo_search_path(const std::string& officeNumber)
{
    const std::string digits = skeleton::url_value(sipo_search_digits(officeNumber));
    const char last = officeNumber.empty() ? '\0' : officeNumber.back();
    const bool inB = last == 'C' || last == 'B' || last == 'Y' || last == 'U' || last == 'T';
    const std::string start = "/cgi-bin/forsearch/client/for_search?flag=1&libname=zhuanli&a=&b=";
    if (inB)
        return start + digits + "&c=&d=&e=&f=&g=&h=&i=&j=&k=&l=&m=&n=&o=&p=&q=";
    return start + "&c=" + digits + "&d=&e=&f=&g=&h=&i=&j=&k=&l=&m=&n=&o=&p=&q=";
}

SipoSearchValues sipo_search_values(const std::string& reply)
{
    SipoSearchValues v;
    v.seg3 = quoted_value(reply, "seg3[0]='");
    v.dirno = quoted_value(reply, "seg1[0]='");
    v.express = rtext::trim(value_after(reply, "ccm_express=\"", '"', false));
    v.libname = rtext::trim(value_after(reply, "ccm_libname=\"", '"', false));
    v.fileno = rtext::trim(value_after(reply, "ccm_fileno[0]='", '\'', false));
    return v;
}

int sipo_page_count(const std::string& seg3, const std::string& pageCountReply)
{
    int candidate = 0;
    integer_value(seg3, candidate);
    if (const std::size_t at = pageCountReply.find("ccm_pagenum="); at != std::string::npos) {
        std::string text = pageCountReply.substr(at + 12, 300);
        const std::size_t semi = text.find(';');
        text = semi == std::string::npos ? "" : text.substr(0, semi + 1);
        text = rtext::trim(rtext::remove_all(text, ";"));
        int n = 0;
        if (integer_value(text, n) && n >= 1)
            candidate = n;
    }
    return candidate > 0 ? candidate : 0;
}

void sipo_download(Form1& f, std::string& patR, std::string& RefR)
{
    SipoRetrieval(f, patR, RefR).run();
}
