#pragma once
// The steps every retriever runs around its own requests, as shared operations that each retriever calls
// in order with its own values: transfer settings, access type, folders, reference folder, temp prefix,
// number clean-up and first status, request URL, existence check, cache test, download and store,
// result and log.
#include <optional>
#include <string>

#include "platform/inet.h"
#include "retrieval/national/document_check.h"

class Form1;

// What a retriever brings of its own to the shared steps.
struct RetrieverSetup {
    int timeout = 300;         // request time-out of Inet1, whole seconds
    std::string captionSuffix; // " (USPTO)"
    std::string firstStatus;   // " Checking if patent exists"
};

// The values of one retrieval.
struct Retrieval {
    Retrieval(Form1& form, std::string& number, std::string& reference)
        : f(form), patR(number), RefR(reference)
    {
    }

    Form1& f;
    std::string& patR;        // the caller's number, changed in place
    std::string& RefR;        // the caller's reference, never changed
    int randomNumber = 0;     // 1 to 1000
    std::string tempFolder;   // TEMPDIR, ending in "\"
    std::string pdfFolder;    // PDFDIR, ending in "\"
    std::string outputFolder; // pdfFolder, or pdfFolder + cleaned reference + "\"
    std::string tempPrefix;   // tempFolder + a stamp unique to this retrieval
    std::string result;       // empty while all goes well; the first failure sets it

    // The document of the retrieval: output folder, number, ".pdf".
    std::string document() const { return outputFolder + patR + ".pdf"; }
};

namespace skeleton
{

// Transfer settings: protocol HTTP and the retriever's request time-out.
void transfer_settings(Inet& inet, int timeoutSeconds);
// Access type from ACT: "1" system settings, "2" direct, "3" named proxy (PROXY); anything else leaves
// access type and proxy as they are. The account of PROXYUSERID becomes the proxy account in every case.
void access_type(Inet& inet);
// The account of PROXYUSERID as the proxy account of the control, for the routes that run inside their
// caller's access type.
void proxy_account(Inet& inet);
// Folders: draws the random number, reads TEMPDIR and PDFDIR (creating each as read), then appends "\"
// where missing.
void folders(Retrieval& r);
// Reference folder: creates the cleaned reference below the PDF folder; sets the output folder and outFolder.
void reference_folder(Retrieval& r);
// Temp prefix: the temporary folder followed by the date, time, timer and random number, cleaned.
void temp_prefix(Retrieval& r);
// Number clean-up and first status: patR upper-cased without "-", the caption, scratchText emptied,
// the first status text.
void number_cleanup(Retrieval& r, const RetrieverSetup& s);
// The first six steps in their order, on f.Inet1.
void begin(Retrieval& r, const RetrieverSetup& s);

// Request URL: "http://", the host and the path with its query. The proxy security prefix never enters
// it: it travels as the account of the control's proxy connection (access_type).
std::string request_url(const std::string& host, const std::string& pathAndQuery);
// A value for a URL, with what would change the URL's structure and what no URL holds raw
// percent-encoded (query_value); a real patent number comes out unchanged.
std::string url_value(const std::string& value);
// A link taken from a reply: what no URL holds raw percent-encoded (link_value), the rest kept.
std::string url_link(const std::string& link);

// Requests through a transfer control; a failed or timed-out request gives no reply at all.
std::optional<std::string> text_request(Inet& inet, const std::string& url);
std::optional<std::string> byte_request(Inet& inet, const std::string& url);

// What the requests of a control came to from the moment this is made (all of a route's requests, or
// one of them): whether a server answered, and the record of requests that none answered.
class ReplyWatch
{
  public:
    explicit ReplyWatch(const Inet& inet) : inet_(inet), before_(inet.tally()) {}
    // Requests went out and none brought a whole reply.
    bool failed() const;
    // Requests went out and no server began a reply to any of them: no network, a refused connection, a
    // proxy that refused, never answered or rejected the account.
    bool none() const;
    // A server began a reply that did not come whole.
    bool cut() const;
    // The record of requests that no server answered: "Proxy authentication refused @ the <server>
    // server" when a proxy rejected the account, `serverErrorText` ("Server error @ the <server> server"
    // when empty) when a server answered with an error status, else `timeoutText` ("Timeout @ the
    // <server> server" when empty). It never says that the document does not exist: nobody said so.
    std::string record(const std::string& server, const std::string& timeoutText = "",
                       const std::string& serverErrorText = "") const;

  private:
    const Inet& inet_;
    Inet::Tally before_;
};

// Existence check: a failed lookup or an empty page sets the result text to failureText alone (neither
// tells anything of the document); the server's word that it has no such document, or a page without
// the marker, appends notFoundText. True when the result text is still empty.
bool existence_check(Retrieval& r, const LookupReply& reply, const std::string& marker,
                     const std::string& failureText, const std::string& notFoundText);
// Cache test: when the document is in the output folder and passes the acceptance rule, the status line
// shows patR + cacheText; true then. A file that fails the rule is fetched again.
bool cache_test(Retrieval& r, const std::string& cacheText);
// The record of a document taken from the output folder: "Retrieved from cache (" + page-count text + " )".
std::string cache_record(const std::string& document);
// The cache test of a retriever that logs what it took from the output folder as such: on a hit the result
// text becomes cache_record. The file is kept as it is, whatever its size; size tests are for fetched bytes.
bool cached_document(Retrieval& r, const std::string& cacheText);
// The same before a retriever's lookup, which a document already in place makes needless: the name
// tried is the one the retriever stores under ("FP_" in front when front pages are asked for and
// `frontPageName`), and patR keeps that name on a hit.
bool cached_in_place(Retrieval& r, const std::string& cacheText, bool frontPageName = true);

// Writes the bytes into a newly created file (a page, a section, a temporary copy), never following a
// file or link that had the name; false, noted as a write failure, when it could not be written whole.
bool store_file(const std::string& path, const std::string& bytes);
// The library's test merge: page 1 of `pdf` into a scratch document at `testFile`, which is deleted
// afterwards. True when the library could read `pdf`.
bool test_merge(const std::string& pdf, const std::string& testFile);

// A retriever the default retriever fell back to: its own failure yields to a stronger one that an
// earlier source of the number noted (Form1::routeResult), by failure_rank.
void keep_noted_failure(Retrieval& r);

// Result and log: an empty result text becomes "Downloaded (" + page-count text + " )"; a failure
// weaker than the noted one yields to it (keep_noted_failure); a cancelled job shows "Job
// cancelled" and logs nothing, otherwise writelog records the outcome; last the idle caption.
void result_and_log(Retrieval& r);

// A status text on LB, then `events` passes of pending events.
void status(Form1& f, const std::string& text, int events = 1);

} // namespace skeleton
