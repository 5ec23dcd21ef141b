// libfarstation.so as the core sees it: loaded by the driver test host, bound through
// Dispatch, reading its equipment from the private database onto UDP ports of its own, fed
// by the station simulator, asked through Talk, given commands (one leaves for the station as
// a type-4 datagram), equipment added, moved to another port and removed while it runs, rows
// it must survive, and Stop right after Start while the first status reports come back
// through Talk, as the core's status update does (run under ThreadSanitizer too); a door
// controller's records fetched on its event and the access-control pack it is sent.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "common/time_text.h"
#include "driver_host.h"
#include "driver_recorder.h"
#include "link_args.h"
#include "link_bench.h"
#include "station_rig.h"

namespace farstation_test {
namespace {

using namespace std::chrono_literals;
using kel::test::CommandResult;
using kel::test::DriverHost;
using kel::test::Recorder;
using kel::test::TestDb;
using kel::test::waitFor;

constexpr auto kPatience = 10s;  // guards against a hang; no case comes near it
const char* const kDriver = "libfarstation.so";

// Loads the module once for the whole run.
class HostEnvironment : public ::testing::Environment {
public:
    void SetUp() override { host = std::make_unique<DriverHost>(std::string(KEL_BIN_DIR) + "/" + kDriver); }
    void TearDown() override { host.reset(); }
    static std::unique_ptr<DriverHost> host;
};
std::unique_ptr<DriverHost> HostEnvironment::host;
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new HostEnvironment);

// Whether another socket holds the UDP port.
bool PortTaken(uint16_t port)
{
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    const bool taken = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0;
    ::close(fd);
    return taken;
}

class DriverHostTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(HostEnvironment::host->loaded()) << HostEnvironment::host->error();
        EmptyDriverTables(db);
        rec().clear();
    }
    void TearDown() override
    {
        rec().setStatusReaction({});
        host().stop();
        host().releaseAll();
    }

    static DriverHost& host() { return *HostEnvironment::host; }
    static Recorder& rec() { return Recorder::instance(); }

    // Equipment no at slot of station 7 on the port, with one YC and one YX at the slot's
    // index; a scan period of 40 ms.
    void Equip(uint32_t no, uint16_t port, uint32_t slot, const Columns& more = {})
    {
        const std::string n = std::to_string(no), index = std::to_string(slot);
        InsertRow(db, "equip", Merged({{"sta_n", "1"}, {"equip_no", n}, {"equip_nm", "设备" + n},
                                       {"communication_drv", kDriver},
                                       {"local_addr", std::to_string(port)}, {"remote_addr", "7"},
                                       {"equip_addr", index},
                                       {"communication_time_param", "40/4"}},
                                      more));
        InsertRow(db, "ycp", {{"sta_n", "1"}, {"equip_no", n}, {"yc_no", "1"}, {"yc_nm", "电压"},
                              {"val_min", "0"}, {"val_max", "400"}, {"main_instruction", "7"},
                              {"minor_instruction", index}, {"set_no", "1"}});
        InsertRow(db, "yxp", {{"sta_n", "1"}, {"equip_no", n}, {"yx_no", "1"}, {"yx_nm", "开关"},
                              {"main_instruction", "7"}, {"minor_instruction", index}});
    }

    // The simulator announces the equipment (slots 0 ..), reports them all communicating
    // and sends each its YC value twice, all to the port.
    void Feed(StationSimPeer& sim, uint16_t port, const std::vector<uint32_t>& equipNos,
              const std::vector<double>& values)
    {
        std::vector<std::pair<uint32_t, uint32_t>> counts;
        Json::Value records(Json::arrayValue);
        for (uint32_t no : equipNos) {
            counts.push_back({1, 1});
            records.append(IdentityRecord(sim, db, no, "", 1));
        }
        const uint32_t n = static_cast<uint32_t>(equipNos.size());
        sim.Send("sizes", port, J({{"equip_count", n}, {"yc_total", n}, {"yx_total", n},
                                   {"counts", Pairs(counts)}}));
        sim.Send("identity", port, J({{"equip_count", n}, {"records", records}}));
        sim.Send("status", port, J({{"first_slot", 0}, {"states", UIntArray(std::vector<uint32_t>(n, 0))}}));
        for (int i = 0; i < 2; ++i) {
            sim.Send("yc", port, J({{"first_index", 0}, {"values", Floats(values)}}));
            sim.Send("yx", port, J({{"first_index", 0}, {"states", UIntArray(std::vector<uint32_t>(n, 1))}}));
        }
    }

    TestDb db;
};

TEST_F(DriverHostTest, DispatchFollowsTheExchangeRules)
{
    DispatchFn dispatch = host().dispatch();
    EXPECT_EQ(host().capabilities(), 15u);
    EXPECT_EQ(dispatch(nullptr), -1);
    for (int32_t kind : {1, 3}) {
        DispatchRecord r{kind, 0, 0};
        EXPECT_EQ(dispatch(&r), -1) << kind;
    }
    for (uint64_t code : {11u, 14u, 99u}) {
        DispatchRecord r{kel::kExchange, code, 1234};
        EXPECT_EQ(dispatch(&r), 0) << code;
        EXPECT_EQ(r.data, 1234u) << code;
    }
}

TEST_F(DriverHostTest, EntriesBeforeInitializeAndWithoutMessageList)
{
    EXPECT_EQ(host().setParm(1, "SETC", "1", "1").result, 0);
    EXPECT_EQ(host().talk(1, R"({"CmdBody":{"Command":"GetCfgSynchr"}})", {}, {}), -1);
    EXPECT_EQ(host().start(), -1);
    EXPECT_FALSE(host().hasEquip(1));
    EXPECT_EQ(host().initialize(1, false), -1);
    EXPECT_EQ(host().stop(), 0);
    EXPECT_EQ(host().releaseAll(), 0);
}

TEST_F(DriverHostTest, ValuesTalkAndCommands)
{
    StationRow(db, 7, {{"cfgsynchrmode", "DUAL"}, {"cfgsynchrgrade", "STRONG"}});
    const uint16_t port = freeUdpPort();
    Equip(1, port, 0);
    Equip(2, port, 1);
    ASSERT_EQ(host().initialize(1), 0);
    ASSERT_EQ(host().start(), 0);
    EXPECT_TRUE(host().hasEquip(1) && host().hasEquip(2));
    EXPECT_FALSE(host().hasEquip(3));

    StationSimPeer sim(7);
    Feed(sim, port, {1, 2}, {230.5, 231.5});
    ASSERT_TRUE(waitFor([&] { return !rec().yc(1).empty() && !rec().yc(2).empty(); }, kPatience));
    EXPECT_EQ(rec().yc(1).back().yc, std::vector<float>{230.5f});
    EXPECT_EQ(rec().yc(2).back().yc, std::vector<float>{231.5f});
    EXPECT_EQ(rec().statuses(1).back(), 0u);  // keys agree: no mismatch bit

    // Talk: the synchronisation settings answered at once; what the station does not allow
    // is not served.
    std::vector<std::string> replies;
    int failures = 0;
    auto reply = [&](const std::string& r) { replies.push_back(r); };
    auto fail = [&](int) { ++failures; };
    EXPECT_EQ(host().talk(1, R"({"CmdBody":{"Command":"GetCfgSynchr"}})", reply, fail), 0);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0], R"({"CfgSynchr":{"SynchrGrade":"STRONG","SynchrMode":"DUAL"}})");
    for (const char* request : {R"({"CmdBody":{"Command":"GetEquipEvent"}})",
                                R"({"CmdBody":{"Command":"GetCurRec"}})",
                                R"({"CmdBody":{}})",
                                R"({"CmdBody":"GetCfgSynchr"})", "not json"})
        EXPECT_EQ(host().talk(1, request, reply, fail), -1) << request;
    EXPECT_EQ(host().talk(9, R"({"CmdBody":{"Command":"GetCfgSynchr"}})", reply, fail), -1);
    EXPECT_EQ(replies.size(), 1u);
    EXPECT_EQ(failures, 0);

    // A command for the station leaves as a type-4 datagram to where it was heard from,
    // addressed by the equipment's slot, until acknowledged.
    ASSERT_EQ(host().setParm(2, "SETC", "1", "220").result, 0);
    std::optional<Json::Value> sent = sim.NextEvent(kPatience);
    ASSERT_TRUE(sent.has_value());
    ASSERT_EQ((*sent)["event"].asString(), "setparm");
    EXPECT_EQ((*sent)["peer_port"].asUInt(), port);
    const Json::Value& item = (*sent)["items"][0];
    EXPECT_EQ(item["equip"].asUInt(), 1u);
    EXPECT_EQ(item["main"].asString(), "SETC");
    EXPECT_EQ(item["minor"].asString(), "1");
    EXPECT_EQ(item["value"].asString(), "220");

    // A forced synchronisation with another minor: taken, and the code-30 event.
    EXPECT_EQ(host().setParm(1, "synchronization", "SIDEWAYS", "").result, 0);
    bool refused = false;
    for (const kel::test::Call& e : rec().events())
        refused |= e.code == 30 && e.equip == 1 &&
                   e.text == "!!!Error SetParm, Command Not Support [synchronization] [SIDEWAYS]";
    EXPECT_TRUE(refused);
    // An unknown equipment: refused with message 103.
    CommandResult unknown = host().setParm(9, "SETC", "1", "1");
    EXPECT_EQ(unknown.result, -1);
    EXPECT_EQ(unknown.messages, std::vector<std::string>{"控制命令错误，设备9不存在"});

    // Any other request goes through the command relay: announced to the station as a
    // "ServiceRequest" for equipment 0 naming the relay's port, the station posts its answer
    // and the core gets it.
    std::mutex m;
    std::vector<std::string> answers;
    EXPECT_EQ(host().talk(2, R"({"CmdBody":{"Command":"TimerSyn"}})",
                          [&](const std::string& r) {
                              std::lock_guard<std::mutex> lock(m);
                              answers.push_back(r);
                          }, fail), 0);
    Json::Value announced;
    while (std::optional<Json::Value> e = sim.NextEvent(kPatience)) {
        if ((*e)["event"].asString() == "setparm" &&
            (*e)["items"][0]["main"].asString() == "ServiceRequest") {
            announced = (*e)["items"][0];
            break;
        }
    }
    ASSERT_FALSE(announced.isNull());
    EXPECT_EQ(announced["equip"].asUInt(), 0u);
    Json::Value where, request;
    ASSERT_TRUE(Json::Reader().parse(announced["minor"].asString(), where));
    ASSERT_TRUE(Json::Reader().parse(announced["value"].asString(), request));
    EXPECT_EQ(where["method"].asString(), "POST");
    EXPECT_EQ(request["CmdBody"]["EquipNo"].asUInt(), 1u);  // the station's number of it
    const kel::test::ProcessResult posted = kel::test::runProcess(
        {"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "-H",
         "identify: " + std::to_string(where["identify"].asUInt()), "--data-binary",
         R"({"Time":"2026-01-01 00:00:00"})",
         "http://127.0.0.1:" + std::to_string(where["port"].asUInt()) + "/upload"},
        kPatience);
    EXPECT_EQ(posted.out, "200");
    EXPECT_TRUE(waitFor([&] {
        std::lock_guard<std::mutex> lock(m);
        return !answers.empty();
    }, kPatience));
    std::lock_guard<std::mutex> lock(m);
    EXPECT_EQ(answers, std::vector<std::string>{R"({"Time":"2026-01-01 00:00:00"})"});
    EXPECT_EQ(failures, 0);
}

TEST_F(DriverHostTest, EquipmentAddedMovedAndRemovedWhileRunning)
{
    StationRow(db, 7);
    const uint16_t p = freeUdpPort(), q = freeUdpPort(), r = freeUdpPort();
    Equip(1, p, 0);
    Equip(4, q, 1);
    ASSERT_EQ(host().initialize(1), 0);
    ASSERT_EQ(host().start(), 0);
    ASSERT_TRUE(waitFor([&] { return PortTaken(p) && PortTaken(q); }, kPatience));

    // Added to the running channel of its port.
    Equip(3, p, 2);
    EXPECT_EQ(host().setParm(3, "EQUIPCONF", "ADD_EQUIP", "").result, 0);
    EXPECT_TRUE(host().hasEquip(3));
    CommandResult again = host().setParm(3, "EQUIPCONF", "ADD_EQUIP", "");
    EXPECT_EQ(again.result, -1);
    EXPECT_EQ(again.messages, std::vector<std::string>{"控制命令错误，设备3不存在"});

    // The only equipment of port q moves to r: q's channel goes, r's comes and runs.
    db.exec("UPDATE equip SET local_addr=? WHERE equip_no=4", {std::to_string(r)});
    const std::string move4 =
        R"([{"sta_n":1,"equip_no":4,"update":{"local_addr":")" + std::to_string(r) + R"("}}])";
    EXPECT_EQ(host().setParm(4, "EQUIPCONF", "UPDATE_EQUIP", move4.c_str()).result, 0);
    EXPECT_TRUE(host().hasEquip(4));
    EXPECT_FALSE(PortTaken(q));
    EXPECT_TRUE(waitFor([&] { return PortTaken(r); }, kPatience));

    // One of two equipment of port p moves to r too: p keeps its other one.
    db.exec("UPDATE equip SET local_addr=? WHERE equip_no=3", {std::to_string(r)});
    const std::string move3 =
        R"([{"sta_n":1,"equip_no":3,"update":{"local_addr":")" + std::to_string(r) + R"("}}])";
    EXPECT_EQ(host().setParm(3, "EQUIPCONF", "UPDATE_EQUIP", move3.c_str()).result, 0);
    EXPECT_TRUE(host().hasEquip(3));
    EXPECT_TRUE(PortTaken(p));

    // Values reach the moved equipment through the new port (the station announces all
    // three, or it is held for a count that differs).
    StationSimPeer sim(7);
    Feed(sim, r, {1, 4, 3}, {1, 4, 3});
    EXPECT_TRUE(waitFor([&] { return !rec().yc(4).empty(); }, kPatience));

    // Removed while running; an update of an unknown equipment adds it when its row exists.
    EXPECT_EQ(host().setParm(1, "EQUIPCONF", "RMV_EQUIP", "").result, 0);
    EXPECT_TRUE(waitFor([&] { return !host().hasEquip(1); }, kPatience));
    EXPECT_TRUE(PortTaken(p));  // the channel stays, empty
    Equip(6, p, 3);
    EXPECT_EQ(host().setParm(6, "EQUIPCONF", "UPDATE_EQUIP", "[]").result, 0);
    EXPECT_TRUE(host().hasEquip(6));
}

TEST_F(DriverHostTest, BadRowsGetFallbacksNeverACrash)
{
    StationRow(db, 7);
    const uint16_t port = freeUdpPort();
    Equip(1, port, 0, {{"communication_time_param", "1000"}});  // no slash: no socket
    Equip(2, port, 1, {{"remote_addr", "seven"}, {"equip_addr", "second"},
                       {"option", "{not json"}});
    Equip(3, 0, 2, {{"local_addr", "abc"}, {"option", R"({"type":"door","debug":"x"})"}});
    ASSERT_EQ(host().initialize(1), 0);
    EXPECT_TRUE(host().lastMessages().empty());
    ASSERT_EQ(host().start(), 0);
    EXPECT_TRUE(host().hasEquip(1) && host().hasEquip(2) && host().hasEquip(3));
    EXPECT_FALSE(PortTaken(port));  // the first row of the port decided: no socket
    // The equipment that can read a mirror report unknown; the one never initialised
    // reports nothing.
    EXPECT_TRUE(waitFor([&] { return !rec().statuses(2).empty() && !rec().statuses(3).empty(); },
                        kPatience));
    EXPECT_TRUE(rec().statuses(1).empty());
    EXPECT_EQ(host().stop(), 0);
}

// A reply given at once comes without the driver's locks. The core answers it under its
// equipment lock, which a configuration change holds exclusively while it has the driver drop
// an equipment: that removal, from another thread, must get through while the reply waits
// for it, or both would wait for ever.
TEST_F(DriverHostTest, TalkRepliesWithoutTheDriversLocks)
{
    StationRow(db, 7);
    const uint16_t port = freeUdpPort();
    Equip(1, port, 0);
    Equip(2, port, 1);
    ASSERT_EQ(host().initialize(1), 0);
    ASSERT_EQ(host().start(), 0);
    StationSimPeer sim(7);
    Feed(sim, port, {1, 2}, {230.5, 231.5});
    ASSERT_TRUE(waitFor([&] { return !rec().yc(1).empty() && !rec().yc(2).empty(); }, kPatience));

    // The removal's future outlives the reply: were the locks held, the reply gives up
    // waiting and returns, and only then the removal gets through.
    std::future<int> removal;
    bool removalDone = false;
    const int talked = host().talk(1, R"({"CmdBody":{"Command":"GetCfgSynchr"}})",
                                   [&](const std::string&) {
                                       removal = std::async(std::launch::async, [] {
                                           return host().setParm(2, "EQUIPCONF", "RMV_EQUIP", "").result;
                                       });
                                       removalDone = removal.wait_for(kPatience) == std::future_status::ready;
                                   },
                                   {});
    ASSERT_TRUE(removal.valid());
    EXPECT_EQ(removal.get(), 0);
    EXPECT_EQ(talked, 0);
    EXPECT_TRUE(removalDone) << "the removal waited for the driver's locks the reply held";
    EXPECT_TRUE(waitFor([&] { return !host().hasEquip(2); }, kPatience));
    EXPECT_TRUE(host().hasEquip(1));
}

// Stop right after Start while the first status reports come back into the driver through
// Talk, as the core's status update asks "GetCfgSynchr" on the scan thread; in turn a release
// of running channels and the move of a port's only equipment, the other two ways channel
// threads are joined. Joining them under the link manager's lock hung here; a watchdog ends
// the run instead of the test's time-out.
TEST_F(DriverHostTest, StopRightAfterStartWhileStatusReportsTalkBack)
{
    StationRow(db, 7);
    const uint16_t port = freeUdpPort(), q = freeUdpPort(), r = freeUdpPort();
    for (uint32_t no = 1; no <= 8; ++no)
        Equip(no, port, no - 1);
    Equip(9, q, 8);
    std::atomic<int> talks{0};
    // The core's update works a little before it asks; the test acts as soon as a report is
    // recorded, so the question comes while the threads are being joined.
    rec().setStatusReaction([&](unsigned, unsigned equip, unsigned) {
        std::this_thread::sleep_for(3ms);
        host().talk(equip, R"({"CmdBody":{"Command":"GetCfgSynchr"}})",
                    [&](const std::string&) { ++talks; }, {});
    });

    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> lock(m);
        if (!cv.wait_for(lock, 60s, [&] { return done; })) {
            std::fprintf(stderr, "watchdog: joining the driver's threads did not return\n");
            std::abort();
        }
    });
    const std::string move = R"([{"sta_n":1,"equip_no":9,"update":{"local_addr":")" +
                             std::to_string(r) + R"("}}])";
    for (int round = 0; round < 24; ++round) {
        rec().clear();
        ASSERT_EQ(host().initialize(1), 0);
        ASSERT_EQ(host().start(), 0);
        // The first reports of this round (unknown: the fresh station heard nothing).
        waitFor([&] { return !rec().statuses(1 + round % 9).empty(); }, 2s, 1ms);
        switch (round % 3) {
        case 0:
            EXPECT_EQ(host().stop(), 0);
            break;
        case 1:
            break;  // released while running
        default:
            db.exec("UPDATE equip SET local_addr=? WHERE equip_no=9", {std::to_string(r)});
            EXPECT_EQ(host().setParm(9, "EQUIPCONF", "UPDATE_EQUIP", move.c_str()).result, 0);
            db.exec("UPDATE equip SET local_addr=? WHERE equip_no=9", {std::to_string(q)});
            break;
        }
        EXPECT_EQ(host().releaseAll(), 0);
    }
    {
        std::lock_guard<std::mutex> lock(m);
        done = true;
    }
    cv.notify_one();
    watchdog.join();
    EXPECT_GT(talks.load(), 0);
}

// The relay's announcement of the next command body: its "ServiceRequest" item's where
// ({"identify","method","port"}) and request.
std::pair<Json::Value, Json::Value> NextAnnouncement(StationSimPeer& sim)
{
    while (std::optional<Json::Value> e = sim.NextEvent(kPatience)) {
        const Json::Value& item = (*e)["items"][0];
        if ((*e)["event"].asString() != "setparm" || item["main"].asString() != "ServiceRequest")
            continue;
        Json::Value where, request;
        EXPECT_TRUE(Json::Reader().parse(item["minor"].asString(), where));
        EXPECT_TRUE(Json::Reader().parse(item["value"].asString(), request));
        return {where, request};
    }
    ADD_FAILURE() << "nothing announced";
    return {};
}

kel::test::HttpAnswer Fetch(const Json::Value& where, const std::string& postBody = "")
{
    std::vector<std::string> args{"-H", "identify: " + std::to_string(where["identify"].asUInt())};
    const std::string url = "http://127.0.0.1:" + std::to_string(where["port"].asUInt());
    if (where["method"].asString() == "POST")
        return kel::test::curl({args[0], args[1], "--data-binary", postBody, url + "/upload"}, kPatience);
    return kel::test::curl({args[0], args[1], "-H", "filter: 1", url + "/download"}, kPatience);
}

TEST_F(DriverHostTest, DoorRecordsComeUpAndAccessPacksGoDown)
{
    db.truncate({"acs_dept", "acs_member", "acs_group", "acs_grouppermit"});
    StationRow(db, 7, {{"eqpnoinc", "100"}});
    const uint16_t port = freeUdpPort();
    Equip(105, port, 5, {{"option", R"({"type":"door"})"}});
    ASSERT_EQ(host().initialize(1), 0);
    ASSERT_EQ(host().start(), 0);
    StationSimPeer sim(7);
    sim.Call(J({{"cmd", "autoack"}, {"on", true}}));

    // A door event of the station's equipment 5 asks for its records since three days back.
    auto doorEvent = [&] {
        Json::Value events(Json::arrayValue);
        events.append(J({{"level", 1}, {"scheme", 1}, {"flag", 0x400}, {"confirm", 0},
                         {"event_time", "2026-01-05 10:00:00"}, {"handling_time", ""},
                         {"text", R"({"EquipEvt":{"StaNo":7,"EquipNo":5,"Event":"刷卡"}})"}}));
        sim.Send("events", port, J({{"records", events}}));
    };
    Json::Value records(Json::arrayValue);
    records[0] = J({{"card_id", 11}, {"equip_no", 5}, {"door_id", "D1"},
                    {"time", "2026-01-05 09:00:00"}, {"action", "in"}});
    records[1] = J({{"card_id", 12}, {"equip_no", 5}, {"door_id", "D1"},
                    {"time", "2026-01-05 09:30:00"}, {"action", "out"}});
    Json::Value upload;
    upload["DoorRecPack"] = records;
    const std::string body = Json::FastWriter().write(upload);
    std::string from;
    for (int round = 0; round < 2; ++round) {
        doorEvent();
        auto [where, request] = NextAnnouncement(sim);
        EXPECT_EQ(where["method"].asString(), "POST");
        const Json::Value& cmd = request["CmdBody"];
        EXPECT_EQ(cmd["Command"].asString(), "GetDoorRec");
        EXPECT_EQ(cmd["EquipNo"].asUInt(), 5u);
        const CTime dateTo = CTimeFromStr(cmd["DateTo"].asString());
        EXPECT_NEAR(static_cast<double>((dateTo - CTime()).GetTotalSeconds()), 3600, 60);
        if (round == 0)
            EXPECT_EQ(CTimeFromStr(cmd["DateFrom"].asString()),
                      CTimeFromStr(CTime().Format("%Y-%m-%d")) - CTimeSpan(3, 0, 0, 0));
        else  // from the newest record stored, the same records posted again
            EXPECT_EQ(cmd["DateFrom"].asString(), "2026/01/05 09:30:00");
        EXPECT_EQ(Fetch(where, body).status, 200);
        EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM acs_drgrdrcd WHERE equip_no=105").value_or(""),
                  "2");
    }

    // "AsSyn": a minor that only begins with "UpdatePermit" sends nothing (the first pack
    // announced is the members'); the pack goes down as the body of a GET, with the pwd.
    InsertRow(db, "acs_dept", {{"dept_id", "1"}, {"dept_nm", "保安"}});
    InsertRow(db, "acs_member",
              {{"card_id", "11"}, {"name", "张三"}, {"pwd", "4321"}, {"dept_id", "1"}});
    EXPECT_EQ(host().setParm(105, "AsSyn", "UpdatePermitX", "").result, 0);
    EXPECT_EQ(host().setParm(105, "assyn", "updatemember", "").result, 0);
    auto [where, request] = NextAnnouncement(sim);
    EXPECT_EQ(where["method"].asString(), "GET");
    EXPECT_EQ(request, J({{"CmdBody", J({{"Command", "CmdPack"}})}}));
    const kel::test::HttpAnswer pack = Fetch(where);
    EXPECT_EQ(pack.status, 200);
    Json::Value v;
    ASSERT_TRUE(Json::Reader().parse(pack.body, v)) << pack.body;
    EXPECT_EQ(v["command"].asString(), "UpdateMember");
    EXPECT_EQ(v["equip_no"].asUInt(), 5u);
    EXPECT_EQ(v["depts"][0]["members"][0]["name"].asString(), "张三");
    EXPECT_EQ(v["depts"][0]["members"][0]["pwd"].asString(), "4321");
}

}  // namespace
}  // namespace farstation_test
