// Times merges through libMARQEL32.so against qpdf, pdfunite and mutool on the same files, each run in
// its own process so that its peak memory can be read; prints the peers' times as ratios to ours.
//
// Then the limit: 3,600 pages in one file and 300 files of 12 pages, merged over an earlier file (so that
// the output is synced before it takes its place) and set against a durable copy of the same bytes
// (dd conv=fsync), as medians of the ratios of runs taken in pairs. With the bin folder of another build
// as the argument (or TESSARINDLE_BASELINE_BIN), that build's library joins every pair and its output is
// compared with ours byte for byte.
#include "marqel32_library.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace
{

std::string g_dir;

std::string Read(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool Write(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    return static_cast<bool>(out);
}

struct Run {
    bool ok = false;
    double seconds = 0;
    long peakKb = 0;
};

// Runs fn in a child process; the time is the child's wall time, the memory its peak resident size.
Run InChild(const std::function<int()>& fn)
{
    Run r;
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0)
        _exit(fn());
    int status = 0;
    struct rusage ru {
    };
    if (pid < 0 || wait4(pid, &status, 0, &ru) != pid)
        return r;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.peakKb = ru.ru_maxrss;
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return r;
}

Run Tool(const std::vector<std::string>& argv)
{
    return InChild([&] {
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        dup2(devnull, 2);
        execvp(args[0], args.data());
        return 127;
    });
}

bool Have(const std::string& program)
{
    Run r = Tool({"sh", "-c", "command -v " + program});
    return r.ok;
}

Library Load(const std::string& binDir = TESSARINDLE_BIN_DIR)
{
    return LoadLibrary(binDir);
}

// replace: an earlier file stands at the output's name (the library then waits for the disk before
// it renames the finished file over it); otherwise the output is a new file, as for most documents.
Run Ours(const std::string& out, const std::vector<std::string>& files, int from, int to,
         bool replace = false, const std::string& binDir = TESSARINDLE_BIN_DIR)
{
    if (!replace)
        unlink(out.c_str());
    else if (access(out.c_str(), F_OK) != 0)
        Write(out, "earlier file");
    return InChild([&] {
        Library lib = Load(binDir);
        if (!lib.New)
            return 2;
        PDocHandle h = lib.New(0, 0, out.c_str());
        if (!h)
            return 3;
        int bad = 0;
        for (const std::string& f : files)
            bad += lib.Merge(h, f.c_str(), static_cast<int16_t>(from), static_cast<int16_t>(to)) ? 0 : 1;
        lib.Release(h);
        return bad ? 4 : 0;
    });
}

// Best of three runs.
Run Best(const std::function<Run()>& fn)
{
    Run best;
    for (int i = 0; i < 3; ++i) {
        Run r = fn();
        if (!r.ok)
            return r;
        if (!best.ok || r.seconds < best.seconds)
            best = r;
    }
    return best;
}

int Pages(const std::string& pdf)
{
    std::string tmp = g_dir + "/npages.txt";
    Run r = InChild([&] {
        int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 1);
        execlp("qpdf", "qpdf", "--show-npages", pdf.c_str(), static_cast<char*>(nullptr));
        return 127;
    });
    return r.ok ? std::atoi(Read(tmp).c_str()) : -1;
}

// A file of numbered objects (1, 2, ...) with a classic cross-reference table; catalog 1.
std::string Assemble(const std::vector<std::string>& objs)
{
    std::string text = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objs.size(); ++i) {
        offsets.push_back(text.size());
        text += std::to_string(i + 1) + " 0 obj\n" + objs[i] + "\nendobj\n";
    }
    size_t x = text.size();
    text += "xref\n0 " + std::to_string(objs.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t o : offsets) {
        char line[32];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
        text += line;
    }
    text += "trailer\n<< /Size " + std::to_string(objs.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
            std::to_string(x) + "\n%%EOF\n";
    return text;
}

// A one-page logo whose content is one array of n numbers, stored uncompressed.
std::string ArrayLogo(size_t n)
{
    std::string content = "q [";
    content.reserve(2 * n + 16);
    for (size_t i = 0; i < n; ++i)
        content += "0 ";
    content += "] TJ Q";
    return Assemble(
        {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << >> /Contents 4 0 R >>",
         "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream"});
}

// A one-page logo whose content is n numbers and one operator, Flate-compressed into a few kilobytes,
// in a file of a sixteenth of that content: an unused object of random bytes makes up the rest, as the
// library decodes no more than a floor and 16 bytes a byte of the file.
std::string FlateLogo(size_t n)
{
    std::string content;
    content.reserve(2 * n + 4);
    for (size_t i = 0; i < n; ++i)
        content += "1 ";
    content += "n";
    uLongf packedSize = compressBound(content.size());
    std::string packed(packedSize, '\0');
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize,
                  reinterpret_cast<const Bytef*>(content.data()), content.size(), 9) != Z_OK)
        return "";
    packed.resize(packedSize);
    std::string pad(content.size() / 16, '\0');
    unsigned state = 1;
    for (char& c : pad) {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 24);
    }
    return Assemble(
        {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << >> /Contents 4 0 R >>",
         "<< /Length " + std::to_string(packed.size()) + " /Filter /FlateDecode >>\nstream\n" + packed +
             "\nendstream",
         "<< /Length " + std::to_string(pad.size()) + " >>\nstream\n" + pad + "\nendstream"});
}

// A one-page PDF around the single G4 strip of a little-endian TIFF.
bool WrapG4(const std::string& tiffPath, const std::string& pdfPath, int index)
{
    std::string t = Read(tiffPath);
    if (t.size() < 8 || t.compare(0, 2, "II") != 0)
        return false;
    auto u16 = [&](size_t p) {
        return static_cast<unsigned>(static_cast<unsigned char>(t[p]) | static_cast<unsigned char>(t[p + 1])
                                                                            << 8);
    };
    auto u32 = [&](size_t p) { return u16(p) | u16(p + 2) << 16; };
    size_t ifd = u32(4);
    unsigned w = 0, h = 0, off = 0, cnt = 0;
    for (unsigned i = 0, n = u16(ifd); i < n; ++i) {
        size_t e = ifd + 2 + 12 * i;
        unsigned tag = u16(e), value = u16(e + 2) == 3 ? u16(e + 8) : u32(e + 8);
        if (tag == 256)
            w = value;
        if (tag == 257)
            h = value;
        if (tag == 273)
            off = value;
        if (tag == 279)
            cnt = value;
    }
    if (!w || !h || !cnt || off + cnt > t.size())
        return false;
    std::string data = t.substr(off, cnt);
    std::string content =
        "q 612 0 0 792 0 0 cm /Im0 Do Q BT /F1 10 Tf 20 20 Td (Page " + std::to_string(index) + ") Tj ET";
    std::vector<std::string> objs = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /XObject << /Im0 "
        "5 0 R >> "
        "/Font << /F1 6 0 R >> >> >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
        "<< /Type /XObject /Subtype /Image /Width " + std::to_string(w) + " /Height " + std::to_string(h) +
            " /BitsPerComponent 1 /ColorSpace /DeviceGray /Filter /CCITTFaxDecode /DecodeParms << /K -1 "
            "/Columns " +
            std::to_string(w) + " /Rows " + std::to_string(h) + " /BlackIs1 false >> /Length " +
            std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
    return Write(pdfPath, Assemble(objs));
}

void Report(const char* task, const char* tool, const Run& r, const Run& ours)
{
    if (!r.ok) {
        std::printf("%-28s %-10s %9s\n", task, tool, "failed");
        return;
    }
    std::printf("%-28s %-10s %8.3fs %8.1f MB", task, tool, r.seconds, r.peakKb / 1024.0);
    if (&r != &ours && ours.ok && ours.seconds > 0)
        std::printf("   %6.2fx our time", r.seconds / ours.seconds);
    std::printf("\n");
}

// True when two files hold the same bytes; read in parts, so that the benchmark's own memory, which a
// merge it runs inherits as its peak, stays small.
bool SameBytes(const std::string& a, const std::string& b)
{
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    std::vector<char> pa(1 << 16), pb(1 << 16);
    for (;;) {
        fa.read(pa.data(), static_cast<std::streamsize>(pa.size()));
        fb.read(pb.data(), static_cast<std::streamsize>(pb.size()));
        const auto na = fa.gcount(), nb = fb.gcount();
        if (na != nb || std::memcmp(pa.data(), pb.data(), static_cast<size_t>(na)) != 0)
            return false;
        if (na == 0)
            return true;
    }
}

double Median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Merges of the files over an earlier file, by this build's library and the baseline's (when given),
// each paired with a durable copy of the bytes ours wrote; prints the medians and the ratios.
void AgainstCopy(const char* task, const std::vector<std::string>& files, int expect,
                 const std::string& baseline, int times)
{
    const std::string out = g_dir + "/ours.pdf", base = g_dir + "/base.pdf", copy = g_dir + "/copy.pdf";
    std::vector<double> ours, before, dd, oursRatio, beforeRatio;
    long oursKb = 0, beforeKb = 0;
    bool same = true;
    for (int i = 0; i < times; ++i) {
        const Run o = Ours(out, files, 1, -1, true);
        if (access(copy.c_str(), F_OK) != 0)
            Write(copy, "earlier file");
        const Run c = Tool({"dd", "if=" + out, "of=" + copy, "bs=1M", "conv=fsync"});
        if (!o.ok || !c.ok) {
            std::printf("%-28s %-10s %9s\n", task, "MARQEL32", "failed");
            return;
        }
        ours.push_back(o.seconds);
        dd.push_back(c.seconds);
        oursRatio.push_back(o.seconds / c.seconds);
        oursKb = std::max(oursKb, o.peakKb);
        if (!baseline.empty()) {
            const Run b = Ours(base, files, 1, -1, true, baseline);
            if (!b.ok) {
                std::printf("%-28s %-10s %9s\n", task, "before", "failed");
                return;
            }
            before.push_back(b.seconds);
            beforeRatio.push_back(b.seconds / c.seconds);
            beforeKb = std::max(beforeKb, b.peakKb);
            if (i == 0)
                same = SameBytes(out, base);
        }
    }
    if (Pages(out) != expect)
        std::printf("%-28s %-10s page count %d, expected %d\n", task, "MARQEL32", Pages(out), expect);
    struct stat st {
    };
    stat(out.c_str(), &st);
    std::printf("%-28s %7.1f MB  %8.3fs %8.3fs %7.2fx %8.1f MB", task, static_cast<double>(st.st_size) / 1e6,
                Median(ours), Median(dd), Median(oursRatio), static_cast<double>(oursKb) / 1024.0);
    if (!baseline.empty())
        std::printf("   before %8.3fs %7.2fx %8.1f MB  %s", Median(before), Median(beforeRatio),
                    static_cast<double>(beforeKb) / 1024.0, same ? "same bytes" : "DIFFERENT");
    std::printf("\n");
}

} // namespace

int main(int argc, char** argv)
{
    char tmpl[] = "/tmp/bench-merge-XXXXXX";
    if (!mkdtemp(tmpl)) {
        std::perror("mkdtemp");
        return 1;
    }
    g_dir = tmpl;
    std::string tif = g_dir + "/page.tif";
    if (!Tool({"convert", "-size", "2480x3508", "xc:white", "-fill", "black", "-pointsize", "120", "-draw",
               "text 200,400 'BENCHMARK PAGE'", "-draw", "rectangle 200,600 2200,3200", "-fill", "white",
               "-draw", "rectangle 300,700 2100,3100", "-compress", "Group4", g_dir + "/raw.tif"})
             .ok ||
        !Tool({"tiffcp", "-c", "g4", "-r", "10000", g_dir + "/raw.tif", tif}).ok) {
        std::fprintf(stderr, "bench_merge: cannot make the G4 page (convert, tiffcp)\n");
        return 1;
    }
    std::vector<std::string> pages;
    for (int i = 0; i < 300; ++i) {
        std::string p = g_dir + "/g4_" + std::to_string(i) + ".pdf";
        if (!WrapG4(tif, p, i + 1)) {
            std::fprintf(stderr, "bench_merge: cannot write %s\n", p.c_str());
            return 1;
        }
        pages.push_back(p);
    }
    // A 1000-page document: the G4 pages over and over, written by qpdf.
    std::string big = g_dir + "/big.pdf";
    std::vector<std::string> qargs = {"qpdf", "--empty", "--pages"};
    for (int i = 0; i < 1000; ++i)
        qargs.push_back(pages[i % pages.size()]);
    qargs.insert(qargs.end(), {"--", big});
    if (!Tool(qargs).ok || Pages(big) != 1000) {
        std::fprintf(stderr, "bench_merge: cannot make the 1000-page document\n");
        return 1;
    }

    const bool haveQpdf = Have("qpdf"), havePdfunite = Have("pdfunite"), haveMutool = Have("mutool");
    std::printf("%-28s %-10s %9s %11s   %s\n", "task", "tool", "time", "peak", "ratio");

    auto task = [&](const char* name, const std::vector<std::string>& files, int from, int to, int expect,
                    const std::vector<std::pair<const char*, std::vector<std::string>>>& peers) {
        std::string out = g_dir + "/ours.pdf";
        Run ours = Best([&] { return Ours(out, files, from, to); });
        Report(name, "MARQEL32", ours, ours);
        if (ours.ok && Pages(out) != expect)
            std::printf("%-28s %-10s page count %d, expected %d\n", name, "MARQEL32", Pages(out), expect);
        for (const auto& [tool, argv] : peers) {
            Run r = Best([&] { return Tool(argv); });
            Report(name, tool, r, ours);
        }
    };

    std::string peerOut = g_dir + "/peer.pdf";
    {
        std::vector<std::pair<const char*, std::vector<std::string>>> peers;
        if (haveQpdf) {
            std::vector<std::string> a = {"qpdf", "--empty", "--pages"};
            a.insert(a.end(), pages.begin(), pages.end());
            a.insert(a.end(), {"--", peerOut});
            peers.push_back({"qpdf", a});
        }
        if (havePdfunite) {
            std::vector<std::string> a = {"pdfunite"};
            a.insert(a.end(), pages.begin(), pages.end());
            a.push_back(peerOut);
            peers.push_back({"pdfunite", a});
        }
        if (haveMutool) {
            std::vector<std::string> a = {"mutool", "merge", "-o", peerOut};
            a.insert(a.end(), pages.begin(), pages.end());
            peers.push_back({"mutool", a});
        }
        task("300 one-page G4 files", pages, 1, -1, 300, peers);
    }
    {
        std::vector<std::pair<const char*, std::vector<std::string>>> peers;
        if (haveQpdf)
            peers.push_back({"qpdf", {"qpdf", "--empty", "--pages", big, "--", peerOut}});
        if (havePdfunite)
            peers.push_back({"pdfunite", {"pdfunite", big, peerOut}});
        if (haveMutool)
            peers.push_back({"mutool", {"mutool", "merge", "-o", peerOut, big}});
        task("1000-page document, whole", {big}, 1, -1, 1000, peers);
        std::string out = g_dir + "/ours.pdf";
        Run replacing = Best([&] { return Ours(out, {big}, 1, -1, true); });
        Report("1000-page doc over a file", "MARQEL32", replacing, replacing);
    }
    {
        std::vector<std::pair<const char*, std::vector<std::string>>> peers;
        if (haveQpdf)
            peers.push_back({"qpdf", {"qpdf", "--empty", "--pages", big, "1", "--", peerOut}});
        if (haveMutool)
            peers.push_back({"mutool", {"mutool", "merge", "-o", peerOut, big, "1"}});
        task("1000-page document, page 1", {big}, 1, 1, 1, peers);
    }
    {
        // One page that the root lists 20,000 times, within what pages met again may add (each is paid
        // for its visit, its reading and its output, some 330 bytes here): the copier must stay linear in
        // the kids.
        std::string kids;
        for (int i = 0; i < 20000; ++i)
            kids += "3 0 R ";
        std::string text = Assemble(
            {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [" + kids + "] /Count 20000 >>",
             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>",
             "<< /Length 15 >>\nstream\n0 0 m 99 99 l S\nendstream"});
        std::string repeated = g_dir + "/repeated.pdf";
        Write(repeated, text);
        // The peers take many minutes here (mutool beyond ten), so this task times the library alone.
        task("one page listed 20000 times", {repeated}, 1, -1, 20000, {});
    }
    {
        // Small files whose shared subtrees unfold into a million pages or more: each is refused, and
        // the time is that of the refusal.
        const std::string page = "<< /Type /Page /MediaBox [0 0 612 792] /Contents 4 0 R >>";
        const std::string content = "<< /Length 15 >>\nstream\n0 0 m 99 99 l S\nendstream";
        auto chain = [&](int levels) {
            // Objects 5 on are nodes, each listing the next one twice; the last one is the page.
            std::vector<std::string> objs = {"<< /Type /Catalog /Pages 5 0 R >>", "null", "null", content};
            for (int i = 0; i < levels; ++i)
                objs.push_back("<< /Kids [" + std::to_string(6 + i) + " 0 R " + std::to_string(6 + i) +
                               " 0 R] >>");
            objs.push_back(page);
            return Assemble(objs);
        };
        std::string thousand2, thousand3;
        for (int i = 0; i < 1000; ++i) {
            thousand2 += "2 0 R ";
            thousand3 += "3 0 R ";
        }
        const std::pair<const char*, std::string> shapes[] = {
            {"refused: 20 levels of 2", chain(20)},
            {"refused: 24 levels of 2", chain(24)},
            {"refused: 1000 x 1000",
             Assemble({"<< /Type /Catalog /Pages 5 0 R >>", "<< /Kids [" + thousand3 + "] >>", page, content,
                       "<< /Kids [" + thousand2 + "] >>"})}};
        for (const auto& [name, text] : shapes) {
            std::string file = g_dir + "/shared.pdf", out = g_dir + "/ours.pdf";
            Write(file, text);
            Run r = Best([&] {
                return InChild([&] {
                    Library lib = Load();
                    PDocHandle h = lib.New ? lib.New(0, 0, out.c_str()) : 0;
                    if (!h)
                        return 2;
                    const int merged = lib.Merge(h, file.c_str(), 1, -1);
                    lib.Release(h);
                    return merged == 0 ? 0 : 3;
                });
            });
            std::printf("%-28s %-10s ", name, "MARQEL32");
            if (r.ok)
                std::printf("%8.3fs %8.1f MB   file of %zu bytes\n", r.seconds, r.peakKb / 1024.0,
                            text.size());
            else
                std::printf("%9s\n", "not refused");
        }
    }
    {
        // A logo whose content is one long array: the time per number stays flat as the array grows
        // (the ratio is the time per number against that of the shortest array).
        double first = 0;
        for (size_t n : {100000, 200000, 400000, 800000}) {
            std::string logo = g_dir + "/logo.pdf", out = g_dir + "/ours.pdf";
            Write(logo, ArrayLogo(n));
            Run r = Best([&] {
                return InChild([&] {
                    Library lib = Load();
                    if (!lib.New || !lib.Logo)
                        return 2;
                    PDocHandle h = lib.New(0, 0, out.c_str());
                    if (!h || lib.Logo(h, logo.c_str(), 1) != 1 || lib.Merge(h, pages[0].c_str(), 1, -1) != 1)
                        return 3;
                    lib.Release(h);
                    return 0;
                });
            });
            if (!r.ok) {
                std::printf("%-28s %-10s %9s\n", "logo array", "MARQEL32", "failed");
                continue;
            }
            const double perNumber = r.seconds / static_cast<double>(n) * 1e6;
            if (first == 0)
                first = perNumber;
            std::printf("logo array of %-14zu %-10s %8.3fs %8.1f MB   %6.2fx per number (%.3f us)\n", n,
                        "MARQEL32", r.seconds, r.peakKb / 1024.0, perNumber / first, perNumber);
        }
    }
    {
        // Flate logos of millions of numbers, the last one at the decode cap: the bytes a number adds to
        // the peak (over that of a logo of one number) stay flat and small, the time linear.
        auto logoRun = [&](const std::string& logo) {
            std::string out = g_dir + "/ours.pdf";
            return Best([&] {
                return InChild([&] {
                    Library lib = Load();
                    if (!lib.New || !lib.Logo)
                        return 2;
                    PDocHandle h = lib.New(0, 0, out.c_str());
                    if (!h || lib.Logo(h, logo.c_str(), 1) != 1)
                        return 3;
                    lib.Release(h);
                    return 0;
                });
            });
        };
        std::string logo = g_dir + "/flatelogo.pdf";
        Write(logo, FlateLogo(1));
        const Run base = logoRun(logo);
        double first = 0;
        for (size_t n : {1000000, 8000000, 32000000}) {
            const std::string file = FlateLogo(n);
            Write(logo, file);
            Run r = logoRun(logo);
            if (!r.ok || !base.ok) {
                std::printf("%-28s %-10s %9s\n", "flate logo", "MARQEL32", "failed");
                continue;
            }
            const double perNumber = r.seconds / static_cast<double>(n) * 1e6;
            if (first == 0)
                first = perNumber;
            std::printf("flate logo %5zu KB, %-8zu %-10s %8.3fs %8.1f MB   %6.2fx per number (%.3f us), "
                        "%.1f bytes a number\n",
                        file.size() / 1024, n, "MARQEL32", r.seconds, r.peakKb / 1024.0, perNumber / first,
                        perNumber,
                        static_cast<double>(r.peakKb - base.peakKb) * 1024.0 / static_cast<double>(n));
            if (haveQpdf)
                Report("  the same file, checked", "qpdf", Best([&] {
                           return Tool({"qpdf", "--check", logo});
                       }),
                       r);
        }
    }
    {
        // The limit: one file of 3,600 pages and 300 files of 12 pages, against a durable copy.
        const char* env = std::getenv("TESSARINDLE_BASELINE_BIN");
        const std::string baseline = argc > 1 ? argv[1] : env ? env : "";
        std::vector<std::string> twelves;
        for (int f = 0; f < 300; ++f) {
            std::vector<std::string> a = {"qpdf", "--empty", "--pages"};
            for (int i = 0; i < 12; ++i)
                a.push_back(pages[(12 * f + i) % pages.size()]);
            twelves.push_back(g_dir + "/twelve_" + std::to_string(f) + ".pdf");
            a.insert(a.end(), {"--", twelves.back()});
            if (!Tool(a).ok) {
                std::fprintf(stderr, "bench_merge: cannot make the 12-page files\n");
                return 1;
            }
        }
        std::string huge = g_dir + "/huge.pdf";
        std::vector<std::string> a = {"qpdf", "--empty", "--pages"};
        a.insert(a.end(), twelves.begin(), twelves.end());
        a.insert(a.end(), {"--", huge});
        if (!Tool(a).ok || Pages(huge) != 3600) {
            std::fprintf(stderr, "bench_merge: cannot make the 3600-page document\n");
            return 1;
        }
        std::printf("\n%-28s %10s  %9s %9s %8s %11s\n", "over an earlier file", "output", "ours", "copy",
                    "ratio", "peak");
        AgainstCopy("3600 pages in one file", {huge}, 3600, baseline, 9);
        AgainstCopy("300 files of 12 pages", twelves, 3600, baseline, 9);
        std::printf(
            "\nratio: the median over runs in pairs of the merge's time over that of a durable copy of "
            "its output (dd bs=1M conv=fsync); before: the same for the build given, and its output "
            "against ours\n");
    }
    Tool({"rm", "-rf", g_dir});
    return 0;
}
