// The usage and help texts, each in one table.
#include "programexit.h"
#include "tifvert.h"

namespace
{

// Printed to standard error by usage, one entry per line.
const char* const usage_lines[] = {
    " tifvert - Convert USPTO  TIFF images to PDF",
    "http://www.quorvane.example/tessarindle/ - part of Tessarindle",
    "",
    " usage: tifvert [options] file.tif [file.tif ...]",
    "        tifvert [options] -o out.pdf -l listfile",
    "",
    "  -o file       write the PDF to file (default: the first input with .pdf)",
    "  -l file       take the input names from file, separated by blanks or line ends",
    "  -p size       paper size: B5, l (letter), o (from the image) or WxH in points",
    "  -s scale      scale the stretched image (not 0)",
    "  -c LxBxRxT    crop the margins left, bottom, right and top, in points",
    "  -b bottom     place the image's lower edge this many points above the page's",
    "  -r count      give each image count consecutive pages",
    "  -a, -n text   recorded in the document's creator text only",
    "  --nostretch   draw the image at its own size",
    "  --lockstretch fit the image to the page, keeping its proportions",
    "  --noflip      never turn the page to match the image",
    "  -h            help",
};

// Printed to standard output by helpme; its exit statuses describe the whole program, and it
// points to usage for the options.
const char* const help_lines[] = {
    " tifvert - Convert USPTO  TIFF images to PDF",
    "",
    " Each image file directory of each CCITT Group 4 TIFF input becomes one page of a single PDF",
    " file. The image data are copied unchanged; they are never decoded. Images must be stored in",
    " one strip.",
    "",
    " Paper: A4 (595 x 842 points) unless -p says otherwise; a page is turned to landscape when",
    " its image is wider than high (in inches, not pixels), unless --noflip is given.",
    " Placement: the image fills the page and is then scaled by -s; --lockstretch keeps its",
    " proportions; --nostretch draws it at the size its resolution gives. With -b the image's",
    " lower edge is that many points above the page's, else the image is centred.",
    "",
    " Exit status: 0 done, 1 command line or file opening error, 2 input not a usable G4 TIFF",
    " file, 99 PDF output error.",
    "",
    " Run tifvert without arguments for the list of options.",
};

} // namespace

void usage()
{
    // Every line goes out with its own line end, so the entries carry none.
    for (const char* line : usage_lines)
        std::fprintf(stderr, "%s\n", line);
    // Ends through ProgramExit with status 1, the status of a command line error, so main still
    // flushes the streams.
    end_program(1);
}

void helpme()
{
    for (const char* line : help_lines)
        std::printf("%s\n", line);
    // Help also ends with status 1, not 0, as both texts end the program without converting
    // anything.
    end_program(1);
}
