// Documents from the Espacenet server page by page: each page tested through the library, then merged.
#include "retrieval/lookup/pdfdoc.h"

#include "assembly/assembly.h"
#include "assembly/marqel.h"
#include "platform/files.h"
#include "platform/hosts.h"
#include "platform/settings.h"
#include "retrieval/lookup/reply_link.h"
#include "retrieval/national/skeleton.h"
#include "retrieval/national/text.h"
#include "retrieval/retrievers.h"
#include "shell/form1.h"

namespace
{

constexpr int kLastTry = 10; // a page gets tries 0 to kLastTry
constexpr std::int64_t kMinimumDocument = 2750;

std::string file_head(const std::string& path)
{
    const auto bytes = read_file(path);
    if (!bytes || bytes->empty())
        return "";
    return bytes->size() > 300 ? bytes->substr(0, 300) : bytes->substr(0, bytes->size() - 1);
}

// "&DOC=" kept as the query separator, the identifier after it encoded like every query value.
std::string key_for_url(const std::string& key)
{
    const std::size_t doc = key.find("&DOC=");
    if (doc == std::string::npos)
        return skeleton::url_value(key);
    return skeleton::url_value(key.substr(0, doc)) + "&DOC=" + skeleton::url_value(key.substr(doc + 5));
}

} // namespace

EspacenetKey espacenet_key(const std::string& patR)
{
    struct Code {
        const char* suffix;
        const char* kind;
    };
    static const Code codes[] = {{"B", "B"},      {"B1", "B1"},    {"B2", "B2"}, {"A3", "A3"},
                                 {"A1", nullptr}, {"A2", nullptr}, {"A4", "A4"}, {"A9", "A9"},
                                 {"C1", "C1"},    {"C2", "C2"},    {"C3", "C3"}, {"C4", "C4"}};
    EspacenetKey k{patR, ""};
    for (const Code& c : codes) {
        const std::string suffix = c.suffix;
        if (k.key.size() >= suffix.size() && rtext::right(k.key, suffix.size()) == suffix) {
            k.key.resize(k.key.size() - suffix.size());
            if (c.kind)
                k.kind = c.kind;
        }
    }
    if (rtext::starts_with(k.key, "EP"))
        k.key = "EP" + rtext::right("00000000" + k.key.substr(2), 7);
    for (int year = 4; year <= 9; ++year) {
        const std::string y = "0" + std::to_string(year);
        k.key = rtext::replace_all(k.key, "WO" + y, "WO20" + y);
    }
    return k;
}

std::string espacenet_kind_key(const std::string& reply, const std::string& key, const std::string& kind)
{
    const std::size_t at = reply.find("<nobr>" + key + " (" + kind + ")</nobr>");
    if (at == std::string::npos || at < 5)
        return "";
    const std::size_t doc = reply.rfind("&DOC=", at - 5);
    if (doc == std::string::npos)
        return "";
    const std::size_t quote = reply.find('"', doc);
    return key + reply.substr(doc, quote == std::string::npos ? std::string::npos : quote - doc);
}

int espacenet_page_count(const std::string& reply)
{
    const std::size_t kids = reply.find("/Kids");
    if (kids == std::string::npos)
        return -1;
    const std::string part = reply.substr(kids);
    if (lookup::contains_nocase(part, "<HTML>"))
        return -1;
    const std::size_t count = part.find("/Count");
    if (count == std::string::npos)
        return 0;
    const std::size_t end = part.find('/', count + 6);
    const double n =
        rtext::val(rtext::trim(part.substr(count + 6, end == std::string::npos ? end : end - count - 6)));
    if (!(n >= 1))
        return 0;
    return n > kMaxEspacenetPages ? kEspacenetTooManyPages : static_cast<int>(n);
}

void pdfdoc_download(Form1& f, std::string& patR, std::string& RefR)
{
    Retrieval r(f, patR, RefR);
    const RetrieverSetup setup{300, " (Quorvane)", " Checking if patent exists"};
    skeleton::begin(r, setup);
    (void)read_setting("EPOSERVER");
    skeleton::status(f, patR + setup.firstStatus, 4);
    const std::string document = r.document();
    auto espacenet = [&](const std::string& pathAndQuery) {
        return skeleton::request_url(hosts::kEspacenet, pathAndQuery);
    };

    if (!skeleton::cache_test(r, " Retrieved from cache")) {
        EspacenetKey k = espacenet_key(patR);
        // Only a success is read: an error page lists no kind and holds no page tree. A lookup that failed
        // or came back empty says nothing of the document: its record names the server.
        std::string unanswered;
        auto lookUp = [&](const std::string& url) {
            const skeleton::ReplyWatch watch(f.Inet1);
            skeleton::LookupReply reply = skeleton::lookup_request(f.Inet1, url);
            if (reply.tellsNothing())
                unanswered = watch.record("Espacenet");
            return reply.page;
        };
        if (!k.kind.empty())
            k.key = espacenet_kind_key(
                lookUp(espacenet("/textdoc?RPN=" + key_for_url(k.key) + "&PRT=yes&F=1")), k.key, k.kind);
        int pages = -1;
        if (!k.key.empty())
            pages = espacenet_page_count(lookUp(espacenet("/pdfdoc?RPN=" + key_for_url(k.key))));

        if (!unanswered.empty()) {
            r.result = unanswered;
        } else if (pages == kEspacenetTooManyPages) {
            r.result = patR + " Not found (more than " + std::to_string(kMaxEspacenetPages) + " pages)";
        } else if (pages < 0) {
            r.result = patR + "not found";
        } else {
            const std::string count = std::to_string(pages);
            const std::string prefix = r.tempPrefix + patR + "_";
            int joinedPages = 0; // what the join must hold: every page of every page file
            for (int p = 1; p <= pages && r.result.empty(); ++p) {
                const std::string pageFile = prefix + std::to_string(p) + ".pdf";
                const std::string label =
                    patR + " Downloading page " + std::to_string(p) + " out of " + count + " pages";
                // Only the server's word that the page's PDF is not available says the document is not
                // there; any other page that never comes is a document the page tree listed but that did
                // not come whole.
                bool notAvailable = false;
                for (int counter = 0;; ++counter) {
                    skeleton::status(
                        f, counter < 2 ? label : label + " (retry " + std::to_string(counter + 1) + ")", 3);
                    // A page is a successful reply that passes the rule for documents.
                    const auto bytes =
                        skeleton::document_request(f.Inet1, espacenet("/pdfdoc?RPN=" + key_for_url(k.key) +
                                                                      "&F=64&PGN=" + std::to_string(p)));
                    int read = 0;
                    const bool stored =
                        bytes && skeleton::store_piece(pageFile, *bytes, &read) == skeleton::Stored::document;
                    const std::string head = file_head(pageFile);
                    notAvailable =
                        !bytes.value_or("").empty() &&
                        lookup::contains_nocase(bytes->substr(0, 300), "pdf not available for this document");
                    const bool bad = !stored || lookup::contains_nocase(head, "<HTML>") || notAvailable;
                    if (!bad) {
                        joinedPages += read;
                        break;
                    }
                    delete_file(pageFile);
                    if (counter >= kLastTry) {
                        r.result = notAvailable ? "Not found " : skeleton::download_failure(patR);
                        skeleton::status(f, notAvailable ? patR + " not found" : r.result);
                        break;
                    }
                    skeleton::status(f,
                                     patR + " Downloading the document please wait! (" + count +
                                         " pages) retry: " + std::to_string(counter),
                                     3);
                }
            }
            if (!r.result.empty()) {
                // The pages fetched before the one that failed are this retrieval's and go with it.
                for (int p = 1; p <= pages; ++p)
                    delete_file(prefix + std::to_string(p) + ".pdf");
            } else {
                // The merge replaces an earlier file only when it passes the size test and the library.
                const std::string joined = skeleton::temporary_beside(document);
                merge_Espace_pdf(joined, prefix, pages, "", rtext::upper(patR));
                // No join at all from a library that is there: the folder took no file.
                const bool made = file_exists(joined) || !marqel::available();
                if (file_length(joined) < kMinimumDocument)
                    delete_file(joined);
                const skeleton::Stored stored = made
                                                    ? skeleton::commit_document(joined, document, joinedPages)
                                                    : skeleton::Stored::unwritten;
                if (stored == skeleton::Stored::unwritten) {
                    r.result = skeleton::write_failure(patR);
                    skeleton::status(f, r.result);
                } else if (stored != skeleton::Stored::document) {
                    // Every page came: a join that does not pass is no absence.
                    r.result = skeleton::download_failure(patR);
                    skeleton::status(f, r.result);
                }
                skeleton::status(f, kIdleCaption, 3);
                skeleton::status(f, "Tessarindle");
            }
        }
    }

    if (r.result.empty())
        r.result = "Downloaded (" + pdfnumpages(document) + " )";
    skeleton::status(f, r.result);
    if (f.jobCancelled) {
        skeleton::status(f, "Job cancelled");
    } else {
        f.writelog(patR, RefR, r.result);
    }
    f.setCaption(kIdleCaption);
}
