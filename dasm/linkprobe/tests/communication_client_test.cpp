// The TCP link against a peer on 127.0.0.1 in both forms: unread input is dropped before a
// write, a peer that went away is reconnected by the next write, a peer that is not there
// fails the Probe form's start but not the Modem form's, whose failed connections are
// counted against DCN (messages 106 and 107), and the Modem form's reads wait for a reply.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "communication_client.h"
#include "communication_factory.h"
#include "link_test_kit.h"

using namespace linklayer;

namespace linkprobe_test {
namespace {

// Reads until something comes (the Probe form waits only 2 ms per read).
std::string ReadSome(CCommunication& link, std::chrono::milliseconds timeout = 5s)
{
    unsigned char buf[1024];
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        unsigned n = link.ReadBytes(buf, sizeof buf);
        if (n > 0)
            return std::string(reinterpret_cast<char*>(buf), n);
    }
    return std::string();
}

TEST(TcpLink, ExchangesBytesAndDropsUnreadInputBeforeAWrite)
{
    TcpPeer peer;
    std::unique_ptr<CCommunication> link(CreateCommunication("", peer.Address(), "", 20));
    ASSERT_TRUE(link->Start());
    ASSERT_TRUE(peer.Accept());
    EXPECT_TRUE(link->isOpen());

    EXPECT_TRUE(link->WriteBytes(Bytes("ping"), 4));
    EXPECT_EQ(peer.Receive(4), "ping");
    peer.Send("pong");
    EXPECT_EQ(ReadSome(*link), "pong");

    peer.Send("late answer nobody read");
    std::this_thread::sleep_for(50ms);  // on the loopback it is there long before this
    EXPECT_TRUE(link->WriteBytes(Bytes("Q"), 1));
    EXPECT_EQ(peer.Receive(1), "Q");
    peer.Send("A");
    EXPECT_EQ(ReadSome(*link), "A");

    const CRxTxBuf& history = link->GetHistory();
    ASSERT_EQ(history.Count(), 4);
    EXPECT_EQ(history.Item(2).GetDirection(), kTx);
    EXPECT_EQ(history.Item(3).GetLength(), 1);
}

TEST(TcpLink, TheNextWriteReconnectsAPeerThatWentAway)
{
    TcpPeer peer;
    std::unique_ptr<CCommunication> link(CreateCommunication("", peer.Address(), "", 20));
    ASSERT_TRUE(link->Start());
    ASSERT_TRUE(peer.Accept());
    peer.CloseConnection();
    std::this_thread::sleep_for(50ms);

    // The write finds the end of stream while dropping input: the link is down.
    EXPECT_FALSE(link->WriteBytes(Bytes("lost"), 4));
    EXPECT_FALSE(link->isOpen());
    unsigned char buf[8];
    auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(link->ReadBytes(buf, sizeof buf), 0u);
    EXPECT_GE(std::chrono::steady_clock::now() - begin, 100ms);  // a closed link pauses

    EXPECT_TRUE(link->WriteBytes(Bytes("again"), 5));
    ASSERT_TRUE(peer.Accept());
    EXPECT_EQ(peer.Receive(5), "again");
    EXPECT_TRUE(link->isOpen());
}

TEST(TcpLink, AStartFailsWhenThePeerIsNotThereAndEachWriteSaysSo)
{
    TcpPeer peer(false);
    std::unique_ptr<CCommunication> link(CreateCommunication("", peer.Address(), "", 20));
    EXPECT_FALSE(link->Start());
    EXPECT_FALSE(link->isOpen());
    testing::internal::CaptureStderr();
    EXPECT_FALSE(link->WriteBytes(Bytes("x"), 1));
    EXPECT_FALSE(link->WriteBytes(Bytes("x"), 1));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "fail to open the linkage: " + peer.Address() + "\n" +
                  "fail to open the linkage: " + peer.Address() + "\n");
    EXPECT_EQ(link->GetHistory().Count(), 0);

    peer.Listen();
    EXPECT_TRUE(link->WriteBytes(Bytes("x"), 1));
    ASSERT_TRUE(peer.Accept());
    EXPECT_EQ(peer.Receive(1), "x");
}

TEST(TcpLink, ARestartReportsAFailedConnectionAsAFailure)
{
    // Once started, a link keeps its open flag through a release; a restart whose connection
    // fails must still say so.
    auto peer = std::make_unique<TcpPeer>();
    std::unique_ptr<CCommunication> link(CreateCommunication("", peer->Address(), "", 20));
    ASSERT_TRUE(link->Start());
    peer.reset();
    EXPECT_FALSE(link->Start());
    EXPECT_FALSE(link->isOpen());
    EXPECT_EQ(link->GetOpenFlag(), 1);
}

TEST(TcpModemLink, StartsWithoutAPeerAndCountsFailedConnectionsAgainstDcn)
{
    TcpPeer peer(false);
    RecordingHook hook;
    std::unique_ptr<CCommunication> link(CreateCommunication(peer.Address(), "", &hook));
    ASSERT_TRUE(link->Start());  // connects on the first write
    EXPECT_FALSE(link->BeCommunicationLinkOK());

    const std::string failed = peer.Address() + "建立通讯链路失败";
    const std::string restored = peer.Address() + "建立通讯链路成功";
    testing::internal::CaptureStderr();
    for (int attempt = 1; attempt <= 6; ++attempt) {
        EXPECT_FALSE(link->WriteBytes(Bytes("AT\r"), 3));
        EXPECT_EQ(hook.DebugCount(failed), attempt >= 4 ? 1u : 0u) << attempt;
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // no line of the Probe form
    EXPECT_EQ(link->GetFailureCount(), 4);

    peer.Listen();
    EXPECT_TRUE(link->WriteBytes(Bytes("AT\r"), 3));
    EXPECT_TRUE(link->BeCommunicationLinkOK());
    EXPECT_EQ(hook.DebugCount(restored), 1u);
    EXPECT_EQ(link->GetFailureCount(), 0);
    ASSERT_TRUE(peer.Accept());
    EXPECT_EQ(peer.Receive(3), "AT\r");
    EXPECT_TRUE(link->WriteBytes(Bytes("AT\r"), 3));
    EXPECT_EQ(hook.DebugCount(restored), 1u);  // only the first success after the failures
    EXPECT_EQ(hook.DebugCount(failed), 1u);
}

TEST(TcpModemLink, FewerFailuresThanDcnAndADebugSwitchOffReportNothing)
{
    TcpPeer peer(false);
    RecordingHook hook;
    std::unique_ptr<CCommunication> link(CreateCommunication(peer.Address(), "", &hook));
    ASSERT_TRUE(link->Start());
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(link->WriteBytes(Bytes("AT\r"), 3));
    peer.Listen();
    EXPECT_TRUE(link->WriteBytes(Bytes("AT\r"), 3));
    EXPECT_TRUE(hook.debugLines.empty());  // three failures: not reported, nor the success

    TcpPeer gone(false);
    link.reset(CreateCommunication(gone.Address(), "", &hook));
    hook.debug = false;
    ASSERT_TRUE(link->Start());
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(link->WriteBytes(Bytes("AT\r"), 3));
    EXPECT_TRUE(hook.debugLines.empty());
}

TEST(TcpModemLink, ReadsAReplyInPiecesAndWaits800MsForOne)
{
    TcpPeer peer;
    RecordingHook hook;
    std::unique_ptr<CCommunication> link(CreateCommunication(peer.Address(), "", &hook));
    ASSERT_TRUE(link->Start());
    link->SetTrace(true);
    ASSERT_TRUE(link->WriteBytes(Bytes("AT+CSQ\r"), 7));
    ASSERT_TRUE(peer.Accept());
    EXPECT_EQ(peer.Receive(7), "AT+CSQ\r");
    EXPECT_EQ(ReadReplyInPieces(*link, [&](const std::string& p) { peer.Send(p); },
                                {"AT+CSQ\r\r\n", "+CSQ: 23,99\r\n", "\r\nOK\r\n"}),
              "AT+CSQ\r\r\n+CSQ: 23,99\r\n\r\nOK\r\n");
    EXPECT_EQ(link->GetHistory().Count(), 2);  // the reply is one block
    EXPECT_EQ(hook.DebugCount("R (028): AT+CSQ"), 1u);

    unsigned char buf[64];
    auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(link->ReadBytes(buf, sizeof buf), 0u);
    EXPECT_GE(std::chrono::steady_clock::now() - begin, 800ms);
    EXPECT_EQ(hook.debugLines.back(), "R (000)");
}

}  // namespace
}  // namespace linkprobe_test
