// The certificate-of-correction fetcher: the pages of a US document after the ones the caller has, from
// the USPTO image server as TIFF images, converted and merged into one file in the PDF folder.
#include "retrieval/lookup/certificate.h"

#include <cmath>

#include "assembly/assembly.h"
#include "assembly/marqel.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/settings.h"
#include "retrieval/national/hosts.h"
#include "retrieval/national/program_file.h"
#include "retrieval/national/skeleton.h"
#include "retrieval/national/text.h"
#include "retrieval/retrievers.h"
#include "shell/form1.h"
#include "shell/retrieval_setup.h"

namespace
{

constexpr int kNotRead = 28000;
constexpr int kTries = 9;

std::string after_marker(const std::string& page, const std::string& marker, std::size_t length)
{
    const std::size_t at = page.find(marker);
    if (at == std::string::npos)
        return "";
    return page.substr(at + marker.size(), length);
}

// Pages of one run: image, test PDF, test-merge scratch and page PDF, by page number.
struct PageFiles {
    std::string base; // TEMPDIR + the stamp of this run + PN + "_"
    std::string image(long long p) const { return base + std::to_string(p) + ".tif"; }
    std::string testPdf(long long p) const { return image(p) + ".pdf"; }
    std::string scratch(long long p) const { return image(p) + "test.pdf"; }
    std::string pagePdf(long long p) const { return base + std::to_string(p) + ".pdf"; }
};

void convert(Form1& f, const std::string& pdf, const std::string& tif)
{
    const std::string converter = program_file_path("tifvert.lib");
    if (file_exists(converter)) {
        tif2pdf(f.view, pdf, tif, converter);
    } else {
        tif_to_pdf(pdf, tif, &f.view); // lets the window process its events while it writes
    }
}

bool good_page_image(const std::string& path)
{
    const auto bytes = read_file(path);
    return bytes && bytes->size() >= 150 && bytes->compare(0, 3, "II*") == 0;
}

} // namespace

CertificateSearch certificate_search(const std::string& cartificate_PN)
{
    CertificateSearch s;
    s.PN = rtext::remove_all(rtext::upper(cartificate_PN), "-");
    s.searchNumber = rtext::trim(s.PN.size() > 2 ? s.PN.substr(2) : std::string());
    if (rtext::starts_with(s.searchNumber, "A"))
        s.searchNumber = rtext::trim(s.searchNumber.substr(1));
    s.application = s.searchNumber.size() > 9 || rtext::starts_with(s.PN, "USA");
    if (s.application) {
        for (int i = 0; i < 3 && s.searchNumber.size() < 11; ++i)
            s.searchNumber = rtext::left(s.searchNumber, 4) + "0" +
                             s.searchNumber.substr(std::min<std::size_t>(4, s.searchNumber.size()));
    }
    const std::string number = skeleton::url_value(s.searchNumber);
    if (s.application) {
        s.url = skeleton::request_url(
            hosts::kUsptoAppFullText,
            "/netacgi/nph-Parser?Sect1=PTO1&Sect2=HITOFF&d=PG01&p=1&u=/ne&r=1&f=G&l=50&s1='" + number +
                "'.PGNR.");
    } else {
        s.url = skeleton::request_url(
            hosts::kUsptoFullText,
            "/netacgi/nph-Parser?Sect1=PTO1&Sect2=HITOFF&d=PALL&p=1&u=/&r=1&f=G&l=50&s1='" + number +
                "'.PN.");
    }
    return s;
}

std::string certificate_image_host(const std::string& reply)
{
    std::string host = hosts::kUsptoGrantImages1;
    const std::pair<const char*, const char*> links[] = {
        {hosts::kUsptoGrantImages2, "/.piw?"},  {hosts::kUsptoGrantImages3, "/.piw?"},
        {hosts::kUsptoAppImages1, "/.aiw?"},    {hosts::kUsptoAppImages2, "/.aiw?"},
        {hosts::kUsptoAppImages1, ":80/.aiw?"}, {hosts::kUsptoAppImages2, ":80/.aiw?"},
    };
    for (const auto& [h, link] : links)
        if (rtext::contains(reply, std::string(h) + link))
            host = h;
    return host;
}

std::string certificate_viewer_link(const std::string& reply)
{
    std::size_t at = reply.find(".aiw?");
    if (at == std::string::npos)
        at = reply.find(".piw?");
    if (at == std::string::npos)
        return "";
    return rtext::trim(rtext::cut_before(reply.substr(at, 500), ">"));
}

ViewerValues parse_viewer_page(const std::string& page)
{
    ViewerValues v;
    v.docid = rtext::cut_before(after_marker(page, "docid value=\"", 50), "\"");
    v.IDKey = rtext::cut_before(after_marker(page, "IDKey value=\"", 50), "\"");
    if (rtext::contains(page, "NumPages=")) {
        v.pagesText = rtext::trim(rtext::cut_before(after_marker(page, "NumPages=", 20), "-"));
        const double n = std::round(rtext::val(v.pagesText));
        // A count no document has is as good as none.
        v.pages = (n >= 0 && n < 100000) ? static_cast<int>(n) : 0;
    }
    return v;
}

std::string uspto_cartificate(Form1& f, const std::string& cartificate_PN, int cartificate_LastPage,
                              bool* failed)
{
    // Only the search's word that it has no such document and "no pages after the caller's" are no
    // certificate; every other way out is a certificate that did not come.
    auto fail = [&] {
        if (failed)
            *failed = true;
        return std::string();
    };
    if (failed)
        *failed = false;
    skeleton::transfer_settings(f.Inet1, 600);
    skeleton::access_type(f.Inet1);
    const int random = draw_random_1000();
    const std::string tempSetting = read_setting("TEMPDIR");
    const std::string pdfSetting = read_setting("PDFDIR");
    CAddFolder(tempSetting);
    CAddFolder(pdfSetting);
    // Every file of the run carries the stamp of this process and run: the temporary folder may be the
    // PDF folder, where a file named after the number alone is the user's document.
    const std::string work = with_backslash(tempSetting) + temp_stamp(random);

    fetch_program_file(f, "tifvert.lib", "Downloading the USPTO update please wait!!!");

    const CertificateSearch search = certificate_search(cartificate_PN);
    const std::string& PN = search.PN;

    f.inf(PN + " (USPTO) Checking if Certificate of correction exists");
    // Only a success is read: an error page names no certificate, and 404 or 410 is the server's no. A
    // search that failed or came back empty says nothing of a certificate, so the document is not whole.
    const skeleton::ReplyWatch watch(f.Inet1);
    const skeleton::LookupReply found = skeleton::lookup_request(f.Inet1, search.url);
    if (found.tellsNothing()) {
        f.inf(PN + " Certificate of correction search failed (" + watch.record("USPTO") + ")");
        return fail();
    }
    const std::string& reply = found.page;
    if (!rtext::contains(reply, ".piw?") && !rtext::contains(reply, ".aiw?")) {
        f.inf(" (Certificate of correction not found)");
        return "";
    }

    const std::string imageBase = "http://" + certificate_image_host(reply) + "/";
    // A viewer that answers with an error status has read no count, whatever its body says.
    const std::string viewer =
        skeleton::text_reply_request(f.Inet1, imageBase + skeleton::url_link(certificate_viewer_link(reply)))
            .value_or("");
    ViewerValues values;
    if (!viewer.empty())
        values = parse_viewer_page(viewer);
    if (values.pages == kNotRead || values.pages == 0) {
        f.inf(PN + " Certificate of correction Error at the USPTO image server");
        return fail();
    }
    const int pageCount = values.pages;
    if (cartificate_LastPage >= pageCount) {
        f.inf(PN + " Certificate of correction not found");
        return "";
    }
    const std::string suffix = " out of " + values.pagesText + " pages";
    const PageFiles files{work + PN + "_"};
    // What a failed fetch leaves is this run's own and goes with it.
    auto removePages = [&] {
        for (long long i = 1; i <= pageCount + 1LL; ++i) {
            delete_file(files.image(i));
            delete_file(files.pagePdf(i));
        }
    };

    f.inf(PN + " Certificate of correction starting download");
    for (long long p = cartificate_LastPage + 1LL; p <= pageCount; ++p) {
        const std::string text =
            PN + " Certificate of correction downloading page " + std::to_string(p) + suffix;
        f.inf(text);
        const std::string url = imageBase + ".DImg?Docid=" + skeleton::url_value(values.docid) +
                                "&PageNum=" + std::to_string(p) +
                                "&IDKey=" + skeleton::url_value(values.IDKey) + "&ImgFormat=tif";
        for (int tries = 0;;) {
            if (tries > 0)
                f.inf(text + " (Retry: " + std::to_string(tries) + ")");
            // An error status is a failed request, whatever its body.
            const auto bytes = skeleton::document_request(f.Inet1, url);
            bool requestFailed = !bytes;
            bool good = false;
            if (bytes) {
                skeleton::store_file(files.image(p), *bytes);
                convert(f, files.testPdf(p), files.image(p));
                int merged = 0;
                if (const marqel::Handle doc = marqel::docNew(files.scratch(p))) {
                    merged = marqel::docMerge(doc, files.testPdf(p), 1, 1);
                    marqel::docRelease(doc);
                }
                delete_file(files.scratch(p));
                delete_file(files.testPdf(p));
                good = merged != 0 && good_page_image(files.image(p));
                if (!good)
                    delete_file(files.image(p));
            }
            if (good)
                break;
            if (++tries >= kTries) {
                f.inf(PN + (requestFailed ? " Error in download"
                                          : " Certificate of correction Error in download"));
                removePages();
                return fail();
            }
        }
    }

    for (long long i = 1; i <= pageCount + 1LL; ++i)
        if (file_exists(files.image(i)))
            convert(f, files.pagePdf(i), files.image(i));

    // Every page PDF is one the library reads whole, and the certificate holds all of them, or it is none.
    bool whole = true;
    int pages = 0;
    for (long long i = cartificate_LastPage + 1LL; i <= pageCount; ++i) {
        const int read = skeleton::readable_pages(files.pagePdf(i));
        whole = whole && read > 0;
        pages += read;
    }
    const std::string certificate = work + timer_text() + "CC" + PN + ".pdf";
    merge_Espace_pdf(certificate, files.base, pageCount, "", PN);
    removePages();

    if (!whole || skeleton::readable_pages(certificate) != pages) {
        delete_file(certificate);
        f.inf(PN + " Certificate of correction Error in download");
        return fail();
    }
    f.inf(PN + " Certificate of correction (USPTO) Done");
    return certificate;
}
