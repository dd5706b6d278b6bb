#pragma once
// Helpers of the library's writing tests: hand-made PDF fixtures, G4 page files, and checks with
// independent tools (qpdf, pdfinfo, pdftoppm).
#include "fixtures.h"
#include "marqel32.h"

#include <dlfcn.h>
#include <sys/resource.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace pdtest
{

using tsupport::run_command;

// The library as the desktop program loads it: the exported functions looked up by their names.
struct Library {
    void* handle =
        dlopen((std::string(TESSARINDLE_BIN_DIR) + "/libMARQEL32.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    template <typename Fn> Fn* Find(const char* name) const
    {
        return handle ? reinterpret_cast<Fn*>(dlsym(handle, name)) : nullptr;
    }
    decltype(&PDocNew) New = Find<decltype(PDocNew)>("PDocNew");
    decltype(&PDocMerge) Merge = Find<decltype(PDocMerge)>("PDocMerge");
    decltype(&PDocRelease) Release = Find<decltype(PDocRelease)>("PDocRelease");
    decltype(&PDocLogo) Logo = Find<decltype(PDocLogo)>("PDocLogo");
    bool ok() const { return New && Merge && Release && Logo; }
};

inline Library& Lib()
{
    static Library lib;
    return lib;
}

// Flate data of the bytes, at the given level of compression.
inline std::string Deflate(const std::string& in, int level = 6)
{
    uLongf size = compressBound(static_cast<uLong>(in.size()));
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(in.data()),
              static_cast<uLong>(in.size()), level);
    out.resize(size);
    return out;
}

// One row of a cross-reference stream of widths 1 4 2: the type, the offset or object stream, the
// generation or index.
inline std::string XrefRow(int type, long f1, int f2)
{
    std::string e(7, '\0');
    e[0] = static_cast<char>(type);
    for (int i = 0; i < 4; ++i)
        e[static_cast<size_t>(1 + i)] = static_cast<char>((f1 >> (8 * (3 - i))) & 0xFF);
    e[5] = static_cast<char>(f2 >> 8);
    e[6] = static_cast<char>(f2 & 0xFF);
    return e;
}

// Whole Flate data of the given megabytes of zeros, built fast: after a full flush every further megabyte
// compresses to the same bytes, so they are repeated.
inline std::string DeflatedZeros(int megabytes)
{
    z_stream z{};
    deflateInit(&z, 1);
    std::vector<unsigned char> zeros(1 << 20, 0), buf(1 << 20);
    std::string blocks[2];
    for (std::string& block : blocks) {
        z.next_in = zeros.data();
        z.avail_in = static_cast<uInt>(zeros.size());
        z.next_out = buf.data();
        z.avail_out = static_cast<uInt>(buf.size());
        deflate(&z, Z_FULL_FLUSH);
        block.assign(reinterpret_cast<char*>(buf.data()), buf.size() - z.avail_out);
    }
    deflateEnd(&z);
    std::string packed = blocks[0];
    uLong check = adler32(adler32(0L, Z_NULL, 0), zeros.data(), static_cast<uInt>(zeros.size()));
    for (int i = 1; i < megabytes; ++i) {
        packed += blocks[1];
        check = adler32(check, zeros.data(), static_cast<uInt>(zeros.size()));
    }
    // An empty last block and the checksum end the data where a reader expects them.
    packed += std::string("\x03\x00", 2);
    for (int shift = 24; shift >= 0; shift -= 8)
        packed += static_cast<char>((check >> shift) & 0xFF);
    return packed;
}

// Encoders of the stream filters, for data the library decodes.
inline std::string A85Encode(const std::string& in)
{
    std::string out;
    for (size_t i = 0; i < in.size(); i += 4) {
        size_t k = std::min<size_t>(4, in.size() - i);
        uint32_t v = 0;
        for (size_t j = 0; j < 4; ++j)
            v = (v << 8) | (j < k ? static_cast<unsigned char>(in[i + j]) : 0);
        char group[5];
        for (int j = 4; j >= 0; --j) {
            group[j] = static_cast<char>('!' + v % 85);
            v /= 85;
        }
        out.append(group, k + 1);
    }
    return out + "~>";
}

inline std::string HexText(const std::string& in)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : in) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out + ">";
}

// Writes LZW codes with the decoder's width rule: early change at 511, 1023 and 2047.
class LzwWriter
{
  public:
    void Code(int code)
    {
        for (int i = width_ - 1; i >= 0; --i)
            Bit((code >> i) & 1);
        if (code == 256) {
            width_ = 9;
            next_ = 258;
            first_ = true;
            return;
        }
        if (!first_ && ++next_ && (next_ == 511 || next_ == 1023 || next_ == 2047))
            ++width_;
        first_ = false;
    }
    std::string Bytes()
    {
        std::string out = out_;
        if (bits_)
            out += static_cast<char>(acc_ << (8 - bits_));
        return out;
    }
    int Next() const { return next_; }

  private:
    void Bit(int b)
    {
        acc_ = (acc_ << 1) | b;
        if (++bits_ == 8) {
            out_ += static_cast<char>(acc_);
            acc_ = 0;
            bits_ = 0;
        }
    }
    std::string out_;
    int acc_ = 0, bits_ = 0, width_ = 9, next_ = 258;
    bool first_ = true;
};

// A PDF file built from numbered object bodies with a correct classic cross-reference table.
class PdfBuilder
{
  public:
    // body: everything between "N 0 obj" and "endobj".
    void Add(int number, const std::string& body) { objects_[number] = body; }
    void AddStream(int number, const std::string& dict, const std::string& data)
    {
        std::string d = dict;
        if (d.find("/Length") == std::string::npos)
            d = "<< /Length " + std::to_string(data.size()) + " " + dict.substr(2);
        objects_[number] = d + "\nstream\n" + data + "\nendstream";
    }
    // root: number of the catalog; size: /Size, 0 for highest number + 1; pad: bytes of comment padding.
    std::string Build(int root, int size = 0, size_t pad = 0) const
    {
        std::string out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
        if (pad) {
            std::string line = "%" + std::string(98, 'p') + "\n";
            while (pad >= line.size()) {
                out += line;
                pad -= line.size();
            }
        }
        std::map<int, size_t> offsets;
        for (const auto& [n, body] : objects_) {
            offsets[n] = out.size();
            out += std::to_string(n) + " 0 obj\n" + body + "\nendobj\n";
        }
        int top = objects_.empty() ? 1 : objects_.rbegin()->first + 1;
        if (size == 0)
            size = top;
        size_t xref = out.size();
        out += "xref\n0 1\n0000000000 65535 f \n";
        for (const auto& [n, off] : offsets) {
            char line[32];
            std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
            out += std::to_string(n) + " 1\n" + line;
        }
        out += "trailer\n<< /Size " + std::to_string(size) + " /Root " + std::to_string(root) +
               " 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
        return out;
    }

  private:
    std::map<int, std::string> objects_;
};

// A file of PdfBuilder whose cross-reference entries for the given objects point at object 1, or past
// the end of the file, as a damaged table does: the objects are listed, but not where they stand.
inline std::string DamageOffsets(std::string pdf, const std::vector<int>& objects, bool pastTheEnd = false)
{
    const size_t xref = pdf.rfind("\nxref\n");
    const size_t catalog = pdf.find("\n1 1\n", xref);
    char beyond[16];
    std::snprintf(beyond, sizeof beyond, "%010zu", pdf.size() + 1000);
    const std::string one = pastTheEnd ? std::string(beyond) : pdf.substr(catalog + 5, 10);
    for (int n : objects) {
        const std::string header = "\n" + std::to_string(n) + " 1\n";
        pdf.replace(pdf.find(header, xref) + header.size(), 10, one);
    }
    return pdf;
}

// Rows of rowBytes bytes under the PNG row predictors, each row with the next of the given types (0 to 4),
// bpp bytes to a pixel.
inline std::string PngEncode(const std::string& raw, size_t rowBytes, size_t bpp,
                             const std::vector<int>& types)
{
    std::string out, prev(rowBytes, '\0');
    for (size_t row = 0; row * rowBytes < raw.size(); ++row) {
        const std::string r = raw.substr(row * rowBytes, rowBytes);
        const int type = types[row % types.size()];
        out += static_cast<char>(type);
        for (size_t i = 0; i < rowBytes; ++i) {
            const int a = i >= bpp ? static_cast<unsigned char>(r[i - bpp]) : 0;
            const int b = static_cast<unsigned char>(prev[i]);
            const int c = i >= bpp ? static_cast<unsigned char>(prev[i - bpp]) : 0;
            int pred = 0;
            if (type == 1)
                pred = a;
            else if (type == 2)
                pred = b;
            else if (type == 3)
                pred = (a + b) / 2;
            else if (type == 4) {
                const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
                pred = pa <= pb && pa <= pc ? a : (pb <= pc ? b : c);
            }
            out += static_cast<char>(static_cast<unsigned char>(r[i]) - pred);
        }
        prev = r;
    }
    return out;
}

// RunLength: repeats of two bytes or more become repeat runs (at most 128), the rest literal runs.
inline std::string RunLengthEncode(const std::string& raw)
{
    std::string out, literal;
    auto flush = [&] {
        for (size_t i = 0; i < literal.size(); i += 128) {
            const std::string part = literal.substr(i, 128);
            out += static_cast<char>(part.size() - 1);
            out += part;
        }
        literal.clear();
    };
    for (size_t i = 0; i < raw.size();) {
        size_t run = 1;
        while (i + run < raw.size() && raw[i + run] == raw[i] && run < 128)
            ++run;
        if (run >= 2) {
            flush();
            out += static_cast<char>(257 - run);
            out += raw[i];
        } else {
            literal += raw[i];
        }
        i += run;
    }
    flush();
    return out + static_cast<char>(128);
}

// A page dictionary body with a content stream object and a font resource by reference.
inline std::string PageBody(int parent, int contents, const std::string& resources,
                            const std::string& extra = "")
{
    return "<< /Type /Page /Parent " + std::to_string(parent) + " 0 R /MediaBox [0 0 200 200] /Contents " +
           std::to_string(contents) + " 0 R /Resources " + resources + extra + " >>";
}

inline std::string TextContent(const std::string& text, int x = 20, int y = 100)
{
    return "BT /F1 24 Tf " + std::to_string(x) + " " + std::to_string(y) + " Td (" + text + ") Tj ET";
}

// qpdf --check exit status (0: no errors and no warnings); the output goes to *out.
inline int QpdfCheck(const std::string& path, std::string* out = nullptr)
{
    auto r = run_command({"qpdf", "--check", path});
    if (out)
        *out = r.out + r.err;
    return r.started ? r.exitStatus : -1;
}

// Object numbers that a reference of the file names but that its cross-reference table, as qpdf reads
// it, does not list; the references are read from the file's text outside stream data.
inline std::vector<long> DanglingReferences(const std::string& path)
{
    auto r = run_command({"qpdf", "--show-xref", path});
    std::vector<long> listed;
    for (size_t p = 0; p < r.out.size();) {
        size_t end = r.out.find('\n', p);
        std::string line = r.out.substr(p, end == std::string::npos ? std::string::npos : end - p);
        if (line.find(": uncompressed;") != std::string::npos ||
            line.find(": compressed;") != std::string::npos)
            listed.push_back(std::atol(line.c_str()));
        p = end == std::string::npos ? r.out.size() : end + 1;
    }
    const std::string text = tsupport::read_file(path);
    std::vector<long> dangling;
    size_t from = 0;
    while (from < text.size()) {
        size_t stream = text.find("stream", from);
        while (stream != std::string::npos && stream >= 3 && text.compare(stream - 3, 3, "end") == 0)
            stream = text.find("stream", stream + 6);
        const size_t upTo = stream == std::string::npos ? text.size() : stream;
        for (size_t at = text.find(" 0 R", from); at != std::string::npos && at < upTo;
             at = text.find(" 0 R", at + 4)) {
            size_t digits = at;
            while (digits > 0 && text[digits - 1] >= '0' && text[digits - 1] <= '9')
                --digits;
            if (digits == at)
                continue;
            const long n = std::atol(text.c_str() + digits);
            if (std::find(listed.begin(), listed.end(), n) == listed.end())
                dangling.push_back(n);
        }
        if (stream == std::string::npos)
            break;
        const size_t end = text.find("endstream", stream + 6);
        from = end == std::string::npos ? text.size() : end + 9;
    }
    return dangling;
}

// Limits this process's address space to what it takes already and `room` bytes more: room for the
// library's work, whatever the sanitizers reserved beforehand. False when what it takes is unknown.
inline bool LimitAddressSpace(long room)
{
    const std::string status = tsupport::read_file("/proc/self/status");
    const size_t at = status.find("VmSize:");
    const long taken = at == std::string::npos ? -1 : std::atol(status.c_str() + at + 7) * 1024L;
    if (taken <= 0)
        return false;
    const rlim_t most = static_cast<rlim_t>(taken + room);
    struct rlimit limit = {most, most};
    return setrlimit(RLIMIT_AS, &limit) == 0;
}

inline int QpdfPages(const std::string& path)
{
    auto r = run_command({"qpdf", "--show-npages", path});
    return r.exitStatus == 0 ? std::atoi(r.out.c_str()) : -1;
}

// The pages qpdf finds by walking the page tree, whatever the /Count entries claim; -1 on failure.
inline int QpdfWalkedPages(const std::string& path)
{
    auto r = run_command({"qpdf", "--json", "--json-key=pages", path});
    if (!r.started || (r.exitStatus != 0 && r.exitStatus != 3))
        return -1;
    int n = 0;
    for (size_t p = r.out.find("\"pageposfrom1\""); p != std::string::npos;
         p = r.out.find("\"pageposfrom1\"", p + 1))
        ++n;
    return n;
}

inline int PdfinfoPages(const std::string& path)
{
    return tsupport::pdf_page_count(path);
}

// A rendered page; failures print its size, not its pixels.
struct Picture {
    std::string pgm;
    bool empty() const { return pgm.empty(); }
    bool operator==(const Picture& o) const { return pgm == o.pgm; }
};
inline void PrintTo(const Picture& p, std::ostream* os)
{
    *os << "picture of " << p.pgm.size() << " bytes";
}

// One page rendered by pdftoppm in gray at a low resolution; empty on failure.
inline Picture Render(const std::string& pdf, int page, const std::string& scratchPrefix, int dpi = 36)
{
    auto r = run_command({"pdftoppm", "-gray", "-r", std::to_string(dpi), "-f", std::to_string(page), "-l",
                          std::to_string(page), "-singlefile", pdf, scratchPrefix});
    if (r.exitStatus != 0)
        return {};
    return {tsupport::read_file(scratchPrefix + ".pgm")};
}

inline size_t Count(const std::string& hay, const std::string& needle)
{
    size_t n = 0;
    for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1))
        ++n;
    return n;
}

// Reads the single strip of a little-endian G4 TIFF: width, height and the compressed bytes.
inline bool ReadG4Strip(const std::string& tiff, int& width, int& height, std::string& data)
{
    if (tiff.size() < 8 || tiff.compare(0, 2, "II") != 0)
        return false;
    auto u16 = [&](size_t p) {
        return static_cast<uint32_t>(static_cast<uint8_t>(tiff[p]) | static_cast<uint8_t>(tiff[p + 1]) << 8);
    };
    auto u32 = [&](size_t p) { return u16(p) | u16(p + 2) << 16; };
    size_t ifd = u32(4);
    if (ifd + 2 > tiff.size())
        return false;
    uint32_t n = u16(ifd), offset = 0, count = 0;
    width = height = 0;
    for (uint32_t i = 0; i < n; ++i) {
        size_t e = ifd + 2 + 12 * i;
        if (e + 12 > tiff.size())
            return false;
        uint32_t tag = u16(e), type = u16(e + 2);
        uint32_t value = type == 3 ? u16(e + 8) : u32(e + 8);
        if (tag == 256)
            width = static_cast<int>(value);
        else if (tag == 257)
            height = static_cast<int>(value);
        else if (tag == 273)
            offset = value;
        else if (tag == 279)
            count = value;
    }
    if (!width || !height || !count || offset + count > tiff.size())
        return false;
    data = tiff.substr(offset, count);
    return true;
}

// A one-page PDF showing a G4 TIFF image at 200 dots per inch, filling the page.
inline bool MakeG4Pdf(const std::string& tiffPath, const std::string& pdfPath)
{
    int w = 0, h = 0;
    std::string data;
    if (!ReadG4Strip(tsupport::read_file(tiffPath), w, h, data))
        return false;
    const int pw = w * 72 / 200, ph = h * 72 / 200;
    PdfBuilder b;
    b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.Add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.Add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(pw) + " " + std::to_string(ph) +
                 "] /Contents 4 0 R /Resources << /XObject << /Im0 5 0 R >> /ProcSet [/PDF /ImageB] >> >>");
    std::string content = "q " + std::to_string(pw) + " 0 0 " + std::to_string(ph) + " 0 0 cm /Im0 Do Q";
    b.AddStream(4, "<< >>", content);
    b.AddStream(
        5,
        "<< /Type /XObject /Subtype /Image /Width " + std::to_string(w) + " /Height " + std::to_string(h) +
            " /BitsPerComponent 1 /ColorSpace /DeviceGray /Filter /CCITTFaxDecode /DecodeParms << /K -1 "
            "/Columns " +
            std::to_string(w) + " /Rows " + std::to_string(h) + " /BlackIs1 false >> >>",
        data);
    return tsupport::write_file(pdfPath, b.Build(1));
}

// A G4 page file: a TIFF made by ImageMagick and tiffcp, wrapped into a PDF.
inline bool MakeG4Page(const std::string& dir, const std::string& name, const std::string& text,
                       int width = 800, int height = 1000)
{
    tsupport::TiffOptions o;
    o.width = width;
    o.height = height;
    o.text = text;
    std::string tif = dir + "/" + name + ".tif";
    return tsupport::make_g4_tiff(tif, o) && MakeG4Pdf(tif, dir + "/" + name);
}

// A page file in the single-page writer's fixed layout: CR line ends, stream data after a lone CR,
// the G4 strip drawn as an image mask over a 556 x 818 page.
inline bool MakeSinglePageLayout(const std::string& tiffPath, const std::string& pdfPath)
{
    int w = 0, h = 0;
    std::string data;
    if (!ReadG4Strip(tsupport::read_file(tiffPath), w, h, data))
        return false;
    std::vector<std::string> objs = {
        "<<\r/Producer (EPO)\r>>",
        "[ /PDF /ImageB ]",
        "<<\r/Type /Catalog\r/Pages 4 0 R\r>>",
        "<<\r/Type /Pages\r/MediaBox [ 0 0  556  818 ]\r/Count 1\r/Kids [5 0 R]\r>>",
        "<<\r/Type /Page\r/Parent 4 0 R\r/Resources << /XObject << /im1 7 0 R >> /ProcSet 2 0 R >>\r"
        "/Contents [ 6 0 R ]\r>>",
        "<< /Length 26 >>\rstream\r556 0 0 818 0 0 cm\r/im1 Do\rendstream",
        "<<\r/Type /XObject\r/Subtype /Image\r/Length " + std::to_string(data.size()) +
            "\r/Name /im1\r/Filter [ /CCITTFaxDecode ]\r/Width " + std::to_string(w) + "\r/Height " +
            std::to_string(h) + "\r/BitsPerComponent 1\r/ImageMask true\r/DecodeParms [ << /K -1 /Columns " +
            std::to_string(w) + " >> ]\r>>\rstream\r" + data + "\rendstream"};
    std::string out = "%PDF-1.1\r%\xD4\xD2\xA4\xCB\r";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objs.size(); ++i) {
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\r" + objs[i] + "\rendobj\r";
    }
    size_t x = out.size();
    out += "xref\r0 8\r0000000000 65535 f \r";
    for (size_t off : offsets) {
        char line[32];
        std::snprintf(line, sizeof line, "%010zu 00000 n \r", off);
        out += line;
    }
    out += "trailer\r<</Size 8\r/Info 1 0 R\r/Root 3 0 R\r>>\rstartxref\r" + std::to_string(x) + "\r%%EOF\r";
    return tsupport::write_file(pdfPath, out);
}

} // namespace pdtest
