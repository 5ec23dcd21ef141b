// The stored password form: the DES tables against the standard's known answer, the round trip
// of every password length, one stored form kept as a fixed vector (so a change to the key,
// alphabet or variant shows), the forms that must not decode, and the pieces' edge cases.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "corehub/usermng/pwd_cipher.h"

using namespace pwdcipher;

namespace {

std::string Encrypt(const std::string& pwd, const PwdKey& key = DefaultPwdKey())
{
    char out[64] = {};
    EXPECT_EQ(EncryptPwd(pwd.c_str(), out, sizeof out, key), 32);
    return out;
}

// The decoded password, or "<refused>" when out stayed as it was.
std::string Decrypt(const std::string& stored, const PwdKey& key = DefaultPwdKey())
{
    char out[256];
    std::memset(out, 0x7F, sizeof out);
    EXPECT_EQ(DecryptPwd(stored.c_str(), out, sizeof out, key), 24);
    if (static_cast<unsigned char>(out[0]) == 0x7F && static_cast<unsigned char>(out[23]) == 0x7F)
        return "<refused>";
    EXPECT_EQ(out[23], '\0');
    return out;
}

std::string Hex(const unsigned char* b, int n)
{
    std::string s;
    char two[3];
    for (int i = 0; i < n; ++i) {
        std::snprintf(two, sizeof two, "%02X", b[i]);
        s += two;
    }
    return s;
}

TEST(UsermngPwdCipher, StandardDesMatchesTheKnownAnswer)
{
    const unsigned char key[8] = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};
    const unsigned char plain[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    unsigned char cipher[8];
    unsigned char back[8];
    detail::DesBlock(key, plain, cipher, false, true);
    EXPECT_EQ(Hex(cipher, 8), "85E813540F0AB405");
    detail::DesBlock(key, cipher, back, true, true);
    EXPECT_EQ(Hex(back, 8), "0123456789ABCDEF");

    // The variant differs from the standard and undoes itself.
    detail::DesBlock(key, plain, cipher, false, false);
    EXPECT_NE(Hex(cipher, 8), "85E813540F0AB405");
    detail::DesBlock(key, cipher, back, true, false);
    EXPECT_EQ(Hex(back, 8), "0123456789ABCDEF");
}

TEST(UsermngPwdCipher, EveryLengthUpTo23RoundTrips)
{
    const std::string bytes = "ab\xC3\xA9\xE4\xB8\xAD" "cdefghijklmnopqrstuvwxyz'\"\\";
    for (size_t n = 0; n <= 23; ++n) {
        SCOPED_TRACE(n);
        const std::string pwd = bytes.substr(0, n);
        const std::string stored = Encrypt(pwd);
        ASSERT_EQ(stored.size(), 32u);
        EXPECT_EQ(Decrypt(stored), pwd);
        EXPECT_EQ(Encrypt(pwd), stored);  // the same password always gives the same form
    }
    EXPECT_EQ(Decrypt(Encrypt("abcdefghijklmnopqrstuvwxyz0123")), "abcdefghijklmnopqrstuvw");
}

TEST(UsermngPwdCipher, StoredFormIsAFixedVector)
{
    // Computed once; stored forms in databases depend on them staying so. The first pins the
    // built-in key, the second the variant and alphabet under a key of the settings.
    EXPECT_EQ(Encrypt("Secret#1"), "g3sao175F68i+kQeoxkF2gXU+Vn9VoP4");
    EXPECT_EQ(Decrypt("g3sao175F68i+kQeoxkF2gXU+Vn9VoP4"), "Secret#1");
    PwdKey key;
    ASSERT_TRUE(PwdKeyFromText("12345678", key));
    EXPECT_EQ(Encrypt("", key), "9v7ZaxmN3pL2/tlrGY3ekkMiX+aOn58P");
}

TEST(UsermngPwdCipher, FormsThatMustNotDecode)
{
    const std::string good = Encrypt("pw");
    std::string badCheck = good;
    badCheck[5] = badCheck[5] == 'A' ? 'B' : 'A';
    std::string outside = good;
    outside[7] = '*';
    PwdKey other;
    ASSERT_TRUE(PwdKeyFromText("12345678", other));

    EXPECT_EQ(Decrypt(good.substr(0, 31)), "<refused>");  // its NUL is outside the alphabet
    EXPECT_EQ(Decrypt(""), "<refused>");
    EXPECT_EQ(Decrypt(badCheck), "<refused>");
    EXPECT_EQ(Decrypt(outside), "<refused>");
    EXPECT_EQ(Decrypt(good, other), "<refused>");
    EXPECT_EQ(Decrypt(good + "trailing text"), "pw");  // characters after the 32nd are ignored

    std::string pwd = "kept";
    EXPECT_FALSE(DecodePwd(badCheck.c_str(), pwd, DefaultPwdKey()));
    EXPECT_EQ(pwd, "kept");
    EXPECT_TRUE(DecodePwd(Encrypt("").c_str(), pwd, DefaultPwdKey()));
    EXPECT_EQ(pwd, "");
}

TEST(UsermngPwdCipher, KeysAndCapacities)
{
    PwdKey key;
    EXPECT_FALSE(PwdKeyFromText("1234567", key));
    EXPECT_FALSE(PwdKeyFromText("123456789", key));
    ASSERT_TRUE(PwdKeyFromText("12345678", key));
    EXPECT_NE(Encrypt("pw", key), Encrypt("pw"));
    EXPECT_EQ(Decrypt(Encrypt("pw", key), key), "pw");

    char out[33];
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(EncryptPwd("pw", out, 32, key), 32);
    EXPECT_EQ(out[0], 'x');
    EXPECT_EQ(DecryptPwd(Encrypt("pw", key).c_str(), out, 23, key), 24);
    EXPECT_EQ(out[0], 'x');
}

TEST(UsermngPwdCipher, PiecesOfTheForm)
{
    unsigned char digits[10] = {'1', '2', '3', '4', '5', '6', '7', '8', '9', 0};
    unsigned char crc = 0;
    GetCRC(&crc, digits, 9);
    EXPECT_EQ(crc, 0x37);
    digits[9] = 0x37;
    EXPECT_EQ(CheckCRC(digits, 10), 1);
    digits[9] = 0x38;
    EXPECT_EQ(CheckCRC(digits, 10), 0);

    unsigned char bytes[30] = {};
    char text[40] = {};
    EXPECT_EQ(CodeHexToStr(bytes, 25, text), 0);
    EXPECT_EQ(CodedStrToHex("AAAA", 30, bytes), 0);
    const unsigned char three[3] = {0xFF, 0x00, 0x41};
    ASSERT_EQ(CodeHexToStr(three, 3, text), 1);
    unsigned char back[3] = {};
    ASSERT_EQ(CodedStrToHex(text, 4, back), 1);
    EXPECT_EQ(Hex(back, 3), "FF0041");

    // 10 bytes: the last 8 overlap the first block; decoding gives the first 10 back.
    unsigned char buf[10] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
    unsigned char orig[10];
    std::memcpy(orig, buf, sizeof buf);
    EXPECT_EQ(DesEncode(buf, 7, DefaultPwdKey()), 0);
    ASSERT_EQ(DesEncode(buf, 10, DefaultPwdKey()), 1);
    EXPECT_NE(std::memcmp(buf, orig, 10), 0);
    ASSERT_EQ(DesDecode(buf, 10, DefaultPwdKey()), 1);
    EXPECT_EQ(std::memcmp(buf, orig, 10), 0);

    unsigned char k[8] = {};
    EXPECT_EQ(Des_Go(buf, buf, 0, k, 8, false), 0);
    EXPECT_EQ(Des_Go(buf, nullptr, 8, k, 8, false), 0);
}

}  // namespace
