// The serial talk channel on a real line: a socat pseudo-terminal pair whose far end the test
// answers as a Running twin. The arbiter runs on its own thread with a clock ten times faster
// than the wall clock (its 1600 ms waits take 160 ms). socat stopped with SIGSTOP: the misses
// are counted (122), then the link is given up (126) and the word shows bit 24; socat continued:
// the link is back (123) and bit 24 goes.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "arbiter_fixture.h"
#include "testsupport.h"

namespace twinsync {
namespace {

using namespace std::chrono_literals;
using kel::test::SerialPair;
using kel::test::waitFor;

// The arbiter's clock, sped up: its waits are a tenth as long.
class FastTime : public CArbiterTime {
public:
    static constexpr int kFactor = 10;
    TimePoint Now() override { return m_origin + (Clock::now() - m_origin) * kFactor; }
    bool Wait(CThreadSync<CRunningStandBy>& stop, unsigned ms) override
    {
        return stop.waitSignal(static_cast<long>(std::max(1u, ms / kFactor)));
    }

private:
    TimePoint m_origin = Clock::now();
};

// The recording host, safe to read while the scan thread writes.
class LockedHost : public test::RecordingHost {
public:
    int UpdateGateWorkMode(uint32_t word) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return RecordingHost::UpdateGateWorkMode(word);
    }
    void DebugMsg(const std::string& text) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        RecordingHost::DebugMsg(text);
    }
    std::vector<std::string> Debug()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return debug;
    }
    std::vector<uint32_t> Words()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return words;
    }
    // Index of the first debug text equal to text at or after from; -1 when none.
    long Find(const std::string& text, size_t from = 0)
    {
        const std::vector<std::string> all = Debug();
        for (size_t i = from; i < all.size(); ++i)
            if (all[i] == text)
                return static_cast<long>(i);
        return -1;
    }

private:
    std::mutex m_lock;
};

// The twin at the far end: every request is answered as a Running twin of rating 112.
class FarTwin {
public:
    explicit FarTwin(SerialPair& line) : m_line(line), m_thread([this] { Run(); }) {}
    ~FarTwin()
    {
        m_stop = true;
        m_thread.join();
    }
    int answered() const { return m_answered.load(); }

private:
    void Run()
    {
        std::string held;
        while (!m_stop) {
            held += m_line.readFar(14, 50ms);
            for (;;) {
                const size_t at = held.find("\xEB\x90\xEB\x90\xEB\x90");
                if (at == std::string::npos || held.size() - at < 14)
                    break;
                std::optional<test::TalkFields> f = test::ReadTalkFrame(held.substr(at, 14));
                held.erase(0, at + 14);
                if (f && !f->answer()) {
                    m_line.writeFar(test::TalkFrame(static_cast<uint16_t>(0x8000 | 0x0100 | f->code()), f->seq, 112));
                    ++m_answered;
                }
            }
        }
    }

    SerialPair& m_line;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_answered{0};
    std::thread m_thread;
};

TEST(SerialTalk, StoppedCableIsCountedGivenUpAndRecovered)
{
    SerialPair line;
    LockedHost host;
    CRunningStandBy arbiter(host, 1, 1, 1, std::make_shared<FastTime>());
    ASSERT_EQ(arbiter.Initialize("127.0.0.2", kel::test::freeUdpPort(), line.near(), "9600/8/1/none", 100, 4,
                                 PARALL_NONE),
              1);
    FarTwin twin(line);
    ASSERT_EQ(arbiter.Start(), 1);
    // The very first query has no earlier one to be answered: one miss.
    ASSERT_TRUE(waitFor([&] { return twin.answered() >= 4; }, 10s));
    EXPECT_GE(host.Find("串口对话连续失败1次"), 0);
    EXPECT_EQ(host.Find("串口对话连续失败2次"), -1);

    line.pause();
    ASSERT_TRUE(waitFor([&] { return host.Find("串口对话确认失败") >= 0; }, 30s));
    const long given = host.Find("串口对话确认失败");
    EXPECT_GE(host.Find("串口对话连续失败2次"), 0);
    EXPECT_LT(host.Find("串口对话连续失败2次"), given);
    ASSERT_TRUE(waitFor(
        [&] {
            const std::vector<uint32_t> w = host.Words();
            return !w.empty() && (w.back() & CRunningStandBy::kSerialFault) != 0;
        },
        5s));
    EXPECT_NE(host.Words().back() & CRunningStandBy::kSerialPresent, 0u);

    line.resume();
    ASSERT_TRUE(waitFor([&] { return host.Find("串口对话恢复正常", static_cast<size_t>(given)) >= 0; }, 20s));
    ASSERT_TRUE(waitFor([&] { return (host.Words().back() & CRunningStandBy::kSerialFault) == 0; }, 5s));
    EXPECT_EQ(arbiter.Stop(), 1);
    // A Running twin the whole time: this gateway never claimed.
    EXPECT_EQ(arbiter.Role(), RS_STANDBY);
}

}  // namespace
}  // namespace twinsync
