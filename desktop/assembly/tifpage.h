#pragma once
// The single-page writer's reading of a TIFF file and its composition, apart for tests and fuzzing.
#include <cstddef>
#include <string>

class WindowServices;

namespace assembly_detail
{

struct TiffPageParams {
    unsigned width = 2320;
    unsigned height = 3408;
    std::size_t dataStart = 0; // the image data runs from here to the end of the file
};

TiffPageParams scan_tiff(const std::string& tif);
// The whole file; xrefAt gets the offset of "xref".
std::string compose_single_page(const TiffPageParams& p, const std::string& tif, std::size_t& xrefAt,
                                WindowServices* w);

} // namespace assembly_detail
