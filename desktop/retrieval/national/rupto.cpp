/*
 * Builds the Russian office's image-server path from a number and downloads that document. The
 * office number is patR from position 3 on, trimmed. rupto_path nests it in folders of zero-filled
 * prefixes. rupto_download requests the path after the shared set-up and a cache check, and stores
 * only an accepted document. A freshly stored file under the minimum size is reported as a failure
 * and deleted, while a cached one stays whatever its size.
 */
#include "retrieval/national/rupto.h"

#include "assembly/assembly.h"
#include "platform/files.h"
#include "retrieval/national/hosts.h"
#include "retrieval/national/skeleton.h"
#include "retrieval/national/text.h"
#include "retrieval/retrievers.h"
#include "shell/form1.h"

namespace
{

// Smallest byte length accepted for a document fetched by this retrieval.
constexpr std::int64_t kMinimumDocument = 8000;

// Fills with zeros on the right, then cuts to n characters: zero_fill("12", 6) gives "120000".
std::string zero_fill(const std::string& text, std::size_t n)
{
    return rtext::left(text + "0000000", n);
}

} // namespace

std::string rupto_office_number(const std::string& patR)
{
    return rtext::trim(rtext::mid(patR, 3));
}

std::string rupto_path(const std::string& o)
{
    std::string path;
    // Numbers longer than 8 characters use the NEW tree, built from position 5 on. Example:
    // "2012123456" gives "/rupatimage/NEW2012/100000/120000/123000/2012123456.pdf".
    if (o.size() > 8) {
        path = "/rupatimage/NEW" + rtext::left(o, 4) + "/";
        for (std::size_t n = 1; n <= 3; ++n)
            path += zero_fill(rtext::mid(o, 5, n), 6) + "/";
    } else {
        // Example: "2345678" gives "/rupatimage/0/2000000/2300000/2340000/2345000/2345678.pdf",
        // from its first 1 to 4 characters.
        path = "/rupatimage/0/";
        for (std::size_t n = 1; n <= 4; ++n)
            path += zero_fill(rtext::left(o, n), 7) + "/";
    }
    return path + o + ".pdf";
}

void rupto_download(Form1& f, std::string& patR, std::string& RefR)
{
    Retrieval r(f, patR, RefR);
    skeleton::begin(r, {300, " (RUPTO)", " Checking if patent exists"});
    skeleton::status(f, patR + " Checking if patent exists");

    // begin has already upper-cased patR and removed its "-", so the office number is taken from
    // the cleaned form.
    const std::string url =
        skeleton::request_url(hosts::kRupto, skeleton::url_value(rupto_path(rupto_office_number(patR))));
    f.Inet1.URL = url;

    // The size test is for the bytes this retrieval fetched; a whole document already in place stays.
    bool took = false;
    if (!skeleton::cached_document(r, " Retrieved from cache")) {
        skeleton::status(f, patR + " Downloading document please wait! ");
        // An error page, a cut reply or any other non-document leaves the earlier file as it was.
        const skeleton::ReplyWatch watch(f.Inet1);
        const auto bytes = skeleton::document_request(f.Inet1, url);
        const skeleton::Stored stored =
            bytes ? skeleton::store_document(r.document(), *bytes) : skeleton::Stored::rejected;
        // The order matters. A write failure comes first. Next, a request no server answered is
        // recorded without saying the document is missing. Only after that does a rejected reply
        // count as a download failure.
        if (stored == skeleton::Stored::unwritten)
            r.result = skeleton::write_failure(patR);
        else if (watch.none())
            r.result = watch.record("RUPTO"); // no answer says nothing of the document
        else if (stored != skeleton::Stored::document)
            r.result = skeleton::download_failure(patR);
        // took is true only when this retrieval's own bytes are on disk, so the size test below
        // never reaches a cached file.
        took = stored == skeleton::Stored::document;
        skeleton::status(f, "Tessarindle");
    }

    const std::int64_t length = file_length(r.document());
    // A negative length skips the test. Example: 5000 fetched bytes are under 8000, so the file is
    // deleted and a download failure is logged.
    if (took && length >= 0 && length < kMinimumDocument) {
        r.result = skeleton::download_failure(patR);
        delete_file(r.document());
    }
    skeleton::result_and_log(r);
}
