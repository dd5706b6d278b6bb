#pragma once
// Helpers of the assembly tests: a recording window, TIFF files laid out as the page servers write them,
// library-layout PDF text, and the checks of independent tools.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "assembly/marqel.h"
#include "fixtures.h"
#include "platform/window_services.h"

namespace asmtest
{

class RecordingWindow : public WindowServices
{
  public:
    std::string statusText = "kept status";
    std::vector<std::string> statuses;
    int events = 0;
    std::function<void()> onEvents;

    void setStatus(const std::string& t) override
    {
        statusText = t;
        statuses.push_back(t);
    }
    std::string status() const override { return statusText; }
    void setCaption(const std::string&) override {}
    std::string caption() const override { return ""; }
    void processEvents() override
    {
        ++events;
        if (onEvents)
            onEvents();
    }
    MsgResult messageBox(const std::string&, const std::string&, MsgButtons, MsgIcon) override
    {
        ADD_FAILURE() << "no box expected";
        return MsgResult::OK;
    }
    std::string fileOpenDialog(const std::string&, const std::string&, int*) override { return ""; }
    void setBusyCursor(bool) override {}
    void endProgram() override {}
};

inline unsigned le16(const std::string& b, std::size_t at)
{
    return static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8;
}
inline std::uint32_t le32(const std::string& b, std::size_t at)
{
    return le16(b, at) | static_cast<std::uint32_t>(le16(b, at + 2)) << 16;
}
inline void put16(std::string& b, unsigned v)
{
    b += static_cast<char>(v & 0xFF);
    b += static_cast<char>((v >> 8) & 0xFF);
}
inline void put32(std::string& b, std::uint32_t v)
{
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

// The first image of a little-endian single-strip TIFF: its tags (value fields as read) and strip.
struct TiffImage {
    unsigned width = 0, height = 0, photometric = 0;
    std::string strip;
};

inline std::optional<TiffImage> read_first_image(const std::string& t)
{
    if (t.size() < 8 || t.compare(0, 2, "II") != 0)
        return std::nullopt;
    const std::uint32_t ifd = le32(t, 4);
    if (ifd + 2 > t.size())
        return std::nullopt;
    const unsigned n = le16(t, ifd);
    TiffImage img;
    std::uint32_t off = 0, count = 0;
    for (unsigned i = 0; i < n; ++i) {
        const std::size_t e = ifd + 2 + 12 * i;
        if (e + 12 > t.size())
            return std::nullopt;
        const unsigned tag = le16(t, e), type = le16(t, e + 2);
        const std::uint32_t v = type == 3 ? le16(t, e + 8) : le32(t, e + 8);
        if (tag == 256)
            img.width = v;
        if (tag == 257)
            img.height = v;
        if (tag == 262)
            img.photometric = v;
        if (tag == 273)
            off = v;
        if (tag == 279)
            count = v;
    }
    if (off + static_cast<std::size_t>(count) > t.size())
        return std::nullopt;
    img.strip = t.substr(off, count);
    return img;
}

// A TIFF as the page servers deliver it: the directory at offset 8 and the strip right after it.
// Entries are SHORT values (LONG for offsets and counts); `wideDims` stores width and height as LONG.
inline std::string server_tiff(const TiffImage& img, bool wideDims = false)
{
    struct Entry {
        unsigned tag, type;
        std::uint32_t value;
    };
    std::vector<Entry> e = {{256, wideDims ? 4u : 3u, img.width},
                            {257, wideDims ? 4u : 3u, img.height},
                            {258, 3, 1},
                            {259, 3, 4},
                            {262, 3, img.photometric},
                            {273, 4, 0},
                            {277, 3, 1},
                            {278, 4, img.height},
                            {279, 4, static_cast<std::uint32_t>(img.strip.size())}};
    const std::uint32_t dataAt = 8 + 2 + 12 * static_cast<std::uint32_t>(e.size()) + 4;
    e[5].value = dataAt;
    std::string t = "II*";
    t += '\0';
    put32(t, 8);
    put16(t, static_cast<unsigned>(e.size()));
    for (const Entry& x : e) {
        put16(t, x.tag);
        put16(t, x.type);
        put32(t, 1);
        if (x.type == 3) {
            put16(t, x.value);
            put16(t, 0);
        } else {
            put32(t, x.value);
        }
    }
    put32(t, 0);
    return t + img.strip;
}

struct Rect {
    int x0, y0, x1, y1; // black pixels x0..x1-1, y0..y1-1
};

// A G4 page of black rectangles on white: the bitmap written as PBM, coded by ImageMagick, re-coded by
// tiffcp and laid out as the page servers do; "" when the tools fail.
inline std::string make_server_tiff(const std::string& dir, int width, int height,
                                    const std::vector<Rect>& rects, TiffImage* image = nullptr)
{
    const int stride = (width + 7) / 8;
    std::string pbm = "P4\n" + std::to_string(width) + " " + std::to_string(height) + "\n";
    std::string bits(static_cast<std::size_t>(stride) * height, '\0');
    for (const Rect& r : rects)
        for (int y = std::max(0, r.y0); y < std::min(height, r.y1); ++y)
            for (int x = std::max(0, r.x0); x < std::min(width, r.x1); ++x)
                bits[static_cast<std::size_t>(y) * stride + x / 8] |= static_cast<char>(0x80 >> (x % 8));
    const std::string src = dir + "/page.pbm", raw = dir + "/raw.tif", g4 = dir + "/g4.tif";
    if (!tsupport::write_file(src, pbm + bits))
        return "";
    auto r = tsupport::run_command({"convert", src, "-compress", "Group4", raw});
    if (r.exitStatus != 0)
        return "";
    r = tsupport::run_command({"tiffcp", "-r", "10000", "-c", "g4", raw, g4});
    if (r.exitStatus != 0)
        return "";
    auto img = read_first_image(tsupport::read_file(g4));
    if (!img)
        return "";
    if (image)
        *image = *img;
    return server_tiff(*img);
}

// A multi-page G4 TIFF (one rectangle moving down the pages), joined by tiffcp; false on failure.
inline bool make_g4_pages(const std::string& dir, const std::string& path, int pages, int width, int height)
{
    std::vector<std::string> argv = {"tiffcp", "-c", "g4"};
    for (int p = 0; p < pages; ++p) {
        TiffImage img;
        const std::string one = dir + "/page" + std::to_string(p) + ".tif";
        if (make_server_tiff(dir, width, height, {{10, 10 + 20 * p, width / 2, 30 + 20 * p}}, &img).empty())
            return false;
        if (tsupport::run_command({"cp", dir + "/g4.tif", one}).exitStatus != 0)
            return false;
        argv.push_back(one);
    }
    argv.push_back(path);
    return tsupport::run_command(argv).exitStatus == 0;
}

// PDF text in the library's line layout: CR LF line ends, one object header a line start, /Type /Page
// and /Type /Catalog on lines of their own, /Size and /Root on lines of their own. `contents` gives
// each page's content stream; the catalog is object `pages * 2 + 2`; `unused` numbers after it are listed
// as free entries, as the library lists numbers it gave out but never wrote.
inline std::string library_layout_pdf(const std::vector<std::string>& contents, int unused = 0)
{
    std::string f = "%PDF-1.3\r\n";
    std::map<int, std::size_t> at;
    const int n = static_cast<int>(contents.size());
    const int tree = 2 * n + 1, catalog = 2 * n + 2;
    auto obj = [&](int num, const std::string& text) {
        at[num] = f.size();
        f += std::to_string(num) + " 0 obj\r\n" + text + "\r\nendobj\r\n";
    };
    std::string kids;
    for (int i = 0; i < n; ++i) {
        const int c = 2 * i + 1, p = 2 * i + 2;
        obj(c, "<<\r\n/Length " + std::to_string(contents[i].size()) + "\r\n>>\r\nstream\r\n" + contents[i] +
                   "\r\nendstream");
        obj(p, "<<\r\n/Type /Page\r\n/Parent " + std::to_string(tree) +
                   " 0 R\r\n/MediaBox [ 0 0 200 200 ]\r\n/Contents " + std::to_string(c) + " 0 R\r\n>>");
        kids += std::to_string(p) + " 0 R ";
    }
    obj(tree, "<<\r\n/Type /Pages\r\n/Kids [ " + kids + "]\r\n/Count " + std::to_string(n) + "\r\n>>");
    obj(catalog, "<<\r\n/Type /Catalog\r\n/Pages " + std::to_string(tree) + " 0 R\r\n>>");
    const std::size_t x = f.size();
    const int size = catalog + 1 + unused;
    f += "xref\r\n0 " + std::to_string(size) + "\r\n";
    char entry[32];
    std::snprintf(entry, sizeof entry, "%010d %05d f\r\n", 0, 65535);
    f += entry;
    for (int i = 1; i < size; ++i) {
        if (i > catalog)
            std::snprintf(entry, sizeof entry, "%010d %05d f\r\n", 0, 0);
        else
            std::snprintf(entry, sizeof entry, "%010zu %05d n\r\n", at[i], 0);
        f += entry;
    }
    f += "trailer\r\n<<\r\n/Size " + std::to_string(size) + "\r\n/Root " + std::to_string(catalog) +
         " 0 R\r\n>>\r\nstartxref\r\n" + std::to_string(x) + "\r\n%%EOF\r\n";
    return f;
}

// qpdf --check: exit status and the warning lines ("WARNING: ...").
struct QpdfCheck {
    int status = -1;
    std::vector<std::string> warnings;
    std::string text;
};

inline QpdfCheck qpdf_check(const std::string& path)
{
    auto r = tsupport::run_command({"qpdf", "--check", path});
    QpdfCheck c;
    c.status = r.exitStatus;
    c.text = r.out + r.err;
    std::size_t from = 0;
    while (from < c.text.size()) {
        std::size_t nl = c.text.find('\n', from);
        if (nl == std::string::npos)
            nl = c.text.size();
        const std::string l = c.text.substr(from, nl - from);
        if (l.rfind("WARNING: ", 0) == 0)
            c.warnings.push_back(l);
        from = nl + 1;
    }
    return c;
}

// Pages as qpdf counts them (poppler refuses a document without pages); -1 when qpdf fails.
inline int qpdf_pages(const std::string& path)
{
    const auto r = tsupport::run_command({"qpdf", "--show-npages", path});
    return r.exitStatus == 0 || r.exitStatus == 3 ? std::atoi(r.out.c_str()) : -1;
}

// The library in the program folder loads and binds (it may still be under construction).
inline bool library_built()
{
    return marqel::available();
}

#define REQUIRE_LIBRARY()                                                                                    \
    do {                                                                                                     \
        if (!asmtest::library_built())                                                                       \
            GTEST_SKIP() << "libMARQEL32.so does not load from " TESSARINDLE_BIN_DIR;                        \
    } while (0)

} // namespace asmtest
