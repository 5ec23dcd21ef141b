// Base64: the RFC 4648 vectors in both alphabets, the buffer form, the PEM and MIME line
// breaks, and decoding that takes both alphabets and both paddings and refuses what is not
// Base64.
#include "common/base64.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

std::string Decode(const std::string& text, bool removeLinebreaks = false)
{
    return base64_decode(text, removeLinebreaks);
}

TEST(Base64, Rfc4648VectorsInBothAlphabets)
{
    struct Case {
        const char* plain;
        const char* standard;
        const char* url;
    } cases[] = {
        {"", "", ""},
        {"f", "Zg==", "Zg.."},
        {"fo", "Zm8=", "Zm8."},
        {"foo", "Zm9v", "Zm9v"},
        {"foob", "Zm9vYg==", "Zm9vYg.."},
        {"fooba", "Zm9vYmE=", "Zm9vYmE."},
        {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
        {"\xfb\xff", "+/8=", "-_8."},         // 6-bit values 62 and 63
        {"\xfb\xef\xbe", "++++", "----"},
        {"\xff\xff\xff", "////", "____"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(base64_encode(std::string_view(c.plain), false), c.standard) << c.plain;
        EXPECT_EQ(base64_encode(std::string_view(c.plain), true), c.url) << c.plain;
        EXPECT_EQ(Decode(c.standard), c.plain) << c.standard;
        EXPECT_EQ(Decode(c.url), c.plain) << c.url;
    }
    const unsigned char sixteen[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const std::string token = base64_encode(sixteen, 16);
    EXPECT_EQ(token.size(), 24u);
    EXPECT_EQ(token.substr(22), "==");
    EXPECT_EQ(base64_decode_uc(token), std::vector<unsigned char>(sixteen, sixteen + 16));
}

TEST(Base64, BufferFormWritesOnlyWhenItFits)
{
    const unsigned char bytes[] = {'f', 'o', 'o', 'b'};
    char out[9];
    std::fill(std::begin(out), std::end(out), '#');
    EXPECT_EQ(base64_encode(bytes, 4, out, 7, false), 0u);
    EXPECT_EQ(std::string(out, 9), "#########");
    EXPECT_EQ(base64_encode(bytes, 4, out, 8, true), 8u);
    EXPECT_EQ(std::string(out, 9), "Zm9vYg..#");  // no terminator written
}

TEST(Base64, PemAndMimeLineBreaks)
{
    const std::string pem48 = base64_encode_pem(std::string(48, 'a'));
    EXPECT_EQ(pem48.size(), 64u);
    EXPECT_EQ(pem48.find('\n'), std::string::npos);
    const std::string pem49 = base64_encode_pem(std::string(49, 'a'));
    EXPECT_EQ(pem49.size(), 69u);
    EXPECT_EQ(pem49.find('\n'), 64u);
    EXPECT_EQ(pem49.rfind('\n'), 64u);
    const std::string pem200 = base64_encode_pem(std::string(200, 'a'));  // 268 characters
    EXPECT_EQ(pem200[64], '\n');
    EXPECT_EQ(pem200[129], '\n');
    EXPECT_EQ(pem200[194], '\n');
    EXPECT_NE(pem200.back(), '\n');
    EXPECT_EQ(Decode(pem200, true), std::string(200, 'a'));

    EXPECT_EQ(base64_encode_mime(std::string(57, 'b')).find('\n'), std::string::npos);
    EXPECT_EQ(base64_encode_mime(std::string(58, 'b')).find('\n'), 76u);
    EXPECT_EQ(base64_encode_pem(""), "");
}

TEST(Base64, DecodingPaddingAndRefusals)
{
    // Either padding, or none.
    for (const char* text : {"Zm8=", "Zm8.", "Zm8"})
        EXPECT_EQ(Decode(text), "fo") << text;
    // A padding character in the third place ends its group; the fourth is not read.
    EXPECT_EQ(Decode("Zg=A"), "f");
    EXPECT_EQ(Decode("Zg=!Zm8="), "ffo");
    // Mixed alphabets in one text.
    EXPECT_EQ(Decode("-/8="), "\xfb\xff");
    // Line feeds only when asked to drop them.
    EXPECT_EQ(Decode("Zm9v\nYmFy", true), "foobar");

    for (const char* bad : {"Zm9vY", "Zm9v\nYmFy", "=Zg=", "Z=g=", "Zm 9v", "Zm9v!A==", "Z", "Zm9vYmFy\n"}) {
        try {
            Decode(bad);
            ADD_FAILURE() << "accepted: " << bad;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Input is not valid base64-encoded data.") << bad;
        }
    }
    EXPECT_THROW(base64_decode_uc("Zm9vY"), std::runtime_error);
    EXPECT_EQ(Decode(""), "");
    EXPECT_EQ(Decode("", true), "");
}

}  // namespace
