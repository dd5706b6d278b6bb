// One input file merged into a decorated document (header, page-info line, every range the desktop
// program asks for) and turned into a logo form; the output goes to a scratch file beside the input.
#include "PDPrintDoc.h"

#include <cstdint>
#include <string>
#include <unistd.h>

#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInputFile input(data, size, "fuzz-merge");
    if (!input.ok())
        return 0;
    const std::string path = input.path();
    const std::string out = path + ".out.pdf";
    {
        PDPrintDoc doc;
        if (doc.Create(out.c_str())) {
            doc.HeaderFont("Helvetica", 8);
            doc.HeaderText(10, 10, "header");
            doc.HeaderPgInfo(100, 10, "page %p", 1);
            doc.Logo(path.c_str(), 1);
            doc.Merge(path.c_str(), 1, -1);
            doc.Merge(path.c_str(), 1, 1);
            doc.Merge(path.c_str(), 2, 3);
            doc.PrintLogo();
            doc.Close();
        }
    }
    unlink(out.c_str());
    return 0;
}
