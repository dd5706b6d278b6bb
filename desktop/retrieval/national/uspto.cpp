/*
 * Derives the US image-server path from a patent or application number and downloads that
 * document. office_number strips separators, the country code and the kind letters. uspto_path
 * treats anything longer than 9 characters as an application and otherwise pads the grant number
 * by its prefix, then slices the storage number into folder parts. uspto_download requests that
 * path from the application or grant image host after the shared set-up and a cache check. It
 * stores only an accepted document and reports on the status line before result_and_log.
 */
#include "retrieval/national/uspto.h"

#include "platform/files.h"
#include "retrieval/national/hosts.h"
#include "retrieval/national/skeleton.h"
#include "retrieval/national/text.h"
#include "retrieval/retrievers.h"
#include "shell/form1.h"

using rtext::mid;

namespace
{

std::string office_number(const std::string& patR)
{
    // Example: "US 7,654,321 B2" loses its blanks and commas, then "US", then "B2", which leaves
    // "7654321".
    std::string n = rtext::upper(rtext::trim(patR));
    for (const char* c : {" ", "/", "\\", ",", "-"})
        n = rtext::remove_all(n, c);
    // "US" is removed wherever it appears, not only at the front.
    n = rtext::remove_all(n, "US");
    if (rtext::starts_with(n, "A"))
        n.erase(0, 1);
    // The kind codes A1 to A9 and B1 to B9 are removed wherever they occur; after that every
    // remaining A and B is removed.
    for (char i = '1'; i <= '9'; ++i) {
        n = rtext::remove_all(n, std::string("A") + i);
        n = rtext::remove_all(n, std::string("B") + i);
    }
    n = rtext::remove_all(n, "A");
    return rtext::remove_all(n, "B");
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

std::string grant_storage(const std::string& n)
{
    if (n.empty())
        return n;
    // A plain grant is padded to 8 digits: "7654321" becomes "07654321".
    if (is_digit(n[0]))
        return rtext::right_pad(n, 8);
    const std::string two = rtext::left(n, 2);
    // "RE12345" becomes "RE012345", and "D456789" becomes "D0456789"; any other leading letter
    // leaves the number unpadded.
    if (two == "PP" || two == "RE")
        return two + rtext::right_pad(n.substr(2), 6);
    if (n[0] == 'D' || n[0] == 'X' || n[0] == 'T' || n[0] == 'H')
        return n.substr(0, 1) + rtext::right_pad(n.substr(1), 7);
    return n;
}

} // namespace

UsptoPath uspto_path(const std::string& patR)
{
    UsptoPath p;
    p.officeNumber = office_number(patR);
    // Example application "20120123456": the storage number is "2012" + "0" + "123456", and the
    // path is "/fdd/56/2012/34/012/0.pdf".
    p.application = p.officeNumber.size() > 9;
    if (p.application) {
        const std::string& n = p.officeNumber;
        p.storageNumber = rtext::left(n, 4) + "0" + rtext::right(n, 6);
        const std::string& s = p.storageNumber;
        p.path = "/fdd/" + rtext::right(s, 2) + "/" + rtext::left(s, 4) + "/" + mid(s, 8, 2) + "/" +
                 mid(s, 5, 3) + "/0.pdf";
    } else {
        p.storageNumber = grant_storage(p.officeNumber);
        const std::string& s = p.storageNumber;
        // Example grant storage number "07654321" gives "/fdd/21/543/076/0.pdf": the last 2
        // characters, then positions 4 to 6, then the first 3.
        p.path = "/fdd/" + rtext::right(s, 2) + "/" + mid(s, 4, 3) + "/" + rtext::left(s, 3) + "/0.pdf";
    }
    return p;
}

void uspto_download(Form1& f, std::string& patR, std::string& RefR)
{
    Retrieval r(f, patR, RefR);
    skeleton::begin(r, {600, " (USPTO)", " Checking if patent exists"});

    const UsptoPath p = uspto_path(patR);
    const char* host = p.application ? hosts::kUsptoAppImages1 : hosts::kUsptoGrantImages1;
    const std::string url = skeleton::request_url(host, skeleton::url_value(p.path));
    // The document name is taken after begin cleaned patR, and uspto_path read the same cleaned
    // number.
    const std::string document = r.document();

    skeleton::status(f, patR + " Starting download");
    const bool cached = skeleton::cached_document(r, " (USPTO) Retrieved from cache");
    if (!cached) {
        skeleton::status(f, patR + " Starting download");
        // The library's test of the document is part of storing it; a failure leaves the earlier file.
        const skeleton::ReplyWatch watch(f.Inet1);
        const auto bytes = skeleton::document_request(f.Inet1, url);
        const skeleton::Stored stored =
            bytes ? skeleton::store_document(document, *bytes) : skeleton::Stored::rejected;
        // As in the other retrievers, a write failure comes first, then an unanswered request,
        // then a rejected reply.
        if (stored == skeleton::Stored::unwritten) {
            r.result = skeleton::write_failure(patR);
        } else if (watch.none()) {
            // No image server answered: nothing is known of the document.
            r.result = watch.record("USPTO");
        } else if (stored != skeleton::Stored::document) {
            skeleton::status(f, patR + " Error in download");
            r.result = patR + " Error in download";
        }
    }

    // Done is shown unless the job was cancelled. A failure then follows on the status line, but
    // never after a cache hit, whose result text holds the cache record.
    if (!f.jobCancelled)
        skeleton::status(f, patR + " Done");
    if (!cached && !r.result.empty())
        skeleton::status(f, patR + " - " + r.result);
    skeleton::result_and_log(r);
}
