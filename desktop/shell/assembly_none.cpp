// Built without the assembly library: no page count, no front-page copy.
#include "shell/assembly_link.h"

std::string shell_pdfnumpages(const std::string&)
{
    return "";
}
bool shell_pdf2fp(const std::string&, const std::string&)
{
    return false;
}
