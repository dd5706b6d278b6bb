// Tokenizer, parser and visitor over byte strings.
#include "PDDict.h"
#include "PDMemInput.h"
#include "PDParser.h"
#include "PDScanner.h"
#include "PDValue.h"
#include "PDVisitor.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace
{

using Tokens = std::vector<std::pair<int, std::string>>;

// Returns at most 20 kind and text pairs, so a scanner that never stops still ends the test. The
// lookahead is passed to the scanner as given; the table uses 0 only for content-stream operands
// such as "0 0 1 rg".
Tokens Scan(const std::string& bytes, int16_t lookAhead = 1)
{
    PDMemInput input(bytes.c_str(), static_cast<long>(bytes.size()));
    PDScanner scanner(input, lookAhead);
    Tokens tokens;
    for (int i = 0; i < 20; ++i) {
        int kind = scanner.GetToken();
        std::string text(scanner.Text(), static_cast<size_t>(scanner.TextLength()));
        // An eEnd carrying text marks bytes the scanner refused, as with "/A\xE9". The row for
        // "/A\xE9" expects that token twice, and the loop stops on the second.
        bool repeated = !tokens.empty() && tokens.back().first == eEnd && kind == eEnd;
        tokens.emplace_back(kind, text);
        // Stop at the end of the input, or at a kind 12 that the scanner gives again.
        if (kind == eEnd && (text.empty() || repeated))
            break;
    }
    return tokens;
}

// The caller owns value, as taken from the parser, and must delete it. A failed read gives number
// 0.
struct ParseResult {
    int32_t number;
    std::string typeName;
    std::string err;
    PDValue* value;
};

// Passing false keeps stream data; with true the read skips it. Only the read itself runs under
// the stderr capture, so err holds just its diagnostics.
ParseResult ReadObject(const std::string& bytes)
{
    PDMemInput input(bytes.c_str(), static_cast<long>(bytes.size()));
    PDParser parser(input);
    testing::internal::CaptureStderr();
    int32_t n = parser.ReadIndirect(false);
    std::string err = testing::internal::GetCapturedStderr();
    return {n, parser.TypeName(), err, parser.TakeResult()};
}

std::string StreamBytes(const PDValue* v)
{
    return v && v->HasStream() ? std::string(reinterpret_cast<const char*>(v->StreamData()),
                                             static_cast<size_t>(v->StreamSize()))
                               : std::string("<none>");
}

} // namespace

TEST(Scanner, TokenTable)
{
    struct Case {
        std::string input;
        int16_t lookAhead;
        Tokens expected;
    };
    // Each row gives input, lookahead and expected tokens. A reference or object header becomes
    // one token carrying the object number ("12 0 R" gives eRef "12"), integers come as eNumber
    // and reals as eIdent. Bytes the scanner refuses come back as eEnd with those bytes as text,
    // and scanning may continue afterwards, as the lone ">" in "<<>>>x" shows.
    const std::vector<Case> cases = {
        {"12 0 R]", 1, {{eRef, "12"}, {eArrayEnd, "]"}, {eEnd, ""}}},
        {"12 0 Rx", 1, {{eNumber, "12"}, {eNumber, "0"}, {eIdent, "Rx"}, {eEnd, ""}}},
        {"1 0 obj<<", 1, {{eObjdef, "1"}, {eDictBegin, "<<"}, {eEnd, ""}}},
        {"1 0obj", 1, {{eNumber, "1"}, {eIdent, "0obj"}, {eEnd, ""}}},
        {"0 0 1 rg", 0, {{eNumber, "0"}, {eNumber, "0"}, {eNumber, "1"}, {eIdent, "rg"}, {eEnd, ""}}},
        {"[1 2]", 1, {{eArrayBegin, "["}, {eNumber, "1"}, {eNumber, "2"}, {eArrayEnd, "]"}, {eEnd, ""}}},
        {"-5 -5.5 -.5", 1, {{eNumber, "-5"}, {eIdent, "-5.5"}, {eIdent, "-.5"}, {eEnd, ""}}},
        // An exponent makes a real whatever the sign; the integer part alone would be a wrong number.
        {"-3e2 -1e-5 -1E-400 +2e1 1e-5",
         1,
         {{eIdent, "-3e2"},
          {eIdent, "-1e-5"},
          {eIdent, "-1E-400"},
          {eIdent, "+2e1"},
          {eIdent, "1e-5"},
          {eEnd, ""}}},
        // Reals may begin with their point or a plus sign.
        {".5 +1 +1.5 .", 1, {{eIdent, ".5"}, {eNumber, "+1"}, {eIdent, "+1.5"}, {eIdent, "."}, {eEnd, ""}}},
        {"/A/B", 1, {{eName, "/A"}, {eName, "/B"}, {eEnd, ""}}},
        {"/A\xE9", 1, {{eName, "/A"}, {eEnd, "\xE9"}, {eEnd, "\xE9"}}},
        {"(a(b)\\)c) x", 1, {{eString, "(a(b)\\)c)"}, {eIdent, "x"}, {eEnd, ""}}},
        {"(abc", 1, {{eEnd, "(abc"}, {eEnd, ""}}},
        // TAB, form feed and NUL are white space like blanks and line ends.
        {std::string("a\tb\fc\0d", 7),
         1,
         {{eIdent, "a"}, {eIdent, "b"}, {eIdent, "c"}, {eIdent, "d"}, {eEnd, ""}}},
        {"12\t0\tR", 1, {{eRef, "12"}, {eEnd, ""}}},
        // A comment ends at a line end of any kind: LF, CR, or CR LF.
        {"% note\rfoo\nbar", 1, {{eIdent, "foo"}, {eIdent, "bar"}, {eEnd, ""}}},
        {"% a\r\n% b\rx% c\n(y\r)", 1, {{eIdent, "x"}, {eString, "(y\r)"}, {eEnd, ""}}},
        {"3 % c\r0 obj%d\r<<", 1, {{eObjdef, "3"}, {eDictBegin, "<<"}, {eEnd, ""}}},
        {"4 0 % c\rR%d\r/N", 1, {{eRef, "4"}, {eName, "/N"}, {eEnd, ""}}},
        {"<41 42><>", 1, {{eString, "<41 42>"}, {eString, "<>"}, {eEnd, ""}}},
        {"<41\n42>", 1, {{eString, "<41\n42>"}, {eEnd, ""}}},
        {"<41]", 1, {{eEnd, "<41"}, {eArrayEnd, "]"}, {eEnd, ""}}},
        {"<<>>>x", 1, {{eDictBegin, "<<"}, {eDictEnd, ">>"}, {eEnd, ">"}, {eIdent, "x"}, {eEnd, ""}}},
        {"' \" \\", 1, {{eIdent, "'"}, {eIdent, "\""}, {eBackslash, "\\"}, {eEnd, ""}}},
        {"12.5 12<a>", 1, {{eIdent, "12.5"}, {eIdent, "12"}, {eString, "<a>"}, {eEnd, ""}}},
        {"true\rnull", 1, {{eIdent, "true"}, {eIdent, "null"}, {eEnd, ""}}},
        {"7\r0\rR\r", 1, {{eRef, "7"}, {eEnd, ""}}},
        {"(a\\\r\nb\\\rc)", 1, {{eString, "(abc)"}, {eEnd, ""}}},
        // A name holds the bytes its escapes spell; "#00" and a "#" without two digits stay as written.
        {"/P#61ges /Ki#64s/A#20B#2f", 1, {{eName, "/Pages"}, {eName, "/Kids"}, {eName, "/A B/"}, {eEnd, ""}}},
        {"/A#00 /B#4 /C#x1 /D#",
         1,
         {{eName, "/A#00"}, {eName, "/B#4"}, {eName, "/C#x1"}, {eName, "/D#"}, {eEnd, ""}}},
        {"/A#e9#5D]", 1, {{eName, "/A\xE9]"}, {eArrayEnd, "]"}, {eEnd, ""}}},
        // A comment may stand wherever white space may, an object header and a reference included.
        {"3 0 obj%c\n<<", 1, {{eObjdef, "3"}, {eDictBegin, "<<"}, {eEnd, ""}}},
        {"3 % c\n0 obj", 1, {{eObjdef, "3"}, {eEnd, ""}}},
        {"3%c\n0 % d\n obj", 1, {{eObjdef, "3"}, {eEnd, ""}}},
        {"4 0 % c\nR]", 1, {{eRef, "4"}, {eArrayEnd, "]"}, {eEnd, ""}}},
        {"4 0 R%c\n/N", 1, {{eRef, "4"}, {eName, "/N"}, {eEnd, ""}}},
        {"5%c\n6 x", 1, {{eNumber, "5"}, {eNumber, "6"}, {eIdent, "x"}, {eEnd, ""}}},
        {"5 % c\nx", 1, {{eNumber, "5"}, {eIdent, "x"}, {eEnd, ""}}},
        {"5%c\n1 rg", 0, {{eNumber, "5"}, {eNumber, "1"}, {eIdent, "rg"}, {eEnd, ""}}},
        {"endobj%c\n/A%d\ntrue%e", 1, {{eIdent, "endobj"}, {eName, "/A"}, {eIdent, "true"}, {eEnd, ""}}},
    };
    // The input is printed on failure, so a failing row can be found among many similar ones.
    for (const Case& c : cases)
        EXPECT_EQ(Scan(c.input, c.lookAhead), c.expected) << c.input;
}

// Strings, names and words are kept whole however long, up to the token size limit.
TEST(Scanner, LongTokensStayWhole)
{
    // Each token is exactly n bytes with its delimiters. For n = 10000 the literal is "(" plus
    // 9998 'a' plus ")", and the name is "/" plus 9999 'N'.
    for (size_t n : {9999u, 10000u, 20000u}) {
        std::string literal = "(" + std::string(n - 2, 'a') + ")";
        std::string hex = "<" + std::string(n - 2, 'F') + ">";
        std::string name = "/" + std::string(n - 1, 'N');
        // The trailing "x" checks that scanning resumes correctly after the longest word, rather
        // than stopping or splitting it.
        Tokens t = Scan(literal + hex + name + " " + std::string(n, 'w') + " x");
        ASSERT_GE(t.size(), 5u) << n;
        EXPECT_EQ(t[0], (std::pair<int, std::string>(eString, literal))) << n;
        EXPECT_EQ(t[1], (std::pair<int, std::string>(eString, hex))) << n;
        EXPECT_EQ(t[2], (std::pair<int, std::string>(eName, name))) << n;
        EXPECT_EQ(t[3], (std::pair<int, std::string>(eIdent, std::string(n, 'w')))) << n;
        EXPECT_EQ(t[4].second, "x");
    }
}

TEST(Scanner, TraceOnlyWithVariable)
{
    // The variable is cleared first, so the first scan must be silent whatever the environment
    // held. It is cleared again afterwards so later tests run untraced.
    unsetenv("PDF_TEST");
    testing::internal::CaptureStderr();
    Scan("1 0 R");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // The variable being set at all turns tracing on; the empty value is enough.
    setenv("PDF_TEST", "", 1);
    testing::internal::CaptureStderr();
    Scan("[1 0 R /N]");
    std::string trace = testing::internal::GetCapturedStderr();
    unsetenv("PDF_TEST");
    // One line per token up to "]". The reference is traced once, with its object number as its
    // text, and the end of input gives no line.
    EXPECT_EQ(trace, "GetToken: 5 [\nGetToken: 1 1\nGetToken: 4 /N\nGetToken: 6 ]\n");
}

TEST(Parser, DictionaryDiagnostics)
{
    struct Case {
        std::string body;
        std::string err;
    };
    // Each body is wrapped as object 1. Every case still returns 1, so these diagnostics are
    // printed without failing the read.
    const std::vector<Case> cases = {
        {"<< /Pages 3 >>",
         "/Pages and /Outlines require reference value\nerror parsing dictionary, key expected (3)\n"},
        {"<< /Type 5 >>", "/Type not followed by name\nerror parsing dictionary, key expected (5)\n"},
        {"<< /Length /X >>", "/Length: number or reference expected\nunexpected value 10 >>\nerror parsing "
                             "dictionary, key expected (endobj)\n"},
        {"<< /Length 1 /Length 2 >>", "OnName: /Length encountered more than once\n"},
        {"<< /Type /ABCDEFGHIJKLMNOPQRSTUVWXYZ >>",
         "/Type value exceeds 24 chars (/ABCDEFGHIJKLMNOPQRSTUVWXYZ)\n"},
        {"<< 1 /A 2 >>", "error parsing dictionary, key expected (1)\n"},
        {"[ >> ]", "unexpected value 10 >>\n"},
    };
    for (const Case& c : cases) {
        ParseResult r = ReadObject("1 0 obj " + c.body + " endobj");
        EXPECT_EQ(r.err, c.err) << c.body;
        EXPECT_EQ(r.number, 1) << c.body;
        // Deleted even when the read failed, since TakeResult may still hand back a partly built
        // value.
        delete r.value;
    }
}

TEST(Parser, GetCurNumberOfAWord)
{
    PDMemInput in("foo", 3);
    PDParser p(in);
    p.Scanner().GetToken();
    testing::internal::CaptureStderr();
    // A word that is not a number gives -1 and names the word in its message.
    EXPECT_EQ(p.GetCurNumber(), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "PDParser::GetCurNumber: cannot convert foo\n");
}

TEST(Parser, TypeComesFromTheObjectsOwnDictionary)
{
    // /Type values inside nested dictionaries are ignored: only the object's own top-level /Type
    // counts.
    ParseResult r = ReadObject(
        "3 0 obj << /Group << /Type /Group /S /Transparency >> /Type /Page /Res << /Type /Font >> >> endobj");
    EXPECT_EQ(r.number, 3);
    EXPECT_EQ(r.typeName, "/Page");
    EXPECT_EQ(r.err, "");
    delete r.value;
    // The kid's /Type /Pages sits inside an array, so the object itself has no type name.
    r = ReadObject("4 0 obj << /Kids [ << /Type /Pages >> ] >> endobj");
    EXPECT_EQ(r.typeName, "");
    delete r.value;
}

TEST(Parser, ValuesAndNumbers)
{
    ParseResult r = ReadObject("9 0 obj [ 99999999999 -99999999999 12 0 R (x) <41> /N true [ ] ] endobj");
    ASSERT_NE(r.value, nullptr);
    ASSERT_TRUE(r.value->IsArray());
    // For an array, Number gives its element count: 8 here, the last being the empty array.
    EXPECT_EQ(r.value->Number(), 8);
    // Integers beyond 32 bits are kept as written, to be copied unchanged.
    PDValue* el = r.value->GetFirstEl();
    EXPECT_TRUE(el->IsText() && el->Text().Equals("99999999999"));
    el = el->GetNext();
    EXPECT_TRUE(el->IsText() && el->Text().Equals("-99999999999"));
    el = el->GetNext();
    EXPECT_TRUE(el->IsRef());
    EXPECT_EQ(el->Number(), 12);
    el = el->GetNext();
    EXPECT_TRUE(el->Text().Equals("(x)"));
    el = el->GetNext();
    EXPECT_TRUE(el->Text().Equals("<41>"));
    el = el->GetNext();
    EXPECT_TRUE(el->Text().Equals("/N"));
    el = el->GetNext();
    EXPECT_TRUE(el->Text().Equals("true"));
    el = el->GetNext();
    EXPECT_TRUE(el->IsArray());
    EXPECT_EQ(el->Number(), 0);
    delete r.value;
}

TEST(Parser, ObjectFrameFailures)
{
    // Without a "N 0 obj" header nothing is read and the number is 0.
    ParseResult r = ReadObject("trailer << >>");
    EXPECT_EQ(r.number, 0);
    EXPECT_EQ(r.err, "token eObjdef expected \n");
    delete r.value;
    // A value with no endobj after it is still returned as object 2.
    r = ReadObject("2 0 obj 5");
    EXPECT_EQ(r.number, 2);
    EXPECT_TRUE(r.value->IsInt());
    delete r.value;
    // 200 opening brackets pass the limit the message names, so the read fails with number 0.
    std::string deep(200, '[');
    r = ReadObject("2 0 obj " + deep);
    EXPECT_EQ(r.number, 0);
    EXPECT_EQ(r.err, "nesting deeper than 100\n");
    delete r.value;
}

TEST(Parser, StreamData)
{
    struct Case {
        std::string object;
        std::string data;
        std::string err;
        int32_t number;
    };
    const std::string head = "5 0 obj\r\n<< /Length 5 >>\r\n";
    // Each row gives the object, the expected data, the expected diagnostics and the expected
    // number. The first rows vary the line end after "stream". /Length -1 takes the data up to
    // "endstream", giving "abc\n", 4 bytes, and a /Length nested in /DecodeParms is ignored. The
    // failing rows return 0, some while keeping data already read.
    const std::vector<Case> cases = {
        {head + "stream\r\nabcde\nendstream\r\nendobj", "abcde", "", 5},
        {head + "stream\nabcde\rendstream endobj", "abcde", "", 5},
        {head + "stream \nabcdeendstream endobj", "abcde", "", 5},
        {head + "stream\rabcde\rendstream\rendobj\r", "abcde", "", 5},
        // A lone CR, then data whose first byte is a LF: the counted data are followed by "endstream".
        {head + "stream\r\nabcd\rendstream\rendobj\r", "\nabcd", "", 5},
        {head + "stream\r\nabcde\rendstream\rendobj\r", "abcde", "", 5},
        {"5 0 obj << /Length -1 >> stream\nabc\nendstream\nendobj", "abc\n", "", 5},
        {"5 0 obj << /Length 3 /DecodeParms << /Length 9 >> >> stream\nabc\nendstream endobj", "abc", "", 5},
        {"5 0 obj << /Length 0 >> stream\nendstream endobj", "", "", 5},
        {"5 0 obj << /Length 3 /Length \\ >> stream\nabc\nendstream endobj", "<none>",
         "/Length: number or reference expected\nassertion m_lengthVal != NULL failed \n", 0},
        {head + "stream\r\nabcdefgh\nendstream endobj", "<none>",
         "assertion PDIdent::Convert(m_curVal) == PDIdent::eEndstream failed \n", 0},
        {"5 0 obj << /Length 500 >> stream\nabc\nendstream endobj", "<none>",
         "stream /Length 500 runs past the end of the data\n", 0},
        {"5 0 obj << >> stream\nabc\nendstream endobj", "<none>", "assertion m_lengthVal != NULL failed \n",
         0},
        {head + "stream\r\nabcde\nendstream foo", "abcde",
         "assertion PDIdent::Convert(m_curVal) == PDIdent::eEndobj failed \n", 0},
        {head + "stream\r\nabcde\nendstream", "abcde", "token eIdent expected \n", 0},
        {"5 0 obj << /Length -1 >> stream\n" + std::string(40000, 'x') + "\nendstream\nendobj", "<none>",
         "stream buffer too small (indirect length)\n", 0},
    };
    for (const Case& c : cases) {
        ParseResult r = ReadObject(c.object);
        EXPECT_EQ(r.number, c.number) << c.object.substr(0, 60);
        EXPECT_EQ(r.err, c.err) << c.object.substr(0, 60);
        if (c.number) {
            EXPECT_EQ(StreamBytes(r.value), c.data) << c.object.substr(0, 60);
            // The dictionary holds the byte count as a direct integer.
            PDValue* length = r.value->GetVal(eKeyLength);
            ASSERT_NE(length, nullptr);
            EXPECT_TRUE(length->IsInt());
            EXPECT_EQ(length->Number(), static_cast<int32_t>(c.data.size()));
        }
        delete r.value;
    }
}

TEST(Parser, StreamsSkippedOnRequest)
{
    std::string bytes = "5 0 obj << /Length 5 >> stream\nabcde\nendstream endobj";
    PDMemInput input(bytes.c_str(), static_cast<long>(bytes.size()));
    PDParser parser(input);
    // Skipping streams still returns the object number but leaves no data on the value.
    EXPECT_EQ(parser.ReadIndirect(true), 5);
    EXPECT_FALSE(parser.Result()->HasStream());
}

TEST(Parser, ReadStoredTakesOneValue)
{
    std::string bytes = "<< /Type /Page /Parent 2 0 R >> << /Type /Font >>";
    PDMemInput input(bytes.c_str(), static_cast<long>(bytes.size()));
    PDParser parser(input);
    // ReadStored parses one bare value without an object header and leaves the second dictionary
    // unread.
    EXPECT_EQ(parser.ReadStored(), 1);
    EXPECT_STREQ(parser.TypeName(), "/Page");
    EXPECT_EQ(parser.Result()->GetVal(eKeyParent)->Number(), 2);
}

namespace
{
struct RefLog : PDVisitor {
    std::vector<std::pair<int32_t, int32_t>> refs;
    // Records each reference as a pair of the key it was found under and the object number it
    // names.
    void OnRef(int32_t key, PDValue* ref) override { refs.emplace_back(key, ref->Number()); }
};
} // namespace

TEST(Visitor, ReportsReferencesWithTheirKeys)
{
    ParseResult r = ReadObject("1 0 obj << /Parent 4 0 R /Kids [ 5 0 R [ 6 0 R ] ] /Resources << /Font << "
                               "/F1 7 0 R >> >> >> endobj");
    RefLog log;
    // /Kids [5 [6]] reports both references under /Kids, including the one in the nested array.
    // The one under /Resources /Font /F1 comes with eKeyPredefined rather than /Resources.
    log.Visit(r.value, -1);
    // Visiting a null value adds nothing to the log.
    log.Visit(nullptr, -1);
    EXPECT_EQ(log.refs, (std::vector<std::pair<int32_t, int32_t>>{
                            {eKeyParent, 4}, {eKeyKids, 5}, {eKeyKids, 6}, {eKeyPredefined, 7}}));
    delete r.value;
}
