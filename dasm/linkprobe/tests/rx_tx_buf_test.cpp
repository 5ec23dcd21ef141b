// The traffic history: the bound of 100 blocks and the trace text of a block.
#include <gtest/gtest.h>

#include <string>

#include "communication_com.h"
#include "link_test_kit.h"
#include "rx_tx_buf.h"

using namespace linklayer;

namespace linkprobe_test {
namespace {

// Even i is received and odd i is sent, 101 blocks in all. The first block (received, byte 0) is
// dropped, so the oldest kept is the sent block with byte 1, and the newest is the received block
// with byte 100.
TEST(RxTxBuf, KeepsTheLast100BlocksTheOldestFirst)
{
    CCommunicationCom link;
    for (int i = 0; i < 101; ++i) {
        unsigned char b = static_cast<unsigned char>(i);
        if (i % 2 == 0)
            link.AddRawRx(&b, 1);
        else
            link.AddRawTx(&b, 1);
    }
    const CRxTxBuf& history = link.GetHistory();
    ASSERT_EQ(history.Count(), 100);
    EXPECT_EQ(history.Item(0).GetData()[0], 1);
    EXPECT_EQ(history.Item(0).GetDirection(), kTx);
    EXPECT_EQ(history.Item(99).GetData()[0], 100);
    EXPECT_EQ(history.Item(99).GetDirection(), kRx);
}

// The trace is the length in parentheses, at least three digits wide, then the text. Up to 384
// bytes appear in full. A longer block shows its first 384 bytes with the first three replaced by
// "...", e.g. big.substr(3, 381). An empty block gives an empty trace.
TEST(RxTxItem, TracesABlockAsItsLengthAndAtMost384Bytes)
{
    std::string big(500, 'x');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>('A' + i % 26);
    const struct {
        std::string block, trace;
    } cases[] = {
        {"", ""},
        {"OK\r\n", "(004): OK\r\n"},
        {std::string("AB\0CD", 5), "(005): AB"},  // shown up to the first zero byte
        {std::string(384, 'y'), "(384): " + std::string(384, 'y')},
        {std::string(385, 'y'), "(385): ..." + std::string(381, 'y')},
        {big, "(500): ..." + big.substr(3, 381)},
        {std::string(1000, 'z'), "(1000): ..." + std::string(381, 'z')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.block.size());
        // The length is the full block size even where the trace stops at a zero byte.
        CRxTxItem item(Bytes(c.block), static_cast<int>(c.block.size()), kRx);
        EXPECT_EQ(item.toStr(), c.trace);
        EXPECT_EQ(item.GetLength(), static_cast<int>(c.block.size()));
    }
}

// Traces reach LogDebug only after SetTrace(true), marked "W" for sent and "R" for received. The
// history keeps all three blocks, the untraced one included.
TEST(RxTxItem, TheTraceOfABlockGoesToTheLogOnlyWithTheTraceFlag)
{
    RecordingHook hook;
    CCommunicationCom link(LinkForm::Modem, &hook);
    link.AddRawTx(Bytes("AT\r"), 3);
    EXPECT_TRUE(hook.debugLines.empty());
    link.SetTrace(true);
    link.AddRawTx(Bytes("AT\r"), 3);
    link.AddRawRx(Bytes("OK"), 2);
    EXPECT_EQ(hook.debugLines, (std::vector<std::string>{"W (003): AT\r", "R (002): OK"}));
    EXPECT_EQ(link.GetHistory().Count(), 3);
}

}  // namespace
}  // namespace linkprobe_test
