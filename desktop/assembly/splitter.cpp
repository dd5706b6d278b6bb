// The section-file splitter: each G4 page image of the Canadian section files becomes a one-page PDF
// file in the single-page writer's layout, with a page:section list for bookmarks.
#include <cerrno>
#include <string>

#include "assembly/assembly.h"
#include "platform/files.h"
#include "platform/window_services.h"

namespace
{

// Each section file is looked for at the source path plus its suffix and ".pdf"; its title names
// the section in the page:section list.
struct Section {
    const char* suffix;
    const char* title;
};
// Sections are read in this order, and page numbers run on across them, so a missing or imageless
// section shifts the later numbers down.
constexpr Section kSections[] = {{"_cov", "Cover Page"},
                                 {"_abs", "Abstract"},
                                 {"_dis", "Disclosures"},
                                 {"_clm", "Claims"},
                                 {"_drw", "Drawings"}};
// Marks each G4 image in a section file; compose_page writes the same text in front of the width
// it places in /Columns.
const std::string kImageMark = "/DecodeParms << /K -1 /Columns ";

// Every line ends in a lone CR, so the byte offsets in the xref table count one byte per line end.
void line(std::string& out, const std::string& text)
{
    out += text;
    out += '\r';
}

// With no window services given, nothing is pumped; otherwise the window handles events between
// the steps of a long write.
void events(WindowServices* w, int times)
{
    if (w)
        for (int i = 0; i < times; ++i)
            w->processEvents();
}

// Pads to the ten digits an xref entry needs, e.g. 1234 becomes "0000001234"; a longer number is
// left as it is.
std::string ten_digits(std::size_t v)
{
    std::string s = std::to_string(v);
    return std::string(s.size() < 10 ? 10 - s.size() : 0, '0') + s;
}

std::string compose_page(const std::string& W, const std::string& H, const std::string& image,
                         WindowServices* w)
{
    std::string out;
    // Slot i keeps where "i 0 obj" begins; slot 0 stays unused because object 0 is the free entry.
    std::size_t offsets[8] = {};
    line(out, "%PDF-1.1");
    line(out, std::string("%\xBA\xBE\xFA\xCE"));
    offsets[1] = out.size();
    for (const char* l :
         {"1 0 obj", "<<", "/CreationDate (D:20010802093604)", "/Producer (Quorvane)", "/Author (EPO)",
          "/Creator (Convert v3.6)", "/Title (Patent document)", ">>", "endobj"})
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
          "/Resources << /XObject << /Im1 7 0 R >> /ProcSet 2 0 R >>", "/Contents [ 6 0 R ]", ">>", "endobj"})
        line(out, l);
    offsets[6] = out.size();
    for (const char* l :
         {"6 0 obj", "<< /Length  159>>", "stream", "%place page marking operators here",
          "q      % Save state",
          "   591 0 0    778 0.0 0.0 cm  % xscale,?, ?,yscale, xoffset, yoffset (MediaBox units(points))",
          "/Im1 Do", "Q", "endstream", "endobj"})
        line(out, l);
    offsets[7] = out.size();
    // W and H are written as they were passed, so /Width and /Columns carry the same text; /Length
    // is the image's own byte count.
    for (const std::string& l :
         {std::string("7 0 obj"), std::string("<<"), std::string("/Type /XObject /Subtype /Image /Name /Im1"),
          std::string("/ColorSpace /DeviceGray"), "/Width " + W + " /Height " + H + " /BitsPerComponent 1",
          std::string("/Filter /CCITTFaxDecode "), kImageMark + W + " >>",
          "/Length " + std::to_string(image.size()) + " >>", std::string("stream")})
        line(out, l);
    events(w, 2);
    out += image;
    out += '\r';
    line(out, "endstream");
    line(out, "endobj");

    // Both the xref table and startxref use this offset: "0 8" covers the free object 0 and
    // objects 1 to 7 in order.
    const std::size_t xrefAt = out.size();
    line(out, "xref");
    line(out, "0 8");
    line(out, "0000000000 65535 f ");
    for (int i = 1; i <= 7; ++i) {
        events(w, 2);
        line(out, ten_digits(offsets[i]) + " 00000 n ");
    }
    for (const std::string& l : {std::string("trailer"), std::string("<</Size 8"), std::string("/Info 1 0 R"),
                                 std::string("/Root 3 0 R"), std::string(">>"), std::string("startxref"),
                                 std::to_string(xrefAt), std::string("%%EOF")})
        line(out, l);
    return out;
}

// Four characters at `from`, as far as the file has them.
std::string four_at(const std::string& src, std::size_t from)
{
    // substr clamps at the end, so fewer than four characters come back near the end of the file,
    // and none past it.
    return from < src.size() ? src.substr(from, 4) : std::string();
}

} // namespace

// Returns false when a section file cannot be read, a page file already exists or a write fails.
// Can_pages and Can_desc are added to, not reset.
bool can_to_pdf(const std::string& Can_To_Pdf_As, const std::string& Can_Source_Path, int& Can_pages,
                std::string& Can_desc, WindowServices* w)
{
    if (file_exists(Can_To_Pdf_As + ".tmp"))
        delete_file(Can_To_Pdf_As + ".tmp");
    if (file_exists(Can_To_Pdf_As))
        delete_file(Can_To_Pdf_As);

    // k numbers the page files from 0 across all sections.
    int k = 0;
    std::string W, H;
    for (const Section& section : kSections) {
        const std::string path = Can_Source_Path + section.suffix + ".pdf";
        if (!file_exists(path))
            continue;
        const auto read = read_file(path);
        if (!read)
            return false;
        const std::string& src = *read;
        // A section without an image adds no page and no entry.
        if (src.find(kImageMark) == std::string::npos)
            continue;
        // In a file without /Width, W and H keep the values from the page before, or stay empty
        // for the first page.
        const bool hasWidth = src.find("/Width") != std::string::npos;
        std::size_t s = 0, b = 0;
        bool first = true;
        for (;;) {
            // b follows the image objects: the size is read after the next "/Type /XObject" at or
            // after b, skipping "/Width " (7 characters) and "/Height " (8).
            if (std::size_t t = src.find("/Type /XObject", b); t != std::string::npos)
                b = t;
            if (hasWidth) {
                if (std::size_t p = src.find("/Width", b); p != std::string::npos)
                    W = four_at(src, p + 7);
                if (std::size_t p = src.find("/Height", b); p != std::string::npos)
                    H = four_at(src, p + 8);
            }
            b += 200;

            const std::size_t mark = src.find(kImageMark, s);
            const std::size_t st =
                mark == std::string::npos ? mark : src.find("stream", mark + kImageMark.size());
            const std::size_t es = st == std::string::npos ? st : src.find("endstream", st + 6);
            if (es == std::string::npos)
                break;
            // The image runs from just past "stream" to one byte before "endstream": with st =
            // 1000 and es = 5000 that is bytes 1006 to 4998, 3993 bytes in all.
            const std::size_t from = st + 6, to = es >= from + 1 ? es - 1 : from;
            const std::string image = src.substr(from, to - from);
            // The next image is looked for after this "endstream".
            s = es + 9;

            const std::string page = Can_To_Pdf_As + "_" + std::to_string(k) + ".pdf";
            // A page file left from an earlier call is not overwritten.
            if (file_exists(page))
                return false;
            const std::string composed = compose_page(W, H, image, w);
            // Written beside its name and renamed into place when whole.
            if (!write_file_atomic(page, composed)) {
                note_write_failure(page, errno);
                return false;
            }
            // Holds the number of pages written so far, so after a failure it counts only the
            // finished files.
            Can_pages = k + 1;
            // Listed only once its first page is written: a section without a page gets no bookmark.
            if (first) {
                if (!Can_desc.empty())
                    Can_desc += ",";
                // The entry gives the 1-based page where the section begins, e.g. "1:Cover
                // Page,3:Claims".
                Can_desc += std::to_string(k + 1) + ":" + section.title;
                first = false;
            }
            ++k;
            // Leaves the section once no further mark follows, without searching for "stream"
            // again.
            if (src.find(kImageMark, s) == std::string::npos)
                break;
        }
    }
    return true;
}
