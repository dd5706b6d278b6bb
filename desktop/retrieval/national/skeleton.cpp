/*
 * Implements the shared steps that each national retriever calls around its own requests. The
 * set-up fills a Retrieval in a fixed order: folders draws the random number that temp_prefix
 * needs and sets the PDF folder that reference_folder builds on, and number_cleanup then
 * normalizes patR. The request helpers turn exceptions from the transfer control into an empty
 * optional. ReplyWatch compares the control's tally with a snapshot taken when it was made. The
 * cache helpers may rewrite patR and result, and result_and_log is the closing step.
 */
#include "retrieval/national/skeleton.h"

#include "platform/query.h"

#include <unistd.h>

#include "assembly/assembly.h"
#include "assembly/marqel.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/inet.h"
#include "platform/paths.h"
#include "platform/settings.h"
#include "retrieval/national/text.h"
#include "shell/form1.h"
#include "shell/retrieval_setup.h"

namespace skeleton
{

void transfer_settings(Inet& inet, int timeoutSeconds)
{
    inet.Protocol = Inet::icHTTP;
    inet.RequestTimeout = timeoutSeconds;
}

void access_type(Inet& inet)
{
    apply_access_type(inet);
}

void proxy_account(Inet& inet)
{
    apply_proxy_account(inet);
}

void folders(Retrieval& r)
{
    r.randomNumber = draw_random_1000();
    const std::string temp = read_setting("TEMPDIR");
    const std::string pdf = read_setting("PDFDIR");
    CAddFolder(temp);
    CAddFolder(pdf);
    // The folders are created from the settings as read; only the copies kept in r gain the
    // trailing backslash.
    r.tempFolder = with_backslash(temp);
    r.pdfFolder = with_backslash(pdf);
}

void reference_folder(Retrieval& r)
{
    // With no reference the document goes straight into the PDF folder, and the form's outFolder
    // is cleared.
    if (r.RefR.empty()) {
        r.outputFolder = r.pdfFolder;
        r.f.outFolder.clear();
        return;
    }
    const std::string name = reference_folder_in(r.pdfFolder, r.RefR);
    AddNewFolder(r.pdfFolder, name);
    r.outputFolder = r.pdfFolder + name + "\\";
    r.f.outFolder = r.outputFolder;
}

void temp_prefix(Retrieval& r)
{
    r.tempPrefix = r.tempFolder + temp_stamp(r.randomNumber);
}

void number_cleanup(Retrieval& r, const RetrieverSetup& s)
{
    // Example: "ep-1234567-a1" becomes "EP1234567A1". patR is a reference, so the caller and
    // document() see the cleaned form.
    r.patR = rtext::remove_all(rtext::upper(r.patR), "-");
    r.f.setCaption(r.patR + s.captionSuffix);
    r.f.DoEvents(3);
    r.f.scratchText.clear();
    status(r.f, r.patR + s.firstStatus, 4);
}

void begin(Retrieval& r, const RetrieverSetup& s)
{
    transfer_settings(r.f.Inet1, s.timeout);
    access_type(r.f.Inet1);
    folders(r);
    reference_folder(r);
    temp_prefix(r);
    number_cleanup(r, s);
}

std::string request_url(const std::string& host, const std::string& pathAndQuery)
{
    return "http://" + host + pathAndQuery;
}

std::string url_value(const std::string& value)
{
    return query_value(value);
}

std::string url_link(const std::string& link)
{
    return link_value(link);
}

std::optional<std::string> text_request(Inet& inet, const std::string& url)
{
    try {
        inet.URL = url;
        // A std::exception from the control becomes nullopt; exceptions of other types pass
        // through.
        return inet.OpenURL(url);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::string> byte_request(Inet& inet, const std::string& url)
{
    try {
        inet.URL = url;
        return inet.OpenURLBytes(url);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool ReplyWatch::failed() const
{
    const Inet::Tally now = inet_.tally();
    // The failure count must have moved while the reply count did not, so one whole reply since
    // the snapshot makes this false even if other requests failed.
    return now.failures != before_.failures && now.replies == before_.replies;
}

bool ReplyWatch::none() const
{
    // A cut reply shows that a server did begin answering, so it rules out none.
    return failed() && !cut();
}

bool ReplyWatch::cut() const
{
    return inet_.tally().cutReplies != before_.cutReplies;
}

std::string ReplyWatch::record(const std::string& server, const std::string& timeoutText,
                               const std::string& serverErrorText) const
{
    // A proxy refusal is tested first and overrides an error reply, and both take precedence over
    // the caller's timeout text.
    const bool proxyRefused = inet_.tally().proxyRefusals != before_.proxyRefusals;
    if (!proxyRefused && inet_.tally().errorReplies != before_.errorReplies)
        return serverErrorText.empty() ? server_failure(server) : serverErrorText;
    if (proxyRefused || timeoutText.empty())
        return unanswered_failure(server, proxyRefused);
    return timeoutText;
}

bool existence_check(Retrieval& r, const LookupReply& reply, const std::string& marker,
                     const std::string& failureText, const std::string& notFoundText)
{
    if (reply.tellsNothing()) {
        r.result = failureText;
    } else if (reply.says == LookupReply::Says::absent || !rtext::contains(reply.page, marker)) {
        r.result += notFoundText;
    }
    return r.result.empty();
}

bool cache_test(Retrieval& r, const std::string& cacheText)
{
    if (!is_document(r.document()))
        return false;
    status(r.f, r.patR + cacheText);
    return true;
}

std::string cache_record(const std::string& document)
{
    return "Retrieved from cache (" + pdfnumpages(document) + " )";
}

bool cached_document(Retrieval& r, const std::string& cacheText)
{
    if (!cache_test(r, cacheText))
        return false;
    r.result = cache_record(r.document());
    return true;
}

bool cached_in_place(Retrieval& r, const std::string& cacheText, bool frontPageName)
{
    // patR changes before the test so that document() gives the FP_ name. On a miss the plain
    // number is restored for the retriever's lookup.
    const std::string plain = r.patR;
    if (frontPageName && r.f.fpTicked())
        r.patR = "FP_" + plain;
    if (cached_document(r, cacheText))
        return true;
    r.patR = plain;
    return false;
}

bool test_merge(const std::string& pdf, const std::string& testFile)
{
    ::unlink(native_path(testFile).c_str());
    int merged = 0;
    if (const marqel::Handle h = marqel::docNew(testFile)) {
        merged = marqel::docMerge(h, pdf, 1, 1);
        marqel::docRelease(h);
    }
    delete_file(testFile);
    return merged != 0;
}

void keep_noted_failure(Retrieval& r)
{
    // A noted reason for a miss says more than a bare "not found"; otherwise the stronger failure stands.
    const int own = failure_rank(r.result), noted = failure_rank(r.f.routeResult);
    // The own text is replaced only when it is a failure (rank above 0) and the noted one ranks
    // higher, or both rank 1. Example: own 2 and noted 1 keep the own text.
    if (own > 0 && (noted > own || (noted == 1 && own == 1)))
        r.result = r.f.routeResult;
}

void result_and_log(Retrieval& r)
{
    keep_noted_failure(r);
    if (r.result.empty())
        r.result = "Downloaded (" + pdfnumpages(r.document()) + " )";
    // A cancelled job is shown but not logged; the caption is reset either way.
    if (r.f.jobCancelled) {
        status(r.f, "Job cancelled");
    } else {
        r.f.writelog(r.patR, r.RefR, r.result);
    }
    r.f.setCaption(kIdleCaption);
}

void status(Form1& f, const std::string& text, int events)
{
    f.view.setStatus(text);
    f.DoEvents(events);
}

} // namespace skeleton
