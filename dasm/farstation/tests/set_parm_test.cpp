// Set-parameter items from the station's queue to the simulated station over real UDP,
// through the channels' sending pass, with a hand-moved clock: cutting and packing, resend
// with the same serial, expiry, acknowledgements of every length, and which channel sends
// (the one of the port the station was last heard on, never a socketless one).
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "communication.h"
#include "link_args.h"
#include "link_bench.h"

namespace farstation_test {
namespace {

using namespace std::chrono_literals;
using farstation::CCommunication;
using farstation::CRemoteStation;

constexpr uint32_t kSta = 7;

// Completion outcomes (1 delivered, 0 given up) as the queue reports them, from any thread.
// The callbacks share the record, so an item finished after a failed test finds it alive.
class Outcomes {
public:
    std::function<void(bool)> Fn()
    {
        return [state = m_state](bool ok) {
            std::lock_guard<std::mutex> lock(state->mutex);
            state->got.push_back(ok ? 1 : 0);
        };
    }
    std::vector<int> Get()
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        return m_state->got;
    }
    bool WaitFor(size_t n)
    {
        return kel::test::waitFor([&] { return Get().size() >= n; }, 5s);
    }

private:
    struct State {
        std::mutex mutex;
        std::vector<int> got;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

// A manager with the hand-moved clock, the station, a simulated station and channels on
// free ports.
class SetParm : public ::testing::Test {
protected:
    SetParm() : mng(1, {}, clock.fn()), station(mng.GetStation(kSta, true)), sim(kSta) {}
    ~SetParm() override
    {
        for (auto& c : channels)
            c->StopRcv();
    }

    CCommunication& Channel(const std::string& key = "", const std::string& timeParam = "1000/3")
    {
        auto c = std::make_unique<CCommunication>(&mng);
        for (int attempt = 0; attempt < 5; ++attempt) {
            const std::string k = key.empty() ? std::to_string(freeUdpPort()) : key;
            if (c->Initialize(k, "", timeParam) || !key.empty())
                break;
        }
        c->StartRcv();
        channels.push_back(std::move(c));
        return *channels.back();
    }

    // The station sends one datagram of an unknown type to the channel's port from the
    // simulator socket; returns once the station learned it as its reply endpoint.
    void HeardOn(CCommunication& channel, int socket = 0)
    {
        sim.Send("raw", channel.LocalPort(), J({{"type", 42}, {"total", 17}, {"socket", socket}}));
        ASSERT_TRUE(kel::test::waitFor(
            [&] {
                farstation::UdpEndpoint ep;
                uint16_t local = 0;
                return station->GetReplyEndpoint(ep, local) && local == channel.LocalPort() &&
                       ep.port() == sim.Port(socket);
            },
            5s));
    }

    uint32_t Queue(const std::string& value = "5", Outcomes* outcomes = nullptr)
    {
        return station->AddSetParm(3, "SETC", "1", value,
                                   outcomes != nullptr ? outcomes->Fn() : nullptr);
    }

    // Returns once every datagram sent to the channel before it was handled: the station is
    // heard from another socket, then from socket 0 again (one receive thread, in order).
    void Sync(CCommunication& channel)
    {
        if (!m_second)
            m_second = sim.OpenSocket();
        HeardOn(channel, *m_second);
        HeardOn(channel, 0);
    }

    Json::Value NextPack(std::chrono::milliseconds timeout = 5s)
    {
        std::optional<Json::Value> e = sim.NextEvent(timeout);
        if (!e)
            return Json::Value();
        EXPECT_EQ((*e)["event"].asString(), "setparm") << (*e).toStyledString();
        return *e;
    }

    ManualClock clock;
    farstation::CRemoteStationMng mng;
    std::shared_ptr<CRemoteStation> station;
    StationSimPeer sim;
    std::vector<std::unique_ptr<CCommunication>> channels;

private:
    std::optional<int> m_second;
};

TEST_F(SetParm, TextsAreCutAndPacksHoldSixteenItems)
{
    CCommunication& ch = Channel();
    HeardOn(ch);
    LogWatch log;
    Queue(std::string(400, 'v'));
    ch.SendSetParmPacks();  // within 200 ms of the station's creation: not yet
    EXPECT_FALSE(sim.NextEvent(100ms));
    clock.Advance(200);
    ch.SendSetParmPacks();
    Json::Value pack = NextPack();
    ASSERT_EQ(pack["count"].asUInt(), 1u);
    const Json::Value& item = pack["items"][0];
    EXPECT_EQ(item["equip"].asUInt(), 3u);
    EXPECT_EQ(item["main"].asString(), "SETC");
    EXPECT_EQ(item["minor"].asString(), "1");
    EXPECT_EQ(item["value_len"].asUInt(), 320u);
    EXPECT_EQ(item["value"].asString(), std::string(320, 'v'));
    EXPECT_EQ(pack["sta"].asUInt(), kSta);
    EXPECT_EQ(pack["peer_port"].asUInt(), ch.LocalPort());
    EXPECT_EQ(log.Count("Value length=400 larger than limitation=320"), 1u);

    std::vector<uint32_t> serials;
    for (int i = 0; i < 20; ++i)
        serials.push_back(Queue());
    for (uint32_t i = 1; i < serials.size(); ++i)
        EXPECT_EQ(serials[i], serials[i - 1] + 1);
    clock.Advance(200);
    ch.SendSetParmPacks();
    pack = NextPack();
    ASSERT_EQ(pack["count"].asUInt(), 16u);
    EXPECT_EQ(pack["items"][0]["serial"].asUInt(), serials[0]);
    EXPECT_EQ(pack["items"][15]["serial"].asUInt(), serials[15]);
    ch.SendSetParmPacks();  // within 200 ms of the last compose: nothing
    EXPECT_FALSE(sim.NextEvent(100ms));
    clock.Advance(200);
    ch.SendSetParmPacks();
    pack = NextPack();
    ASSERT_EQ(pack["count"].asUInt(), 4u);
    EXPECT_EQ(pack["items"][0]["serial"].asUInt(), serials[16]);
}

TEST_F(SetParm, ResentWithItsSerialUntilAckedOrExpired)
{
    CCommunication& ch = Channel();
    HeardOn(ch);
    Outcomes acked, expired;
    const uint32_t a = Queue("a", &acked);
    const uint32_t b = Queue("b", &expired);
    clock.Advance(200);
    ch.SendSetParmPacks();
    ASSERT_EQ(NextPack()["count"].asUInt(), 2u);
    clock.Advance(500);
    ch.SendSetParmPacks();  // due again only 800 ms after packing
    EXPECT_FALSE(sim.NextEvent(100ms));
    clock.Advance(300);
    ch.SendSetParmPacks();
    Json::Value pack = NextPack();
    ASSERT_EQ(pack["count"].asUInt(), 2u);
    EXPECT_EQ(pack["items"][0]["serial"].asUInt(), a);
    EXPECT_EQ(pack["items"][1]["serial"].asUInt(), b);

    sim.Send("ack", ch.LocalPort(), J({{"serials", UIntArray({a})}}));
    ASSERT_TRUE(acked.WaitFor(1));
    EXPECT_EQ(acked.Get(), std::vector<int>{1});

    // b was queued at 0 and packed at 200, 1000, 1800, 2600, 3400; at 4001 it goes.
    LogWatch log;
    for (int t = 1800; t <= 3400; t += 800) {
        clock.Advance(800);
        ch.SendSetParmPacks();
        EXPECT_EQ(NextPack()["items"][0]["serial"].asUInt(), b) << t;
    }
    clock.Advance(600);  // 4000 ms after queueing: not yet
    EXPECT_EQ(station->SetParmQueue().ExpireItems(), 0u);
    EXPECT_TRUE(expired.Get().empty());
    clock.Advance(1);  // the next compose (paced: the last was at 3400) gives it up
    ch.SendSetParmPacks();
    EXPECT_EQ(expired.Get(), std::vector<int>{0});
    EXPECT_EQ(log.Count("SetParm discard expired(tries=5): SerialNo=" + std::to_string(b) +
                        " EquipId=3, SETC, 1, b"),
              1u);
    EXPECT_EQ(station->SetParmQueue().Count(), 0u);
}

TEST_F(SetParm, AcknowledgementCountMustMatchTheLength)
{
    CCommunication& ch = Channel();
    HeardOn(ch);
    struct Case {
        int total;        // datagram length
        uint32_t count;   // the count word
        bool taken;
    } cases[] = {{22, 2, true}, {23, 2, true}, {25, 2, true}, {26, 2, false}, {18, 0, false}};
    for (const Case& c : cases) {
        Outcomes outcomes;
        const uint32_t first = Queue("x", &outcomes);
        const uint32_t second = Queue("y", &outcomes);
        clock.Advance(200);
        ch.SendSetParmPacks();
        ASSERT_EQ(NextPack()["count"].asUInt(), 2u);
        sim.Send("ack", ch.LocalPort(),
                 J({{"serials", UIntArray({first, second})}, {"count", c.count}, {"total", c.total}}));
        Sync(ch);
        const std::vector<int> expected = c.taken ? std::vector<int>{1, 1} : std::vector<int>();
        EXPECT_EQ(outcomes.Get(), expected) << c.total;
        // Not taken: resent after 800 ms, then cleared for the next row.
        if (!c.taken) {
            clock.Advance(800);
            ch.SendSetParmPacks();
            EXPECT_EQ(NextPack()["items"][0]["serial"].asUInt(), first) << c.total;
            EXPECT_EQ(station->SetParmQueue().ItemsDelivered(std::vector<uint32_t>{first, second, first}.data(), 3), 2u);
        }
    }
}

TEST_F(SetParm, SentThroughThePortTheStationWasLastHeardOn)
{
    CCommunication& a = Channel();
    CCommunication& b = Channel();
    // The same port number as a, but no socket (a time parameter without "/").
    CCommunication& socketless = Channel("0" + std::to_string(a.LocalPort()), "1000");
    ASSERT_FALSE(socketless.HasSocket());
    ASSERT_EQ(socketless.LocalPort(), a.LocalPort());
    sim.Call(J({{"cmd", "autoack"}, {"on", true}}));

    struct Step {
        CCommunication* heardOn;
    } steps[] = {{&a}, {&b}, {&a}};
    for (const Step& s : steps) {
        HeardOn(*s.heardOn);
        Outcomes outcomes;
        Queue("z", &outcomes);
        clock.Advance(200);
        for (CCommunication* ch : {&socketless, &b, &a})
            ch->SendSetParmPacks();
        Json::Value pack = NextPack();
        EXPECT_EQ(pack["peer_port"].asUInt(), s.heardOn->LocalPort());
        EXPECT_TRUE(outcomes.WaitFor(1));
        EXPECT_EQ(outcomes.Get(), std::vector<int>{1});
        EXPECT_FALSE(sim.NextEvent(50ms));  // one datagram only
    }

    // Without the pass of that port's channel (gone, say) the others still let items expire.
    Outcomes outcomes;
    Queue("w", &outcomes);
    clock.Advance(4001);
    b.SendSetParmPacks();
    EXPECT_EQ(outcomes.Get(), std::vector<int>{0});
}

TEST_F(SetParm, ItemsOfAStationNeverHeardFromExpire)
{
    CCommunication& ch = Channel();
    Outcomes outcomes;
    Queue("q", &outcomes);
    clock.Advance(200);
    ch.SendSetParmPacks();
    EXPECT_EQ(station->SetParmQueue().Count(), 1u);
    clock.Advance(3801);
    ch.SendSetParmPacks();
    EXPECT_EQ(outcomes.Get(), std::vector<int>{0});
    EXPECT_FALSE(sim.NextEvent(50ms));
}

TEST_F(SetParm, SerialsAreNeverShared)
{
    constexpr int kThreads = 8, kEach = 200;
    std::vector<std::vector<uint32_t>> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i)
                got[static_cast<size_t>(t)].push_back(Queue());
        });
    for (auto& t : threads)
        t.join();
    std::set<uint32_t> all;
    for (const auto& g : got)
        all.insert(g.begin(), g.end());
    EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
    EXPECT_EQ(*all.rbegin() - *all.begin(), static_cast<uint32_t>(kThreads * kEach - 1));
    EXPECT_EQ(station->SetParmQueue().Count(), static_cast<size_t>(kThreads * kEach));
}

TEST_F(SetParm, ItemsLeftWhenTheStationGoesAreFinishedWithFalse)
{
    Outcomes outcomes;
    Queue("r", &outcomes);
    Queue("s", &outcomes);
    EXPECT_TRUE(mng.rmvStationIfNoEquip(kSta));
    EXPECT_TRUE(outcomes.Get().empty());  // the test still holds the station
    station.reset();
    EXPECT_EQ(outcomes.Get(), (std::vector<int>{0, 0}));
}

}  // namespace
}  // namespace farstation_test
