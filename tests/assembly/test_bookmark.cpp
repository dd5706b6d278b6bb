// Bookmarks: the outline, the information dictionary and the new cross-reference section of a
// library-written file; a file of the wrong shape or a bad list leaves the file as it was.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <csignal>
#include <filesystem>
#include <regex>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "assembly/assembly.h"
#include "helpers.h"
#include "ordinary_user.h"

using tsupport::TempDir;

namespace
{

// One outline item as read back from the written file.
struct Outline {
    std::string title;
    // An item written from "3:Claims" reads back as 2.
    int page; // counted from 0, as the destination holds it
};

// The outline as qpdf reads it back.
std::vector<Outline> outline_of(const std::string& pdf)
{
    // qpdf's JSON output limited to the outline list is the independent reader the tests compare
    // against.
    const auto r = tsupport::run_command({"qpdf", "--json", "--json-key=outlines", pdf});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    std::vector<Outline> out;
    const auto doc = QJsonDocument::fromJson(QByteArray::fromStdString(r.out));
    for (const auto& v : doc.object().value("outlines").toArray()) {
        const auto o = v.toObject();
        // The destination's first element is the page index; anything not an integer reads as -1
        // and fails the page comparisons.
        out.push_back({o.value("title").toString().toStdString(), o.value("dest").toArray().at(0).toInt(-1)});
    }
    return out;
}

// Returns object n's text from its header through "endobj\r\n", or "" when no such header exists.
std::string object_text(const std::string& pdf, int n)
{
    // The leading CR LF keeps "1 0 obj" from matching inside "21 0 obj"; the two bytes are skipped
    // in the returned text.
    const std::string head = "\r\n" + std::to_string(n) + " 0 obj\r\n";
    const std::size_t at = pdf.find(head);
    if (at == std::string::npos)
        return "";
    return pdf.substr(at + 2, pdf.find("endobj\r\n", at) + 8 - at - 2);
}

// Every in-use entry of the last cross-reference table points at its object's header.
void expect_table_points_at_headers(const std::string& pdf)
{
    // The last startxref names the newest section, which is the one AddBookmark appends.
    const std::size_t sx = pdf.rfind("startxref\r\n");
    ASSERT_NE(sx, std::string::npos);
    const std::size_t x = std::stoul(pdf.substr(sx + 11));
    ASSERT_EQ(pdf.compare(x, 6, "xref\r\n"), 0);
    std::size_t p = pdf.find("\r\n", x + 6) + 2;
    // Reads the count right after "xref\r\n0 ", so this helper expects one subsection starting at
    // object 0.
    const int count = std::stoi(pdf.substr(x + 8));
    // Each entry is exactly 20 bytes: ten offset digits, a space, five generation digits, a space,
    // the kind at byte 17 and CR LF at bytes 18 and 19.
    for (int n = 0; n < count; ++n, p += 20) {
        const std::string e = pdf.substr(p, 20);
        ASSERT_EQ(e.size(), 20u);
        ASSERT_EQ(e.substr(18), "\r\n") << n;
        if (e[17] == 'n') {
            // The header compared is "n 0 obj", so the check holds only for entries of generation
            // 0.
            EXPECT_EQ(pdf.compare(std::stoul(e.substr(0, 10)), std::to_string(n).size() + 6,
                                  std::to_string(n) + " 0 obj"),
                      0)
                << "entry " << n;
        }
    }
    // After the last entry the trailer must follow directly, so the table has no extra or missing
    // rows.
    EXPECT_EQ(pdf.compare(p, 7, "trailer"), 0);
}

TEST(Bookmarks, TwoEntriesOnAFileOfSizeTwenty)
{
    TempDir dir;
    const std::string pdf = dir.file("US5000001.pdf");
    // Eight pages make objects 1 to 18; 19 was given out and never written: /Size 20.
    ASSERT_TRUE(tsupport::write_file(
        pdf, asmtest::library_layout_pdf(std::vector<std::string>(8, "0 0 m 9 9 l S"), 1)));
    asmtest::RecordingWindow w;
    // The list numbers pages from 1, and titles follow the colon.
    AddBookmark(w, pdf, "US5000001", "1:Front,3:Claims");
    const std::string out = tsupport::read_file(pdf);

    // The new objects take the numbers from /Size on: information 20, the outline root 21 and one
    // item each at 22 and 23.
    EXPECT_EQ(object_text(out, 20),
              "20 0 obj\r\n<<\r\n/Author (Quorvane Tessarindle)\r\n/Title (US5000001)\r\n"
              "/Producer (Quorvane)\r\n>>\r\nendobj\r\n");
    EXPECT_EQ(
        object_text(out, 21),
        "21 0 obj\r\n<<\r\n/Type /Outlines\r\n/Count 2\r\n/First 22 0 R\r\n/Last 23 0 R\r\n>>\r\nendobj\r\n");
    EXPECT_EQ(object_text(out, 22),
              "22 0 obj\r\n<<\r\n/Title (Front)\r\n/A << /S /GoTo /D [ 0 /XYZ null null null ] >>"
              "\r\n/Next 23 0 R\r\n/Parent 21 0 R\r\n>>\r\nendobj\r\n");
    EXPECT_EQ(object_text(out, 23),
              "23 0 obj\r\n<<\r\n/Title (Claims)\r\n/A << /S /GoTo /D [ 2 /XYZ null null null ] >>"
              "\r\n/Prev 22 0 R\r\n/Parent 21 0 R\r\n>>\r\nendobj\r\n");
    // The catalog gains /Outlines and /PageMode ahead of its existing /Pages line, keeping the
    // tree reference 17.
    EXPECT_NE(
        out.find("\r\n/Type /Catalog\r\n/Outlines 21 0 R\r\n/PageMode /UseOutlines\r\n/Pages 17 0 R\r\n"),
        std::string::npos);
    // The new section covers all 24 numbers in one subsection, so its twelve-byte header
    // "xref\r\n0 24\r\n" precedes the entries.
    const std::size_t x = out.rfind("xref\r\n0 24\r\n0000000000 65535 f\r\n");
    ASSERT_NE(x, std::string::npos);
    // The unused number 19 is rewritten as a free entry of generation 65535 even though the input
    // listed it with generation 0.
    EXPECT_EQ(out.substr(x + 12 + 20 * 19, 20), "0000000000 65535 f\r\n"); // 19 has no header
    // The new trailer keeps /Root 18 and adds /Info, with startxref pointing at the new section.
    EXPECT_EQ(out.substr(x + 12 + 20 * 24),
              "trailer\r\n<<\r\n/Size 24\r\n/Root 18 0 R\r\n/Info 20 0 R\r\n>>\r\nstartxref\r\n" +
                  std::to_string(x) + "\r\n%%EOF\r\n");
    expect_table_points_at_headers(out);

    const auto check = asmtest::qpdf_check(pdf);
    EXPECT_EQ(check.status, 0) << check.text;
    const auto o = outline_of(pdf);
    ASSERT_EQ(o.size(), 2u);
    EXPECT_EQ(o[0].title, "Front");
    EXPECT_EQ(o[0].page, 0);
    EXPECT_EQ(o[1].title, "Claims");
    EXPECT_EQ(o[1].page, 2);
    EXPECT_EQ(tsupport::pdf_page_count(pdf), 8);

    // The status line shows the work and gets its old text back; the window is served throughout.
    ASSERT_FALSE(w.statuses.empty());
    // The first status names the document number given to AddBookmark.
    EXPECT_EQ(w.statuses.front(), "US5000001 Adding bookmarks please wait!");
    // The status seen before the call is put back once the work ends.
    EXPECT_EQ(w.statusText, "kept status");
    // The window must be served at least 29 times during the work.
    EXPECT_GE(w.events, 2 + 2 + 23 + 2);
}

TEST(Bookmarks, ListForms)
{
    TempDir dir;
    struct Case {
        const char* list;
        std::vector<std::pair<std::string, int>> items;
    } cases[] = {
        {",4:Correction", {{"Correction", 3}}},
        {"1:Front,no colon here,2:Claims", {{"Front", 0}, {"Claims", 1}}},
        {"2:Title: with: colons", {{"Title: with: colons", 1}}},
        {"1: Blanks kept ,3:x", {{" Blanks kept ", 0}, {"x", 2}}},
        {" 2 :Blank around the page", {{"Blank around the page", 1}}},
    };
    for (const Case& c : cases) {
        const std::string pdf = dir.file("f.pdf");
        ASSERT_TRUE(
            tsupport::write_file(pdf, asmtest::library_layout_pdf(std::vector<std::string>(4, "q Q"))));
        asmtest::RecordingWindow w;
        AddBookmark(w, pdf, "EP1", c.list);
        const auto o = outline_of(pdf);
        ASSERT_EQ(o.size(), c.items.size()) << c.list;
        for (std::size_t i = 0; i < o.size(); ++i) {
            EXPECT_EQ(o[i].title, c.items[i].first) << c.list;
            EXPECT_EQ(o[i].page, c.items[i].second) << c.list;
        }
        const std::string out = tsupport::read_file(pdf);
        // A single item has no neighbours, and the root counts exactly one.
        if (c.items.size() == 1) {
            const std::string item = object_text(out, 13);
            EXPECT_EQ(item.find("/Prev"), std::string::npos);
            EXPECT_EQ(item.find("/Next"), std::string::npos);
            EXPECT_NE(object_text(out, 12).find("/Count 1\r\n"), std::string::npos);
        }
        EXPECT_EQ(asmtest::qpdf_check(pdf).status, 0) << c.list;
    }
}

TEST(Bookmarks, FileStaysAsItWasOnBadInput)
{
    TempDir dir;
    // Two pages give objects 1 to 6 with /Size 7 and the catalog as 6; each variant below breaks
    // one rule of that file.
    const std::string good = asmtest::library_layout_pdf({"q Q", "q Q"});
    std::string noXref = good;
    noXref.replace(noXref.rfind("xref"), 4, "xrex");
    std::string badSize = good;
    badSize.replace(badSize.find("/Size 7"), 7, "/Size 7x");
    std::string hugeSize = good;
    hugeSize.replace(hugeSize.find("/Size 7"), 7, "/Size 99999999");
    std::string wrongStart = good;
    wrongStart.replace(wrongStart.rfind("startxref\r\n") + 11, 1, "1");
    std::string badRoot = good;
    badRoot.replace(badRoot.find("/Root 6 0 R"), 11, "/Root 6 0 R >>");
    // The table is the file's map of its objects: one that does not lead to them is not used.
    const std::size_t table = good.rfind("xref\r\n0 7\r\n") + 11;
    auto entry = [&](int n) { return table + 20 * static_cast<std::size_t>(n); };
    std::string offHeader = good;
    // Entry 5 is pointed at offset 11, which is not where object 5's header stands.
    offHeader.replace(entry(5), 10, "0000000011");
    std::string rootMissing = good;
    rootMissing.replace(entry(6) + 17, 1, "f");
    std::string rootGeneration = good;
    rootGeneration.replace(rootGeneration.find("/Root 6 0 R"), 11, "/Root 6 1 R");
    std::string badKind = good;
    badKind.replace(entry(3) + 17, 1, "x");
    std::string shortTable = good;
    // Changes the subsection count from 7 to 9 while only seven entries follow.
    shortTable.replace(table - 3, 1, "9");
    std::string pastSize = good;
    // With /Size 6, the in-use object 6 lies outside the numbers the trailer allows.
    pastSize.replace(pastSize.find("/Size 7"), 7, "/Size 6");
    std::string earlierSection = good;
    // A /Prev points at an earlier section, which is not accepted.
    earlierSection.replace(earlierSection.find("/Root 6 0 R"), 11, "/Root 6 0 R\r\n/Prev 9");
    std::string streamTable = good;
    streamTable.replace(streamTable.find("/Root 6 0 R"), 11, "/Root 6 0 R\r\n/XRefStm 9");
    struct Case {
        const char* what;
        std::string file;
        const char* list;
    } cases[] = {
        {"page part empty", good, "1:Front,:Claims"},
        {"page part not a number", good, "1:Front,x3:Claims"},
        {"page part a fraction", good, "1.5:Front"},
        {"no xref", noXref, "1:Front"},
        {"/Size not a number", badSize, "1:Front"},
        {"/Size beyond the file", hugeSize, "1:Front"},
        {"startxref not at xref", wrongStart, "1:Front"},
        {"/Root not a reference", badRoot, "1:Front"},
        {"an entry off its object's header", offHeader, "1:Front"},
        {"/Root not in the table", rootMissing, "1:Front"},
        {"/Root of another generation", rootGeneration, "1:Front"},
        {"an entry neither in use nor free", badKind, "1:Front"},
        {"a subsection longer than its entries", shortTable, "1:Front"},
        {"an object in use at /Size", pastSize, "1:Front"},
        {"an earlier section", earlierSection, "1:Front"},
        {"objects in a cross-reference stream", streamTable, "1:Front"},
        {"not a PDF", "hello\r\n", "1:Front"},
        {"empty file", "", "1:Front"},
    };
    // Every case must leave the bytes unchanged and the status line as it was.
    for (const Case& c : cases) {
        const std::string pdf = dir.file("f.pdf");
        ASSERT_TRUE(tsupport::write_file(pdf, c.file));
        asmtest::RecordingWindow w;
        AddBookmark(w, pdf, "EP1", c.list);
        EXPECT_EQ(tsupport::read_file(pdf), c.file) << c.what;
        EXPECT_EQ(w.statusText, "kept status") << c.what;
    }
    asmtest::RecordingWindow w;
    // A missing document is not created by the call.
    AddBookmark(w, dir.file("missing.pdf"), "EP1", "1:Front");
    EXPECT_FALSE(tsupport::file_exists(dir.file("missing.pdf")));
}

// The document is replaced whole: it keeps its mode, and a symbolic link to it stays a link.
TEST(Bookmarks, ReplacesTheFileALinkNamesKeepingItsMode)
{
    TempDir dir;
    // The link is relative, so read_symlink must return the same relative text afterwards.
    const std::string real = dir.file("store/EP1.pdf"), link = dir.file("EP1.pdf");
    std::filesystem::create_directories(dir.file("store"));
    ASSERT_TRUE(tsupport::write_file(real, asmtest::library_layout_pdf({"q Q", "q Q"})));
    ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
    std::filesystem::create_symlink("store/EP1.pdf", link);
    asmtest::RecordingWindow w;
    AddBookmark(w, link, "EP1", "1:Front,2:Claims");
    ASSERT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(std::filesystem::read_symlink(link), "store/EP1.pdf");
    EXPECT_EQ(outline_of(real).size(), 2u);
    struct stat st {
    };
    ASSERT_EQ(::stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // No dot-named entry may remain in either folder after the call.
    for (const std::string& folder : {dir.path(), dir.file("store")})
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            EXPECT_NE(entry.path().filename().string()[0], '.') << "left behind: " << entry.path();
}

// A document the user protected stays as it is, and nothing is left beside it; the superuser, who may
// write any file, gets the bookmarks in it.
TEST(Bookmarks, AProtectedDocumentStaysAsItIs)
{
    TempDir dir;
    // The shared folder is opened to everyone so the ordinary user can write in it; replacing the
    // file by rename there would succeed, and the test requires that the read-only mode still be
    // respected.
    const std::string shared = dir.file("shared"), pdf = shared + "/EP1.pdf";
    ASSERT_TRUE(std::filesystem::create_directory(shared));
    ASSERT_TRUE(tsupport::open_to_everyone(dir.path(), shared));
    const std::string original = asmtest::library_layout_pdf({"q Q", "q Q"});
    // as_ordinary_user runs the body as another user and reports whether that was possible and
    // whether the body returned true.
    const auto result = tsupport::as_ordinary_user([&] {
        if (!tsupport::write_file(pdf, original) || ::chmod(pdf.c_str(), 0444) != 0)
            return false;
        asmtest::RecordingWindow w;
        AddBookmark(w, pdf, "EP1", "1:Front,2:Claims");
        return w.statusText == "kept status";
    });
    if (result == tsupport::UserStep::no_ordinary_user)
        GTEST_SKIP() << "running as root, and root cannot become nobody to meet a protected document";
    ASSERT_EQ(result, tsupport::UserStep::passed);
    EXPECT_EQ(tsupport::read_file(pdf), original);
    struct stat st {
    };
    ASSERT_EQ(::stat(pdf.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0444u);
    for (const auto& entry : std::filesystem::directory_iterator(shared))
        EXPECT_EQ(entry.path(), pdf) << "left behind";

    // Only a process running as root can see the bookmarks written into the 0444 file, and the
    // mode must survive that write.
    if (::geteuid() == 0) {
        asmtest::RecordingWindow w;
        AddBookmark(w, pdf, "EP1", "1:Front,2:Claims");
        EXPECT_EQ(outline_of(pdf).size(), 2u);
        ASSERT_EQ(::stat(pdf.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0444u);
    }
}

// Past a file-size limit, with SIGXFSZ left to its default, the bookmarked file cannot be written: the
// step ends by itself, the document stays byte for byte and nothing is left beside it.
TEST(Bookmarks, AFileSizeLimitLeavesTheDocumentAsItWas)
{
    TempDir dir;
    const std::string pdf = dir.file("EP1.pdf");
    const std::string original = asmtest::library_layout_pdf({"q Q", "q Q"});
    ASSERT_TRUE(tsupport::write_file(pdf, original));
    // The limit is set in a child so the test process itself keeps writing freely.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_DFL);
        struct rlimit limit {
            // Original size plus 16 bytes is too small for the appended outline, so writing the
            // bookmarked file must fail.
            original.size() + 16, original.size() + 16
        };
        ::setrlimit(RLIMIT_FSIZE, &limit);
        asmtest::RecordingWindow w;
        AddBookmark(w, pdf, "EP1", "1:Front,2:Claims");
        ::_exit(w.statusText == "kept status" ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // Being killed by SIGXFSZ counts as failure, so AddBookmark must finish on its own when the
    // write exceeds the limit.
    EXPECT_FALSE(WIFSIGNALED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(tsupport::read_file(pdf), original);
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path(), pdf) << "left behind";
}

// "xref" in a copied stream ahead of the real section must not cut the file.
TEST(Bookmarks, XrefInsideAStreamKeepsLaterObjects)
{
    TempDir dir;
    const std::string pdf = dir.file("f.pdf");
    // Stream text holding "xref" and "startxref 0 xref" sits before the real section; three pages
    // must survive with all objects after it.
    ASSERT_TRUE(tsupport::write_file(
        pdf, asmtest::library_layout_pdf({"BT /F1 9 Tf (xref) Tj ET", "q Q % startxref 0 xref", "q Q"})));
    asmtest::RecordingWindow w;
    AddBookmark(w, pdf, "EP1", "1:One,3:Three");
    const std::string out = tsupport::read_file(pdf);
    EXPECT_EQ(asmtest::qpdf_check(pdf).status, 0) << asmtest::qpdf_check(pdf).text;
    EXPECT_EQ(tsupport::pdf_page_count(pdf), 3);
    EXPECT_EQ(outline_of(pdf).size(), 2u);
    expect_table_points_at_headers(out);
}

// Objects are found through the cross-reference table, never by searching the bytes: stream text that
// looks like an object header or a catalog line is copied as it stands, and the file checks clean.
TEST(Bookmarks, ObjectsAreFoundThroughTheTable)
{
    TempDir dir;
    // Two pages: contents 1 and 3, pages 2 and 4, the tree 5 and the catalog 6.
    struct Case {
        const char* what;
        std::vector<std::string> contents;
    } cases[] = {
        {"a catalog's header and lines in a stream before the catalog",
         {"BT /F1 9 Tf (\r\n6 0 obj\r\n<<\r\n/Type /Catalog\r\n/Pages 5 0 R\r\n>>\r\nendobj\r\n) Tj ET",
          "q Q"}},
        {"a later object's header in a stream",
         {"q Q", "BT /F1 9 Tf (\r\n5 0 obj\r\n<< >>\r\nendobj\r\n) Tj ET"}},
        {"a catalog line alone in a stream",
         {"BT /F1 9 Tf (\r\n/Type /Catalog\r\n) Tj ET", "BT /F1 9 Tf (\r\n/Type /Catalog\r\n) Tj ET"}},
        {"the new numbers' headers in a stream",
         {"BT /F1 9 Tf (\r\n7 0 obj\r\n8 0 obj\r\n9 0 obj\r\n) Tj ET", "q Q"}},
    };
    for (const Case& c : cases) {
        // Each case carries stream text that a byte search would mistake for headers or catalog
        // lines.
        SCOPED_TRACE(c.what);
        const std::string pdf = dir.file("f.pdf");
        ASSERT_TRUE(tsupport::write_file(pdf, asmtest::library_layout_pdf(c.contents)));
        ASSERT_EQ(asmtest::qpdf_check(pdf).status, 0) << asmtest::qpdf_check(pdf).text;
        asmtest::RecordingWindow w;
        AddBookmark(w, pdf, "EP1", "1:One,2:Two");
        const std::string out = tsupport::read_file(pdf);
        const auto check = asmtest::qpdf_check(pdf);
        EXPECT_EQ(check.status, 0) << check.text;
        EXPECT_TRUE(check.warnings.empty()) << check.text;
        EXPECT_EQ(asmtest::qpdf_pages(pdf), 2);
        const auto o = outline_of(pdf);
        ASSERT_EQ(o.size(), 2u);
        EXPECT_EQ(o[1].title, "Two");
        // The content streams must come through byte for byte.
        for (const std::string& content : c.contents)
            EXPECT_NE(out.find("stream\r\n" + content + "\r\nendstream"), std::string::npos)
                << "stream changed";
        EXPECT_NE(
            out.find("\r\n6 0 obj\r\n<<\r\n/Type /Catalog\r\n/Outlines 8 0 R\r\n/PageMode /UseOutlines\r\n"
                     "/Pages 5 0 R\r\n"),
            std::string::npos);
        expect_table_points_at_headers(out);
        // checkpdf is required only when the library is built.
        EXPECT_TRUE(checkpdf(pdf) || !asmtest::library_built());
    }

    // An object of another generation keeps it, in its entry and its header.
    std::string f = asmtest::library_layout_pdf({"q Q", "q Q"});
    f.replace(f.find("\r\n3 0 obj\r\n"), 11, "\r\n3 1 obj\r\n");
    f.replace(f.find("/Contents 3 0 R"), 15, "/Contents 3 1 R");
    const std::size_t table = f.rfind("xref\r\n0 7\r\n") + 11;
    f.replace(table + 20 * 3 + 11, 5, "00001");
    const std::string pdf = dir.file("generation.pdf");
    ASSERT_TRUE(tsupport::write_file(pdf, f));
    asmtest::RecordingWindow w;
    AddBookmark(w, pdf, "EP1", "2:Two");
    const std::string out = tsupport::read_file(pdf);
    // One item adds objects 7 to 9, so the new section covers numbers 0 to 9.
    const std::size_t x = out.rfind("xref\r\n0 10\r\n");
    ASSERT_NE(x, std::string::npos);
    const std::string third = out.substr(x + 12 + 20 * 3, 20);
    // The copied entry keeps generation 00001 and stays in use.
    EXPECT_EQ(third.substr(10), " 00001 n\r\n");
    EXPECT_EQ(out.compare(std::stoul(third.substr(0, 10)), 7, "3 1 obj"), 0);
    const auto check = asmtest::qpdf_check(pdf);
    EXPECT_EQ(check.status, 0) << check.text;
    EXPECT_EQ(outline_of(pdf).size(), 1u);
}

// Titles are PDF strings: parentheses, backslashes and line breaks cannot change the file's syntax.
TEST(Bookmarks, TitlesAreEscaped)
{
    TempDir dir;
    const std::string pdf = dir.file("f.pdf");
    ASSERT_TRUE(tsupport::write_file(pdf, asmtest::library_layout_pdf({"q Q", "q Q"})));
    asmtest::RecordingWindow w;
    // The document number carries parentheses and CR LF so that it ends up in the information
    // dictionary's /Title.
    const std::string number = "US1 (draft)) /Evil true\r\n>>";
    // Characters beyond the first 65,536 take a surrogate pair each in UTF-16.
    AddBookmark(
        w, pdf, number,
        "1:Claims) >> endobj,2:Line\r\nbreak \\ (open,1:Ansprüche ✓,2:\U0001D11E clef \U0001F4C4\U0010FFFF");
    const auto check = asmtest::qpdf_check(pdf);
    EXPECT_EQ(check.status, 0) << check.text;
    const auto o = outline_of(pdf);
    ASSERT_EQ(o.size(), 4u);
    EXPECT_EQ(o[0].title, "Claims) >> endobj");
    EXPECT_EQ(o[1].title, "Line\r\nbreak \\ (open");
    EXPECT_EQ(o[2].title, "Ansprüche ✓");
    EXPECT_EQ(o[3].title, "\U0001D11E clef \U0001F4C4\U0010FFFF");
    const auto info = tsupport::run_command({"pdfinfo", pdf});
    // pdfinfo must show the number text exactly, proving the parentheses were escaped.
    EXPECT_NE(info.out.find("Title:           US1 (draft)) /Evil true"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("Author:          Quorvane Tessarindle"), std::string::npos) << info.out;
    const auto xml = tsupport::run_command({"pdftohtml", "-xml", "-stdout", "-i", pdf});
    // pdftohtml counts outline pages from 1, so "1:" reads back as page "1".
    EXPECT_NE(xml.out.find("<item page=\"1\">Ansprüche ✓</item>"), std::string::npos) << xml.out;
}

// A file the real library wrote: merged from a Debian manual, bookmarked, read back everywhere.
TEST(Bookmarks, LibraryWrittenFile)
{
    REQUIRE_LIBRARY();
    TempDir dir;
    // Skipped rather than failed when no manual can be found to build the source parts.
    if (!tsupport::make_manual_pdf(dir.file("part0.pdf"), {.pages = 12}))
        GTEST_SKIP() << "no PDF manual installed";
    const std::string pdf = dir.file("doc.pdf");
    merge_Espace_pdf(pdf, dir.file("part"), 0, "", "");
    ASSERT_EQ(tsupport::pdf_page_count(pdf), 12);
    asmtest::RecordingWindow w;
    // Two items may point at the same page, here 12, and both must appear.
    AddBookmark(w, pdf, "US7000001", "1:Front Page,2:Description,12:Claims,12:Correction");
    EXPECT_EQ(asmtest::qpdf_check(pdf).status, 0) << asmtest::qpdf_check(pdf).text;
    EXPECT_EQ(tsupport::pdf_page_count(pdf), 12);
    expect_table_points_at_headers(tsupport::read_file(pdf));
    const auto xml = tsupport::run_command({"pdftohtml", "-xml", "-stdout", "-i", pdf});
    for (const char* item : {"<item page=\"1\">Front Page</item>", "<item page=\"2\">Description</item>",
                             "<item page=\"12\">Claims</item>", "<item page=\"12\">Correction</item>"})
        EXPECT_NE(xml.out.find(item), std::string::npos) << item << "\n" << xml.out;
    // The library must read back its own file after the bookmark section is appended.
    EXPECT_TRUE(checkpdf(pdf)); // the library reads its file again
    EXPECT_EQ(pdfnumpages(pdf), "12 Pages");
}

} // namespace
