// Converter benchmark: one page, 100 and 900 pages of a 300 dpi letter-size G4 image, converted by
// tifvert and by libtiff's tiff2pdf on the same files in the same run, turn about. Each run writes a
// new file, as the desktop program has the converter do. Prints the best times, tifvert's time as a
// share of tiff2pdf's against the goal, and the peak memory of each.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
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

} // namespace

int main()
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
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return status;
}
