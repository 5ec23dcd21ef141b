// The serial link: the parameter string, and the link over a socat pseudo-terminal pair in
// both forms: written bytes arrive, pending input is dropped before a write, the Modem form
// waits for a reply and reads it whole, and a pulled cable is reported once as a warning.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "communication_com.h"
#include "communication_factory.h"
#include "link_test_kit.h"
#include "testsupport.h"

using namespace linklayer;
using namespace kel::test;

namespace linkprobe_test {
namespace {

TEST(SerialParameters, ReadsFourPiecesAndKeepsWhatTheyDoNotName)
{
    using C = CCommunicationCom;
    const struct {
        std::string param;
        bool ok;
        unsigned baud, bits, stop, parity, gap;
    } cases[] = {
        {"19200/7/2/EVEN", true, 19200, 7, C::kStopTwo, C::kParityEven, 20},
        {"9600/9/1.5/odd", true, 9600, 8, C::kStopOnePointFive, C::kParityOdd, 20},
        {"2400/5/1/Space", true, 2400, 5, C::kStopOne, C::kParitySpace, 20},
        {"4800/6/3/none", true, 4800, 6, C::kStopOne, C::kParityNone, 20},  // unknown: unchanged
        {"115200/8/1/mark", true, 115200, 8, C::kStopOne, C::kParityMark, 20},
        {"9600/8/1", false, 9600, 8, C::kStopOne, C::kParityNone, 0},
        {"9600/8/1/", false, 9600, 8, C::kStopOne, C::kParityNone, 0},  // an empty last piece does not count
        {"9600/8/1/no/x", false, 9600, 8, C::kStopOne, C::kParityNone, 0},
        {"", false, 9600, 8, C::kStopOne, C::kParityNone, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.param);
        CCommunicationCom com;
        EXPECT_EQ(com.Initialize("/dev/ttyS1", "/dev/ttyS1", c.param, 20), c.ok);
        EXPECT_EQ(com.GetBaudRate(), c.baud);
        EXPECT_EQ(com.GetByteSize(), c.bits);
        EXPECT_EQ(com.GetStopBits(), c.stop);
        EXPECT_EQ(com.GetParity(), c.parity);
        EXPECT_EQ(com.GetGap(), c.gap);
    }
    // The Modem form keeps its own gap and first-byte wait.
    CCommunicationCom modem(LinkForm::Modem);
    EXPECT_TRUE(modem.Initialize("m", "/dev/ttyUSB0", "9600/8/1/no", 0));
    EXPECT_EQ(modem.GetGap(), 20u);
    EXPECT_EQ(modem.GetFirstByteWait(), 500u);
}

TEST(SerialLink, WritesReachTheFarEndAndReadsTakeWhatCame)
{
    SerialPair line;
    std::unique_ptr<CCommunication> link(CreateCommunication(line.near(), "", "19200/8/1/even", 20));
    ASSERT_TRUE(link->Start());
    EXPECT_TRUE(link->isOpen());
    EXPECT_EQ(link->GetOpenFlag(), 1);

    // First of all: bytes written arrive (the library writes nothing without a write time-out).
    EXPECT_TRUE(link->WriteBytes(Bytes("hello"), 5));
    EXPECT_EQ(line.readFar(5, 5s), "hello");

    line.writeFar(std::string("\x01\x03\x02\x00\x0A", 5));
    ASSERT_TRUE(waitFor([&] { return line.pendingNear() == 5; }, 5s));
    unsigned char buf[64] = {};
    EXPECT_EQ(link->ReadBytes(buf, sizeof buf), 5u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 5), std::string("\x01\x03\x02\x00\x0A", 5));
    EXPECT_EQ(link->ReadBytes(buf, sizeof buf), 0u);  // nothing there: at once, no wait

    const CRxTxBuf& history = link->GetHistory();
    ASSERT_EQ(history.Count(), 2);
    EXPECT_EQ(history.Item(0).GetDirection(), kTx);
    EXPECT_EQ(history.Item(1).GetLength(), 5);

    EXPECT_TRUE(link->Stop());
    EXPECT_FALSE(link->isOpen());
    EXPECT_EQ(link->GetOpenFlag(), 0);
    EXPECT_FALSE(link->WriteBytes(Bytes("x"), 1));
    EXPECT_TRUE(link->Start());  // the port opens again
}

TEST(SerialLink, AWriteDropsPendingInputEvenWhenItWritesNothing)
{
    SerialPair line;
    std::unique_ptr<CCommunication> link(CreateCommunication(line.near(), "", "9600/8/1/no", 20));
    ASSERT_TRUE(link->Start());
    line.writeFar("stale");
    ASSERT_TRUE(waitFor([&] { return line.pendingNear() == 5; }, 5s));
    EXPECT_TRUE(link->WriteBytes(nullptr, 0));
    EXPECT_EQ(line.pendingNear(), 0u);
    EXPECT_EQ(link->GetHistory().Count(), 0);  // nothing recorded for an empty write
    unsigned char buf[16];
    EXPECT_EQ(link->ReadBytes(buf, sizeof buf), 0u);
}

TEST(SerialLink, OpeningFailsForAMissingDevice)
{
    TempDir tmp;
    std::unique_ptr<CCommunication> link(CreateCommunication(tmp.file("ttyNone"), "", "", 20));
    EXPECT_FALSE(link->Start());
    EXPECT_FALSE(link->isOpen());
    unsigned char buf[4];
    EXPECT_EQ(link->ReadBytes(buf, sizeof buf), 0u);
    EXPECT_FALSE(link->WriteBytes(Bytes("x"), 1));
}

TEST(SerialModemLink, ReadsAReplyThatComesInPiecesWhole)
{
    SerialPair line;
    RecordingHook hook;
    std::unique_ptr<CCommunication> link(CreateCommunication(line.near(), "115200/8/1/no", &hook));
    ASSERT_TRUE(link->Start());
    link->SetTrace(true);
    EXPECT_TRUE(link->WriteBytes(Bytes("AT\r"), 3));
    EXPECT_EQ(line.readFar(3, 5s), "AT\r");
    // The modem answers after a while, in pieces.
    EXPECT_EQ(ReadReplyInPieces(*link, [&](const std::string& p) { line.writeFar(p); },
                                {"AT\r", "\r\nO", "K\r\n"}),
              "AT\r\r\nOK\r\n");
    // Each piece read is a block of its own; the trace shows them and the write.
    const CRxTxBuf& history = link->GetHistory();
    int received = 0;
    for (int i = 1; i < history.Count(); ++i)
        received += history.Item(i).GetLength();
    EXPECT_EQ(received, 9);
    EXPECT_EQ(hook.debugLines.front(), "W (003): AT\r");
    EXPECT_EQ(hook.DebugCount("R ("), static_cast<size_t>(history.Count() - 1));
}

TEST(SerialModemLink, GivesUpAfterHalfASecondWithoutAReply)
{
    SerialPair line;
    RecordingHook hook;
    std::unique_ptr<CCommunication> link(CreateCommunication(line.near(), "9600/8/1/no", &hook));
    ASSERT_TRUE(link->Start());
    unsigned char buf[64];
    auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(link->ReadBytes(buf, sizeof buf), 0u);
    auto waited = std::chrono::steady_clock::now() - begin;
    EXPECT_GE(waited, 500ms);
    EXPECT_LT(waited, 5s);
    EXPECT_TRUE(hook.debugLines.empty());  // no trace without the flag

    link->SetTrace(true);
    EXPECT_EQ(link->ReadBytes(buf, 0), 0u);  // nothing asked: no wait
    EXPECT_EQ(hook.debugLines, std::vector<std::string>{"R (000)"});
}

TEST(SerialModemLink, APulledCableIsReportedOnceAsAWarningThenAsDebugLines)
{
    SerialPair line;
    RecordingHook hook;
    std::unique_ptr<CCommunication> link(CreateCommunication(line.near(), "9600/8/1/no", &hook));
    ASSERT_TRUE(link->Start());
    line.unplug();

    testing::internal::CaptureStdout();
    unsigned char buf[16];
    EXPECT_EQ(link->ReadBytes(buf, sizeof buf), 0u);
    EXPECT_FALSE(link->WriteBytes(Bytes("AT\r"), 3));
    std::string out = testing::internal::GetCapturedStdout();

    EXPECT_EQ(hook.warnings, std::vector<std::string>{line.near() + "通讯链路异常"});
    // The library's own text, once.
    EXPECT_NE(out.find("Input/output error"), std::string::npos) << out;
    EXPECT_EQ(out.find('\n'), out.size() - 1) << out;
    // Every later failure (the reads of the first-byte wait, the write) as a debug message.
    EXPECT_GE(hook.DebugCount(line.near() + "通讯链路异常"), 2u);
    EXPECT_EQ(link->GetHistory().Count(), 0);  // the failed write is not in the history

    // With the debug switch off they are not written; the warning is never repeated.
    hook.debugLines.clear();
    hook.debug = false;
    EXPECT_FALSE(link->WriteBytes(Bytes("AT\r"), 3));
    EXPECT_TRUE(hook.debugLines.empty());
    EXPECT_EQ(hook.warnings.size(), 1u);
}

TEST(SerialLink, TheProbeFormSwallowsAPulledCable)
{
    SerialPair line;
    std::unique_ptr<CCommunication> link(CreateCommunication(line.near(), "", "9600/8/1/no", 20));
    ASSERT_TRUE(link->Start());
    line.unplug();
    testing::internal::CaptureStdout();
    unsigned char buf[16];
    EXPECT_EQ(link->ReadBytes(buf, sizeof buf), 0u);
    EXPECT_FALSE(link->WriteBytes(Bytes("x"), 1));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace
}  // namespace linkprobe_test
