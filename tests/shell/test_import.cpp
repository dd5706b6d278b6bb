// Number-list import: each file type's conversion, the chosen type deciding, and the import itself.
#include <gtest/gtest.h>

#include "fake_form1_view.h"
#include "fixtures.h"
#include "shell/import_logic.h"

namespace
{

struct ConvertCase {
    ImportType type;
    std::string in;
    std::string out;
};

const std::string kSerial = "2001012345";

// One SciFinder citation: the journal code field, then the country, serial, kind and date words.
std::string citation(const std::string& after)
{
    return "{\\rtf1 Title of the work\r\nCODEN:" + after + "\r\n}\r\n";
}

TEST(ImportConvert, Table)
{
    using T = ImportType;
    const ConvertCase cases[] = {
        // Tab: quotes, blanks, "/", "," and "\" removed; pairs of separators merged.
        {T::Tab, "EP1234567\tUS5000000\r\nWO 01/12345\r\n", "EP1234567\r\nUS5000000\r\nWO0112345\r\n"},
        {T::Tab, "\"EP1\"\t\tEP2", "EP1\r\nEP2"},
        {T::Tab, "EP1\t\t\tEP2", "EP1\r\n\r\nEP2"},                 // three: one empty line remains
        {T::Tab, "EP1,EP2\r\nEP3,EP4\r\n", "EP1EP2\r\nEP3EP4\r\n"}, // a comma file read as tab: run together
        // Comma: blanks after the commas removed; a separator at the end gives a trailing CR LF.
        {T::Comma, "EP1234567, US5000000, WO0112345", "EP1234567\r\nUS5000000\r\nWO0112345"},
        {T::Comma, "EP1,,EP2,", "EP1\r\nEP2\r\n"},
        {T::Comma, "EP1,,,EP2", "EP1\r\n\r\nEP2"},
        {T::Comma, "EP1\r\nEP2\r\n", "EP1\r\nEP2\r\n"}, // CR becomes ",", LF removed
        {T::Comma, "\"EP1\"\t,\"EP/2\"", "EP1\r\nEP2"},
        // Space: TABs, quotes, "/", "," and "\" removed; pairs of blanks merged.
        {T::Space, "EP1 US2  WO3", "EP1\r\nUS2\r\nWO3"},
        {T::Space, "EP1   EP2 ", "EP1\r\n\r\nEP2\r\n"},
        {T::Space, "EP1\r\nEP2", "EP1\r\nEP2"}, // CR becomes a blank, LF removed
        // One per line: "-", "/", blanks, "\" and "," removed; case and empty lines kept.
        {T::OnePerLine, "ep-1234567\r\n\r\nUS 5,000,000\r\nwo01/12345\r\n",
         "ep1234567\r\n\r\nUS5000000\r\nwo0112345\r\n"},
        // A country code in a cell of its own is one number with the digits in the next non-empty cell of
        // its row (an empty column between no longer parts them); a row's end, a cell of letters or a
        // number that carries the code keeps them apart.
        {T::Tab, "\"EP\"\t\"1234567\"\r\nWO \t 2004/012345\tJP\r\n", "EP1234567\r\nWO2004012345\r\nJP\r\n"},
        {T::Tab, "EP\t\t1234567\tEP\tEP1", "EP1234567\r\nEP\r\nEP1"},
        {T::Comma, "EP, 1234567,us,\"5000000\"", "EP1234567\r\nus5000000"},
        {T::Comma, "EP\r\n1234567", "EP\r\n1234567"},
        {T::Space, "EP  1234567 EP1 DE 1", "EP1234567\r\nEP1\r\nDE1"},
        // Lone LF line ends convert as CR LF does.
        {T::OnePerLine, "EP1\nEP2\n", "EP1\r\nEP2\r\n"},
        {T::Tab, "EP1\tEP2\nEP3\n", "EP1\r\nEP2\r\nEP3\r\n"},
        {T::Comma, "EP1,EP2\nEP3", "EP1\r\nEP2\r\nEP3"},
        {T::Space, "EP1\nEP2", "EP1\r\nEP2"},
        // SciFinder: the country joined to the serial, kind and date dropped.
        {T::SciFinder, citation(" JXABC3 WO " + kSerial + " A1 20010222 more words"),
         "WO" + kSerial + "\r\n"},
        {T::SciFinder,
         citation(" PIXXD2 US 5000000 A 19911231 x") + citation(" EPXXDW EP 1234567 B1 20030101 y"),
         "US5000000\r\nEP1234567\r\n"},
        {T::SciFinder, "{\\rtf1 no journal code field here }", ""},
        // Only the country and the serial, or these and one more word: nothing from that citation.
        {T::SciFinder, citation(" JXABC3 WO " + kSerial), ""},
        {T::SciFinder, citation(" JXABC3 WO " + kSerial + " A1") + citation(" JXABC3 DE 19612345 A1 1997"),
         "DE19612345\r\n"},
        // A marker with no blank after it yields nothing.
        {T::SciFinder, "CODEN:", ""},
        // Line breaks inside a citation are removed first.
        {T::SciFinder, "CODEN: JXABC3 WO\r\n " + kSerial + " A1\n 20010222 z", "WO" + kSerial + "\r\n"},
    };
    for (const ConvertCase& c : cases)
        EXPECT_EQ(import_convert(c.in, c.type), c.out) << static_cast<int>(c.type) << " [" << c.in << "]";
}

// UTF-16 code units of an ASCII text with a byte-order mark, in either byte order.
std::string utf16(const std::string& ascii, bool bigEndian)
{
    std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (char c : ascii)
        out += bigEndian ? std::string{'\0', c} : std::string{c, '\0'};
    return out;
}

TEST(ListFileText, ByteOrderMarksAreDropped)
{
    const std::pair<std::string, std::string> cases[] = {
        {"\xEF\xBB\xBF"
         "EP1234567\r\n",
         "EP1234567\r\n"},
        {utf16("EP1234567\r\nUS5000000", false), "EP1234567\r\nUS5000000"},
        {utf16("EP1234567\nWO0112345\n", true), "EP1234567\nWO0112345\n"},
        // Beyond ASCII: "é" and a character outside the basic plane (a surrogate pair) become UTF-8.
        {std::string("\xFF\xFE\xE9\x00\x3D\xD8\x00\xDE", 8), "\xC3\xA9\xF0\x9F\x98\x80"},
        // A lone surrogate is replaced, an odd last byte dropped.
        {std::string("\xFE\xFF\xD8\x3D\x00\x41\x00", 7), "\xEF\xBF\xBD"
                                                         "A"},
        {"\xEF\xBB\xBF", ""},
        // Without a mark the text stands; a mark inside it is no mark.
        {"EP1\r\n\xEF\xBB\xBF"
         "EP2",
         "EP1\r\n\xEF\xBB\xBF"
         "EP2"},
        {"\xEF\xBB", "\xEF\xBB"},
        {"", ""},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(list_file_text(in), out) << ::testing::PrintToString(in);
}

TEST(ImportConvert, SciFinderLetsTheWindowProcessEventsEachPass)
{
    int passes = 0;
    import_convert(citation(" A WO 1 A1 2") + citation(" B EP 2 B1 2") + "CODEN:", ImportType::SciFinder,
                   [&passes] { ++passes; });
    EXPECT_EQ(passes, 3);
}

class ImportFileTest : public ::testing::Test
{
  protected:
    tsupport::TempDir dir;
    FakeForm1View view;
};

TEST_F(ImportFileTest, TheChosenTypeDecidesNotTheExtension)
{
    const std::string path = dir.file("list.csv");
    tsupport::write_file(path, "EP1,EP2\r\nEP3\r\n");
    view.list = "old";
    view.dialogPath = path;
    view.dialogType = 2; // "Text (Tab delimeted)"
    import_file(view);
    EXPECT_EQ(view.dialogs, std::vector<std::string>{"Tessarindle - import file"});
    EXPECT_EQ(view.list, "EP1EP2\r\nEP3\r\n");
    view.dialogType = 3; // "Text (Comma delimeted)"
    import_file(view);
    EXPECT_EQ(view.list, "EP1\r\nEP2\r\nEP3\r\n");
}

TEST_F(ImportFileTest, AByteOrderMarkStaysOutOfTheFirstNumber)
{
    const std::string utf8 = dir.file("list.txt");
    tsupport::write_file(utf8, "\xEF\xBB\xBF"
                               "EP1234567,US5000000\r\n");
    view.dialogPath = utf8;
    view.dialogType = 3;
    import_file(view);
    EXPECT_EQ(view.list, "EP1234567\r\nUS5000000\r\n");
    const std::string wide = dir.file("wide.txt");
    tsupport::write_file(wide, utf16("EP7654321\r\nWO 01/12345\r\n", false));
    view.dialogPath = wide;
    view.dialogType = 5;
    import_file(view);
    EXPECT_EQ(view.list, "EP7654321\r\nWO0112345\r\n");
}

TEST_F(ImportFileTest, NothingChangesWithoutAFileOrAResult)
{
    view.list = "EP9\r\n";
    view.dialogPath = ""; // cancelled
    import_file(view);
    view.dialogPath = dir.file("gone.txt"); // vanished
    import_file(view);
    const std::string rtf = dir.file("export.rtf");
    tsupport::write_file(rtf, "{\\rtf1 no citations}");
    view.dialogPath = rtf;
    view.dialogType = 1;
    import_file(view);
    const std::string empty = dir.file("empty.txt");
    tsupport::write_file(empty, "");
    view.dialogPath = empty;
    view.dialogType = 5;
    import_file(view);
    EXPECT_EQ(view.list, "EP9\r\n");
    EXPECT_TRUE(view.boxes.empty());
    EXPECT_EQ(view.dialogs.size(), 4u);
}

} // namespace
