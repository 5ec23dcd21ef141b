// The configuration package without a database: which replies are packages, the numbers a
// partial package replaces, the row values of an equipment object (prefix, local numbers,
// sound files, pictures under crossregion, the "option" rewrite, loose member types, the
// set-point rule, the location with its floor name cut at a character's end) and the refusal
// of pictures that leave their folder.
#include <gtest/gtest.h>

#include "cfg_package.h"

namespace farstation_test {
namespace {

using farstation::CfgEquipRows;
using farstation::CfgPackage;
using farstation::CfgParam;
using farstation::CfgRow;
using farstation::CfgRowContext;

// Wraps one item's JSON text in a partial package and returns that item, so each test can state a
// single item inline.
Json::Value ParseItem(const char* text)
{
    CfgPackage package;
    EXPECT_TRUE(farstation::ParseCfgPackage(std::string(R"({"EquipCfgPack":[)") + text + "]}",
                                            package));
    return package.items[0];
}

// The value of a column by name, so a column-order slip shows as a wrong value.
const CfgParam& At(const CfgRow& row, const std::vector<std::string>& columns,
                   const std::string& name)
{
    // Searches by name, so the expectations do not depend on column order; a missing name records
    // a failure and returns a static default so the calling check fails on the value.
    for (size_t i = 0; i < columns.size(); ++i)
        if (columns[i] == name)
            return row.at(i);
    ADD_FAILURE() << "no column " << name;
    static const CfgParam none;
    return none;
}

// S, U and D return an unlikely sentinel when the variant holds another type, so a mismatch shows
// as a failed comparison rather than an exception from std::get.
std::string S(const CfgParam& v) { return std::holds_alternative<std::string>(v) ? std::get<std::string>(v) : "<not text>"; }
uint32_t U(const CfgParam& v) { return std::holds_alternative<uint32_t>(v) ? std::get<uint32_t>(v) : 0xFFFFFFFFu; }
double D(const CfgParam& v) { return std::holds_alternative<double>(v) ? std::get<double>(v) : -1e9; }

// The fixed numbers drive the expectations below: equip_no 5 plus offset 1000 gives 1005, station
// 7 gives remote_addr "7", and port 5100 gives local_addr "5100".
CfgRowContext Context(int32_t crossRegion)
{
    CfgRowContext c;
    c.localStaNo = 1;
    c.stationNo = 7;
    c.localPort = 5100;
    c.moduleName = "libfarstation.so";
    c.settings.varPrefix = "B7-";
    c.settings.equipNoOffset = 1000;
    c.settings.crossRegion = crossRegion;
    return c;
}

TEST(CfgPackage, RecognisesPackages)
{
    // Refused: non-objects and a non-array EquipCfgPack; an AllEquipCfgPack array makes the
    // package full even beside EquipCfgPack, and a non-array one leaves it partial.
    const std::pair<const char*, int> cases[] = {  // -1 refused, 0 partial, 1 full
        {"", -1}, {"{", -1}, {"[]", -1}, {"{}", -1}, {R"({"EquipCfgPack":{}})", -1},
        {R"({"EquipCfgPack":[]})", 0}, {R"({"AllEquipCfgPack":[{}]})", 1},
        {R"({"EquipCfgPack":[1],"AllEquipCfgPack":[]})", 1},
        {R"({"EquipCfgPack":[1],"AllEquipCfgPack":"x"})", 0},
    };
    for (const auto& [text, want] : cases) {
        CfgPackage package;
        const bool ok = farstation::ParseCfgPackage(text, package);
        EXPECT_EQ(ok, want >= 0) << text;
        // Fullness is only meaningful for accepted texts.
        if (ok) {
            EXPECT_EQ(package.full, want == 1) << text;
        }
    }
}

TEST(CfgPackage, PartialNumbersSkipItemsWithoutUnsignedNumber)
{
    CfgPackage package;
    ASSERT_TRUE(farstation::ParseCfgPackage(
        R"({"EquipCfgPack":[{"equip_no":3},{"equip_no":-1},{"equip_no":"4"},{},5,{"equip_no":0}]})",
        package));
    // Only unsigned equip_no values count, in order: 3 gives 1003 and 0 gives 1000; -1, "4", a
    // missing number and the bare 5 are skipped.
    EXPECT_EQ(farstation::PartialPackageNumbers(package, 1000),
              (std::vector<uint32_t>{1003, 1000}));
}

TEST(CfgPackage, EquipmentRowTakesLocalNumbersAndTransforms)
{
    const Json::Value item = ParseItem(R"({"equip_no":5,"equip_nm":"UPS","acc_cyc":3,
        "related_pic":"a.png","proc_advice":"重启","event_wav":"whatever.wav","raw_equip_no":9,
        "option":"{\"table\":\"t\",\"debug\":1}","building_id":"2","floor_id":"","bms_area":"机房"})");
    CfgEquipRows rows;
    ASSERT_TRUE(farstation::BuildEquipCfgRows(item, Context(0), rows));
    const auto& cols = farstation::kEquipCfgColumns;
    ASSERT_EQ(rows.equip.size(), cols.size());
    EXPECT_EQ(rows.localNo, 1005u);
    EXPECT_EQ(U(At(rows.equip, cols, "sta_n")), 1u);
    EXPECT_EQ(U(At(rows.equip, cols, "equip_no")), 1005u);
    // The station's prefix "B7-" is put before the given name.
    EXPECT_EQ(S(At(rows.equip, cols, "equip_nm")), "B7-UPS");
    EXPECT_EQ(S(At(rows.equip, cols, "related_pic")), "a.png");
    EXPECT_EQ(S(At(rows.equip, cols, "proc_advice")), "检查网络连接或重启");
    // Whatever sound name arrives, it is replaced by "EQ" plus the local number 1005 and ".wav".
    EXPECT_EQ(S(At(rows.equip, cols, "event_wav")), "EQ1005.wav");
    EXPECT_EQ(S(At(rows.equip, cols, "communication_drv")), "libfarstation.so");
    EXPECT_EQ(S(At(rows.equip, cols, "local_addr")), "5100");
    EXPECT_EQ(S(At(rows.equip, cols, "remote_addr")), "7");
    EXPECT_EQ(S(At(rows.equip, cols, "equip_addr")), "0");
    EXPECT_EQ(S(At(rows.equip, cols, "communication_time_param")), "1000/4");
    // The "table" key is removed from the option object and the other keys stay.
    EXPECT_EQ(S(At(rows.equip, cols, "option")), R"({"debug":1})");
    // With crossregion 0, building_id "2" as text becomes 2, and the empty floor_id becomes 1.
    EXPECT_EQ(U(At(rows.equip, cols, "building_id")), 2u);
    EXPECT_EQ(U(At(rows.equip, cols, "floor_id")), 1u);
    EXPECT_EQ(S(At(rows.equip, cols, "bms_area")), "机房");

    // Without "table", or not an object, the option stays; a non-text option is empty.
    const std::pair<const char*, const char*> options[] = {
        {R"("{\"debug\":1}")", R"({"debug":1})"}, {R"("[1]")", "[1]"},
        {R"("{\"table\":3}")", R"({"table":3})"}, {"5", ""}, {"{}", ""}};
    for (const auto& [option, want] : options) {
        ASSERT_TRUE(farstation::BuildEquipCfgRows(
            ParseItem((std::string(R"({"equip_no":1,"option":)") + option + "}").c_str()),
            Context(0), rows));
        EXPECT_EQ(S(At(rows.equip, cols, "option")), want) << option;
    }
    // No sound given, no file; an equipment without an unsigned number gives no rows.
    ASSERT_TRUE(farstation::BuildEquipCfgRows(ParseItem(R"({"equip_no":1})"), Context(0), rows));
    EXPECT_EQ(S(At(rows.equip, cols, "event_wav")), "");
    EXPECT_EQ(S(At(rows.equip, cols, "proc_advice")), "检查网络连接或");
    // A text equip_no or a non-object item builds no rows.
    EXPECT_FALSE(farstation::BuildEquipCfgRows(ParseItem(R"({"equip_no":"1"})"), Context(0), rows));
    EXPECT_FALSE(farstation::BuildEquipCfgRows(ParseItem("3"), Context(0), rows));
}

TEST(CfgPackage, PointRowsAndTheSetPointRule)
{
    // This item exercises dropped points (no yc_no, the bare 7), non-text unit and enumerate, text
    // and numeric precision, and four set points sharing set 4.
    const Json::Value item = ParseItem(R"({"equip_no":5,"building_id":"3","bms_area":"东",
        "ycs":[{"yc_no":3,"yc_nm":"U","unit":5,"enumerate":[1],"precision":"0.01","yc_max":1.1,
                "wave_file":"x","set_no":4,"related_pic":"p.png"},
               {"yc_no":2,"set_no":4,"precision":0.5}, {"yc_nm":"no number"}, 7],
        "yxs":[{"yx_no":1,"yx_nm":"Door","wave_file":"y"}],
        "setps":[{"set_no":4,"set_type":"C","value":"[V]*10","main_instruction":"M"},
                 {"set_no":4,"set_type":"C","value":"5"},
                 {"set_no":4,"set_type":"A","value":""},
                 {"set_no":6,"set_type":"C","value":""}]})");
    CfgRowContext context = Context(1);
    // Only building 7, floor 3 has a name, so a name appears only if the station becomes the
    // building and building_id the floor.
    context.floorName = [](uint32_t building, uint32_t floor) {
        return building == 7 && floor == 3 ? std::string("三楼") : std::string();
    };
    CfgEquipRows rows;
    ASSERT_TRUE(farstation::BuildEquipCfgRows(item, context, rows));

    ASSERT_EQ(rows.ycs.size(), 2u);
    const auto& yc = farstation::kYcCfgColumns;
    ASSERT_EQ(rows.ycs[0].size(), yc.size());
    EXPECT_EQ(S(At(rows.ycs[0], yc, "yc_nm")), "B7-U");
    EXPECT_EQ(S(At(rows.ycs[0], yc, "unit")), "");
    EXPECT_EQ(S(At(rows.ycs[0], yc, "enumerate")), "");
    // A text precision "0.01" comes out as 0.1, while the numeric 0.5 on the second point is kept.
    EXPECT_DOUBLE_EQ(D(At(rows.ycs[0], yc, "precision")), 0.1);
    // The expected value is 1.1 rounded through float32, so yc_max passes through a float.
    EXPECT_DOUBLE_EQ(D(At(rows.ycs[0], yc, "yc_max")), static_cast<double>(1.1f));
    EXPECT_DOUBLE_EQ(D(At(rows.ycs[1], yc, "precision")), 0.5);
    // Point sounds are named by type, local equipment number and point number: YC, 1005, _3.
    EXPECT_EQ(S(At(rows.ycs[0], yc, "wave_file")), "YC1005_3.wav");
    // Under crossregion the picture goes in a folder named by the station number 7, joined with a
    // backslash.
    EXPECT_EQ(S(At(rows.ycs[0], yc, "related_pic")), "7\\p.png");
    EXPECT_EQ(S(At(rows.ycs[0], yc, "main_instruction")), "7");
    EXPECT_EQ(S(At(rows.ycs[0], yc, "minor_instruction")), "0");
    // crossregion: the station is the building, "building_id" the floor, the floor name leads.
    EXPECT_EQ(U(At(rows.ycs[0], yc, "building_id")), 7u);
    EXPECT_EQ(U(At(rows.ycs[0], yc, "floor_id")), 3u);
    // The floor name is put in front of the area, on both the point row and the equipment row.
    EXPECT_EQ(S(At(rows.ycs[0], yc, "bms_area")), "三楼东");
    EXPECT_EQ(S(At(rows.equip, farstation::kEquipCfgColumns, "bms_area")), "三楼东");

    ASSERT_EQ(rows.yxs.size(), 1u);
    const auto& yx = farstation::kYxCfgColumns;
    ASSERT_EQ(rows.yxs[0].size(), yx.size());
    EXPECT_EQ(S(At(rows.yxs[0], yx, "yx_nm")), "B7-Door");
    EXPECT_EQ(S(At(rows.yxs[0], yx, "wave_file")), "YX1005_1.wav");
    EXPECT_EQ(U(At(rows.yxs[0], yx, "inversion")), 0u);

    // Set 4 is named first by YC 3: "[V]" and empty values take the set-point form.
    ASSERT_EQ(rows.setps.size(), 4u);
    const auto& sp = farstation::kSetparmCfgColumns;
    // Only the first set-4 row carries instructions (SETC, YC 3) and an emptied value; the plain
    // "5" is kept, and the type-A row and set 6 stay empty.
    const char* want[][3] = {{"SETC", "3", ""}, {"", "", "5"}, {"", "", ""}, {"", "", ""}};
    for (size_t i = 0; i < rows.setps.size(); ++i) {
        ASSERT_EQ(rows.setps[i].size(), sp.size());
        EXPECT_EQ(S(At(rows.setps[i], sp, "main_instruction")), want[i][0]) << i;
        EXPECT_EQ(S(At(rows.setps[i], sp, "minor_instruction")), want[i][1]) << i;
        EXPECT_EQ(S(At(rows.setps[i], sp, "value")), want[i][2]) << i;
    }
}

TEST(CfgPackage, AreaIsCutAtACharactersEnd)
{
    // 10 three-byte characters are 30 bytes; one more byte in front must not split the last.
    const std::string ten = "一二三四五六七八九十";
    EXPECT_EQ(farstation::CutUtf8(ten, 30), ten);
    // "a" plus ten characters is 31 bytes, and byte 30 falls inside the last character, so that
    // whole character goes and 28 bytes remain.
    EXPECT_EQ(farstation::CutUtf8("a" + ten, 30), "a一二三四五六七八九");
    // Single-byte text is cut at exactly 30 bytes.
    EXPECT_EQ(farstation::CutUtf8(std::string(40, 'x'), 30), std::string(30, 'x'));

    CfgRowContext context = Context(1);
    // "F" plus nine characters is 28 bytes, so adding "区" (3 bytes) would reach 31; the area is
    // dropped and only the floor name remains.
    context.floorName = [](uint32_t, uint32_t) { return std::string("F") + "一二三四五六七八九"; };
    CfgEquipRows rows;
    ASSERT_TRUE(farstation::BuildEquipCfgRows(ParseItem(R"({"equip_no":1,"bms_area":"区"})"),
                                              context, rows));
    EXPECT_EQ(S(At(rows.equip, farstation::kEquipCfgColumns, "bms_area")), "F一二三四五六七八九");
}

TEST(CfgPackage, PicturesLeavingTheirFolderAreStoredEmpty)
{
    // Relative paths with either separator pass, and ".." inside a name is fine; a ".." component,
    // a leading separator or a drive letter is refused.
    const std::pair<const char*, bool> cases[] = {
        {"a.png", true},        {"sub/a.png", true},   {"sub\\a..png", true},
        {"..\\x", false},       {"../x", false},       {"a/../../x", false},
        {"a\\..", false},       {"/etc/x", false},     {"\\x", false},
        {"C:x.png", false},     {"c:\\x.png", false},
    };
    for (const auto& [pic, ok] : cases)
        EXPECT_EQ(farstation::RelatedPicStaysUnderRoot(pic), ok) << pic;

    CfgEquipRows rows;
    ASSERT_TRUE(farstation::BuildEquipCfgRows(
        ParseItem(R"({"equip_no":1,"related_pic":"..\\x","yxs":[{"yx_no":1,"related_pic":"/p"}]})"),
        Context(1), rows));
    // A refused picture is stored as empty, on both the equipment row and the YX row.
    EXPECT_EQ(S(At(rows.equip, farstation::kEquipCfgColumns, "related_pic")), "");
    EXPECT_EQ(S(At(rows.yxs[0], farstation::kYxCfgColumns, "related_pic")), "");
    // Each refused picture adds one warning.
    EXPECT_EQ(rows.warnings.size(), 2u);
}

}  // namespace
}  // namespace farstation_test
