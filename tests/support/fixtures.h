#pragma once
// Fixture makers for tests: temporary folders, a private settings home, running commands, and TIFF and
// PDF files made at test time with independent tools (ImageMagick, tiffcp, qpdf).
#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tsupport
{

// ---- files and folders ---------------------------------------------------------------------------

// A new unique folder under $TMPDIR (or /tmp), removed with everything in it at the end.
class TempDir
{
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    // path() + "/" + name
    std::string file(const std::string& name) const;

  private:
    std::string path_;
};

// A small file system of its own: a tmpfs of `pages` memory pages (page_size() bytes each) mounted on a
// new folder under $TMPDIR, unmounted and removed at the end. Mounting needs root (CAP_SYS_ADMIN); where it
// is refused, mounted() is false and tests skip. So a full disk is a real one: a write that needs one more
// page than is left fails part way with ENOSPC, as on any disk.
class SmallDisk
{
  public:
    explicit SmallDisk(std::size_t pages = 16);
    // The size of a memory page, the unit in which a tmpfs gives room to a file.
    static std::size_t page_size();
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool mounted() const { return mounted_; }
    const std::string& path() const { return dir_; }
    std::string file(const std::string& name) const; // path() + "/" + name
    // Takes every page left with a file of its own (".filling"), so that the next write needing a new
    // page fails; false when the disk could not be filled.
    bool fill();
    // Removes that file: the room is back.
    void makeRoom();
    // Mounts the disk again read-only (true) or writable (false), keeping what it holds.
    bool setReadOnly(bool readOnly);

  private:
    std::string dir_;
    bool mounted_ = false;
};

// A temporary folder that stands in for the user's home and settings: sets TESSARINDLE_DRIVE_C and HOME
// to <dir>/home, XDG_CONFIG_HOME to <dir>/config and XDG_CONFIG_DIRS to <dir>/xdg (all created), and
// puts the earlier values back at the end. So "c:\pdf" is home() + "/pdf".
class TestHome
{
  public:
    TestHome();
    ~TestHome();
    TestHome(const TestHome&) = delete;
    TestHome& operator=(const TestHome&) = delete;
    const std::string& root() const { return dir_.path(); }
    std::string home() const;       // drive C: and $HOME
    std::string configHome() const; // $XDG_CONFIG_HOME
    std::string configDirs() const; // $XDG_CONFIG_DIRS (one folder)

  private:
    TempDir dir_;
    std::vector<std::pair<std::string, std::pair<bool, std::string>>> saved_;
};

// Sets an environment variable for the life of the object (unset when `value` is null), then restores it.
class ScopedEnv
{
  public:
    ScopedEnv(const std::string& name, const char* value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::string name_;
    bool had_;
    std::string old_;
};

std::string read_file(const std::string& path); // "" when missing
bool write_file(const std::string& path, const std::string& bytes);
bool file_exists(const std::string& path);
long long file_size(const std::string& path); // -1 when missing

// The file of a machine-wide key ("HKEY_LOCAL_MACHINE\\...") in the first folder of $XDG_CONFIG_DIRS,
// where an administrator writes it; "" for another root.
std::string machine_key_file(const std::string& keyPath);
// Sets one value of that file as an administrator's editor would: its line replaced or added, every other
// line kept, the file readable by every user. The value is written as it stands (no line breaks).
bool set_machine_value(const std::string& keyPath, const std::string& name, const std::string& value);

// ---- forms ---------------------------------------------------------------------------------------

// The window each Qt Designer form (*.ui) in `folder` makes, by the form's file name: the object name of
// the form's top widget, "" when the file names none.
std::map<std::string, std::string> form_windows(const std::string& folder);

// ---- commands ------------------------------------------------------------------------------------

struct CommandResult {
    bool started = false;  // false: the program could not be started
    int exitStatus = -1;   // exit status; 128 + signal number when killed by a signal
    bool timedOut = false; // its deadline passed and it was killed
    std::string out;
    std::string err;
};

// Runs argv[0] (looked up in PATH) with the arguments, `input` on its standard input, in `cwd` when not
// empty, extra environment entries ("NAME=value") added; waits and captures both output streams. With
// `deadlineSeconds` above 0 the program runs in a process group of its own, which is killed once that
// time has passed, so that a program that hangs ends the test's wait.
CommandResult run_command(const std::vector<std::string>& argv, const std::string& input = "",
                          const std::string& cwd = "", const std::vector<std::string>& env = {},
                          int deadlineSeconds = 0);
// True when `program` is found in PATH.
bool have_program(const std::string& program);

// ---- descriptors ---------------------------------------------------------------------------------

// The descriptors of this process that are TCP connections to `port` on loopback (any state but a
// listener), read from /proc.
std::vector<int> connections_to(int port);
// ---- TIFF ----------------------------------------------------------------------------------------

struct TiffOptions {
    int width = 1728; // pixels
    int height = 2200;
    int pages = 1;
    int xres = 200; // dots per inch
    int yres = 200;
    bool lsbFillOrder = false; // FillOrder 2 (lsb-to-msb) in place of 1
    bool littleEndian = true;  // "II" byte order, else "MM"
    bool viaTiffcp = true;     // re-compress with tiffcp -c g4 -r 10000, as the re-compression tool does
    std::string text = "TEST"; // drawn on each page (followed by its page number), "" for a blank page
};

// Writes a bilevel CCITT Group 4 TIFF file made with ImageMagick (and tiffcp); false on failure.
bool make_g4_tiff(const std::string& path, const TiffOptions& options = {});

// ---- PDF -----------------------------------------------------------------------------------------

// A PDF manual that Debian ships (/usr/share/doc/shared-mime-info/shared-mime-info-spec.pdf or another
// one found under /usr/share/doc); "" when none is installed. Tests then skip (GTEST_SKIP).
std::string manual_pdf();

struct PdfForm {
    int pages = 0;              // keep pages 1..pages (0: all)
    bool objectStreams = false; // false: --object-streams=disable; true: --object-streams=generate
    bool linearize = false;
};

// Writes the manual converted by qpdf into the chosen form; false when there is no manual or qpdf fails.
bool make_manual_pdf(const std::string& path, const PdfForm& form = {});

// The bodies of objects 1, 2, ... (object 1 the catalog) as a PDF file with a correct classic
// cross-reference table.
std::string objects_pdf(const std::vector<std::string>& objects);
// A PDF file written in revisions: the first holds objects 1, 2, ... (object 1 the catalog), each later
// one appends objects by number (a new body replaces the older one) with a cross-reference section of
// its own and a trailer whose /Prev names the section before. Each revision's `trailer` text is added to
// its trailer dictionary, and its `before` text is written raw ahead of its first object.
struct PdfRevision {
    std::vector<std::pair<int, std::string>> objects;
    std::string trailer;
    std::string before;
};
std::string revisions_pdf(const std::vector<PdfRevision>& revisions);
// Two pages written over three by an incremental update that also gives the file an information
// dictionary whose title ends a line with the word "stream": every reader finds two pages. A comment
// makes it longer than the size tests of the retrievers ask.
std::string stream_title_update_pdf();
// A small valid PDF with `pages` pages, each showing `text` and its page number, written by hand
// (one font, correct cross-reference table). Use it as the body of a "page" reply.
std::string text_pdf(const std::string& text, int pages = 1);
bool make_text_pdf(const std::string& path, const std::string& text, int pages = 1);
// A valid PDF of exactly `size` bytes (at least about 300 for one page) with `pages` empty pages: a
// comment after the header takes up the rest, and each "/Type /Page" ends its line, so the desktop
// program's page-count text counts the pages.
std::string sized_pdf(std::size_t size, int pages = 1);

// `pdf` (a file with one classic cross-reference table, such as text_pdf's) with the table's offsets of
// objects `fromObject` and later moved seven bytes on, so that they no longer point at their objects: the
// damage a reader that follows the table alone cannot see past. For text_pdf, 6 leaves the first page.
std::string damaged_xref(const std::string& pdf, int fromObject);

// Number of pages pdfinfo reports, or -1 when pdfinfo fails.
int pdf_page_count(const std::string& path);
// qpdf --check succeeds (warnings allowed, errors not).
bool qpdf_check(const std::string& path);

// `text` with its ASCII capitals in lower case, as host names and cache paths are written.
inline std::string lower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

} // namespace tsupport
