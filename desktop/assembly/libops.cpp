// Front-page copies, joins of numbered part files and the validity test, all through the library.
#include <string>

#include "assembly/assembly.h"
#include "assembly/internal.h"
#include "assembly/marqel.h"
#include "platform/files.h"
#include "platform/paths.h"

bool pdf2fp(const std::string& origPDF, const std::string& TargetFP)
{
    marqel::Handle doc = marqel::docNew(TargetFP);
    if (doc == 0)
        return false;
    const bool read = marqel::docMerge(doc, origPDF, 1, 1) != 0;
    // A copy that could not be written leaves the earlier file as the library kept it.
    if (!marqel::docRelease(doc) && read)
        return false;

    // A copy without a page would be listed as a front page that is not there.
    bool made = false;
    if (read) {
        if (auto bytes = read_file(TargetFP))
            made = assembly_detail::count_page_dicts(*bytes) > 0;
    }
    if (!made)
        delete_file(TargetFP);
    return made;
}

void merge_Espace_pdf(const std::string& Pdf_Merge_Save_As, const std::string& Pdfs_Source_Path,
                      int PDF_Number_Of_pages, const std::string& /*PdfBookmarksInfo*/,
                      const std::string& /*PDF_doc_Title*/)
{
    marqel::Handle doc = marqel::docNew(Pdf_Merge_Save_As);
    // The numbering of the parts may start at 0 and run one past the count.
    for (long long i = 0; i <= static_cast<long long>(PDF_Number_Of_pages) + 1; ++i) {
        const std::string part = Pdfs_Source_Path + std::to_string(i) + ".pdf";
        if (!file_exists(part))
            continue;
        marqel::docMerge(doc, part, 1, -1);
        delete_file(part);
    }
    marqel::docRelease(doc);
}

bool checkpdf(const std::string& pdf_to_check)
{
    const std::string scratch = pdf_to_check + "_test.pdf";
    marqel::Handle doc = marqel::docNew(scratch);
    if (doc == 0)
        return false;
    const bool readable = marqel::docMerge(doc, pdf_to_check, 1, 1) != 0;
    marqel::docRelease(doc);
    delete_file(scratch);
    return readable;
}
