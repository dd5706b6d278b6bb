// The file reader over small fixtures and over real files made at test time by independent tools.
#include "PDDict.h"
#include "PDFile.h"
#include "PDLimits.h"
#include "PDObject.h"
#include "PDValue.h"
#include "marqel32_reader.h"
#include "pdtest.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace
{

// Owns a fresh directory under the system temporary directory for one test, and deletes it along
// with everything written into it when the object goes out of scope.
class TempDir
{
  public:
    TempDir()
    {
        // mkdtemp replaces the trailing six X characters in place, so the pattern must live in a
        // writable buffer, which std::string::data() provides.
        std::string pattern = (fs::temp_directory_path() / "pdfread-XXXXXX").string();
        char* made = mkdtemp(pattern.data());
        if (made)
            path_ = made;
    }
    ~TempDir()
    {
        // The error_code overload of remove_all reports failure through ec instead of throwing,
        // and a destructor that throws during stack unwinding ends the program.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    // Every fixture path is built through this, so all files land inside the directory the
    // destructor removes.
    fs::path operator/(const std::string& name) const { return path_ / name; }

  private:
    fs::path path_;
};

// Binary mode keeps line ends exactly as written, so the offsets recorded in cross-reference
// tables stay true. The default mode truncates, so writing the same name again replaces the file.
// The path comes back as a string for the reader's C-string Open.
std::string Write(const fs::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    return path.string();
}

// The extra parentheses around the first iterator keep the declaration from being parsed as a
// function declaration.
std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Runs a program with an argument vector; gives its exit status and standard output.
int RunTool(const std::vector<std::string>& args, std::string* out = nullptr)
{
    // pipefd[0] is the read end the parent keeps; pipefd[1] is the write end that becomes the
    // child's standard output.
    int pipefd[2];
    if (pipe(pipefd) != 0)
        return -1;
    pid_t pid = fork();
    // Only the child runs this branch, since fork returns 0 there.
    if (pid == 0) {
        dup2(pipefd[1], 1);
        // Standard error goes to /dev/null so tool chatter stays out of the test output. If
        // /dev/null cannot be opened, the child keeps the inherited stream.
        int devnull = open("/dev/null", O_WRONLY);
        if (devnull >= 0)
            dup2(devnull, 2);
        close(pipefd[0]);
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        // Reached only when execvp fails. 127 is the shell's status for a command that could not
        // be run, and _exit skips the atexit handlers and stdio buffers inherited from the parent.
        _exit(127);
    }
    // The parent must close its copy of the write end, or the read loop below would never see end
    // of file, because a writer would stay open after the child exits.
    close(pipefd[1]);
    std::string text;
    char buf[4096];
    ssize_t n;
    // Collects everything the child writes until end of file. A read error also ends the loop,
    // keeping what arrived so far.
    while ((n = read(pipefd[0], buf, sizeof buf)) > 0)
        text.append(buf, static_cast<size_t>(n));
    close(pipefd[0]);
    int status = 0;
    // Reaps the child so its status is known and no zombie remains.
    waitpid(pid, &status, 0);
    if (out)
        *out = text;
    // A child ended by a signal gives -1, a value no exit status can take.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Assembles a PDF file object by object and records the offsets.
struct Pdf {
    // The file text so far; the offsets in at are indexes into it.
    std::string bytes;
    // Maps each object number to the byte offset of its "n 0 obj" line. Writing a number again
    // keeps only the latest offset, which is how tests model an incremental update.
    std::map<int, long> at;
    // Written between the parts of objects and the trailer; Entry ignores it and always ends
    // entries with CR LF.
    std::string eol = "\n";

    explicit Pdf(const std::string& header = "%PDF-1.4") { bytes = header + eol; }
    void Obj(int n, const std::string& body)
    {
        // The offset is taken before appending, so it points at the object's number, where a
        // cross-reference entry must point.
        at[n] = static_cast<long>(bytes.size());
        bytes += std::to_string(n) + " 0 obj" + eol + body + eol + "endobj" + eol;
    }
    // Builds one fixed-width entry of 20 bytes: a ten-digit offset, a blank, a five-digit
    // generation, a blank, the letter, then CR LF. Entry(9, 0, 'n') gives "0000000009 00000 n"
    // followed by CR LF.
    static std::string Entry(long offset, int generation, char letter)
    {
        char line[32];
        std::snprintf(line, sizeof line, "%010ld %05d %c\r\n", offset, generation, letter);
        return line;
    }
    // One subsection from 0 through the highest object, free entries where nothing was written.
    std::string Table(int upTo = -1) const
    {
        // upTo overrides the highest recorded number, and with no objects only entry 0 is written.
        // For OnePage the highest is 3, so the header reads "0 4" and four entries follow.
        int last = upTo >= 0 ? upTo : (at.empty() ? 0 : at.rbegin()->first);
        // Entry 0 heads the free list with generation 65535, as the PDF format requires.
        std::string t = "0 " + std::to_string(last + 1) + eol + Entry(0, 65535, 'f');
        for (int n = 1; n <= last; ++n)
            t += at.count(n) ? Entry(at.at(n), 0, 'n') : Entry(0, 0, 'f');
        return t;
    }
    long Finish(const std::string& table, const std::string& trailer, const std::string& afterTrailer = "\n")
    {
        // The table's offset is the current size, the byte where "xref" begins. It is written
        // after startxref and returned so a later revision can name it in /Prev.
        long xref = static_cast<long>(bytes.size());
        // afterTrailer sits between the trailer keyword and the dictionary, so a test can put the
        // dictionary on the keyword's own line.
        bytes += "xref" + eol + table + "trailer" + afterTrailer + trailer + eol + "startxref" + eol +
                 std::to_string(xref) + eol + "%%EOF" + eol;
        return xref;
    }
};

// A one-page document: catalog 1, pages 2, page 3.
Pdf OnePage()
{
    // Left unfinished so each test chooses its own table and trailer.
    Pdf pdf;
    pdf.Obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    pdf.Obj(2, "<< /Type /Pages /Kids [ 3 0 R ] /Count 1 >>");
    pdf.Obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [ 0 0 612 792 ] >>");
    return pdf;
}

// rc is Open's return value, error the code from Error() just after it, and err whatever Open
// printed to standard error.
struct Opened {
    int rc;
    int32_t error;
    std::string err;
};

Opened Open(PDFile& file, const std::string& path)
{
    // Standard error is captured around Open alone, so tests can compare the reader's diagnostics
    // word for word.
    testing::internal::CaptureStderr();
    int rc = file.Open(path.c_str(), 0);
    std::string err = testing::internal::GetCapturedStderr();
    return {rc, file.Error(), err};
}

Opened OpenBytes(PDFile& file, const TempDir& dir, const std::string& bytes)
{
    // Every call writes the same t.pdf in dir, replacing the previous case's bytes.
    return Open(file, Write(dir / "t.pdf", bytes));
}

// Reads a whole file the way the merge does: trailer, catalog, page tree, every object listed.
struct Whole {
    int rc = 0;
    int pages = -1;
    int objects = 0;
    int failures = 0;
    std::string err;
};

// Standard error is captured across the whole read, so err holds every diagnostic from opening,
// walking the pages and loading objects.
Whole ReadWhole(const std::string& path)
{
    Whole w;
    PDFile file;
    testing::internal::CaptureStderr();
    w.rc = file.Open(path.c_str(), 0);
    if (w.rc) {
        // The page count is taken only when the walk succeeds, so a failed walk leaves pages at
        // -1.
        if (file.ReadPages(file.m_pagesRoot))
            w.pages = file.PageCount();
        // Object 0 is never a real object, so counting starts at 1, and Size() bounds the loop.
        for (int32_t n = 1; n < file.Size(); ++n) {
            // A number counts as listed when the index holds a nonzero offset for it or it lives
            // in an object stream. A free entry has neither and is skipped.
            bool listed =
                (static_cast<size_t>(n) < file.m_index.size() && file.m_index[static_cast<size_t>(n)]) ||
                file.IsCompressed(n);
            if (!listed)
                continue;
            ++w.objects;
            // LoadObject hands back an object the caller owns and deletes below; a null result
            // counts as a failure.
            PDObject* obj = file.LoadObject(n);
            if (!obj)
                ++w.failures;
            delete obj;
        }
    }
    w.err = testing::internal::GetCapturedStderr();
    return w;
}

// Returns -2, which no page count takes, when qpdf exits nonzero or cannot be started (RunTool
// then reports 127). Otherwise it returns the number qpdf prints.
int QpdfPages(const std::string& path)
{
    std::string out;
    if (RunTool({"qpdf", "--show-npages", path}, &out) != 0)
        return -2;
    return std::atoi(out.c_str());
}

} // namespace

// Each header is written at byte zero of an otherwise valid file. A leading blank, a UTF-8 byte
// order mark before the header and a misspelled keyword must all be refused.
TEST(Reader, HeaderMustStandAtByteZero)
{
    TempDir dir;
    struct Case {
        std::string header;
        int rc;
        int32_t error;
    };
    const std::vector<Case> cases = {
        {"%PDF-1.4", 1, 0},        {"%PDF-1.7", 1, 0},
        {" %PDF-1.4", 0, eNotPdf}, {"\xEF\xBB\xBF%PDF-1.4", 0, eNotPdf},
        {"%PDX-1.4", 0, eNotPdf},
    };
    for (const Case& c : cases) {
        Pdf pdf(c.header);
        pdf.Obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
        pdf.Obj(2, "<< /Type /Pages /Kids [ ] /Count 0 >>");
        pdf.Finish(pdf.Table(), "<< /Size 3 /Root 1 0 R >>");
        PDFile file;
        Opened o = OpenBytes(file, dir, pdf.bytes);
        EXPECT_EQ(o.rc, c.rc) << c.header;
        EXPECT_EQ(o.error, c.error) << c.header;
        // Neither accepting nor refusing a header prints anything.
        EXPECT_EQ(o.err, "") << c.header;
        if (c.rc)
            EXPECT_TRUE(file.Version().Equals(c.header.substr(5, 3).c_str()));
        else
            EXPECT_EQ(file.Mode(), PDFile::eModeClosed);
    }
    PDFile file;
    // One PDFile object serves these three calls, each replacing the previous error. An empty file
    // counts as no PDF, and a missing file reports the system's ENOENT.
    EXPECT_EQ(OpenBytes(file, dir, "").error, eNotPdf);
    EXPECT_EQ(Open(file, (dir / "missing.pdf").string()).error, ENOENT);
    // An empty path is refused with eBadArg.
    EXPECT_EQ(file.Open("", 0), 0);
    EXPECT_EQ(file.Error(), eBadArg);
}

TEST(Reader, StartxrefPosition)
{
    TempDir dir;
    // The base file is finished once only to learn its table offset. body cuts it back to just
    // before startxref so each case can supply its own ending.
    Pdf base = OnePage();
    long xref = base.Finish(base.Table(), "<< /Size 4 /Root 1 0 R >>");
    std::string body = base.bytes.substr(0, base.bytes.rfind("startxref"));
    struct Case {
        std::string name;
        std::string tail;
        int rc;
        int32_t error;
        std::string err;
        bool complete = false; // nothing but padding and comments, its %%EOF among them, after the offset
    };
    const std::string x = std::to_string(xref);
    const std::string end = "startxref\n" + x + "\n%%EOF\n";
    std::string notes;
    // Each chunk is a 54-byte comment line ending in CR LF plus 40 NULs, 94 bytes in all. The loop
    // stops once within 100 bytes of kMaxTailBytes, so notes ends at least 6 bytes short of the
    // bound.
    while (notes.size() < static_cast<size_t>(kMaxTailBytes) - 100)
        notes += "% a note that a tool wrote after the end of the file\r\n" + std::string(40, '\0');
    // "(T)" marks where the file's path appears in a message; the loop below substitutes the real
    // path.
    const std::string scan = "error scanning xref position (T)\n";
    // Cases marked complete end with nothing but blanks, comments and Ctrl-Z after the offset. "no
    // %%EOF" and the cases with text after %%EOF still open but must report an incomplete last
    // revision. "one byte early" points at the LF before "xref", which the message shows as a dot.
    const std::vector<Case> cases = {
        {"CR LF", "startxref\r\n" + x + "\r\n%%EOF\r\n", 1, 0, "", true},
        {"LF", end, 1, 0, "", true},
        {"CR", "startxref\r" + x + "\r%%EOF\r", 1, 0, "", true},
        {"%%EOF on the offset's line", "startxref " + x + " %%EOF", 1, 0, "", true},
        {"zero", "startxref\n0\n%%EOF\n", 0, eNoXrefPos, scan},
        {"missing", "%%EOF\n", 0, eNoXrefPos, scan},
        {"no %%EOF", "startxref\n" + x + "\n% the end\n", 1, 0, ""},
        // Padding and comments, whatever they hold, are no part of the file.
        {"Ctrl-Z", end + "\x1A", 1, 0, "", true},
        {"Ctrl-Z before %%EOF", "startxref\n" + x + "\n\x1A%%EOF\x1A", 1, 0, "", true},
        {"comments %startxref, %9, %%EOF", end + "%startxref\n%9\n%%EOF\n", 1, 0, "", true},
        {"a comment holding startxref 9", end + "% startxref 9\n", 1, 0, "", true},
        {"startxref 0 in a comment after others", end + "% one\n% two\n% startxref 0\n", 1, 0, "", true},
        {"startxref in a comment on the offset's line", "startxref\n" + x + " % startxref 9\n%%EOF\n", 1, 0,
         "", true},
        {"%%EOF written twice", end + "%%EOF\r\n", 1, 0, "", true},
        {"a percent sign in a string before startxref", "(100%) startxref\n" + x + "\n%%EOF\n", 1, 0, "",
         true},
        {"a comment line longer than the window", end + std::string(2100, '%'), 1, 0, "", true},
        {"padding and comments up to the bound", end + notes, 1, 0, "", true},
        {"a comment line past the bound", end + std::string(static_cast<size_t>(kMaxTailBytes), '%'), 0,
         eNoXrefPos, scan},
        {"NULs past the bound", end + std::string(static_cast<size_t>(kMaxTailBytes), '\0'), 0, eNoXrefPos,
         scan},
        // Text that is no comment leaves the revision the reader reads, but not as the last one written.
        {"an object after %%EOF", end + "% a note\n7 0 obj\n", 1, 0, ""},
        {"a trailer after %%EOF", end + "%\ntrailer\n<< /Size 7 >>\n", 1, 0, ""},
        {"a page of HTML after %%EOF", end + "<html><body>Not found</body></html>\n", 1, 0, ""},
        {"one byte early", "startxref\n" + std::to_string(xref - 1) + "\n%%EOF\n", 0, eBadXref,
         "expect 'xref'\nfound .xref\n"},
        {"past the end", "startxref\n99999999\n%%EOF\n", 0, eNoXrefPos,
         "xref position 99999999 outside the file (T)\n"},
    };
    for (const Case& c : cases) {
        PDFile file;
        // Every case writes the shared body plus its own tail, so the table offset x stays valid.
        std::string path = Write(dir / "t.pdf", body + c.tail);
        Opened o = Open(file, path);
        EXPECT_EQ(o.rc, c.rc) << c.name;
        EXPECT_EQ(o.error, c.error) << c.name;
        std::string expected = c.err;
        // Replaces every "(T)", although each message here holds only one.
        for (size_t p; (p = expected.find("(T)")) != std::string::npos;)
            expected.replace(p, 3, "(" + path + ")");
        EXPECT_EQ(o.err, expected) << c.name;
        // Completeness is only checked for a file that opened.
        if (c.rc) {
            EXPECT_EQ(file.m_lastRevisionComplete, c.complete) << c.name;
        }
    }
    // A short file is searched whole.
    EXPECT_LT(base.bytes.size(), 2000u);
}

TEST(Reader, SubsectionsAndIncrementalUpdates)
{
    TempDir dir;
    Pdf pdf = OnePage();
    pdf.Obj(7, "(seven)");
    pdf.Obj(8, "(eight)");
    // Three subsections: 0 to 2, 3 alone, then 7 and 8. Numbers 4 to 6 appear in none, so the
    // index must hold 0 for them.
    std::string table = "0 3\n" + Pdf::Entry(0, 65535, 'f') + Pdf::Entry(pdf.at[1], 0, 'n') +
                        Pdf::Entry(pdf.at[2], 0, 'n') + "3\n1\n" + Pdf::Entry(pdf.at[3], 0, 'n') + "7 2\n" +
                        Pdf::Entry(pdf.at[7], 0, 'n') + Pdf::Entry(pdf.at[8], 0, 'n');
    // first is the first revision's table offset, which the update names in /Prev.
    long first = pdf.Finish(table, "<< /Size 9 /Root 1 0 R >>");
    PDFile file;
    ASSERT_EQ(OpenBytes(file, dir, pdf.bytes).rc, 1);
    // m_index holds an offset for each object number, and nonzero marks a listed object.
    for (int n : {1, 2, 3, 7, 8})
        EXPECT_NE(file.m_index[static_cast<size_t>(n)], 0) << n;
    for (int n : {4, 5, 6})
        EXPECT_EQ(file.m_index[static_cast<size_t>(n)], 0) << n;

    // The update lists 7 in use at a new offset and 8 as free; an /ID array stands before /Prev.
    pdf.Obj(7, "(seven again)");
    // Writing object 7 again appended a second copy after the first revision and moved at[7] to
    // it. The update's entry for 8 is free with generation 1.
    std::string update = "7 2\n" + Pdf::Entry(pdf.at[7], 0, 'n') + Pdf::Entry(0, 1, 'f');
    pdf.Finish(update, "<< /Size 9 /Root 1 0 R /ID [ <0102> <0304> ] /Prev " + std::to_string(first) + " >>");
    PDFile updated;
    Opened o = OpenBytes(updated, dir, pdf.bytes);
    ASSERT_EQ(o.rc, 1) << o.err;
    // The checks expect 7 from the newest revision, 8 still reading as the first revision wrote
    // it, and 3, listed only in the first revision, still found through /Prev.
    PDObject seven, eight, three;
    ASSERT_EQ(updated.ReadObject(seven, 7), 1);
    EXPECT_TRUE(seven.m_value->Text().Equals("(seven again)"));
    ASSERT_EQ(updated.ReadObject(eight, 8), 1);
    EXPECT_TRUE(eight.m_value->Text().Equals("(eight)"));
    EXPECT_EQ(updated.ReadObject(three, 3), 1);
    EXPECT_EQ(three.m_kind, PDObject::eKindPage);
}

TEST(Reader, TrailerForms)
{
    TempDir dir;
    struct Case {
        std::string name;
        std::string trailer;
        std::string afterKeyword;
        int rc;
        int32_t error;
        std::string err;
    };
    // "same line" puts "<<" right after "trailer" with no blank. "root is no catalog" opens with
    // only the note that the pages root was not found. "missing catalog" names object 4, which the
    // table of 0 to 3 leaves out. "no dictionary" is refused with eBadXref and prints nothing.
    const std::vector<Case> cases = {
        {"next line", "<< /Size 4 /Root 1 0 R >>", "\n", 1, 0, ""},
        {"same line", "<< /Size 4 /Root 1 0 R >>", "", 1, 0, ""},
        {"same line with blank", "<< /Size 4 /Root 1 0 R >>", " ", 1, 0, ""},
        {"no root", "<< /Size 4 >>", "\n", 0, eBadXref, "could not scan trailer information (T)\n"},
        {"no size", "<< /Root 1 0 R >>", "\n", 0, eBadXref, "could not scan trailer information (T)\n"},
        {"size beyond the file", "<< /Size 99999999 /Root 1 0 R >>", "\n", 0, eBadXref,
         "trailer /Size 99999999 exceeds the file size (T)\n"},
        {"encrypted", "<< /Size 4 /Root 1 0 R /Encrypt 9 0 R >>", "\n", 0, eEncrypted,
         "encrypted file not supported (T)\n"},
        {"root is no catalog", "<< /Size 4 /Root 2 0 R /Info 3 0 R >>", "\n", 1, 0, "pages root not found\n"},
        {"missing catalog", "<< /Size 5 /Root 4 0 R >>", "\n", 0, eUnreadable, "cannot read catalog (T)\n"},
        {"no dictionary", "[ 1 2 ]", "\n", 0, eBadXref, ""},
    };
    for (const Case& c : cases) {
        Pdf pdf = OnePage();
        pdf.Finish(pdf.Table(), c.trailer, c.afterKeyword);
        PDFile file;
        std::string path = Write(dir / "t.pdf", pdf.bytes);
        Opened o = Open(file, path);
        EXPECT_EQ(o.rc, c.rc) << c.name;
        EXPECT_EQ(o.error, c.error) << c.name;
        std::string expected = c.err;
        // Only the first "(T)" is replaced, since no message here holds two.
        if (size_t p = expected.find("(T)"); p != std::string::npos)
            expected.replace(p, 3, "(" + path + ")");
        EXPECT_EQ(o.err, expected) << c.name;
    }
}

TEST(Reader, CatalogEntries)
{
    TempDir dir;
    Pdf pdf;
    // /Pages is a dictionary written inside the catalog rather than a reference, and /Outlines
    // names object 4, which the file never writes.
    pdf.Obj(1, "<< /Type /Catalog /Pages << /Type /Pages >> /Outlines 4 0 R >>");
    pdf.Finish(pdf.Table(), "<< /Size 2 /Root 1 0 R >>");
    PDFile file;
    Opened o = OpenBytes(file, dir, pdf.bytes);
    EXPECT_EQ(o.rc, 1);
    // A root written in the catalog itself is no reference, but it is found.
    EXPECT_EQ(o.err.find("pages root not found\n"), std::string::npos) << o.err;

    Pdf named;
    // Only 1 to 3 are written, but the catalog's entries must still give their numbers. /Dests
    // comes from inside the names dictionary 3, and /Info in the trailer also names 3.
    named.Obj(1, "<< /Type /Catalog /Pages 2 0 R /Outlines 5 0 R /Names 3 0 R /AcroForm 6 0 R "
                 "/ViewerPreferences 7 0 R /Threads 8 0 R >>");
    named.Obj(2, "<< /Type /Pages /Kids [ ] /Count 0 >>");
    named.Obj(3, "<< /Dests 4 0 R >>");
    named.Finish(named.Table(), "<< /Size 9 /Root 1 0 R /Info 3 0 R >>");
    PDFile withNames;
    o = OpenBytes(withNames, dir, named.bytes);
    ASSERT_EQ(o.rc, 1) << o.err;
    EXPECT_EQ(withNames.m_pagesRoot, 2);
    EXPECT_EQ(withNames.m_outlines, 5);
    EXPECT_EQ(withNames.m_dests, 4);
    EXPECT_EQ(withNames.m_form, 6);
    EXPECT_EQ(withNames.m_viewerPrefs, 7);
    EXPECT_EQ(withNames.m_threads, 8);
    EXPECT_EQ(withNames.m_info, 3);
    // The opened file carries a positive serial, which must be one below what NextSerial returns
    // now.
    EXPECT_GT(withNames.Serial(), 0);
    EXPECT_EQ(withNames.Serial(), PDFile::NextSerial() - 1);
}

TEST(Reader, EntryLetters)
{
    TempDir dir;
    Pdf pdf = OnePage();
    pdf.Obj(4, "(four)");
    std::string table = pdf.Table();
    // The last " n" entry is object 4's, since Table lists numbers in order. Changing its letter
    // to x still lets the file open, but sets eBadXref and leaves object 4 unreadable.
    table.replace(table.rfind(" n\r\n"), 4, " x\r\n");
    pdf.Finish(table, "<< /Size 5 /Root 1 0 R >>");
    PDFile file;
    Opened o = OpenBytes(file, dir, pdf.bytes);
    EXPECT_EQ(o.rc, 1);
    EXPECT_EQ(o.error, eBadXref);
    PDObject four;
    EXPECT_EQ(file.ReadObject(four, 4), 0);
}

TEST(Reader, ObjectNumbersAndKinds)
{
    TempDir dir;
    Pdf pdf = OnePage();
    pdf.Obj(13, "<< /Type /PagesX >>");
    // Table(13) writes entries 0 to 13, with 4 to 12 free.
    std::string table = pdf.Table(13);
    // Entry 12 points at object 13.
    std::string entry13 = Pdf::Entry(pdf.at[13], 0, 'n');
    // Starts from object 3's entry and finds the next free one, entry 4. The loop then steps over
    // eight more free entries to reach entry 12.
    size_t p = table.find(Pdf::Entry(0, 0, 'f'), table.find(Pdf::Entry(pdf.at[3], 0, 'n')));
    for (int n = 4; n < 12; ++n)
        p = table.find(Pdf::Entry(0, 0, 'f'), p + 1);
    // Entry 12 now carries object 13's offset, so reading 12 lands on a "13 0 obj" header. Both
    // entries are 20 bytes, so the table keeps its size.
    table.replace(p, entry13.size(), entry13);
    pdf.Finish(table, "<< /Size 14 /Root 1 0 R >>");
    PDFile file;
    ASSERT_EQ(OpenBytes(file, dir, pdf.bytes).rc, 1);
    PDObject h;
    testing::internal::CaptureStderr();
    EXPECT_EQ(file.ReadObject(h, 12), 0);
    // The message names both the number asked for and the number found.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Read failed for id 12\nfound 13\n");
    // A read that failed is remembered: asked again, it fails without a word (a walk may list the
    // object thousands of times).
    testing::internal::CaptureStderr();
    EXPECT_EQ(file.LoadObject(12), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // /PagesX is neither /Pages nor /Page, so the object reads as other.
    EXPECT_EQ(file.ReadObject(h, 13), 1);
    EXPECT_EQ(h.m_kind, PDObject::eKindOther);
    EXPECT_EQ(file.ReadObject(h, 2), 1);
    EXPECT_EQ(h.m_kind, PDObject::eKindPages);
    EXPECT_EQ(h.m_number, 2);
    EXPECT_EQ(file.ReadObject(h, 99), 0);
    // PDTypeKind gives 0 for /Pages and 1 for /Page. A longer name such as /PagesX, or an empty
    // one, gives 2.
    EXPECT_EQ(PDTypeKind("/Pages"), 0);
    EXPECT_EQ(PDTypeKind("/Page"), 1);
    EXPECT_EQ(PDTypeKind("/PagesX"), 2);
    EXPECT_EQ(PDTypeKind(""), 2);
}

// The reader takes a file in windows of a few hundred bytes: numbers, references, names (with an
// escape), words, blank runs and strings read the same wherever a window ends in them.
TEST(Reader, TokensAcrossTheWindowEdges)
{
    TempDir dir;
    // "#43" in the name is a PDF hex escape, so the name must read back as /AbCdefgh.
    const std::string tail = "/Num 1234567 /Ref 12 0 R /Name /Ab#43defgh /Word true /Blank      7 "
                             "/Arr [ 10 20 30 ] /Str (a string) >>";
    // Growing the padding string one byte per pass moves every token of the tail across the window
    // edges one byte at a time.
    for (size_t pad = 200; pad <= 300; ++pad) {
        Pdf pdf = OnePage();
        pdf.Obj(4, "<< /Pad (" + std::string(pad, 'p') + ") " + tail);
        pdf.Finish(pdf.Table(), "<< /Size 5 /Root 1 0 R >>");
        PDFile file;
        ASSERT_EQ(OpenBytes(file, dir, pdf.bytes).rc, 1) << pad;
        PDObject h;
        ASSERT_EQ(file.ReadObject(h, 4), 1) << pad;
        const PDValue* v = h.m_value;
        ASSERT_NE(v->Find("/Num"), nullptr) << pad;
        EXPECT_EQ(v->Find("/Num")->Number(), 1234567) << pad;
        EXPECT_TRUE(v->Find("/Ref")->IsRef()) << pad;
        EXPECT_EQ(v->Find("/Ref")->Number(), 12) << pad;
        EXPECT_TRUE(v->Find("/Name")->Text().Equals("/AbCdefgh")) << pad;
        EXPECT_TRUE(v->Find("/Word")->Text().Equals("true")) << pad;
        EXPECT_EQ(v->Find("/Blank")->Number(), 7) << pad;
        // For an array, m_number holds the element count, 3 here.
        EXPECT_EQ(v->Find("/Arr")->m_number, 3) << pad;
        EXPECT_TRUE(v->Find("/Str")->Text().Equals("(a string)")) << pad;
        // The string's text keeps its parentheses, hence pad plus 2.
        EXPECT_EQ(v->Find("/Pad")->Text().Length(), static_cast<int32_t>(pad) + 2) << pad;
    }
}

// The file is read in blocks of 16 KB: a table whose lines fall across a block's edge at every byte of
// a line reads as one that lies inside a block, with every end an entry may have: CR LF, LF, or a blank
// and LF or CR.
TEST(Reader, CrossReferenceLinesAcrossTheBlockEdge)
{
    TempDir dir;
    constexpr long kEdge = 16 * 1024;
    // Each eol replaces the CR LF of every entry, so entries are 20 bytes with two-byte ends and
    // 19 with "\n".
    for (const std::string eol : {"\r\n", "\n", " \n", " \r"}) {
        // Shifts 0 to 44 move the table section across the edge one byte at a time.
        for (long shift = 0; shift <= 44; ++shift) {
            Pdf pdf = OnePage();
            pdf.Obj(5, "(five)");
            // Padding brings the table's start to `shift` bytes before the edge.
            const long pad = kEdge - shift - static_cast<long>(pdf.bytes.size()) - 18;
            pdf.Obj(4, "(" + std::string(static_cast<size_t>(pad), 'p') + ")");
            ASSERT_EQ(static_cast<long>(pdf.bytes.size()), kEdge - shift);
            std::string table = pdf.Table();
            // Advancing past the inserted end keeps the search from revisiting it.
            for (size_t at = 0; (at = table.find("\r\n", at)) != std::string::npos; at += eol.size())
                table.replace(at, 2, eol);
            pdf.Finish(table, "<< /Size 6 /Root 1 0 R >>");
            PDFile file;
            Opened o = OpenBytes(file, dir, pdf.bytes);
            ASSERT_EQ(o.rc, 1) << shift << o.err;
            for (int n : {1, 2, 3, 4, 5})
                EXPECT_EQ(file.m_index[static_cast<size_t>(n)], pdf.at[n])
                    << "object " << n << ", shift " << shift;
            PDObject five;
            ASSERT_EQ(file.ReadObject(five, 5), 1) << shift;
            EXPECT_TRUE(five.m_value->Text().Equals("(five)")) << shift;
        }
    }
}

// A table of two thousand entries crosses two edges of the reader's 16 KB blocks; moved a byte at a time
// over two entries' width, each of its entries falls across an edge at every byte. Read through the
// blocks it gives what the file read whole into memory gives, object by object, and the reading in
// place finds every page whole.
TEST(Reader, LongTableAcrossTheBlockEdgesReadsAsTheWholeFile)
{
    TempDir dir;
    // 2000 entries of 19 or 20 bytes make a table of about 38 to 40 KB, more than two 16 KB
    // blocks.
    constexpr int kPages = 40, kObjects = 2000;
    constexpr long kBlock = 16 * 1024;
    for (const std::string eol : {"\r\n", " \n"}) {
        for (size_t shift = 0; shift < 40; ++shift) {
            // The header's comment line grows by shift bytes, moving everything after it, table
            // included, one byte per pass. Forty shifts span two 20-byte entries.
            Pdf pdf("%PDF-1.4\n%" + std::string(shift, 'p'));
            std::string kids;
            for (int n = 3; n < 3 + kPages; ++n)
                kids += std::to_string(n) + " 0 R ";
            pdf.Obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
            pdf.Obj(2, "<< /Type /Pages /Kids [ " + kids + "] /Count " + std::to_string(kPages) + " >>");
            for (int n = 3; n < 3 + kPages; ++n)
                pdf.Obj(n, "<< /Type /Page /Parent 2 0 R /MediaBox [ 0 0 612 792 ] >>");
            for (int n = 3 + kPages; n < kObjects; ++n)
                pdf.Obj(n, "(" + std::to_string(n) + ")");
            std::string table = pdf.Table();
            for (size_t at = 0; (at = table.find("\r\n", at)) != std::string::npos; at += eol.size())
                table.replace(at, 2, eol);
            const long xref = pdf.Finish(table, "<< /Size " + std::to_string(kObjects) + " /Root 1 0 R >>");
            // The table's start and end must fall at least two block numbers apart, so it really
            // crosses two edges.
            ASSERT_GE((xref + static_cast<long>(table.size())) / kBlock, xref / kBlock + 2);
            const std::string path = Write(dir / "t.pdf", pdf.bytes);
            SCOPED_TRACE("shift " + std::to_string(shift) + ", line end of " + std::to_string(eol.size()));

            PDFile blocks, whole;
            ASSERT_EQ(Open(blocks, path).rc, 1);
            testing::internal::CaptureStderr();
            // The in-memory open reads the file whole and is the reference the block reader's
            // index must match entry for entry.
            ASSERT_EQ(whole.Open(path.c_str(), PDFile::eOpenInMemory), 1);
            testing::internal::GetCapturedStderr();
            ASSERT_EQ(blocks.m_index, whole.m_index);
            for (int n = 1; n < kObjects; ++n)
                ASSERT_EQ(blocks.m_index[static_cast<size_t>(n)], pdf.at[n]) << "object " << n;
            // Objects from 43 on hold their own number as a string, so each read can be checked by
            // content.
            for (int n = 3 + kPages; n < kObjects; ++n) {
                PDObject a, b;
                ASSERT_EQ(blocks.ReadObject(a, n), 1) << n;
                ASSERT_EQ(whole.ReadObject(b, n), 1) << n;
                ASSERT_TRUE(a.m_value->Text().Equals(("(" + std::to_string(n) + ")").c_str())) << n;
                ASSERT_TRUE(b.m_value->Text().Equals(("(" + std::to_string(n) + ")").c_str())) << n;
            }
            // Both readers must find all 40 pages through the page tree.
            ASSERT_EQ(blocks.ReadPageTree(), 1);
            ASSERT_EQ(whole.ReadPageTree(), 1);
            EXPECT_EQ(blocks.PageCount(), kPages);
            EXPECT_EQ(whole.PageCount(), kPages);

            testing::internal::CaptureStderr();
            // read_document runs on the same file; its whole and declared counts must both be 40
            // and its last revision complete.
            const marqel32::Reading reading = marqel32::read_document(path);
            testing::internal::GetCapturedStderr();
            EXPECT_EQ(reading.whole, kPages);
            EXPECT_EQ(reading.declared, kPages);
            EXPECT_TRUE(reading.lastRevisionComplete);
        }
    }
}

// The page check passes over the entries of a long table that the reader read in their usual form,
// and scans every other byte: a table whose entries are all plain, and one whose middle entry the
// reader takes with a "(" after its letter, which begins a string in the text, declare what the text
// alone declares.
TEST(Reader, EntriesOfALongTableDeclareWhatTheTextDoes)
{
    TempDir dir;
    // 4000 entries of 20 bytes make about 80 KB.
    constexpr int kObjects = 4000; // a table of 80 KB
    for (const bool paren : {false, true}) {
        Pdf pdf = OnePage();
        for (int n = 4; n < kObjects; ++n)
            pdf.Obj(n, "<< /N " + std::to_string(n) + " >>");
        std::string table = pdf.Table();
        if (paren) {
            // Targets the entry of object 2000, the middle one.
            const std::string entry = Pdf::Entry(pdf.at[kObjects / 2], 0, 'n');
            const std::size_t at = table.find(entry);
            ASSERT_NE(at, std::string::npos);
            // Keeps the first 18 bytes (offset, blank, generation, blank, letter) and puts " ("
            // and CR LF after the letter, so the entry grows from 20 to 22 bytes.
            table.replace(at, entry.size(), entry.substr(0, 18) + " (\r\n");
        }
        pdf.Finish(table, "<< /Size " + std::to_string(kObjects) + " /Root 1 0 R >>");
        const std::string path = Write(dir / "t.pdf", pdf.bytes);
        SCOPED_TRACE(paren ? "an entry with a string's start" : "plain entries");
        testing::internal::CaptureStderr();
        const marqel32::Reading reading = marqel32::read_document(path);
        testing::internal::GetCapturedStderr();
        // In both forms the page tree yields its one page.
        ASSERT_EQ(reading.whole, 1);
        // The declared count must match what declared_pages finds in the bytes alone: 1 for plain
        // entries and -1 once the entry holds a string's start.
        EXPECT_EQ(reading.declared, marqel32::declared_pages(pdf.bytes));
        EXPECT_EQ(reading.declared, paren ? -1 : 1);
    }
}

TEST(Reader, IndirectLength)
{
    TempDir dir;
    Pdf pdf = OnePage();
    // Object 4's /Length names object 5, which holds 7, the length of "abcdefg".
    pdf.Obj(4, "<< /Length 5 0 R >>\nstream\nabcdefg\nendstream");
    pdf.Obj(5, "7");
    // Object 6 names object 9, which the table of 0 to 8 does not list. Object 7 names object 8,
    // which holds a name.
    pdf.Obj(6, "<< /Length 9 0 R >>\nstream\nxyz\nendstream");
    pdf.Obj(7, "<< /Length 8 0 R >>\nstream\nxyz\nendstream");
    pdf.Obj(8, "/NotANumber");
    pdf.Finish(pdf.Table(), "<< /Size 10 /Root 1 0 R >>");
    PDFile file;
    ASSERT_EQ(OpenBytes(file, dir, pdf.bytes).rc, 1);
    PDObject h;
    ASSERT_EQ(file.ReadObject(h, 4), 1);
    EXPECT_EQ(h.m_value->StreamSize(), 7);
    // After the read, the indirect length has been replaced by the integer it resolved to.
    EXPECT_TRUE(h.m_value->GetVal(eKeyLength)->IsInt());
    EXPECT_EQ(h.m_value->GetVal(eKeyLength)->Number(), 7);

    testing::internal::CaptureStderr();
    ASSERT_EQ(file.ReadObject(h, 6), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "error reading Length object\n");
    // With the length unresolved, the data runs to endstream and takes the LF before it: "xyz"
    // plus LF, 4 bytes, which becomes the new /Length.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(h.m_value->StreamData()), 4), "xyz\n");
    EXPECT_EQ(h.m_value->GetVal(eKeyLength)->Number(), 4);

    testing::internal::CaptureStderr();
    ASSERT_EQ(file.ReadObject(h, 7), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Length object does not contain number\n");
}

TEST(Reader, OpenFlags)
{
    TempDir dir;
    Pdf pdf = OnePage();
    pdf.Obj(4, "<< /Length 3 >>\nstream\nabc\nendstream");
    pdf.Finish(pdf.Table(), "<< /Size 5 /Root 1 0 R >>");
    std::string path = Write(dir / "t.pdf", pdf.bytes);
    // The plain open, the in-memory open and the open that skips streams must each give the one
    // page and load object 4.
    for (int32_t flags : {0, int32_t(PDFile::eOpenInMemory), int32_t(PDFile::eOpenSkipStreams)}) {
        PDFile file;
        ASSERT_EQ(file.Open(path.c_str(), flags), 1) << flags;
        ASSERT_EQ(file.ReadPages(file.m_pagesRoot), 1) << flags;
        EXPECT_EQ(file.PageCount(), 1) << flags;
        PDObject* stream = file.LoadObject(4);
        ASSERT_NE(stream, nullptr) << flags;
        // Only eOpenSkipStreams loads the object without its stream data.
        EXPECT_EQ(stream->m_value->HasStream(), flags != PDFile::eOpenSkipStreams) << flags;
        delete stream;
    }
}

TEST(Reader, DiagnosticsStayOnOneLine)
{
    TempDir dir;
    Pdf pdf;
    // The catalog holds a string where a key belongs, and the string holds a newline.
    pdf.Obj(1, "<< /Type /Catalog (two\nlines) >>");
    pdf.Finish(pdf.Table(), "<< /Size 2 /Root 1 0 R >>");
    PDFile file;
    Opened o = OpenBytes(file, dir, pdf.bytes);
    EXPECT_EQ(o.rc, 1);
    // The newline inside the quoted token shows as a dot, so the message stays on one line. The
    // open still succeeds.
    EXPECT_EQ(o.err, "error parsing dictionary, key expected ((two.lines))\npages root not found\n");
}

TEST(Reader, TraceOfAOneObjectFile)
{
    TempDir dir;
    Pdf pdf;
    // The catalog has no /Pages, so an open succeeds with the single note that the pages root was
    // not found.
    pdf.Obj(1, "<< /Type /Catalog >>");
    pdf.Finish(pdf.Table(), "<< /Size 2 /Root 1 0 R >>");
    std::string path = Write(dir / "one.pdf", pdf.bytes);
    PDFile quiet;
    Opened o = Open(quiet, path);
    EXPECT_EQ(o.rc, 1);
    EXPECT_EQ(o.err, "pages root not found\n");

    // Setting PDF_TEST before the open makes the reader print each token it takes. Unsetting it
    // right after keeps later opens quiet.
    setenv("PDF_TEST", "1", 1);
    PDFile traced;
    o = Open(traced, path);
    unsetenv("PDF_TEST");
    EXPECT_EQ(o.rc, 1);
    // The trace lists the trailer's tokens, then startxref and its offset, then the catalog's
    // tokens down to endobj, followed by the usual note.
    EXPECT_EQ(o.err, "GetToken: 9 <<\n"
                     "GetToken: 4 /Size\n"
                     "GetToken: 0 2\n"
                     "GetToken: 4 /Root\n"
                     "GetToken: 1 1\n"
                     "GetToken: 10 >>\n"
                     "GetToken: 3 startxref\n"
                     "GetToken: 2 1\n"
                     "GetToken: 9 <<\n"
                     "GetToken: 4 /Type\n"
                     "GetToken: 4 /Catalog\n"
                     "GetToken: 10 >>\n"
                     "GetToken: 3 endobj\n"
                     "pages root not found\n");
}

TEST(Reader, HostileStructures)
{
    TempDir dir;
    struct Case {
        std::string name;
        std::string bytes;
        int rc;
        std::string errPart;
    };
    std::vector<Case> cases;
    {
        // A /Prev chain that comes back to itself ends.
        Pdf pdf = OnePage();
        // Taken before Finish, this is the offset Finish gives the table, so /Prev points the
        // table at itself.
        long xref = static_cast<long>(pdf.bytes.size());
        pdf.Finish(pdf.Table(), "<< /Size 4 /Root 1 0 R /Prev " + std::to_string(xref) + " >>");
        // The open still succeeds, and the message names the offset the chain returns to.
        cases.push_back({"prev loop", pdf.bytes, 1, "cross-reference chain loops back to offset"});
    }
    {
        Pdf pdf = OnePage();
        pdf.Finish(pdf.Table(), "<< /Size 4 /Root 1 0 R /Prev 999999 >>");
        cases.push_back({"prev outside", pdf.bytes, 0, "cross-reference offset 999999 outside the file"});
    }
    {
        Pdf pdf = OnePage();
        // One subsection claims two billion entries while only entry 0 follows; the open must
        // refuse it.
        pdf.Finish("0 2000000000\n" + Pdf::Entry(0, 65535, 'f'), "<< /Size 4 /Root 1 0 R >>");
        cases.push_back({"huge count", pdf.bytes, 0, "cross-reference subsection 0 2000000000 too large"});
    }
    {
        Pdf pdf = OnePage();
        std::string table = pdf.Table();
        // Object 3's 20-byte entry is replaced by one pointing far past the end. The file still
        // opens, and the message names object 3.
        table.replace(table.find(Pdf::Entry(pdf.at[3], 0, 'n')), 20, Pdf::Entry(88888888, 0, 'n'));
        pdf.Finish(table, "<< /Size 4 /Root 1 0 R >>");
        cases.push_back({"entry outside", pdf.bytes, 1, "object 3 lies outside the file"});
    }
    {
        Pdf pdf = OnePage();
        std::string table = pdf.Table();
        // Dropping the last 20 bytes removes object 3's entry, so the "0 4" subsection finds only
        // three entries and the open fails.
        pdf.Finish(table.substr(0, table.size() - 20), "<< /Size 4 /Root 1 0 R >>");
        std::string cut = pdf.bytes;
        cases.push_back({"table missing entries", cut, 0, "cross-reference table cut short"});
    }
    {
        Pdf pdf;
        // 300 unclosed brackets in the catalog exceed the nesting depth of 100 named in the
        // message.
        pdf.Obj(1, "<< /Type /Catalog /Pages 2 0 R /A " + std::string(300, '[') + " >>");
        pdf.Finish(pdf.Table(), "<< /Size 2 /Root 1 0 R >>");
        cases.push_back({"deep nesting", pdf.bytes, 0, "nesting deeper than 100"});
    }
    for (const Case& c : cases) {
        PDFile file;
        Opened o = OpenBytes(file, dir, c.bytes);
        EXPECT_EQ(o.rc, c.rc) << c.name << ": " << o.err;
        // Each case checks for a fragment of the message rather than the whole text.
        EXPECT_NE(o.err.find(c.errPart), std::string::npos) << c.name << ": " << o.err;
    }
}

TEST(Reader, PageTreeWalk)
{
    TempDir dir;
    struct Case {
        std::string name;
        std::vector<std::pair<int, std::string>> objects;
        int rc;
        int pages;
        std::string errPart;
    };
    // In "two levels", object 4's /Kids is a reference to the array object 6, and object 5, which
    // has no /Type, counts as a page, giving pages 5, 7 and 3. A -1 in the pages column marks a
    // case whose count is not checked.
    const std::vector<Case> cases = {
        {"two levels",
         {{2, "<< /Type /Pages /Kids [ 4 0 R 3 0 R ] /Count 3 >>"},
          {3, "<< /Type /Page /Parent 2 0 R >>"},
          {4, "<< /Type /Pages /Kids 6 0 R /Count 2 /Parent 2 0 R >>"},
          {5, "<< /Parent 4 0 R >>"},
          {6, "[ 5 0 R 7 0 R ]"},
          {7, "<< /Type /Page /Parent 4 0 R >>"}},
         1,
         3,
         ""},
        {"kid is its parent",
         {{2, "<< /Type /Pages /Kids [ 2 0 R 3 0 R ] /Count 1 >>"}, {3, "<< /Type /Page /Parent 2 0 R >>"}},
         1,
         1,
         "object id recursion in /Pages object 2\n"},
        {"kid leads back to the root",
         {{2, "<< /Type /Pages /Kids [ 4 0 R ] /Count 1 >>"},
          {4, "<< /Type /Pages /Kids [ 2 0 R ] /Count 1 >>"}},
         0,
         -1,
         "page tree loops back to object 2\n"},
        {"a dictionary typed as another kind of object, without /Kids or /Contents, is no page",
         {{2, "<< /Type /Pages /Kids [ 3 0 R 4 0 R ] /Count 1 >>"},
          {3, "<< /Type /Font >>"},
          {4, "<< /Type /Page /Parent 2 0 R >>"}},
         1,
         1,
         ""},
        {"a dictionary of no /Type without /Kids is a page",
         {{2, "<< /Type /Pages /Kids [ 3 0 R ] /Count 1 >>"}, {3, "<< /Parent 2 0 R >>"}},
         1,
         1,
         ""},
        {"a kid that is no dictionary",
         {{2, "<< /Type /Pages /Kids [ 3 0 R ] /Count 1 >>"}, {3, "42"}},
         0,
         -1,
         "page or pages expected\n"},
        {"a kid that names an array object is neither a page nor a node",
         {{2, "<< /Type /Pages /Kids [ 3 0 R ] /Count 1 >>"},
          {3, "[ 4 0 R ]"},
          {4, "<< /Type /Page /Parent 2 0 R >>"}},
         0,
         0,
         "page or pages expected\n"},
        {"an empty pages node holds no page, the /Kids of a page with contents are not followed",
         {{2, "<< /Type /Pages /Kids [ 4 0 R 3 0 R ] /Count 1 >>"},
          {3, "<< /Type /Page /Parent 2 0 R /Contents [ ] /Kids [ 5 0 R 5 0 R ] >>"},
          {4, "<< /Type /Pages /Parent 2 0 R /Kids [ ] /Count 0 >>"},
          {5, "<< /Type /Page /Parent 3 0 R >>"}},
         1,
         1,
         ""},
        {"a /Type /Page with kids and no /Contents is a node",
         {{2, "<< /Type /Pages /Kids [ 3 0 R ] /Count 2 >>"},
          {3, "<< /Type /Page /Parent 2 0 R /Kids [ 5 0 R 5 0 R ] >>"},
          {5, "<< /Type /Page /Parent 3 0 R >>"}},
         1,
         2,
         ""},
        {"the walk counts the pages whatever the root's /Count",
         {{2, "<< /Type /Pages /Kids [ 3 0 R ] /Count /X >>"}, {3, "<< /Type /Page /Parent 2 0 R >>"}},
         1,
         1,
         ""},
        {"a root without kids holds no page",
         {{2, "<< /Type /Pages /Count 0 >>"}},
         1,
         0,
         "pages object without kids\n"},
        {"kid not a reference",
         {{2, "<< /Type /Pages /Kids [ 5 ] /Count 1 >>"}},
         0,
         -1,
         "Reference expected for Kid entry\n"},
        {"kid unreadable",
         {{2, "<< /Type /Pages /Kids [ 9 0 R ] /Count 1 >>"}},
         0,
         -1,
         "cannot read pages object 9\ncannot read kid of 2\n"},
    };
    for (const Case& c : cases) {
        Pdf pdf;
        pdf.Obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
        for (const auto& [n, body] : c.objects)
            pdf.Obj(n, body);
        pdf.Finish(pdf.Table(), "<< /Size 10 /Root 1 0 R >>");
        PDFile file;
        ASSERT_EQ(OpenBytes(file, dir, pdf.bytes).rc, 1) << c.name;
        testing::internal::CaptureStderr();
        int rc = file.ReadPages(file.m_pagesRoot);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(rc, c.rc) << c.name;
        if (c.pages >= 0) {
            EXPECT_EQ(file.PageCount(), c.pages) << c.name;
        }
        // Searching for an empty fragment always matches at 0, so cases without a fragment are
        // checked by the exact empty comparison below.
        EXPECT_NE(err.find(c.errPart), std::string::npos) << c.name << ": " << err;
        if (c.errPart.empty()) {
            EXPECT_EQ(err, "") << c.name;
        }
    }
    Pdf pdf = OnePage();
    pdf.Finish(pdf.Table(), "<< /Size 4 /Root 1 0 R >>");
    PDFile file;
    ASSERT_EQ(OpenBytes(file, dir, pdf.bytes).rc, 1);
    // ReadPages is given the pages root's number directly here.
    ASSERT_EQ(file.ReadPages(2), 1);
    EXPECT_EQ(file.GetPageId(0), 3);
    testing::internal::CaptureStderr();
    // Page indexes start at 0, so with one page, index 1 is out of range. GetPageId returns 0,
    // prints the message and sets eBadArg.
    EXPECT_EQ(file.GetPageId(1), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "PDArr: index out of range\n");
    EXPECT_EQ(file.Error(), eBadArg);
}

TEST(Reader, CrossReferenceAndObjectStreamsByHand)
{
    TempDir dir;
    // Objects 4 and 5 live in object stream 6; a classic table lists 1 to 3 and 6 and points with
    // /XRefStm at an uncompressed cross-reference stream (widths 1 4 2) that lists 4 and 5.
    Pdf pdf;
    pdf.Obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    pdf.Obj(2, "<< /Type /Pages /Kids [ 4 0 R 5 0 R ] /Count 2 >>");
    std::string members =
        "<< /Type /Page /Parent 2 0 R >> << /Type /Page /Parent 2 0 R /Group << /Type /Group >> >>";
    // The header pairs each object number with an offset counted from /First: object 4 at 0, and
    // object 5 at 32, because the first member "<< /Type /Page /Parent 2 0 R >>" is 31 bytes
    // followed by a blank.
    std::string header = "4 0 5 32 ";
    // /First is the header's size, 9 bytes, and /Length covers the header and the members.
    pdf.Obj(6, "<< /Type /ObjStm /N 2 /First " + std::to_string(header.size()) + " /Length " +
                   std::to_string(header.size() + members.size()) + " >>\nstream\n" + header + members +
                   "\nendstream");
    // /Index [ 4 2 ] below assigns these two rows, built from object 6 with indexes 0 and 1, to
    // objects 4 and 5.
    std::string rows = pdtest::XrefRow(2, 6, 0) + pdtest::XrefRow(2, 6, 1);
    // stmAt is the offset of object 7, the cross-reference stream that /XRefStm names.
    long stmAt = static_cast<long>(pdf.bytes.size());
    pdf.Obj(7, "<< /Type /XRef /Size 7 /W [ 1 4 2 ] /Index [ 4 2 ] /Length " + std::to_string(rows.size()) +
                   " >>\nstream\n" + rows + "\nendstream");
    // Object 7 is dropped from the builder's map. The hand-built table below leaves it out too, so
    // only /XRefStm leads to it.
    pdf.at.erase(7);
    // Subsection "0 4" lists 1 and 2 and marks 3 free, and "6 1" lists the object stream. Objects
    // 4 and 5 are found only through /XRefStm.
    std::string table = "0 4\n" + Pdf::Entry(0, 65535, 'f') + Pdf::Entry(pdf.at[1], 0, 'n') +
                        Pdf::Entry(pdf.at[2], 0, 'n') + Pdf::Entry(0, 0, 'f') + "6 1\n" +
                        Pdf::Entry(pdf.at[6], 0, 'n');
    pdf.Finish(table, "<< /Size 7 /Root 1 0 R /XRefStm " + std::to_string(stmAt) + " >>");
    std::string path = Write(dir / "hybrid.pdf", pdf.bytes);
    Whole w = ReadWhole(path);
    EXPECT_EQ(w.rc, 1) << w.err;
    EXPECT_EQ(w.pages, 2) << w.err;
    EXPECT_EQ(w.failures, 0) << w.err;
    // Five listed objects: 1, 2 and 6 from the table, and 4 and 5 from the stream. /Size 7 keeps
    // object 7 out of ReadWhole's loop.
    EXPECT_EQ(w.objects, 5);
    PDFile file;
    ASSERT_EQ(Open(file, path).rc, 1);
    PDObject page;
    ASSERT_EQ(file.ReadObject(page, 5), 1);
    EXPECT_EQ(page.m_kind, PDObject::eKindPage);
    EXPECT_EQ(page.m_value->GetVal(eKeyParent)->Number(), 2);
    // qpdf, reading the same file, must count the same two pages.
    EXPECT_EQ(QpdfPages(path), 2);
}

// ---- real files -----------------------------------------------------------------------------

namespace
{

// Documentation PDFs from system packages; the tests that use them skip when none is installed.
const char* const kManuals[] = {
    "/usr/share/doc/shared-mime-info/shared-mime-info-spec.pdf",
    "/usr/share/doc/libtasn1-doc/libtasn1.pdf",
};

// Reads the file and compares the page count with qpdf's.
void ExpectReadable(const std::string& path, const std::string& what)
{
    // qpdf's count is the reference. A file qpdf cannot read fails at once, before the reader is
    // tried.
    int expected = QpdfPages(path);
    ASSERT_GT(expected, 0) << what << ": qpdf cannot read " << path;
    Whole w = ReadWhole(path);
    EXPECT_EQ(w.rc, 1) << what << ": " << w.err;
    EXPECT_EQ(w.pages, expected) << what << ": " << w.err;
    EXPECT_GT(w.objects, 0) << what;
    EXPECT_EQ(w.failures, 0) << what << ": " << w.err;
    // A readable file must produce no diagnostics at all.
    EXPECT_EQ(w.err, "") << what;
}

// Appends a revision that adds an information dictionary (a classic section pointing back with /Prev).
void AppendRevision(const std::string& path, int revision)
{
    std::string bytes = ReadFile(path);
    // The last startxref belongs to the newest revision. atol skips the whitespace after the
    // nine-letter keyword and reads the offset.
    size_t sx = bytes.rfind("startxref");
    long prev = std::atol(bytes.c_str() + sx + 9);
    // The file is opened once to learn Size(), the first unused number, and the catalog number for
    // the new trailer.
    PDFile probe;
    testing::internal::CaptureStderr();
    int ok = probe.Open(path.c_str(), 0);
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(ok, 1);
    int32_t number = probe.Size();
    std::string tail = "\n";
    // The new object starts after the leading LF, which separates it from the old %%EOF.
    long at = static_cast<long>(bytes.size() + tail.size());
    tail +=
        std::to_string(number) + " 0 obj\n<< /Title (revision " + std::to_string(revision) + ") >>\nendobj\n";
    // The new table starts where the object's text ends.
    long xref = static_cast<long>(bytes.size() + tail.size());
    // A single subsection lists the new object. /Size grows by one, /Info names the new object and
    // /Prev names the previous table, so each appended revision becomes the file's newest.
    tail += "xref\n" + std::to_string(number) + " 1\n" + Pdf::Entry(at, 0, 'n') + "trailer\n<< /Size " +
            std::to_string(number + 1) + " /Root " + std::to_string(probe.m_root) + " 0 R /Info " +
            std::to_string(number) + " 0 R /Prev " + std::to_string(prev) + " >>\nstartxref\n" +
            std::to_string(xref) + "\n%%EOF\n";
    Write(path, bytes + tail);
}

} // namespace

TEST(RealFiles, ManualsInTheirOwnForm)
{
    int found = 0;
    for (const char* manual : kManuals) {
        // Missing manuals are skipped one by one; the test as a whole skips only when none exists.
        if (!fs::exists(manual))
            continue;
        ++found;
        ExpectReadable(manual, manual);
    }
    if (!found)
        GTEST_SKIP() << "no PDF manuals installed";
}

TEST(RealFiles, ConvertedByIndependentTools)
{
    TempDir dir;
    int found = 0;
    int index = 0;
    for (const char* manual : kManuals) {
        if (!fs::exists(manual))
            continue;
        ++found;
        // Each manual gets its own name stem, so the outputs of different manuals do not collide.
        std::string stem = (dir / ("m" + std::to_string(index++))).string();
        struct Form {
            std::string what;
            std::vector<std::string> command;
            std::string out;
        };
        // gs takes its output after -o, before the input; the other tools take the input first and
        // the output second.
        const std::vector<Form> forms = {
            {"qpdf --object-streams=disable",
             {"qpdf", "--object-streams=disable", manual, stem + "-plain.pdf"},
             stem + "-plain.pdf"},
            {"qpdf --linearize", {"qpdf", "--linearize", manual, stem + "-lin.pdf"}, stem + "-lin.pdf"},
            {"qpdf --object-streams=generate",
             {"qpdf", "--object-streams=generate", manual, stem + "-gen.pdf"},
             stem + "-gen.pdf"},
            {"pdftocairo -pdf", {"pdftocairo", "-pdf", manual, stem + "-cairo.pdf"}, stem + "-cairo.pdf"},
            {"gs pdfwrite",
             {"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite", "-o", stem + "-gs.pdf",
              manual},
             stem + "-gs.pdf"},
        };
        for (const Form& f : forms) {
            // Each tool must exit with 0 before its output is judged, so every tool listed must be
            // installed for the test to pass.
            ASSERT_EQ(RunTool(f.command), 0) << f.what;
            ExpectReadable(f.out, f.what + " of " + manual);
        }
        // Three revisions: the plain form and two appended updates.
        std::string updated = stem + "-updated.pdf";
        // Copies the qpdf plain output made above, so the revisions are appended to a file without
        // object streams.
        fs::copy_file(stem + "-plain.pdf", updated);
        AppendRevision(updated, 2);
        AppendRevision(updated, 3);
        // qpdf --check must accept the updated file before the reader is judged on it.
        ASSERT_EQ(RunTool({"qpdf", "--check", updated}), 0);
        ExpectReadable(updated, std::string("three revisions of ") + manual);
        PDFile file;
        testing::internal::CaptureStderr();
        ASSERT_EQ(file.Open(updated.c_str(), 0), 1);
        testing::internal::GetCapturedStderr();
        PDObject info;
        // m_info comes from the newest trailer, so its title must be that of revision 3.
        ASSERT_EQ(file.ReadObject(info, file.m_info), 1);
        EXPECT_TRUE(info.m_value->Find("/Title")->Text().Equals("(revision 3)"));
    }
    if (!found)
        GTEST_SKIP() << "no PDF manuals installed";
}
