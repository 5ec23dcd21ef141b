// Links and their manager without the database: sharing of an address pair, the scan pace,
// commands on links with and without a scan thread, and the change-list readers that decide
// how an "UPDATE_EQUIP" is carried out.
#include <gtest/gtest.h>
#include <json/json.h>

#include "driver_recorder.h"
#include "testsupport.h"
#include "dasm/common/communic_manager.h"
#include "communication.h"
#include "sim_settings.h"
#include "equip_conf.h"
#include "test_equip.h"

namespace mockfeed_test {

using kel::test::Recorder;
namespace {

using namespace std::chrono_literals;

TEST(Link, PairsMatchWithoutCaseAndNameThemselves)
{
    // resolve wraps resolveCommunic with BeLink as the match and CreateCommunication as the
    // factory; the callback receives the link and whether it was just created, and returns true.
    CCommunic_manager<CCommunication> mgr;
    auto resolve = [&](const std::string& local, const std::string& remote,
                       const CCommunic_manager<CCommunication>::ResolveFn& fn) {
        return mgr.resolveCommunic(
            [&](const CCommunication& l) { return l.BeLink(local, remote); },
            [&] { return CCommunication::CreateCommunication(local, remote, ""); }, fn);
    };
    CCommunication* first = nullptr;
    resolve("COM1", "Panel-A", [&](CCommunication* l, bool created, bool) {
        first = l;
        EXPECT_TRUE(created);
        return true;
    });
    // Both addresses differ from the first pair only in letter case, so the existing link is
    // returned and nothing new is created.
    resolve("com1", "PANEL-a", [&](CCommunication* l, bool created, bool) {
        EXPECT_EQ(l, first);
        EXPECT_FALSE(created);
        return true;
    });
    EXPECT_EQ(mgr.LinkCount(), 1u);
    // The identifier keeps the spelling of the pair that created the link; with an empty remote
    // address it is the local address alone.
    EXPECT_EQ(first->LinkId(), "COM1<->Panel-A");

    auto local = CCommunication::CreateCommunication("COM2", "", "");
    EXPECT_EQ(local->LinkId(), "COM2");
    // A link made directly by CreateCommunication has no manager, so the test deletes it itself.
    delete local;
}

TEST(Link, PaceFollowsTheEquipmentCount)
{
    struct Case {
        size_t n;
        int pace;
    } cases[] = {{0, 100}, {8, 100}, {9, 88}, {100, 8}, {800, 1}, {801, 1}, {5000, 1}};
    for (const Case& c : cases)
        EXPECT_EQ(CCommunication::ScanPace(c.n), c.pace) << c.n;
}

TEST(Link, CommandsOnALinkWithoutThread)
{
    CCommunication link;
    // The link is never started, so it has no scan thread.
    link.Initialize("COM1", "", "");
    auto* e = new TestEquip(3);
    e->Load({{1, 0, 100}}, {});
    link.EquipAttach(new TestEquip(7), false);
    link.EquipAttach(e, true);
    // Equipment 3 comes first although it was attached after equipment 7.
    EXPECT_EQ(link.GetEquip(0), e);  // sorted by number

    EXPECT_FALSE(link.AddSetParm(5, "SETYC", "1", "1"));  // not on this link
    EXPECT_TRUE(link.AddSetParm(3, "debugon", "", ""));   // at once
    EXPECT_EQ(e->GetDebugging(), 1);
    EXPECT_TRUE(link.AddSetParm(3, "SETYC", "1", "42"));  // waits for the thread
    // The value stays at the point's start value, the midpoint 50 of 0..100.
    EXPECT_FLOAT_EQ(e->YCValues()[0], 50);
    EXPECT_TRUE(link.AddSetParm(3, "EQUIPCONF", "RMV_EQUIP", ""));  // runs here and now
    EXPECT_FALSE(link.HasEquip(3));
    EXPECT_TRUE(link.HasEquip(7));
    // SetParm handles one queued command per call and returns false once the queue is empty.
    EXPECT_TRUE(link.SetParm());  // the queued SETYC finds its equipment gone: harmless
    EXPECT_FALSE(link.SetParm());
}

TEST(Link, RemovalStopsTheStepsBeforeItRuns)
{
    // Routes YC pushes to the recorder so that any step after the removal would be visible.
    fpUpdateEquipYC = &Recorder::UpdateEquipYC;
    setSimSettings(SimSettings{300, 43200, 21600});  // the first tick comes after 300 ms
    CCommunication link;
    link.Initialize("COM1", "", "");
    auto* e = new TestEquip(3);
    e->Load({{1, 0, 100}}, {});
    link.EquipAttach(e, true);
    Recorder::instance().clear();
    ASSERT_TRUE(link.Start());
    EXPECT_TRUE(link.isStarted());
    EXPECT_TRUE(link.AddSetParm(3, "EQUIPCONF", "RMV_EQUIP", ""));
    EXPECT_TRUE(link.isRemoving(3));
    // The equipment stays attached until the scan thread carries out the queued removal.
    EXPECT_TRUE(link.HasEquip(3));  // queued for the scan thread
    EXPECT_TRUE(kel::test::waitFor([&] { return !link.HasEquip(3); }, 5s));
    link.Stop();
    // Stop clears the removal mark.
    EXPECT_FALSE(link.isRemoving(3));
    EXPECT_TRUE(Recorder::instance().yc(3).empty());  // no step after the removal was queued
    EXPECT_FALSE(link.isStarted());
    setSimSettings(SimSettings{});
}

TEST(ChangeList, NewNumberAndRelatedFields)
{
    struct Case {
        const char* list;
        unsigned newNo;
        bool related;
    } cases[] = {
        {R"([{"equip_no":3,"update":{"equip_no":9}}])", 9, true},
        {R"([{"equip_no":3,"yc_no":1,"update":{"equip_no":9,"val_max":5}}])", 0, true},
        {R"([{"equip_no":3,"yc_no":1,"update":{"yc_nm":"x"}}])", 0, false},
        {R"([{"equip_no":3,"yx_no":2,"update":{"level_r":3}}])", 0, true},
        {R"([{"equip_no":3,"yx_no":2,"update":{"evt_01":"x"}}])", 0, false},
        {R"([{"equip_no":3,"update":{"local_addr":"COM2"}}])", 0, false},
        {R"([{"equip_no":3,"update":{"option":"{}"}}])", 0, true},
        {R"([{"equip_no":3}])", 0, true},  // no update object
        {R"([{"equip_no":3,"update":{"related_pic":"a"}},{"equip_no":3,"update":{"equip_no":4}}])", 4, true},
        {R"({"equip_no":3})", 0, false},
        {"garbage", 0, false},
    };
    for (const Case& c : cases) {
        // A new number comes only from an equipment-level item, with no yc_no, that sets equip_no;
        // a later item is still read, as the two-item case giving 4 shows.
        EXPECT_EQ(getEquipConfUpdateEquipNo(std::string(c.list)), c.newNo) << c.list;
        // An item with no update object counts as related; a list that is not an array, or is not
        // JSON, gives 0 and false.
        EXPECT_EQ(CEquipBase::configRelated(c.list), c.related) << c.list;
    }
}

TEST(ChangeList, OnlyADifferentAddressMovesTheEquipment)
{
    struct Case {
        const char* list;
        bool moves;
    } cases[] = {
        {R"([{"equip_no":3,"update":{"local_addr":"COM1"}}])", false},
        {R"([{"equip_no":3,"update":{"local_addr":"com1","remote_addr":"PANEL"}}])", false},
        {R"([{"equip_no":3,"update":{"local_addr":"COM2"}}])", true},
        {R"([{"equip_no":3,"update":{"remote_addr":"other"}}])", true},
        {R"([{"equip_no":3,"update":{"local_addr":null,"equip_nm":"x"}}])", false},
        {R"([{"equip_no":3,"yc_no":1,"update":{"local_addr":"COM2"}}])", false},
        {R"([{"equip_no":3,"update":{"local_addr":["COM2"]}}])", true},
        // The first item that names an address decides.
        {R"([{"equip_no":3,"update":{"local_addr":"COM1"}},{"equip_no":3,"update":{"local_addr":"X"}}])", false},
    };
    for (const Case& c : cases) {
        Json::Value list;
        ASSERT_TRUE(ParseEquipConfItems(c.list, list)) << c.list;
        // The address is compared with COM1 and panel regardless of case. A null address and
        // point-level items do not move the equipment; an address that is not a string does.
        EXPECT_EQ(ChangeListMovesLink(list, "COM1", "panel"), c.moves) << c.list;
    }
}

}  // namespace
}  // namespace mockfeed_test
