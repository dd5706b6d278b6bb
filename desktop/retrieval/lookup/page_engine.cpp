// The page download engine: pages 1 to N of a document, one PDF per request, checked, repeated when
// bad, and joined in page order; in parallel batches (pp_download, pp_indexc) or one at a time.
#include <algorithm>
#include <cmath>
#include <optional>

#include "assembly/assembly.h"
#include "assembly/marqel.h"
#include "platform/files.h"
#include "retrieval/national/skeleton.h"
#include "retrieval/national/text.h"
#include "retrieval/retrievers.h"
#include "shell/form1.h"
#include "shell/retrieval_setup.h"

namespace
{

constexpr std::size_t kMaxReply = 10602048;
constexpr int kMaxRetries = 9; // a page gets the first request and nine repeats

std::string page_file(const std::string& prefix, long long p)
{
    return prefix + std::to_string(p) + ".pdf";
}

std::string page_url(const std::string& urlBase, long long p)
{
    return urlBase + std::to_string(p) + "&PROXY=" + timer_text();
}

// The last page of the run: pages 1 to floor(pages); 0 for a count no document has.
long long last_page(double pages)
{
    if (!(pages >= 1) || pages > skeleton::kMaxDocumentPages)
        return 0;
    return static_cast<long long>(std::floor(pages));
}

void begin_run(Form1& f, double pages, const std::string& label)
{
    f.pageTotal = pages;
    f.pageLabel = label;
    f.pageFailed = false;
    f.pagesDone = 0;
    // A longer document is not fetched at all rather than cut short.
    if (pages > skeleton::kMaxDocumentPages) {
        f.inf(label + " failed: more than " + std::to_string(skeleton::kMaxDocumentPages) + " pages");
        f.pageFailed = true;
    }
}

// The joined pages replace the target only when every page is in it; a failed run leaves whatever was
// there.
void join_or_clean(Form1& f, const std::string& filePrefix, const std::string& targetPath)
{
    const long long last = last_page(f.pageTotal);
    if (f.pageFailed) {
        for (long long p = 1; p <= last; ++p)
            delete_file(page_file(filePrefix, p));
        return;
    }
    const std::string joined = skeleton::temporary_beside(targetPath);
    const marqel::Handle doc = marqel::docNew(joined);
    bool whole = doc != 0;
    for (long long p = 1; p <= last; ++p) {
        const std::string file = page_file(filePrefix, p);
        if (!file_exists(file)) {
            whole = false;
            continue;
        }
        if (doc)
            marqel::docMerge(doc, file, 1, 1);
        delete_file(file);
    }
    if (doc)
        marqel::docRelease(doc);
    if (!whole || last == 0)
        delete_file(joined);
    skeleton::commit_document(joined, targetPath, static_cast<int>(last));
}

// A page is stored only from a successful reply that passes the rule for documents.
bool store_page(const std::string& file, const std::optional<std::string>& bytes)
{
    return bytes && skeleton::store_piece(file, *bytes) == skeleton::Stored::document;
}

void start_slot(Form1& f, int i, long long p, const std::string& urlBase)
{
    // A slot keeps its control from batch to batch, and with it what a proxy asked for: a Digest proxy
    // challenges each slot once a document, not each page.
    if (!f.Inet2[i])
        f.Inet2[i] = std::make_unique<Inet>();
    Inet& c = *f.Inet2[i];
    c.URL = page_url(urlBase, p);
    c.AccessType = f.Inet1.AccessType;
    c.Proxy = f.Inet1.Proxy;
    c.ProxyUserName = f.Inet1.ProxyUserName;
    c.ProxyPassword = f.Inet1.ProxyPassword;
    c.RequestTimeout = f.Inet1.RequestTimeout;
    c.RemotePort = 80;
    c.Protocol = Inet::icHTTP;
    try {
        c.Execute(c.URL, "GET");
        c.StillExecuting(); // sends the request now rather than at the first polling pass
    } catch (const std::exception&) {
        // A refused start ends at once; its empty reply counts as a failed attempt.
    }
}

} // namespace

void pp_indexc(Form1& f, int Index)
{
    if (Index < 1 || Index >= static_cast<int>(f.Inet2.size()))
        return;
    const long long p = static_cast<long long>(f.pageStart) + Index - 1;
    std::optional<std::string> bytes;
    if (f.Inet2[Index]) {
        try {
            bytes = f.Inet2[Index]->GetChunk(kMaxReply, 1);
            const int status = f.Inet2[Index]->ResponseCode();
            if (status < 200 || status > 299)
                bytes.reset();
        } catch (const std::exception&) {
            bytes.reset();
        }
    }
    const std::string file = page_file(f.slotPrefix[Index], p);
    if (store_page(file, bytes)) {
        ++f.pagesDone;
        const long long percent =
            f.pageTotal > 0 ? static_cast<long long>(f.pagesDone * 100.0 / f.pageTotal) : 0;
        f.inf("Downloading " + f.pageLabel + " page " + std::to_string(f.pagesDone) + " out of " +
              rtext::number_text(f.pageTotal) + " pages  " + std::to_string(percent) + "% ");
        f.DoEvents(1);
        f.slotDone[Index] = true;
        return;
    }
    delete_file(file);
    ++f.slotRetries[Index];
    if (f.slotRetries[Index] > kMaxRetries) {
        f.slotDone[Index] = true;
        f.inf(f.pageLabel + " Page:" + std::to_string(p) + " failed");
        f.Inet2[Index].reset();
        f.pageFailed = true;
        return;
    }
    f.inf(f.pageLabel + " Page:" + std::to_string(p) + " retry " + std::to_string(f.slotRetries[Index]));
    if (!f.Inet2[Index])
        return;
    Inet& c = *f.Inet2[Index];
    try {
        c.Execute(c.URL, "GET");
    } catch (const std::exception&) {
    }
}

void pp_download(Form1& f, double pages, const std::string& urlBase, int slots, const std::string& filePrefix,
                 const std::string& targetPath, const std::string& label)
{
    begin_run(f, pages, label);
    // Element 0 of Inet2 belongs to the version reminder; the slots are the elements after it.
    const int n = std::clamp(slots, 1, static_cast<int>(f.Inet2.size()) - 1);
    const long long last = last_page(pages);
    for (long long start = 1; start <= last; start += n) {
        f.pageStart = static_cast<int>(start);
        if (f.pageFailed)
            continue;
        for (int i = 1; i <= n; ++i) {
            const long long p = start + i - 1;
            f.slotRetries[i] = 0;
            if (p > last) {
                f.slotDone[i] = true;
                f.slotPrefix[i].clear();
                f.Inet2[i].reset();
                continue;
            }
            f.slotDone[i] = false;
            f.slotPrefix[i] = filePrefix;
            start_slot(f, i, p, urlBase);
            f.DoEvents(1);
        }
        for (;;) {
            if (f.pageFailed) {
                for (int i = 1; i <= n; ++i)
                    if (!f.slotDone[i])
                        f.Inet2[i].reset();
                break;
            }
            // StillExecuting waits briefly on its transfer's sockets, so a pass never spins.
            bool complete = true;
            for (int i = 1; i <= n; ++i) {
                if (!f.slotDone[i] && (!f.Inet2[i] || !f.Inet2[i]->StillExecuting()))
                    pp_indexc(f, i);
                if (!f.slotDone[i])
                    complete = false;
                f.DoEvents(1);
            }
            if (complete)
                break;
        }
    }
    // The slots' controls and their connections go with the document.
    for (std::size_t i = 1; i < f.Inet2.size(); ++i)
        f.Inet2[i].reset();
    join_or_clean(f, filePrefix, targetPath);
}

void pages_download(Form1& f, double pages, const std::string& urlBase, int /*slots*/,
                    const std::string& filePrefix, const std::string& targetPath, const std::string& label)
{
    begin_run(f, pages, label);
    const long long last = last_page(pages);
    for (long long p = 1; p <= last; ++p) {
        f.pageStart = static_cast<int>(p);
        if (f.pageFailed)
            continue;
        int attempts = 0;
        f.Inet1.URL = page_url(urlBase, p);
        const std::string url = f.Inet1.URL;
        const std::string file = page_file(filePrefix, p);
        for (;;) {
            if (store_page(file, skeleton::document_request(f.Inet1, url))) {
                f.inf("Downloading " + label + " page " + std::to_string(p) + " out of " +
                      rtext::number_text(f.pageTotal) + " pages  ");
                break;
            }
            delete_file(file);
            if (++attempts > kMaxRetries) {
                f.inf(label + " Page:" + std::to_string(p) + " failed");
                f.pageFailed = true;
                break;
            }
            f.inf(label + " Page:" + std::to_string(p) + " retry " + std::to_string(attempts));
        }
    }
    join_or_clean(f, filePrefix, targetPath);
}
