/*
 * Tests the text helpers. lossy_utf8 keeps valid UTF-8 and replaces each invalid or truncated
 * sequence with one fixed sequence. trim strips Unicode White_Space from both ends but keeps other
 * invisible characters. to_lower applies full case mapping, which can make a string longer.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/text.hpp"

using namespace nimbrel::platform;

TEST(Text, LossyUtf8ReplacesEachInvalidSequence) {
    EXPECT_EQ(lossy_utf8("abc"), "abc");
    EXPECT_EQ(lossy_utf8("中文"), "中文");
    // 0xff never starts a UTF-8 sequence, so it alone is replaced and the letters around it stay.
    EXPECT_EQ(lossy_utf8("a\xff" "b"), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(lossy_utf8("\xe4\xb8"), "\xEF\xBF\xBD");  // truncated sequence
}

TEST(Text, TrimRemovesUnicodeWhiteSpaceOnly) {
    struct Case { std::string in, out; };
    for (const auto& c : std::vector<Case>{
             {"  13.64\n", "13.64"},
             {"\t\r\n", ""},
             {"\u3000全角\u3000", "全角"},       // ideographic space is White_Space
             {"\u00a0x y\u2003", "x y"},
             {"\u200bx", "\u200bx"},             // zero-width space is not
         })
        EXPECT_EQ(trim(c.in), c.out) << c.in;
}

TEST(Text, ToLowerIsFullUnicodeMapping) {
    EXPECT_EQ(to_lower("C:/Videos/A.MP4"), "c:/videos/a.mp4");
    EXPECT_EQ(to_lower("ÄÖÜ"), "äöü");
    // One code point lowers to two, "i" plus a combining dot, so the result is a byte longer.
    EXPECT_EQ(to_lower("İ"), "i\u0307");
}
