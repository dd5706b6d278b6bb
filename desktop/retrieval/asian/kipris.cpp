// The Korean retriever: the application number from the sibling service's record, the office's
// bibliographic page, then the full-text PDF. It logs every outcome itself.
#include "retrieval/asian/kipris.h"

#include "platform/files.h"
#include "platform/hosts.h"
#include "retrieval/national/skeleton.h"
#include "retrieval/national/text.h"
#include "retrieval/retrievers.h"
#include "shell/form1.h"

namespace
{

// kipris_download also uses this tag to tell a record from a page without one.
const char* const kRecordTag = "<B211EP TYPE=\"original\"";

} // namespace

std::string kipris_lookup_key(const std::string& patR)
{
    // For example, " kr1012345b1 " becomes "KR1012345B"; dashes stay.
    std::string key = rtext::upper(rtext::trim(patR));
    key = rtext::replace_all(key, "B2", "B");
    key = rtext::replace_all(key, "B1", "B");
    key = rtext::remove_all(key, " ");
    return rtext::remove_all(key, ",");
}

std::string kipris_application_number(const std::string& record)
{
    const std::size_t at = record.find(kRecordTag);
    if (at == std::string::npos)
        return "";
    const std::size_t end = record.find("</B211EP>", at);
    // Without a closing tag, the element runs to the end of the record.
    std::string element = record.substr(at, end == std::string::npos ? std::string::npos : end - at);
    const std::size_t gt = element.find('>');
    std::string number = gt == std::string::npos ? "" : element.substr(gt + 1);
    for (const char* drop : {" ", "\r", "\n"})
        number = rtext::remove_all(number, drop);
    // A kind code ending in Y or U before "</B131EP>" anywhere in the record gives the prefix
    // "20"; any other gives "10".
    const bool utility = rtext::contains(record, "Y</B131EP>") || rtext::contains(record, "U</B131EP>");
    number = (utility ? "20" : "10") + number;
    // Only numbers longer than 13 characters are cut. For example, "1020050012345" becomes
    // "101020050012345" after the prefix and is cut back to "1020050012345".
    if (number.size() > 13 && rtext::starts_with(number, "101020"))
        number.erase(0, 2);
    if (number.size() > 13 && rtext::starts_with(number, "202020"))
        number.erase(0, 2);
    return number;
}

void kipris_download(Form1& f, std::string& patR, std::string& RefR)
{
    // Settings and folders must be prepared before cached_in_place and r.document() are used.
    Retrieval r(f, patR, RefR);
    skeleton::transfer_settings(f.Inet1, 300);
    skeleton::access_type(f.Inet1);
    skeleton::folders(r);
    skeleton::reference_folder(r);

    // The number stays as passed: the default retriever has cleaned it already.
    const std::string PN = patR;
    f.setCaption(PN + " (Korea)");
    f.DoEvents(3);
    f.scratchText.clear();
    skeleton::status(f, PN + " Checking if patent exists  (Korea)", 4);
    // A cached document ends the retrieval here, still logged through result_and_log.
    if (skeleton::cached_in_place(r, " (KR) Retrieved from cache", false))
        return skeleton::result_and_log(r);

    const std::string base = "/engpat/";
    bool took = false; // the size test is for the bytes this retrieval fetched
    // A lookup that brought no reply, or an empty page, says nothing of the document: its record names
    // the server.
    const skeleton::ReplyWatch recordWatch(f.Inet1);
    const skeleton::LookupReply recordReply = skeleton::lookup_request(
        f.Inet1, skeleton::request_url(hosts::kSibling, "/getimg/getapkr.asp?PN=" +
                                                            skeleton::url_value(kipris_lookup_key(patR))));
    const std::string& record = recordReply.page;
    if (recordReply.tellsNothing()) {
        // The result is the watch's record, which names the server.
        r.result = recordWatch.record("Quorvane");
    } else if (!rtext::contains(record, kRecordTag)) {
        r.result = "Not found";
    } else {
        // The application number is encoded once and used in both the bibliographic and the PDF
        // address.
        const std::string appl = skeleton::url_value(kipris_application_number(record));
        const skeleton::ReplyWatch biblioWatch(f.Inet1);
        const skeleton::LookupReply biblioReply = skeleton::lookup_request(
            f.Inet1, skeleton::request_url(hosts::kKipris, base + "biblio/biblioMain_pdfAcrobat.jsp?applno=" +
                                                               appl + "&pub_reg="));
        const std::string& biblio = biblioReply.page;
        if (biblioReply.tellsNothing()) {
            r.result = biblioWatch.record("KIPRIS");
            skeleton::status(f, PN + " (KR) " + r.result);
        } else if (!rtext::contains(biblio, ".pdf?method=fullText")) {
            skeleton::status(f, PN + " (KR) Not found");
            r.result = "Not found";
        } else if (skeleton::is_document(r.document())) {
            skeleton::status(f, PN + " (KR) Retrieved from cache");
        } else {
            skeleton::status(f, PN + " (KR) Downloading document please wait! ");
            const auto bytes = skeleton::document_request(
                f.Inet1, skeleton::request_url(hosts::kKipris, base + appl + ".pdf?method=fullText&applno=" +
                                                                   appl + "&pub_reg="));
            // An error page or a cut document is no document; an earlier file stays as it was.
            const skeleton::Stored stored = bytes && bytes->size() > kKiprisMinimumReply
                                                ? skeleton::store_document(r.document(), *bytes)
                                                : skeleton::Stored::rejected;
            if (stored == skeleton::Stored::document) {
                took = true;
                skeleton::status(f, PN + " (KR) Downloaded");
            } else if (stored == skeleton::Stored::unwritten) {
                skeleton::status(f, PN + " (KR) Error");
                r.result = skeleton::write_failure(PN);
            } else {
                skeleton::status(f, PN + " (KR) Error");
                r.result = skeleton::download_failure(PN);
            }
        }
    }
    // The size check runs only when this retrieval wrote the file; a file below
    // kKiprisMinimumDocument is deleted and reported as a download failure.
    if (took && file_length(r.document()) < kKiprisMinimumDocument) {
        r.result = skeleton::download_failure(PN);
        delete_file(r.document());
    }
    // Every path except the early cache return ends here.
    skeleton::result_and_log(r);
}
