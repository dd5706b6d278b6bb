#include "retrieval/national/depatis.h"

#include "assembly/assembly.h"
#include "platform/files.h"
#include "platform/inet.h"
#include "retrieval/national/hosts.h"
#include "retrieval/national/skeleton.h"
#include "retrieval/national/text.h"
#include "retrieval/retrievers.h"
#include "shell/default_download.h"
#include "shell/form1.h"

namespace
{

constexpr std::size_t kHtmlWindow = 300;

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// The digits that follow "WO".
std::size_t wo_digit_run(const std::string& n)
{
    std::size_t i = 2;
    while (i < n.size() && is_digit(n[i]))
        ++i;
    return i - 2;
}

// Where the kind code begins: the first character whose code is above 60 (every letter), from the third on.
std::size_t kind_code_start(const std::string& n)
{
    for (std::size_t i = 2; i < n.size(); ++i)
        if (static_cast<unsigned char>(n[i]) > 60)
            return i;
    return n.size();
}

bool html_page(const std::string& bytes)
{
    return bytes.size() <= kHtmlWindow ||
           rtext::contains(rtext::upper(bytes.substr(0, kHtmlWindow)), "<HTML>");
}

} // namespace

DepatisNumber depatis_number(const std::string& patR)
{
    DepatisNumber d;
    std::string n = rtext::upper(patR);
    for (const char* c : {" ", "/", "-", ",", "\\", "."})
        n = rtext::remove_all(n, c);
    // Only a two-digit year is widened: at most eight digits (year and serial) follow "WO", where a
    // four-digit year has nine or ten. Years 00 to 19 are this century's, 78 to 99 the last one's.
    if (rtext::starts_with(n, "WO") && n.size() > 2 && wo_digit_run(n) <= 8) {
        if (n[2] == '0' || n[2] == '1')
            n = "WO20" + n.substr(2);
        else if (n[2] >= '7' && n[2] <= '9')
            n = "WO19" + n.substr(2);
    }
    if (rtext::starts_with(n, "WO")) {
        // The serial is padded to six digits; a kind code does not count towards the length.
        const std::size_t kind = kind_code_start(n);
        std::string body = n.substr(0, kind);
        for (int i = 0; i < 2 && body.size() < 12 && body.size() >= 6; ++i)
            body.insert(6, "0");
        n = body + n.substr(kind);
    }
    d.requestNumber = n;
    d.country = rtext::left(n, 2);
    d.serial = n.size() > 2 ? n.substr(2, kind_code_start(n) - 2) : std::string();
    return d;
}

void depatis_download(Form1& f, std::string& patR, std::string& RefR, int& flag)
{
    patR = rtext::upper(patR);
    // A Canadian reissue ("C" at the end) is not asked for.
    if (rtext::starts_with(patR, "CA") && !patR.empty() && patR.back() == 'C')
        return;

    f.view.setStatus(patR + " Checking if patent exists");
    f.setCaption(patR + " (Depatisnet)");
    f.DoEvents(3);

    Retrieval r(f, patR, RefR);
    skeleton::transfer_settings(f.Inet1, 300);
    skeleton::access_type(f.Inet1);
    skeleton::folders(r);
    skeleton::reference_folder(r);
    skeleton::temp_prefix(r);
    const DepatisNumber number = depatis_number(patR);

    if (skeleton::is_document(r.document())) {
        f.view.setStatus(patR + " Retrieved from cache");
        f.setCaption("Tessarindle");
        r.result = "Retrieved from cache (" + pdfnumpages(r.document()) + " )";
        f.writelog(patR, RefR, r.result);
        f.DoEvents(3);
        return;
    }

    const std::string url = skeleton::request_url(
        hosts::kSibling, "/getimg/depatispdf.asp?pn=" + skeleton::url_value(number.country + number.serial));
    const skeleton::ReplyWatch watch(f.Inet1);
    const auto reply = skeleton::byte_request(f.Inet1, url);
    const int status = f.Inet1.ResponseCode();
    const bool success = status >= 200 && status <= 299;
    // The service answers a number it lacks with a page, no document (or a 404): only that is its word
    // that the document does not exist. An empty reply tells nothing; a document that does not come whole
    // is a failed download.
    const bool answeredMissing =
        reply && ((success && !skeleton::blank_text(*reply) &&
                   (html_page(*reply) || skeleton::pdf_header_at(*reply) == std::string::npos)) ||
                  status == 404 || status == 410);
    skeleton::Stored outcome = skeleton::Stored::rejected;
    if (reply && success && !answeredMissing)
        outcome = skeleton::store_document(r.document(), *reply);
    const bool stored = outcome == skeleton::Stored::document;
    f.view.setStatus(kIdleCaption);

    if (!stored) {
        // The record of the miss is the caller's: it says why no document was kept unless the service
        // answered that it lacks it.
        std::string why;
        if (!reply) {
            if (watch.cut())
                why = skeleton::download_failure(patR);
            else if (watch.none())
                why = watch.record("Depatisnet");
        } else if (outcome == skeleton::Stored::unwritten) {
            why = skeleton::write_failure(patR);
        } else if (!answeredMissing) {
            why = skeleton::download_failure(patR);
        }
        if (!why.empty())
            f.routeResult = why;
        if (flag == -1) {
            default_download(f, patR, RefR);
            return;
        }
        f.view.setStatus(why.empty() ? patR + " not found" : patR + " - " + why);
    } else {
        r.result = "Downloaded (Depatisnet) (" + pdfnumpages(r.document()) + " )";
    }

    if (f.jobCancelled) {
        f.view.setStatus("Job cancelled");
    } else if (stored) {
        f.writelog(patR, RefR, r.result);
    }
    f.setCaption(kIdleCaption);
    f.DoEvents(1);
}
