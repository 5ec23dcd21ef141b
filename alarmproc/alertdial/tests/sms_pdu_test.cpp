// The SMS PDU codec on its own: a table of received PDUs (what is decoded, what is refused,
// lengths that claim more than the text holds), the field decoders, the helpers that build an
// outgoing PDU, and the rotating dumps. The vectors come from the standards' layouts and were
// built with the fake modem's own coder (tests/peers/gsm_modem.py), not with this one.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <set>
#include <string>

#include "sms_pdu.h"
#include "testsupport.h"

using namespace alertdial;

namespace {

// The decoder's return value together with the message fields it filled.
struct Decoded {
    int result = 0;
    SM_PARAM sms{};
};

// Zeroing first makes any field the decoder leaves unset read as an empty string, as the stored
// SMS-SUBMIT's timestamp does.
Decoded Decode(const std::string& pdu)
{
    Decoded d;
    std::memset(&d.sms, 0, sizeof d.sms);
    d.result = gsmDecodePdu(pdu.c_str(), &d.sms);
    return d;
}

struct Accepted {
    const char* what;
    const char* pdu;
    const char* peer;
    const char* text;
};

TEST(SmsPduDecode, ReceivedMessagesDecode)
{
    const Accepted cases[] = {
        {"7-bit Hello", "00040D91683108108300F000004250600100002305C8329BFD06", "8613800138000", "Hello"},
        {"UCS2 4F60 597D", "0891683108200105F0040D91683108108300F0000842502131000023044F60597D", "8613800138000",
         "你好"},
        {"15 digits fill the field", "00040F9121436587092143F500004250600100002302C834", "123456789012345", "Hi"},
        {"port 9200 is decoded", "004405810180F60004425060010000230906050423F00B844142", "10086",
         "(unknown binary data, try ASCII decoding) AB"},
        {"a concatenated part alone, 7-bit", "004405810180F60000425060010000230C0500032A0201906536FB0D", "10086",
         "Hello"},
        {"a concatenated part alone, UCS2", "00440D91683108108300F00008425060010000230C0500032A02027B2C4E8C6BB5",
         "8613800138000", "第二段"},
        {"alphanumeric sender", "000407D0C2B07B0D00004250600100002302EF35", "Bank", "ok"},
        {"a stored SMS-SUBMIT", "0011000D91683108108300F00008A7046D4B8BD5", "8613800138000", "测试"},
        {"the text ends at the line break", "00040D91683108108300F000004250600100002305C8329BFD06\r\n\r\nOK\r\n",
         "8613800138000", "Hello"},
        // The message-waiting group (UCS2 in the standard) is read as the default alphabet.
        {"DCS 0xE0", "00040D91683108108300F000E04250600100002301C8", "8613800138000", "H"},
    };
    for (const Accepted& c : cases) {
        const Decoded d = Decode(c.pdu);
        // The result is the decoded text's length in bytes (strlen), so "你好" counts as 6.
        EXPECT_EQ(d.result, static_cast<int>(std::strlen(c.text))) << c.what;
        EXPECT_STREQ(d.sms.peer, c.peer) << c.what;
        EXPECT_STREQ(d.sms.text, c.text) << c.what;
    }
    // Only this case carries a service centre. Its address, timestamp digits and coding scheme
    // 0x08 are checked as the decoder writes them.
    const Decoded nihao = Decode(cases[1].pdu);
    EXPECT_STREQ(nihao.sms.sca, "8613800210500");
    EXPECT_STREQ(nihao.sms.timestamp, "24051213000032");
    EXPECT_EQ(nihao.sms.dcs, 0x08);
    EXPECT_STREQ(Decode(cases[7].pdu).sms.timestamp, "");
}

TEST(SmsPduDecode, RefusedMessagesAndLengthsBeyondTheText)
{
    const std::pair<const char*, std::string> cases[] = {
        {"no text", ""},
        {"a service-centre length alone", "08"},
        {"the service centre claims more than is there", "08916831"},
        {"a service centre of 16 digits", "0991683108200105F0F1040D91683108108300F000004250600100002305C8329BFD06"},
        {"a sender of 0 digits", "000400910000425060010000230 2C834"},
        {"a sender of 16 digits", "0004109121436587092143650000425060010000230 2C834"},
        {"the sender claims more than is there", "00040D916831"},
        {"no time stamp", "00040D91683108108300F0000042506001"},
        {"TP-UDL beyond the text", "00040D91683108108300F000004250600100002306C8329BFD06"},
        {"an unpaired surrogate", "00040D91683108108300F000084250600100002304D83D0041"},
        {"a WAP push to port 2948", "004405810180F6000442506001000023090605040B8423F04142"},
        {"TP-UDHL beyond the user data", "004405810180F60000425060010000230C0B00032A0201906536FB0D"},
        {"TP-UDHL above 15", "004405810180F60004425060010000231F1000032A0201" + std::string(50, '4')},
        {"an element beyond its header", "004405810180F60000425060010000230C0500052A0201906536FB0D"},
        {"lower-case hexadecimal ends the text", "00040D91683108108300F000004250600100002305C8329bfd06"},
        {"no user data", "00040D91683108108300F00000425060010000230"},
        {"an empty text", "00040D91683108108300F000084250600100002300"},
    };
    // Spaces only split a few vectors for reading; they are removed before decoding. Every entry
    // must return 0.
    for (const auto& [what, pdu] : cases) {
        std::string text = pdu;
        text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
        EXPECT_EQ(Decode(text).result, 0) << what;
    }
}

TEST(SmsPduFields, DecodersReadTheStandardsFields)
{
    // Both fields keep their bits in place rather than shifting them: 0x91 & 0x70 gives 0x10 and
    // 0x91 & 0x0F gives 0x01, and 0xD0 & 0x70 gives 0x50.
    EXPECT_EQ(pdu_typeOfAddress(0x91).typeOfNumber, 0x10);
    EXPECT_EQ(pdu_typeOfAddress(0x91).numberingPlan, 0x01);
    EXPECT_EQ(pdu_typeOfAddress(0xD0).typeOfNumber, 0x50);

    EXPECT_EQ(pdu_typeOfMessage(0x04).kind, "deliver");
    EXPECT_FALSE(pdu_typeOfMessage(0x04).udhi);
    // Bit 0x40 of the first octet sets udhi.
    EXPECT_TRUE(pdu_typeOfMessage(0x44).udhi);
    EXPECT_EQ(pdu_typeOfMessage(0x11).kind, "submit");
    // Bits 3 and 4 pick the validity format: 0x11 has 10 (relative), 0x19 has 11 (absolute), 0x09
    // has 01 (enhanced), and 0x01 has 00 (none).
    EXPECT_EQ(pdu_typeOfMessage(0x11).validityFormat, "relative");
    EXPECT_EQ(pdu_typeOfMessage(0x19).validityFormat, "absolute");
    EXPECT_EQ(pdu_typeOfMessage(0x09).validityFormat, "enhanced");
    EXPECT_EQ(pdu_typeOfMessage(0x01).validityFormat, "");
    EXPECT_EQ(pdu_typeOfMessage(0x03).kind, "submit");  // only bit 0 of TP-MTI counts

    const std::pair<unsigned char, const char*> schemes[] = {
        {0x00, "default"}, {0x04, "8bit"}, {0x08, "ucs2"}, {0x0C, "default"}, {0x18, "ucs2"}, {0x24, "8bit"},
        {0x48, "default"}, {0xE0, "default"}, {0xF0, "default"}, {0xF4, "8bit"}};
    for (const auto& [dcs, alphabet] : schemes)
        EXPECT_EQ(pdu_DataCodingScheme(dcs).alphabet, alphabet) << int(dcs);

    // A default-alphabet length counts septets, so its octets are rounded up: 160 × 7 / 8 = 140,
    // and 5 × 7 / 8 = 4.375 gives 5. UCS2 lengths are already in octets.
    EXPECT_EQ(pdu_UserDataLength(160, "default").octets, 140);
    EXPECT_EQ(pdu_UserDataLength(5, "default").octets, 5);
    EXPECT_EQ(pdu_UserDataLength(70, "ucs2").octets, 70);
    // The header plus its length octet is UDHL + 1 octets: 6 octets are 48 bits, which need 1 fill
    // bit to reach 49, a multiple of 7. 7 octets are 56 bits and need none. UCS2 never needs fill
    // bits.
    EXPECT_EQ(pdu_UserDataHeaderLength(5, "default").fillBits, 1);
    EXPECT_EQ(pdu_UserDataHeaderLength(6, "default").fillBits, 0);
    EXPECT_EQ(pdu_UserDataHeaderLength(5, "ucs2").fillBits, 0);

    // One concatenation element whose three data bytes are kept as read; it has no port.
    const PDU_USER_DATA_HEADER concat = pdu_UserDataHeader("00032A0201", 5);
    ASSERT_EQ(concat.elements.size(), 1u);
    EXPECT_EQ(concat.elements[0].data, (std::vector<unsigned char>{0x2A, 0x02, 0x01}));
    EXPECT_FALSE(concat.port);
    EXPECT_TRUE(pdu_UserDataHeader("05040B8423F0", 6).port);
    EXPECT_FALSE(pdu_UserDataHeader("0504158123F0", 6).port);  // 5505 is served
    EXPECT_TRUE(pdu_UserDataHeader("0A03000000", 5).ems);
    // The element claims 5 bytes but only 1 follows its length octet, so the header is invalid.
    EXPECT_FALSE(pdu_UserDataHeader("000500", 3).valid);
}

TEST(SmsPduHelpers, EncodeAndConvert)
{
    char text[64] = {};
    unsigned char bytes[64] = {};
    const unsigned char two[] = {0x01, 0xAB};
    // Each byte becomes two upper-case hex characters, and the count of characters is returned.
    EXPECT_EQ(gsmBytes2String(two, text, 2), 4);
    EXPECT_STREQ(text, "01AB");

    // The terminating zero passed as the last character writes the last bits.
    EXPECT_EQ(gsmEncode7bit("Hello", bytes, 6), 5);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 5), "\xC8\x32\x9B\xFD\x06");
    // Without the terminating zero the last septet's bits are not flushed, so only 4 octets are
    // written.
    EXPECT_EQ(gsmEncode7bit("Hello", bytes, 5), 4);
    EXPECT_EQ(gsmDecode7bit(reinterpret_cast<const unsigned char*>("\xC8\x32\x9B\xFD\x06"), text, 5), 5);
    EXPECT_STREQ(text, "Hello");
    EXPECT_EQ(gsmEncode7bit("ABCDEFGH", bytes, 8), 7);
    EXPECT_EQ(gsmDecode7bit(bytes, text, 7), 8);  // the seventh octet ends two septets
    EXPECT_STREQ(text, "ABCDEFGH");
    EXPECT_EQ(gsmDecode7bitBin(bytes, 7, text), 8);
    // The hex-string variant accepts lower-case input: 10 characters, i.e. 5 octets, give 5
    // characters.
    EXPECT_EQ(GSMDecode7bitStr("c8329bfd06", 10, text), 5);
    EXPECT_STREQ(text, "Hello");

    // An odd digit count is padded with F and each pair is swapped: "86…00" becomes "68…F0", 14
    // characters. Serialising swaps back and drops the F, returning 13.
    EXPECT_EQ(gsmInvertNumbers("8613800138000", text, 13), 14);
    EXPECT_STREQ(text, "683108108300F0");
    char back[64] = {};
    EXPECT_EQ(gsmSerializeNumbers(text, back, 14), 13);
    EXPECT_STREQ(back, "8613800138000");
    EXPECT_EQ(strTwoPairSwap("1234", text), 1);
    EXPECT_STREQ(text, "2143");

    std::u16string units = u"测试";
    // Each 16-bit unit is printed high byte first, as UCS2 appears in a PDU, and lower-case hex is
    // read back into the same units.
    SwapBufBinrBufToHexStr(reinterpret_cast<unsigned char*>(units.data()), 4, text);
    EXPECT_STREQ(text, "6D4B8BD5");
    char lower[] = "6d4b8bd5";
    std::u16string again(2, u'\0');
    SwapBufHexStrToBinrBuf(reinterpret_cast<unsigned char*>(again.data()), 4, lower);
    EXPECT_EQ(again, u"测试");
    unsigned char word[] = {0x12, 0x34, 0x56, 0x78};
    // The bytes within each pair are exchanged.
    SwapWordBuf(word, 4, text);
    EXPECT_EQ(std::string(text, 4), "\x34\x12\x78\x56");

    char high = 0;
    char low = 0;
    ByteToTwoHexChar(0x3F, high, low);
    EXPECT_EQ(std::string({high, low}), "3F");
    EXPECT_EQ(TwoHexCharToBYTE('a', 'F'), 0xAF);
    EXPECT_EQ(Str2HexStr(bytes, "0a1B2"), 2);  // the unpaired last character is left
    EXPECT_EQ(bytes[0], 0x0A);
    EXPECT_EQ(bytes[1], 0x1B);
    EXPECT_EQ(bytes[2], 0);

    EXPECT_EQ(gsmEncode8bit("AB", bytes, 2), 2);
    // Only the given count of 2 bytes is copied out of "ABC".
    EXPECT_EQ(gsmDecode8bit(reinterpret_cast<const unsigned char*>("ABC"), text, 2), 2);
    EXPECT_STREQ(text, "AB");
    char eight[] = "XYZ";
    EXPECT_EQ(GSMDecode8bit(eight, 1, text), 1);
    EXPECT_STREQ(text, "X");

    IntToStrOfLen(42, 5, text);
    EXPECT_STREQ(text, "00042");
    IntToStrOfLen(123456, 3, text);
    EXPECT_STREQ(text, "456");  // higher digits beyond the width are lost
    int value = -1;
    // Reads only the first 3 characters, "042", giving 42. A string shorter than the width returns
    // 0.
    EXPECT_EQ(StrToIntOfLen(value, 3, "0427"), 1);
    EXPECT_EQ(value, 42);
    EXPECT_EQ(StrToIntOfLen(value, 3, "12"), 0);
    EXPECT_EQ(GetLetterCount(nullptr), 0);
    EXPECT_EQ(GetLetterCount("abc"), 3);

    // Two UCS2 units become 6 UTF-8 bytes. A zero unit stops decoding after the first character (3
    // bytes), and the lone unit 0xDE00 gives 0.
    EXPECT_EQ(gsmDecodeUcs2(reinterpret_cast<const unsigned char*>("\x4F\x60\x59\x7D"), text, 4), 6);
    EXPECT_STREQ(text, "你好");
    EXPECT_EQ(gsmDecodeUcs2(reinterpret_cast<const unsigned char*>("\x4F\x60\x00\x00\x59\x7D"), text, 6), 3);
    EXPECT_EQ(gsmDecodeUcs2(reinterpret_cast<const unsigned char*>("\xDE\x00"), text, 2), 0);
}

class SmsDump : public ::testing::Test {
protected:
    // Moves into a fresh temporary directory so the dumps are written there; TearDown returns to
    // the directory saved in m_was.
    void SetUp() override
    {
        ASSERT_NE(getcwd(m_was, sizeof m_was), nullptr);
        ASSERT_EQ(chdir(m_dir.path().c_str()), 0);
    }
    void TearDown() override { ASSERT_EQ(chdir(m_was), 0); }

    kel::test::TempDir m_dir;
    char m_was[4096] = {};
};

TEST_F(SmsDump, TenNamesRotateAndAReusedNameHoldsOnlyItsNewestDump)
{
    std::vector<std::string> names;
    std::string longer = "a first, longer dump";
    names.push_back(SaveRawData(reinterpret_cast<unsigned char*>(longer.data()), static_cast<int>(longer.size())));
    for (int i = 1; i < 10; ++i)
        names.push_back(SaveRawData(nullptr, 0));  // a name taken, nothing written
    std::string shorter = "newer";
    names.push_back(SaveRawData(reinterpret_cast<unsigned char*>(shorter.data()), static_cast<int>(shorter.size())));

    // The first ten names are all different, and names take the form "sms_rec_" followed by five
    // characters, 13 in all.
    EXPECT_EQ(std::set<std::string>(names.begin(), names.begin() + 10).size(), 10u);
    EXPECT_EQ(names[10], names[0]);  // the eleventh dump reuses the first one's number
    EXPECT_TRUE(names[0].rfind("sms_rec_", 0) == 0 && names[0].size() == 13) << names[0];

    unsigned char buf[64] = {};
    EXPECT_EQ(LoadRawData(names[0].c_str(), buf, sizeof buf), 5);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 5), "newer");
    // A 4-byte buffer cannot take the 5-byte dump, so nothing is loaded.
    EXPECT_EQ(LoadRawData(names[0].c_str(), buf, 4), 0);  // does not fit
    EXPECT_EQ(LoadRawData(names[1].c_str(), buf, sizeof buf), 0);  // never written
    EXPECT_EQ(LoadRawData("", buf, sizeof buf), 0);
    EXPECT_EQ(LoadRawData(names[0].c_str(), nullptr, 64), 0);
}

}  // namespace
