// The exported interface, loaded from libMARQEL32.so by its file name as the desktop program does.
#include "marqel32.h"
#include "pdtest.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using pdtest::PdfBuilder;
using tsupport::file_exists;
using tsupport::file_size;
using tsupport::read_file;
using tsupport::TempDir;
using tsupport::write_file;

// The library is opened by this full path, built from the build's binary folder, so the test binds
// exactly that file and not one found by a search path.
const std::string kLibrary = std::string(TESSARINDLE_BIN_DIR) + "/libMARQEL32.so";

// The library and its functions, bound by name.
struct Lib {
    // Stays null when dlopen fails, and then every function pointer below stays null too.
    void* handle = nullptr;
    // Each pointer takes its type from the header's declaration, so a call through it uses the
    // declared signature; a name that dlsym cannot find leaves its pointer null.
    decltype(&PDocNew) New = nullptr;
    decltype(&PDocMerge) Merge = nullptr;
    decltype(&PDocRelease) Release = nullptr;
    decltype(&PDocSetFont) SetFont = nullptr;
    decltype(&PDocPrintText) PrintText = nullptr;
    decltype(&PDocNewPage) NewPage = nullptr;
    decltype(&PDocCalcTableHeight) CalcTableHeight = nullptr;
    decltype(&PDocFillTable) FillTable = nullptr;
    decltype(&PDocPrintLogo) PrintLogo = nullptr;
    decltype(&PDocLogo) Logo = nullptr;
    decltype(&PDocHeaderText) HeaderText = nullptr;

    Lib()
    {
        // RTLD_NOW resolves all of the library's undefined symbols at load time, so a missing
        // dependency fails here and not at a first call; RTLD_LOCAL keeps its symbols out of the
        // global namespace.
        handle = dlopen(kLibrary.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle)
            return;
        New = reinterpret_cast<decltype(New)>(dlsym(handle, "PDocNew"));
        Merge = reinterpret_cast<decltype(Merge)>(dlsym(handle, "PDocMerge"));
        Release = reinterpret_cast<decltype(Release)>(dlsym(handle, "PDocRelease"));
        SetFont = reinterpret_cast<decltype(SetFont)>(dlsym(handle, "PDocSetFont"));
        PrintText = reinterpret_cast<decltype(PrintText)>(dlsym(handle, "PDocPrintText"));
        NewPage = reinterpret_cast<decltype(NewPage)>(dlsym(handle, "PDocNewPage"));
        CalcTableHeight = reinterpret_cast<decltype(CalcTableHeight)>(dlsym(handle, "PDocCalcTableHeight"));
        FillTable = reinterpret_cast<decltype(FillTable)>(dlsym(handle, "PDocFillTable"));
        PrintLogo = reinterpret_cast<decltype(PrintLogo)>(dlsym(handle, "PDocPrintLogo"));
        Logo = reinterpret_cast<decltype(Logo)>(dlsym(handle, "PDocLogo"));
        HeaderText = reinterpret_cast<decltype(HeaderText)>(dlsym(handle, "PDocHeaderText"));
    }
    ~Lib()
    {
        if (handle)
            dlclose(handle);
    }
    // Requires only the handle and New, Merge and Release; the other pointers are not checked
    // here.
    bool ok() const { return handle && New && Merge && Release; }
};

// A function-local static: the library is loaded on the first call, shared by every later test in
// the process, and closed by the destructor at exit.
Lib& L()
{
    static Lib lib;
    return lib;
}

// Builds a three-page PDF whose pages show "Page 1" to "Page 3", so a rendered page tells which
// source page it came from.
std::string ThreePages()
{
    PdfBuilder b;
    b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.Add(2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>");
    for (int i = 0; i < 3; ++i) {
        // Page objects 3 to 5 pair with content streams 6 to 8, the numbers the Kids array of
        // object 2 lists; all share font object 9 as /F1.
        b.Add(3 + i, pdtest::PageBody(2, 6 + i, "<< /Font << /F1 9 0 R >> >>"));
        b.AddStream(6 + i, "<< >>", pdtest::TextContent("Page " + std::to_string(i + 1)));
    }
    b.Add(9, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    return b.Build(1);
}

TEST(Api, ExportsExactlyTheTwentyFunctions)
{
    // nm -D --defined-only lists only the dynamic symbols the library itself defines, one per line
    // as address, type and name.
    auto r = tsupport::run_command({"nm", "-D", "--defined-only", kLibrary});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    std::set<std::string> names;
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string addr, type, name;
        fields >> addr >> type >> name;
        // A line without a third field adds nothing.
        if (!name.empty())
            names.insert(name);
    }
    const std::set<std::string> expected = {
        "PDocCalcTableHeight", "PDocDrawTo",      "PDocFillTable",    "PDocGrayBar",      "PDocHeaderFont",
        "PDocHeaderGrayBar",   "PDocHeaderHLine", "PDocHeaderPgInfo", "PDocHeaderText",   "PDocLogo",
        "PDocMerge",           "PDocMoveTo",      "PDocNew",          "PDocNewPage",      "PDocPrintLogo",
        "PDocPrintText",       "PDocRelease",     "PDocSetFont",      "PDocSetLineWidth", "PDocTable"};
    // Set equality fails on any extra export as well as on a missing one.
    EXPECT_EQ(names, expected);
    // " T name" followed by a line end requires each name to be a global symbol in the text
    // section, i.e. a function defined in the library.
    for (const std::string& n : expected)
        EXPECT_NE(r.out.find(" T " + n + "\n"), std::string::npos) << n;
}

TEST(Api, NewNeedsANameAndAWritableFolder)
{
    ASSERT_TRUE(L().ok()) << dlerror();
    TempDir dir;
    // An empty name, a null name and a path in a folder that does not exist all give the handle 0.
    EXPECT_EQ(L().New(0, 0, ""), 0u);
    EXPECT_EQ(L().New(0, 0, nullptr), 0u);
    EXPECT_EQ(L().New(0, 0, dir.file("missing/out.pdf").c_str()), 0u);
    // The failed New must not create the missing folder.
    EXPECT_FALSE(file_exists(dir.file("missing")));

    // An existing file stays as it is until the release replaces it with the finished document, and
    // a document without a page replaces nothing: its release writes no file and gives 0.
    std::string path = dir.file("old.pdf");
    ASSERT_TRUE(write_file(path, std::string(5000, 'x')));
    PDocHandle h = L().New(0, 0, path.c_str());
    ASSERT_NE(h, 0u);
    // New leaves the existing file at its full 5000 bytes.
    EXPECT_EQ(file_size(path), 5000);
    // Whatever the release prints to stderr is captured and dropped to keep the test output clean.
    testing::internal::CaptureStderr();
    EXPECT_EQ(L().Release(h), 0);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(read_file(path), std::string(5000, 'x'));
    // Nor is a temporary file left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(Api, MergeResults)
{
    ASSERT_TRUE(L().ok());
    TempDir dir;
    std::string three = dir.file("three.pdf");
    ASSERT_TRUE(write_file(three, ThreePages()));
    ASSERT_TRUE(write_file(dir.file("text.pdf"), "not a pdf\n"));
    ASSERT_TRUE(write_file(dir.file("empty.pdf"), ""));
    // Its pages 2 and 3 are listed at offsets where other objects stand: read in part, it is no document.
    std::string partial = dir.file("partial.pdf");
    // Offsets of objects 4 and 5 are damaged, so only page 1 of this file can be read.
    ASSERT_TRUE(write_file(partial, pdtest::DamageOffsets(ThreePages(), {4, 5})));
    std::string out = dir.file("out.pdf");
    PDocHandle h = L().New(0, 0, out.c_str());
    ASSERT_NE(h, 0u);
    testing::internal::CaptureStderr();
    // A whole-file merge fails and adds nothing: the final count of 9 pages holds no extra copy of
    // partial's page 1.
    EXPECT_EQ(L().Merge(h, partial.c_str(), 1, -1), 0);
    // Page 1 alone reads, so this merge succeeds and becomes output page 1.
    EXPECT_EQ(L().Merge(h, partial.c_str(), 1, 1), 1);
    EXPECT_EQ(L().Merge(h, partial.c_str(), 2, 2), 0);
    testing::internal::GetCapturedStderr();
    // A text file, an empty file, a missing file and a null path each give 0.
    EXPECT_EQ(L().Merge(h, dir.file("text.pdf").c_str(), 1, -1), 0);
    EXPECT_EQ(L().Merge(h, dir.file("empty.pdf").c_str(), 1, -1), 0);
    EXPECT_EQ(L().Merge(h, dir.file("nothing.pdf").c_str(), 1, -1), 0);
    EXPECT_EQ(L().Merge(h, nullptr, 1, -1), 0);
    // A range past the last page still gives 1 but adds no page: the 9 output pages are 1
    // (partial) + 3 + 2 + 1 + 2, with nothing from this call.
    EXPECT_EQ(L().Merge(h, three.c_str(), 5, 5), 1);
    EXPECT_EQ(L().Merge(h, three.c_str(), 1, -1), 1);
    EXPECT_EQ(L().Merge(h, three.c_str(), 2, 3), 1);
    EXPECT_EQ(L().Merge(h, three.c_str(), 1, 1), 1);
    // 65535 in the low half of the slot is -1: the last page.
    auto merge16 = reinterpret_cast<int16_t (*)(PDocHandle, const char*, uint16_t, uint16_t)>(
        dlsym(L().handle, "PDocMerge"));
    EXPECT_EQ(merge16(h, three.c_str(), 2, 65535), 1);
    // The release writes the file and gives 1.
    EXPECT_EQ(L().Release(h), 1);
    std::string msg;
    EXPECT_EQ(pdtest::QpdfCheck(out, &msg), 0) << msg;
    EXPECT_EQ(pdtest::QpdfPages(out), 1 + 3 + 2 + 1 + 2);
    EXPECT_EQ(pdtest::PdfinfoPages(out), 9);
    // No reference in the output may name an object the file lacks.
    EXPECT_EQ(pdtest::DanglingReferences(out), std::vector<long>{});
    // The three.pdf page each output page must render like; output page 1 comes from partial's
    // page 1, which is built the same as three's page 1.
    const int sourcePage[] = {1, 1, 2, 3, 2, 3, 1, 2, 3};
    for (int p = 1; p <= 9; ++p)
        EXPECT_EQ(pdtest::Render(out, p, dir.file("o")),
                  pdtest::Render(three, sourcePage[p - 1], dir.file("s")))
            << p;
}

// One page whose dictionary names every object number from 1 to 999,999: copying it takes more
// numbers than an output file holds.
std::string NumberHungry()
{
    std::string refs;
    // The reservation cuts repeated reallocation while roughly ten megabytes of references are
    // appended.
    refs.reserve(9 << 20);
    for (int n = 1; n < 1000000; ++n)
        refs += std::to_string(n) + " 0 R ";
    PdfBuilder b;
    b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.Add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    // The extra /Names entry puts all 999,999 references into the page dictionary itself.
    b.Add(3, pdtest::PageBody(2, 4, "<< >>", " /Names [" + refs + "]"));
    b.AddStream(4, "<< >>", "0 0 m 10 10 l S");
    return b.Build(1);
}

// Twenty nodes, each listing the next one twice, over one page: a million pages in 2 KB.
std::string RepeatedTree()
{
    PdfBuilder b;
    b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
    // Nodes 2 to 21 each list node n+1 twice; node 21 lists page 22 twice, so the tree reaches
    // 2^20 = 1,048,576 pages.
    for (int n = 2; n < 22; ++n)
        b.Add(n, "<< /Type /Pages /Kids [" + std::to_string(n + 1) + " 0 R " + std::to_string(n + 1) +
                     " 0 R] >>");
    b.Add(22, pdtest::PageBody(21, 23, "<< >>"));
    b.AddStream(23, "<< >>", "0 0 m 10 10 l S");
    return b.Build(1);
}

// A refused source leaves nothing behind, its state included: between two good sources the output
// holds those two and is written; alone, it replaces no earlier file and the release says so.
TEST(Api, RefusedSourceLeavesNothingBehind)
{
    ASSERT_TRUE(L().ok());
    TempDir dir;
    const std::string three = dir.file("three.pdf"), earlier = std::string(300, 'e');
    ASSERT_TRUE(write_file(three, ThreePages()));
    // The same two checks run once for each refused source.
    for (const auto& [name, bytes] : {std::pair<std::string, std::string>{"numbers.pdf", NumberHungry()},
                                      std::pair<std::string, std::string>{"repeats.pdf", RepeatedTree()}}) {
        const std::string refused = dir.file(name), prev = dir.file("prev.pdf");
        ASSERT_TRUE(write_file(refused, bytes));
        ASSERT_TRUE(write_file(prev, earlier));
        // Captured across both phases, so the refusals' diagnostics can be shown with a failure.
        testing::internal::CaptureStderr();
        PDocHandle h = L().New(0, 0, prev.c_str());
        ASSERT_NE(h, 0u);
        EXPECT_EQ(L().Merge(h, refused.c_str(), 1, -1), 0) << name;
        // With no page added, the release gives 0 and writes nothing.
        EXPECT_EQ(L().Release(h), 0) << name;
        EXPECT_EQ(read_file(prev), earlier) << name;

        h = L().New(0, 0, prev.c_str());
        ASSERT_NE(h, 0u);
        // Good, refused, good: the refused merge in between must leave the first merge's pages and
        // the handle usable.
        std::vector<int> results = {L().Merge(h, three.c_str(), 1, -1), L().Merge(h, refused.c_str(), 1, -1),
                                    L().Merge(h, three.c_str(), 2, 2)};
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(results, (std::vector<int>{1, 0, 1})) << name << err;
        EXPECT_EQ(L().Release(h), 1) << name << err;
        std::string msg;
        EXPECT_EQ(pdtest::QpdfCheck(prev, &msg), 0) << name << msg;
        // Three pages from the first merge and page 2 from the third: 3 + 1 = 4.
        EXPECT_EQ(pdtest::QpdfPages(prev), 4) << name;
        const int sourcePage[] = {1, 2, 3, 2};
        for (int p = 1; p <= 4; ++p)
            EXPECT_EQ(pdtest::Render(prev, p, dir.file("o")),
                      pdtest::Render(three, sourcePage[p - 1], dir.file("s")))
                << name << " page " << p;
    }
}

TEST(Api, NoDocumentHandles)
{
    ASSERT_TRUE(L().ok());
    // Releasing the handle 0 or an unknown handle gives 1, while every other call on such a handle
    // gives 0.
    EXPECT_EQ(L().Release(0), 1);
    EXPECT_EQ(L().Release(12345), 1);
    EXPECT_EQ(L().Merge(0, "x.pdf", 1, -1), 0);
    EXPECT_EQ(L().Merge(777, "x.pdf", 1, -1), 0);
    EXPECT_EQ(L().SetFont(0, "Helvetica", 12), 0);
    EXPECT_EQ(L().PrintText(0, 1, 2, "x"), 0);
    EXPECT_EQ(L().NewPage(0), 0);
    EXPECT_EQ(L().CalcTableHeight(0, 3), 0);
    EXPECT_EQ(L().FillTable(0, 1, 1, "x"), 0);
    EXPECT_EQ(L().Logo(0, "x.pdf", 1), 0);
    EXPECT_EQ(L().PrintLogo(0), 0);
    EXPECT_EQ(L().HeaderText(0, 1, 1, "x"), 0);

    // A released handle is gone; several documents are open at once under their own handles.
    TempDir dir;
    PDocHandle a = L().New(0, 0, dir.file("a.pdf").c_str());
    PDocHandle b = L().New(0, 0, dir.file("b.pdf").c_str());
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    EXPECT_NE(a, b);
    // Handles stay below 0x80000000, within the range a signed 32-bit integer holds.
    EXPECT_LT(a, 0x80000000u);
    EXPECT_EQ(L().Release(a), 1);
    // After its release, handle a is unknown, so a merge through it fails.
    EXPECT_EQ(L().Merge(a, dir.file("b.pdf").c_str(), 1, -1), 0);
    EXPECT_EQ(L().Release(b), 1);
    // Both targets were absent before New; here the releases of documents without pages give 1 and
    // leave files qpdf accepts.
    EXPECT_EQ(pdtest::QpdfCheck(dir.file("a.pdf")), 0);
    EXPECT_EQ(pdtest::QpdfCheck(dir.file("b.pdf")), 0);
}

// The release of an output that does not fit says so with 0, errno gives the write's own error, and
// the one diagnostic line names the file and the system's reason.
TEST(Api, FailedWriteReleasesWithZeroAndADiagnostic)
{
    ASSERT_TRUE(L().ok());
    TempDir dir;
    std::string three = dir.file("three.pdf"), out = dir.file("out.pdf"), err = dir.file("stderr.txt");
    ASSERT_TRUE(write_file(three, ThreePages()));
    // A full disk, as a file size limit in a child process.
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // The child's stderr goes to a file the parent reads after the child ends.
        dup2(fd, 2);
        // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of the signal
        // killing the child.
        signal(SIGXFSZ, SIG_IGN);
        // A 16 KiB limit on every file the child writes.
        struct rlimit limit = {16 * 1024, 16 * 1024};
        setrlimit(RLIMIT_FSIZE, &limit);
        PDocHandle h = L().New(0, 0, out.c_str());
        // Fifty merges of three pages, 150 pages, to outgrow the limit.
        for (int i = 0; h && i < 50; ++i)
            L().Merge(h, three.c_str(), 1, -1);
        // Exit status 1 means New failed or the release did not give 0.
        if (!h || L().Release(h) != 0)
            _exit(1);
        // _exit skips the static destructors and test framework teardown in the child; 0 means
        // errno still holds EFBIG after the release.
        _exit(errno == EFBIG ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // A child killed by a signal is not a normal exit and fails here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 1) << "the release did not fail";
    EXPECT_NE(WEXITSTATUS(status), 2) << "errno is not the write's error";
    std::string text = read_file(err);
    EXPECT_NE(text.find(out), std::string::npos) << text;
    EXPECT_NE(text.find(std::strerror(EFBIG)), std::string::npos) << text;
    // Exactly one line end, so exactly one diagnostic line.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    // The failed release leaves no output file behind.
    EXPECT_FALSE(file_exists(out));
}

TEST(Api, PageSizeOfPrintedPages)
{
    ASSERT_TRUE(L().ok());
    TempDir dir;
    std::string out = dir.file("size.pdf");
    // The width and height given to New, 300 and 400, become the MediaBox of the printed page.
    PDocHandle h = L().New(300, 400, out.c_str());
    ASSERT_NE(h, 0u);
    EXPECT_EQ(L().SetFont(h, "Helvetica", 12), 1);
    EXPECT_EQ(L().PrintText(h, 20, 300, "Hello"), 1);
    EXPECT_EQ(L().Release(h), 1);
    // Matches the MediaBox text exactly, including its space before "]".
    EXPECT_NE(read_file(out).find("/MediaBox [0 0 300 400 ]"), std::string::npos);
    EXPECT_EQ(pdtest::QpdfCheck(out), 0);
    auto r = tsupport::run_command({"pdftotext", out, "-"});
    // pdftotext writes the page text to stdout when "-" is given as its output.
    EXPECT_NE(r.out.find("Hello"), std::string::npos);
}

} // namespace
