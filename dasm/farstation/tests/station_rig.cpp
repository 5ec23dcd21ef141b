// The driver's database test rig (station_rig.h).
#include "station_rig.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "dasm/common/driver_callbacks.h"
#include "driver_entry.h"
#include "link_args.h"
#include "station_settings.h"

namespace farstation_test {

using kel::test::Recorder;
using kel::test::TestDb;

// Base keeps its order; columns new to it are appended in more's order, and a name repeated within
// more ends with its last value.
Columns Merged(Columns base, const Columns& more)
{
    for (const auto& column : more) {
        auto it = std::find_if(base.begin(), base.end(),
                               [&](const auto& have) { return have.first == column.first; });
        if (it != base.end())
            it->second = column.second;
        else
            base.push_back(column);
    }
    return base;
}

void InsertRow(TestDb& db, const std::string& table, const Columns& columns)
{
    std::string names, marks;
    std::vector<kel::test::Value> values;
    for (const auto& [name, value] : columns) {
        // Column names are back-quoted and the values are bound to ? marks, while the table name
        // is pasted in as given.
        names += (names.empty() ? "" : ",") + ("`" + name + "`");
        marks += marks.empty() ? "?" : ",?";
        values.push_back(value);
    }
    db.exec("INSERT INTO " + table + " (" + names + ") VALUES (" + marks + ")", values);
}

void EmptyDriverTables(TestDb& db)
{
    db.truncate({"equip", "ycp", "yxp", "subsidiary", "acs_drgrdrcd"});
}

void StationRow(TestDb& db, uint32_t sta, const Columns& more)
{
    Columns columns{{"subsidiaryno", std::to_string(sta)}, {"subsidiarynm", "站" + std::to_string(sta)}};
    columns.insert(columns.end(), more.begin(), more.end());
    InsertRow(db, "subsidiary", columns);
}

// The bench reads station settings through ReadStationSettings, so a subsidiary row written before
// the rig exists decides them.
StationRig::StationRig() : bench(&farstation::ReadStationSettings)
{
    // The recorder is a singleton, so it is cleared before the hooks point at it.
    rec.clear();
    fpUpdateEquipYC = &Recorder::UpdateEquipYC;
    fpUpdateEquipYX = &Recorder::UpdateEquipYX;
    fpUpdateEquipStatus = &Recorder::UpdateEquipStatus;
    fpUpdateEquipEvent = &Recorder::UpdateEquipEvent;
    channel = std::make_unique<farstation::CCommunication>(&bench.mng);
    channel->Initialize("rig", "", "no period");  // no socket: the bench's port receives
}

StationRig::~StationRig()
{
    // The channel is destroyed while the callback pointers still lead to the recorder; only
    // afterwards are they cleared along with the recorder's status reaction, so the next test
    // starts without them.
    channel.reset();
    fpUpdateEquipYC = nullptr;
    fpUpdateEquipYX = nullptr;
    fpUpdateEquipStatus = nullptr;
    fpUpdateEquipEvent = nullptr;
    rec.setStatusReaction({});
}

farstation::CEquipBase* StationRig::Load(uint32_t equipNo)
{
    // addEquip may return null, and only a non-null equipment is initialised, alone in a
    // one-element list.
    farstation::CEquipBase* equip = farstation::addEquip(equipNo, channel.get());
    if (equip != nullptr) {
        std::vector<farstation::CEquipBase*> one{equip};
        channel->InitEquips(&one);
    }
    return equip;
}

void StationRig::Visit(int times)
{
    // The cursor is a member, so successive Visit calls carry on the same scan.
    for (int i = 0; i < times; ++i)
        channel->VisitEquip(cursor);
}

Json::Value StationRig::SimKeys(uint32_t equipNo, const std::string& prefix, int mode)
{
    return farstation_test::SimKeys(bench.sim, db, equipNo, prefix, mode);
}

Json::Value StationRig::Identity(uint32_t localEquipNo, const std::string& prefix, int mode,
                                 uint32_t offset)
{
    return IdentityRecord(bench.sim, db, localEquipNo, prefix, mode, offset);
}

void StationRig::Announce(uint32_t equipCount, const std::vector<std::pair<uint32_t, uint32_t>>& counts,
                          const std::vector<Json::Value>& records)
{
    // The announced totals are the sums of the per-slot counts, e.g. {{2,1},{3,2}} gives 5 YC and
    // 3 YX.
    uint32_t yc = 0, yx = 0;
    for (const auto& c : counts) {
        yc += c.first;
        yx += c.second;
    }
    bench.Send("sizes", J({{"equip_count", equipCount},
                           {"yc_total", yc},
                           {"yx_total", yx},
                           {"counts", Pairs(counts)}}));
    Json::Value list(Json::arrayValue);
    for (const Json::Value& r : records)
        list.append(r);
    // No first_slot is given, so the records are meant to start at slot 0.
    bench.Send("identity", J({{"equip_count", equipCount}, {"records", list}}));
}

void StationRig::Status(const std::vector<uint32_t>& states)
{
    bench.Send("status", J({{"first_slot", 0}, {"states", UIntArray(states)}}));
}

void StationRig::Values(uint32_t first, const std::vector<double>& yc, uint32_t yxFirst,
                        const std::vector<uint32_t>& yx)
{
    // Each non-empty list is sent twice so its values count as fresh; an empty list sends nothing.
    for (int i = 0; i < 2; ++i) {
        if (!yc.empty())
            bench.Send("yc", J({{"first_index", first}, {"values", Floats(yc)}}));
        if (!yx.empty())
            bench.Send("yx", J({{"first_index", yxFirst}, {"states", UIntArray(yx)}}));
    }
}

}  // namespace farstation_test
