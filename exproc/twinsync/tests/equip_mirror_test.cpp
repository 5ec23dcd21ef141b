// The equipment mirror without a database: refreshing from a scripted core (unreadable values,
// unknown status, reports once per load), the urgent record byte for byte, its split over
// several records and its room, and the relevance of configuration changes.
#include <gtest/gtest.h>
#include <json/json.h>

#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "common/exproc_callbacks.h"
#include "equip_mirror.h"
#include "twinsync_app.h"

namespace twinsync {
namespace {

// The core's values, by (equipment, point); a missing point answers 0x100.
struct ScriptedCore {
    std::map<unsigned, unsigned> status;
    std::map<std::pair<unsigned, unsigned>, std::pair<int, float>> yc;
    std::map<std::pair<unsigned, unsigned>, std::pair<int, int>> yx;
    std::vector<std::string> events;
};
ScriptedCore g_mirrorCore;

unsigned CoreStatus(unsigned, unsigned equip)
{
    return g_mirrorCore.status.count(equip) ? g_mirrorCore.status[equip] : 0x08;
}
int CoreYC(unsigned, unsigned equip, unsigned no, float& value)
{
    auto it = g_mirrorCore.yc.find({equip, no});
    if (it == g_mirrorCore.yc.end())
        return 0x100;
    value = it->second.second;
    return it->second.first;
}
int CoreYX(unsigned, unsigned equip, unsigned no, int& state)
{
    auto it = g_mirrorCore.yx.find({equip, no});
    if (it == g_mirrorCore.yx.end())
        return 0x100;
    state = it->second.second;
    return it->second.first;
}
int CoreEvent(unsigned, unsigned char* json, unsigned len)
{
    g_mirrorCore.events.emplace_back(reinterpret_cast<char*>(json), len);
    return 1;
}

// The text of the n-th event the core received.
std::string EventText(size_t n)
{
    Json::Value event;
    std::istringstream in(g_mirrorCore.events.at(n));
    in >> event;
    return event["event"].asString();
}

// An equipment with YC numbers ycs and YX numbers yxs, laid out at the given places.
void Fill(CEquip& e, unsigned equip, std::vector<unsigned> ycs, std::vector<unsigned> yxs)
{
    e.m_sta = 1;
    e.m_equip = equip;
    for (unsigned no : ycs) {
        e.m_yc.push_back(new CYCRcord);
        e.m_yc.back()->m_no = no;
    }
    for (unsigned no : yxs) {
        e.m_yx.push_back(new CYXRcord);
        e.m_yx.back()->m_no = no;
    }
}

// The application with a proc name, as its row would give it.
class NamedTwinSyncApp : public CTwinSyncApp {
public:
    NamedTwinSyncApp() { SetProcName("双机热备"); }
};

class MirrorRenew : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_mirrorCore = {};
        exproc::fpUpGetEquipStatus = &CoreStatus;
        exproc::fpUpGetYCValue = &CoreYC;
        exproc::fpUpGetYXStatus = &CoreYX;
        exproc::fpUpEvent = &CoreEvent;
        app.SetModuleName("libtwinsync.so");
        app.SetDebug(true);
    }
    void TearDown() override
    {
        exproc::fpUpGetEquipStatus = nullptr;
        exproc::fpUpGetYCValue = nullptr;
        exproc::fpUpGetYXStatus = nullptr;
        exproc::fpUpEvent = nullptr;
    }
    NamedTwinSyncApp app;
};

TEST_F(MirrorRenew, ValuesStatusAndUnreadablePoints)
{
    CEquip e(&app);
    Fill(e, 3, {1, 2, 3}, {1, 2});
    g_mirrorCore.status[3] = 0x40;
    g_mirrorCore.yc[{3, 1}] = {0, 1.5f};
    g_mirrorCore.yc[{3, 2}] = {0x200, 9.0f};  // not valid: not taken
    g_mirrorCore.yc[{3, 3}] = {0x1, 3.5f};
    g_mirrorCore.yx[{3, 1}] = {0, 0x101};
    g_mirrorCore.yx[{3, 2}] = {0, 0};

    EXPECT_EQ(e.RenewData(), 0);
    EXPECT_EQ(e.m_status, 0x60);
    EXPECT_EQ(e.m_dataValid, 0u);
    float yc[3];
    uint8_t yx[2];
    ASSERT_EQ(e.GetYCValues(yc), 3u);
    EXPECT_EQ(std::vector<float>(yc, yc + 3), (std::vector<float>{1.5f, 0, 3.5f}));
    ASSERT_EQ(e.GetYXValues(yx), 2u);
    EXPECT_EQ(yx[0], 1);  // the low byte only
    EXPECT_EQ(yx[1], 0);
    ASSERT_EQ(g_mirrorCore.events.size(), 1u);
    EXPECT_EQ(EventText(0), "双机热备:遥测量无效: 设备号=3, 遥测号=2") << g_mirrorCore.events[0];

    // Reported once per load; the next read finds the point good and the equipment valid.
    g_mirrorCore.status[3] = 0x40;
    EXPECT_EQ(e.RenewData(), 0);
    EXPECT_EQ(g_mirrorCore.events.size(), 1u);
    g_mirrorCore.yc[{3, 2}] = {0, 2.5f};
    EXPECT_EQ(e.RenewData(), 1);
    EXPECT_EQ(e.m_status, 0x40);
    EXPECT_EQ(e.m_dataValid, 1u);

    // Out of contact but known: still a successful renewal, the bad point skipped silently.
    g_mirrorCore.status[3] = 0x20;
    g_mirrorCore.yx[{3, 2}] = {0x100, 0};
    EXPECT_EQ(e.RenewData(), 1);
    EXPECT_EQ(g_mirrorCore.events.size(), 1u);
}

TEST_F(MirrorRenew, UnknownStatusOrNoCoreNeverValid)
{
    CEquip e(&app);
    Fill(e, 4, {1}, {});
    g_mirrorCore.yc[{4, 1}] = {0, 7.0f};
    g_mirrorCore.status[4] = 0x08;
    EXPECT_EQ(e.RenewData(), 0);
    EXPECT_EQ(e.m_dataValid, 0u);
    exproc::fpUpGetEquipStatus = nullptr;
    EXPECT_EQ(e.RenewData(), 0);
    EXPECT_EQ(e.m_dataValid, 0u);
    // The debug switch off: nothing is reported.
    app.SetDebug(false);
    exproc::fpUpGetEquipStatus = &CoreStatus;
    g_mirrorCore.status[4] = 0;
    g_mirrorCore.yc.clear();
    EXPECT_EQ(e.RenewData(), 0);
    EXPECT_TRUE(g_mirrorCore.events.empty());
}

TEST(Mirror, FindsRecordsByNumber)
{
    CEquip e;
    Fill(e, 1, {2, 5, 9, 40}, {});
    int pos = -1;
    for (auto [no, want] : std::vector<std::pair<unsigned, int>>{{2, 0}, {9, 2}, {40, 3}}) {
        ASSERT_NE(e.GetYCRecord(no, pos), nullptr) << no;
        EXPECT_EQ(pos, want);
    }
    EXPECT_EQ(e.GetYCRecord(3, pos), nullptr);
    EXPECT_EQ(e.GetYCRecord(41, pos), nullptr);
    EXPECT_EQ(e.GetYXRecord(1, pos), nullptr);
    uint8_t none[1];
    EXPECT_EQ(e.GetYXValues(none), 0u);
}

std::vector<uint32_t> Words(const uint8_t* p, int n)
{
    std::vector<uint32_t> w(static_cast<size_t>(n));
    std::memcpy(w.data(), p, 4 * static_cast<size_t>(n));
    return w;
}

uint32_t Bits(float f)
{
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

TEST(MirrorUrgent, RecordBytesAndWhatItRecordsAsSent)
{
    CEquip e;
    Fill(e, 1, {1, 2, 3}, {1, 2});
    e.m_pos = 2;
    e.m_ycBase = 10;
    e.m_yxBase = 20;
    e.m_status = 0x41;
    e.m_yc[1]->m_value = 1.5f;
    e.m_yc[1]->m_urgent = 1;
    e.m_yx[0]->m_state = 0x100;  // low byte 0: off
    e.m_yx[0]->m_urgent = 1;
    e.m_yx[1]->m_state = 1;
    e.m_yx[1]->m_urgent = 1;
    e.m_urgentEquip = 1;
    e.m_urgentYC = 1;
    e.m_urgentYX = 1;

    uint8_t out[64] = {};
    uint8_t status = 0;
    float yc[3] = {0, 0, 0};
    uint8_t yx[2] = {9, 9};
    int more = -1;
    ASSERT_EQ(e.PackUrgentData(out, sizeof out, more, &status, yc, yx), 6);
    EXPECT_EQ(more, 0);
    EXPECT_EQ(Words(out, 6), (std::vector<uint32_t>{2, 0x41000201, 11, Bits(1.5f), 20, 0x80000015}));
    EXPECT_EQ(status, 0x41);
    EXPECT_EQ(yc[1], 1.5f);
    EXPECT_EQ((std::vector<int>{yx[0], yx[1]}), (std::vector<int>{0, 1}));
    EXPECT_EQ(e.m_urgentEquip + e.m_urgentYC + e.m_urgentYX, 0u);
    // Nothing marked: nothing written.
    EXPECT_EQ(e.PackUrgentData(out, sizeof out, more, &status, yc, yx), 0);
}

TEST(MirrorUrgent, SplitOverRecordsAndNeverPastTheRoom)
{
    CEquip e;
    Fill(e, 1, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {1});
    e.m_pos = 0;
    e.m_ycBase = 0;
    e.m_yxBase = 0;
    auto markAll = [&] {
        for (CYCRcord* r : e.m_yc)
            r->m_urgent = 1;
        e.m_urgentYC = 1;
    };
    markAll();
    uint8_t status = 0;
    float yc[10] = {};
    uint8_t yx[1] = {};
    int more = 0;

    struct Case {
        const char* name;
        int room;
        int words;
        int more;
    };
    // Room below the 8 bytes of position and header writes nothing; entries are written only
    // whole (a 9-byte remainder takes one YC entry, not two).
    for (const Case& c : {Case{"room 4", 4, 0, 0}, Case{"room 7", 7, 0, 0}, Case{"room for 3 entries", 8 + 24, 8, 1},
                          Case{"room for 1 entry and a bit", 8 + 9, 4, 1}}) {
        markAll();
        std::vector<uint8_t> out(static_cast<size_t>(c.room) + 16, 0xEE);
        EXPECT_EQ(e.PackUrgentData(out.data(), c.room, more, &status, yc, yx), c.words) << c.name;
        EXPECT_EQ(more, c.more) << c.name;
        EXPECT_EQ(out[static_cast<size_t>(c.room)], 0xEE) << c.name << ": written past the room";
        if (c.words > 0) {
            EXPECT_EQ(Words(out.data() + 4, 1)[0], 0x800000u | static_cast<uint32_t>((c.words - 2) / 2)) << c.name;
            EXPECT_EQ(e.m_urgentYC, 1u) << c.name;
        }
    }

    // Three, then the other seven in the next record.
    e.ClearUrgentData();
    markAll();
    uint8_t out[256];
    ASSERT_EQ(e.PackUrgentData(out, 8 + 24, more, &status, yc, yx), 8);
    EXPECT_EQ(Words(out + 8, 6), (std::vector<uint32_t>{0, 0, 1, 0, 2, 0}));
    int marked = 0;
    for (CYCRcord* r : e.m_yc)
        marked += r->m_urgent != 0;
    EXPECT_EQ(marked, 7);
    ASSERT_EQ(e.PackUrgentData(out, sizeof out, more, &status, yc, yx), 16);
    EXPECT_EQ(more, 0);
    EXPECT_EQ(Words(out + 4, 1)[0], 7u);
    EXPECT_EQ(Words(out + 8, 1)[0], 3u);
    EXPECT_EQ(e.m_urgentYC, 0u);
}

TEST(Mirror, ClearUrgentData)
{
    CEquip e;
    Fill(e, 1, {1}, {1});
    e.m_yc[0]->m_urgent = 1;
    e.m_yx[0]->m_urgent = 1;
    e.m_urgentEquip = e.m_urgentYC = e.m_urgentYX = 1;
    e.ClearUrgentData();
    EXPECT_EQ(e.m_yc[0]->m_urgent + e.m_yx[0]->m_urgent + e.m_urgentEquip + e.m_urgentYC + e.m_urgentYX, 0u);
}

TEST(Mirror, ConfigRelatedTable)
{
    const std::vector<std::pair<const char*, bool>> cases = {
        {"", false},
        {"{}", false},
        {"[]", false},
        {"not json", false},
        {R"([{"sta_n":1,"equip_no":3}])", true},                          // an addition or removal
        {R"([5])", true},                                                  // no update at all
        {R"([{"equip_no":3,"update":{"event_wav":"a.wav"}}])", false},     // a column the mirror does not read
        {R"([{"equip_no":3,"update":{"equip_nm":null}}])", false},         // only null values
        {R"([{"equip_no":3,"update":{"equip_nm":"x"}}])", true},
        {R"([{"equip_no":3,"yc_no":2,"update":{"equip_nm":"x"}}])", false},  // not a YC column
        {R"([{"equip_no":3,"yc_no":2,"update":{"precision":2}}])", true},
        {R"([{"equip_no":3,"yx_no":2,"update":{"evt_01":"on"}}])", true},
        {R"([{"equip_no":3,"yc_no":-1,"yx_no":2,"update":{"evt_01":"on"}}])", true},  // yc_no not unsigned
        {R"([{"equip_no":3,"update":{"unit":"V"}},{"equip_no":4,"update":{"attrib":1}}])", true},
    };
    for (const auto& [items, want] : cases)
        EXPECT_EQ(CEquip::configRelated(items), want) << items;
}

}  // namespace
}  // namespace twinsync
