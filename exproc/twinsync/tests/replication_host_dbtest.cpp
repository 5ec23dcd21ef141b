// The replication wired into libtwinsync.so, in the processor test host with equipment rows
// in the private database: the StandBy plug-in loads its mirror, takes the image our twin
// sends (from the twin's pair address and the data port) and feeds its core, and relays a
// command the core passes down to the twin, also one queued just before a "RELOAD"; a "RELOAD"
// that comes while the replication thread waits in a core callback joins it once the callback
// returns, and replication goes on. The application object shows the arbiter its replication
// state exactly while a manager exists.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/event_item.h"
#include "common/msg_rtn.h"
#include "kel/dispatch_exchange.h"
#include "realtime_mng.h"
#include "shared_processor_host.h"
#include "testsupport.h"
#include "twin_codec.h"
#include "twinsync_app.h"

namespace twinsync {
namespace {

using namespace std::chrono_literals;
using kel::test::EquipUpdate;
using kel::test::ProcessorCore;
using kel::test::ProcessorHost;
using kel::test::SharedProcessorHost;
using kel::test::TestDb;
using kel::test::waitFor;
using test::Bytes;
using test::Encode;
using test::Hex;
using test::TwinSocket;

constexpr unsigned kWiredCode = 31;

// The last values of one kind fed for an equipment (code 12 YC, 13 YX, 14 status).
std::optional<EquipUpdate> LastFed(unsigned code, unsigned equip)
{
    std::optional<EquipUpdate> last;
    for (const EquipUpdate& u : ProcessorCore::instance().updates())
        if (u.code == code && u.equip == equip)
            last = u;
    return last;
}

class ReplicationHost : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(host().loaded()) << host().error();
        db.truncate({"exproc", "equip", "ycp", "yxp"});
        // Equipment 1 (2 YC, 1 YX) and 2 (1 YC).
        db.exec("INSERT INTO equip (sta_n, equip_no, equip_nm) VALUES (1,1,'a'),(1,2,'b')");
        db.exec("INSERT INTO ycp (sta_n, equip_no, yc_no) VALUES (1,1,1),(1,1,2),(1,2,1)");
        db.exec("INSERT INTO yxp (sta_n, equip_no, yx_no) VALUES (1,1,1)");
        ProcessorCore::instance().clear();
        // The twin is 127.0.0.2 at the data port; the plug-in binds the same port on every
        // address after it (with address reuse, as a gateway does when its port is taken).
        twin = std::make_unique<TwinSocket>("127.0.0.2", port, true);
        ASSERT_TRUE(twin->bound());
        db.exec("REPLACE INTO exproc (proc_code, proc_name, proc_module, proc_parm) VALUES (?, '双机热备', "
                "'libtwinsync.so', ?)",
                {std::to_string(kWiredCode), R"({"ippair":[{"ip":"127.0.0.1"},{"ip":"127.0.0.2"}],"svrip":{"ip":"","mask":""},)"
                                        R"("talkport":)" + std::to_string(kel::test::freeUdpPort()) +
                                            R"(,"dataport":)" + std::to_string(port) + "}"});
        image = Encode({R"({"type":1,"offset":0,"hex":"4040"})",
                        R"({"type":2,"offset":0,"hex":")" + Hex({1.5f, 2.5f, 3.5f}) + "\"}",
                        R"({"type":3,"offset":0,"hex":"01"})"});
    }
    void TearDown() override
    {
        ProcessorCore::instance().setUpdateHook(nullptr);
        host().stop();
        host().releaseAll();
        db.truncate({"exproc", "equip", "ycp", "yxp"});
    }
    static ProcessorHost& host() { return SharedProcessorHost::host(); }
    void SendImage() const
    {
        for (const Bytes& d : image)
            twin->sendTo(port, d);
    }
    // The image sent until equipment 2's YC is fed (the thread loads the mirror first).
    bool FedFromTheTwin()
    {
        return waitFor(
            [&] {
                SendImage();
                std::optional<EquipUpdate> yc = LastFed(12, 2);
                return yc.has_value() && yc->yc == std::vector<float>{3.5f};
            },
            10s, 50ms);
    }

    TestDb db;
    const uint16_t port = kel::test::freeUdpPort();
    std::unique_ptr<TwinSocket> twin;
    std::vector<Bytes> image;
};

TEST_F(ReplicationHost, TheStandbyFeedsItsCoreWhatTheTwinSends)
{
    ASSERT_EQ(host().initialize(1, kWiredCode).result, 0);
    EXPECT_EQ(host().initialized(), 0);
    EXPECT_TRUE(host().start().messages.empty());
    ASSERT_TRUE(FedFromTheTwin());
    EXPECT_EQ(LastFed(12, 1).value_or(EquipUpdate{}).yc, (std::vector<float>{1.5f, 2.5f}));
    EXPECT_EQ(LastFed(13, 1).value_or(EquipUpdate{}).yx, (std::vector<unsigned char>{1}));
    EXPECT_EQ(LastFed(14, 1).value_or(EquipUpdate{}).status, 0x40u);
    EXPECT_FALSE(LastFed(13, 2).has_value());  // no YX

    // A command the core passes down reaches the twin through the manager's relay.
    const auto down = kel::fetch<kel::ProcCode::DownPassSetParm>(host().dispatch());
    ASSERT_NE(down, nullptr);
    EXPECT_EQ(down(0, "admin", 1, 2, "SETC", "1", "on"), 1);
    std::optional<Json::Value> list;
    for (auto end = std::chrono::steady_clock::now() + 5s; !list && std::chrono::steady_clock::now() < end;) {
        std::optional<Bytes> d = twin->receive(1000);
        if (!d)
            continue;
        Json::Value v = test::Decode({*d}).front();
        if (v["type"].asInt() == 4)
            list = v;
    }
    ASSERT_TRUE(list.has_value());
    ASSERT_EQ((*list)["commands"].size(), 1u);
    EXPECT_EQ((*list)["commands"][0]["equip"].asInt(), 2);
    EXPECT_EQ((*list)["commands"][0]["main"].asString(), "SETC");
}

TEST_F(ReplicationHost, AReloadJoinsTheThreadThatWaitsInACoreCallback)
{
    ASSERT_EQ(host().initialize(1, kWiredCode).result, 0);
    host().start();
    ASSERT_TRUE(FedFromTheTwin());

    // The next YC feed waits in the core until the test lets it go.
    std::atomic<bool> hooked{false}, inside{false}, release{false};
    ProcessorCore::instance().setUpdateHook([&](const EquipUpdate& u) {
        if (u.code != 12 || hooked.exchange(true))
            return;
        inside = true;
        waitFor([&] { return release.load(); }, 20s);
    });
    ASSERT_TRUE(waitFor(
        [&] {
            SendImage();
            return inside.load();
        },
        10s, 50ms));
    auto reload = std::async(std::launch::async, [] { return host().setParm("RELOAD", "", ""); });
    EXPECT_EQ(reload.wait_for(300ms), std::future_status::timeout) << "the thread was not joined";
    release = true;
    ASSERT_EQ(reload.wait_for(10s), std::future_status::ready) << "the join did not end";
    EXPECT_EQ(reload.get().result, 0);

    // Replicating again, on a new mirror.
    ProcessorCore::instance().clear();
    EXPECT_TRUE(FedFromTheTwin());
}

// What the core does for "EXPROC[31]" "RELOAD" on a pair gateway: the "-PAIR" copy goes to the
// relay, then the plug-in reloads at once. Every round's copy must reach the twin after the
// reload, each with a serial number of its own (the twin runs a serial number it remembers
// only once).
TEST_F(ReplicationHost, ACopyForTheTwinQueuedJustBeforeAReloadReachesIt)
{
    ASSERT_EQ(host().initialize(1, kWiredCode).result, 0);
    host().start();
    const auto down = kel::fetch<kel::ProcCode::DownPassSetParm>(host().dispatch());
    ASSERT_NE(down, nullptr);
    std::set<uint32_t> serials;
    constexpr int kRounds = 10;
    for (int round = 0; round < kRounds; ++round) {
        ASSERT_EQ(down(0, "admin", 1, 0, "EXPROC[31]-PAIR", "RELOAD", ""), 1);
        ASSERT_EQ(host().setParm("RELOAD", "", "").result, 0);
        // The twin acknowledges every list, as a twin does; a list may repeat an earlier copy
        // whose acknowledgement the reload's closed socket missed.
        bool fresh = false;
        for (auto end = std::chrono::steady_clock::now() + 10s; !fresh && std::chrono::steady_clock::now() < end;) {
            std::optional<Bytes> d = twin->receive(500);
            if (!d)
                continue;
            const Json::Value v = test::Decode({*d}).front();
            if (v["type"].asInt() != 4)
                continue;
            Json::Value ack;
            ack["type"] = 5;
            for (const Json::Value& c : v["commands"]) {
                ack["serials"].append(c["serial"]);
                if (c["main"].asString() == "EXPROC[31]-PAIR" && c["minor"].asString() == "RELOAD")
                    fresh = serials.insert(c["serial"].asUInt()).second || fresh;
            }
            twin->sendTo(port, test::Encode(WriteCompactJson(ack)));
        }
        EXPECT_TRUE(fresh) << "round " << round << ": no copy with a serial number of its own reached the twin";
    }
    EXPECT_EQ(serials.size(), static_cast<size_t>(kRounds));
}

// The plug-in's release (a full reload or the gateway's stop) with a copy the twin has not
// acknowledged: the copy is reported as a command not carried out, the event the core raises
// for an expired one, not lost unseen.
TEST_F(ReplicationHost, ACopyTheTwinHasNotAcknowledgedAtTheReleaseIsReported)
{
    ASSERT_EQ(host().initialize(1, kWiredCode).result, 0);
    host().start();
    const auto down = kel::fetch<kel::ProcCode::DownPassSetParm>(host().dispatch());
    ASSERT_NE(down, nullptr);
    ASSERT_EQ(down(0, "admin", 1, 0, "RELOADCONF-PAIR", "ALL", ""), 1);
    ASSERT_TRUE(twin->receive(2000).has_value());  // sent, never acknowledged
    host().stop();
    host().releaseAll();
    std::vector<std::string> raised;
    for (const EquipUpdate& u : ProcessorCore::instance().updates())
        if (u.code == 15)
            raised.push_back(u.text);
    EXPECT_EQ(raised, std::vector<std::string>{"发送设置命令超时丢弃，设备号=0, RELOADCONF-PAIR, ALL, |"});
}

// The plug-in's application object in this process, with a pair row of this machine.
void WireApp(TestDb& db, CTwinSyncApp& app)
{
    db.truncate({"exproc"});
    db.exec("INSERT INTO exproc (proc_code, proc_name, proc_module, proc_parm) VALUES (?, '双机热备', 'libtwinsync.so', ?)",
            {std::to_string(kWiredCode), R"({"ippair":[{"ip":"127.0.0.1"},{"ip":"127.0.0.2"}],"svrip":{"ip":"","mask":""},)"
                                         R"("talkport":)" + std::to_string(kel::test::freeUdpPort()) + "}"});
    app.SetModuleName("libtwinsync.so");
    app.Init();
}

TEST(ReplicationWiring, TheArbiterSeesTheStateWhileAManagerExists)
{
    TestDb db;
    CTwinSyncApp app;
    WireApp(db, app);
    EXPECT_EQ(app.Replication(), nullptr);
    CMsgRtn rtn;
    ASSERT_EQ(app.Initialize(1, kWiredCode, &rtn), 0);
    ASSERT_NE(app.Arbiter(), nullptr);
    CReplicationState* state = app.Replication();
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state, &app.ManagerAs<CRealTimeMng>()->State());
    EXPECT_EQ(state->Role(), 0u);
    app.ReleaseAll();
    EXPECT_EQ(app.Replication(), nullptr);
    db.truncate({"exproc"});
}

// A "RELOAD" that finds no database waits for it and loads itself once it answers: for the
// gateway's station, not for none (the replication would then drop every frame of its twin
// and feed the core under station 0).
TEST(ReplicationWiring, AReloadThatWaitsForTheDatabaseLoadsForTheGatewaysStation)
{
    TestDb db;
    CTwinSyncApp app;
    WireApp(db, app);
    CMsgRtn rtn;
    ASSERT_EQ(app.Initialize(7, kWiredCode, &rtn), 0);
    {
        kel::test::ServerAway away;
        away.Stop();
        CMsgRtn reload;
        EXPECT_EQ(app.SetParm("RELOAD", "", "", &reload), -1);
        ASSERT_TRUE(app.AwaitingDatabase());
    }
    // Tried again every [PARAMETER] DB_RETRY_SECONDS (10 s).
    ASSERT_TRUE(waitFor([&] { return !app.AwaitingDatabase(); }, 40s));
    EXPECT_NE(app.Replication(), nullptr) << "loaded";
    EXPECT_EQ(app.Station(), 7u);
    app.ReleaseAll();
    db.truncate({"exproc"});
}

}  // namespace
}  // namespace twinsync
