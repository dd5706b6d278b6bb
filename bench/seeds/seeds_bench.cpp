// Every input of the fuzz corpora through each call that reads a PDF: the library's merge and logo
// (libMARQEL32.so), its file reader, the page check of a file's text and the desktop program's page
// check of a stored file. Each call runs in a fresh process of this program that reads its one input
// itself and reports its own peak, so that its time and memory are its own; prints the slowest inputs
// of each call, every input under 64 KB that costs more than 0.25 s or 64 MB above an empty call, and
// every input on which a call writes more than a few lines of diagnostics. Exit status 1 when there is one.
// Usage: bench_seeds [--top N] [corpus folder or file...]
//          default: every folder of the checked-in seeds (fuzz/corpus/<target>/) and, once scripts/fuzz
//          has run, every folder of the inputs the fuzzers grew (build-fuzz/corpus/<target>/)
//        bench_seeds --call NAME FILE OUT   (one call as the benchmark runs it, OUT its scratch output)
#include "marqel32_library.h"
#include "marqel32_reader.h"

#include "PDFile.h"
#include "PDObject.h"
#include "retrieval/national/document_check.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace
{

namespace fs = std::filesystem;

// The bounds every input below kSmallInput must keep in each call.
constexpr std::uintmax_t kSmallInput = 64 * 1024;
constexpr double kSmallSeconds = 0.25;
constexpr long kSmallKb = 64 * 1024;
// The lines of diagnostics any call may write on any input: a failure is said once, with the object it
// met first, and a repeat of it at most in one closing count, so that even a file that fails in each of
// a handful of ways at once (its table, an object stream, its objects, its tree, a stream's data) stays
// within a screenful; one line an object or a listing passes it on the first hostile file.
constexpr long kFewLines = 20;
// A call still running after this long is stopped and shown as over it.
constexpr int kCallSeconds = 60;

std::string Read(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The calls, each as the program that makes it: the output goes to a scratch file that is removed.
int Call(const std::string& name, const std::string& file, const std::string& out)
{
    if (name == "empty")
        return 0;
    if (name == "merge" || name == "logo") {
        Library lib = LoadLibrary(TESSARINDLE_BIN_DIR);
        if (!lib.New || !lib.PrintLogo)
            return 2;
        PDocHandle h = lib.New(0, 0, out.c_str());
        if (!h)
            return 3;
        if (name == "merge") {
            lib.Merge(h, file.c_str(), 1, -1);
        } else {
            lib.Logo(h, file.c_str(), 0);
            lib.NewPage(h);
            lib.PrintLogo(h);
        }
        lib.Release(h);
    } else if (name == "reader") {
        // As the reader's fuzz target reads a file: trailer, catalog, page tree, every object.
        PDFile pdf;
        if (pdf.Open(file.c_str(), 0)) {
            pdf.ReadPageTree();
            for (int32_t n = 1; n < pdf.Size() && n < 20000; ++n)
                delete pdf.LoadObject(n);
        }
    } else if (name == "declared") {
        marqel32::declared_pages(Read(file));
    } else if (name == "readable") {
        skeleton::readable_pages(file);
    } else {
        return 2;
    }
    unlink(out.c_str());
    return 0;
}

const std::vector<std::string> kCalls = {"merge", "logo", "reader", "declared", "readable"};

struct Cost {
    bool ok = false;
    bool stopped = false; // ran past kCallSeconds
    double seconds = 0;
    long peakKb = 0;
    long lines = 0; // written to its standard error
};

// The lines of a file, a last one without its line end counted too.
long CountLines(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    char chunk[1 << 16];
    long lines = 0;
    char last = '\n';
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        const std::streamsize n = in.gcount();
        lines += std::count(chunk, chunk + n, '\n');
        last = chunk[n - 1];
    }
    return lines + (last != '\n' ? 1 : 0);
}

// The peak resident memory of a process (VmHWM): that of its own image since its exec, not of the
// parent it was forked from, as the kernel's ru_maxrss is. 0 when it cannot be read.
long PeakKb(const std::string& pid)
{
    std::ifstream in("/proc/" + pid + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, 6, "VmHWM:") == 0)
            return std::atol(line.c_str() + 6);
    return 0;
}

// The descriptor on which a measured process writes its own peak when its call returns.
constexpr int kPeakFd = 3;

// One call in a fresh process of this program; its wall time, its own peak resident memory and the lines
// it writes to standard error (kept in the file `err` meanwhile).
Cost Measure(const std::string& self, const std::string& call, const std::string& file,
             const std::string& out, const std::string& err)
{
    Cost c;
    std::vector<std::string> args = {self, "--call", call, file, out};
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int peak[2];
    if (pipe2(peak, O_CLOEXEC) != 0)
        return c;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, peak[1], kPeakFd);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(peak[1]);
    if (spawned != 0) {
        close(peak[0]);
        return c;
    }
    // A process stopped or failing before it reports is measured by what was last seen of it.
    long seenKb = 0;
    int status = 0;
    for (;;) {
        seenKb = std::max(seenKb, PeakKb(std::to_string(pid)));
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            break;
        if (done < 0) {
            close(peak[0]);
            return c;
        }
        if (std::chrono::steady_clock::now() - start > std::chrono::seconds(kCallSeconds) && !c.stopped) {
            c.stopped = true;
            kill(pid, SIGKILL);
        }
        usleep(1000);
    }
    c.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    char report[32] = {};
    const ssize_t n = read(peak[0], report, sizeof report - 1);
    close(peak[0]);
    c.peakKb = n > 0 ? std::atol(report) : seenKb;
    c.ok = !c.stopped && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    c.lines = CountLines(err);
    unlink(err.c_str());
    return c;
}

struct Input {
    std::string path;
    std::uintmax_t size = 0;
};

// The files of the folders and files given, each content once (the corpora share seeds); only a digest
// of each is kept, so this process stays small.
std::vector<Input> Inputs(const std::vector<std::string>& places)
{
    std::vector<Input> inputs;
    std::map<std::pair<std::uintmax_t, std::size_t>, std::vector<std::string>> seen;
    auto add = [&](const fs::path& p) {
        const std::string bytes = Read(p.string());
        std::vector<std::string>& same = seen[{bytes.size(), std::hash<std::string>{}(bytes)}];
        for (const std::string& other : same)
            if (Read(other) == bytes)
                return;
        same.push_back(p.string());
        inputs.push_back({fs::absolute(p).string(), bytes.size()});
    };
    for (const std::string& place : places) {
        std::vector<fs::path> files;
        if (fs::is_directory(place)) {
            for (const auto& e : fs::recursive_directory_iterator(place))
                if (e.is_regular_file())
                    files.push_back(e.path());
        } else if (fs::is_regular_file(place)) {
            files.push_back(place);
        } else {
            std::fprintf(stderr, "bench_seeds: no file or folder %s\n", place.c_str());
        }
        std::sort(files.begin(), files.end());
        for (const fs::path& f : files)
            add(f);
    }
    return inputs;
}

// A corpus file by its place in the source tree (seeds or grown inputs), any other file by its path.
std::string Shown(const std::string& path)
{
    const std::string source = TESSARINDLE_SOURCE_DIR "/";
    return path.compare(0, source.size(), source) == 0 ? path.substr(source.size()) : path;
}

// The folders of one corpus: one a fuzz target.
void AddFolders(const std::string& corpus, std::vector<std::string>& places)
{
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(corpus, ec))
        if (e.is_directory())
            found.push_back(e.path().string());
    std::sort(found.begin(), found.end());
    places.insert(places.end(), found.begin(), found.end());
}

[[noreturn]] void Usage()
{
    std::fprintf(stderr,
                 "usage: bench_seeds [--top N] [corpus folder or file...]\n"
                 "  without folders: the seeds of every fuzz target (fuzz/corpus/<target>/) and the inputs\n"
                 "  the fuzzers grew (build-fuzz/corpus/<target>/, once scripts/fuzz has run)\n");
    std::exit(2);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 5 && std::strcmp(argv[1], "--call") == 0) {
        setenv("TESSARINDLE_MARQEL32", TESSARINDLE_BIN_DIR "/libMARQEL32.so", 1);
        // The desktop's check writes to its diagnostics file what it would: here, where it is counted.
        setenv("TESSARINDLE_DIAGNOSTICS", "/dev/stderr", 1);
        const int rc = Call(argv[2], argv[3], argv[4]);
        const std::string peak = std::to_string(PeakKb("self"));
        [[maybe_unused]] const ssize_t told = write(kPeakFd, peak.data(), peak.size());
        return rc;
    }
    std::size_t top = 8;
    std::vector<std::string> places;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--top") == 0 && i + 1 < argc)
            top = static_cast<std::size_t>(std::max(1, std::atoi(argv[++i])));
        else if (argv[i][0] == '-')
            Usage();
        else
            places.push_back(argv[i]);
    }
    if (places.empty()) {
        AddFolders(TESSARINDLE_SOURCE_DIR "/fuzz/corpus", places);
        const std::size_t seeds = places.size();
        AddFolders(TESSARINDLE_SOURCE_DIR "/build-fuzz/corpus", places);
        std::printf("seeds of %zu targets; %s\n", seeds,
                    places.size() > seeds ? "inputs the fuzzers grew in build-fuzz/corpus"
                                          : "no grown inputs (build-fuzz/corpus: scripts/fuzz has not run)");
    }
    const std::vector<Input> inputs = Inputs(places);
    if (inputs.empty()) {
        std::fprintf(stderr, "bench_seeds: no input files\n");
        return 2;
    }

    const std::string self = fs::canonical("/proc/self/exe").string();
    char scratch[] = "/tmp/bench-seeds-XXXXXX";
    if (!mkdtemp(scratch)) {
        std::fprintf(stderr, "bench_seeds: no scratch folder\n");
        return 2;
    }
    const std::string out = std::string(scratch) + "/out.pdf";
    const std::string err = std::string(scratch) + "/stderr";
    // What a process of this program holds before it calls anything.
    long emptyKb = 0;
    for (int i = 0; i < 3; ++i)
        emptyKb = std::max(emptyKb, Measure(self, "empty", inputs[0].path, out, err).peakKb);

    std::printf("%zu inputs; memory is the peak above an empty call (%.1f MB)\n", inputs.size(),
                static_cast<double>(emptyKb) / 1024.0);
    int over = 0;
    int talkative = 0;
    for (const std::string& call : kCalls) {
        struct Row {
            const Input* input;
            Cost cost;
        };
        std::vector<Row> rows;
        for (const Input& in : inputs)
            rows.push_back({&in, Measure(self, call, in.path, out, err)});
        std::sort(rows.begin(), rows.end(),
                  [](const Row& a, const Row& b) { return a.cost.seconds > b.cost.seconds; });
        long peakKb = 0;
        long lines = 0;
        for (const Row& r : rows) {
            peakKb = std::max(peakKb, r.cost.peakKb - emptyKb);
            lines = std::max(lines, r.cost.lines);
        }
        std::printf("\n%s: slowest of %zu, most memory %.1f MB, most diagnostics %ld lines\n", call.c_str(),
                    rows.size(), static_cast<double>(peakKb) / 1024.0, lines);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const Row& r = rows[i];
            const long kb = std::max(0L, r.cost.peakKb - emptyKb);
            const bool small = r.input->size < kSmallInput;
            const bool costly = r.cost.stopped || r.cost.seconds > kSmallSeconds || kb > kSmallKb;
            const bool wordy = r.cost.lines > kFewLines;
            if (small && costly)
                ++over;
            if (wordy)
                ++talkative;
            if (i >= top && !(small && costly) && !wordy)
                continue;
            std::printf("  %8.3f s %8.1f MB %8ld lines %8ju B  %s%s%s%s\n", r.cost.seconds,
                        static_cast<double>(kb) / 1024.0, r.cost.lines, r.input->size,
                        Shown(r.input->path).c_str(),
                        r.cost.stopped ? "  (stopped)"
                        : r.cost.ok    ? ""
                                       : "  (failed)",
                        small && costly ? "  OVER" : "", wordy ? "  WORDY" : "");
        }
    }
    fs::remove_all(scratch);
    std::printf("\n%d calls on inputs under %ju KB over %.2f s or %ld MB\n", over, kSmallInput / 1024,
                kSmallSeconds, kSmallKb / 1024);
    std::printf("%d calls with diagnostics over %ld lines\n", talkative, kFewLines);
    return over || talkative ? 1 : 0;
}
