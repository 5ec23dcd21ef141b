// String helpers and text encodings.
#include <gtest/gtest.h>

#include <stdexcept>

#include "common/string_util.h"
#include "common/text_encoding.h"

namespace {

// Collects the pieces of one SplitString call into a fresh vector, so each case below sees only
// its own pieces.
std::vector<std::string> Split(const std::string& text, const std::string& sep)
{
    std::vector<std::string> out;
    SplitString(text, sep, out);
    return out;
}

TEST(StringUtil, SplitKeepsInnerAndLeadingEmptyPiecesButNoTrailingOne)
{
    using V = std::vector<std::string>;
    EXPECT_EQ(Split("a//b", "/"), (V{"a", "", "b"}));
    EXPECT_EQ(Split("/a/", "/"), (V{"", "a"}));
    EXPECT_EQ(Split("", "/"), V{});
    EXPECT_EQ(Split("/", "/"), V{""});
    EXPECT_EQ(Split("abc", "/"), V{"abc"});
    // A two-character separator behaves the same: the trailing one adds no empty piece, so
    // "a;;b;;" gives a and b.
    EXPECT_EQ(Split("a;;b;;", ";;"), (V{"a", "b"}));

    V out{"kept"};
    // Both splitters append and return the vector's new size: 1 kept plus 2 pieces is 3, then 2
    // more is 5; runs of spaces and a trailing space add no empty pieces.
    EXPECT_EQ(SplitString("x_y", "_", out), 3);  // counts what the vector held before
    EXPECT_EQ(SplitWithSpace("one   two ", out), 5);
    EXPECT_EQ(out, (V{"kept", "x", "y", "one", "two"}));
}

TEST(StringUtil, ReplaceNeverRescansItsOwnOutput)
{
    struct Case { const char *text, *from, *to, *expect; } cases[] = {
        {"aaa", "aa", "b", "ba"},
        {"aaa", "a", "aa", "aaaaaa"},
        {"abc", "", "x", "abc"},
        {"SELECT x", "x", "", "SELECT "},
    };
    // Each case is checked both in place and through ReplaceAll. Scanning resumes after each
    // inserted replacement, so "a" to "aa" on "aaa" ends at six a's, "aa" matches "aaa" once to
    // leave "ba", and an empty pattern changes nothing.
    for (const auto& c : cases) {
        std::string t = c.text;
        replace(t, c.from, c.to);
        EXPECT_EQ(t, c.expect);
        EXPECT_EQ(ReplaceAll(c.text, c.from, c.to), c.expect);
    }
    std::string t = "Reload RELOAD reLoad";
    ireplace(t, "reload", "x");
    EXPECT_EQ(t, "x x x");
    t = "keep Case ab";
    // The case-insensitive match is replaced once; the "ab" and "AB" in the replacement are not
    // searched again.
    ireplace(t, "AB", "ab-AB");
    EXPECT_EQ(t, "keep Case ab-AB");
}

TEST(StringUtil, CaseFoldingIsAsciiOnly)
{
    EXPECT_TRUE(iequals("Reload", "RELOAD"));
    EXPECT_FALSE(iequals("RELOAD", "RELOADCONF"));
    EXPECT_FALSE(iequals("", "SETC"));
    // Bytes outside ASCII are compared as they are, so only the last letter is folded.
    EXPECT_TRUE(iequals("报警a", "报警A"));
    EXPECT_TRUE(ifindString("MySQL Connector", "mysql"));
    EXPECT_TRUE(ifindString("x", ""));
    // An empty needle is found in any non-empty text, but not in empty text.
    EXPECT_FALSE(ifindString("", ""));
    EXPECT_EQ(str_toupper("abc报警z"), "ABC报警Z");
    EXPECT_EQ(str_tolower("ÄBC"), "Äbc");
    EXPECT_TRUE(startsWith("RELOADCONF", "RELOAD"));
    EXPECT_FALSE(startsWith("RE", "RELOAD"));
    EXPECT_TRUE(endsWith("X-PAIR", "-PAIR"));
    EXPECT_FALSE(endsWith("AIR", "-PAIR"));
}

TEST(StringUtil, TrimLeavesMultibyteCharactersAlone)
{
    EXPECT_EQ(trim("\t inner text \t"), "inner text");
    EXPECT_EQ(trim(" \r\n\v\f"), "");
    // Only ASCII whitespace is trimmed; the two-byte UTF-8 character on each side of x stays.
    EXPECT_EQ(trim("\xC2\xA0" "x" "\xC2\xA0"), "\xC2\xA0" "x" "\xC2\xA0");
    EXPECT_EQ(trim(" 报警 "), "报警");
}

TEST(StringUtil, FormattingHasNoLengthLimit)
{
    std::string big(10000, 'x');
    // 10000 characters plus "!" come back whole, so no fixed-size buffer cuts the output.
    EXPECT_EQ(string_format("%s!", big.c_str()).size(), 10001u);
    EXPECT_EQ(string_format("%d-%s", 5, "a"), "5-a");
    EXPECT_EQ(string_format("%s", ""), "");
    EXPECT_EQ(escapePercentSymbol("50%"), "50%%");
    // The escaped "%" and "%s" come out literally, and only the appended %d takes the argument.
    EXPECT_EQ(string_format((escapePercentSymbol("100% %s ") + "%d").c_str(), 5), "100% %s 5");
    // ByteToTwoHexChar writes exactly two uppercase digits and no terminator, so the result is
    // read with an explicit length of 2.
    char hex[2];
    ByteToTwoHexChar(0x0A, hex);
    EXPECT_EQ(std::string(hex, 2), "0A");
    ByteToTwoHexChar(0xFF, hex);
    EXPECT_EQ(std::string(hex, 2), "FF");
}

TEST(TextEncoding, RoundTripsAndRefusesInvalidInput)
{
    const std::string text = "A报\xF0\x9F\x98\x80z";  // ASCII, CJK, an emoji beyond U+FFFF
    std::u16string u16 = UTF8ToUTF16(text);
    EXPECT_EQ(u16, (std::u16string{u'A', u'报', 0xD83D, 0xDE00, u'z'}));
    EXPECT_EQ(UTF16ToUTF8(u16), text);
    std::wstring w;
    EXPECT_TRUE(UTF8StringToWCharString(text, w));
    // In the wide string the emoji is a single wchar_t, where UTF-16 needs a surrogate pair.
    EXPECT_EQ(w, (std::wstring{L'A', L'报', static_cast<wchar_t>(0x1F600), L'z'}));
    std::string back;
    EXPECT_TRUE(WCharStringToUTF8String(w, back));
    EXPECT_EQ(back, text);

    for (const char* bad : {"\xC3", "\xC3(", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xFF"})
        EXPECT_THROW(UTF8ToUTF16(bad), std::range_error) << bad;
    // A high surrogate with nothing after it, and a low surrogate with no high one before it, are
    // refused as well.
    EXPECT_THROW(UTF16ToUTF8(std::u16string{0xD83D}), std::range_error);
    EXPECT_THROW(UTF16ToUTF8(std::u16string{0xDE00, u'a'}), std::range_error);
    EXPECT_THROW(WCharStringToUTF8String(std::wstring{static_cast<wchar_t>(0x110000)}, back),
                 std::range_error);
}

TEST(TextEncoding, ReplacingConversionKeepsGoingPastInvalidBytes)
{
    EXPECT_EQ(UTF8ToUTF16Replacing("A报\xF0\x9F\x98\x80z"), (std::u16string{u'A', u'报', 0xD83D, 0xDE00, u'z'}));
    // A cut-off character, a stray continuation byte, an encoded surrogate: one U+FFFD per
    // byte that starts no valid sequence, the valid text around them kept.
    EXPECT_EQ(UTF8ToUTF16Replacing("a\xE6\x8A"), (std::u16string{u'a', 0xFFFD, 0xFFFD}));
    EXPECT_EQ(UTF8ToUTF16Replacing("\x80报"), (std::u16string{0xFFFD, u'报'}));
    EXPECT_EQ(UTF8ToUTF16Replacing("\xED\xA0\x80!"), (std::u16string{0xFFFD, 0xFFFD, 0xFFFD, u'!'}));
}

TEST(TextEncoding, CutPositionsNeverSplitASurrogatePair)
{
    std::u16string t(69, u'a');
    t += u"\xD83D\xDE00";
    // Cutting at 70 would fall between the two halves of the pair, so the cut moves back to 69;
    // with only 68 units first, the whole pair fits in 70.
    EXPECT_EQ(GetCutPos16(t.c_str(), 70), 69);
    t.erase(0, 1);  // 68 units, then the pair
    EXPECT_EQ(GetCutPos16(t.c_str(), 70), 70);
    EXPECT_EQ(GetCutPos16(u"ab", 10), 2);
    EXPECT_EQ(GetCutPos16(nullptr, 10), 0);

    EXPECT_EQ(GetCutPos8(nullptr, 5), 0);
    EXPECT_EQ(GetCutPos8("", 5), 0);
    EXPECT_EQ(GetCutPos8("abc", 0), 1);
    EXPECT_EQ(GetCutPos8("abc", 2), 2);
    EXPECT_EQ(GetCutPos8("abc", 9), 3);
}

}  // namespace
