// The driver host against a real driver module (tests/plugins/pushdrv): binding, capability
// bits, the lifecycle rules, failures to load or initialise, and the functions the driver
// calls: values only in data-acquisition mode, text events of unknown equipment, events from
// elsewhere, and several driver threads pushing while other threads read.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "common/event_item.h"
#include "common/module_frame.h"
#include "common/msg_rtn.h"
#include "corehub/core_app.h"
#include "corehub/core_globals.h"
#include "corehub/drv_if.h"
#include "corehub/equip.h"
#include "corehub/equip_event.h"
#include "corehub/equip_registry.h"
#include "corehub/work_mode.h"
#include "support/equip_fixture.h"
#include "testsupport.h"

namespace fs = std::filesystem;
using namespace kel::test;

namespace {

// A work mode whose switches touch no services and raise nothing.
class QuietWorkMode : public CWorkMode {
protected:
    void StopServices() override {}
    void StartServices() override {}
    void RaiseWorkModeEvent(const std::string&, uint8_t, const std::string&, uint32_t) override {}
};

// Each test runs with the application path pointed at a fresh temporary directory that holds
// copies of the test driver modules, and with a QuietWorkMode as the global work mode; TearDown
// puts back the saved path and mode.
class DrvIfTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        app = getCoreHubApp();
        ASSERT_NE(app, nullptr);
        savedPath = app->GetPath();
        app->SetPath(tmp.path());
        const fs::path plugins = fs::path(KEL_BIN_DIR) / "testplugins";
        // One pushdrv binary is copied under three names; the tests expect the _failinit copy to
        // fail Initialize and the _badstart copy to refuse Start, so the file name alone selects
        // that behaviour.
        for (const char* name : {"libpushdrv.so", "libpushdrv_failinit.so", "libpushdrv_badstart.so"}) {
            fs::copy_file(plugins / "libpushdrv.so", tmp.file(name));
        }
        // The probe module lets the first test check that hasEquip answers false and Talk returns
        // 0 for a driver without that entry.
        fs::copy_file(plugins / "libprobedrv.so", tmp.file("libprobe_eq.so"));
        // A corehub build from the nodispatch directory loads as a library but lacks a symbol the
        // host binds, which the second test expects as msgLoadDLLSymbolFailed.
        fs::copy_file(fs::path(KEL_BIN_DIR) / "nodispatch" / "libcorehub.so", tmp.file("libnodisp_eq.so"));
        // exchange installs the quiet mode and returns the previous one in a single step; TearDown
        // swaps it back and deletes the quiet one.
        savedMode = pGlbWorkMode.exchange(new QuietWorkMode);
    }
    void TearDown() override
    {
        ReleaseEventStore();
        delete pGlbWorkMode.exchange(savedMode);
        app->SetPath(savedPath);
    }
    // Equipment 1/no with n YC (levels 3) and two YX, in the registry and bound to drv.
    CEquip* AddEquip(uint32_t no, unsigned yc, CDrvIf* drv)
    {
        MemEquipSource src;
        for (unsigned i = 1; i <= yc; ++i) {
            src.yc.push_back(MakeYC(i));
        }
        src.yx = {MakeYX(1), MakeYX(2, 3, 0)};
        CEquip* e = reg.Add(LoadEquip(MakeEquipRow(1, no), src));
        // A null drv leaves the equipment unbound, which the allocateDrv test needs so that any
        // binding it sees comes from allocateDrv.
        e->AttachDrv(drv);
        return e;
    }

    CCoreHubApp* app = nullptr;
    std::string savedPath;
    CWorkMode* savedMode = nullptr;
    TempDir tmp;
    EventCapture events;
    RegistryScope reg;
};

}  // namespace

TEST_F(DrvIfTest, BindsTheModuleAndKeepsTheLifecycleRules)
{
    CDrvIf drv("libpushdrv.so");
    CMsgRtn msgs;
    ASSERT_EQ(drv.Initialize(1, &msgs), 1);
    EXPECT_TRUE(drv.HistoryCurRecSynchredible());
    EXPECT_TRUE(drv.HistoryEqpEvtSynchredible());
    EXPECT_FALSE(drv.ConfigUpdatable());
    EXPECT_TRUE(drv.BeDrv("LIBPUSHDRV.SO"));
    EXPECT_TRUE(drv.hasEquip(7));
    EXPECT_EQ(drv.Stop(), 1) << "never started: nothing to stop";
    EXPECT_EQ(drv.Start(&msgs), 1);
    EXPECT_EQ(drv.Start(&msgs), 0) << "already started";
    EXPECT_EQ(drv.Stop(), 1);
    EXPECT_EQ(drv.Started(), 0);
    bool answered = false;
    // answered is already true when Talk returns, so pushdrv calls the answer callback before Talk
    // comes back.
    drv.Talk(7, "{}", [&](const std::string&) { answered = true; }, [](int) {});
    EXPECT_TRUE(answered);

    CDrvIf bad("libpushdrv_badstart.so");
    ASSERT_EQ(bad.Initialize(1, &msgs), 1);
    EXPECT_EQ(bad.Start(&msgs), 0);
    EXPECT_EQ(bad.Started(), 1) << "started all the same, so it is never started twice";
    EXPECT_EQ(bad.Start(&msgs), 0);
    // msgs is shared with the first host, so index 0 holding the refusal shows that none of the
    // earlier successful calls added a message.
    EXPECT_STREQ(msgs.GetMsg(0), "pushdrv: start refused");

    CDrvIf probe("libprobe_eq.so");
    ASSERT_EQ(probe.Initialize(1, &msgs), 1);
    EXPECT_FALSE(probe.hasEquip(7)) << "no HasEquip entry";
    EXPECT_EQ(probe.Talk(7, "{}", nullptr, nullptr), 0);
}

TEST_F(DrvIfTest, ModulesThatCannotBeBoundOrInitialised)
{
    struct Case {
        const char* name;
        std::string message;
    };
    // An absent file fails to load, the nodispatch build lacks a symbol, the failinit copy is
    // bound but fails its own initialisation with the driver's text, and an empty name fails
    // without any message.
    const Case cases[] = {
        {"libabsent_eq.so", msgLoadDLLfailed("libabsent_eq.so")},
        {"libnodisp_eq.so", msgLoadDLLSymbolFailed("libnodisp_eq.so")},
        {"libpushdrv_failinit.so", "pushdrv: no link configured"},
        {"", ""},
    };
    for (const Case& c : cases) {
        CDrvIf drv(c.name);
        CMsgRtn msgs;
        EXPECT_EQ(drv.Initialize(1, &msgs), 0) << c.name;
        if (c.message.empty()) {
            EXPECT_EQ(msgs.MsgCount(), 0) << c.name;
        } else {
            ASSERT_EQ(msgs.MsgCount(), 1) << c.name;
            EXPECT_EQ(msgs.GetMsg(0), c.message);
        }
    }
}

TEST_F(DrvIfTest, AllocateDrvDropsADriverThatFailsAndMarksItsEquipmentUnknown)
{
    CEquip* e = AddEquip(9, 1, nullptr);
    // When Initialize fails, allocateDrv returns null, leaves the equipment unbound with an
    // unknown communication state, and raises an event carrying the driver's text with the module
    // name in its identify.
    EXPECT_EQ(allocateDrv("libpushdrv_failinit.so", e, 1), nullptr);
    EXPECT_EQ(e->GetCommuStat(), kCommuUnknown);
    EXPECT_EQ(e->GetDrvIf(), nullptr);
    std::vector<CapturedEvent> got = events.Take();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0].text, "pushdrv: no link configured");
    EXPECT_EQ(got[0].level, 6u);
    EXPECT_EQ(got[0].source, "S");
    EXPECT_EQ(got[0].flag, 0x400u);
    EXPECT_NE(got[0].identify.find("_libpushdrv_failinit.so"), std::string::npos);

    // A host whose Start was refused is still returned and bound; its one event has flag 0 where
    // the failed initialisation's had 0x400.
    CDrvIf* drv = allocateDrv("libpushdrv_badstart.so", e, 1);
    ASSERT_NE(drv, nullptr);
    EXPECT_EQ(e->GetDrvIf(), drv);
    got = events.Take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].text, "pushdrv: start refused");
    EXPECT_EQ(got[0].flag, 0u);
    // allocateDrv registered the host in DrvIfArray, so the test takes it out, stops it and
    // detaches the equipment before deleting it; otherwise the array and the equipment would keep
    // pointing at freed memory.
    DrvIfArray.erase(std::remove(DrvIfArray.begin(), DrvIfArray.end(), drv), DrvIfArray.end());
    drv->Stop();
    e->AttachDrv(nullptr);
    delete drv;
}

TEST_F(DrvIfTest, ValuesTakeEffectOnlyInDataAcquisitionModeEventsAlways)
{
    CDrvIf drv("libpushdrv.so");
    ASSERT_EQ(drv.Initialize(1, nullptr), 1);
    CEquip* e = AddEquip(7, 3, &drv);
    CMsgRtn msgs;
    drv.SetParm(7, "YC", "", "1.5,2,3", &msgs);
    float v = 0;
    EXPECT_EQ(GetYCValue(1, 7, 2, v), 0);
    EXPECT_EQ(v, 2.0f);

    // Clearing the data-acquisition bit of the initial word leaves the other mode bits as they
    // start; events raised by the switch are then dropped.
    GetWorkMode()->SetWorkMode(CWorkMode::kInitialWord & ~CWorkMode::kDataAqu);
    events.Take();
    // Outside data acquisition the YC and STATUS pushes are ignored, as the unchanged value and
    // state show, while the EVENT push is still raised under the equipment's identify.
    drv.SetParm(7, "YC", "", "4,5,6", &msgs);
    drv.SetParm(7, "STATUS", "", "33", &msgs);
    drv.SetParm(7, "EVENT", "0x0C", "停电", &msgs);
    EXPECT_EQ(GetYCValue(1, 7, 2, v), 0);
    EXPECT_EQ(v, 2.0f);
    EXPECT_EQ(e->GetCommuStat(), kCommuNormal);
    std::vector<CapturedEvent> got = events.Take();
    ASSERT_EQ(got.size(), 1u) << "the event is processed all the same";
    EXPECT_EQ(got[0].identify, "E1_7");
    GetWorkMode()->SetWorkMode(CWorkMode::kInitialWord);

    drv.SetParm(7, "STATUS", "", "0x31", &msgs);  // a driver changes only the communication bits
    EXPECT_EQ(e->GetCommuStat(), kCommuFail);
    EXPECT_EQ(e->GetInnerEquipStatus() & kStatusExtern, 0u);
}

TEST_F(DrvIfTest, TextEventsOfUnknownEquipmentBecomeStationEvents)
{
    CDrvIf drv("libpushdrv.so");
    ASSERT_EQ(drv.Initialize(1, nullptr), 1);
    AddEquip(7, 1, &drv);
    CMsgRtn msgs;
    // Equipment 99 is not loaded, so each EVENT becomes a station event whose identify appends the
    // character codes of the text's leading ASCII letters: AB断电 gives S1_DRV65_66, A gives
    // S1_DRV65, an empty text plain S1_DRV.
    drv.SetParm(99, "EVENT", "0x3C", "AB断电", &msgs);
    drv.SetParm(99, "EVENT", "0x0C", "A", &msgs);
    drv.SetParm(99, "EVENT", "0x0C", "", &msgs);
    // For known equipment 7 the EXEVENT parameter names the event: DOOR with an empty text yields
    // E1_7_DOOR, while an empty parameter with a text yields plain E1_7 with source E.
    drv.SetParm(7, "EXEVENT", "DOOR", "", &msgs);
    drv.SetParm(7, "EXEVENT", "", "远端告警", &msgs);
    // An EXEVENT of unknown equipment follows the station form, Z giving S1_DRV90.
    drv.SetParm(99, "EXEVENT", "", "Z", &msgs);
    std::vector<CapturedEvent> got = events.Take();
    ASSERT_EQ(got.size(), 6u);
    EXPECT_EQ(got[0].identify, "S1_DRV65_66");
    EXPECT_EQ(got[0].level, 4u);
    EXPECT_EQ(got[0].scheme, 7u);
    EXPECT_EQ(got[0].source, "S") << "stored: the scheme has bit value 2";
    EXPECT_EQ(got[0].flag, 0x400u);
    EXPECT_EQ(got[1].identify, "S1_DRV65");
    EXPECT_EQ(got[1].scheme, 1u);
    EXPECT_EQ(got[1].source, "");
    EXPECT_EQ(got[2].identify, "S1_DRV");
    EXPECT_EQ(got[3].identify, "E1_7_DOOR");
    EXPECT_EQ(got[3].scheme, 1u) << "an empty text clears bit value 2";
    EXPECT_EQ(got[3].source, "");
    EXPECT_EQ(got[3].flag, 0u);
    EXPECT_EQ(got[4].identify, "E1_7");
    EXPECT_EQ(got[4].scheme, 3u);
    EXPECT_EQ(got[4].source, "E");
    EXPECT_EQ(got[4].flag, 0x100u);
    EXPECT_EQ(got[5].identify, "S1_DRV90");
    EXPECT_EQ(got[5].scheme, 3u);
    EXPECT_EQ(got[5].source, "S");
}

// Run under ThreadSanitizer as well: driver threads push values of their equipment while
// this thread reads status words and values, and a second host bound to the same module
// pushes into another equipment.
TEST_F(DrvIfTest, SeveralDriverThreadsPushWhileOthersRead)
{
    CDrvIf drv("libpushdrv.so");
    ASSERT_EQ(drv.Initialize(1, nullptr), 1);
    constexpr unsigned kEquip = 4;
    for (unsigned no = 1; no <= kEquip; ++no) {
        AddEquip(no, 8, &drv);
    }
    CMsgRtn msgs;
    std::atomic<bool> stop{false};
    // The reader loops over every public read until stop is set, so it overlaps both the pushes
    // and the join.
    std::thread reader([&] {
        while (!stop.load()) {
            for (unsigned no = 1; no <= kEquip; ++no) {
                float v = 0;
                int s = 0;
                GetYCValue(1, no, 1, v);
                GetYXStatus(1, no, 2, s);
                GetEquipStatus(1, no);
            }
            GetStaStatus(1);
            unsigned char buf[512];
            unsigned len = sizeof buf;
            GetEventPackage(0xFF, buf, len);
        }
    });
    for (unsigned no = 1; no <= kEquip; ++no) {
        // RUN starts the pushing for one equipment with the arguments 300 and 8; the check below
        // expects (299 + 1) % 50, that is 0, as the final value, the last of 300 rounds.
        drv.SetParm(no, "RUN", "300", "8", &msgs);
    }
    // JOIN comes before stop is set: the final values checked below require the pushes to be over,
    // and the reader keeps reading until they are.
    drv.SetParm(0, "JOIN", "", "", &msgs);
    stop = true;
    reader.join();
    for (unsigned no = 1; no <= kEquip; ++no) {
        float v = -1;
        EXPECT_EQ(GetYCValue(1, no, 2, v) & 0x300, 0) << no;
        EXPECT_EQ(v, static_cast<float>((299 + 1) % 50)) << "the last round's value";
    }
    EXPECT_GT(events.Count(), 0u) << "the values beyond the limit raised alarms";
}
