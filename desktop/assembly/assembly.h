#pragma once
// The desktop program's own PDF handling: library-based operations, child programs, bookmarks, page
// counts, the single-page writer and the section-file splitter. None reports a failure to its caller
// except where a result is given.
#include <string>

class WindowServices;

// Library-based operations (the library is bound by file name at the first call).
bool pdf2fp(const std::string& sourcePdf, const std::string& frontPagePdf); // true when the copy was made
void merge_Espace_pdf(const std::string& Pdf_Merge_Save_As, const std::string& Pdfs_Source_Path,
                      int PDF_Number_Of_pages, const std::string& PdfBookmarksInfo,
                      const std::string& PDF_doc_Title);
bool checkpdf(const std::string& pdf_to_check);

// Child programs: started with an argument vector and waited for.
void tif2pdf(WindowServices& w, const std::string& Tif_To_Pdf_As, const std::string& Tif_Source_Path,
             const std::string& program_name);
void CNtif(WindowServices& w, const std::string& Tif_output, const std::string& Tif_Source_Path,
           const std::string& program_name);

// Rewrites a file the library has just written with an outline from the bookmark list. False when the
// rewritten file could not be written (noted as a write failure); the file then stays as it was.
bool AddBookmark(WindowServices& w, const std::string& Book_input_file, const std::string& Book_output_PN,
                 const std::string& Bookmark_string);

// The page-count text: "12 Pages", or the size as "0.00 MB".
std::string pdfnumpages(const std::string& F_pdf_File);

// In-process one-page PDF around a G4 TIFF, for when the converter is missing. With a window, it lets
// the window process pending events while it composes the file. A TIFF whose directory gives no usable
// G4 image leaves no file at the target; a target the user may not write stays as it is.
void tif_to_pdf(const std::string& Tif_To_Pdf_As, const std::string& Tif_Source_Path,
                WindowServices* w = nullptr);

// Cuts the section files Can_Source_Path + "_cov.pdf" ... "_drw.pdf" into one-page files
// Can_To_Pdf_As + "_" + k + ".pdf" (k from 0); Can_pages ends as the number of pages written and
// Can_desc gains "page:section" entries. False when a step failed: reading a section file, writing a
// page file, or a page file of that name left from an earlier call; the pages written before stay.
bool can_to_pdf(const std::string& Can_To_Pdf_As, const std::string& Can_Source_Path, int& Can_pages,
                std::string& Can_desc, WindowServices* w = nullptr);
