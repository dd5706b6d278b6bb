// Content streams: the page-stream builder, stream objects, and reading content back by operation.
#include "PDContentEl.h"
#include "PDContentReader.h"
#include "PDFile.h"
#include "PDLimits.h"
#include "PDPgStream.h"
#include "pdtest.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{

using tsupport::read_file;
using tsupport::TempDir;

// Copies exactly Length bytes from Data, so no terminator is needed and embedded nulls are kept.
std::string S(const PDString& s)
{
    return std::string(s.Data(), static_cast<size_t>(s.Length()));
}

std::string S(std::string_view s)
{
    return std::string(s);
}

// Append adds a space between pieces unless the text so far ends in a line end; the first
// PrintText opens BT, and AddGraphics closes an open text object with ET.
TEST(PgStream, SeparatorAndTextObjects)
{
    PDPgStream s;
    s.Append("1 0 0 RG\n");
    EXPECT_EQ(S(s.m_text), "1 0 0 RG\n");
    s.Append("2 w");
    s.Append("3 w");
    EXPECT_EQ(S(s.m_text), "1 0 0 RG\n2 w 3 w");
    // EndText outside a text object adds nothing.
    s.EndText();
    EXPECT_EQ(S(s.m_text), "1 0 0 RG\n2 w 3 w");
    s.PrintText("a");
    s.PrintText("b");
    EXPECT_EQ(S(s.m_text), "1 0 0 RG\n2 w 3 w BT\n(a) Tj\n(b) Tj\n");
    s.AddGraphics("0 0 m");
    EXPECT_EQ(S(s.m_text), "1 0 0 RG\n2 w 3 w BT\n(a) Tj\n(b) Tj\nET\n0 0 m");
    // After AddGraphics has written ET, the stream is no longer in a text object.
    EXPECT_FALSE(s.m_inText);
}

// The stream object written for a text of n bytes.
std::string StreamObject(const std::string& text)
{
    TempDir dir;
    std::string path = dir.file("s.pdf");
    PDFile f;
    EXPECT_EQ(f.Create(path.c_str()), 1);
    PDPgStream s;
    s.m_text = text.c_str();
    int32_t n = s.WriteObject(f, 0);
    EXPECT_GE(n, 1000000);
    f.Close();
    std::string file = read_file(path);
    size_t start = file.find("1 0 obj");
    // From "1 0 obj" through the end of "endobj\r\n", whose 8 characters the +8 keeps.
    return file.substr(start, file.find("endobj\r\n", start) + 8 - start);
}

TEST(PgStream, EndstreamPlacement)
{
    const std::string ten(10, 'a'), seventy(70, 'b');
    // For the 10-byte text, a space separates the data from endstream; for the 70-byte text, a
    // CRLF does; an empty text puts endstream right after the stream's CRLF.
    EXPECT_EQ(StreamObject(ten),
              "1 0 obj\r\n<</Length 10 >>\r\nstream\r\n" + ten + " endstream\r\nendobj\r\n");
    EXPECT_EQ(StreamObject(seventy),
              "1 0 obj\r\n<</Length 70 >>\r\nstream\r\n" + seventy + "\r\nendstream\r\nendobj\r\n");
    EXPECT_EQ(StreamObject(""), "1 0 obj\r\n<</Length 0 >>\r\nstream\r\nendstream\r\nendobj\r\n");
}

// One operation read back: its operator, its source text, the offset where that text begins, and
// the kind of each operand in order.
struct Op {
    std::string name;
    std::string text;
    int offset;
    std::vector<int> kinds;
};

// Reads operations until ReadOperation returns null; each is owned by a unique_ptr for one loop
// pass.
std::vector<Op> Read(const std::string& content)
{
    std::vector<Op> ops;
    PDContentReader reader(PDString(content.data(), static_cast<int32_t>(content.size())));
    while (std::unique_ptr<PDContentEl> op{reader.ReadOperation()}) {
        Op o{S(op->m_operator), S(op->m_text), op->m_offset, {}};
        // Walks the operands as a chain from Child(0) by Next, and checks that the chain length
        // agrees with ChildCount.
        for (PDContentItem operand = op->Child(0); operand; operand = operand.Next())
            o.kinds.push_back(operand.Kind());
        EXPECT_EQ(static_cast<int32_t>(o.kinds.size()), op->ChildCount());
        ops.push_back(o);
    }
    return ops;
}

TEST(ContentReader, Operations)
{
    auto ops = Read("q 1 0 0 1 0 0 cm");
    ASSERT_EQ(ops.size(), 2u);
    EXPECT_EQ(ops[0].name, "q");
    EXPECT_TRUE(ops[0].kinds.empty());
    EXPECT_EQ(ops[1].name, "cm");
    // Each of the six numbers reads as kind 0; the array operand of TJ below reads as kind 5.
    EXPECT_EQ(ops[1].kinds, std::vector<int>(6, 0));
    EXPECT_EQ(ops[1].text, "1 0 0 1 0 0 cm");
    // The "cm" operation begins after "q ", at offset 2.
    EXPECT_EQ(ops[1].offset, 2);

    ops = Read("1 g\n");
    ASSERT_EQ(ops.size(), 1u);
    // The trailing line end is not part of the operation's text.
    EXPECT_EQ(ops[0].text, "1 g");
    EXPECT_EQ(ops[0].offset, 0);

    ops = Read("[(a) 120 (b)] TJ");
    ASSERT_EQ(ops.size(), 1u);
    EXPECT_EQ(ops[0].name, "TJ");
    EXPECT_EQ(ops[0].kinds, std::vector<int>{5});

    // An operation that begins with an array begins at its "[".
    ops = Read("q [3 1] 0 d [(a)] TJ");
    ASSERT_EQ(ops.size(), 3u);
    EXPECT_EQ(ops[1].text, "[3 1] 0 d");
    EXPECT_EQ(ops[1].offset, 2);
    EXPECT_EQ(ops[1].kinds, (std::vector<int>{5, 0}));
    EXPECT_EQ(ops[2].text, "[(a)] TJ");
    // "q [3 1] 0 d " takes 12 bytes, so the TJ operation starts at offset 12.
    EXPECT_EQ(ops[2].offset, 12);

    // A leading minus or plus sign and a number starting with a dot all read as numbers.
    ops = Read("0.5 g -2 -.5 Tc .5 +1 Td");
    ASSERT_EQ(ops.size(), 3u);
    EXPECT_EQ(ops[0].kinds, std::vector<int>{0});
    EXPECT_EQ(ops[1].kinds, std::vector<int>(2, 0));
    EXPECT_EQ(ops[2].kinds, std::vector<int>(2, 0));

    // An operator followed directly by a name ends before it.
    ops = Read("/GS1 gs/F1 12 Tf");
    ASSERT_EQ(ops.size(), 2u);
    EXPECT_EQ(ops[0].text, "/GS1 gs");
    EXPECT_EQ(ops[1].text, "/F1 12 Tf");
    // "/GS1 gs" is 7 bytes, so the next operation starts at offset 7.
    EXPECT_EQ(ops[1].offset, 7);

    // Comments and CR line ends between tokens stay in the operation's text; a comment ends at a LF or
    // a CR.
    for (const char* text : {"1 % gray\n0.5\rrg", "1 % gray\r0.5\rrg", "1 % gray\r\n0.5\rrg"}) {
        // Two leading spaces, so each operation must start at offset 2.
        ops = Read(std::string("  ") + text);
        ASSERT_EQ(ops.size(), 1u) << text;
        EXPECT_EQ(ops[0].offset, 2);
        EXPECT_EQ(ops[0].text, text);
    }
    // With no line end, the comment runs to the end of the content and hides "rg", so no operation
    // is complete.
    EXPECT_EQ(Read("1 % gray 0.5 0 rg").size(), 0u);
}

TEST(ContentReader, NestedArraysInlineImagesAndStops)
{
    // ReadElement reads a single element, here the outer array with its nested one.
    PDContentReader reader(PDString("[[1 2] 3] x"));
    std::unique_ptr<PDContentEl> arr(reader.ReadElement());
    ASSERT_TRUE(arr);
    EXPECT_EQ(arr->m_kind, 5);
    ASSERT_EQ(arr->ChildCount(), 2);
    EXPECT_EQ(arr->Child(0).Kind(), 5);
    EXPECT_EQ(arr->Child(0).ChildCount(), 2);
    EXPECT_EQ(S(arr->Child(0).Child(1).Text()), "2");
    EXPECT_EQ(S(arr->Child(1).Text()), "3");

    // Elements found by their place among arrays of their own, short texts and long ones.
    PDContentReader mixed(PDString("[1 [2 3] 4] [/LongName] 6 (seventh) x"));
    std::unique_ptr<PDContentEl> op(mixed.ReadOperation());
    ASSERT_TRUE(op);
    ASSERT_EQ(op->ChildCount(), 4);
    EXPECT_EQ(S(op->Child(2).Text()), "6");
    EXPECT_EQ(S(op->Child(3).Text()), "(seventh)");
    // Asking past the last operand gives an item that tests false.
    EXPECT_FALSE(op->Child(4));
    EXPECT_EQ(op->Child(0).ChildCount(), 3);
    EXPECT_EQ(S(op->Child(0).Child(2).Text()), "4");
    EXPECT_EQ(S(op->Child(0).Child(1).Child(1).Text()), "3");
    EXPECT_EQ(S(op->Child(1).Child(0).Text()), "/LongName");
    EXPECT_FALSE(op->Child(1).Child(0).Next());

    // The inline image from BI through EI reads as one operation named EI, and reading goes on
    // with Q after it.
    auto ops = Read("q BI /W 2 /H 2 /BPC 1 ID \x01\x45\x49\x02 EI Q");
    ASSERT_EQ(ops.size(), 3u);
    EXPECT_EQ(ops[1].name, "EI");
    EXPECT_EQ(ops[1].text.substr(0, 2), "BI");
    EXPECT_EQ(ops[1].text.substr(ops[1].text.size() - 2), "EI");
    EXPECT_EQ(ops[2].name, "Q");

    EXPECT_EQ(Read("1 2 3").size(), 0u); // operands without an operator
    EXPECT_EQ(Read("q\tQ").size(), 2u);  // a TAB is white space
    EXPECT_EQ(Read("q ] Q").size(), 1u); // so does a "]" outside an array
}

// An operation of some hundred thousand operands, arrays among them lying across the store's block edges,
// reads back every operand and element in its place.
TEST(ContentReader, LongOperationsKeepEveryOperand)
{
    // 250,000 operands, enough to cross block edges of the store many times.
    constexpr int kOperands = 250000;
    // Every seventh operand, from index 3, is a two-element array of the number and a string.
    auto isArray = [](int i) { return i % 7 == 3; };
    std::string content;
    for (int i = 0; i < kOperands; ++i)
        content += isArray(i) ? "[" + std::to_string(i) + " (t" + std::to_string(i) + ")] "
                              : std::to_string(i) + " ";
    content += "TJ Q";
    PDContentReader reader(PDString(content.data(), static_cast<int32_t>(content.size())));
    std::unique_ptr<PDContentEl> op(reader.ReadOperation());
    ASSERT_TRUE(op);
    EXPECT_EQ(S(op->m_operator), "TJ");
    ASSERT_EQ(op->ChildCount(), kOperands);
    int i = 0, wrong = 0;
    for (PDContentItem operand = op->Child(0); operand; operand = operand.Next(), ++i) {
        const std::string number = std::to_string(i);
        const bool ok = isArray(i) ? operand.Kind() == 5 && operand.ChildCount() == 2 &&
                                         S(operand.Child(0).Text()) == number &&
                                         S(operand.Child(1).Text()) == "(t" + number + ")"
                                   : S(operand.Text()) == number;
        // Only the first five wrong operands are reported, so one fault cannot flood the output.
        if (!ok && wrong++ < 5)
            ADD_FAILURE() << "operand " << i;
    }
    EXPECT_EQ(i, kOperands);
    EXPECT_EQ(wrong, 0);
    // Direct access by index at the start, at the first array (3), just after it (4), in the
    // middle and at the end.
    for (int at : {0, 3, 4, kOperands / 2, kOperands - 1})
        EXPECT_EQ(S(isArray(at) ? op->Child(at).Child(0).Text() : op->Child(at).Text()), std::to_string(at))
            << at;
    // The long operation leaves the reader at Q, the next operation.
    std::unique_ptr<PDContentEl> next(reader.ReadOperation());
    ASSERT_TRUE(next);
    EXPECT_EQ(S(next->m_operator), "Q");
}

// Arrays nest up to the limit; deeper nesting ends the reading there instead of exhausting the stack.
TEST(ContentReader, NestingIsBounded)
{
    // Depth d wraps "1" in d brackets; at the limit both TJ and Q read back.
    auto nested = [](int depth) { return std::string(depth, '[') + "1" + std::string(depth, ']') + " TJ Q"; };
    auto atLimit = Read(nested(kMaxContentNesting));
    ASSERT_EQ(atLimit.size(), 2u);
    EXPECT_EQ(atLimit[0].name, "TJ");
    testing::internal::CaptureStderr();
    // One level more ends the reading with no operation at all.
    EXPECT_EQ(Read(nested(kMaxContentNesting + 1)).size(), 0u);
    // 300,000 open brackets after q: q reads back and the reading stops there without recursing to
    // that depth.
    EXPECT_EQ(Read("q " + std::string(300000, '[')).size(), 1u);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("nested deeper"), std::string::npos) << err;
}

// The names the "Do" operations draw, found without building the operations, are those the reader's
// operations give (the text of each one's last operand), up to where the reader stops.
TEST(ContentReader, DrawnNamesAreThoseOfTheOperations)
{
    const std::string cases[] = {
        "q /Fm0 Do Q /Im1 Do",
        "/A /B Do 1 2 /C Do",
        "Do [/Fm0] Do [[/A] /B] Do /A [/B] Do",
        "(/Fm0) Do <2F46> Do << /Fm0 Do >> Do",
        "/Fm0 Do/Fm1 Do/F#30 Do /Do Do",
        "/Fm0\rDo\r\n/Fm1\tDo",
        "/Fm0 % /Fm9 Do\n Do 1 % without a line end /Fm8 Do",
        "BI /W 2 /H 1 /BPC 8 /CS /G ID /Fm9 Do EIx /Fm8 Do\nEI /Fm1 Do",
        "q BI /W 1 /H 1 ID \x01 EI",
        "/Fm0 Do ] /Fm9 Do",
        "[1 \\ 2] /Fm0 Do ] /Fm9 Do",
        "/Fm0 Do " + std::string(kMaxContentNesting + 1, '[') + " /Fm9 Do",
        "1 2 3 4 /Fm0 Do 1 2 3 4 5 6 /Fm9 Do /Fm8 Do",
        "[1 2 3 4] /Fm0 Do [1 2 [3 4 5]] /Fm9 Do",
    };
    // The names of the reader's operations, as the logo's check took them.
    auto byOperations = [](const std::string& content, int32_t maxItems) {
        std::vector<std::string> names;
        PDContentReader reader(PDString(content.data(), static_cast<int32_t>(content.size())), maxItems);
        while (std::unique_ptr<PDContentEl> op{reader.ReadOperation()})
            if (S(op->m_operator) == "Do")
                names.push_back(op->ChildCount() > 0 ? S(op->Child(op->ChildCount() - 1).Text()) : "");
        return names;
    };
    testing::internal::CaptureStderr();
    for (const std::string& content : cases) {
        // Both the full item limit and a limit of 5 must give the same names as the reader's
        // operations.
        for (int32_t maxItems : {PDContentItems::kMaxEntries, 5}) {
            std::vector<std::string> names;
            // The callback returns true to keep reading and false to stop.
            PDDrawnNames(PDString(content.data(), static_cast<int32_t>(content.size())), maxItems,
                         [&](std::string_view name) {
                             names.emplace_back(name);
                             return true;
                         });
            EXPECT_EQ(names, byOperations(content, maxItems)) << content << " with " << maxItems;
        }
    }
    // The caller stops the reading.
    int calls = 0;
    // The second call returns false, so C is never reported and the calls stay at 2.
    PDDrawnNames(PDString("/A Do /B Do /C Do"), PDContentItems::kMaxEntries,
                 [&](std::string_view) { return ++calls < 2; });
    EXPECT_EQ(calls, 2);
    testing::internal::GetCapturedStderr();
}

} // namespace
