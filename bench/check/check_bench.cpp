// Times the desktop program's check of a stored document (skeleton::is_document, the library's reader
// linked in) against the library's merge of the same file (PDocMerge of every page into a new file,
// through libMARQEL32.so), each in a process of its own, for documents of image pages, files of a million
// and two million small objects that their pages reach, and one of a million that its table lists and no
// page reaches; then the peak memory (GNU time's maximum resident set) of a command-line order that finds
// each whole document in place, against the same order with one of 1 MB. Prints the measures beside the
// targets: the check at most twice the merge, the order at most 32 MB above.
#include "marqel32_library.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "fake_server.h"
#include "fixtures.h"
#include "platform/registry.h"
#include "platform/settings.h"
#include "retrieval/national/document_check.h"

namespace
{

constexpr double kMaxCheckOverMerge = 2.0;
constexpr long kMaxOrderGrowthKb = 32 * 1024;

struct Run {
    bool ok = false;
    double seconds = 0; // the work itself, timed in the child
    long peakKb = 0;
};

// Runs fn in a child process, which times the work it does and gives the time back through a pipe; the
// memory is the child's peak resident size.
Run InChild(const std::function<bool(double&)>& fn)
{
    Run r;
    int fds[2];
    if (::pipe(fds) != 0)
        return r;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        double seconds = 0;
        const bool ok = fn(seconds);
        const ssize_t n = ::write(fds[1], &seconds, sizeof seconds);
        _exit(ok && n == sizeof seconds ? 0 : 1);
    }
    ::close(fds[1]);
    double seconds = 0;
    const bool got = pid > 0 && ::read(fds[0], &seconds, sizeof seconds) == sizeof seconds;
    ::close(fds[0]);
    int status = 0;
    struct rusage ru {
    };
    if (pid < 0 || ::wait4(pid, &status, 0, &ru) != pid)
        return r;
    r.ok = got && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    r.seconds = seconds;
    r.peakKb = ru.ru_maxrss;
    return r;
}

// The best of five runs.
Run Best(const std::function<Run()>& fn)
{
    Run best;
    for (int i = 0; i < 5; ++i) {
        const Run r = fn();
        if (!r.ok)
            return r;
        if (!best.ok || r.seconds < best.seconds)
            best = r;
    }
    return best;
}

double Since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// ok when the check says what `whole` expects: a file the library refuses is timed as it is refused.
Run Check(const std::string& pdf, bool whole)
{
    return InChild([&](double& seconds) {
        const auto start = std::chrono::steady_clock::now();
        const bool is = skeleton::is_document(pdf);
        seconds = Since(start);
        return is == whole;
    });
}

Run Merge(const std::string& pdf, const std::string& out, bool whole)
{
    return InChild([&](double& seconds) {
        const Library lib = LoadLibrary(TESSARINDLE_BIN_DIR);
        if (!lib.New || !lib.Merge || !lib.Release)
            return false;
        ::unlink(out.c_str());
        const auto start = std::chrono::steady_clock::now();
        const PDocHandle h = lib.New(0, 0, out.c_str());
        const bool merged = h && lib.Merge(h, pdf.c_str(), 1, -1) == 1;
        const bool released = h && lib.Release(h) == 1;
        seconds = Since(start);
        ::unlink(out.c_str());
        return whole ? merged && released : !merged;
    });
}

// A file written object by object with a classic cross-reference table, kept on disk as it is written
// so that the benchmark's own memory (which its children inherit) stays small.
class Writer
{
  public:
    explicit Writer(const std::string& path) : m_file(std::fopen(path.c_str(), "wb")) { Put("%PDF-1.4\n"); }
    ~Writer()
    {
        if (m_file)
            std::fclose(m_file);
    }
    void Put(const std::string& text) { Put(text.data(), text.size()); }
    void Put(const void* bytes, std::size_t n)
    {
        if (m_file && std::fwrite(bytes, 1, n, m_file) != n)
            m_failed = true;
        m_at += n;
    }
    // Begins object `number`; the caller writes its body and "endobj".
    void Object(int number)
    {
        if (static_cast<std::size_t>(number) >= m_offsets.size())
            m_offsets.resize(static_cast<std::size_t>(number) + 1, 0);
        m_offsets[static_cast<std::size_t>(number)] = m_at;
        Put(std::to_string(number) + " 0 obj\n");
    }
    // The table of the objects begun, the trailer and the end; true when every byte was written.
    bool Finish(int size)
    {
        const std::size_t xref = m_at;
        Put("xref\n0 " + std::to_string(size) + "\n0000000000 65535 f \n");
        for (int n = 1; n < size; ++n) {
            char line[32];
            const std::size_t at = static_cast<std::size_t>(n) < m_offsets.size() ? m_offsets[n] : 0;
            std::snprintf(line, sizeof line, "%010zu 00000 %c \n", at, at ? 'n' : 'f');
            Put(line, 20);
        }
        Put("trailer\n<< /Size " + std::to_string(size) + " /Root 1 0 R >>\nstartxref\n" +
            std::to_string(xref) + "\n%%EOF\n");
        const bool closed = m_file && std::fclose(m_file) == 0;
        m_file = nullptr;
        return closed && !m_failed;
    }
    // The same end with a cross-reference stream (rows of widths 1 4 0, Flate-compressed) in place of
    // the table: a file of millions of objects stays near the size of its objects.
    bool FinishStream(int size)
    {
        std::string rows(static_cast<std::size_t>(size + 1) * 5, '\0');
        for (int n = 0; n <= size; ++n) {
            const std::size_t at = n == size                                        ? m_at
                                   : static_cast<std::size_t>(n) < m_offsets.size() ? m_offsets[n]
                                                                                    : 0;
            char* row = rows.data() + static_cast<std::size_t>(n) * 5;
            row[0] = static_cast<char>(at ? 1 : 0);
            for (int i = 0; i < 4; ++i)
                row[1 + i] = static_cast<char>((at >> (8 * (3 - i))) & 0xFF);
        }
        uLongf packedSize = compressBound(static_cast<uLong>(rows.size()));
        std::string packed(packedSize, '\0');
        compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize,
                  reinterpret_cast<const Bytef*>(rows.data()), static_cast<uLong>(rows.size()), 6);
        packed.resize(packedSize);
        const std::size_t xref = m_at;
        Object(size);
        Put("<< /Type /XRef /Size " + std::to_string(size + 1) +
            " /W [ 1 4 0 ] /Root 1 0 R /Filter /FlateDecode /Length " + std::to_string(packed.size()) +
            " >>\nstream\n");
        Put(packed);
        Put("\nendstream\nendobj\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n");
        const bool closed = m_file && std::fclose(m_file) == 0;
        m_file = nullptr;
        return closed && !m_failed;
    }
    std::size_t Size() const { return m_at; }

  private:
    std::FILE* m_file;
    std::size_t m_at = 0;
    bool m_failed = false;
    std::vector<std::size_t> m_offsets;
};

// A document of `pages` pages, each a gray image of 640 x 800 pixels (512,000 bytes of data that do not
// compress, as a scan's do) drawn over the page.
bool ImagePages(const std::string& path, int pages)
{
    Writer w(path);
    w.Object(1);
    w.Put("<< /Type /Catalog /Pages 2 0 R >>\nendobj\n");
    std::string kids;
    for (int p = 0; p < pages; ++p)
        kids += std::to_string(3 + 3 * p) + " 0 R ";
    w.Object(2);
    w.Put("<< /Type /Pages /Kids [ " + kids + "] /Count " + std::to_string(pages) + " >>\nendobj\n");
    std::vector<unsigned char> pixels(640 * 800);
    uint32_t state = 2463534242u;
    const std::string content = "q 612 0 0 792 0 0 cm /Im0 Do Q";
    for (int p = 0; p < pages; ++p) {
        const int page = 3 + 3 * p;
        w.Object(page);
        w.Put("<< /Type /Page /Parent 2 0 R /MediaBox [ 0 0 612 792 ] /Contents " + std::to_string(page + 1) +
              " 0 R /Resources << /XObject << /Im0 " + std::to_string(page + 2) + " 0 R >> >> >>\nendobj\n");
        w.Object(page + 1);
        w.Put("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
              "\nendstream\nendobj\n");
        for (unsigned char& b : pixels) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            b = static_cast<unsigned char>(state);
        }
        w.Object(page + 2);
        w.Put("<< /Type /XObject /Subtype /Image /Width 640 /Height 800 /ColorSpace /DeviceGray "
              "/BitsPerComponent 8 /Length " +
              std::to_string(pixels.size()) + " >>\nstream\n");
        w.Put(pixels.data(), pixels.size());
        w.Put("\nendstream\nendobj\n");
    }
    return w.Finish(3 + 3 * pages);
}

// A file of 50 MB that holds two million small objects besides its two pages, which its table does not
// list and its page tree does not reach.
bool ManyObjects(const std::string& path)
{
    Writer w(path);
    const char* bodies[] = {"<< /Type /Catalog /Pages 2 0 R >>",
                            "<< /Type /Pages /Kids [ 3 0 R 4 0 R ] /Count 2 >>",
                            "<< /Type /Page /Parent 2 0 R /MediaBox [ 0 0 612 792 ] >>",
                            "<< /Type /Page /Parent 2 0 R /MediaBox [ 0 0 612 792 ] >>"};
    for (int n = 1; n <= 4; ++n) {
        w.Object(n);
        w.Put(std::string(bodies[n - 1]) + "\nendobj\n");
    }
    std::string run;
    for (int n = 5; n < 5 + 2000000; ++n) {
        run += std::to_string(n) + " 0 obj<<>>endobj\n";
        if (run.size() > (1 << 20)) {
            w.Put(run);
            run.clear();
        }
    }
    w.Put(run);
    return w.Finish(5);
}

// A file of one page and `count` small objects that its table lists and nothing reaches: the merge reads
// the table and the page, the check scans every object's text.
bool ListedObjects(const std::string& path, int count)
{
    Writer w(path);
    w.Object(1);
    w.Put("<< /Type /Catalog /Pages 2 0 R >>\nendobj\n");
    w.Object(2);
    w.Put("<< /Type /Pages /Kids [ 3 0 R ] /Count 1 >>\nendobj\n");
    w.Object(3);
    w.Put("<< /Type /Page /Parent 2 0 R /MediaBox [ 0 0 612 792 ] >>\nendobj\n");
    for (int n = 4; n < 4 + count; ++n) {
        w.Object(n);
        w.Put("<< /Type /Annot /Rect [ 0 0 10 10 ] /F 4 >>\nendobj\n");
    }
    return w.Finish(4 + count);
}

// A file whose pages reach `pages` x `each` small objects through their /Annots: what the merge copies
// is what the check reads. With `stream`, its cross-reference is a stream, else a classic table.
bool ReachedObjects(const std::string& path, int pages, int each, bool stream)
{
    const int first = 3 + pages;
    Writer w(path);
    w.Object(1);
    w.Put("<< /Type /Catalog /Pages 2 0 R >>\nendobj\n");
    std::string kids;
    for (int p = 0; p < pages; ++p)
        kids += std::to_string(3 + p) + " 0 R ";
    w.Object(2);
    w.Put("<< /Type /Pages /Kids [ " + kids + "] /Count " + std::to_string(pages) + " >>\nendobj\n");
    for (int p = 0; p < pages; ++p) {
        std::string annots;
        for (int k = 0; k < each; ++k)
            annots += std::to_string(first + p * each + k) + " 0 R ";
        w.Object(3 + p);
        w.Put("<< /Type /Page /Parent 2 0 R /MediaBox [ 0 0 612 792 ] /Annots [ " + annots +
              "] >>\nendobj\n");
    }
    for (int n = first; n < first + pages * each; ++n) {
        w.Object(n);
        w.Put("<<>>endobj\n");
    }
    const int size = first + pages * each;
    return stream ? w.FinishStream(size) : w.Finish(size);
}

// The peak resident memory of `vantor /P:RU2258034/R:t` with `pdf` in place as the number's document,
// in kilobytes; -1 when the order did not take it from the cache.
long OrderPeakKb(const tsupport::TestHome& home, const std::string& pdf)
{
    const std::string folder = home.home() + "/pdf/T", file = folder + "/RU2258034.pdf";
    std::filesystem::create_directories(folder);
    std::filesystem::remove(home.home() + "/pdf/bnslog.csv");
    std::filesystem::copy_file(pdf, file, std::filesystem::copy_options::overwrite_existing);
    const tsupport::CommandResult r =
        tsupport::run_command({"/usr/bin/time", "-f", "peak %M", VANTOR_PATH, "/P:RU2258034/R:t"}, "",
                              home.root(), {"QT_QPA_PLATFORM=", "DISPLAY=", "WAYLAND_DISPLAY="});
    const std::string log = tsupport::read_file(home.home() + "/pdf/bnslog.csv");
    std::filesystem::remove(file);
    const std::size_t at = r.err.rfind("peak ");
    if (log.find("Retrieved from cache") == std::string::npos || at == std::string::npos)
        return -1;
    return std::atol(r.err.c_str() + at + 5);
}

} // namespace

int main(int argc, char** argv)
{
    // A part of a row's name, when given, times only the rows that hold it.
    const std::string only = argc > 1 ? argv[1] : "";
    // The documents, the order's home and settings live in one temporary folder, removed at the end.
    tsupport::TestHome home;
    reg_create_key(kSettingsKey);
    reg_set_value(kSettingsKey, "ACT", "3");
    reg_set_value(kSettingsKey, "PROXY", "127.0.0.1:" + std::to_string(tsupport::closed_port()));
    const std::string dir = home.root() + "/files";
    std::filesystem::create_directories(dir);

    struct Document {
        const char* name;
        std::string path;
        std::function<bool(const std::string&)> make;
        bool targeted = true; // false: the merge reads too little of the file to set the check a time
        bool whole = true;    // false: the library refuses the file, and the refusals are timed
    };
    const std::vector<Document> documents = {
        {"1 MB, 2 image pages", dir + "/1mb.pdf", [](const std::string& p) { return ImagePages(p, 2); }},
        {"50 MB, 100 image pages", dir + "/50mb.pdf",
         [](const std::string& p) { return ImagePages(p, 100); }},
        {"400 MB, 800 image pages", dir + "/400mb.pdf",
         [](const std::string& p) { return ImagePages(p, 800); }},
        // Object numbers of a million and more are beyond the library: both refuse this one.
        {"2 million objects, refused", dir + "/objects.pdf",
         [](const std::string& p) { return ReachedObjects(p, 2000, 1000, true); }, true, false},
        {"980,000 objects, classic table", dir + "/reached.pdf",
         [](const std::string& p) { return ReachedObjects(p, 1000, 980, false); }},
        {"990,000 objects no page reaches", dir + "/listed.pdf",
         [](const std::string& p) { return ListedObjects(p, 990000); }},
        {"2 million objects no table lists", dir + "/unlisted.pdf", ManyObjects, false},
    };
    std::printf("%-32s %8s %10s %10s %10s %10s %8s   target\n", "document", "size", "check", "peak", "merge",
                "peak", "ratio");
    bool met = true;
    // The small document is the order's measure of memory: it is made whatever rows are timed.
    if (!documents[0].make(documents[0].path)) {
        std::fprintf(stderr, "bench_check: cannot write %s\n", documents[0].path.c_str());
        return 1;
    }
    std::vector<const Document*> held; // whole documents made, for the order
    for (const Document& d : documents) {
        if (std::string(d.name).find(only) == std::string::npos)
            continue;
        if (&d != &documents[0] && !d.make(d.path)) {
            std::fprintf(stderr, "bench_check: cannot write %s\n", d.path.c_str());
            return 1;
        }
        const Run check = Best([&] { return Check(d.path, d.whole); });
        const Run merge = Best([&] { return Merge(d.path, dir + "/merged.pdf", d.whole); });
        const double mb = static_cast<double>(std::filesystem::file_size(d.path)) / 1e6;
        if (d.whole && &d != &documents[0])
            held.push_back(&d);
        if (!check.ok || !merge.ok) {
            std::printf("%-32s %7.1fM %10s %10s\n", d.name, mb,
                        check.ok  ? ""
                        : d.whole ? "NOT WHOLE"
                                  : "NOT REFUSED",
                        merge.ok  ? ""
                        : d.whole ? "NOT MERGED"
                                  : "NOT REFUSED");
            met = false;
            continue;
        }
        const double ratio = check.seconds / merge.seconds;
        std::printf("%-32s %7.1fM %9.3fs %8.1fMB %9.3fs %8.1fMB %7.2fx   ", d.name, mb, check.seconds,
                    check.peakKb / 1024.0, merge.seconds, merge.peakKb / 1024.0, ratio);
        if (!d.targeted) {
            std::printf("none\n");
            continue;
        }
        met = met && ratio <= kMaxCheckOverMerge;
        std::printf("<= %.2fx %s\n", kMaxCheckOverMerge, ratio <= kMaxCheckOverMerge ? "met" : "MISSED");
    }

    // Every whole document in place costs the order at most the target above the small one.
    const long small = OrderPeakKb(home, documents[0].path);
    std::printf("\nvantor /P:RU2258034, the document in place: peak resident memory (GNU time)\n");
    if (small < 0) {
        std::printf("%-32s %s\n", documents[0].name, "the order did not take the document from the cache");
        return 1;
    }
    std::printf("%-32s %8.1fMB\n", documents[0].name, small / 1024.0);
    for (const Document* d : held) {
        const long peak = OrderPeakKb(home, d->path);
        if (peak < 0) {
            std::printf("%-32s %s\n", d->name, "the order did not take the document from the cache");
            met = false;
            continue;
        }
        const long above = peak - small;
        met = met && above <= kMaxOrderGrowthKb;
        std::printf("%-32s %8.1fMB %8.1fMB above   <= %ld MB %s\n", d->name, peak / 1024.0, above / 1024.0,
                    kMaxOrderGrowthKb / 1024, above <= kMaxOrderGrowthKb ? "met" : "MISSED");
    }
    std::printf(
        "\ncheck: skeleton::is_document; merge: PDocNew, PDocMerge of every page, PDocRelease into a new "
        "file; each the best of five runs in a process of its own. The merge of the file whose two million "
        "objects no table lists reads the five it lists, the check scans its whole text for what it "
        "declares: that row has no target. A part of a row's name as the argument times only those rows.\n");
    return met ? 0 : 2;
}
