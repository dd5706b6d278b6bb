// Converter benchmark: one page, 100 and 1000 pages of a 300 dpi letter-size G4 image, converted
// by tifvert and by libtiff's tiff2pdf on the same files in the same run. Prints the times, their
// ratio and the peak memory of each.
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

// The best of `times` runs, and the largest peak memory seen.
Run best_of(int times, const std::vector<std::string>& args, const std::string& cwd)
{
    Run best;
    best.seconds = 1e30;
    for (int i = 0; i < times; ++i) {
        Run r = run(args, cwd);
        if (!r.ok)
            return r;
        best.ok = true;
        best.seconds = std::min(best.seconds, r.seconds);
        best.peak_kib = std::max(best.peak_kib, r.peak_kib);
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

    std::printf("making a 300 dpi letter-size G4 page and files of 100 and 1000 pages...\n");
    if (!run({"convert", "-size", "2550x3300", "pattern:checkerboard", "-monochrome", "-units",
              "PixelsPerInch", "-density", "300", "-compress", "Group4", "p1.tif"},
             dir)
             .ok) {
        std::fprintf(stderr, "bench_converter: ImageMagick's convert failed\n");
        return 1;
    }
    for (int pages : {100, 1000}) {
        std::vector<std::string> args{"tiffcp"};
        for (int i = 0; i < pages; ++i)
            args.push_back("p1.tif");
        args.push_back("p" + std::to_string(pages) + ".tif");
        if (!run(args, dir).ok) {
            std::fprintf(stderr, "bench_converter: tiffcp failed\n");
            return 1;
        }
    }

    std::printf("\n%6s %12s %12s %8s %14s %14s\n", "pages", "tifvert s", "tiff2pdf s", "speedup",
                "tifvert KiB", "tiff2pdf KiB");
    int status = 0;
    for (int pages : {1, 100, 1000}) {
        std::string tif = "p" + std::to_string(pages) + ".tif";
        int times = pages == 1 ? 20 : pages == 100 ? 5 : 3;
        Run ours = best_of(times, {tifvert, "-o", "ours.pdf", tif}, dir);
        Run peer = best_of(times, {"tiff2pdf", "-o", "peer.pdf", tif}, dir);
        if (!ours.ok || !peer.ok) {
            std::fprintf(stderr,
                         "bench_converter: a conversion of %d pages failed (tifvert %s, tiff2pdf %s)\n",
                         pages, ours.ok ? "ok" : "failed", peer.ok ? "ok" : "failed");
            status = 1;
            continue;
        }
        std::printf("%6d %12.4f %12.4f %7.2fx %14ld %14ld\n", pages, ours.seconds, peer.seconds,
                    peer.seconds / ours.seconds, ours.peak_kib, peer.peak_kib);
    }
    std::printf("\nspeedup: tiff2pdf's time over tifvert's (above 1: tifvert is faster); KiB: peak resident "
                "memory\n");
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return status;
}
