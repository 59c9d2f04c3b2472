/*
 * Tests conversion between UTF-16, UTF-8 and GBK in HWSW. The string functions round-trip known
 * text and put a replacement where text cannot be converted: a "?" when going to GBK, U+FFFD when
 * reading bad GBK. The buffer form, WideToNarrow, reports the size it needs, including the
 * terminating NUL, and returns a status code.
 */
#include "app/TextConversion.h"

#include <gtest/gtest.h>

#include "app/Checks.h"

namespace {

using HWSW::NarrowStringToWideString;
using HWSW::WideStringToNarrowString;

TEST(TextConversion, WideAndGbkBothWays) {
    struct Case {
        std::u16string wide;
        std::string gbk;
    } cases[] = {
        {u"", ""},
        {u"sip:13912345678@127.0.0.1", "sip:13912345678@127.0.0.1"},
        {u"\u4e2d\u6587", "\xd6\xd0\xce\xc4"},                         // 中文
        {u"\u7b49\u5f85\u5bf9\u65b9\u63a5\u542c", "\xb5\xc8\xb4\xfd\xb6\xd4\xb7\xbd\xbd\xd3\xcc\xfd"},  // 等待对方接听
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WideStringToNarrowString(c.wide), c.gbk);
        EXPECT_EQ(NarrowStringToWideString(c.gbk), c.wide);
    }
}

TEST(TextConversion, UnrepresentableAndInvalidTextIsReplacedNotFatal) {
    // U+1F600 takes two UTF-16 units, a surrogate pair, yet becomes a single "?".
    EXPECT_EQ(WideStringToNarrowString(u"a\U0001F600b"), "a?b");     // no emoji in GBK: one "?"
    EXPECT_EQ(WideStringToNarrowString(std::u16string(u"x\xD800y")), "x?y");  // lone surrogate
    EXPECT_EQ(NarrowStringToWideString("a\xff" "b"), u"a\uFFFDb");
    // A final lead byte with no second byte is replaced, not dropped.
    EXPECT_EQ(NarrowStringToWideString("ab\xd6"), u"ab\uFFFD");  // cut in the middle of a character
    EXPECT_EQ(HWSW::Utf8ToNarrow("\xf0\x9f\x98\x80!"), "?!");
}

TEST(TextConversion, Utf8Forms) {
    EXPECT_EQ(HWSW::Utf8ToWide("\xe4\xb8\xad"), u"\u4e2d");
    EXPECT_EQ(HWSW::WideToUtf8(u"\u4e2d"), "\xe4\xb8\xad");
    EXPECT_EQ(HWSW::NarrowToUtf8("\xd6\xd0"), "\xe4\xb8\xad");
    EXPECT_EQ(HWSW::Utf8ToNarrow("\xe4\xb8\xad"), "\xd6\xd0");
}

TEST(TextConversion, StatusCodeForm) {
    const std::u16string text = u"\u4e2d\u6587";
    std::size_t needed = 0;
    EXPECT_EQ(HWSW::WideToNarrow(nullptr, 0, nullptr, 0, &needed), HWSW::kInvalidArgument);
    EXPECT_EQ(HWSW::WideToNarrow(text.data(), text.size(), nullptr, 0, &needed), 0u);
    // Two GBK characters take four bytes, and needed counts a fifth for the NUL, as the 5-byte
    // buffer below shows.
    EXPECT_EQ(needed, 5u);
    char small[4];
    // Four bytes hold the text but not its terminator, so the call is refused.
    EXPECT_EQ(HWSW::WideToNarrow(text.data(), text.size(), small, sizeof small, &needed), HWSW::kInsufficientBuffer);
    char buffer[5];
    EXPECT_EQ(HWSW::WideToNarrow(text.data(), text.size(), buffer, sizeof buffer, &needed), 0u);
    EXPECT_STREQ(buffer, "\xd6\xd0\xce\xc4");
}

}  // namespace
