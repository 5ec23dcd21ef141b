// The command relay against our own twin (tests/peers/twin_peer.py): the lists it sends are
// decoded by the twin, the lists the twin encodes are read, run through a recording core and
// acknowledged, and the acknowledgements decoded again. Time is injected; bad lists are one
// table. Last, two replication managers relay a command to each other over loopback.
#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "common/event_item.h"
#include "common/exproc_callbacks.h"
#include "common/json_text.h"
#include "pair_messages.h"
#include "realtime_mng.h"
#include "relay_mng.h"
#include "testsupport.h"
#include "twin_codec.h"

namespace twinsync {
namespace {

using namespace std::chrono_literals;
using RelayClock = CCommandRelay::Clock;
using test::Bytes;
using test::Decode;
using test::Encode;
using test::ToHex;

// What the core was asked to run.
struct RelayRun {
    // The arguments one call of the core's set-parameter hook received, copied into owned strings
    // so they outlive the call.
    unsigned type, sta, equip;
    std::string user, main, minor, value;
};
// Guards both the run list and the event list, so the relay may call the hooks from any thread
// while the test reads them.
std::mutex g_relayRunLock;
std::vector<RelayRun> g_relayRuns;

// Installed as exproc::fpUpSetParam in SetUp, so each command the relay hands to the core lands
// here in call order; it reports 1 to the relay.
int RecordRelayRun(unsigned type, const char* user, unsigned sta, unsigned equip, const char* main, const char* minor,
                   const char* value)
{
    std::lock_guard<std::mutex> lock(g_relayRunLock);
    g_relayRuns.push_back({type, sta, equip, user, main, minor, value});
    return 1;
}

// Returns a copy taken under the lock, so a caller can inspect it while the relay keeps recording.
std::vector<RelayRun> RelayRuns()
{
    std::lock_guard<std::mutex> lock(g_relayRunLock);
    return g_relayRuns;
}

// The events raised through the core: code 11 as "11 <toSystem>: <json>", code 15 as
// "15 <station> <equipment> <flags>: <text>|<extra>".
std::vector<std::string> g_relayEvents;

int RecordRelayEvent(unsigned toSystem, unsigned char* json, unsigned len)
{
    std::lock_guard<std::mutex> lock(g_relayRunLock);
    // The JSON is taken by its given length, not up to a terminator.
    g_relayEvents.push_back("11 " + std::to_string(toSystem) + ": " +
                            std::string(reinterpret_cast<char*>(json), len));
    return 1;
}

// The time argument is ignored: the expected event text in the expiry test carries no time. Unlike
// the other hooks this one reports 0.
int RecordRelayEquipEvent(unsigned sta, unsigned equip, unsigned flags, CTime*, const char* text, const char* extra)
{
    std::lock_guard<std::mutex> lock(g_relayRunLock);
    g_relayEvents.push_back("15 " + std::to_string(sta) + " " + std::to_string(equip) + " " + std::to_string(flags) +
                            ": " + text + "|" + extra);
    return 0;
}

std::vector<std::string> RelayEvents()
{
    std::lock_guard<std::mutex> lock(g_relayRunLock);
    return g_relayEvents;
}

// Builds one command object as the twin's encoder expects it, fields in the order serial, equip,
// user, main, minor, value; the texts are pasted in verbatim.
std::string Command(uint32_t serial, uint32_t equip, const std::string& main, const std::string& minor,
                    const std::string& value, const std::string& user = "admin")
{
    return R"({"serial":)" + std::to_string(serial) + R"(,"equip":)" + std::to_string(equip) + R"(,"user":")" + user +
           R"(","main":")" + main + R"(","minor":")" + minor + R"(","value":")" + value + "\"}";
}

// Wraps commands in a list of station 1 and type 4; extra is spliced in after the array, before
// the closing brace, so a case can add fields such as "cut" or "count" for the twin's encoder.
std::string List(const std::vector<std::string>& commands, const std::string& extra = "")
{
    std::string s = R"({"station":1,"type":4,"commands":[)";
    for (size_t i = 0; i < commands.size(); ++i)
        s += (i != 0 ? "," : "") + commands[i];
    return s + "]" + extra + "}";
}

class Relay : public ::testing::Test {
protected:
    void SetUp() override
    {
        {
            std::lock_guard<std::mutex> lock(g_relayRunLock);
            g_relayRuns.clear();
            g_relayEvents.clear();
        }
        exproc::fpUpSetParam = &RecordRelayRun;
        exproc::fpUpEvent = &RecordRelayEvent;
        exproc::fpUpdateEquipEvent = &RecordRelayEquipEvent;
    }
    void TearDown() override
    {
        // Resetting the hooks keeps a later test from calling into these recorders.
        exproc::fpUpSetParam = nullptr;
        exproc::fpUpEvent = nullptr;
        exproc::fpUpdateEquipEvent = nullptr;
    }

    // A relay of station 1 on the test's clock, its warnings and debug lines recorded.
    std::unique_ptr<CCommandRelay> MakeRelay()
    {
        // Station 1; warnings go to this fixture and the clock returns the member now, so a test
        // moves time only by changing now.
        auto r = std::make_unique<CCommandRelay>(
            1, [this](const std::string& w) { warnings.push_back(w); }, [this] { return now; });
        r->SetDebug(
            [](int id) { return std::to_string(id) + (id == kMsgCmdRepeated ? " %d" : "") + " %lu %s %s %s"; },
                    [this](const std::string& line) { debug.push_back(line); });
        return r;
    }
    CCommandRelay::SendFn Capture()
    {
        // Each datagram the relay sends is copied whole into sent, nothing goes on the network.
        return [this](const uint8_t* b, uint32_t n) { sent.emplace_back(b, b + n); };
    }
    // No warning for "", else exactly one that holds it.
    void ExpectWarning(const char* name, const std::string& warning)
    {
        if (warning.empty()) {
            // at(0) is evaluated only when the expectation fails, that is when warnings is not
            // empty.
            EXPECT_TRUE(warnings.empty()) << name << ": " << warnings.at(0);
        } else {
            ASSERT_EQ(warnings.size(), 1u) << name;
            EXPECT_NE(warnings[0].find(warning), std::string::npos) << name << ": " << warnings[0];
        }
    }
    // The payload of a datagram of the twin, as the receive dispatch hands it on.
    uint32_t Receive(CCommandRelay& r, const Bytes& d)
    {
        // The first 8 bytes and the last 2 bytes of the encoded datagram are left out, so the
        // relay sees only what lies between them; the acknowledgement it answers with goes to
        // sent.
        return r.ProcRcvedSetParmPack(d.data() + 8, static_cast<uint32_t>(d.size() - 10), Capture());
    }
    // The commands of each list sent so far, as the twin reads them; the sent lists forgotten.
    std::vector<Json::Value> SentLists()
    {
        // Decode must see sent before it is cleared below, and the sizes are checked against the
        // same datagrams, index for index.
        std::vector<Json::Value> lists = Decode(sent);
        for (size_t i = 0; i < lists.size(); ++i) {
            EXPECT_EQ(lists[i]["type"].asInt(), 4);
            EXPECT_LT(sent[i].size(), 960u);
        }
        sent.clear();
        return lists;
    }

    // An arbitrary start, 1000 s after the clock's epoch; the tests only add to it.
    RelayClock::time_point now{std::chrono::seconds(1000)};
    std::vector<std::string> warnings, debug;
    std::vector<Bytes> sent;
    // Declared last, so now, warnings and debug, which its callbacks use, are built before it; the
    // table tests replace it to start from an empty queue and serial 0.
    std::unique_ptr<CCommandRelay> relay = MakeRelay();
};

TEST_F(Relay, SerialsRunFromZeroAndNeverGive65535)
{
    // A queue on its own, outside any relay.
    CSetParmMng q(now);
    EXPECT_EQ(q.GetNextSetSeriNo(), 0u);
    uint32_t last = 0;
    // Calls 2 to 65535 give 1 to 65534; the call after that wraps to 0, so 65535 is never handed
    // out.
    for (uint32_t i = 1; i < 65535; ++i) {
        last = q.GetNextSetSeriNo();
        ASSERT_EQ(last, i);
    }
    EXPECT_EQ(last, 65534u);
    EXPECT_EQ(q.GetNextSetSeriNo(), 0u);  // the 65536th
    EXPECT_EQ(q.GetNextSetSeriNo(), 1u);
}

TEST_F(Relay, SeventeenGoAsSixteenThenOneAfterTheAcknowledgement)
{
    for (int k = 0; k < 17; ++k)
        EXPECT_EQ(relay->DownPassSetParm(5, "admin", "SETC", std::to_string(k).c_str(), "1"), 1);
    // First sending at 1001 ms; the repeat is due 800 ms later, at 1801, so 1800 finds nothing.
    now += 1ms;
    EXPECT_EQ(relay->SendSetParm(Capture()), 16u);
    now += 799ms;
    EXPECT_EQ(relay->SendSetParm(Capture()), 0u);  // not due yet
    std::vector<Json::Value> lists = SentLists();
    ASSERT_EQ(lists.size(), 1u);
    // A list carries at most 16 commands; the 17th waits in the queue.
    ASSERT_EQ(lists[0]["commands"].size(), 16u);
    for (Json::ArrayIndex i = 0; i < 16; ++i) {
        const Json::Value& c = lists[0]["commands"][i];
        EXPECT_EQ(c["serial"].asUInt(), i);
        EXPECT_EQ(c["equip"].asUInt(), 5u);
        EXPECT_EQ(c["user"].asString(), "admin");
        EXPECT_EQ(c["main"].asString(), "SETC");
        EXPECT_EQ(c["minor"].asString(), std::to_string(i));
        EXPECT_EQ(c["value"].asString(), "1");
    }
    // One "135" debug line for each command sent; the not-due call adds none.
    EXPECT_EQ(std::count_if(debug.begin(), debug.end(), [](const std::string& l) { return l.rfind("135 5 SETC", 0) == 0; }),
              16);

    // Unacknowledged, the same 16 again; the twin's acknowledgement of them leaves the 17th.
    now += 1ms;
    // Now 800 ms after the first sending: the unacknowledged 16 go out again with their serials
    // unchanged.
    EXPECT_EQ(relay->SendSetParm(Capture()), 16u);
    sent.clear();
    std::string serials;
    for (int i = 0; i < 16; ++i)
        serials += (i != 0 ? "," : "") + std::to_string(i);
    // Serial 999 was never sent; ProcAckPack counts only the 16 it finds, so the count proves
    // unknown serials are ignored.
    const Bytes ack = Encode(R"({"station":1,"type":5,"serials":[)" + serials + ",999]}");
    EXPECT_EQ(relay->ProcAckPack(ack.data() + 8, static_cast<uint32_t>(ack.size() - 10)), 16u);
    // Acknowledged commands leave the queue; unacknowledged ones stay there to be sent again.
    EXPECT_EQ(relay->Queue().Size(), 1u);
    now += 801ms;
    // The remaining command keeps serial 16, the one it got when queued.
    EXPECT_EQ(relay->SendSetParm(Capture()), 1u);
    lists = SentLists();
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0]["commands"][0]["serial"].asUInt(), 16u);
}

TEST_F(Relay, ListsStayBelow960BytesAndACommandThatDoesNotFitWaits)
{
    // Each such command comes to 334 bytes in the list, the 300-byte value included.
    const std::string big(300, 'v');
    for (const std::string& v : {big, big, big, std::string()})
        relay->AddSetParm(7, "admin", "SETC", "1", v.c_str());
    // 3 x 334 bytes do not fit in 946; the small fourth goes beside the first two.
    EXPECT_EQ(relay->SendSetParm(Capture()), 3u);
    std::vector<Json::Value> lists = SentLists();
    ASSERT_EQ(lists.size(), 1u);
    std::vector<unsigned> serials;
    for (const Json::Value& c : lists[0]["commands"])
        serials.push_back(c["serial"].asUInt());
    // Two big commands take 668 bytes and the third would exceed 946, so it waits; the fourth,
    // small one is not held back behind it, and serial 2 is skipped.
    EXPECT_EQ(serials, (std::vector<unsigned>{0, 1, 3}));
    EXPECT_EQ(lists[0]["commands"][0]["value"].asString(), big);
}

// An expired command is reported once: its debug line, a warning naming it and its operator,
// and the event the core raises for a command not carried out.
TEST_F(Relay, ACommandExpiresAt8001MsAndIsReportedOnce)
{
    const auto t0 = now;
    relay->AddSetParm(9, "operator7", "SETC", "2", "on");
    // 7200 ms after queueing it is still within its lifetime and is sent.
    now = t0 + 7200ms;
    EXPECT_EQ(relay->SendSetParm(Capture()), 1u);  // 7200 ms old: still sent
    EXPECT_TRUE(RelayEvents().empty());
    // At 8001 ms it is dropped before sending: nothing goes out, the queue is empty and sent still
    // holds only the earlier datagram.
    now = t0 + 8001ms;
    EXPECT_EQ(relay->SendSetParm(Capture()), 0u);
    EXPECT_EQ(relay->Queue().Size(), 0u);
    ASSERT_FALSE(debug.empty());
    // The expiry debug line: id 138, then equipment, main, minor and value.
    EXPECT_EQ(debug.back(), "138 9 SETC 2 on");
    EXPECT_EQ(sent.size(), 1u);
    ASSERT_EQ(warnings.size(), 1u);
    // The warning names the command, its operator and its age in milliseconds.
    for (const char* part : {"EquipNo=9, SETC, 2, on", "operator=operator7", "8001 ms"})
        EXPECT_NE(warnings[0].find(part), std::string::npos) << part << ": " << warnings[0];
    // The core's station event of this gateway's station (equipment 0) at level 6, alarm
    // scheme 3: stored with the station's system events, as the core stores its own.
    EXPECT_EQ(RelayEvents(), std::vector<std::string>{"15 1 0 30: 138 9 SETC 2 on|"});

    // Once: later sendings find nothing more to report, also with a new command queued.
    relay->AddSetParm(4, "admin", "SETC", "1", "off");
    now = t0 + 9000ms;
    // Both sendings carry the new command, 9000 and 12000 ms after t0, the second a repeat since
    // no acknowledgement came.
    EXPECT_EQ(relay->SendSetParm(Capture()), 1u);
    now = t0 + 12000ms;
    EXPECT_EQ(relay->SendSetParm(Capture()), 1u);
    EXPECT_EQ(warnings.size(), 1u);
    EXPECT_EQ(RelayEvents().size(), 1u);
}

TEST_F(Relay, EquipConfPairCutIntoPiecesTheTwinTakes)
{
    // Elements of 25-34 characters in compact form; 321 bytes and more in all.
    Json::Value all(Json::arrayValue);
    for (int k = 0; k < 24; ++k) {
        Json::Value e;
        e["equip_no"] = k;
        // Names of 0 to 9 characters make the elements differ in size, so the cuts do not fall at
        // regular places.
        e["nm"] = std::string(static_cast<size_t>(k % 10), 'n');
        all.append(e);
    }
    const std::string text = WriteCompactJson(all);
    ASSERT_GT(text.size(), 321u);

    // A pair command is cut into pieces and queued, yet DownPassSetParm reports 0 for it, as the
    // table below shows for the upper-case name too.
    EXPECT_EQ(relay->DownPassSetParm(0, "admin", "equipconf-pair", "ADD_EQUIP", text.c_str()), 0);
    // Sent commands stay queued until acknowledged, so the count sent equals the queue size when
    // all pieces went out.
    EXPECT_EQ(relay->SendSetParm(Capture()), relay->Queue().Size());
    Json::Value joined(Json::arrayValue);
    const Json::Value list = SentLists().at(0);
    for (const Json::Value& c : list["commands"]) {
        const std::string v = c["value"].asString();
        // Each piece keeps to the 320-byte value limit and is itself a JSON array of whole
        // elements.
        EXPECT_LE(v.size(), 320u);
        EXPECT_EQ(c["minor"].asString(), "ADD_EQUIP");
        EXPECT_EQ(c["main"].asString(), "equipconf-pair");
        Json::Value piece;
        ASSERT_TRUE(ParseJsonText(v, piece));
        for (const Json::Value& e : piece)
            joined.append(e);
    }
    // Only the first list is read, so this also proves all pieces fit in one list.
    EXPECT_EQ(joined, all);  // every element once, in order
    EXPECT_TRUE(warnings.empty());
}

TEST_F(Relay, WhatTheCoreHandsDownIsQueuedOrRefused)
{
    const std::string v320(320, 'x');
    // 6 + 317 + 6 = 329 bytes; the middle element with its quotes is 319 bytes, 321 once wrapped
    // in brackets as a piece of its own.
    const std::string lone = R"(["a",")" + std::string(317, 'y') + R"(","b"])";  // middle element 319
    struct Case {
        const char* name;
        std::string main, minor, value, user;
        int result;
        std::vector<std::string> queued;  // values
        const char* warning;
    } cases[] = {
        {"command of 320", "SETC", "", v320, "admin", 1, {v320}, ""},
        {"command of 321", "SETC", "", v320 + "x", "admin", 0, {}, "the value length=321 is larger than the limitation=320"},
        {"user of 321", "SETC", "", "1", std::string(321, 'u'), 0, {}, "the operator length=321"},
        // 24 + 3 x 320 + 4 bytes: no list can hold it.
        {"texts too long for a list", "SETC", v320, v320, std::string(320, 'u'), 0, {}, "does not fit in a package"},
        {"EQUIPCONF-PAIR of 320 whole", "EQUIPCONF-PAIR", "", v320, "admin", 0, {v320}, ""},
        {"EQUIPCONF-PAIR of 321, no JSON", "EQUIPCONF-PAIR", "", v320 + "x", "admin", 0, {}, ""},
        {"EQUIPCONF-PAIR of 321, an object", "EQUIPCONF-PAIR", "", "{\"a\":\"" + std::string(313, 'z') + "\"}",
         "admin", 0, {}, ""},
        {"EQUIPCONF-PAIR, an element over 318 alone", "EQUIPCONF-PAIR", "", lone, "admin", 0, {"[\"a\"]", "[\"b\"]"},
         "the value length=321 is larger than the limitation=320"},
    };
    for (const Case& c : cases) {
        // A fresh relay per case, so no queued command or warning of an earlier case is seen.
        relay = MakeRelay();
        warnings.clear();
        EXPECT_EQ(relay->DownPassSetParm(1, c.user.c_str(), c.main.c_str(), c.minor.c_str(), c.value.c_str()), c.result)
            << c.name;
        std::vector<std::string> queued;
        // Only the first list is read; in every case everything queued fits in one.
        if (relay->SendSetParm(Capture()) != 0) {
            const Json::Value list = SentLists().at(0);
            for (const Json::Value& cmd : list["commands"])
                queued.push_back(cmd["value"].asString());
        }
        EXPECT_EQ(queued, c.queued) << c.name;
        ExpectWarning(c.name, c.warning);
    }
}

TEST_F(Relay, ReceivedCommandsRunOnceAndAreAcknowledgedEachTime)
{
    // The acknowledgement of serial 0 from station 1, byte for byte.
    EXPECT_EQ(Receive(*relay, Encode(List({Command(0, 5, "SETC", "1", "on")}))), 1u);
    ASSERT_EQ(sent.size(), 1u);
    // The exact bytes the twin expects for this acknowledgement.
    EXPECT_EQ(ToHex(sent[0].data(), sent[0].size()), "01000000050000000100000000000000b2a0");
    sent.clear();

    const Bytes two = Encode(List({Command(1, 0, "RELOADCONF", "", "", "operator"), Command(2, 5, "SETC", "2", "off")}));
    EXPECT_EQ(Receive(*relay, two), 2u);
    std::vector<RelayRun> runs = RelayRuns();
    ASSERT_EQ(runs.size(), 3u);
    // RELOADCONF with equipment 0 reaches the core for this gateway's station 1.
    const RelayRun& r = runs[1];
    EXPECT_EQ(r.type, 0u);
    EXPECT_EQ(r.sta, 1u);  // this gateway's own station
    EXPECT_EQ(r.equip, 0u);
    EXPECT_EQ(r.user, "operator");
    EXPECT_EQ(r.main, "RELOADCONF");
    EXPECT_EQ(runs[2].minor, "2");
    EXPECT_EQ(runs[2].value, "off");
    // Id 136 marks a command that was run.
    EXPECT_EQ(debug.back(), "136 5 SETC 2 off");

    // The list again (its acknowledgement was lost): acknowledged, not run.
    now += 800ms;
    // The repeat comes 800 ms later and is recognised: each command is acknowledged again, but the
    // core sees no new run.
    EXPECT_EQ(Receive(*relay, two), 2u);
    EXPECT_EQ(RelayRuns().size(), 3u);
    EXPECT_EQ(debug.back(), "139 2 5 SETC 2 off");
    // Two acknowledgements, one for each receipt of the list, carrying the same two serials.
    std::vector<Json::Value> acks = Decode(sent);
    ASSERT_EQ(acks.size(), 2u);
    for (const Json::Value& a : acks) {
        EXPECT_EQ(a["type"].asInt(), 5);
        EXPECT_EQ(a["serials"], acks[0]["serials"]);
    }
    EXPECT_EQ(acks[0]["serials"].size(), 2u);

    // A restarted sender numbers from 0 again: its new command runs.
    Receive(*relay, Encode(List({Command(0, 5, "SETC", "1", "off")})));
    ASSERT_EQ(RelayRuns().size(), 4u);
    EXPECT_EQ(RelayRuns()[3].value, "off");
    // The same command as one run 8001 ms ago is a new one too.
    now += 8001ms;
    Receive(*relay, Encode(List({Command(2, 5, "SETC", "2", "off")})));
    EXPECT_EQ(RelayRuns().size(), 5u);
}

TEST_F(Relay, BadListsAreCutOrDroppedWithTheirWarning)
{
    // One byte over the 320-byte limit for any single text.
    const std::string v321(321, 'v');
    struct Case {
        const char* name;
        std::string datagram;  // for the twin's encoder
        std::vector<std::string> run;  // minor texts
        std::vector<unsigned> acked;   // serials
        const char* warning;   // "" for none
    } cases[] = {
        {"count 0", R"({"type":4,"payload":"00000000"})", {}, {}, ""},
        {"count 17", List(std::vector<std::string>(17, Command(1, 5, "SETC", "1", "on"))), {}, {},
         "SetParm package contain 17 items, which is larger than the maximum(16)"},
        {"a 321-byte value mid-list",
         List({Command(1, 5, "SETC", "1", "on"), Command(2, 7, "SETC", "2", v321), Command(3, 5, "SETC", "3", "on")}),
         {"1", "3"}, {1, 2, 3}, "SetParm package 2 error: EquipNo=7, the value length=321 is larger than the limitation=320"},
        {"a 321-byte user", List({Command(4, 7, "SETC", "2", "", std::string(321, 'u'))}), {}, {4},
         "SetParm package 4 error: EquipNo=7, the operator length=321 larger than the limitation=320"},
        {"a 321-byte main", List({Command(5, 7, std::string(321, 'M'), "2", "")}), {}, {5},
         "SetParm package 5 error: EquipNo=7, the command length=321 is larger than the limitation=320"},
        {"a 321-byte minor", List({Command(6, 7, "SETC", std::string(321, 'm'), "")}), {}, {6},
         "SetParm package 6 error: EquipNo=7, the command length=321 is larger than the limitation=320"},
        {"texts of 320 run", List({Command(7, 7, "SETC", "1", std::string(320, 'v'), std::string(320, 'u'))}), {"1"},
         {7}, ""},
        {"cut inside the second command",
         List({Command(8, 5, "SETC", "1", "on"), Command(9, 5, "SETC", "2", "on")}, R"(,"cut":3)"), {"1"}, {8},
         "SetParm package cut: item 2 of 2 runs past the end of the package"},
        {"count above the commands", List({Command(10, 5, "SETC", "1", "on")}, R"(,"count":3)"), {"1"}, {10},
         "item 2 of 3 runs past"},
        {"a length past the end",
         List({R"({"serial":11,"equip":5,"user":"a","main":"SETC","minor":"1","value":"on","value_len":4294967295})"}),
         {}, {}, "item 1 of 1 runs past"},
        {"no room for serial and equipment", R"({"type":4,"payload":"0100000001000000"})", {}, {}, "item 1 of 1"},
    };
    for (const Case& c : cases) {
        relay = MakeRelay();
        warnings.clear();
        sent.clear();
        {
            // Only runs are cleared: this test reads no events.
            std::lock_guard<std::mutex> lock(g_relayRunLock);
            g_relayRuns.clear();
        }
        // The acknowledged count from Receive must match the serials the acknowledgement itself
        // carries.
        EXPECT_EQ(Receive(*relay, Encode(c.datagram)), c.acked.size()) << c.name;
        std::vector<std::string> run;
        for (const RelayRun& r : RelayRuns())
            run.push_back(r.minor);
        EXPECT_EQ(run, c.run) << c.name;
        std::vector<unsigned> acked;
        if (!sent.empty()) {
            // At most one acknowledgement answers a list.
            ASSERT_EQ(sent.size(), 1u) << c.name;
            const Json::Value ack = Decode(sent).at(0);
            for (const Json::Value& s : ack["serials"])
                acked.push_back(s.asUInt());
        }
        EXPECT_EQ(acked, c.acked) << c.name;
        ExpectWarning(c.name, c.warning);
    }
}

TEST_F(Relay, TwoGatewaysRelayACommandOverLoopback)
{
    CReplicationState stateA, stateB;
    std::vector<std::string> ignored;
    std::mutex ignoredLock;
    // Warnings are kept under their own lock and are not checked; a failed exchange shows up as
    // the wait below timing out.
    auto warn = [&](const std::string& w) {
        std::lock_guard<std::mutex> lock(ignoredLock);
        ignored.push_back(w);
    };
    // Both managers serve station 1 and share the warning sink.
    CRealTimeMng a(1, stateA, warn), b(1, stateB, warn);
    stateA.SetRole(1);  // a Running gateway sends commands as well as a StandBy one
    // The two ports are swapped between the two Start calls, so each manager's datagrams reach the
    // other.
    const uint16_t portA = kel::test::freeUdpPort();
    const uint16_t portB = kel::test::freeUdpPort();
    ASSERT_EQ(a.Start("127.0.0.1", portB, portA, 200), 1);
    ASSERT_EQ(b.Start("127.0.0.1", portA, portB, 200), 1);
    // Queued on gateway a and carried over loopback to b, whose core hook records the run.
    EXPECT_EQ(a.Relay().DownPassSetParm(3, "admin", "GUARDON-PAIR", "", ""), 1);
    // Waits for the run and for a's queue to empty, the latter meaning b's acknowledgement came
    // back.
    EXPECT_TRUE(kel::test::waitFor([&] { return !RelayRuns().empty() && a.Relay().Queue().Size() == 0; }, 5s));
    b.Stop();
    a.Stop();
    const std::vector<RelayRun> runs = RelayRuns();
    // Exactly one run, though a may have sent the command more than once before the
    // acknowledgement arrived.
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].equip, 3u);
    EXPECT_EQ(runs[0].main, "GUARDON-PAIR");
    EXPECT_EQ(runs[0].user, "admin");
}

}  // namespace
}  // namespace twinsync
