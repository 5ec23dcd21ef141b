// Reading the modem's replies as text: the signal's place behind the echo, the places of a
// long unread list, the header of a read reply, unsolicited +CMTI lines, and what a received
// SMS's sender and text become.
#include <gtest/gtest.h>

#include "modem_reply.h"

using namespace alertdial;

namespace {

TEST(ModemReply, SignalIsReadBehindTheEcho)
{
    EXPECT_EQ(SignalOfCsqReply("AT+CSQ\r\r\n+CSQ: 23,99\r\n\r\nOK\r\n"), 23);
    EXPECT_EQ(SignalOfCsqReply("AT+CSQ\r\r\n+CSQ: 9,99\r\n\r\nOK\r\n"), 9);
    EXPECT_EQ(SignalOfCsqReply("AT+CSQ\r\r\n+CSQ:x31,99\r\n\r\nOK\r\n"), 31);  // a first non-digit counts 0
    EXPECT_EQ(SignalOfCsqReply("\r\n+CSQ: 23,99\r\n\r\nOK\r\n"), std::nullopt);   // no echo: does not fit
    EXPECT_EQ(SignalOfCsqReply("AT+CSQ\r\r\n+CSQ: 23,99\r\n"), std::nullopt);      // 25 bytes
    EXPECT_EQ(SignalOfCsqReply("AT+CSQ\r\r\nERROR\r\n\r\n\r\n\r\n\r\n"), std::nullopt);
}

TEST(ModemReply, UnsolicitedLinesAreTakenOutWithoutMovingTheAnswer)
{
    const std::string reply = "AT+CSQ\r\r\n+CSQ: 23,99\r\n\r\nOK\r\n";
    EXPECT_EQ(DropUnsolicited("\r\n+CMTI: \"SM\",3\r\n" + reply), reply);
    EXPECT_EQ(DropUnsolicited(reply + "\r\n+CMTI: \"SM\",4\r\n"), reply);
    EXPECT_EQ(DropUnsolicited("\r\n+CMTI: \"SM\",3\r\n\r\n+CMTI: \"SM\",4\r\n" + reply + "\r\n+CMTI: \"SM\""), reply);
    EXPECT_EQ(SignalOfCsqReply(DropUnsolicited("\r\n+CMTI: \"SM\",3\r\n" + reply)), 23);
}

TEST(ModemReply, FinalAnswers)
{
    EXPECT_TRUE(HasFinal("AT+CMGL=0\r\r\nOK\r\n"));
    EXPECT_TRUE(HasFinal("AT+CMGL=0\r\r\n+CMS ERROR: 302\r\n"));
    EXPECT_FALSE(HasFinal("AT+CMGL=0\r\r\n+CMGL: 1,0,,24\r\n0891"));
    EXPECT_FALSE(HasFinal("AT+CMGL=0\r\r\nOK"));  // its line has not ended yet
    EXPECT_TRUE(HasError("\r\nERROR\r\n"));
    EXPECT_FALSE(HasError("\r\n+CMGS: 5\r\n\r\nOK\r\n"));
}

TEST(ModemReply, PlacesOfAnUnreadListInOrder)
{
    std::string list = "AT+CMGL=0\r";
    std::vector<unsigned char> want;
    for (int place : {3, 1, 12, 300}) {
        list += "\r\n+CMGL: " + std::to_string(place) + ",0,,24\r\n0891683108200105F0040D91683108108300F0000842";
        want.push_back(static_cast<unsigned char>(place));  // one byte, as the store's places are kept
    }
    EXPECT_EQ(PlacesOfList(list + "\r\n\r\nOK\r\n"), want);
    // A list cut inside an entry keeps the whole entries before it.
    EXPECT_EQ(PlacesOfList(list + "\r\n+CMGL: 7"), want);
    EXPECT_TRUE(PlacesOfList("AT+CMGL=0\r\r\nOK\r\n").empty());
}

TEST(ModemReply, PduOfAReadReply)
{
    const std::string pdu = "0891683108200105F0040D91683108108300F0000842502131000023044F60597D";
    const std::string reply = "AT+CMGR=1\r\r\n+CMGR: 0,,24\r\n" + pdu + "\r\n\r\nOK\r\n";
    ASSERT_EQ(PduOfReadReply(reply, true), reply.find(pdu));
    EXPECT_EQ(PduOfReadReply("AT+CMGR=1\r\r\n+CMGR: 1,\"Li\",24\r\n" + pdu, true), 30u);
    // Stored outgoing messages (stat 2, 3) are refused only when asked to.
    const std::string stored = "AT+CMGR=1\r\r\n+CMGR: 3,,19\r\n0011000D91683108108300F00008A7046D4B8BD5\r\n\r\nOK\r\n";
    EXPECT_EQ(PduOfReadReply(stored, true), std::nullopt);
    EXPECT_NE(PduOfReadReply(stored, false), std::nullopt);
    EXPECT_EQ(PduOfReadReply("AT+CMGR=1\r\r\n+CMGR: 0,,18\r\n" + pdu, false), std::nullopt);  // 18 or less
    EXPECT_EQ(PduOfReadReply("AT+CMGR=1\r\r\n+CMGR: 0,,\r\n" + pdu, false), std::nullopt);    // no length
    EXPECT_EQ(PduOfReadReply("AT+CMGR=1\r\r\n+CMGR: 0,,24", false), std::nullopt);           // no line end
    EXPECT_EQ(PduOfReadReply("AT+CMGR=1\r\r\n+CMS ERROR: 321\r\n", false), std::nullopt);
}

TEST(ModemReply, SenderAndTextOfAReceivedSms)
{
    EXPECT_EQ(SenderOfReceived("8613800138000"), "13800138000");
    EXPECT_EQ(SenderOfReceived("13800138000"), "13800138000");
    EXPECT_EQ(SenderOfReceived("123456789012345"), "56789012345");
    EXPECT_EQ(SenderOfReceived("10086"), "10086");
    EXPECT_EQ(SenderOfReceived("1234567890123456"), "1234567890123456");

    EXPECT_EQ(TextOfReceived("??温度=?"), "温度=?");
    EXPECT_EQ(TextOfReceived("?????????x"), "?x");  // at most eight go
    EXPECT_EQ(TextOfReceived("?"), "?");             // a lone "?" is a question of its own
    EXPECT_EQ(TextOfReceived("???"), "?");
    EXPECT_EQ(TextOfReceived("温度=?"), "温度=?");
    EXPECT_EQ(TextOfReceived(""), "");
}

}  // namespace
