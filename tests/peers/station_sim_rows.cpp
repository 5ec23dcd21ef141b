// The simulator's view of an equipment's configuration (station_sim_rows.h).
#include "station_sim_rows.h"

#include <vector>

namespace farstation_test {
namespace {

using kel::test::TestDb;

// The columns sent to the simulator's "keys" command for each table. Their order is both the
// SELECT order and the order in which each row's members are filled.
const std::vector<std::string> kEquipKeyColumns = {
    "equip_nm", "val_trait", "out_of_contact", "contacted", "attrib", "alarm_scheme",
    "equiptype_id", "equipsubtype_id"};
const std::vector<std::string> kYCKeyColumns = {
    "yc_no", "yc_nm", "outmax_evt", "outmin_evt", "val_max", "val_min", "restore_max",
    "restore_min", "alarm_acceptable_time", "restore_acceptable_time", "alarm_repeat_time",
    "alarm_scheme", "curve_rcd", "lvl_level", "proc_advice", "val_trait", "safe_bgn", "safe_end",
    "set_no"};
const std::vector<std::string> kYXKeyColumns = {
    "yx_no", "yx_nm", "evt_01", "evt_10", "level_r", "level_d", "alarm_acceptable_time",
    "restore_acceptable_time", "alarm_repeat_time", "alarm_scheme", "proc_advice_r",
    "proc_advice_d", "val_trait", "safe_bgn", "safe_end", "set_no_r", "set_no_d"};

// Joins with commas and no leading one: {"a","b"} gives "a,b".
std::string Joined(const std::vector<std::string>& columns)
{
    std::string out;
    for (const std::string& c : columns)
        out += (out.empty() ? "" : ",") + c;
    return out;
}

// Only station 1 is read, and equipNo is bound as a text parameter. Table, columns and order are
// pasted into the SQL, so only the fixed names in this file are passed. A NULL column becomes "",
// so every member is a string; no rows gives an empty array.
Json::Value RowsJson(TestDb& db, const std::string& table, const std::vector<std::string>& columns,
                     const std::string& order, uint32_t equipNo)
{
    Json::Value rows(Json::arrayValue);
    for (const kel::test::Row& r :
         db.query("SELECT " + Joined(columns) + " FROM " + table +
                      " WHERE sta_n=1 AND equip_no=? ORDER BY " + order,
                  {std::to_string(equipNo)})) {
        Json::Value row(Json::objectValue);
        for (size_t i = 0; i < columns.size(); ++i)
            row[columns[i]] = r[i].value_or("");
        rows.append(row);
    }
    return rows;
}

}  // namespace

// Takes the first, and expected only, row of that equipment.
Json::Value EquipJson(TestDb& db, uint32_t equipNo)
{
    return RowsJson(db, "equip", kEquipKeyColumns, "equip_no", equipNo)[0];
}

Json::Value YCRowsJson(TestDb& db, uint32_t equipNo)
{
    return RowsJson(db, "ycp", kYCKeyColumns, "yc_no", equipNo);
}

Json::Value YXRowsJson(TestDb& db, uint32_t equipNo)
{
    return RowsJson(db, "yxp", kYXKeyColumns, "yx_no", equipNo);
}

// Returns the whole reply of Call, which throws if the simulator refuses.
Json::Value SimKeys(StationSimPeer& sim, TestDb& db, uint32_t equipNo, const std::string& prefix,
                    int mode)
{
    Json::Value cmd(Json::objectValue);
    cmd["cmd"] = "keys";
    cmd["equip"] = EquipJson(db, equipNo);
    cmd["ycs"] = YCRowsJson(db, equipNo);
    cmd["yxs"] = YXRowsJson(db, equipNo);
    cmd["prefix"] = prefix;
    cmd["mode"] = mode;
    return sim.Call(cmd);
}

// equip_no is the local number less offset: local 12 with offset 10 gives 2. The subtraction is
// unsigned, so offset must not exceed localEquipNo. The point counts come from querying the rows
// again, and the six key members are copied from the simulator's reply.
Json::Value IdentityRecord(StationSimPeer& sim, TestDb& db, uint32_t localEquipNo,
                           const std::string& prefix, int mode, uint32_t offset)
{
    Json::Value keys = SimKeys(sim, db, localEquipNo, prefix, mode);
    Json::Value record(Json::objectValue);
    record["equip_no"] = localEquipNo - offset;
    record["yc_count"] = YCRowsJson(db, localEquipNo).size();
    record["yx_count"] = YXRowsJson(db, localEquipNo).size();
    for (const char* key :
         {"name_key", "attr_key", "yc_key", "yc_detail_key", "yx_key", "yx_detail_key"})
        record[key] = keys[key];
    return record;
}

}  // namespace farstation_test
