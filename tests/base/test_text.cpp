// The text steps the retrievers and the shell share.
#include "base/text.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

TEST(Text, ReplaceAllTakesEveryOccurrenceFromTheLeftOnce)
{
    struct Case {
        std::string text, what, with, result;
    };
    const Case cases[] = {
        {"", "a", "b", ""},
        {"abc", "", "x", "abc"},
        {"abc", "d", "x", "abc"},
        {"abcabc", "abc", "", ""},
        {"xaaay", "aa", "b", "xbay"},
        {"aaaa", "aa", "b", "bb"},
        // What a replacement brings is not searched again.
        {"aXa", "a", "aa", "aaXaa"},
        {"WO2020123", "WO20", "WO", "WO20123"},
        {"<claim-text>a</claim-text><claim-text>b", "<claim-text>", "<p>", "<p>a</claim-text><p>b"},
        {"\r\n\r", "\r", "\t", "\t\n\t"},
        {std::string("a\0b\0", 4), std::string("\0", 1), "-", "a-b-"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(base::replace_all(c.text, c.what, c.with), c.result) << c.text << " / " << c.what;

    // Many occurrences in a long text: each is replaced, the text between them kept.
    std::string claims, expected;
    for (int i = 0; i < 50000; ++i) {
        claims += "<claim-text>" + std::to_string(i);
        expected += "<p>" + std::to_string(i);
    }
    EXPECT_EQ(base::replace_all(claims, "<claim-text>", "<p>"), expected);
}

} // namespace
