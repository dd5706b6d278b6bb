// The single-page writer: a fixed seven-object PDF around the G4 strip of a TIFF file, CR line ends.
#include <cstdint>
#include <string>

#include "assembly/assembly.h"
#include "assembly/tifpage.h"
#include "platform/files.h"
#include "platform/window_services.h"

namespace assembly_detail
{
namespace
{

unsigned le16(const std::string& b, std::size_t at)
{
    return static_cast<unsigned char>(b[at]) + 256u * static_cast<unsigned char>(b[at + 1]);
}

void line(std::string& out, const std::string& text)
{
    out += text;
    out += '\r';
}

std::string ten_digits(std::size_t v)
{
    std::string s = std::to_string(v);
    return std::string(s.size() < 10 ? 10 - s.size() : 0, '0') + s;
}

void events(WindowServices* w, int times)
{
    if (w)
        for (int i = 0; i < times; ++i)
            w->processEvents();
}

} // namespace

TiffPageParams scan_tiff(const std::string& tif)
{
    TiffPageParams p;
    unsigned w = 2320, h = 3408;
    // 25 entry slots of a directory at offset 8; later matches win, slots past the end are not read.
    for (std::size_t k = 0; k < 25; ++k) {
        const std::size_t at = 10 + 12 * k;
        if (at + 10 > tif.size())
            break;
        const unsigned tag = le16(tif, at);
        if (tag == 256)
            w = le16(tif, at + 8);
        else if (tag == 257)
            h = le16(tif, at + 8);
    }
    if (h > 5000 || h < 50)
        h = 3408;
    if (w > 5000 || w < 50)
        w = 2320;
    p.width = w;
    p.height = h;

    // The first StripOffsets tag bytes; an offset (or its value) beyond the file gives no image data.
    p.dataStart = tif.size();
    const std::size_t tag = tif.find(std::string("\x11\x01", 2));
    if (tag != std::string::npos && tag + 10 <= tif.size()) {
        const std::size_t off = le16(tif, tag + 8);
        if (off <= tif.size())
            p.dataStart = off;
    }
    return p;
}

std::string compose_single_page(const TiffPageParams& p, const std::string& tif, std::size_t& xrefAt,
                                WindowServices* w)
{
    std::string out;
    std::size_t offsets[8] = {};
    line(out, "%PDF-1.1");
    line(out, std::string("%\xD4\xD2\xA4\xCB"));

    offsets[1] = out.size();
    for (const char* l :
         {"1 0 obj", "<<", "/CreationDate (D:20010802093604)", "/Producer (EPO)", "/Author (EPO)",
          "/Creator (Convert v3.6)", "/Title (USA1 4500892)", ">>", "endobj"})
        line(out, l);
    offsets[2] = out.size();
    for (const char* l : {"2 0 obj", "[ /PDF /ImageB ]", "endobj"})
        line(out, l);
    offsets[3] = out.size();
    for (const char* l : {"3 0 obj", "<<", "/Type /Catalog", "/Pages 4 0 R", ">>", "endobj"})
        line(out, l);
    offsets[4] = out.size();
    for (const char* l : {"4 0 obj", "<<", "/Type /Pages", "/MediaBox [ 0 0  556  818 ]", "/Count 1",
                          "/Kids [5 0 R]", ">>", "endobj"})
        line(out, l);
    offsets[5] = out.size();
    for (const char* l :
         {"5 0 obj", "<<", "/Type /Page", "/Parent 4 0 R",
          "/Resources << /XObject << /im1 7 0 R >> /ProcSet 2 0 R >>", "/Contents [ 6 0 R ]", ">>", "endobj"})
        line(out, l);
    offsets[6] = out.size();
    for (const char* l :
         {"6 0 obj", "<< /Length 26 >>", "stream", "556 0 0 818 0 0 cm", "/im1 Do", "endstream", "endobj"})
        line(out, l);

    const std::size_t n = tif.size() - p.dataStart;
    const std::string W = std::to_string(p.width), H = std::to_string(p.height);
    offsets[7] = out.size();
    for (const std::string& l :
         {std::string("7 0 obj"), std::string("<<"), std::string("/Type /XObject"),
          std::string("/Subtype /Image"), "/Length " + std::to_string(n), std::string("/Name /im1"),
          std::string("/Filter [ /CCITTFaxDecode ]"), "/Width " + W, "/Height " + H,
          std::string("/BitsPerComponent 1"), std::string("/ImageMask true"),
          "/DecodeParms [ << /K -1 /Columns " + W + " >> ]", std::string(">>"), std::string("stream")})
        line(out, l);
    events(w, 2);
    out.append(tif, p.dataStart, n);
    out += '\r';
    line(out, "endstream");
    line(out, "endobj");

    xrefAt = out.size();
    line(out, "xref");
    line(out, "0 8");
    line(out, "0000000000 65535 f ");
    for (int i = 1; i <= 7; ++i) {
        events(w, 2);
        line(out, ten_digits(offsets[i]) + " 00000 n ");
    }
    line(out, "trailer");
    line(out, "<</Size 8");
    line(out, "/Info 1 0 R");
    line(out, "/Root 3 0 R");
    line(out, ">>");
    line(out, "startxref");
    line(out, std::to_string(xrefAt));
    line(out, "%%EOF");
    return out;
}

} // namespace assembly_detail

void tif_to_pdf(const std::string& Tif_To_Pdf_As, const std::string& Tif_Source_Path, WindowServices* w)
{
    const std::string tmp = Tif_To_Pdf_As + ".tmp";
    // Nothing old may mix with the new file.
    if (file_exists(tmp))
        delete_file(tmp);
    if (file_exists(Tif_To_Pdf_As))
        delete_file(Tif_To_Pdf_As);

    const std::string tif = read_file(Tif_Source_Path).value_or(std::string());
    const auto params = assembly_detail::scan_tiff(tif);
    std::size_t xrefAt = 0;
    const std::string pdf = assembly_detail::compose_single_page(params, tif, xrefAt, w);

    if (!write_file(tmp, pdf)) {
        delete_file(tmp);
        return;
    }
    rename_file(tmp, Tif_To_Pdf_As);
}
