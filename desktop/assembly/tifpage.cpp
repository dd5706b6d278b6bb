// The single-page writer: a fixed seven-object PDF around the G4 strip of a TIFF file, CR line ends.
#include <cerrno>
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

constexpr unsigned kMinSide = 50, kMaxSide = 5000; // pixels; pages outside are no US page images
constexpr unsigned kShort = 3, kLong = 4;
constexpr unsigned kGroup4 = 4;

// Each byte with its bits in the opposite order, for fill order 2.
unsigned char reversed(unsigned char c)
{
    c = static_cast<unsigned char>((c & 0xF0) >> 4 | (c & 0x0F) << 4);
    c = static_cast<unsigned char>((c & 0xCC) >> 2 | (c & 0x33) << 2);
    return static_cast<unsigned char>((c & 0xAA) >> 1 | (c & 0x55) << 1);
}

// Values in the file's byte order.
struct Reader {
    const std::string& b;
    bool little;
    unsigned u16(std::size_t at) const
    {
        const unsigned lo = static_cast<unsigned char>(b[at]), hi = static_cast<unsigned char>(b[at + 1]);
        return little ? lo | hi << 8 : hi | lo << 8;
    }
    std::uint32_t u32(std::size_t at) const
    {
        const std::uint32_t first = u16(at), second = u16(at + 2);
        return little ? first | second << 16 : first << 16 | second;
    }
};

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
    if (tif.size() < 8 || (tif.compare(0, 2, "II") != 0 && tif.compare(0, 2, "MM") != 0))
        return p;
    const Reader r{tif, tif[0] == 'I'};
    const std::uint64_t ifd = r.u32(4);
    if (ifd + 2 > tif.size())
        return p;
    const unsigned entries = r.u16(ifd);
    if (ifd + 2 + 12ull * entries > tif.size())
        return p;

    std::uint32_t width = 0, height = 0, offset = 0, count = 0, strips = 0;
    // Without the tags: no compression, the highest bit first, white as zero.
    std::uint32_t compression = 1, fillOrder = 1, photometric = 0;
    for (unsigned i = 0; i < entries; ++i) {
        const std::size_t e = ifd + 2 + 12 * static_cast<std::size_t>(i);
        const unsigned tag = r.u16(e), type = r.u16(e + 2);
        if (type != kShort && type != kLong)
            continue;
        const std::uint32_t n = r.u32(e + 4), value = type == kShort ? r.u16(e + 8) : r.u32(e + 8);
        if (tag == 256)
            width = value;
        else if (tag == 257)
            height = value;
        else if (tag == 273) {
            strips = n;
            offset = value;
        } else if (tag == 279 && n == 1)
            count = value;
        else if (tag == 259)
            compression = value;
        else if (tag == 266)
            fillOrder = value;
        else if (tag == 262)
            photometric = value;
    }
    // Only G4 data is copied unchanged into a page; any other coding would come out as garbage.
    if (compression != kGroup4 || (fillOrder != 1 && fillOrder != 2))
        return p;
    if (width < kMinSide || width > kMaxSide || height < kMinSide || height > kMaxSide || strips != 1 ||
        offset >= tif.size())
        return p;
    // A strip that its count says runs past the end of the file is a cut file, not a page.
    if (count > tif.size() - offset)
        return p;
    p.usable = true;
    p.width = width;
    p.height = height;
    p.dataStart = offset;
    p.dataLength = count > 0 ? count : tif.size() - offset;
    p.reverseBits = fillOrder == 2;
    p.minIsBlack = photometric == 1;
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

    const std::size_t n = p.dataLength;
    const std::string W = std::to_string(p.width), H = std::to_string(p.height);
    offsets[7] = out.size();
    for (const std::string& l :
         {std::string("7 0 obj"), std::string("<<"), std::string("/Type /XObject"),
          std::string("/Subtype /Image"), "/Length " + std::to_string(n), std::string("/Name /im1"),
          std::string("/Filter [ /CCITTFaxDecode ]"), "/Width " + W, "/Height " + H,
          std::string("/BitsPerComponent 1"), std::string("/ImageMask true")})
        line(out, l);
    // In min-is-black data the codes' white runs are the black pixels: the mask paints the 1 samples.
    if (p.minIsBlack)
        line(out, "/Decode [ 1 0 ]");
    for (const std::string& l :
         {"/DecodeParms [ << /K -1 /Columns " + W + " >> ]", std::string(">>"), std::string("stream")})
        line(out, l);
    events(w, 2);
    const std::size_t imageAt = out.size();
    out.append(tif, p.dataStart, n);
    if (p.reverseBits)
        for (std::size_t i = imageAt; i < out.size(); ++i)
            out[i] = static_cast<char>(reversed(static_cast<unsigned char>(out[i])));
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
    // A temporary file of the earlier writer's name may be left from an interrupted run.
    const std::string staleTmp = Tif_To_Pdf_As + ".tmp";
    if (file_exists(staleTmp))
        delete_file(staleTmp);

    const std::string tif = read_file(Tif_Source_Path).value_or(std::string());
    const auto params = assembly_detail::scan_tiff(tif);
    bool written = false;
    if (params.usable) {
        std::size_t xrefAt = 0;
        const std::string pdf = assembly_detail::compose_single_page(params, tif, xrefAt, w);
        written = write_file_atomic(Tif_To_Pdf_As, pdf);
        if (!written)
            note_write_failure(Tif_To_Pdf_As, errno);
    }
    // The caller takes the file it finds for this page: an earlier one must not stand in for it, unless
    // the user protected it, and then it stays as it is.
    if (!written && file_writable(Tif_To_Pdf_As))
        delete_file(Tif_To_Pdf_As);
}
