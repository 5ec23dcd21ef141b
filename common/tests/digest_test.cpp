// MD5 (RFC 1321 test suite) and SM3 (the GB/T 32905 example): digests, the running state that
// survives asking for the digest, reset, and whole files read through a stream.
#include "common/digest.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

// Three of the five are RFC 1321 inputs; the 80-digit input is longer than one 64-byte MD5 block,
// so the padding runs past a block boundary.
TEST(Digest, Md5MatchesTheRfcSuite)
{
    const std::pair<std::string, std::string> cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& [text, hex] : cases)
        EXPECT_EQ(MD5(text).toString(), hex) << text;
}

TEST(Digest, Md5EncodeFollowsTheEncodingName)
{
    // The case of the encoding name picks the case of the hex digits: "md5" gives lowercase, "MD5"
    // uppercase.
    EXPECT_EQ(md5_encode("abc", "md5"), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(md5_encode("abc", "MD5"), "900150983CD24FB0D6963F7D28E17F72");
    EXPECT_EQ(md5_encode("", "md5"), "d41d8cd98f00b204e9800998ecf8427e");
    // Any other name, including the mixed-case "Md5" and "md5" with a trailing space, returns the
    // input text unchanged instead of a digest.
    for (const char* other : {"sm3", "", "Md5", "md5 "})
        EXPECT_EQ(md5_encode("口令abc", other), "口令abc") << other;
}

TEST(Digest, Md5KeepsItsRunningState)
{
    MD5 md5("a");
    // Asking for the text does not end the running state, so the later update continues from "a"
    // and gives the digest of "abc".
    EXPECT_EQ(md5.toString(), "0cc175b9c0f1b6a831c399e269772661");
    md5.update("bc", 2);
    EXPECT_EQ(md5.toString(), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(md5.digest()[0], 0x90);
    // After reset the object gives the digest of empty input again.
    md5.reset();
    EXPECT_EQ(md5.toString(), "d41d8cd98f00b204e9800998ecf8427e");

    // A file longer than one 1024-byte chunk, read to its end and closed.
    const std::string path = std::string(testing::TempDir()) + "digest_test.bin";
    // 3000 bytes are two full 1024-byte chunks plus 952 left over.
    std::string content(3000, 'x');
    std::ofstream(path, std::ios::binary) << content;
    std::ifstream in(path, std::ios::binary);
    MD5 fromFile(in);
    EXPECT_FALSE(in.is_open());
    EXPECT_EQ(fromFile.toString(), MD5(content).toString());
    // A stream that never opened adds no bytes, so the result is the digest of empty input.
    std::ifstream missing(path + ".none");
    EXPECT_EQ(MD5(missing).toString(), "d41d8cd98f00b204e9800998ecf8427e");
    std::remove(path.c_str());
}

TEST(Digest, Sm3MatchesTheStandardExample)
{
    EXPECT_EQ(Sm3Hex("abc"), "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0");
    // The hex text is 64 characters, 32 bytes, even for empty input.
    EXPECT_EQ(Sm3Hex("").size(), 64u);
}

}  // namespace
