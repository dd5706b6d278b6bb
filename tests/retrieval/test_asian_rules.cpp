// Rules of the Asian retrievers and the translation utilities, as tables: the Chinese search request and
// page count, the Korean application number, the translation service number and reply test, the
// Japanese number form, the two encoders and the UTF-8 decoding.
#include <gtest/gtest.h>

#include "retrieval/asian/cnmt.h"
#include "retrieval/asian/jp_translation.h"
#include "retrieval/asian/kipris.h"
#include "retrieval/asian/mt.h"
#include "retrieval/asian/sipo.h"

namespace
{

// Every search path ends with this tail. It follows the "c" value, which is either empty or holds
// the digits.
const char* const kTail = "&d=&e=&f=&g=&h=&i=&j=&k=&l=&m=&n=&o=&p=&q=";
// Every search path starts with this. Digits keyed to "b" follow it directly. Digits keyed to "c"
// come after the "&c=" that follows it.
const std::string kStart = "/cgi-bin/forsearch/client/for_search?flag=1&libname=zhuanli&a=&b=";

TEST(SipoRules, SearchDigitsAndTheirKey)
{
    // Each case gives a full number, the digits the search should use, and whether those digits go
    // into "b" (true) or "c" (false).
    struct Case {
        const char* pn;
        const char* digits;
        bool keyB;
    };
    // The last case is made only of kind letters. It leaves no digits but still selects key "b".
    const Case cases[] = {
        {"CN1234567A", "1234567", false}, // "A" and digits: key c
        {"CN1234567", "1234567", false},
        {"CN1234567B", "1234567", true}, // "B", "C", "U", "Y", "T": key b
        {"CN1234567C", "1234567", true},
        {"CN1234567U", "1234567", true},
        {"CN1234567Y", "1234567", true},
        {"CN1234567T", "1234567", true},
        {"CN02123456.7", "02123456.7", false}, // "." stays
        {"CNZ1234567X", "Z1234567X", false},   // other letters stay
        {"CN 1234567C ", "1234567", true},     // the office number is trimmed
        {"CNTAYBCU", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pn);
        // Both the digits and the path are derived from the same office number, so the
        // office-number step is exercised by every expectation below.
        const std::string office = sipo_office_number(c.pn);
        EXPECT_EQ(sipo_search_digits(office), c.digits);
        // For example, "CN1234567B" gives kStart + "1234567&c=" + kTail, i.e.
        // "...&b=1234567&c=&d=...". "CN1234567A" gives "...&b=&c=1234567&d=...".
        const std::string expected =
            c.keyB ? kStart + c.digits + "&c=" + kTail : kStart + "&c=" + c.digits + kTail;
        EXPECT_EQ(sipo_search_path(office), expected);
    }
    // What a typed number could add to the query is encoded.
    EXPECT_EQ(sipo_search_path("12&3#4 5%"), kStart + "&c=12%263%234%205%25" + kTail);
}

TEST(SipoRules, SearchValuesAndPageCount)
{
    // The reply imitates a script block. Each value is read from between its own quotes, either
    // single or double as the field uses.
    const std::string reply =
        "<script>seg3[0]=' 1 2 ';seg1[0]='10101234 ';x ccm_express=\" exp1 \" ccm_libname=\"zhuanli\" "
        "ccm_fileno[0]=' F 1 ';</script>";
    const SipoSearchValues v = sipo_search_values(reply);
    EXPECT_EQ(v.seg3, "12"); // blanks inside removed too
    EXPECT_EQ(v.dirno, "10101234");
    EXPECT_EQ(v.express, "exp1");
    EXPECT_EQ(v.libname, "zhuanli");
    EXPECT_EQ(v.fileno, "F 1"); // only trimmed

    struct Case {
        const char* seg3;
        const char* countPage;
        int pages;
    };
    // The table shows the order of choice. A positive count between "ccm_pagenum=" and the next
    // ";" wins. Failing that, seg3 is used if it is a positive count. Otherwise the result is 0.
    const Case cases[] = {
        {"x", "var ccm_pagenum=12;", 12}, // seg3 not a number: the page-count page decides
        {"5", "nothing here", 5},         {"5", "ccm_pagenum=0;", 5}, // 0 leaves the 5
        {"5", "ccm_pagenum=7", 5},                                    // no ";": nothing remains
        {"5", "ccm_pagenum= 8 ;x;", 8},   {"x", "", 0},
        {"0", "ccm_pagenum=abc;", 0},     {"-3", "", 0},
        {"99999999999", "", 0}, // too long to be a count
    };
    for (const Case& c : cases)
        EXPECT_EQ(sipo_page_count(c.seg3, c.countPage), c.pages) << c.seg3 << " " << c.countPage;
}

TEST(KiprisRules, LookupKeyAndApplicationNumber)
{
    // Blanks and commas go, and letters are raised to capitals. A digit that follows the kind
    // letter is dropped, while the trailing digit of "KR 2005,0012345" stays.
    const std::pair<const char*, const char*> keys[] = {{"KR100123456B1", "KR100123456B"},
                                                        {" kr100123456b2 ", "KR100123456B"},
                                                        {"KR 2005,0012345", "KR20050012345"}};
    for (const auto& [number, key] : keys)
        EXPECT_EQ(kipris_lookup_key(number), key) << number;

    // The smallest record the parser accepts: the kind in B131EP and the number in a B211EP
    // element marked TYPE="original".
    auto record = [](const std::string& number, const std::string& kind) {
        return "<?xml version=\"1.0\"?><rec><B131EP>" + kind + "</B131EP><B211EP TYPE=\"original\">" +
               number + "</B211EP></rec>";
    };
    struct Case {
        std::string number, kind, application;
    };
    // For example, "20050012345" with kind "B" is 11 characters long, takes "10" and becomes the
    // 13-character "1020050012345".
    const Case cases[] = {
        {"20050012345", "B", "1020050012345"}, // 11 characters get the prefix: 13
        {"20050012345", "Y", "2020050012345"}, // utility models take "20"
        {"20050012345", "U", "2020050012345"},
        {"1020050012345", "B", "1020050012345"}, // the doubled prefix is dropped again
        {"2020050012345", "Y", "2020050012345"},
        {"1019990012345", "B", "101019990012345"}, // a year before 2000 keeps it
        {"2019990012345", "U", "202019990012345"},
        {"1020050012345", "Y", "201020050012345"}, // another office's prefix stays
        {" 2005 00\r\n12345 ", "B", "1020050012345"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kipris_application_number(record(c.number, c.kind)), c.application)
            << c.number << " " << c.kind;
    // A B211EP element that is not marked "original" yields no application number.
    EXPECT_EQ(kipris_application_number("<B211EP TYPE=\"copy\">1</B211EP>"), "");
}

TEST(MtRules, ServiceNumbersAndReplies)
{
    // A leading "MT", a trailing "MT", or both are removed. The rest of the number is passed on
    // unchanged.
    const std::pair<const char*, const char*> numbers[] = {
        {"MTJP2001123456A", "JP2001123456A"},
        {"JP2001123456AMT", "JP2001123456A"},
        {"MTJP2005123456MT", "JP2005123456"}, // both go
        {"MTEP1234567", "EP1234567"},
    };
    for (const auto& [ordered, service] : numbers)
        EXPECT_EQ(mt_service_number(ordered), service) << ordered;

    // The reply is padded with 'x' to exactly `length` characters. `length` must not be less than
    // the marker's size.
    auto reply = [](std::size_t length, const std::string& marker) {
        return marker + std::string(length - marker.size(), 'x');
    };
    struct Case {
        std::string reply;
        bool accepted;
    };
    // Acceptance needs the exact prefix "Patent " (capital P, a space, not a line break) and at
    // least 75 characters. 74 fails and 75 passes.
    const Case cases[] = {
        {reply(74, "Patent "), false},
        {reply(75, "Patent "), true},
        {reply(400, "<html>Error 500</html>"), false},
        {reply(400, "patent "), false},
        {reply(400, "Patent\r\n"), false},
        {"", false},
        // 75 characters, more bytes: characters are counted.
        {"Patent " + std::string(67, 'x') + "\xE4\xB8\xAD", true},
        {"Patent " + std::string(66, 'x') + "\xE4\xB8\xAD", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mt_reply_accepted(c.reply), c.accepted) << c.reply.substr(0, 30);
}

TEST(JpTranslation, Hex2AndURLEncode)
{
    // The hex form is upper case with at least two digits. The table also pins 4096 to five digits
    // and -1 to the eight digits of its 32-bit form.
    const std::pair<int, const char*> hex[] = {{0, "00"},   {10, "0A"},    {15, "0F"},      {16, "10"},
                                               {255, "FF"}, {256, "0100"}, {4096, "01000"}, {-1, "FFFFFFFF"}};
    for (const auto& [n, text] : hex)
        EXPECT_EQ(Hex2(n), text) << n;

    // Only ASCII letters and digits pass unchanged, and a space becomes "+". Every other byte,
    // including "_", "*" and ".", becomes %XX in upper case.
    const std::pair<const char*, const char*> enc[] = {
        {"&", "%26"},    {"/", "%2F"},           {".", "%2E"},         {"-", "%2D"},
        {"A B", "A+B"},  {"aZ09", "aZ09"},       {"_*.", "%5F%2A%2E"}, {"", ""},
        {"\xE9", "%E9"}, {"\xC3\xA9", "%C3%A9"}, // each byte of a character
    };
    for (const auto& [text, encoded] : enc)
        EXPECT_EQ(URLEncode(text), encoded) << text;
}

TEST(JpTranslation, Espace2jpo)
{
    // The table shows the number forms. Short years get a letter and two digits ("JP9" becomes
    // "H09", "JP63" becomes "S63"). Kind "T" is written as "@A". Kinds "A1", "A3" and "A4" drop
    // the dash but keep their digit. Even an empty number yields "S0-@A".
    const std::pair<const char*, const char*> cases[] = {
        {"JP2001123456A", "2001-123456@A"},
        {"JP11123456A", "H11-123456@A"},
        {"JP63123456A", "S63-123456@A"},
        {"JP9123456A", "H09-123456@A"},
        {"JP2003512345T", "2003-512345@A"},
        {"JP2001123456A1", "2001123456@A1"},
        {"JP2001123456A2", "2001-123456@A"},
        {"JP3123456B2", "3123456@B"},
        {"JP2001123456MT", "2001-123456@A"},
        {"JP2001A123456", "2001A123456@"}, // an "A" elsewhere: no kind, no number form
        {" jp-2001,123456 a3 ", "2001123456@A3"},
        {"JP2001123456A4", "2001123456@A4"},
        {"JP3123456U2", "H03-123456@U"},
        {"JP3123456U1", "H03-123456@U1"},
        {"JP3123456BU", "3123456@B"}, // "B" is tested before "U"
        {"JP3123456B1", "3123456@B"},
        {"MTJP@13123456A", "S13-123456@A"},
        {"", "S0-@A"},
    };
    for (const auto& [number, office] : cases)
        EXPECT_EQ(espace2jpo(number), office) << number;
}

TEST(JpTranslation, CleanTranslationPage)
{
    struct Case {
        std::string page, cleaned;
    };
    // Square brackets become <strong>, and upper-case anchors are renamed IA while lower-case ones
    // stay. Text before the first <HR> is dropped, as is text between that <HR> and "(19)".
    // Everything from "[Translation done.]" or <SCRIPT> onward is removed.
    const Case cases[] = {
        {"x [a] <A HREF=\"u\">l</A> <a href=\"v\">m</a>",
         "x <strong>a</strong> <IA HREF=\"u\">l</IA> <a href=\"v\">m</a>"},
        {"head<HR>body<HR>more", "<HR>body<HR>more"},
        {"head<HR>pre (19) [Publication country] JP", "<HR>(19) <strong>Publication country</strong> JP"},
        {"doc [Translation done.] tail", "doc "},
        {"doc<SCRIPT>x</SCRIPT>", "doc"},
        {"<HR>a [b] [Translation done.] <SCRIPT>", "<HR>a <strong>b</strong> "},
    };
    for (const Case& c : cases)
        EXPECT_EQ(clean_jpo_translation(c.page), c.cleaned) << c.page;
}

TEST(CnmtRules, EncodingDecodingAndNumbers)
{
    // Unlike URLEncode, the whole URL is encoded, including ":", "/", "?", "=" and "&". The space
    // still becomes "+".
    EXPECT_EQ(CN_UrlEncode("http://h/a b?x=1&y=\xE4\xB8\xAD"),
              "http%3A%2F%2Fh%2Fa+b%3Fx%3D1%26y%3D%E4%B8%AD");
    EXPECT_EQ(CN_UrlEncode(""), "");
    // Control bytes are written with two upper-case hex digits, so 0x0F becomes %0F.
    EXPECT_EQ(CN_UrlEncode("\x01\x0f"), "%01%0F");

    // One leading byte-order mark is dropped. Each byte that does not form a valid UTF-8 character
    // becomes U+FFFD (EF BF BD). An embedded NUL is kept as text.
    const std::pair<std::string, std::string> decode[] = {
        {"plain", "plain"},
        {"\xEF\xBB\xBF"
         "bom",
         "bom"},
        // Only the first mark is the signature; a second one is a character of the text.
        {"\xEF\xBB\xBF\xEF\xBB\xBF"
         "ab",
         "\xEF\xBB\xBF"
         "ab"},
        {"\xE4\xB8\xAD\xE6\x96\x87", "\xE4\xB8\xAD\xE6\x96\x87"},
        {"a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"a\xE4\xB8", "a\xEF\xBF\xBD\xEF\xBF\xBD"},               // cut short
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                 // over-long
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, // a surrogate
        {std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& [bytes, text] : decode)
        EXPECT_EQ(CN_ConvertUtf8BytesToString(bytes), text);

    struct Case {
        const char* base;
        const char* kind;
        const char* search;
    };
    // Every "CN" is removed, even in the middle: "CN12CN34A" gives "1234". The trailing letters,
    // and a digit right after them, form the kind.
    const Case cases[] = {
        {"CN1234567A", "A", "1234567"},
        {"CN1234567C", "C", "1234567"},
        {"CN101234567", "", "101234567"},
        {"CN1234567AB", "AB", "1234567"}, // two letters: both are the kind
        {"CN1234567A1", "A1", "1234567"},
        {"CN1234567\xC2\xA3", "", "1234567\xC2\xA3"}, // the pound sign counts among the digits
        {"CN12CN34A", "A", "1234"},
    };
    for (const Case& c : cases) {
        const CnmtNumber n = cnmt_split_number(c.base);
        EXPECT_EQ(n.kind, c.kind) << c.base;
        EXPECT_EQ(n.search, c.search) << c.base;
    }
}

TEST(CnmtRules, LinksAndBibliographicPart)
{
    const std::string page = "<table><a href=\"http://s/trans/view.aspx?id=1P\">Publication Text</a>"
                             "<a href=\"http://s/trans/view.aspx?id=2G\">Granted Text</a></table>";
    // The link comes from the anchor whose text is "Publication Text" or "Granted Text", without
    // its last character ("P" or "G"). Kind "A" takes the publication link.
    EXPECT_EQ(cnmt_translation_link(page, "A"), "http://s/trans/view.aspx?id=1");
    EXPECT_EQ(cnmt_translation_link(page, "C"), "http://s/trans/view.aspx?id=2");
    const std::string publicationOnly = "<a href=\"http://s/p?id=1P\">Publication Text</a>";
    // Kind "C" prefers the granted link and falls back to the publication link when only that one
    // is there.
    EXPECT_EQ(cnmt_translation_link(publicationOnly, "C"), "http://s/p?id=1");
    EXPECT_EQ(cnmt_translation_link("no links", "A"), "");
    // The first quoted value of the tag is taken, whatever attribute holds it.
    EXPECT_EQ(cnmt_translation_link("<a class=\"xy\" href=\"http://s/p?id=1P\">Publication Text</a>", "A"),
              "x");

    const std::string app = "<td width=\"176\" height=\"20\" bgcolor=\"#C8D6EE\">Application Number:</td>";
    const std::string claims = "<td height=\"20\" colspan=\"4\" bgcolor=\"#C8D6EE\">Claim(s):</td>";
    // The expected part below depends on this exact 60-character end marker.
    ASSERT_EQ(claims.size(), 60u);
    // The bibliographic part starts at the application-number cell and ends two characters past
    // the claims cell, here the "\r\n". The rest of the page is cut off.
    EXPECT_EQ(cnmt_biblio_part("head" + app + "<td>CN1</td>" + claims + "\r\nrest"),
              app + "<td>CN1</td>" + claims + "\r\n");
    // Without the application-number cell, nothing is returned, even when the claims cell is
    // present.
    EXPECT_EQ(cnmt_biblio_part("head" + claims + "xx"), "");
}

} // namespace
