// The command line: arguments in; standard output, standard error, exit status and the output file out.
#include "convtest.h"

#include <map>
#include <sstream>
#include <sys/stat.h>

using namespace convtest;

namespace
{

// Kind tells expect_match how to compare a captured stream: Is needs the whole text equal, Starts
// needs it as a prefix, and Has needs it somewhere inside.
enum class Kind { Is, Starts, Has };
// Match pairs a Kind with its expected text; the three small builders below only fill it in, so
// that a case reads as Is("..."), Starts("...") or Has("...").
struct Match {
    Kind kind;
    std::string text;
};
// The text is taken by value and moved into the Match, so a temporary such as ok1 + "..." is not
// copied a second time.
Match Is(std::string t)
{
    return {Kind::Is, std::move(t)};
}
Match Starts(std::string t)
{
    return {Kind::Starts, std::move(t)};
}
Match Has(std::string t)
{
    return {Kind::Has, std::move(t)};
}

// Unchanged: the file holds what it held before the run (or is still missing).
enum class State { Absent, Unchanged, Pdf, Folder };

// One run of the converter: its arguments (Runs puts the program path in front of them), the exit
// status, what stdout and stderr must match, and which file to look at afterwards and in what
// State.
struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    Match out, err;
    // Relative to the run's own folder: Runs passes it through dir.file, so "v1.2/scan.pdf" is
    // looked for inside the copied subfolder.
    std::string file; // the output file looked at
    State state;
    // Checked only for State::Pdf; the page count is always compared there, but width and height
    // only when width > 0, so cases that leave them at 0 check the page count alone.
    int pages = 0;
    double width = 0, height = 0; // of the first page
    // When it is not empty, both the Creator and the Producer fields of the PDF are compared
    // exactly.
    std::string creator = {};     // empty: not looked at
};

// The Creator field starts with this text and the recorded options follow it, as in label + " -p
// 612x1008 -b 900"; the spaces count, because the field is compared exactly.
const std::string label = " tessarindle.com  ";
// The first line of the usage text; runs that print the usage after an error are matched with
// Starts on the error line followed by this line.
const std::string usage_head = " tifvert - Convert USPTO  TIFF images to PDF\n";
// What stdout holds after in.tif is converted as the only input named on the command line.
const std::string ok1 = "Processing single file in.tif.\n";

// Every input a case names is made in SetUpTestSuite. The name field becomes the test's name, so
// each one must be unique and made only of letters, digits and underscores. Some cases look at a
// file that must not appear, such as first.pdf after a later -o.
const Case cases[] = {
    {"desktop_form",
     {"-o", "out.pdf", "in.tif"},
     0,
     Is(ok1),
     Is(""),
     "out.pdf",
     State::Pdf,
     1,
     595,
     842,
     label},
    {"derived_name", {"in.tif"}, 0, Is(ok1), Is(""), "in.pdf", State::Pdf, 1, 595, 842},
    {"derived_name_no_extension",
     {"scan"},
     0,
     Is("Processing single file scan.\n"),
     Is(""),
     "scan.pdf",
     State::Pdf,
     1,
     595,
     842},
    {"derived_name_first_dot",
     {"a.b.tif"},
     0,
     Is("Processing single file a.b.tif.\n"),
     Is(""),
     "a.pdf",
     State::Pdf,
     1},
    {"derived_name_keeps_folder_dots",
     {"v1.2/scan.tif"},
     0,
     Is("Processing single file v1.2/scan.tif.\n"),
     Is(""),
     "v1.2/scan.pdf",
     State::Pdf,
     1},
    {"derived_name_dotted_folder_not_written",
     {"v1.2/scan.tif"},
     0,
     Has("v1.2/scan.tif"),
     Is(""),
     "v1.pdf",
     State::Absent},
    {"derived_name_equal_to_input",
     {"x.pdf"},
     1,
     Is(""),
     Is("Error: output file x.pdf would replace the input file x.pdf.\n"),
     "x.pdf",
     State::Unchanged},
    {"paper_landscape_refused",
     {"-p", "600x500", "in.tif"},
     1,
     Is(""),
     Is("Error: paper width must be less or equal to paper height (landscape orientation is automatic)"),
     "in.pdf",
     State::Absent},
    {"paper_zero_width",
     {"-p", "0x800", "in.tif"},
     1,
     Is(""),
     Is("Error: paper format (width: 0.000000, height 800.000000) invalid"),
     "in.pdf",
     State::Absent},
    {"paper_without_x",
     {"-p", "600", "in.tif"},
     1,
     Is(""),
     Is("Error: paper format (width: 600.000000, height 0.000000) invalid"),
     "in.pdf",
     State::Absent},
    {"paper_infinite",
     {"-p", "100xinf", "in.tif"},
     1,
     Is(""),
     Starts("Error: paper format (width: 100.000000, height inf"),
     "in.pdf",
     State::Absent},
    // PDF readers take pages of 3 to 14400 points a side.
    {"paper_beyond_readers",
     {"-p", "14400x14401", "in.tif"},
     1,
     Is(""),
     Is("Error: paper format (width: 14400.000000, height 14401.000000) invalid"),
     "in.pdf",
     State::Absent},
    {"paper_below_readers",
     {"-p", "2.9x800", "in.tif"},
     1,
     Is(""),
     Starts("Error: paper format (width: 2.9"),
     "in.pdf",
     State::Absent},
    {"paper_largest",
     {"-p", "14400x14400", "-o", "out.pdf", "in.tif"},
     0,
     Is(ok1),
     Is(""),
     "out.pdf",
     State::Pdf,
     1,
     14400,
     14400},
    {"paper_b5",
     {"-p", "B5", "-o", "out.pdf", "in.tif"},
     0,
     Is(ok1),
     Is(""),
     "out.pdf",
     State::Pdf,
     1,
     501,
     709},
    {"paper_letter",
     {"-p", "l", "-o", "out.pdf", "in.tif"},
     0,
     Is(ok1),
     Is(""),
     "out.pdf",
     State::Pdf,
     1,
     612,
     792},
    {"paper_lower_case_b5_is_a_size",
     {"-p", "b5", "in.tif"},
     1,
     Is(""),
     Starts("Error: paper format (width: 0.000000"),
     "in.pdf",
     State::Absent},
    {"paper_size",
     {"-p", "300.5x400", "-o", "out.pdf", "in.tif"},
     0,
     Is(ok1),
     Is(""),
     "out.pdf",
     State::Pdf,
     1,
     300.5,
     400},
    {"paper_from_image",
     {"-p", "o", "-o", "out.pdf", "in.tif"},
     0,
     Is(ok1),
     Is(""),
     "out.pdf",
     State::Pdf,
     1,
     100,
     140},
    {"bottom_negative",
     {"-b", "-5", "in.tif"},
     1,
     Is(""),
     Is("Error: bottom must not be less than 0\n"),
     "in.pdf",
     State::Absent},
    {"bottom_above_page",
     {"-b", "900", "in.tif"},
     1,
     Is(""),
     Is("Error: Bottom higher than page height"),
     "in.pdf",
     State::Absent},
    {"bottom_after_paper",
     {"-p", "612x1008", "-b", "900", "-o", "out.pdf", "in.tif"},
     0,
     Is(ok1),
     Is(""),
     "out.pdf",
     State::Pdf,
     1,
     612,
     1008,
     label + " -p 612x1008 -b 900"},
    {"bottom_before_paper",
     {"-b", "900", "-p", "612x1008", "-o", "out.pdf", "in.tif"},
     1,
     Is(""),
     Is("Error: Bottom higher than page height"),
     "out.pdf",
     State::Absent},
    {"bottom_after_output",
     {"-o", "out.pdf", "-b", "900", "in.tif"},
     1,
     Is(""),
     Is("Error: Bottom higher than page height"),
     "out.pdf",
     State::Absent},
    {"scale_zero",
     {"-s", "0", "in.tif"},
     1,
     Is(""),
     Is("Error: scale must not be 0.0\n"),
     "in.pdf",
     State::Absent},
    {"scale_not_a_number_is_zero",
     {"-s", "half", "in.tif"},
     1,
     Is(""),
     Is("Error: scale must not be 0.0\n"),
     "in.pdf",
     State::Absent},
    {"scale_negative",
     {"-s", "-1", "-o", "out.pdf", "in.tif"},
     0,
     Is(ok1),
     Is(""),
     "out.pdf",
     State::Pdf,
     1,
     595,
     842},
    {"repetitions_zero",
     {"-r", "0", "in.tif"},
     1,
     Is(""),
     Is("Error: repetitions must not be less than 1\n"),
     "in.pdf",
     State::Absent},
    {"repetitions",
     {"-r", "3", "-o", "out.pdf", "in.tif"},
     0,
     Is(ok1),
     Is(""),
     "out.pdf",
     State::Pdf,
     3,
     595,
     842},
    {"crop_negative",
     {"-c", "1x2x-3x4", "in.tif"},
     1,
     Is(""),
     Is("Error: crop values must be >= 0"),
     "in.pdf",
     State::Absent},
    // The crop box's numbers stay within what PDF readers take, as the placement's do.
    {"crop_largest",
     {"-c", "0x2147483520x0x0", "-o", "out.pdf", "in.tif"},
     0,
     Is(ok1),
     Is(""),
     "out.pdf",
     State::Pdf,
     1,
     595,
     842},
    {"crop_beyond_pdf_numbers",
     {"-c", "0x2147483648x0x0", "in.tif"},
     1,
     Is(""),
     Is("Error: crop value 2.14748e+09 invalid\n"),
     "in.pdf",
     State::Absent},
    {"crop_infinite",
     {"-c", "0x0xinfx0", "in.tif"},
     1,
     Is(""),
     Is("Error: crop value inf invalid\n"),
     "in.pdf",
     State::Absent},
    {"no_inputs",
     {"-o", "out.pdf"},
     1,
     Is(""),
     Starts("Error: no image files given.\n" + usage_head),
     "out.pdf",
     State::Absent},
    {"no_arguments",
     {},
     1,
     Is(""),
     Starts("Error: no image files given.\n" + usage_head),
     "in.pdf",
     State::Absent},
    {"usage_names_web_address",
     {},
     1,
     Is(""),
     Has("\nhttp://www.quorvane.example/"),
     "in.pdf",
     State::Absent},
    {"help", {"-h", "-s", "0", "in.tif"}, 1, Starts(usage_head), Is(""), "in.pdf", State::Absent},
    {"recorded_options",
     {"-a", "-n", "note", "-p", "B5", "-o", "out.pdf", "in.tif"},
     0,
     Is(ok1),
     Is(""),
     "out.pdf",
     State::Pdf,
     1,
     501,
     709,
     label + " -a  -n note -p B5"},
    {"long_options",
     {"--nostretch", "--lockstretch", "--noflip", "-o", "out.pdf", "land.tif"},
     0,
     Is("Processing single file land.tif.\n"),
     Is(""),
     "out.pdf",
     State::Pdf,
     1,
     595,
     842,
     label + " --nostretch --lockstretch --noflip"},
    {"long_option_prefix",
     {"--nof", "-o", "out.pdf", "land.tif"},
     0,
     Is("Processing single file land.tif.\n"),
     Is(""),
     "out.pdf",
     State::Pdf,
     1,
     595,
     842,
     label + " --noflip"},
    {"turned_page",
     {"-o", "out.pdf", "land.tif"},
     0,
     Is("Processing single file land.tif.\n"),
     Is(""),
     "out.pdf",
     State::Pdf,
     1,
     842,
     595},
    {"unknown_option",
     {"-x", "-o", "out.pdf", "in.tif"},
     0,
     Is(ok1),
     Has("invalid option -- 'x'"),
     "out.pdf",
     State::Pdf,
     1,
     595,
     842,
     label + " -? "},
    {"unknown_long_option",
     {"--bogus", "-o", "out.pdf", "in.tif"},
     0,
     Is(ok1),
     Has("unrecognized option"),
     "out.pdf",
     State::Pdf,
     1,
     595,
     842,
     label + " -? "},
    {"options_after_inputs",
     {"in.tif", "-o", "out.pdf", "-p", "l"},
     0,
     Is(ok1),
     Is(""),
     "out.pdf",
     State::Pdf,
     1,
     612,
     792},
    {"two_outputs_last_wins",
     {"-o", "first.pdf", "-o", "out.pdf", "in.tif"},
     0,
     Is(ok1),
     Is(""),
     "first.pdf",
     State::Absent},
    {"output_cannot_open",
     {"-o", "nofolder/out.pdf", "in.tif"},
     1,
     Is(""),
     Is("Error: cannot open output file nofolder/out.pdf.\n"),
     "nofolder/out.pdf",
     State::Absent},
    {"derived_output_cannot_open",
     {"d.tif"},
     1,
     Is(""),
     Starts("Error: cannot open output file d.pdf.\n" + usage_head),
     "d.pdf",
     State::Folder},
    {"input_missing",
     {"-o", "out.pdf", "missing.tif"},
     1,
     Is("Processing single file missing.tif.\nError: cannot open TIFF file missing.tif"),
     Is(""),
     "out.pdf",
     State::Absent},
    {"later_input_missing",
     {"-o", "out.pdf", "in.tif", "missing.tif"},
     1,
     Is(ok1 + "Processing single file missing.tif.\nError: cannot open TIFF file missing.tif"),
     Is(""),
     "out.pdf",
     State::Absent},
    {"two_inputs",
     {"-o", "out.pdf", "in.tif", "land.tif"},
     0,
     Is(ok1 + "Processing single file land.tif.\n"),
     Is(""),
     "out.pdf",
     State::Pdf,
     2,
     595,
     842},
    {"list_one_line",
     {"-o", "out.pdf", "-l", "list1.txt", "ignored.tif"},
     0,
     Is("Processing in.tif.\nProcessing land.tif.\n"),
     Is(""),
     "out.pdf",
     State::Pdf,
     2,
     595,
     842},
    {"list_two_lines",
     {"-l", "list2.txt", "-o", "out.pdf"},
     0,
     Is("Processing in.tif.\nProcessing land.tif.\n"),
     Is(""),
     "out.pdf",
     State::Pdf,
     2,
     595,
     842},
    {"list_empty",
     {"-o", "out.pdf", "-l", "empty.txt"},
     0,
     Is(""),
     Is("PDFlib warning: Empty document!\n"),
     "out.pdf",
     State::Pdf,
     1,
     100,
     100},
    {"list_missing",
     {"-o", "out.pdf", "-l", "nolist.txt"},
     1,
     Is(""),
     Is("Error: cannot open list file\n"),
     "out.pdf",
     State::Absent},
    {"list_names_missing_file",
     {"-o", "out.pdf", "-l", "list3.txt"},
     1,
     Is("Processing in.tif.\nError: cannot open TIFF file Hmissing.tifH"),
     Is(""),
     "out.pdf",
     State::Absent},
    {"list_without_output",
     {"-l", "list1.txt"},
     1,
     Is(""),
     Starts("Error: no output file given"),
     "list1.pdf",
     State::Absent},
    {"pattern_expanded",
     {"-o", "out.pdf", "pg*.tif"},
     0,
     Is("Processing single file pg1.tif.\nProcessing single file pg2.tif.\n"),
     Is(""),
     "out.pdf",
     State::Pdf,
     2},
    {"pattern_literal_file_wins",
     {"-o", "out.pdf", "lit[1].tif"},
     0,
     Is("Processing single file lit[1].tif.\n"),
     Is(""),
     "out.pdf",
     State::Pdf,
     1},
    {"pattern_without_match",
     {"-o", "out.pdf", "none*.tif"},
     1,
     Is("Processing single file none*.tif.\nError: cannot open TIFF file none*.tif"),
     Is(""),
     "out.pdf",
     State::Absent},
    // An earlier file at the output is replaced only by a complete conversion.
    {"failed_input_keeps_earlier_output",
     {"-o", "old.pdf", "in.tif", "missing.tif"},
     1,
     Is(ok1 + "Processing single file missing.tif.\nError: cannot open TIFF file missing.tif"),
     Is(""),
     "old.pdf",
     State::Unchanged},
    {"refused_option_keeps_earlier_output",
     {"-o", "old.pdf", "-b", "900", "in.tif"},
     1,
     Is(""),
     Is("Error: Bottom higher than page height"),
     "old.pdf",
     State::Unchanged},
    {"later_output_leaves_earlier_one_alone",
     {"-o", "old.pdf", "-o", "out.pdf", "in.tif"},
     0,
     Is(ok1),
     Is(""),
     "old.pdf",
     State::Unchanged},
    {"creator_escaped",
     {"-n", "a)b(c\\d", "-o", "out.pdf", "in.tif"},
     0,
     Is(ok1),
     Is(""),
     "out.pdf",
     State::Pdf,
     1,
     595,
     842,
     label + " -n a)b(c\\d"},
};

// Lets gtest print a failing parameter by its name instead of dumping the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

// The scans are made once for the whole suite; each test then copies them into a folder of its
// own, so the files one case writes never reach another case.
class CommandLine : public ::testing::TestWithParam<Case>
{
  protected:
    // Each make_g4 runs an external tool, so the fixtures are made once here, and any name a case
    // reads has to be created in this method.
    static void SetUpTestSuite()
    {
        fixtures = new TempDir;
        const std::string& d = fixtures->path();
        // At 72 pixels per inch, 100x140 pixels come to 100x140 points, which is the page size
        // paper_from_image expects from "-p o".
        make_g4(d, "in.tif", 100, 140);
        // The sides are swapped to 140x100 and a different seed is used, so the bits differ; a
        // page wider than it is tall is what turned_page expects to come out as 842x595.
        make_g4(d, "land.tif", 140, 100, "72", 2);
        // Copies of in.tif under other names: one with no extension, one with two dots, an input
        // named like a derived output, the pg*.tif pair, and both lit[1].tif and lit1.tif, so that
        // reading "lit[1].tif" as a pattern would pick up the wrong file.
        for (const char* copy : {"scan", "a.b.tif", "x.pdf", "pg1.tif", "pg2.tif", "lit[1].tif", "lit1.tif"})
            std::filesystem::copy_file(d + "/in.tif", d + "/" + copy);
        // A folder whose name holds a dot: the derived name must become v1.2/scan.pdf and not
        // v1.pdf.
        std::filesystem::create_directories(d + "/v1.2");
        std::filesystem::copy_file(d + "/in.tif", d + "/v1.2/scan.tif");
        std::filesystem::copy_file(d + "/in.tif", d + "/d.tif");
        // A folder sits where the name derived from d.tif points, so the output cannot be opened
        // there, and State::Folder then checks that the folder is still in place.
        std::filesystem::create_directories(d + "/d.pdf"); // not to be opened for writing
        // list1 names both files on one line separated by a blank; list2 puts them on separate
        // lines with a CR, a tab and empty lines. Both are expected to give the same two inputs.
        write_file(d + "/list1.txt", "in.tif land.tif");
        write_file(d + "/list2.txt", "in.tif\r\n\tland.tif\n\n");
        // A missing name sits between two good ones; list_names_missing_file expects the run to
        // stop at it after the first file.
        write_file(d + "/list3.txt", "in.tif missing.tif land.tif\n");
        write_file(d + "/empty.txt", "");
        // Plain text rather than a real PDF, so State::Unchanged can compare its bytes exactly to
        // show it was not replaced.
        write_file(d + "/old.pdf", "%PDF-1.4 an earlier document\n");
    }
    // The TempDir destructor removes the whole tree and ignores any errors.
    static void TearDownTestSuite()
    {
        delete fixtures;
        fixtures = nullptr;
    }
    // Held through a pointer because TempDir cannot be copied and has to live from SetUpTestSuite
    // until TearDownTestSuite; it is null outside that span.
    static TempDir* fixtures;
};

TempDir* CommandLine::fixtures = nullptr;

// stream names the stream in a failure message. For Starts, substr on an actual text shorter than
// the expected one returns the whole of it, so the check fails instead of throwing.
void expect_match(const char* stream, const Match& m, const std::string& actual)
{
    switch (m.kind) {
    case Kind::Is:
        EXPECT_EQ(actual, m.text) << stream;
        break;
    case Kind::Starts:
        EXPECT_EQ(actual.substr(0, m.text.size()), m.text) << stream << ": " << actual;
        break;
    case Kind::Has:
        EXPECT_NE(actual.find(m.text), std::string::npos) << stream << ": " << actual;
        break;
    }
}

// Copies the fixtures, notes whether the checked file existed and what it held, runs the
// converter, then checks the status, both streams, that no dot-named file is left behind, and the
// file's State.
TEST_P(CommandLine, Runs)
{
    const Case& c = GetParam();
    TempDir dir;
    // The copy is recursive so that the v1.2 folder and the d.pdf folder come along with the
    // files.
    std::filesystem::copy(fixtures->path(), dir.path(), std::filesystem::copy_options::recursive);
    const std::string path = dir.file(c.file);
    // existed and before are taken before the run, for State::Unchanged; for a folder or a missing
    // file before stays empty.
    const bool existed = exists(path);
    const std::string before = std::filesystem::is_regular_file(path) ? read_file(path) : "";

    // The program path becomes argv[0]; because it contains a slash, posix_spawnp runs it directly
    // instead of searching PATH.
    std::vector<std::string> args{tifvert};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Result r = run(args, dir.path());

    EXPECT_EQ(r.status, c.status);
    expect_match("stdout", c.out, r.out);
    expect_match("stderr", c.err, r.err);
    // run has already removed its .out-/.err- capture files by this point, so any entry starting
    // with a dot is something the converter left behind, such as a temporary file.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        EXPECT_NE(entry.path().filename().string()[0], '.') << "left behind: " << entry.path();

    const std::string bytes = std::filesystem::is_regular_file(path) ? read_file(path) : "";
    switch (c.state) {
    // For example, two_outputs_last_wins checks that first.pdf was never created, because only the
    // last -o is used.
    case State::Absent:
        EXPECT_FALSE(exists(path)) << c.file;
        break;
    case State::Folder:
        EXPECT_TRUE(std::filesystem::is_directory(path)) << c.file;
        break;
    // Both existence and content must match: a file that was missing must still be missing, and a
    // file that existed must hold the same bytes.
    case State::Unchanged:
        EXPECT_EQ(exists(path), existed) << c.file;
        EXPECT_EQ(bytes, before) << c.file;
        break;
    case State::Pdf: {
        // ASSERT rather than EXPECT, so that a broken PDF is not passed on to the pdfinfo parsing
        // below.
        ASSERT_TRUE(qpdf_check(dir.path(), c.file)) << c.file;
        auto sizes = page_sizes(dir.path(), c.file);
        EXPECT_EQ(static_cast<int>(sizes.size()), c.pages);
        // pdfinfo prints sizes with decimals; a 0.01 tolerance covers, for example, B5 at 501x709
        // points.
        if (c.width > 0 && !sizes.empty()) {
            EXPECT_NEAR(sizes[0].width, c.width, 0.01);
            EXPECT_NEAR(sizes[0].height, c.height, 0.01);
        }
        if (!c.creator.empty()) {
            EXPECT_EQ(pdfinfo_field(dir.path(), c.file, "Creator"), c.creator);
            // The Producer field is compared exactly, including its trailing spaces.
            EXPECT_EQ(pdfinfo_field(dir.path(), c.file, "Producer"), "PDF from the USPTO                 ");
        }
        break;
    }
    }
}

// The name generator returns Case::name, which then appears in each test's full name.
INSTANTIATE_TEST_SUITE_P(Tifvert, CommandLine, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

} // namespace

namespace
{

// The desktop program starts the copy in the program folder, with "-o", the PDF path and the TIFF path.
TEST(ProgramFolder, CopyNamedTifvertLibConverts)
{
    // Runs the program copy under its other name with absolute paths, so stdout echoes the input's
    // absolute path rather than a relative one.
    TempDir dir;
    make_g4(dir.path(), "page.tif", 64, 80);
    Result r = run(
        {std::string(TESSARINDLE_BIN_DIR) + "/tifvert.lib", "-o", dir.file("page.pdf"), dir.file("page.tif")},
        dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Processing single file " + dir.file("page.tif") + ".\n");
    EXPECT_TRUE(qpdf_check(dir.path(), "page.pdf"));
    // Finding this exact byte sequence shows that at least one page object was written in that
    // form.
    EXPECT_NE(read_file(dir.file("page.pdf")).find("/Type /Page\n"), std::string::npos);
}

} // namespace

namespace
{

// Returns the permission bits together with the setuid, setgid and sticky bits (07777), or 0 when
// stat fails, so a missing file reads as mode 0.
unsigned mode_of(const std::string& path)
{
    struct stat st {
    };
    // stat follows links, so for a link this is the mode of the file it points to.
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
}

// Looks only at the top level of the folder, not at subfolders; any entry whose name starts with a
// dot counts as a temporary file.
bool no_temporary_files(const std::string& folder)
{
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string()[0] == '.')
            return false;
    return true;
}

// The output replaces the file a symbolic link names, keeps its mode, and leaves the link a link.
TEST(OutputFile, KeepsTheModeAndTheLink)
{
    TempDir dir;
    make_g4(dir.path(), "in.tif", 64, 80);
    std::filesystem::create_directories(dir.file("real"));
    write_file(dir.file("real/doc.pdf"), "an earlier document");
    ASSERT_EQ(::chmod(dir.file("real/doc.pdf").c_str(), 0640), 0);
    // Both links are relative and resolve from dir: link.pdf names an existing file, while
    // dangling.pdf names a file that does not exist yet.
    std::filesystem::create_symlink("real/doc.pdf", dir.file("link.pdf"));
    std::filesystem::create_symlink("real/new.pdf", dir.file("dangling.pdf"));

    // Writing through link.pdf must replace real/doc.pdf, keep its 0640 mode, and leave the link
    // in place with the same target.
    Result r = run({tifvert, "-o", "link.pdf", "in.tif"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(std::filesystem::is_symlink(dir.file("link.pdf")));
    EXPECT_EQ(std::filesystem::read_symlink(dir.file("link.pdf")), "real/doc.pdf");
    EXPECT_TRUE(qpdf_check(dir.path(), "real/doc.pdf"));
    EXPECT_EQ(mode_of(dir.file("real/doc.pdf")), 0640u);

    // The mask 027 clears group write and every bit for others, so for example 0666 becomes 0640,
    // the mode expected for the new file. The spawned run inherits the mask, and the old mask is
    // restored right after.
    mode_t mask = ::umask(027);
    r = run({tifvert, "-o", "dangling.pdf", "in.tif"}, dir.path());
    ::umask(mask);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(std::filesystem::is_symlink(dir.file("dangling.pdf")));
    EXPECT_TRUE(qpdf_check(dir.path(), "real/new.pdf"));
    EXPECT_EQ(mode_of(dir.file("real/new.pdf")), 0640u) << "a new file as the mask says";

    // Both folders are checked, because a temporary file could sit beside the link or beside its
    // target.
    EXPECT_TRUE(no_temporary_files(dir.path()));
    EXPECT_TRUE(no_temporary_files(dir.file("real")));
}

// The calls that sync or rename, as strace records them, in order: "fsync rename".
std::string sync_and_rename_calls(const std::string& trace)
{
    // With -f, strace starts each line with a pid and a blank, so the call name lies between the
    // first blank and the first '('; "1234 fsync(3) = 0" gives "fsync". Lines missing either mark,
    // or with '(' before the blank, are skipped.
    std::string calls;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        std::size_t blank = line.find(' '), open = line.find('(');
        if (blank == std::string::npos || open == std::string::npos || open < blank)
            continue;
        std::string call = line.substr(blank, open - blank);
        // Drops any extra blanks that pad the pid column.
        call.erase(0, call.find_first_not_of(' '));
        calls += (calls.empty() ? "" : " ") + call;
    }
    return calls;
}

// A new output is renamed into place without waiting for the disk; one that replaces an earlier file
// reaches the disk before the rename, and the folder's new entry after it.
TEST(OutputFile, SyncsOnlyWhatReplacesAFile)
{
    // earlier is written just before its run, so the output replaces a file that already exists;
    // calls is the sequence expected in the trace.
    struct SyncCase {
        const char* output;
        const char* earlier; // the file behind the output before the run; null: none
        std::string calls;
    };
    // The cases run in order in one folder. real.pdf is created just before the link.pdf run, and
    // nothing.pdf does not exist until dangling.pdf is written through, which is the last case.
    const SyncCase cases[] = {
        {"new.pdf", nullptr, "rename"},
        {"old.pdf", "old.pdf", "fsync rename fsync"},
        {"link.pdf", "real.pdf", "fsync rename fsync"},
        {"dangling.pdf", nullptr, "rename"},
    };
    TempDir dir;
    make_g4(dir.path(), "in.tif", 64, 80);
    std::filesystem::create_symlink("real.pdf", dir.file("link.pdf"));
    std::filesystem::create_symlink("nothing.pdf", dir.file("dangling.pdf"));
    for (const auto& c : cases) {
        if (c.earlier)
            write_file(dir.file(c.earlier), "an earlier document");
        // -f also traces child processes, -qq silences attach and exit notes, and -o sends the
        // trace to trace.txt so the captured streams stay the converter's own; -e limits tracing
        // to sync and rename calls, listing each variant.
        Result r = run({"strace", "-f", "-qq", "-o", "trace.txt", "-e",
                        "trace=fsync,fdatasync,sync,syncfs,sync_file_range,rename,renameat,renameat2",
                        tifvert, "-o", c.output, "in.tif"},
                       dir.path());
        // Where strace cannot trace, for instance inside some sandboxes, its error mentions ptrace
        // and the test is skipped instead of failed.
        if (r.status != 0 && r.err.find("ptrace") != std::string::npos)
            GTEST_SKIP() << "strace may not trace here: " << r.err;
        ASSERT_EQ(r.status, 0) << c.output << ": " << r.err;
        EXPECT_EQ(sync_and_rename_calls(read_file(dir.file("trace.txt"))), c.calls) << c.output;
        EXPECT_TRUE(qpdf_check(dir.path(), c.output)) << c.output;
    }
}

// A FIFO, a link to itself and a read-only file must each be refused with the same error and left
// as they were.
TEST(OutputFile, OnlyAWritableRegularFileIsReplaced)
{
    TempDir dir;
    make_g4(dir.path(), "in.tif", 64, 80);
    ASSERT_EQ(::mkfifo(dir.file("pipe.pdf").c_str(), 0600), 0);
    // loop.pdf points to itself, so resolving it never reaches a file.
    std::filesystem::create_symlink("loop.pdf", dir.file("loop.pdf"));
    write_file(dir.file("kept.pdf"), "write-protected");
    ASSERT_EQ(::chmod(dir.file("kept.pdf").c_str(), 0444), 0);
    // A superuser is not stopped by permission bits, so kept.pdf would be writable and is left out
    // of the cases.
    const bool superuser = ::geteuid() == 0; // may write any file
    std::vector<const char*> names = {"pipe.pdf", "loop.pdf"};
    if (!superuser)
        names.push_back("kept.pdf");
    for (const char* name : names) {
        Result r = run({tifvert, "-o", name, "in.tif"}, dir.path());
        EXPECT_EQ(r.status, 1) << name;
        EXPECT_EQ(r.err, std::string("Error: cannot open output file ") + name + ".\n");
    }
    // The FIFO must still be a FIFO, not replaced by a regular file.
    EXPECT_TRUE(std::filesystem::is_fifo(dir.file("pipe.pdf")));
    if (!superuser) {
        EXPECT_EQ(read_file(dir.file("kept.pdf")), "write-protected");
    }
    EXPECT_TRUE(no_temporary_files(dir.path()));
}

// A run refused on its command line makes no file at all, not even a temporary one beside the output:
// the folder that would hold it is not changed.
TEST(OutputFile, ARefusedRunLeavesTheOutputsFolderUntouched)
{
    TempDir dir;
    make_g4(dir.path(), "in.tif", 64, 80);
    std::filesystem::create_directories(dir.file("docs"));
    std::filesystem::copy_file(dir.file("in.tif"), dir.file("docs/self.tif"));
    write_file(dir.file("docs/list.txt"), "in.tif\n");
    // Each run is refused for its own reason: output equal to input, output equal to the list,
    // scale 0, a bottom above the default page, and no input at all.
    const std::vector<std::vector<std::string>> refused = {
        {"-o", "docs/self.tif", "docs/self.tif"},
        {"-o", "docs/list.txt", "-l", "docs/list.txt"},
        {"-o", "docs/out.pdf", "-s", "0", "in.tif"},
        {"-o", "docs/out.pdf", "-b", "900", "in.tif"},
        {"-o", "docs/out.pdf"},
    };
    // Access time and modification time are both set far in the past before each run, to a value
    // no run would set.
    const struct timespec long_ago[2] = {{1000000000, 0}, {1000000000, 0}};
    for (const auto& args : refused) {
        const std::string what = ::testing::PrintToString(args);
        ASSERT_EQ(::utimensat(AT_FDCWD, dir.file("docs").c_str(), long_ago, 0), 0);
        std::vector<std::string> all{tifvert};
        all.insert(all.end(), args.begin(), args.end());
        Result r = run(all, dir.path());
        EXPECT_EQ(r.status, 1) << what << r.err;
        struct stat st {
        };
        ASSERT_EQ(::stat(dir.file("docs").c_str(), &st), 0);
        // Making and removing a file in a folder changes the folder's modification time, so an
        // unchanged time shows nothing was created there, even briefly.
        EXPECT_EQ(st.st_mtim.tv_sec, long_ago[1].tv_sec) << what << ": a file was made and removed there";
    }
    EXPECT_TRUE(no_temporary_files(dir.file("docs")));
}

} // namespace

namespace
{

// What a folder holds, by name: a link's target, or a file's bytes.
std::map<std::string, std::string> snapshot(const std::string& folder)
{
    // Names are relative to the folder and include subfolders. Links are recorded by their target
    // and not followed; anything that is neither a link nor a regular file is recorded as
    // "folder".
    std::map<std::string, std::string> entries;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        std::string name = entry.path().lexically_relative(folder).string();
        if (entry.is_symlink())
            entries[name] = "link to " + std::filesystem::read_symlink(entry.path()).string();
        else if (entry.is_regular_file())
            entries[name] = read_file(entry.path().string());
        else
            entries[name] = "folder";
    }
    return entries;
}

// One run that must either be refused with exactly err, or convert into out.pdf while leaving
// everything else alone.
struct SameFileCase {
    const char* name;
    std::vector<std::string> args;
    std::string err; // empty: the run converts, into out.pdf
};

// Builds the exact error line expected; kind is "list" when the clash is with the list file.
std::string replaces(const std::string& output, const std::string& input, const char* kind = "input")
{
    return "Error: output file " + output + " would replace the " + kind + " file " + input + ".\n";
}

// self.tif is a scan; link.tif and sub/up.tif are symbolic links to it, hard.tif a second name of it.
const SameFileCase same_file_cases[] = {
    {"named_as_its_input", {"-o", "self.tif", "self.tif"}, replaces("self.tif", "self.tif")},
    {"a_later_input", {"-o", "self.tif", "in.tif", "self.tif"}, replaces("self.tif", "self.tif")},
    {"spelled_another_way", {"-o", "./self.tif", "in.tif", "self.tif"}, replaces("./self.tif", "self.tif")},
    {"input_is_a_link_to_it", {"-o", "self.tif", "in.tif", "link.tif"}, replaces("self.tif", "link.tif")},
    {"input_is_a_relative_link_in_a_folder",
     {"-o", "self.tif", "in.tif", "sub/up.tif"},
     replaces("self.tif", "sub/up.tif")},
    {"output_is_a_link_to_an_input", {"-o", "link.tif", "self.tif"}, replaces("link.tif", "self.tif")},
    {"hard_link", {"-o", "hard.tif", "in.tif", "self.tif"}, replaces("hard.tif", "self.tif")},
    {"derived_name_is_a_later_input", {"x.tif", "x.pdf"}, replaces("x.pdf", "x.pdf")},
    {"last_output_counts", {"-o", "out.pdf", "-o", "self.tif", "self.tif"}, replaces("self.tif", "self.tif")},
    {"list_names_it", {"-o", "self.tif", "-l", "list.txt"}, replaces("self.tif", "self.tif")},
    {"list_names_a_link_to_it", {"-o", "self.tif", "-l", "list-link.txt"}, replaces("self.tif", "link.tif")},
    {"list_is_the_output", {"-o", "list.txt", "-l", "list.txt"}, replaces("list.txt", "list.txt", "list")},
    {"list_with_it_on_the_command_line",
     {"-o", "self.tif", "-l", "list-other.txt", "self.tif"},
     replaces("self.tif", "self.tif")},
    // Only the output that is written counts, and a link to an input is read, not written.
    {"earlier_output_is_an_input", {"-o", "self.tif", "-o", "out.pdf", "self.tif"}, ""},
    {"input_through_a_link", {"-o", "out.pdf", "link.tif", "hard.tif"}, ""},
};

void PrintTo(const SameFileCase& c, std::ostream* os)
{
    *os << c.name;
}

// Two distinct scans are made once: self.tif gets another size and seed, so its bytes differ from
// in.tif.
class SameFile : public ::testing::TestWithParam<SameFileCase>
{
  protected:
    static void SetUpTestSuite()
    {
        scans = new TempDir;
        make_g4(scans->path(), "in.tif", 100, 140);
        make_g4(scans->path(), "self.tif", 120, 90, "72", 3);
    }
    static void TearDownTestSuite()
    {
        delete scans;
        scans = nullptr;
    }
    static TempDir* scans;
};

TempDir* SameFile::scans = nullptr;

TEST_P(SameFile, AnInputIsNeverTheOutput)
{
    const SameFileCase& c = GetParam();
    TempDir dir;
    // self.tif is copied from the scan of that name; in.tif, x.tif and x.pdf are all copies of
    // in.tif.
    for (const char* name : {"in.tif", "self.tif", "x.tif", "x.pdf"})
        std::filesystem::copy_file(scans->file(name == std::string("self.tif") ? name : "in.tif"),
                                   dir.file(name));
    std::filesystem::create_symlink("self.tif", dir.file("link.tif"));
    std::filesystem::create_directories(dir.file("sub"));
    std::filesystem::create_symlink("../self.tif", dir.file("sub/up.tif"));
    // hard.tif shares self.tif's file, so comparing paths as text would not show they are the
    // same.
    std::filesystem::create_hard_link(dir.file("self.tif"), dir.file("hard.tif"));
    write_file(dir.file("list.txt"), "in.tif self.tif\n");
    write_file(dir.file("list-link.txt"), "in.tif\nlink.tif\n");
    write_file(dir.file("list-other.txt"), "in.tif\n");
    // Taken after all the setup, so only what the run changes can differ.
    const auto before = snapshot(dir.path());

    std::vector<std::string> args{tifvert};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Result r = run(args, dir.path());

    // A converting case may add only out.pdf; once that entry is removed, the snapshot must equal
    // the one taken before the run.
    if (c.err.empty()) {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(qpdf_check(dir.path(), "out.pdf"));
        auto after = snapshot(dir.path());
        after.erase("out.pdf");
        EXPECT_EQ(after, before);
        return;
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    // Empty stdout shows the refusal came before any "Processing" line.
    EXPECT_EQ(r.out, "") << "refused before any input is read";
    EXPECT_EQ(snapshot(dir.path()), before) << "every file, link and name as it was, no temporary file";
}

// Each case is named by its name field in the test's full name.
INSTANTIATE_TEST_SUITE_P(Tifvert, SameFile, ::testing::ValuesIn(same_file_cases),
                         [](const ::testing::TestParamInfo<SameFileCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
