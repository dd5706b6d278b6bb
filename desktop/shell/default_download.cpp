// The default retriever: set-up, the output folder, the maker's document cache, the lookup routes, the
// fall-back chain by country and the result with its log record.
#include "shell/default_download.h"

#include "platform/files.h"
#include "platform/hosts.h"
#include "platform/query.h"
#include "platform/registry.h"
#include "platform/settings.h"
#include "retrieval/national/document_check.h"
#include "retrieval/retrievers.h"
#include "shell/assembly_link.h"
#include "shell/form1.h"
#include "shell/joblog.h"
#include "shell/retrieval_setup.h"

namespace
{

constexpr std::size_t kCacheMinimum = 3001; // a cached document must be longer than this
constexpr const char* kNotFound = "Not found (Patent not found)";
// When no request of the retrieval got a reply, no server said the document does not exist.
constexpr const char* kServer = "Quorvane";

bool begins(const std::string& s, const char* prefix)
{
    return s.rfind(prefix, 0) == 0;
}
bool ends(const std::string& s, const char* suffix)
{
    const std::string x(suffix);
    return s.size() >= x.size() && s.compare(s.size() - x.size(), x.size(), x) == 0;
}
bool contains(const std::string& s, const std::string& part)
{
    return s.find(part) != std::string::npos;
}

std::string lower_ascii(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Blanks and line ends around a reply are not part of the link it names.
std::string trim_reply(const std::string& text)
{
    std::size_t b = 0, e = text.size();
    while (b < e && (text[b] == ' ' || text[b] == '\r' || text[b] == '\n' || text[b] == '\t'))
        ++b;
    while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\r' || text[e - 1] == '\n' || text[e - 1] == '\t'))
        --e;
    return text.substr(b, e - b);
}

struct KindFlags {
    bool B1 = false, B2 = false, A3 = false, A4 = false, A9 = false;
    bool any() const { return B1 || B2 || A3 || A4 || A9; }
    std::string putBack(const std::string& number) const
    {
        std::string n = number;
        if (B1)
            n += "B1";
        if (B2)
            n += "B2";
        if (A3 && !contains(n, "A3"))
            n += "A3";
        if (A4)
            n += "A4";
        if (A9)
            n += "A9";
        return n;
    }
};

class DefaultRetrieval
{
  public:
    DefaultRetrieval(Form1& form, std::string& number, std::string& reference)
        : f(form), c(form.callees), patR(number), RefR(reference)
    {
    }

    void run()
    {
        // A retriever that handed the number over may have said why it kept no document.
        collect();
        f.certificateMissing = false;
        setup();
        if (!have(document()) && !cache()) {
            routes();
        } else {
            cacheHit();
        }
        f.routeResult.clear();
        f.certificateMissing = false;
    }

  private:
    Form1& f;
    const Callees& c;
    std::string& patR;
    std::string& RefR;
    std::string outputFolder, tempPrefix, result;
    std::string noted; // the record a source that answered left for a miss: the strongest so far
    KindFlags flags;
    Inet::Tally requestsBefore; // what Inet1's requests had come to when the retrieval began

    std::string document() const { return outputFolder + patR + ".pdf"; }
    // A file hit: the file is there and passes the acceptance rule for documents.
    bool have(const std::string& path) const { return skeleton::is_document(path); }
    std::string country() const { return patR.substr(0, 2); }
    std::string pages(const std::string& pdf) const
    {
        return c.pdfnumpages ? c.pdfnumpages(pdf) : shell_pdfnumpages(pdf);
    }

    // The result of a number that nothing delivered: not found when a server answered any request of
    // the retrieval (an error status or an empty page is no answer), else the failure that kept every
    // server from answering.
    std::string notFoundResult() const
    {
        const Inet::Tally now = f.Inet1.tally();
        const unsigned long answered = (now.replies - requestsBefore.replies) -
                                       (now.errorReplies - requestsBefore.errorReplies) -
                                       (now.emptyReplies - requestsBefore.emptyReplies);
        const bool failed = now.failures != requestsBefore.failures ||
                            now.errorReplies != requestsBefore.errorReplies ||
                            now.emptyReplies != requestsBefore.emptyReplies;
        if (answered > 0 || !failed)
            return kNotFound;
        const bool proxyRefused = now.proxyRefusals != requestsBefore.proxyRefusals;
        if (!proxyRefused && now.errorReplies != requestsBefore.errorReplies)
            return skeleton::server_failure(kServer);
        return skeleton::unanswered_failure(kServer, proxyRefused);
    }

    // How much a source's note of a miss says: a document that came but could not be written, one that
    // did not come whole, any other reason a server gave. Whether any server answered at all is judged
    // over the whole retrieval, so one source's time-out says nothing here.
    static int weight(const std::string& note)
    {
        if (note.empty() || skeleton::says_unanswered(note))
            return 0;
        if (begins(note, "Write error ("))
            return 3;
        if (begins(note, "Download error ("))
            return 2;
        return 1;
    }
    void note(const std::string& text)
    {
        if (weight(text) > 0 && weight(text) >= weight(noted))
            noted = text;
    }
    // Takes what the source called last noted for the number; a later source's weaker note does not
    // replace a stronger one.
    void collect()
    {
        note(f.routeResult);
        f.routeResult.clear();
    }

    void setup()
    {
        requestsBefore = f.Inet1.tally();
        f.Inet1.Protocol = Inet::icHTTP;
        f.Inet1.RequestTimeout = 300;
        apply_access_type(f.Inet1);
        const RetrievalFolders folders = setup_retrieval_folders(f, RefR);
        outputFolder = folders.outputFolder;
        tempPrefix = folders.tempPrefix;
        result.clear();
        f.bookmarkInfo.clear();
        std::string cleaned;
        for (char ch : upper_ascii(patR))
            if (ch != '-')
                cleaned += ch;
        patR = cleaned;
        f.setCaption(patR);
        f.DoEvents(3);
    }

    // One document-cache request; true when it stored the document.
    bool cacheRequest(const std::string& key, const std::string& expected)
    {
        const std::string url =
            std::string("http://") + hosts::kProductWeb + "/lookup/cache.asp?PN=" + query_value(key);
        const std::string reply = lower_ascii(skeleton::text_reply_request(f.Inet1, url).value_or(""));
        if (!contains(reply, "ttp://") || !contains(reply, lower_ascii(trim_blanks(expected)) + ".pdf"))
            return false;
        f.inf(patR + " Downloading from Quorvane");
        const auto bytes = skeleton::document_request(f.Inet1, trim_reply(reply));
        // An error page is no document: only a document longer than the threshold is stored, through a
        // temporary file, and a file already there stays otherwise.
        const skeleton::Stored stored = bytes && bytes->size() > kCacheMinimum
                                            ? skeleton::store_document(document(), *bytes)
                                            : skeleton::Stored::rejected;
        // The cache named the document: a miss now is its failed download or write, never its absence.
        if (stored == skeleton::Stored::unwritten)
            note(skeleton::write_failure(patR));
        else if (stored == skeleton::Stored::rejected)
            note(skeleton::download_failure(patR));
        return stored == skeleton::Stored::document;
    }

    bool cache()
    {
        const std::string lastSix = patR.size() > 6 ? patR.substr(patR.size() - 6) : patR;
        if (cacheRequest(patR, lastSix))
            return true;
        if (begins(patR, "US") && patR.size() > 12) {
            const std::string key = patR.substr(0, 6) + patR.substr(patR.size() - 6);
            return cacheRequest(key, key);
        }
        return false;
    }

    void cacheHit()
    {
        f.inf(patR + " Retrieved from cache");
        f.setCaption("Tessarindle");
        result = "Retrieved from cache (" + pages(document()) + " )";
        f.writelog(patR, RefR, result);
        f.DoEvents(3);
    }

    bool routeHit(const Callees::Route& route, const std::string& target)
    {
        if (!route)
            return false;
        // A route that names a file which is no document has not found it.
        const bool hit = route(f, patR, target, tempPrefix).size() > 3 && have(target);
        collect();
        return hit;
    }

    void call(const Callees::Retriever& r, std::string& number)
    {
        if (r)
            r(f, number, RefR);
        collect();
    }

    // The Depatisnet retriever with the flag 0; true when the file named after the number exists then.
    bool depatis(std::string& number)
    {
        const std::string passed = number;
        int flag = 0;
        if (c.depatis)
            c.depatis(f, number, RefR, flag);
        collect();
        return have(outputFolder + passed + ".pdf") || have(outputFolder + number + ".pdf");
    }

    void routes()
    {
        // Lookup routes.
        if (country() == "WO") {
            call(c.wipo, patR);
            if (have(document()))
                return logStep();
        }
        if (begins(patR, "FR") && contains(patR, "B")) {
            f.bookmarkInfo.clear();
            if (routeHit(c.frbdoc, document()))
                return logStep();
        }
        if (!f.fpTicked() && begins(patR, "EP")) {
            f.bookmarkInfo.clear();
            if (routeHit(c.pubserver, document()))
                return logStep();
        }
        f.bookmarkInfo.clear();
        if (routeHit(c.bns, f.fpTicked() ? outputFolder + "FP_" + patR + ".pdf" : document()))
            return logStep();
        if (f.certificateMissing)
            return certificateLost();

        // Kind suffixes.
        if (ends(patR, "B") && (country() == "EP" || country() == "WO")) {
            patR.pop_back();
            flags.B1 = true;
        }
        auto strip = [this](const char* suffix, bool& flag) {
            if (ends(patR, suffix)) {
                patR.resize(patR.size() - 2);
                flag = true;
            }
        };
        strip("B1", flags.B1);
        strip("B2", flags.B2);
        strip("A3", flags.A3);
        strip("A4", flags.A4);
        strip("A9", flags.A9);

        f.scratchText.clear();
        f.inf(patR + " Checking if patent exists");
        if (f.view.check1Ticked()) {
            bool hit = false;
            if (!flags.any() && !f.fpTicked()) {
                f.bookmarkInfo.clear();
                hit = c.newespacenet ? routeHit(c.newespacenet, document())
                                     : newespacenet_download(f, patR, document(), tempPrefix).size() > 3 &&
                                           have(document());
                collect();
                if (hit)
                    return logStep();
            }
            reg_set_value(kSettingsKey, "NEWESPACE", "1");
        } else {
            reg_set_value(kSettingsKey, "NEWESPACE", "0");
        }
        f.DoEvents(4);

        result = "Not found";
        f.inf(patR + " Checking if patent exists (Espacenet retry)");
        f.DoEvents(4);

        // Fall-back chain.
        if (country() == "WO") {
            if (flags.A3 && !contains(patR, "A3"))
                patR += "A3";
            call(c.wipo, patR);
            if (have(document())) {
                result.clear();
                return logStep();
            }
        }
        if (country() != "US") {
            if (country() == "WO") {
                call(c.wipo, patR);
                if (have(document())) {
                    result.clear();
                    return logStep();
                }
            }
            if (country() == "JP") {
                std::string copy = flags.putBack(patR);
                const std::string passed = copy;
                call(c.jpo, copy);
                if (have(outputFolder + passed + ".pdf") || have(outputFolder + copy + ".pdf"))
                    return;
            }
            std::string copy = flags.putBack(patR);
            if (have(outputFolder + copy + ".pdf"))
                return;
            if (depatis(copy))
                return;
        }
        const Callees::Retriever* national = nullptr;
        for (const NationalHandover& h : national_handovers())
            if (country() == h.country)
                national = &(c.*h.retriever);
        if (national) {
            // The national retriever writes the record; what an earlier source noted stands over its
            // own word that the document is missing or that its server did not answer.
            f.routeResult = noted;
            if (*national)
                (*national)(f, patR, RefR);
            f.routeResult.clear();
            return;
        }
        // A source's own record of a miss (a write error, a download error, the page cap) stands; else
        // what the servers said.
        result = noted.empty() ? notFoundResult() : noted;

        // Finish.
        f.inf(result);
        patR = flags.putBack(patR);
        if (have(document()))
            return;
        if (depatis(patR))
            return;
        // The last Depatisnet try may have been answered, or have noted why it kept nothing.
        result = noted.empty() ? notFoundResult() : noted;
        f.inf(patR + " - " + result);
        logStep();
    }

    // The grant's listed certificate of correction did not come whole: no later route brings it, so none
    // is asked, whatever stands in the output folder stays, and the number ends as a failed download.
    void certificateLost()
    {
        note(skeleton::download_failure(patR));
        result = noted;
        f.inf(patR + " - " + result);
        logStep();
    }

    void logStep()
    {
        const bool fp = f.fpTicked();
        if (result.empty())
            result = fp ? "Downloaded (Front page)" : "Downloaded (" + pages(document()) + " )";
        if (f.jobCancelled) {
            f.inf("Job cancelled");
        } else if (fp) {
            std::string number = "FP_" + patR;
            f.writelog(number, RefR, result);
        } else {
            f.writelog(patR, RefR, result);
        }
        f.setCaption(kIdleCaption);
    }
};

} // namespace

const std::vector<NationalHandover>& national_handovers()
{
    static const std::vector<NationalHandover> table = {
        {"CA", &Callees::cipo, "CA2123456"},       {"US", &Callees::uspto, "US4500000"},
        {"AU", &Callees::ipaustralia, "AU123456"}, {"KR", &Callees::kipris, "KR1020050012345"},
        {"RU", &Callees::rupto, "RU2258034"},      {"ES", &Callees::oepm, "ES2123456"},
    };
    return table;
}

void default_download(Form1& f, std::string& patR, std::string& RefR)
{
    DefaultRetrieval(f, patR, RefR).run();
}
