// The single-page writer's reading of a TIFF file and the page it composes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "assembly/tifpage.h"

namespace
{

// Traps on a false condition, so the fuzzer records a crash.
void require(bool ok)
{
    if (!ok)
        __builtin_trap();
}

// Counts decimal digits of v: 1234 gives 4.
std::size_t digits(std::size_t v)
{
    return std::to_string(v).size();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string tif(reinterpret_cast<const char*>(data), size);
    const auto p = assembly_detail::scan_tiff(tif);
    if (!p.usable)
        return 0;
    require(p.width >= 50 && p.width <= 5000 && p.height >= 50 && p.height <= 5000);
    require(p.dataStart < tif.size() && p.dataLength <= tif.size() - p.dataStart);
    std::size_t x = 0;
    const std::string pdf = assembly_detail::compose_single_page(p, tif, x, nullptr);
    const std::size_t n = p.dataLength;
    const std::size_t decode = p.minIsBlack ? 16 : 0; // "/Decode [ 1 0 ]" and its CR
    // The xref offset is 722 fixed bytes plus the data and the digits of its numbers: n 100, width
    // 1000, height 800 and no MinIsBlack give 722+100+3+8+3 = 836.
    require(x == 722 + n + digits(n) + 2 * digits(p.width) + digits(p.height) + decode);
    require(pdf.compare(x, 5, "xref\r") == 0);
    // Object 7 begins at byte 512 for every usable input.
    require(pdf.compare(512, 7, "7 0 obj") == 0);
    require(pdf.compare(pdf.size() - 6, 6, "%%EOF\r") == 0);
    return 0;
}
