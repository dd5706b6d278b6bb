// Built with the assembly library: the shell's own page counts and front-page copies.
#include "shell/assembly_link.h"

#include "assembly/assembly.h"

std::string shell_pdfnumpages(const std::string& pdf)
{
    return pdfnumpages(pdf);
}
bool shell_pdf2fp(const std::string& sourcePdf, const std::string& frontPagePdf)
{
    return pdf2fp(sourcePdf, frontPagePdf);
}
