/*
 * Checks the string class on number parsing, Base64, hex, percent and backslash escapes, slicing
 * and case handling, and then the random generator. The expected results are literals, so a
 * failure points at the conversion and not at a second implementation. The tests share no state
 * and can run in any order.
 */
#include "resip/rutil/Data.h"
#include "resip/rutil/Random.h"

#include <gtest/gtest.h>

#include <set>

using resip::Data;

TEST(Data, ConvertIntStopsAtFirstNonDigitAndClamps)
{
    struct Case
    {
        const char* text;
        int value;
    } cases[] = {
        {"42", 42},
        {"  17abc", 17},
        {"-3", -3},
        {"abc", 0},
        {"", 0},
        {"+8", 8},
        {"007", 7},
        {"12 34", 12},
        {"99999999999", 2147483647},
        {"-99999999999", -2147483647 - 1},
    };
    // Parsing skips leading blanks, takes an optional sign and stops at the first other character,
    // so "12 34" gives 12. Text without digits gives 0, and values outside the int range stick at
    // its limits.
    for (const auto& c : cases)
        EXPECT_EQ(Data(c.text).convertInt(), c.value) << c.text;
    // This text is 2^64, one above the largest 64-bit value; it has to clamp and not wrap round to
    // 0.
    EXPECT_EQ(Data("18446744073709551616").convertUInt64(), UINT64_MAX);
    EXPECT_DOUBLE_EQ(Data("0.25x").convertDouble(), 0.25);
}

TEST(Data, Base64MatchesRfc4648Vectors)
{
    struct Case
    {
        const char* plain;
        const char* encoded;
    } cases[] = {{"", ""},
                 {"f", "Zg=="},
                 {"fo", "Zm8="},
                 {"foo", "Zm9v"},
                 {"foob", "Zm9vYg=="},
                 {"fooba", "Zm9vYmE="},
                 {"foobar", "Zm9vYmFy"}};
    for (const auto& c : cases)
    {
        EXPECT_EQ(Data(c.plain).base64encode(), Data(c.encoded)) << c.plain;
        EXPECT_EQ(Data(c.encoded).base64decode(), Data(c.plain)) << c.encoded;
    }
    // Binary data with the two alphabet ends, with and without URL safety.
    const unsigned char raw[] = {0xfb, 0xff, 0xbf, 0x00, 0x3e};
    // The length is passed because the fourth byte is zero, where reading up to a terminator would
    // stop.
    Data bin(raw, sizeof(raw));
    // The bits of fb ff bf split into the six-bit values 62, 63, 62, 63, which are the last two
    // letters of the alphabet; 00 3e gives 0, 3, 56 and one pad.
    EXPECT_EQ(bin.base64encode(), Data("+/+/AD4="));
    EXPECT_EQ(bin.base64encode(true), Data("-_-_AD4="));
    EXPECT_EQ(Data("+/+/AD4=").base64decode(), bin);
    // The decoder takes the URL-safe letters without being told, and does not need the padding.
    EXPECT_EQ(Data("-_-_AD4").base64decode(), bin);
    // Line breaks are ignored, garbage ends the input.
    EXPECT_EQ(Data("Zm9v\r\nYmFy").base64decode(), Data("foobar"));
    EXPECT_EQ(Data("Zm9v$$$$").base64decode(), Data("foo"));
}

TEST(Data, HexAndEscapesRoundTrip)
{
    const unsigned char raw[] = {0x00, 0x7f, 0x80, 0xff, 'a'};
    Data bin(raw, sizeof(raw));
    EXPECT_EQ(bin.hex(), Data("007f80ff61"));
    EXPECT_EQ(Data("007F80FF61").fromHex(), bin);
    EXPECT_EQ(Data("a b&c").charEncoded(), Data("a%20b%26c"));
    // The trailing "%2" lacks its second digit, so it is kept as plain text.
    EXPECT_EQ(Data("a%20b%26c%2").charUnencoded(), Data("a b&c%2"));
    EXPECT_EQ(Data("x\r\n\x01").escaped(), Data("x\\r\\n\\x01"));
}

TEST(Data, SlicingAndCase)
{
    Data d("Hello World");
    EXPECT_TRUE(d.prefix("Hello"));
    EXPECT_FALSE(d.prefix("Hello World!"));
    EXPECT_TRUE(d.postfix("World"));
    EXPECT_EQ(d.substr(6), Data("World"));
    EXPECT_EQ(d.substr(100), Data());
    EXPECT_TRUE(Data("SIP").caseInsensitiveEquals("sip"));
    // A plain byte comparison would say the opposite, as 'a' (97) sorts after 'A' (65).
    EXPECT_TRUE(Data("abc").caseInsensitiveLessThan("ABD"));
    EXPECT_EQ(Data("AbC").lowercased(), Data("abc"));
    Data r("a-b-c");
    // The new text contains the searched text, so replaced parts must not be scanned again.
    r.replace("-", "--");
    EXPECT_EQ(r, Data("a--b--c"));
    // Embedded zero bytes are kept.
    Data z("a\0b", 3);
    EXPECT_EQ(z.size(), 3u);
}

TEST(Random, HexHasRequestedLengthAndVaries)
{
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i)
    {
        Data h = resip::Random::getRandomHex(8);
        // The argument counts random bytes, and a byte is written as two digits: 8 bytes give 16
        // characters.
        ASSERT_EQ(h.size(), 16u);
        for (char c : h.str())
            ASSERT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
        seen.insert(h.str());
        int r = resip::Random::getRandom();
        ASSERT_GE(r, 0);
    }
    // The set drops duplicates, so 50 entries mean 50 different values; with 64 random bits a
    // chance repeat is practically ruled out.
    EXPECT_EQ(seen.size(), 50u);
}
