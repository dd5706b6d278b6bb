// Helpers of the converter tests: a private folder, running programs with an argument vector,
// TIFF fixtures made by ImageMagick and libtiff's tools, and reading PDFs with qpdf and pdfinfo.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace convtest
{

inline const std::string tifvert = std::string(TESSARINDLE_BIN_DIR) + "/tifvert";

class TempDir
{
  public:
    TempDir()
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/tifvert-test-XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back(0);
        if (!mkdtemp(buf.data()))
            throw std::runtime_error("mkdtemp failed");
        path_ = buf.data();
    }
    ~TempDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

inline std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void write_file(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

inline bool exists(const std::string& path)
{
    return std::filesystem::exists(path);
}

struct Result {
    int status = -1;
    std::string out, err;
};

// Runs a program (looked up in PATH) in cwd, standard output and error captured.
inline Result run(const std::vector<std::string>& args, const std::string& cwd)
{
    static int serial = 0;
    std::string tag = std::to_string(getpid()) + "-" + std::to_string(++serial);
    std::string outfile = cwd + "/.out-" + tag, errfile = cwd + "/.err-" + tag;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outfile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errfile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    Result r;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int ws = 0;
        waitpid(pid, &ws, 0);
        r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
    }
    posix_spawn_file_actions_destroy(&actions);
    r.out = read_file(outfile);
    r.err = read_file(errfile);
    std::filesystem::remove(outfile);
    std::filesystem::remove(errfile);
    return r;
}

// Runs a fixture tool that must succeed.
inline std::string tool(const std::vector<std::string>& args, const std::string& cwd)
{
    Result r = run(args, cwd);
    if (r.status != 0)
        ADD_FAILURE() << args[0] << " failed (" << r.status << "): " << r.err;
    return r.out;
}

// A bilevel G4 TIFF by ImageMagick: random dots (seeded) so that any changed bit shows.
inline void make_g4(const std::string& dir, const std::string& name, int width, int height,
                    const std::string& density = "72", int seed = 1)
{
    tool({"convert",
          "-seed",
          std::to_string(seed),
          "-size",
          std::to_string(width) + "x" + std::to_string(height),
          "xc:gray50",
          "+noise",
          "Random",
          "-colorspace",
          "gray",
          "-threshold",
          "50%",
          "-monochrome",
          "-units",
          "PixelsPerInch",
          "-density",
          density,
          "-compress",
          "Group4",
          name},
         dir);
}

// A mostly white G4 page with a few shapes, small as real scans of text are.
inline void make_g4_page(const std::string& dir, const std::string& name, int width, int height,
                         const std::string& density)
{
    tool({"convert", "-size", std::to_string(width) + "x" + std::to_string(height), "xc:white", "-fill",
          "black", "-draw", "rectangle 100,100 400,300", "-draw", "circle 800,800 900,950", "-monochrome",
          "-units", "PixelsPerInch", "-density", density, "-compress", "Group4", name},
         dir);
}

// The number inside the first "1<...>" after each occurrence of `key` in a tiffdump listing.
inline std::vector<long> dump_values(const std::string& dump, const std::string& key)
{
    std::vector<long> values;
    for (std::size_t at = dump.find(key); at != std::string::npos; at = dump.find(key, at + 1)) {
        std::size_t line_end = dump.find('\n', at);
        std::size_t open = dump.find(") 1<", at);
        if (open == std::string::npos || open > line_end)
            continue;
        values.push_back(std::stol(dump.substr(open + 4)));
    }
    return values;
}

struct Strip {
    long offset = -1, count = -1;
};

// Strip offset and byte count of each directory, as tiffdump tells them.
inline std::vector<Strip> strips(const std::string& dir, const std::string& name)
{
    std::string dump = tool({"tiffdump", name}, dir);
    auto offsets = dump_values(dump, "StripOffsets (273)"),
         counts = dump_values(dump, "StripByteCounts (279)");
    std::vector<Strip> result;
    for (std::size_t i = 0; i < offsets.size(); ++i)
        result.push_back({offsets[i], i < counts.size() ? counts[i] : -1});
    return result;
}

inline bool qpdf_check(const std::string& dir, const std::string& pdf)
{
    Result r = run({"qpdf", "--check", pdf}, dir);
    return r.status == 0 && r.out.find("No syntax or stream encoding errors") != std::string::npos;
}

struct PageSize {
    double width, height;
};

// The page sizes pdfinfo reports, in order.
inline std::vector<PageSize> page_sizes(const std::string& dir, const std::string& pdf)
{
    std::string info = tool({"pdfinfo", "-f", "1", "-l", "100000", pdf}, dir);
    std::vector<PageSize> sizes;
    for (std::size_t at = info.find("Page "); at != std::string::npos; at = info.find("Page ", at + 1)) {
        std::size_t colon = info.find(" size: ", at), line_end = info.find('\n', at);
        if (colon == std::string::npos || colon > line_end)
            continue;
        std::size_t x = info.find(" x ", colon);
        sizes.push_back({std::stod(info.substr(colon + 7)), std::stod(info.substr(x + 3))});
    }
    return sizes;
}

inline std::string pdfinfo_field(const std::string& dir, const std::string& pdf, const std::string& field)
{
    std::string info = tool({"pdfinfo", pdf}, dir);
    std::size_t at = info.find(field + ":");
    if (at == std::string::npos)
        return "";
    std::size_t start = at + 17; // pdfinfo puts every value in the same column
    return info.substr(start, info.find('\n', start) - start);
}

// A grey picture: width, height and one byte a pixel.
struct Gray {
    int width = 0, height = 0;
    std::string pixels;
};

// Reads a binary PGM (P5, maxval 255).
inline Gray parse_pgm(const std::string& bytes)
{
    Gray g;
    std::size_t pos = 0;
    auto token = [&]() {
        while (pos < bytes.size() &&
               (std::isspace(static_cast<unsigned char>(bytes[pos])) || bytes[pos] == '#')) {
            if (bytes[pos] == '#')
                pos = bytes.find('\n', pos);
            else
                ++pos;
        }
        std::size_t start = pos;
        while (pos < bytes.size() && !std::isspace(static_cast<unsigned char>(bytes[pos])))
            ++pos;
        return bytes.substr(start, pos - start);
    };
    if (token() != "P5")
        return g;
    g.width = std::stoi(token());
    g.height = std::stoi(token());
    token();
    g.pixels = bytes.substr(pos + 1);
    return g;
}

// The pixels of one directory of a TIFF file, as ImageMagick decodes it.
inline Gray tiff_pixels(const std::string& dir, const std::string& tif, int page)
{
    return parse_pgm(tool({"convert", tif + "[" + std::to_string(page) + "]", "-depth", "8", "pgm:-"}, dir));
}

// One page of a PDF rendered by MuPDF at 72 pixels per inch, without anti-aliasing.
inline Gray mutool_pixels(const std::string& dir, const std::string& pdf, int page)
{
    tool({"mutool", "draw", "-q", "-r", "72", "-A", "0", "-c", "gray", "-o", "render.pgm", pdf,
          std::to_string(page)},
         dir);
    return parse_pgm(read_file(dir + "/render.pgm"));
}

// One page of a PDF rendered by Ghostscript at 72 pixels per inch.
inline Gray gs_pixels(const std::string& dir, const std::string& pdf, int page)
{
    tool({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pgmraw", "-r72",
          "-dFirstPage=" + std::to_string(page), "-dLastPage=" + std::to_string(page),
          "-sOutputFile=render-gs.pgm", pdf},
         dir);
    return parse_pgm(read_file(dir + "/render-gs.pgm"));
}

// The raw bytes of a stream object, as qpdf reads them.
inline std::string raw_stream(const std::string& dir, const std::string& pdf, int object)
{
    return tool({"qpdf", "--show-object=" + std::to_string(object), "--raw-stream-data", pdf}, dir);
}

// Where the entry of a tag stands in a directory (0 the first) of a little-endian TIFF file's bytes;
// npos when it has none.
inline std::size_t tag_entry(const std::string& b, int directory, int tag)
{
    auto u16 = [&](std::size_t at) {
        return static_cast<std::size_t>(static_cast<unsigned char>(b.at(at)) |
                                        static_cast<unsigned char>(b.at(at + 1)) << 8);
    };
    if (b.size() < 8 || b[0] != 'I')
        return std::string::npos;
    std::size_t ifd = u16(4) | u16(6) << 16;
    for (int d = 0; d < directory && ifd; ++d) {
        const std::size_t next = ifd + 2 + 12 * u16(ifd);
        ifd = u16(next) | u16(next + 2) << 16;
    }
    if (!ifd)
        return std::string::npos;
    for (std::size_t i = 0, n = u16(ifd); i < n; ++i) {
        std::size_t entry = ifd + 2 + 12 * i;
        if (u16(entry) == static_cast<std::size_t>(tag))
            return entry;
    }
    return std::string::npos;
}

// Sets the SHORT value of a tag in the first directory of a little-endian TIFF file, in place.
inline bool patch_short_tag(const std::string& path, int tag, int value)
{
    std::string b = read_file(path);
    const std::size_t entry = tag_entry(b, 0, tag);
    if (entry == std::string::npos)
        return false;
    b.at(entry + 8) = static_cast<char>(value & 0xff);
    b.at(entry + 9) = static_cast<char>(value >> 8);
    write_file(path, b);
    return true;
}

// Makes a tag of a directory (0 the first) of a little-endian TIFF file one LONG of the value, in place.
inline bool patch_long_tag(const std::string& path, int directory, int tag, uint32_t value)
{
    std::string b = read_file(path);
    const std::size_t entry = tag_entry(b, directory, tag);
    if (entry == std::string::npos)
        return false;
    const unsigned char field[10] = {4,
                                     0,
                                     1,
                                     0,
                                     0,
                                     0,
                                     static_cast<unsigned char>(value),
                                     static_cast<unsigned char>(value >> 8),
                                     static_cast<unsigned char>(value >> 16),
                                     static_cast<unsigned char>(value >> 24)};
    b.replace(entry + 2, 10, reinterpret_cast<const char*>(field), 10);
    write_file(path, b);
    return true;
}

// The one LONG or SHORT value of a tag of a directory (0 the first) of a little-endian TIFF file.
inline uint32_t tag_value(const std::string& path, int directory, int tag)
{
    const std::string b = read_file(path);
    const std::size_t entry = tag_entry(b, directory, tag);
    if (entry == std::string::npos)
        return 0;
    auto byte = [&](std::size_t at) { return static_cast<uint32_t>(static_cast<unsigned char>(b.at(at))); };
    const bool is_short = byte(entry + 2) == 3;
    return byte(entry + 8) | byte(entry + 9) << 8 |
           (is_short ? 0 : byte(entry + 10) << 16 | byte(entry + 11) << 24);
}

inline std::string bit_reversed(std::string bytes)
{
    for (char& c : bytes) {
        unsigned char b = static_cast<unsigned char>(c), r = 0;
        for (int i = 0; i < 8; ++i)
            if (b & (1 << i))
                r |= static_cast<unsigned char>(0x80 >> i);
        c = static_cast<char>(r);
    }
    return bytes;
}

} // namespace convtest
