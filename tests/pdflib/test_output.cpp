// The output file and the file it replaces: whatever happens between PDocNew and PDocRelease, the
// file the caller had at the path is either replaced by a whole document or left as it was.
#include "PDPrintDoc.h"
#include "marqel32.h"
#include "pdtest.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace
{

namespace fs = std::filesystem;
using pdtest::PdfBuilder;
using tsupport::read_file;
using tsupport::TempDir;
using tsupport::write_file;

constexpr uid_t kNobody = 65534;

pdtest::Library& L()
{
    return pdtest::Lib();
}

// A document of the given number of pages, each with its own text.
std::string Pages(int n, const std::string& prefix)
{
    PdfBuilder b;
    b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    for (int i = 0; i < n; ++i)
        kids += std::to_string(10 + 2 * i) + " 0 R ";
    b.Add(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(n) + " >>");
    b.Add(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    for (int i = 0; i < n; ++i) {
        b.Add(10 + 2 * i, pdtest::PageBody(2, 11 + 2 * i, "<< /Font << /F1 3 0 R >> >>"));
        b.AddStream(11 + 2 * i, "<< >>", pdtest::TextContent(prefix + " " + std::to_string(i + 1)));
    }
    return b.Build(1);
}

// Runs fn in a child process and gives its exit status (-1 when it did not exit).
int InChild(const std::function<int()>& fn)
{
    pid_t pid = fork();
    if (pid == 0)
        _exit(fn());
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::set<std::string> Names(const std::string& dir)
{
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        out.insert(e.path().filename().string());
    return out;
}

// What a case does to the document at the path "good.pdf", which holds a good five-page document.
struct LossCase {
    const char* name;
    std::function<int(const std::string& target, const std::string& source)> run; // in a child
    bool killed; // a killed process leaves its unfinished temporary file behind
};

void PrintTo(const LossCase& c, std::ostream* os)
{
    *os << c.name;
}

class NothingLost : public testing::TestWithParam<LossCase>
{
};

TEST_P(NothingLost, EarlierFileStays)
{
    ASSERT_TRUE(L().ok()) << dlerror();
    TempDir dir;
    const std::string target = dir.file("good.pdf"), source = dir.file("source.pdf");
    const std::string good = Pages(5, "Good");
    ASSERT_TRUE(write_file(target, good));
    ASSERT_TRUE(write_file(source, Pages(40, "Source")));
    EXPECT_EQ(InChild([&] { return GetParam().run(target, source); }), GetParam().killed ? -1 : 0);
    EXPECT_EQ(read_file(target), good);
    EXPECT_EQ(pdtest::QpdfPages(target), 5);
    std::set<std::string> names = Names(dir.path());
    if (GetParam().killed && names.size() == 3)
        names.erase(
            std::find_if(names.begin(), names.end(), [](const std::string& n) { return n[0] == '.'; }));
    EXPECT_EQ(names, (std::set<std::string>{"good.pdf", "source.pdf"}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NothingLost,
    testing::Values(LossCase{"KilledBeforeRelease",
                             [](const std::string& target, const std::string& source) {
                                 PDocHandle h = L().New(0, 0, target.c_str());
                                 if (!h || L().Merge(h, source.c_str(), 1, -1) != 1)
                                     return 1;
                                 raise(SIGKILL);
                                 return 2;
                             },
                             true},
                    LossCase{"DiskFullWhileWriting",
                             [](const std::string& target, const std::string& source) {
                                 signal(SIGXFSZ, SIG_IGN);
                                 struct rlimit limit = {64 * 1024, 64 * 1024};
                                 setrlimit(RLIMIT_FSIZE, &limit);
                                 PDocHandle h = L().New(0, 0, target.c_str());
                                 if (!h)
                                     return 1;
                                 for (int i = 0; i < 20; ++i)
                                     L().Merge(h, source.c_str(), 1, -1);
                                 return L().Release(h) == 0 ? 0 : 2;
                             },
                             false},
                    // Only the last kilobyte finds the disk full: the library's output
                    // fits its buffer, so every write but the final flush succeeds.
                    LossCase{"DiskFullInTheLastKilobyte",
                             [](const std::string& target, const std::string& source) {
                                 const std::string probe = target + ".probe";
                                 PDocHandle h = L().New(0, 0, probe.c_str());
                                 if (!h || L().Merge(h, source.c_str(), 1, -1) != 1 || L().Release(h) != 1)
                                     return 1;
                                 struct stat st {
                                 };
                                 const bool sized = stat(probe.c_str(), &st) == 0;
                                 unlink(probe.c_str());
                                 if (!sized || st.st_size < 4096 || st.st_size > 128 * 1024)
                                     return 3;
                                 signal(SIGXFSZ, SIG_IGN);
                                 const rlim_t below = static_cast<rlim_t>(st.st_size - 1024);
                                 struct rlimit limit = {below, below};
                                 setrlimit(RLIMIT_FSIZE, &limit);
                                 h = L().New(0, 0, target.c_str());
                                 if (!h || L().Merge(h, source.c_str(), 1, -1) != 1)
                                     return 4;
                                 return L().Release(h) == 0 ? 0 : 2;
                             },
                             false},
                    LossCase{"MergedIntoItself",
                             [](const std::string& target, const std::string& source) {
                                 PDocHandle h = L().New(0, 0, target.c_str());
                                 if (!h)
                                     return 1;
                                 int a = L().Merge(h, source.c_str(), 1, -1);
                                 int b = L().Merge(h, target.c_str(), 1, -1);
                                 return L().Release(h) == 0 && a == 1 && b == 0 ? 0 : 2;
                             },
                             false},
                    LossCase{"MergedIntoItselfThroughALink",
                             [](const std::string& target, const std::string& source) {
                                 const std::string link = source + ".link";
                                 if (symlink(target.c_str(), link.c_str()) != 0)
                                     return 1;
                                 PDocHandle h = L().New(0, 0, target.c_str());
                                 int merged = h ? L().Merge(h, link.c_str(), 1, -1) : -1;
                                 unlink(link.c_str());
                                 return h && L().Release(h) == 0 && merged == 0 ? 0 : 2;
                             },
                             false},
                    LossCase{"TooManyObjects",
                             [](const std::string& target, const std::string& source) {
                                 PDPrintDoc doc;
                                 if (!doc.Create(target.c_str()) || doc.Merge(source.c_str(), 1, -1) != 1)
                                     return 1;
                                 for (int i = 0; i < 1000000; ++i)
                                     doc.NewId();
                                 return doc.Close() == 0 ? 0 : 2;
                             },
                             false}),
    [](const testing::TestParamInfo<LossCase>& info) { return std::string(info.param.name); });

TEST(OutputFile, WholeDocumentReplacesKeepingModeAndLink)
{
    ASSERT_TRUE(L().ok());
    TempDir dir;
    const std::string real = dir.file("real.pdf"), link = dir.file("link.pdf"), source = dir.file("s.pdf");
    ASSERT_TRUE(write_file(real, Pages(5, "Old")));
    ASSERT_TRUE(write_file(source, Pages(2, "New")));
    ASSERT_EQ(chmod(real.c_str(), 0640), 0);
    ASSERT_EQ(symlink("real.pdf", link.c_str()), 0);
    PDocHandle h = L().New(0, 0, link.c_str());
    ASSERT_NE(h, 0u);
    // Nothing reaches the path before the document is released.
    EXPECT_EQ(pdtest::QpdfPages(real), 5);
    EXPECT_EQ(L().Merge(h, source.c_str(), 1, -1), 1);
    EXPECT_EQ(pdtest::QpdfPages(real), 5);
    EXPECT_EQ(L().Release(h), 1);
    struct stat st {
    };
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(pdtest::QpdfCheck(real), 0);
    EXPECT_EQ(pdtest::QpdfPages(real), 2);
    EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"link.pdf", "real.pdf", "s.pdf"}));

    // A new file gets the mode that the creation mask leaves, as any new file does.
    const mode_t mask = umask(027);
    const std::string fresh = dir.file("fresh.pdf");
    h = L().New(0, 0, fresh.c_str());
    umask(mask);
    ASSERT_NE(h, 0u);
    EXPECT_FALSE(tsupport::file_exists(fresh));
    EXPECT_EQ(L().Release(h), 1);
    ASSERT_EQ(stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(pdtest::QpdfCheck(fresh), 0);
}

// A one-page PDF whose page holds an image of the given bytes; the image data are a hole of the file, so
// the file takes no room on a file system that keeps holes. False when it cannot be written.
bool SparsePdf(const std::string& path, long imageBytes, const std::string& text)
{
    const std::string content = pdtest::TextContent(text);
    const std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R /Resources << /Font << /F1 5 0 "
        "R >> /XObject << /Im 6 0 R >> >> >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
    std::string head = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(head.size());
        head += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    offsets.push_back(head.size());
    head += "6 0 obj\n<< /Type /XObject /Subtype /Image /Width " + std::to_string(imageBytes / 1000) +
            " /Height 1000 /BitsPerComponent 8 /ColorSpace /DeviceGray /Length " +
            std::to_string(imageBytes) + " >>\nstream\n";
    const long xref = static_cast<long>(head.size()) + imageBytes + 18;
    std::string tail = "\nendstream\nendobj\nxref\n0 7\n0000000000 65535 f \n";
    for (size_t off : offsets) {
        char line[32];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
        tail += line;
    }
    tail += "trailer\n<< /Size 7 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    const bool ok = pwrite(fd, head.data(), head.size(), 0) == static_cast<ssize_t>(head.size()) &&
                    pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(head.size()) + imageBytes) ==
                        static_cast<ssize_t>(tail.size());
    return close(fd) == 0 && ok;
}

// A source that would carry the output past 2 GB is taken back alone, as any refused source is: the
// sources before and after it are written. (qpdf reads the whole file to check it, which takes longer
// than the merge; its page count fails on a damaged cross-reference table too.)
TEST(OutputFile, SourcePassingTwoGigabytesIsTakenBackAlone)
{
    ASSERT_TRUE(L().ok());
    TempDir dir;
    // The first large source is written (which takes most of the time), the second would pass the limit.
    constexpr long kFirst = 300L * 1000 * 1000, kSecond = 1900L * 1000 * 1000;
    const std::string out = dir.file("out.pdf"), a = dir.file("a.pdf"), c = dir.file("c.pdf"),
                      big1 = dir.file("big1.pdf"), big2 = dir.file("big2.pdf");
    struct statvfs fs {
    };
    if (statvfs(dir.path().c_str(), &fs) != 0 || static_cast<double>(fs.f_bavail) * fs.f_frsize < 1e9)
        GTEST_SKIP() << "less than 1 GB free for the output";
    ASSERT_TRUE(SparsePdf(big2, kSecond, "Big two"));
    struct stat st {
    };
    ASSERT_EQ(stat(big2.c_str(), &st), 0);
    if (st.st_blocks * 512L > 64L << 20)
        GTEST_SKIP() << "the file system keeps no holes, so a 1.9 GB source would take its room";
    ASSERT_TRUE(SparsePdf(big1, kFirst, "Big one"));
    ASSERT_TRUE(write_file(a, Pages(1, "Before")));
    ASSERT_TRUE(write_file(c, Pages(1, "After")));

    PDocHandle h = L().New(0, 0, out.c_str());
    ASSERT_NE(h, 0u);
    std::vector<int> results;
    testing::internal::CaptureStderr();
    for (const std::string* source : {&a, &big1, &big2, &c})
        results.push_back(L().Merge(h, source->c_str(), 1, -1));
    results.push_back(L().Release(h));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(results, (std::vector<int>{1, 1, 0, 1, 1})) << err;
    EXPECT_NE(err.find("would make the output file larger than 2 GB; refused"), std::string::npos) << err;

    ASSERT_EQ(stat(out.c_str(), &st), 0);
    EXPECT_GT(st.st_size, kFirst);
    EXPECT_LT(st.st_size, kFirst + (1L << 20));
    EXPECT_EQ(pdtest::QpdfPages(out), 3);
    auto text = tsupport::run_command({"pdftotext", out, "-"});
    EXPECT_NE(text.out.find("Before 1"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("Big one"), std::string::npos) << text.out;
    EXPECT_EQ(text.out.find("Big two"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("After 1"), std::string::npos) << text.out;
    EXPECT_EQ(Names(dir.path()),
              (std::set<std::string>{"a.pdf", "big1.pdf", "big2.pdf", "c.pdf", "out.pdf"}));
}

// Write system calls of this process so far; -1 where the kernel does not count them.
long WriteCalls()
{
    std::string io = read_file("/proc/self/io");
    size_t at = io.find("syscw:");
    return at == std::string::npos ? -1 : std::atol(io.c_str() + at + 6);
}

// The output reaches the disk in blocks of its 128 KB buffer, not in the C library's 4 KB default.
TEST(OutputFile, WritesInLargeBlocks)
{
    ASSERT_TRUE(L().ok());
    TempDir dir;
    const std::string source = dir.file("source.pdf"), out = dir.file("out.pdf");
    ASSERT_TRUE(write_file(source, Pages(40, "Blocks")));
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer's run time writes to pipes of its own, so the process's write "
                    "calls say nothing of the library's; the plain build counts them";
#endif
    const long before = WriteCalls();
    if (before < 0)
        GTEST_SKIP() << "the kernel does not count write calls in /proc/self/io";
    PDocHandle h = L().New(0, 0, out.c_str());
    ASSERT_NE(h, 0u);
    for (int i = 0; i < 60; ++i)
        ASSERT_EQ(L().Merge(h, source.c_str(), 1, -1), 1);
    ASSERT_EQ(L().Release(h), 1);
    const long calls = WriteCalls() - before;
    const long size = tsupport::file_size(out);
    ASSERT_GT(size, 512 * 1024);
    EXPECT_LE(calls, size / (128 * 1024) + 4) << size << " bytes";
    EXPECT_EQ(pdtest::QpdfPages(out), 2400);
}

// The order of the calls that put a finished output in place, as a preloaded recorder sees them in a
// program that merges through the library: an earlier file is replaced only by data on the disk.
TEST(OutputFile, DataReachTheDiskBeforeTheyReplaceAFile)
{
    TempDir dir;
    const std::string source = dir.file("source.pdf"), log = dir.file("calls.log");
    ASSERT_TRUE(write_file(source, Pages(3, "Synced")));
    struct Case {
        const char* name;
        bool earlier; // an earlier file stands at the path
    };
    for (const Case& c : {Case{"replacing", true}, Case{"new", false}}) {
        const std::string target = dir.file(std::string(c.name) + ".pdf");
        if (c.earlier) {
            ASSERT_TRUE(write_file(target, Pages(5, "Good")));
        }
        unlink(log.c_str());
        const char* asan = std::getenv("ASAN_OPTIONS");
        auto r = tsupport::run_command({PDFLIB_MERGE_TOOL, target, source}, "", "",
                                       {std::string("LD_PRELOAD=") + PDFLIB_SYNC_RECORDER,
                                        "TESSARINDLE_SYSCALL_LOG=" + log,
                                        std::string("ASAN_OPTIONS=") + (asan ? asan : "") +
                                            (asan ? ":" : "") + "verify_asan_link_order=0"});
        ASSERT_EQ(r.exitStatus, 0) << c.name << r.err;
        EXPECT_EQ(pdtest::QpdfPages(target), 3) << c.name;
        std::vector<std::string> calls;
        std::istringstream in(read_file(log));
        for (std::string line; std::getline(in, line);)
            calls.push_back(line);
        // The temporary file beside the target is renamed over it once, successfully.
        const std::string into = " " + fs::path(target).string() + " 0";
        auto renamed = std::find_if(calls.begin(), calls.end(), [&](const std::string& l) {
            return l.rfind("rename ", 0) == 0 && l.size() > into.size() &&
                   l.compare(l.size() - into.size(), into.size(), into) == 0;
        });
        ASSERT_NE(renamed, calls.end()) << c.name << ": " << read_file(log);
        const std::string temporary = renamed->substr(7, renamed->size() - 7 - into.size());
        const std::string name = fs::path(temporary).filename().string();
        EXPECT_EQ(name.rfind("." + fs::path(target).filename().string() + ".", 0), 0u) << temporary;
        auto synced = std::find_if(calls.begin(), renamed, [&](const std::string& l) {
            return l.rfind("fsync ", 0) == 0 && fs::path(l.substr(6)).filename() == name;
        });
        auto folder = std::find_if(renamed, calls.end(), [&](const std::string& l) {
            return l.rfind("fsync ", 0) == 0 && fs::equivalent(l.substr(6), dir.path());
        });
        if (c.earlier) {
            EXPECT_NE(synced, renamed) << "not synced before the rename: " << read_file(log);
            EXPECT_NE(folder, calls.end()) << "the folder is not synced after the rename: " << read_file(log);
        } else {
            // A new file replaces nothing, so nothing waits for the disk.
            EXPECT_EQ(synced, renamed) << read_file(log);
        }
    }
}

// A document of one page whose content is about `bytes` long, kept in the file as it is.
std::string LongPage(size_t bytes)
{
    std::string content;
    content.reserve(bytes + 64);
    while (content.size() < bytes)
        content += "10 10 m 20 20 l S\n";
    PdfBuilder b;
    b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.Add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.Add(3, pdtest::PageBody(2, 4, "<< >>"));
    b.AddStream(4, "<< >>", content);
    return b.Build(1);
}

// An output over an earlier file is synced in parts while it is written. A part whose sync failed is
// not on the disk, although the sync before the rename may say nothing of it: the earlier file stays.
TEST(OutputFile, AFailedSyncWhileWritingKeepsTheEarlierFile)
{
    TempDir dir;
    const std::string source = dir.file("long.pdf"), log = dir.file("calls.log");
    ASSERT_TRUE(write_file(source, LongPage(3 << 20)));
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string asanEnv =
        std::string("ASAN_OPTIONS=") + (asan ? asan : "") + (asan ? ":" : "") + "verify_asan_link_order=0";
    struct Case {
        const char* name;
        bool failing;
    };
    for (const Case& c : {Case{"synced", false}, Case{"failing sync", true}}) {
        const std::string target = dir.file(std::string(c.failing ? "failing" : "synced") + ".pdf");
        const std::string earlier = Pages(5, "Good");
        ASSERT_TRUE(write_file(target, earlier));
        unlink(log.c_str());
        std::vector<std::string> env = {std::string("LD_PRELOAD=") + PDFLIB_SYNC_RECORDER,
                                        "TESSARINDLE_SYSCALL_LOG=" + log, asanEnv};
        if (c.failing)
            env.push_back("TESSARINDLE_FAIL_FDATASYNC=1");
        // Two copies of the page pass the size at which a part is synced.
        auto r = tsupport::run_command({PDFLIB_MERGE_TOOL, target, source, source}, "", "", env);
        const std::string calls = read_file(log);
        // Parts were synced before the end: more than the one sync of the file and the one of its folder
        // about its rename. The first failed sync ends the document.
        size_t syncs = 0;
        for (size_t at = calls.find("fsync "); at != std::string::npos; at = calls.find("fsync ", at + 1))
            ++syncs;
        EXPECT_GE(syncs, c.failing ? 1u : 3u) << c.name << ": " << calls;
        if (c.failing) {
            EXPECT_EQ(r.exitStatus, 1) << r.err;
            EXPECT_TRUE(read_file(target) == earlier) << "the earlier file was replaced";
            EXPECT_EQ(calls.find("rename "), std::string::npos) << calls;
        } else {
            EXPECT_EQ(r.exitStatus, 0) << r.err;
            EXPECT_EQ(pdtest::QpdfPages(target), 2);
        }
        std::set<std::string> names = Names(dir.path());
        EXPECT_EQ(std::count_if(names.begin(), names.end(), [](const std::string& n) { return n[0] == '.'; }),
                  0)
            << c.name;
    }
}

// A long page to merge, and an earlier file at the output's name: merges long enough for syncs in parts.
struct LongOverEarlier {
    TempDir dir;
    const std::string source = dir.file("long.pdf"), out = dir.file("out.pdf");
    bool made = write_file(source, LongPage(3 << 20)) && write_file(out, Pages(2, "Earlier"));
};

// The syncs behind the writer end with the document: no thread of the library outlives its release.
TEST(OutputFile, NoThreadOutlivesTheRelease)
{
    ASSERT_TRUE(L().ok());
    LongOverEarlier files;
    ASSERT_TRUE(files.made);
    const std::string &source = files.source, &out = files.out;
    const int status = InChild([&] {
        auto threads = [] { return std::distance(fs::directory_iterator("/proc/self/task"), {}); };
        if (threads() != 1)
            return 3;
        PDocHandle h = L().New(0, 0, out.c_str());
        if (!h || L().Merge(h, source.c_str(), 1, -1) != 1 || L().Merge(h, source.c_str(), 1, -1) != 1)
            return 1;
        const bool syncing = threads() > 1;
        if (L().Release(h) != 1)
            return 2;
        return threads() == 1 ? (syncing ? 0 : 4) : 5;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(pdtest::QpdfPages(out), 2);
}

// A child made by fork while the syncs run has no such thread: its release neither waits for one nor
// leaves the document short.
TEST(OutputFile, AForkedChildReleasesWithoutTheSyncThread)
{
    ASSERT_TRUE(L().ok());
    LongOverEarlier files;
    ASSERT_TRUE(files.made);
    const std::string &source = files.source, &out = files.out;
    const int status = InChild([&] {
        PDocHandle h = L().New(0, 0, out.c_str());
        if (!h || L().Merge(h, source.c_str(), 1, -1) != 1)
            return 1;
        pid_t child = fork();
        if (child == 0) {
            alarm(30); // a release that waited for the parent's thread would end here
            _exit(L().Release(h) == 1 ? 0 : 2);
        }
        int childStatus = 0;
        if (child < 0 || waitpid(child, &childStatus, 0) != child)
            return 3;
        return WIFEXITED(childStatus) ? WEXITSTATUS(childStatus) : 4;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(pdtest::QpdfPages(out), 1);
}

// A file-size limit, as `ulimit -f` sets it, is a write error for any program that writes through the
// library, with SIGXFSZ left to its default: the merge tool's release gives 0, it exits by itself, the
// earlier file stays byte for byte and no temporary file is left beside it. The limits lie at the first
// write, within the document and at its last byte, as the document written without a limit measures.
TEST(OutputFile, AFileSizeLimitIsAWriteErrorNotTheEnd)
{
    LongOverEarlier files;
    ASSERT_TRUE(files.made);
    const std::string probe = files.dir.file("probe.pdf");
    auto whole = tsupport::run_command({PDFLIB_MERGE_TOOL, probe, files.source, files.source});
    ASSERT_EQ(whole.exitStatus, 0) << whole.err;
    const long size = static_cast<long>(read_file(probe).size());
    ASSERT_GT(size, 1L << 20);
    ASSERT_EQ(unlink(probe.c_str()), 0);
    const std::string earlier = read_file(files.out);
    for (const long limit : {1L, size / 2, size - 1}) {
        SCOPED_TRACE("limit " + std::to_string(limit));
        int pipeEnds[2];
        ASSERT_EQ(pipe(pipeEnds), 0);
        pid_t pid = fork();
        if (pid == 0) {
            signal(SIGXFSZ, SIG_DFL);
            dup2(pipeEnds[1], 2);
            close(pipeEnds[0]);
            close(pipeEnds[1]);
            struct rlimit lowered = {static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
            setrlimit(RLIMIT_FSIZE, &lowered);
            execl(PDFLIB_MERGE_TOOL, PDFLIB_MERGE_TOOL, files.out.c_str(), files.source.c_str(),
                  files.source.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(pipeEnds[1]);
        std::string err;
        char buf[4096];
        for (ssize_t n; (n = read(pipeEnds[0], buf, sizeof buf)) > 0;)
            err.append(buf, static_cast<size_t>(n));
        close(pipeEnds[0]);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_FALSE(WIFSIGNALED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << err;
        EXPECT_NE(err.find(files.out), std::string::npos) << err;
        EXPECT_TRUE(read_file(files.out) == earlier) << "the earlier file was touched";
        EXPECT_EQ(Names(files.dir.path()), (std::set<std::string>{"long.pdf", "out.pdf"}));
    }
}

TEST(OutputFile, OnlyRegularFilesAreTargetsOrSources)
{
    ASSERT_TRUE(L().ok());
    TempDir dir;
    const std::string fifo = dir.file("fifo"), folder = dir.file("folder");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    // None of these may block or be replaced; a FIFO opened for reading would wait for a writer.
    alarm(20);
    for (const std::string& t : {fifo, folder, std::string("/dev/null")}) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(L().New(0, 0, t.c_str()), 0u) << t;
        testing::internal::GetCapturedStderr();
    }
    PDocHandle h = L().New(0, 0, dir.file("out.pdf").c_str());
    ASSERT_NE(h, 0u);
    for (const std::string& s : {fifo, folder, std::string("/dev/zero")}) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(L().Merge(h, s.c_str(), 1, -1), 0) << s;
        testing::internal::GetCapturedStderr();
    }
    EXPECT_EQ(L().Release(h), 1);
    alarm(0);
    struct stat st {
    };
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(pdtest::QpdfCheck(dir.file("out.pdf")), 0);
}

// A write-protected file, and another user's file in a folder the caller may write, stay as they are:
// the library never removes a file to get write access. Checked as an ordinary user.
TEST(OutputFile, FilesTheCallerMayNotWriteStay)
{
    ASSERT_TRUE(L().ok());
    TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string shared = dir.file("shared");
    ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
    ASSERT_EQ(chmod(shared.c_str(), 0777), 0);
    const std::string own = shared + "/own.pdf", other = shared + "/other.pdf";
    const std::string good = Pages(1, "Kept");
    ASSERT_TRUE(write_file(other, good));
    // As an ordinary user the test runs in this process; as root in a child that is "nobody".
    const bool root = geteuid() == 0;
    auto attempt = [&](bool withOther) {
        if (!write_file(own, good) || chmod(own.c_str(), 0444) != 0)
            return 11;
        int failures = 0;
        for (const std::string& t : {own, other}) {
            if (t == other && !withOther)
                continue;
            PDocHandle h = L().New(0, 0, t.c_str());
            if (h != 0) {
                L().Release(h);
                ++failures;
            }
        }
        return failures;
    };
    if (root)
        EXPECT_EQ(InChild([&] { return setgid(kNobody) != 0 || setuid(kNobody) != 0 ? 10 : attempt(true); }),
                  0);
    else
        EXPECT_EQ(attempt(false), 0);
    EXPECT_EQ(read_file(own), good);
    EXPECT_EQ(read_file(other), good);
    struct stat st {
    };
    ASSERT_EQ(stat(other.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_EQ(Names(shared), (std::set<std::string>{"other.pdf", "own.pdf"}));
}

} // namespace
