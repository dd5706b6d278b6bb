// Converter benchmark: one page, 100 and 900 pages of a 300 dpi letter-size G4 image, converted by
// tifvert and by libtiff's tiff2pdf on the same files in the same run, turn about. Each run writes a
// new file, as the desktop program has the converter do. Prints the best times, tifvert's time as a
// share of tiff2pdf's against the goal, and the peak memory of each.
//
// Then the limit: 1, 100 and 900 small pages and full A4 pages at 300 dpi, each converted over an
// earlier file (so that the output is synced before it takes its place) and set against a durable copy
// of the same bytes (dd conv=fsync), as medians of the ratios of runs taken in pairs. With the bin folder
// of another build as the argument (or TESSARINDLE_BASELINE_BIN), that build's tifvert joins every pair
// and its output is compared with ours byte for byte (the creation date aside).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace
{

struct Run {
    bool ok = false;
    double seconds = 0;
    long peak_kib = 0;
};

Run run(const std::vector<std::string>& args, const std::string& cwd)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    Run r;
    auto start = std::chrono::steady_clock::now();
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        struct rusage usage {
        };
        wait4(pid, &status, 0, &usage);
        r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        r.peak_kib = usage.ru_maxrss;
    }
    posix_spawn_file_actions_destroy(&actions);
    return r;
}

struct Pair {
    Run ours, peer;
};

// The best of `times` runs of each, taken turn about so that both meet the same machine; the output
// is removed before every run.
Pair best_of(int times, const std::vector<std::string>& ours, const std::vector<std::string>& peer,
             const std::string& cwd)
{
    Pair best;
    best.ours.seconds = best.peer.seconds = 1e30;
    best.ours.ok = best.peer.ok = true;
    auto take = [&](Run& into, const std::vector<std::string>& args, const std::string& output) {
        std::filesystem::remove(cwd + "/" + output);
        Run r = run(args, cwd);
        into.ok = into.ok && r.ok;
        into.seconds = std::min(into.seconds, r.seconds);
        into.peak_kib = std::max(into.peak_kib, r.peak_kib);
    };
    for (int i = 0; i < times; ++i) {
        take(best.ours, ours, "ours.pdf");
        take(best.peer, peer, "peer.pdf");
    }
    return best;
}

// The bytes of a converter's output with its creation date blanked: two runs differ only there.
std::string undated(std::string pdf)
{
    const std::string key = "/CreationDate (D:";
    std::size_t at = pdf.find(key);
    if (at != std::string::npos)
        for (std::size_t i = at + key.size(); i < pdf.size() && pdf[i] != ')'; ++i)
            pdf[i] = '0';
    return pdf;
}

// True when two converter outputs hold the same bytes, their creation dates aside. Read in parts, so that
// the benchmark's own memory, which a program it starts inherits as its peak, stays small.
bool same_output(const std::string& a, const std::string& b)
{
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    std::vector<char> pa(1 << 16), pb(1 << 16);
    for (bool first = true;; first = false) {
        fa.read(pa.data(), static_cast<std::streamsize>(pa.size()));
        fb.read(pb.data(), static_cast<std::streamsize>(pb.size()));
        const auto na = fa.gcount(), nb = fb.gcount();
        if (na != nb)
            return false;
        if (na == 0)
            return true;
        std::string ta(pa.data(), static_cast<std::size_t>(na)), tb(pb.data(), static_cast<std::size_t>(nb));
        if (first) {
            ta = undated(ta);
            tb = undated(tb);
        }
        if (ta != tb)
            return false;
    }
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Runs of tifvert (and of an earlier build's, when given) paired with a durable copy of the bytes it
// wrote; each run writes over an earlier file.
struct Limit {
    std::vector<double> ours, base, copy, ours_ratio, base_ratio;
    long ours_kib = 0, base_kib = 0;
    bool ok = true, same = true;
};

Limit against_copy(int times, const std::string& tifvert, const std::string& baseline, const std::string& tif,
                   const std::string& dir)
{
    Limit l;
    auto over_earlier = [&](const std::string& name) { std::ofstream(dir + "/" + name) << "earlier file"; };
    for (int i = 0; i < times && l.ok; ++i) {
        over_earlier("ours.pdf");
        Run ours = run({tifvert, "-o", "ours.pdf", tif}, dir);
        over_earlier("copy.pdf");
        Run copy = run({"dd", "if=ours.pdf", "of=copy.pdf", "bs=1M", "conv=fsync"}, dir);
        l.ok = ours.ok && copy.ok;
        l.ours.push_back(ours.seconds);
        l.copy.push_back(copy.seconds);
        l.ours_ratio.push_back(ours.seconds / copy.seconds);
        l.ours_kib = std::max(l.ours_kib, ours.peak_kib);
        if (!baseline.empty()) {
            over_earlier("base.pdf");
            Run base = run({baseline, "-o", "base.pdf", tif}, dir);
            l.ok = l.ok && base.ok;
            l.base.push_back(base.seconds);
            l.base_ratio.push_back(base.seconds / copy.seconds);
            l.base_kib = std::max(l.base_kib, base.peak_kib);
            if (i == 0)
                l.same = same_output(dir + "/ours.pdf", dir + "/base.pdf");
        }
    }
    return l;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string tifvert = std::string(TESSARINDLE_BIN_DIR) + "/tifvert";
    std::string pattern = (std::filesystem::temp_directory_path() / "tifvert-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string dir = pattern;

    std::printf("making a 300 dpi letter-size G4 page and files of 100 and 900 pages...\n");
    if (!run({"convert", "-size", "2550x3300", "pattern:checkerboard", "-monochrome", "-units",
              "PixelsPerInch", "-density", "300", "-compress", "Group4", "p1.tif"},
             dir)
             .ok) {
        std::fprintf(stderr, "bench_converter: ImageMagick's convert failed\n");
        return 1;
    }
    for (int pages : {100, 900}) {
        std::vector<std::string> args{"tiffcp"};
        for (int i = 0; i < pages; ++i)
            args.push_back("p1.tif");
        args.push_back("p" + std::to_string(pages) + ".tif");
        if (!run(args, dir).ok) {
            std::fprintf(stderr, "bench_converter: tiffcp failed\n");
            return 1;
        }
    }

    struct Size {
        int pages, times;
        double goal; // tifvert's time as a share of tiff2pdf's; 0: none
    };
    const Size sizes[] = {{1, 40, 0}, {100, 15, 0.75}, {900, 7, 0.5}};
    std::printf("\n%6s %12s %12s %8s %6s %14s %14s\n", "pages", "tifvert s", "tiff2pdf s", "ratio", "goal",
                "tifvert KiB", "tiff2pdf KiB");
    int status = 0;
    for (const auto& size : sizes) {
        std::string tif = "p" + std::to_string(size.pages) + ".tif";
        Pair r =
            best_of(size.times, {tifvert, "-o", "ours.pdf", tif}, {"tiff2pdf", "-o", "peer.pdf", tif}, dir);
        if (!r.ours.ok || !r.peer.ok) {
            std::fprintf(stderr,
                         "bench_converter: a conversion of %d pages failed (tifvert %s, tiff2pdf %s)\n",
                         size.pages, r.ours.ok ? "ok" : "failed", r.peer.ok ? "ok" : "failed");
            status = 1;
            continue;
        }
        double ratio = r.ours.seconds / r.peer.seconds;
        char goal[16] = "-";
        if (size.goal > 0)
            std::snprintf(goal, sizeof goal, "%.2f%s", size.goal, ratio <= size.goal ? "" : "!");
        std::printf("%6d %12.4f %12.4f %7.2fx %6s %14ld %14ld\n", size.pages, r.ours.seconds, r.peer.seconds,
                    ratio, goal, r.ours.peak_kib, r.peer.peak_kib);
        if (size.goal > 0 && ratio > size.goal)
            status = 2;
    }
    std::printf(
        "\nratio: tifvert's best time over tiff2pdf's (below 1: tifvert is faster); goal: the ratio to "
        "stay at or below (\"!\": missed); KiB: peak resident memory\n");

    // The limit: small pages and full A4 pages, against a durable copy of the same bytes.
    const char* env = std::getenv("TESSARINDLE_BASELINE_BIN");
    std::string baseline = argc > 1 ? argv[1] : env ? env : "";
    if (!baseline.empty())
        baseline += "/tifvert";
    std::printf("\nmaking small pages and full A4 pages of text at 300 dpi...\n");
    std::vector<std::string> text = {"-size", "2480x3508", "xc:white", "-fill", "black", "-pointsize", "30"};
    const char* words[] = {"patent", "claim", "apparatus", "method", "wherein", "comprising", "said",
                           "first",  "layer", "device",    "signal", "control", "unit",       "module"};
    for (int line = 0, y = 120; line < 90; ++line, y += 37) {
        std::string row;
        for (int w = 0; w < 14; ++w)
            row += std::string(words[(line * 7 + w * 3 + w * w) % 14]) + " ";
        text.insert(text.end(), {"-annotate", "+120+" + std::to_string(y), row});
    }
    std::vector<std::string> a4 = {"convert"};
    a4.insert(a4.end(), text.begin(), text.end());
    a4.insert(a4.end(), {"-units", "PixelsPerInch", "-density", "300", "-monochrome", "-compress", "Group4",
                         "a4raw.tif"});
    if (!run({"convert",     "-size",
              "1700x2200",   "xc:white",
              "-fill",       "black",
              "-pointsize",  "60",
              "-draw",       "text 100,200 'SMALL PAGE'",
              "-draw",       "rectangle 100,400 1600,420",
              "-units",      "PixelsPerInch",
              "-density",    "200",
              "-monochrome", "-compress",
              "Group4",      "smallraw.tif"},
             dir)
             .ok ||
        !run(a4, dir).ok) {
        std::fprintf(stderr, "bench_converter: ImageMagick's convert failed\n");
        return 1;
    }
    for (std::string kind : {"small", "a4"}) {
        for (int pages : {1, 100, 900}) {
            std::vector<std::string> args{"tiffcp", "-c", "g4", "-r", "100000"};
            for (int i = 0; i < pages; ++i)
                args.push_back(kind + "raw.tif");
            args.push_back(kind + std::to_string(pages) + ".tif");
            if (!run(args, dir).ok) {
                std::fprintf(stderr, "bench_converter: tiffcp failed\n");
                return 1;
            }
        }
    }
    std::printf("\n%-6s %6s %10s %10s %10s %8s %8s %12s %12s  %s\n", "pages", "count", "input MB",
                "tifvert s", "copy s", "ratio", "before", "tifvert KiB", "before KiB", "output");
    for (std::string kind : {"small", "a4"}) {
        for (int pages : {1, 100, 900}) {
            std::string tif = kind + std::to_string(pages) + ".tif";
            const int times = pages == 900 ? 9 : pages == 100 ? 15 : 31;
            Limit l = against_copy(times, tifvert, baseline, tif, dir);
            if (!l.ok) {
                std::fprintf(stderr, "bench_converter: a run of %s failed\n", tif.c_str());
                status = 1;
                continue;
            }
            char before[16] = "-", before_kib[24] = "-";
            if (!baseline.empty()) {
                std::snprintf(before, sizeof before, "%.2fx", median(l.base_ratio));
                std::snprintf(before_kib, sizeof before_kib, "%ld", l.base_kib);
            }
            std::printf("%-6s %6d %10.2f %10.4f %10.4f %7.2fx %8s %12ld %12s  %s\n", kind.c_str(), pages,
                        static_cast<double>(std::filesystem::file_size(dir + "/" + tif)) / 1e6,
                        median(l.ours), median(l.copy), median(l.ours_ratio), before, l.ours_kib, before_kib,
                        baseline.empty() ? "-"
                        : l.same         ? "same bytes"
                                         : "DIFFERENT");
            if (!l.same)
                status = 3;
        }
    }
    std::printf("\nratio: the median over runs in pairs of tifvert's time over that of a durable copy of its "
                "output (dd bs=1M conv=fsync), both written over an earlier file; before: the same for the "
                "build given; output: its output against ours, the creation date aside\n");

    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return status;
}
