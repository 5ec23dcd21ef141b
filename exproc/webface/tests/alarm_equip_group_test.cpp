// The alarm equipment groups with status words set in the processor test host's recording
// core: the alarm rules of a whole equipment and of points, the catalogue build and the cached
// group state, stale identifications, the subject limit and malformed requests.
#include <gtest/gtest.h>

#include <json/reader.h>

#include "alarm_equip_group.h"
#include "web_test_support.h"

namespace webface {
namespace {

using kel::test::ProcessorCore;
using namespace webface::test;

constexpr unsigned kSta = 1;

class AlarmGroups : public ::testing::Test {
protected:
    void SetUp() override { host = MakeInProcessHost(); }

    // The answer's "content" as a list, or "error_code" as "error 1"; "false" when refused.
    std::string Ask(const std::string& request)
    {
        std::string answer;
        if (!groups.AckAlarmEquipGroup(request, answer))
            return "false";
        return answer;
    }
    static std::string Request(const std::string& subject, const std::string& ident, const std::string& concerns,
                               const std::string& catalog = "")
    {
        std::string r = R"({"subject":")" + subject + R"(","identification":")" + ident + R"(","concerns":)" + concerns;
        if (!catalog.empty())
            r += R"(,"catalog":)" + catalog;
        return r + "}";
    }

    std::unique_ptr<kel::test::ProcessorHost> host;
    CAlarmEquipGroupMng groups{kSta};
};

TEST_F(AlarmGroups, WholeEquipmentRule)
{
    struct Case {
        unsigned status;
        bool alarming;
    } cases[] = {
        {0x43, true},   // alarm, level 3
        {0x23, true},   // communication failure, level 3
        {0x0C, true},   // unknown, level 4
        {0x42, false},  // level 2
        {0xC3, false},  // guard off
        {0x07, false},  // level 7 without any abnormal bit
        {0x10043, true},
    };
    ProcessorCore& core = ProcessorCore::instance();
    const std::string catalog = R"([{"id":"g","equips":[{"no":5,"equip":true}]}])";
    int n = 0;
    for (const Case& c : cases) {
        core.setEquipStatus(5, c.status);
        // A new identification rebuilds the groups, so each case is evaluated afresh.
        EXPECT_EQ(Ask(Request("s", "v" + std::to_string(n++), R"(["g"])", catalog)),
                  c.alarming ? R"({"content":["g"],"success":true})" : R"({"content":[],"success":true})")
            << std::hex << c.status;
    }
}

TEST_F(AlarmGroups, PointRulesAndEntriesWithoutAnything)
{
    ProcessorCore& core = ProcessorCore::instance();
    core.setEquipStatus(5, 0x43);  // would alarm, but no entry asks for the whole equipment
    core.setYC(5, 1, 1.0f, 0x400);  // in alarm
    core.setYC(5, 2, 1.0f, 0x408);  // in alarm, guarded off
    core.setYC(5, 3, 1.0f, 0x0);
    core.setYX(5, 1, 1, 0x400);
    core.setYX(5, 2, 1, 0x200);
    const std::string catalog = R"([
        {"id":"yc-alarm","equips":[{"no":5,"yc":[3,1]}]},
        {"id":"yc-guarded","equips":[{"no":5,"yc":[2,3]}]},
        {"id":"yc-unknown","equips":[{"no":5,"yc":[9]}]},
        {"id":"yx-alarm","equips":[{"no":5,"yx":[1]}]},
        {"id":"yx-quiet","equips":[{"no":5,"yx":[2]}]},
        {"id":"nothing","equips":[{"no":5}]},
        {"id":"not-whole","equips":[{"no":5,"equip":1}]},
        {"id":"empty","equips":[]},
        {"id":"bad-entries","equips":[{"no":-5,"equip":true},{"yc":[1]}]},
        {"equips":[{"no":5,"equip":true}]}
    ])";
    EXPECT_EQ(Ask(Request("s", "v1",
                          R"(["yc-alarm","yc-guarded","yc-unknown","yx-alarm","yx-quiet","nothing","not-whole",)"
                          R"("empty","bad-entries","missing",7,"yc-alarm"])",
                          catalog)),
              R"({"content":["yc-alarm","yc-unknown","yx-alarm","yc-alarm"],"success":true})");
}

TEST_F(AlarmGroups, CatalogueStateIdentificationAndSubjects)
{
    ProcessorCore& core = ProcessorCore::instance();
    core.setYC(5, 1, 1.0f, 0x400);
    const std::string catalog = R"([{"id":"a","equips":[{"no":5,"yc":[1]}]},{"id":"a","equips":[{"no":5,"yc":[2]}]},
                                    {"id":"b","equips":[{"no":5,"yc":[1]}]}])";
    // The first request builds and answers at once; an id given twice keeps the later group.
    EXPECT_EQ(Ask(Request("floor1", "v1", R"(["a","b"])", catalog)), R"({"content":["a","b"],"success":true})");
    // The alarm clears: the groups keep their state until a reset.
    core.setYC(5, 1, 1.0f, 0);
    core.setYC(5, 2, 1.0f, 0x400);
    EXPECT_EQ(Ask(Request("floor1", "v1", R"(["a","b"])")), R"({"content":["a","b"],"success":true})");
    groups.resetAlarmState();
    EXPECT_EQ(Ask(Request("floor1", "v1", R"(["a","b"])")), R"({"content":["a"],"success":true})");

    // A stale identification without a catalogue, or with an empty one: the client must send it.
    EXPECT_EQ(Ask(Request("floor1", "v2", R"(["a"])")), R"({"error_code":1})");
    EXPECT_EQ(Ask(Request("floor1", "v2", R"(["a"])", "[]")), R"({"error_code":1})");
    EXPECT_EQ(Ask(Request("floor1", "v2", R"(["b"])", R"([{"id":"b","equips":[{"no":5,"yc":[2]}]}])")),
              R"({"content":["b"],"success":true})");
    EXPECT_EQ(Ask(Request("floor1", "v2", R"(["a"])")), R"({"content":[],"success":true})");  // "a" is gone

    // Four subjects at most; a known one is still served.
    EXPECT_NE(Ask(Request("floor2", "x", "[]")), "false");
    EXPECT_NE(Ask(Request("floor3", "x", "[]")), "false");
    EXPECT_NE(Ask(Request("floor4", "x", "[]")), "false");
    EXPECT_EQ(Ask(Request("floor5", "x", "[]")), "false");
    EXPECT_EQ(Ask(Request("floor2", "x", "[]")), R"({"error_code":1})");  // never given a catalogue
}

TEST_F(AlarmGroups, MalformedRequestsAreRefused)
{
    for (const char* request : {"", "not json", "[]", R"({"identification":"v","concerns":[]})",
                                R"({"subject":1,"identification":"v","concerns":[]})",
                                R"({"subject":"s","identification":2,"concerns":[]})",
                                R"({"subject":"s","identification":"v","concerns":"a"})",
                                R"({"subject":"s","identification":"v"})"})
        EXPECT_EQ(Ask(request), "false") << request;
}

TEST_F(AlarmGroups, CallbacksTheCoreDidNotGiveFindNothingAlarming)
{
    host = MakeInProcessHost({kel::ProcCode::UpGetEquipStatusEx, kel::ProcCode::UpGetYCValue,
                              kel::ProcCode::UpGetYXStatus});
    EXPECT_EQ(Ask(Request("s", "v", R"(["g"])", R"([{"id":"g","equips":[{"no":5,"equip":true,"yc":[1],"yx":[1]}]}])")),
              R"({"content":[],"success":true})");
}

}  // namespace
}  // namespace webface
