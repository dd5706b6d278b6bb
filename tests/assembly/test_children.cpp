// The converter and the re-compression tool as child programs: argument vectors, paths with blanks,
// missing programs, and the real "tifvert.lib" and "pressel.lib" of the program folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "assembly/assembly.h"
#include "helpers.h"

using tsupport::TempDir;

namespace
{

const std::string kBin = TESSARINDLE_BIN_DIR;

// The program's diagnostics of this run, named before any child opens them, where the tests read what
// the children said.
const TempDir kDiagnosticsDir;
const std::string kDiagnostics = [] {
    const std::string file = kDiagnosticsDir.file("diagnostics");
    ::setenv("TESSARINDLE_DIAGNOSTICS", file.c_str(), 1);
    return file;
}();

std::string diagnostics_since(std::size_t from)
{
    const std::string all = tsupport::read_file(kDiagnostics);
    return from < all.size() ? all.substr(from) : "";
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> out;
    std::size_t from = 0;
    for (std::size_t nl; (nl = text.find('\n', from)) != std::string::npos; from = nl + 1)
        out.push_back(text.substr(from, nl - from));
    return out;
}

// A program that writes each argument it gets on a line of its own into args.txt beside it.
std::string recorder(const TempDir& dir)
{
    const std::string path = dir.file("record.sh");
    tsupport::write_file(
        path, "#!/bin/sh\nfor a; do printf '%s\\n' \"$a\"; done > \"$(dirname \"$0\")/args.txt\"\n");
    ::chmod(path.c_str(), 0755);
    return path;
}

TEST(ChildPrograms, ArgumentsInOrderAndWhole)
{
    TempDir dir;
    ASSERT_TRUE(tsupport::write_file(dir.file("x"), ""));
    const std::string program = recorder(dir);
    asmtest::RecordingWindow w;

    tif2pdf(w, dir.file("out put.pdf"), dir.file("in put.tif"), program);
    EXPECT_EQ(lines_of(tsupport::read_file(dir.file("args.txt"))),
              (std::vector<std::string>{"-o", dir.file("out put.pdf"), dir.file("in put.tif")}));
    EXPECT_GE(w.events, 1);

    // Output first for the caller, input first for the tool.
    CNtif(w, dir.file("page 1.tif"), dir.file("page 1.tif_temp"), program);
    EXPECT_EQ(lines_of(tsupport::read_file(dir.file("args.txt"))),
              (std::vector<std::string>{"-r", "10000", "-c", "g4", dir.file("page 1.tif_temp"),
                                        dir.file("page 1.tif")}));
    EXPECT_GE(w.events, 2);
}

TEST(ChildPrograms, WindowsFormPathsReachTheChildNatively)
{
    TempDir dir;
    tsupport::ScopedEnv drive("TESSARINDLE_DRIVE_C", dir.path().c_str());
    ASSERT_TRUE(tsupport::write_file(dir.file("x"), ""));
    const std::string program = recorder(dir);
    asmtest::RecordingWindow w;
    tif2pdf(w, "c:\\temp dir\\a.pdf", "C:\\temp dir\\a.tif", "c:\\record.sh");
    EXPECT_EQ(
        lines_of(tsupport::read_file(dir.file("args.txt"))),
        (std::vector<std::string>{"-o", dir.path() + "/temp dir/a.pdf", dir.path() + "/temp dir/a.tif"}));
}

TEST(ChildPrograms, MissingOrUnrunnableProgramReturnsAtOnce)
{
    TempDir dir;
    ASSERT_TRUE(tsupport::write_file(dir.file("plain.lib"), "#!/bin/sh\ntouch \"$2\"\n")); // not executable
    asmtest::RecordingWindow w;
    for (const std::string& program : {dir.file("tifvert.lib"), dir.file("plain.lib"), dir.path()}) {
        tif2pdf(w, dir.file("a.pdf"), dir.file("a.tif"), program);
        CNtif(w, dir.file("b.tif"), dir.file("a.tif"), program);
    }
    EXPECT_EQ(w.events, 0);
    EXPECT_FALSE(tsupport::file_exists(dir.file("a.pdf")));
    EXPECT_FALSE(tsupport::file_exists(dir.file("b.tif")));
}

TEST(ChildPrograms, WaitsForTheChildToEnd)
{
    TempDir dir;
    const std::string program = dir.file("slow.sh");
    // The file appears only at the child's very end, once the test lets it go (or after a minute): the
    // call must not return before.
    ASSERT_TRUE(tsupport::write_file(program, "#!/bin/sh\ni=0\nwhile [ ! -e '" + dir.file("go") +
                                                  "' ] && [ $i -lt 3000 ]; do sleep 0.02; i=$((i+1)); done\n"
                                                  "printf done > \"$2.part\"\nmv \"$2.part\" \"$2\"\n"));
    ::chmod(program.c_str(), 0755);
    asmtest::RecordingWindow w;
    // The window is served while the child still runs, not only once before it: the child ends only
    // after the second time.
    int servedDuringTheWait = 0;
    w.onEvents = [&] {
        if (!tsupport::file_exists(dir.file("late.pdf")) && ++servedDuringTheWait == 2)
            tsupport::write_file(dir.file("go"), "");
    };
    tif2pdf(w, dir.file("late.pdf"), dir.file("x.tif"), program);
    EXPECT_EQ(tsupport::read_file(dir.file("late.pdf")), "done");
    EXPECT_GE(servedDuringTheWait, 2);
    // A child that ends at once is fine too.
    ASSERT_TRUE(tsupport::write_file(dir.file("quick.sh"), "#!/bin/sh\nexit 3\n"));
    ::chmod(dir.file("quick.sh").c_str(), 0755);
    tif2pdf(w, dir.file("q.pdf"), dir.file("x.tif"), dir.file("quick.sh"));
    EXPECT_FALSE(tsupport::file_exists(dir.file("q.pdf")));
}

TEST(ChildPrograms, ConverterInTheProgramFolder)
{
    const std::string converter = kBin + "/tifvert.lib";
    if (!tsupport::file_exists(converter))
        GTEST_SKIP() << "tifvert.lib is not built";
    TempDir dir;
    ASSERT_TRUE(asmtest::make_g4_pages(dir.path(), dir.file("cert pages.tif"), 3, 600, 800));
    asmtest::RecordingWindow w;
    tif2pdf(w, dir.file("cert pages.pdf"), dir.file("cert pages.tif"), converter);
    EXPECT_EQ(asmtest::qpdf_pages(dir.file("cert pages.pdf")), 3);
    EXPECT_EQ(pdfnumpages(dir.file("cert pages.pdf")), "3 Pages");
}

TEST(ChildPrograms, RecompressionToolInTheProgramFolder)
{
    const std::string tool = kBin + "/pressel.lib";
    ASSERT_TRUE(tsupport::file_exists(tool));
    struct stat st {
    };
    ASSERT_EQ(::stat(tool.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);

    TempDir dir;
    // A bilevel page as the Chinese office serves it (LZW, several strips) becomes one G4 strip.
    ASSERT_FALSE(asmtest::make_server_tiff(dir.path(), 900, 1200, {{50, 50, 400, 300}}).empty());
    auto r = tsupport::run_command({"convert", dir.file("page.pbm"), "-compress", "LZW", "-define",
                                    "tiff:rows-per-strip=64", "TIFF:" + dir.file("page 1.tif_temp")});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    asmtest::RecordingWindow w;
    CNtif(w, dir.file("page 1.tif"), dir.file("page 1.tif_temp"), tool);
    const std::string out = tsupport::read_file(dir.file("page 1.tif"));
    ASSERT_GE(out.size(), 150u);
    EXPECT_EQ(out.substr(0, 3), "II*");
    const auto info = tsupport::run_command({"tiffinfo", dir.file("page 1.tif")});
    EXPECT_NE(info.out.find("Compression Scheme: CCITT Group 4"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("Rows/Strip: 10000"), std::string::npos) << info.out;
    // The converter takes what the tool wrote.
    if (tsupport::file_exists(kBin + "/tifvert.lib")) {
        tif2pdf(w, dir.file("page 1.pdf"), dir.file("page 1.tif"), kBin + "/tifvert.lib");
        EXPECT_EQ(pdfnumpages(dir.file("page 1.pdf")), "1 Pages");
    }

    // A failed run leaves no output behind.
    r = tsupport::run_command({"convert", "-size", "90x120", "gradient:", dir.file("gray.tif")});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    ASSERT_TRUE(tsupport::write_file(dir.file("text.tif"), "<html>busy</html>"));
    for (const char* input : {"gray.tif", "text.tif", "missing.tif"}) {
        ASSERT_TRUE(tsupport::write_file(dir.file("out.tif"), "old"));
        CNtif(w, dir.file("out.tif"), dir.file(input), tool);
        EXPECT_FALSE(tsupport::file_exists(dir.file("out.tif"))) << input;
    }
}

// A page whose G4 data are damaged in every row: the re-compression tool complains of each row, tens of
// thousands of lines, and the converter refuses the page; the diagnostics hold a few lines of each.
TEST(ChildPrograms, ADamagedPageLeavesAFewDiagnosticsLines)
{
    const std::string tool = kBin + "/pressel.lib", converter = kBin + "/tifvert.lib";
    if (!tsupport::file_exists(converter))
        GTEST_SKIP() << "tifvert.lib is not built";
    TempDir dir;
    asmtest::TiffImage damaged;
    damaged.width = 64;
    damaged.height = 60000;
    std::uint32_t noise = 1;
    for (int i = 0; i < 40000; ++i) {
        noise = noise * 1103515245u + 12345u;
        damaged.strip += static_cast<char>(noise >> 24);
    }
    ASSERT_TRUE(tsupport::write_file(dir.file("page.tif_temp"), asmtest::server_tiff(damaged)));
    asmtest::RecordingWindow w;
    const std::size_t before = tsupport::read_file(kDiagnostics).size();
    CNtif(w, dir.file("page.tif"), dir.file("page.tif_temp"), tool);
    const std::string recompressed = diagnostics_since(before);
    EXPECT_LE(std::count(recompressed.begin(), recompressed.end(), '\n'), 20) << recompressed.substr(0, 3000);
    EXPECT_NE(recompressed.find("pressel.lib: ... and "), std::string::npos) << recompressed;
    // The converter refuses the page that the tool made of it, or the damaged page itself.
    const std::string page = tsupport::file_exists(dir.file("page.tif")) ? "page.tif" : "page.tif_temp";
    const std::size_t converted = tsupport::read_file(kDiagnostics).size();
    tif2pdf(w, dir.file("page.pdf"), dir.file(page), converter);
    const std::string refused = diagnostics_since(converted);
    EXPECT_LE(std::count(refused.begin(), refused.end(), '\n'), 5) << refused;
}

} // namespace
