// libmockfeed.so as the core sees it: loaded by a small host, bound through Dispatch, reading
// its equipment from the private database, started, fed commands, stopped and released. The
// scan pace is shortened to 5 ms through the driver's INI settings, so a round of visits
// takes milliseconds.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "driver_recorder.h"
#include "driver_host.h"
#include "testsupport.h"

namespace mockfeed_test {

using kel::test::CommandResult;
using kel::test::DriverHost;
using kel::test::Recorder;
namespace {

using namespace std::chrono_literals;
using kel::test::TestDb;
using kel::test::waitFor;

constexpr auto kPatience = 5s;  // guards against a hang; no case comes near it
// Rows that equip() writes without a driver argument name this module, so the driver holds them;
// rows naming libother.so belong to another driver.
const char* const kDriver = "libmockfeed.so";

// Loads the module once for the whole run, after its INI file is in place.
class HostEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        dir = std::make_unique<kel::test::TempDir>();
        cfg = std::make_unique<kel::test::ConfigFile>(
            dir->path(), kel::test::IniSections{{"MOCKFEED", {{"SCAN_PACE_MS", "5"}}}});
        // The path is given explicitly, although it is the same as the constructor's default.
        host = std::make_unique<DriverHost>(std::string(KEL_BIN_DIR) + "/libmockfeed.so");
    }
    // Teardown runs in the reverse order of SetUp: the module goes first, while its config file
    // and directory still exist, then the file, then the directory.
    void TearDown() override
    {
        host.reset();
        cfg.reset();
        dir.reset();
    }
    // Static members, so every DriverHostTest case shares one loaded module; whatever a case
    // leaves in the driver carries into the next unless TearDown undoes it.
    static std::unique_ptr<kel::test::TempDir> dir;
    static std::unique_ptr<kel::test::ConfigFile> cfg;
    static std::unique_ptr<DriverHost> host;
};
std::unique_ptr<kel::test::TempDir> HostEnvironment::dir;
std::unique_ptr<kel::test::ConfigFile> HostEnvironment::cfg;
std::unique_ptr<DriverHost> HostEnvironment::host;
// gtest takes ownership of the environment; registering it from a namespace-scope initializer
// ensures its SetUp runs before the first case.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new HostEnvironment);

class DriverHostTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Stops the case with the host's error text when the module did not load, before anything
        // calls through its entries.
        ASSERT_TRUE(HostEnvironment::host->loaded()) << HostEnvironment::host->error();
        // Every case starts with no equipment or point rows and no recorded calls from an earlier
        // case.
        db.truncate({"equip", "ycp", "yxp"});
        Recorder::instance().clear();
    }
    void TearDown() override
    {
        // The results are ignored because a case may never have initialized or started the driver;
        // stopping comes before releasing so the scan threads end first.
        host().stop();
        host().releaseAll();
    }

    static DriverHost& host() { return *HostEnvironment::host; }
    static Recorder& rec() { return Recorder::instance(); }

    // Each row is for station 1 with remote address 'panel'; the name is built from the number and
    // the option defaults to empty.
    void equip(unsigned no, const std::string& local, const std::string& drv = kDriver,
               const std::string& option = "")
    {
        db.exec("INSERT INTO equip (sta_n, equip_no, equip_nm, communication_drv, local_addr, "
                "remote_addr, `option`) VALUES (1, ?, ?, ?, ?, 'panel', ?)",
                {std::to_string(no), "设备" + std::to_string(no), drv, local, option});
    }
    void yc(unsigned equipNo, unsigned no, double vmin, double vmax, const std::string& main = "",
            const std::string& minor = "")
    {
        // Bounds go in through std::to_string, so 100 reaches the table as the text "100.000000".
        db.exec("INSERT INTO ycp (sta_n, equip_no, yc_no, val_min, val_max, main_instruction, "
                "minor_instruction) VALUES (1, ?, ?, ?, ?, ?, ?)",
                {std::to_string(equipNo), std::to_string(no), std::to_string(vmin),
                 std::to_string(vmax), main, minor});
    }
    void yx(unsigned equipNo, unsigned no, const std::string& main = "",
            const std::string& minor = "")
    {
        db.exec("INSERT INTO yxp (sta_n, equip_no, yx_no, main_instruction, minor_instruction) "
                "VALUES (1, ?, ?, ?, ?)",
                {std::to_string(equipNo), std::to_string(no), main, minor});
    }
    // Equipment 1 alone on link COM1; 2 and 3 sharing COM2; 1 and 2 with one YC each.
    void aloneAndSharedLinks()
    {
        equip(1, "COM1");
        yc(1, 1, 0, 100);
        equip(2, "COM2");
        yc(2, 1, 0, 100);
        equip(3, "COM2");
        startDriver();
    }
    void startDriver()
    {
        // ASSERT inside a helper only returns from the helper, so the calling case continues after
        // a failure here.
        ASSERT_EQ(host().initialize(1), 0);
        ASSERT_EQ(host().start(), 0);
    }
    // Waits until n more YC pushes of the equipment arrived; the last one.
    std::vector<float> nextYC(unsigned equipNo, size_t n = 1)
    {
        // want counts from the pushes already recorded, so n = 3 waits for three new pushes rather
        // than three in total.
        size_t want = rec().yc(equipNo).size() + n;
        // EXPECT rather than ASSERT: on timeout the case goes on with the last values recorded.
        EXPECT_TRUE(waitFor([&] { return rec().yc(equipNo).size() >= want; }, kPatience));
        auto calls = rec().yc(equipNo);
        // Returns an empty vector when the equipment has never pushed.
        return calls.empty() ? std::vector<float>{} : calls.back().yc;
    }
    std::vector<float> lastYC(unsigned equipNo)
    {
        auto calls = rec().yc(equipNo);
        return calls.empty() ? std::vector<float>{} : calls.back().yc;
    }
    bool statusArrives(unsigned equipNo, std::vector<unsigned> want)
    {
        // Compares the whole sequence, so one extra or missing report keeps it waiting until
        // kPatience runs out.
        return waitFor([&] { return rec().statuses(equipNo) == want; }, kPatience);
    }

    TestDb db;
};

TEST_F(DriverHostTest, DispatchFollowsTheExchangeRules)
{
    DispatchFn dispatch = host().dispatch();
    // A null record is refused.
    EXPECT_EQ(dispatch(nullptr), -1);
    DispatchRecord capability{kel::kCapability, 0, 77};
    EXPECT_EQ(dispatch(&capability), -1);  // no capability bits
    // The refused capability query leaves its data field untouched.
    EXPECT_EQ(capability.data, 77u);
    DispatchRecord talk{kel::kExchange, 13, 0x1234};
    EXPECT_EQ(dispatch(&talk), 0);  // no Talk: the record stays as it was
    EXPECT_EQ(talk.data, 0x1234u);
    DispatchRecord odd{5, 1, 0};
    EXPECT_EQ(dispatch(&odd), -1);
    // fetch looks the HasEquip entry up through the same dispatch; a non-null pointer shows the
    // exchange hands that entry out.
    EXPECT_NE(kel::fetch<kel::DrvCode::HasEquip>(dispatch), nullptr);
}

TEST_F(DriverHostTest, EntriesBeforeInitializeAndWithoutMessageList)
{
    // Before initialize, setParm reports success and adds no message.
    EXPECT_EQ(host().setParm(1, "SETYC", "1", "5").result, 0);
    EXPECT_TRUE(host().setParm(1, "SETYC", "1", "5").messages.empty());
    EXPECT_FALSE(host().hasEquip(1));
    // With nothing loaded, start fails while stop still succeeds.
    EXPECT_EQ(host().start(), -1);
    EXPECT_EQ(host().stop(), 0);

    equip(1, "COM1");
    ASSERT_EQ(host().initialize(1), 0);
    EXPECT_EQ(host().initialize(1, false), -1);  // keeps what it has
    EXPECT_TRUE(host().hasEquip(1));
}

TEST_F(DriverHostTest, ValuesFlowFromStartUntilStop)
{
    equip(1, "COM1");
    yc(1, 1, 0, 100);
    yc(1, 2, 200, 400);
    yx(1, 1);
    // Equipment 2 joins equipment 1's link because the addresses match regardless of case.
    equip(2, "com1");  // same link, other letter case
    yx(2, 1);
    equip(3, "COM3", "libother.so");  // another driver's row
    ASSERT_EQ(host().initialize(1), 0);
    EXPECT_TRUE(host().hasEquip(1));
    EXPECT_TRUE(host().hasEquip(2));
    EXPECT_FALSE(host().hasEquip(3));
    ASSERT_EQ(host().start(), 0);

    // Waiting for three pushes gets past the first visit. With range 0..100 the values lie from
    // the midpoint 50 up to 50 + 100/4 = 75; with 200..400, from 300 up to 350.
    std::vector<float> values = nextYC(1, 3);
    ASSERT_EQ(values.size(), 2u);
    EXPECT_GE(values[0], 50);
    EXPECT_LT(values[0], 75);
    EXPECT_GE(values[1], 300);
    EXPECT_LT(values[1], 350);
    EXPECT_TRUE(statusArrives(1, {0}));
    EXPECT_TRUE(statusArrives(2, {0}));
    // A second YX push of equipment 2 shows that the scan keeps visiting it.
    EXPECT_TRUE(waitFor([&] { return rec().yx(2).size() >= 2; }, kPatience));
    EXPECT_EQ(rec().yx(1).back().yx.size(), 1u);
    EXPECT_TRUE(rec().yc(2).empty());  // no YC points, nothing pushed
    // sta carries the station passed to initialize(1).
    EXPECT_EQ(rec().yc(1).back().sta, 1u);

    EXPECT_EQ(host().stop(), 0);
    // The count is taken after stop and must not grow over 50 ms, which would be ten visits at the
    // 5 ms pace.
    size_t calls = rec().total();
    std::this_thread::sleep_for(50ms);  // ten paces
    EXPECT_EQ(rec().total(), calls);

    EXPECT_EQ(host().start(), 0);  // start again after stop
    nextYC(1);
    // releaseAll drops the held equipment, so hasEquip turns false.
    EXPECT_EQ(host().releaseAll(), 0);
    EXPECT_FALSE(host().hasEquip(1));
}

TEST_F(DriverHostTest, CommandsReachTheEquipment)
{
    equip(1, "COM1");
    yc(1, 1, 0, 100);
    startDriver();
    nextYC(1);

    EXPECT_EQ(host().setParm(1, "SETYC", "1", "42.5").result, 0);
    // The SETYC is carried out later by the scan thread, not inside setParm, hence the wait.
    EXPECT_TRUE(waitFor([&] { return lastYC(1) == std::vector<float>{42.5f}; }, kPatience));

    EXPECT_EQ(host().setParm(1, "SETEQP", "COMMU", "0").result, 0);
    // With communication off, failed visits report 2 and then 33; turning it back on reports 0
    // again.
    EXPECT_TRUE(statusArrives(1, {0, 2, 33}));
    EXPECT_EQ(host().setParm(1, "SETEQP", "COMMU", "1").result, 0);
    EXPECT_TRUE(statusArrives(1, {0, 2, 33, 0}));

    CommandResult unknown = host().setParm(7, "SETYC", "1", "1");
    EXPECT_EQ(unknown.result, -1);
    // An unknown equipment number fails and leaves exactly one message.
    EXPECT_EQ(unknown.messages, (std::vector<std::string>{"控制命令错误，设备7不存在"}));
    EXPECT_EQ(host().setParm(1, nullptr, nullptr, nullptr).result, 0);  // empty texts
}

TEST_F(DriverHostTest, HeldPointsWriteTheirValueBack)
{
    equip(1, "COM1");
    yc(1, 1, 0, 100, "HOLD", "12.5");
    // The lowercase "hold" is taken like "HOLD".
    yx(1, 1, "hold", "1");
    startDriver();
    std::vector<float> first = nextYC(1);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_FLOAT_EQ(first[0], 12.5f);
    EXPECT_TRUE(waitFor([&] { return !rec().yx(1).empty(); }, kPatience));
    EXPECT_EQ(rec().yx(1).back().yx[0], 1);

    host().setParm(1, "INC", "1", "");
    host().setParm(1, "SETYX", "1", "0");
    // INC raises the held 12.5 by one, to 13.5.
    EXPECT_FLOAT_EQ(nextYC(1)[0], 13.5f);
    EXPECT_TRUE(waitFor([&] {
        // The written-back YX state reaches the database from the scan thread, so the query is
        // repeated until it shows "0".
        return db.scalar("SELECT minor_instruction FROM yxp WHERE equip_no=1 AND yx_no=1") == "0";
    }, kPatience));
    // Read without waiting once the 13.5 push has been seen; the value is stored with two
    // decimals, as "13.50".
    EXPECT_EQ(db.scalar("SELECT minor_instruction FROM ycp WHERE equip_no=1 AND yc_no=1"), "13.50");
}

TEST_F(DriverHostTest, EquipmentAddedAndRemovedWhileRunning)
{
    equip(1, "COM1");
    yx(1, 1);
    startDriver();
    EXPECT_TRUE(statusArrives(1, {0}));

    equip(5, "COM9", "libother.so");  // found by its number alone
    yc(5, 1, 0, 10);
    EXPECT_EQ(host().setParm(5, "EQUIPCONF", "ADD_EQUIP", "").result, 0);
    EXPECT_TRUE(host().hasEquip(5));
    // Waits for a push from equipment 5.
    nextYC(5);  // its new link was started at once
    EXPECT_EQ(host().setParm(5, "EQUIPCONF", "ADD_EQUIP", "").result, -1);  // already held
    EXPECT_EQ(host().setParm(6, "EQUIPCONF", "ADD_EQUIP", "").result, -1);  // no row

    EXPECT_EQ(host().setParm(5, "EQUIPCONF", "RMV_EQUIP", "").result, 0);
    // Removal is carried out on the scan thread, so it is awaited.
    EXPECT_TRUE(waitFor([&] { return !host().hasEquip(5); }, kPatience));
    size_t pushes = rec().yc(5).size();
    std::this_thread::sleep_for(30ms);
    // No further pushes over 30 ms, six visits at the 5 ms pace.
    EXPECT_EQ(rec().yc(5).size(), pushes);
    EXPECT_EQ(host().setParm(5, "EQUIPCONF", "RMV_EQUIP", "").result, -1);
}

// A change list that repeats the equipment's address (or only changes its letter case) must
// leave the equipment where it is, whether it is alone on its link or not.
TEST_F(DriverHostTest, UnchangedAddressKeepsTheEquipment)
{
    // Equipment 1 is alone on COM1; equipment 2 shares COM2 with equipment 3.
    aloneAndSharedLinks();
    nextYC(1);
    nextYC(2);

    const char* lists[] = {
        R"([{"equip_no":1,"update":{"local_addr":"COM1","equip_nm":"新名"}}])",
        R"([{"equip_no":1,"update":{"local_addr":"com1","remote_addr":"PANEL"}}])",
    };
    for (const char* list : lists) {
        EXPECT_EQ(host().setParm(1, "EQUIPCONF", "UPDATE_EQUIP", list).result, 0) << list;
        EXPECT_TRUE(host().hasEquip(1)) << list;
    }
    // The same check for equipment 2 on its shared link.
    EXPECT_EQ(host().setParm(2, "EQUIPCONF", "UPDATE_EQUIP",
                             R"([{"equip_no":2,"update":{"local_addr":"COM2"}}])").result, 0);
    std::this_thread::sleep_for(30ms);  // a wrongly queued removal would have run by now
    EXPECT_TRUE(host().hasEquip(1));
    EXPECT_TRUE(host().hasEquip(2));
    nextYC(1, 2);  // values keep flowing
    nextYC(2, 2);
}

TEST_F(DriverHostTest, NewAddressMovesTheEquipment)
{
    aloneAndSharedLinks();
    EXPECT_TRUE(statusArrives(1, {0}));
    EXPECT_TRUE(statusArrives(2, {0}));
    // Setting 99 marks the old values, so values after the rebuild can be told apart.
    host().setParm(1, "SETYC", "1", "99");
    host().setParm(2, "SETYC", "1", "99");
    nextYC(1, 2);

    // The rows are changed first, so the rebuild reads COM5 from the database.
    db.exec("UPDATE equip SET local_addr='COM5' WHERE equip_no IN (1, 2)");
    EXPECT_EQ(host().setParm(1, "EQUIPCONF", "UPDATE_EQUIP",
                             R"([{"equip_no":1,"update":{"local_addr":"COM5"}}])").result, 0);
    EXPECT_EQ(host().setParm(2, "EQUIPCONF", "UPDATE_EQUIP",
                             R"([{"equip_no":2,"update":{"local_addr":"COM5"}}])").result, 0);
    // Built anew on the new link: communicating reported again, random values again.
    EXPECT_TRUE(statusArrives(1, {0, 0}));
    EXPECT_TRUE(statusArrives(2, {0, 0}));
    EXPECT_TRUE(host().hasEquip(1));
    EXPECT_TRUE(host().hasEquip(2));
    EXPECT_TRUE(host().hasEquip(3));  // left behind on the old link
    // 99 is out of reach of fresh values on 0..100, which lie from 50 up to 75.
    EXPECT_LT(nextYC(2, 2)[0], 99);
}

TEST_F(DriverHostTest, PointChangeRebuildsInPlaceWithItsState)
{
    equip(1, "COM1");
    yc(1, 1, 0, 100);
    startDriver();
    EXPECT_TRUE(statusArrives(1, {0}));

    // The new bounds put the midpoint at 1500, so a value of at least 1500 shows the rebuilt point
    // in use.
    db.exec("UPDATE ycp SET val_min=1000, val_max=2000 WHERE equip_no=1");
    EXPECT_EQ(host().setParm(1, "EQUIPCONF", "UPDATE_EQUIP",
                             R"([{"equip_no":1,"yc_no":1,"update":{"val_max":2000}}])").result, 0);
    // Each retry calls nextYC, which itself waits for one more push.
    EXPECT_TRUE(waitFor([&] { return nextYC(1)[0] >= 1500; }, kPatience));
    nextYC(1);
    EXPECT_EQ(rec().statuses(1), (std::vector<unsigned>{0}));  // state carried over
}

TEST_F(DriverHostTest, SecondInitializeReplacesRunningLinks)
{
    equip(1, "COM1");
    yx(1, 1);
    startDriver();
    EXPECT_TRUE(waitFor([&] { return !rec().yx(1).empty(); }, kPatience));

    // Deletes every equipment row, so the second initialize finds only equipment 4.
    db.exec("DELETE FROM equip");
    equip(4, "COM4");
    yx(4, 1);
    ASSERT_EQ(host().initialize(1), 0);
    EXPECT_FALSE(host().hasEquip(1));
    EXPECT_TRUE(host().hasEquip(4));
    rec().clear();
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(rec().total(), 0u);  // the old threads are gone, the new links not started
    ASSERT_EQ(host().start(), 0);
    // Equipment 4 reports communicating only after start.
    EXPECT_TRUE(statusArrives(4, {0}));
}

}  // namespace
}  // namespace mockfeed_test
