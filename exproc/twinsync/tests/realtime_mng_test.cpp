// The replication manager's data side against our own twin (tests/peers/twin_peer.py): the
// datagrams it encodes are received, checked and fed into a recording core; the ones the
// manager composes (image segments, events, urgent data) are decoded by it. Bad input is one
// table; time is injected where the manager counts it. Last, the replication thread on
// loopback with the twin's data socket played by the test.
#include <gtest/gtest.h>
#include <json/json.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/event_item.h"
#include "common/exproc_callbacks.h"
#include "common/time_text.h"
#include "common/time_value.h"
#include "core_values.h"
#include "realtime_mng.h"
#include "testsupport.h"
#include "twin_codec.h"

namespace twinsync {
namespace {

using Clock = CReplicationState::Clock;
using test::Bytes;
using test::Decode;
using test::Encode;
using test::Hex;
using test::TwinSocket;

// What the core was fed.
struct Fed {
    std::map<unsigned, unsigned> status;
    std::map<unsigned, std::vector<float>> yc;
    std::map<unsigned, std::vector<int>> yx;
    std::vector<std::pair<unsigned, std::string>> events;  // flags, text
};
Fed g_fed;
std::atomic<int> g_ycFeeds{0};  // read while the replication thread feeds

int FeedStatus(unsigned, unsigned equip, unsigned status)
{
    g_fed.status[equip] = status;
    return 1;
}
int FeedYC(unsigned, unsigned equip, float* v, unsigned n)
{
    g_fed.yc[equip].assign(v, v + n);
    ++g_ycFeeds;
    return 1;
}
int FeedYX(unsigned, unsigned equip, unsigned char* v, unsigned n)
{
    g_fed.yx[equip].assign(v, v + n);
    return 1;
}
int FeedEvent(unsigned, unsigned, unsigned flags, CTime*, const char* text, const char*)
{
    g_fed.events.emplace_back(flags, text);
    return 1;
}

CEquip* Equip(unsigned no, unsigned ycs, unsigned yxs)
{
    auto* e = new CEquip;
    e->m_sta = 1;
    e->m_equip = no;
    for (unsigned k = 1; k <= ycs; ++k) {
        e->m_yc.push_back(new CYCRcord);
        e->m_yc.back()->m_no = k;
    }
    for (unsigned k = 1; k <= yxs; ++k) {
        e->m_yx.push_back(new CYXRcord);
        e->m_yx.back()->m_no = k;
    }
    return e;
}


class RealTime : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_fed = {};
        exproc::fpUpdateEquipStatus = &FeedStatus;
        exproc::fpUpdateEquipYC = &FeedYC;
        exproc::fpUpdateEquipYX = &FeedYX;
        exproc::fpUpdateEquipEvent = &FeedEvent;
        // Equipment 10 (2 YC, 1 YX), 11 (1 YC), 12 (no points).
        mng.AdoptEquipment({Equip(10, 2, 1), Equip(11, 1, 0), Equip(12, 0, 0)});
    }
    void TearDown() override
    {
        exproc::fpUpdateEquipStatus = nullptr;
        exproc::fpUpdateEquipYC = nullptr;
        exproc::fpUpdateEquipYX = nullptr;
        exproc::fpUpdateEquipEvent = nullptr;
        exproc::fpUpGetYCValue = nullptr;
        exproc::fpUpGetYXStatus = nullptr;
        exproc::fpUpGetEquipStatus = nullptr;
    }
    void Receive(const Bytes& d) { mng.ReadPacket(d.data(), static_cast<uint32_t>(d.size())); }
    // One image of the twin: status bytes, three YC values, one YX state.
    std::vector<Bytes> Image(const std::string& status, std::vector<float> yc, const std::string& yx)
    {
        return Encode({R"({"type":1,"offset":0,"hex":")" + status + "\"}",
                       R"({"type":2,"offset":0,"hex":")" + Hex(yc) + "\"}",
                       R"({"type":3,"offset":0,"hex":")" + yx + "\"}"});
    }

    std::vector<std::string> Warnings()
    {
        std::lock_guard<std::mutex> lock(warnLock);
        return warnings;
    }

    CReplicationState state;
    std::mutex warnLock;
    std::vector<std::string> warnings;
    CRealTimeMng mng{1, state, [this](const std::string& w) {
                         std::lock_guard<std::mutex> lock(warnLock);
                         warnings.push_back(w);
                     }};
};

TEST_F(RealTime, LayoutFollowsTheListAndIsNewEachTime)
{
    EXPECT_EQ(mng.m_equipCount, 3u);
    EXPECT_EQ(mng.m_ycTotal, 3u);
    EXPECT_EQ(mng.m_yxTotal, 1u);
    int pos = -1;
    CEquip* e = mng._getEquip(1, 11, pos);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(pos, 1);
    EXPECT_EQ(e->m_ycBase, 2u);
    EXPECT_EQ(mng._getEquip(2, 11, pos), nullptr);  // another station's equipment 11
    const uint32_t before = CRealTimeMng::m_uMemIdenti;
    mng._initEquipMemory();
    EXPECT_EQ(CRealTimeMng::m_uMemIdenti, before + 1);
}

TEST_F(RealTime, StandbyFeedsValuesOnlyOnceTheyArrivedTwice)
{
    for (const Bytes& d : Image("404000", {1.5f, 2.5f, 3.5f}, "01"))
        Receive(d);
    mng.UpdateData();
    EXPECT_EQ(g_fed.status, (std::map<unsigned, unsigned>{{10, 0x40}, {11, 0x40}, {12, 0}}));
    EXPECT_TRUE(g_fed.yc.empty());  // arrived once
    EXPECT_TRUE(g_fed.yx.empty());

    for (const Bytes& d : Image("404000", {1.5f, 2.5f, 3.5f}, "01"))
        Receive(d);
    mng.UpdateData();
    EXPECT_EQ(g_fed.yc[10], (std::vector<float>{1.5f, 2.5f}));
    EXPECT_EQ(g_fed.yc[11], (std::vector<float>{3.5f}));
    EXPECT_EQ(g_fed.yx[10], (std::vector<int>{1}));

    // 11 goes out of contact: its status is fed, its values are not, and must arrive twice again.
    g_fed = {};
    for (const Bytes& d : Image("402000", {1.5f, 2.5f, 9.5f}, "01"))
        Receive(d);
    mng.UpdateData();
    EXPECT_EQ(g_fed.status[11], 0x21u);
    EXPECT_EQ(g_fed.yc.count(11), 0u);
    for (const Bytes& d : Image("404000", {1.5f, 2.5f, 9.5f}, "01"))
        Receive(d);
    mng.UpdateData();
    EXPECT_EQ(g_fed.yc.count(11), 0u);
    Receive(Image("404000", {1.5f, 2.5f, 9.5f}, "01")[1]);
    mng.UpdateData();
    EXPECT_EQ(g_fed.yc[11], (std::vector<float>{9.5f}));

    // After Running, what arrived before counts for nothing.
    g_fed = {};
    mng.ForgetReceived();
    mng.UpdateData();
    EXPECT_TRUE(g_fed.status.empty());
}

TEST_F(RealTime, RunningIgnoresImagesButNotesTheirArrival)
{
    state.SetRole(1);
    state.StampReceive(Clock::time_point{});
    for (const Bytes& d : Image("404000", {1.5f, 2.5f, 3.5f}, "01"))
        Receive(d);
    Receive(Encode(R"({"type":9,"records":[{"pos":0,"status":64,"yc":[[0,7.5]]}]})"));
    EXPECT_EQ(mng.m_status, (Bytes{0, 0, 0}));
    EXPECT_EQ(mng.m_ycValue[0], 0.0f);
    EXPECT_GT(state.LastReceive(), Clock::time_point{});
    // Events still are raised.
    Receive(Encode(R"({"type":8,"events":[{"flags":1024,"time":"2026/12/14 01:02:03","text":"a"}]})"));
    EXPECT_EQ(g_fed.events.size(), 1u);
}

TEST_F(RealTime, UrgentDataIsFedAtOnceWhereCountsAllow)
{
    // YX of 10 counted twice through images, its YC once.
    for (const Bytes& d : Image("404000", {1.5f, 2.5f, 3.5f}, "00"))
        Receive(d);
    Receive(Image("404000", {1.5f, 2.5f, 3.5f}, "00")[2]);
    Receive(Encode(R"({"type":9,"records":[{"pos":0,"status":64,"yc":[[1,8.5]],"yx":[[0,1]]},)"
                   R"({"pos":1,"status":64,"more":true,"yc":[[2,4.5]]}]})"));
    EXPECT_EQ(mng.m_urgentEquip, (std::vector<uint32_t>{0}));  // 1 continues in a later record
    EXPECT_EQ(mng.UpdateUrgentEquip(), 1);
    EXPECT_EQ(g_fed.status[10], 0x40u);
    EXPECT_EQ(g_fed.yx[10], (std::vector<int>{1}));
    // The first YC of 10 arrived once only; the urgent value counts as its second arrival of 2.
    EXPECT_EQ(g_fed.yc.count(10), 0u);
    EXPECT_EQ(mng.m_ycValue[1], 8.5f);
    EXPECT_EQ(mng.m_ycCount[1], 2);
}

TEST_F(RealTime, ReceivedEventsRaisedOnceAndNeverSentBack)
{
    const std::string t = "2026/12/14 01:02:03";
    const std::string longest(kRtMaxEventText, 'x');
    auto ev = [&](unsigned flags, unsigned confirm, const std::string& text) {
        return R"({"level":3,"scheme":2,"flags":)" + std::to_string(flags) + R"(,"confirm":)" +
               std::to_string(confirm) + R"(,"time":")" + t + R"(","ctime":")" + t + R"(","text":")" + text + "\"}";
    };
    Receive(Encode(R"({"type":8,"events":[)" + ev(0x400, 0, longest) + "," + ev(0x400, 0, longest + "x") + "," +
                   ev(0x100, 0, "equip") + "," + ev(0x200, 0, "yc") + "," + ev(0x400, 1, "confirmed") + "]}"));
    ASSERT_EQ(g_fed.events.size(), 2u);
    EXPECT_EQ(g_fed.events[0], std::make_pair(3u | 2u << 3, longest));
    EXPECT_EQ(g_fed.events[1].second, "equip");

    // The core hands the raised events back as its own: a Running gateway does not forward them.
    state.SetRole(1);
    mng.AddEvent({3, 2, 0x400, 0, t, t, longest});
    mng.AddEvent({3, 2, 0x400, 0, t, t, "own"});
    EXPECT_EQ(mng.QueuedEvents(), 1u);
}

TEST_F(RealTime, BadInputIsDroppedWithItsWarning)
{
    const Bytes good = Encode(R"({"type":1,"offset":0,"hex":"41"})");
    Bytes badCrc = good;
    badCrc.back() ^= 1;
    struct Case {
        const char* name;
        Bytes datagram;
        const char* warning;  // "" for a silent drop
    };
    std::vector<Case> cases = {
        {"0 bytes", {}, "length too small, packlen=0"},
        {"1 byte", {1}, "length too small, packlen=1"},
        {"2 bytes", {1, 0}, "length too small, packlen=2"},
        {"15 bytes", Bytes(good.begin(), good.begin() + 15), "length too small, packlen=15"},
        {"16 bytes, good CRC", Encode(R"({"type":1,"payload":"000000000000"})"), "length too small, packlen=16"},
        {"17 bytes: no room for the header", Encode(R"({"type":1,"payload":"00000000010000"})"), ""},
        {"wrong CRC", badCrc, "receive realtime package CRC error, packlen=19"},
        {"wrong station", Encode(R"({"station":2,"type":1,"offset":0,"hex":"41"})"), "sta_n error, packlen=19, sta_n=2"},
        {"L mismatch", Encode(R"({"type":1,"offset":0,"hex":"41","length":2})"), ""},
        {"status past the array", Encode(R"({"type":1,"offset":3,"hex":"41"})"), ""},
        {"YC past the array", Encode(R"({"type":2,"offset":12,"hex":"0000c03f"})"), ""},
        {"YX offset wraps", Encode(R"({"type":3,"offset":4294967295,"hex":"01"})"), ""},
        // 4 W wraps to the payload's length in 32 bits.
        {"huge W", Encode(R"({"type":9,"payload":"020000400000000000000041"})"), ""},
        {"event text past the end",
         Encode(R"({"type":8,"payload":"01000000000000000004000000000000000000000000000000ff00000041"})"), ""},
        {"unknown type", Encode(R"({"type":6,"payload":"0000000000000000"})"), "type=6, and is discarded"},
        {"ack count and length differ", Encode(R"({"type":5,"payload":"0200000000000000"})"),
         "acknowledgement of 2 items in 18 bytes, and is discarded"},
    };
    mng.AddSetParm(0, "admin", "SETC", "", "");  // serial 0, which no bad acknowledgement may clear
    for (const Case& c : cases) {
        warnings.clear();
        Receive(c.datagram);
        EXPECT_EQ(mng.m_status, (Bytes{0, 0, 0})) << c.name;
        EXPECT_EQ(mng.m_ycValue, (std::vector<float>{0, 0, 0})) << c.name;
        EXPECT_EQ(mng.m_yxState, Bytes{0}) << c.name;
        EXPECT_TRUE(mng.m_urgentEquip.empty()) << c.name;
        EXPECT_TRUE(g_fed.events.empty()) << c.name;
        if (*c.warning == '\0') {
            EXPECT_TRUE(warnings.empty()) << c.name << ": " << (warnings.empty() ? "" : warnings[0]);
        } else {
            ASSERT_EQ(warnings.size(), 1u) << c.name;
            EXPECT_NE(warnings[0].find(c.warning), std::string::npos) << c.name << ": " << warnings[0];
        }
    }
    EXPECT_EQ(mng.Relay().Queue().Size(), 1u);

    // A segment that starts inside and reaches past the end is cut there.
    Receive(Encode(R"({"type":1,"offset":2,"hex":"414243"})"));
    EXPECT_EQ(mng.m_status, (Bytes{0, 0, 0x41}));
    Receive(Encode(R"({"type":5,"serials":[0]})"));
    EXPECT_EQ(mng.Relay().Queue().Size(), 0u);
}

// The core's answers for the image below: YC k reads k - 0.5, YX 2 reads 0x101, the others 0.
int ImageYC(unsigned, unsigned, unsigned no, float& v)
{
    v = static_cast<float>(no) - 0.5f;
    return 0;
}
int ImageYX(unsigned, unsigned, unsigned no, int& state)
{
    state = no == 2 ? 0x101 : 0;
    return 0;
}
unsigned ImageStatus(unsigned, unsigned) { return 0x40; }

TEST_F(RealTime, ImageInSegmentsOfAtMost960Bytes)
{
    // 250 YC: 1000 bytes of values, two segments. Each segment reads its points from the core.
    exproc::fpUpGetYCValue = &ImageYC;
    exproc::fpUpGetYXStatus = &ImageYX;
    exproc::fpUpGetEquipStatus = &ImageStatus;
    std::vector<CEquip*> list{Equip(1, 250, 3)};
    mng.AdoptEquipment(list);
    // The round's pass, as the thread makes it: statuses come from here.
    list[0]->RenewData();
    mng.CopyImage();
    std::vector<Bytes> sent;
    std::vector<uint32_t> pauses;
    auto send = [&](const uint8_t* b, uint32_t n) { sent.emplace_back(b, b + n); };
    EXPECT_EQ(mng.SendImage(send, [&](uint32_t ms) { pauses.push_back(ms); return true; }, 1000), 4u);
    // 1 + 1000 + 3 bytes: one full segment, so a third of the data cycle between two.
    EXPECT_EQ(pauses, (std::vector<uint32_t>{333, 333, 333, 333}));

    std::vector<Json::Value> d = Decode(sent);
    ASSERT_EQ(d.size(), 4u);
    std::vector<float> values;
    for (unsigned k = 0; k < 250; ++k)
        values.push_back(static_cast<float>(k) + 0.5f);
    const std::string all = Hex(values);
    struct Want {
        int type, offset;
        std::string hex;
    } want[] = {{1, 0, "40"}, {2, 0, all.substr(0, 1920)}, {2, 960, all.substr(1920)}, {3, 0, "000100"}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(d[i]["station"].asInt(), 1);
        EXPECT_EQ(d[i]["type"].asInt(), want[i].type) << i;
        EXPECT_EQ(d[i]["offset"].asInt(), want[i].offset) << i;
        EXPECT_EQ(d[i]["hex"].asString(), want[i].hex) << i;
    }

    // A new layout during the pause leaves the rest of the old image unsent; a stop too.
    sent.clear();
    EXPECT_EQ(mng.SendImage(send, [&](uint32_t) { mng._initEquipMemory(); return true; }, 1000), 1u);
    EXPECT_EQ(mng.SendImage(send, [](uint32_t) { return false; }, 1000), 1u);
    // The pause has a floor of 10 ms.
    EXPECT_EQ(mng.SegmentPause(15), 10u);
}

// The core's YC values move on while an image is paced out: each segment reads the points it
// carries again, so a change waits for its segment, not for the next image.
std::atomic<float> g_coreValue{0};
int MovingYC(unsigned, unsigned, unsigned, float& v)
{
    v = g_coreValue;
    return 0;
}
TEST_F(RealTime, EachSegmentCarriesTheValuesOfItsMoment)
{
    exproc::fpUpGetYCValue = &MovingYC;
    exproc::fpUpGetEquipStatus = &ImageStatus;
    std::vector<CEquip*> list{Equip(1, 200, 0), Equip(2, 50, 0)};
    mng.AdoptEquipment(list);
    g_coreValue = 1;
    for (CEquip* e : list)
        e->RenewData();
    mng.CopyImage();
    std::vector<Bytes> sent;
    auto send = [&](const uint8_t* b, uint32_t n) { sent.emplace_back(b, b + n); };
    // Every pause moves the core's values on by one.
    mng.SendImage(send, [](uint32_t) { g_coreValue = g_coreValue + 1; return true; }, 1000);

    std::vector<Json::Value> d = Decode(sent);
    ASSERT_EQ(d.size(), 3u);
    EXPECT_EQ(d[0]["hex"].asString(), "4040");
    // The first YC segment after one pause, the second (the last 10 values) after two.
    EXPECT_EQ(d[1]["hex"].asString(), Hex(std::vector<float>(240, 2.0f)));
    EXPECT_EQ(d[2]["hex"].asString(), Hex(std::vector<float>(10, 3.0f)));
}

TEST_F(RealTime, EventsEightToADatagramAndTooLongDropped)
{
    mng.AddEvent({1, 0, 0x400, 0, "t", "t", "standby"});  // StandBy: not queued
    EXPECT_EQ(mng.QueuedEvents(), 0u);
    state.SetRole(1);
    const std::string t = "2026/12/14 01:02:03";
    for (int i = 0; i < 9; ++i)
        mng.AddEvent({static_cast<uint32_t>(i), 1, 0x400, 0, t, t, "e" + std::to_string(i)});
    mng.AddEvent({1, 0, 0x400, 0, t, t, std::string(kRtMaxEventText + 1, 'x')});
    mng.AddEvent({1, 0, 0x400, 0, t, t, std::string(kRtMaxEventText, 'y')});

    std::vector<Bytes> sent;
    uint8_t buf[kRtSegment + 256];
    for (uint32_t n; (n = mng.ComposeEventDatagram(buf)) != 0;)
        sent.emplace_back(buf, buf + n);
    std::vector<Json::Value> d = Decode(sent);
    ASSERT_EQ(d.size(), 3u);
    EXPECT_EQ(d[0]["events"].size(), 8u);
    EXPECT_EQ(d[0]["events"][7]["text"].asString(), "e7");
    EXPECT_EQ(d[0]["events"][7]["level"].asInt(), 7);
    EXPECT_EQ(d[0]["events"][7]["time"].asString(), t);
    EXPECT_EQ(d[1]["events"].size(), 1u);  // the ninth; the next would not fit beside it
    EXPECT_EQ(d[2]["events"][0]["text"].asString().size(), kRtMaxEventText);
    EXPECT_EQ(d[2]["size"].asUInt(), 14 + kRtSegment);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].rfind("event is too long to be sent: xxx", 0), 0u);

    // A text event of the core travels with its fields; its time as local time text.
    CEventItem core;
    core.identify = "S1";
    core.level = 5;
    core.alarmscheme = 3;
    core.flag = 0x400;
    core.event = "门禁告警";
    core.time = CTimeFromStr(t);
    mng.AddEvent(core, Clock::now());
    const uint32_t n = mng.ComposeEventDatagram(buf);
    const Json::Value e = Decode({Bytes(buf, buf + n)}).at(0)["events"][0];
    EXPECT_EQ(e["level"].asInt(), 5);
    EXPECT_EQ(e["scheme"].asInt(), 3);
    EXPECT_EQ(e["flags"].asInt(), 0x400);
    EXPECT_EQ(e["time"].asString(), t);
    EXPECT_EQ(e["text"].asString(), "门禁告警");

    // The change to StandBy drops what is queued.
    mng.AddEvent({1, 0, 0x400, 0, t, t, "stale"});
    mng.ForgetReceived();
    EXPECT_EQ(mng.QueuedEvents(), 0u);
}

TEST_F(RealTime, UrgentDataAboutASecondAfterTheFirstMark)
{
    int pos = 0;
    CEquip* e = mng._getEquip(1, 11, pos);
    e->m_status = 0x40;
    e->m_dataValid = 1;  // renewed by the last pass
    e->m_yc[0]->m_value = 6.5f;
    e->m_yc[0]->m_urgent = 1;
    e->m_urgentYC = 1;
    const Clock::time_point t0{std::chrono::seconds(100)};
    mng.ArmUrgent(t0);
    mng.ArmUrgent(t0 + std::chrono::milliseconds(900));  // a later mark keeps the window
    std::vector<Bytes> sent;
    auto send = [&](const uint8_t* b, uint32_t n) { sent.emplace_back(b, b + n); };
    EXPECT_EQ(mng.SendUrgentData(send, t0 + std::chrono::milliseconds(999)), 0u);
    EXPECT_EQ(mng.SendUrgentData(send, t0 + std::chrono::seconds(1)), 1u);
    std::vector<Json::Value> d = Decode(sent);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0]["type"].asInt(), 9);
    ASSERT_EQ(d[0]["records"].size(), 1u);
    const Json::Value& r = d[0]["records"][0];
    EXPECT_EQ(r["pos"].asInt(), 1);
    EXPECT_EQ(r["status"].asInt(), 0x40);
    EXPECT_EQ(r["yc"][0][0].asInt(), 2);
    EXPECT_EQ(r["yc"][0][1].asFloat(), 6.5f);
    EXPECT_EQ(mng.m_ycValue[2], 6.5f);  // recorded as sent
    // Sent once: the window is closed.
    EXPECT_EQ(mng.SendUrgentData(send, t0 + std::chrono::seconds(5)), 0u);
}

TEST_F(RealTime, StandbyThreadTakesTheTwinsDataOnly)
{
    TwinSocket twin;
    const uint16_t local = kel::test::freeUdpPort();
    ASSERT_EQ(mng.Start("127.0.0.1", twin.port(), local, 1000), 1);
    const std::vector<Bytes> image = Image("404000", {1.5f, 2.5f, 3.5f}, "01");
    // A stranger's image is refused, however well formed.
    for (const Bytes& d : image)
        ASSERT_TRUE(kel::test::sendUdp("127.0.0.1", "127.0.0.1", local, std::string(d.begin(), d.end())));
    ASSERT_TRUE(kel::test::waitFor([&] { return Warnings().size() >= 3; }, std::chrono::seconds(5)));
    EXPECT_NE(Warnings()[0].find("not the twin, and is discarded"), std::string::npos) << Warnings()[0];

    const auto before = state.LastReceive();
    for (int round = 0; round < 2; ++round)
        for (const Bytes& d : image)
            twin.sendTo(local, d);
    // Fed by the thread within a feed period or two.
    g_ycFeeds = 0;
    EXPECT_TRUE(kel::test::waitFor([&] { return g_ycFeeds >= 2; }, std::chrono::seconds(5)));
    mng.Stop();
    EXPECT_GT(state.LastReceive(), before);
    EXPECT_EQ(g_fed.yc[11], (std::vector<float>{3.5f}));
    EXPECT_EQ(g_fed.yx[10], (std::vector<int>{1}));
}

unsigned CoreStatus(unsigned, unsigned)
{
    return 0x40;
}

TEST_F(RealTime, EventsMarkWhatChangedSinceTheLastImage)
{
    exproc::fpUpGetEquipStatus = &CoreStatus;
    exproc::fpUpGetYCValue = &test::CoreYC;
    exproc::fpUpGetYXStatus = &test::CoreYX;
    mng.m_ycValue[2] = 111;  // YC 1 of equipment 11 as last sent
    struct Case {
        const char* identify;
        uint32_t flag;
        bool armed;
    } cases[] = {
        {"C1_11_1", 0x200, false},  // the value sent is still the value
        {"C1_10_2", 0x200, true},   // 102 differs from the 0 sent
        {"X1_10_1", 0x001, true},   // no type in the flag: the identify says YX
        {"E1_12", 0x100, true},     // status 0x40 against 0 sent
        {"C1_13_1", 0x200, false},  // no such equipment
        {"C2_10_2", 0x200, false},  // another station's
        {"C1_10_2", 0x400, false},  // a text event
        {"S1", 0x100, false},
    };
    const Clock::time_point t0{std::chrono::seconds(100)};
    std::vector<Bytes> sent;
    auto send = [&](const uint8_t* b, uint32_t n) { sent.emplace_back(b, b + n); };
    for (int role = 0; role < 2; ++role) {
        state.SetRole(role);
        for (const Case& c : cases) {
            sent.clear();
            CEventItem ev;
            ev.identify = c.identify;
            ev.flag = c.flag;
            mng.AddUrgent(ev, t0);
            EXPECT_EQ(mng.SendUrgentData(send, t0 + std::chrono::seconds(1)), role == 1 && c.armed ? 1u : 0u)
                << c.identify << " role " << role;
        }
    }
    exproc::fpUpGetEquipStatus = nullptr;
    exproc::fpUpGetYCValue = nullptr;
    exproc::fpUpGetYXStatus = nullptr;
}

TEST_F(RealTime, RunningThreadSendsImagesAndEvents)
{
    exproc::fpUpGetEquipStatus = &CoreStatus;
    exproc::fpUpGetYCValue = &test::CoreYC;
    exproc::fpUpGetYXStatus = &test::CoreYX;
    TwinSocket twin;
    state.SetRole(1);
    const auto before = state.LastSend();
    mng.AddEvent({2, 0, 0x400, 0, "2026/12/14 01:02:03", "2026/12/14 01:02:03", "door open"});
    ASSERT_EQ(mng.Start("127.0.0.1", twin.port(), kel::test::freeUdpPort(), 200), 1);
    std::vector<Bytes> got;
    while (got.size() < 8) {
        std::optional<Bytes> d = twin.receive(3000);
        if (!d)
            break;
        got.push_back(*d);
    }
    mng.Stop();
    exproc::fpUpGetEquipStatus = nullptr;
    exproc::fpUpGetYCValue = nullptr;
    exproc::fpUpGetYXStatus = nullptr;
    ASSERT_EQ(got.size(), 8u);
    EXPECT_GT(state.LastSend(), before);
    std::map<int, Json::Value> last;
    for (const Json::Value& d : Decode(got))
        last[d["type"].asInt()] = d;
    EXPECT_EQ(last[1]["hex"].asString(), "404040");
    EXPECT_EQ(last[2]["hex"].asString(), Hex({101, 102, 111}));
    EXPECT_EQ(last[3]["hex"].asString(), "01");
    EXPECT_EQ(last[8]["events"][0]["text"].asString(), "door open");
}

}  // namespace
}  // namespace twinsync
