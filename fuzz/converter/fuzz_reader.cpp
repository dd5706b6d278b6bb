// Fuzz target for the TIFF reader: any bytes as a TIFF file, converted to a PDF thrown away.
#include "programexit.h"
#include "tifvert.h"

#include <cstdint>
#include <cstdio>

namespace
{

void convert_once(const uint8_t* data, size_t size, bool own_size)
{
    std::FILE* in = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    std::FILE* out = std::fopen("/dev/null", "wb");
    if (!in || !out) {
        if (in)
            std::fclose(in);
        if (out)
            std::fclose(out);
        return;
    }
    TIFF t;
    t.tiffile = in;
    t.tiffname = "fuzz.tif";
    options o;
    if (own_size) {
        o.fixedpapersize = 0;
        o.stretch = 2;
    }
    PDF_info info;
    PDF* p = PDF_open(out, &info);
    try {
        readtifffile(p, t, o);
        PDF_close(p);
    } catch (const ProgramExit&) {
        if (t.tiffile)
            std::fclose(t.tiffile);
        if (p->fp)
            std::fclose(p->fp);
        PDF_free(p);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0; // fmemopen refuses an empty buffer
    convert_once(data, size, false);
    convert_once(data, size, true);
    return 0;
}
