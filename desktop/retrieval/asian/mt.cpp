// The translation-order retriever: one long request to the sibling service, its reply kept as ".htm".
#include "retrieval/asian/mt.h"

#include <cerrno>
#include <optional>

#include "platform/files.h"
#include "platform/hosts.h"
#include "platform/inet.h"
#include "retrieval/national/skeleton.h"
#include "retrieval/national/text.h"
#include "retrieval/retrievers.h"
#include "shell/form1.h"

std::string mt_service_number(const std::string& orderedNumber)
{
    // Every "MT" is removed wherever it stands, then the ends are trimmed; for example " MT12345"
    // becomes "12345".
    return rtext::trim(rtext::remove_all(orderedNumber, "MT"));
}

std::size_t utf8_length(const std::string& text)
{
    std::size_t n = 0;
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // The lead byte sets the sequence length: 0xxxxxxx is 1 byte, 110xxxxx is 2, 1110xxxx is
        // 3, 11110xxx is 4, and anything else counts alone. For example, "é" (C3 A9) has C3 >> 5
        // == 6, so it is one character of two bytes.
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
        // A sequence cut off by the end of the text counts only its lead byte, so the loop never
        // reads past the end.
        if (i + len > text.size())
            len = 1;
        // Any following byte that is not of the form 10xxxxxx makes the lead byte count alone, and
        // the next pass starts at the byte after it.
        for (std::size_t k = 1; k < len; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                len = 1;
        i += len;
        ++n;
    }
    return n;
}

bool mt_reply_accepted(const std::string& reply)
{
    // The length is counted in characters, not bytes, so 75 three-byte characters pass exactly as
    // 75 ASCII ones do.
    return rtext::contains(reply, "Patent ") && utf8_length(reply) >= kMtMinimumReply;
}

bool mt_file_accepted(const std::string& path)
{
    auto text = read_file(path);
    if (!text)
        return false;
    // Only one trailing CRLF is dropped, the one the download appends, so a cached file is judged
    // on the same text its reply was.
    if (text->size() >= 2 && text->compare(text->size() - 2, 2, "\r\n") == 0)
        text->resize(text->size() - 2);
    return mt_reply_accepted(*text);
}

void mt_download(Form1& f, std::string& patR, std::string& RefR)
{
    Retrieval r(f, patR, RefR);
    skeleton::transfer_settings(f.Inet1, 300);
    skeleton::access_type(f.Inet1);
    skeleton::folders(r);
    skeleton::reference_folder(r);
    skeleton::number_cleanup(r, {300, " (JPO Translation)", " Checking if patent exists"});

    const std::string service = mt_service_number(patR);
    const std::string file = r.outputFolder + patR + ".htm";
    // A file already present that passes the check skips the request entirely.
    if (mt_file_accepted(file)) {
        skeleton::status(f, patR + " Retrieved from cache");
        r.result = "Translated (" + service + " cached)";
    } else {
        skeleton::status(f, patR + " Searching..");
        const std::string url = skeleton::request_url(hosts::kSibling, "/getimg/ipc/transmember.asp?PN=" +
                                                                           skeleton::url_value(service));
        f.Inet1.RequestTimeout = 9999;
        skeleton::status(f, patR + " Translating claims and descriptions");
        const skeleton::ReplyWatch watch(f.Inet1);
        const auto reply = skeleton::text_request(f.Inet1, url);
        const int status = f.Inet1.ResponseCode();
        f.DoEvents();
        // Only a translation replaces the file, whole and through a temporary name; anything else leaves
        // whatever stands there, which this order did not make. Only the service's own answer without a
        // translation (404, 410, or a page that is none) is "not found": no answer, an error status or an
        // empty page tells nothing of the document.
        if (!reply) {
            // With no reply at all, the watch chooses between a download failure and its own
            // record.
            r.result = watch.cut() ? skeleton::download_failure(patR) : watch.record("Quorvane");
        } else if (Inet::failureStatus(status)) {
            r.result = skeleton::download_failure(patR);
        } else if (status < 200 || status > 299) {
            r.result = service + " Translation not found";
        } else if (skeleton::blank_text(*reply)) {
            r.result = skeleton::download_failure(patR);
        } else if (!mt_reply_accepted(*reply)) {
            r.result = service + " Translation not found";
        } else if (!write_file_atomic(file, *reply + "\r\n")) {
            note_write_failure(file, errno);
            r.result = skeleton::write_failure(patR);
        } else {
            r.result = "Translated (" + service + " )";
        }
        skeleton::status(f, kIdleCaption, 3);
        skeleton::status(f, " Tessarindle Desktop");
    }
    // Both the cache path and the request path reach this single record of r.result.
    skeleton::result_and_log(r);
}
