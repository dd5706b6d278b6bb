#pragma once
// The assembly operations the shell uses when the callees table leaves them empty.
#include <string>

std::string shell_pdfnumpages(const std::string& pdf);
bool shell_pdf2fp(const std::string& sourcePdf, const std::string& frontPagePdf);
