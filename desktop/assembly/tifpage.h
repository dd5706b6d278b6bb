#pragma once
// The single-page writer's reading of a TIFF file and its composition, apart for tests and fuzzing.
#include <cstddef>
#include <string>

class WindowServices;

namespace assembly_detail
{

struct TiffPageParams {
    bool usable = false; // the directory gives the width, height and strip of a page we can write
    unsigned width = 0;
    unsigned height = 0;
    std::size_t dataStart = 0;  // the strip's offset
    std::size_t dataLength = 0; // its byte count, or up to the end of the file when the file gives none
    bool reverseBits = false;   // fill order 2: the lowest bit of each byte comes first
    bool minIsBlack = false;    // photometric 1: the codes' white runs are black
};

// Reads the first image file directory, wherever the header says it lies. A file without G4
// compression, a fill order of 1 or 2, a width, a height (50 to 5000 pixels) or one strip that lies
// within it is not usable.
TiffPageParams scan_tiff(const std::string& tif);
// The whole file; xrefAt gets the offset of "xref".
std::string compose_single_page(const TiffPageParams& p, const std::string& tif, std::size_t& xrefAt,
                                WindowServices* w);

} // namespace assembly_detail
