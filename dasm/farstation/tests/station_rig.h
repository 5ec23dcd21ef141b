// What the driver's database tests share: rows of the driver's tables written column by
// column and read back as the station simulator's JSON; and StationRig, a station link
// (LinkBench: station 7 on a real UDP port, the hand-moved clock, settings read from
// `subsidiary`) with one channel without a socket whose equipment the test loads from the
// private database and visits one at a time, the core's callbacks recorded (Recorder).
#pragma once

#include <json/json.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "communication.h"
#include "driver_recorder.h"
#include "equip_base.h"
#include "link_bench.h"
#include "station_sim_rows.h"
#include "testsupport.h"

namespace farstation_test {

using Columns = std::vector<std::pair<std::string, std::string>>;

// base with the columns of more: a column of both takes more's value, the rest are added.
Columns Merged(Columns base, const Columns& more);
// INSERT of the given columns (values bound as text).
void InsertRow(kel::test::TestDb& db, const std::string& table, const Columns& columns);
// Empties the tables the driver reads.
void EmptyDriverTables(kel::test::TestDb& db);
// A subsidiary row for station sta.
void StationRow(kel::test::TestDb& db, uint32_t sta, const Columns& more = {});

class StationRig {
public:
    // The station's settings are read from its subsidiary row when the rig is made.
    StationRig();
    ~StationRig();

    // Reads the equip row (station 1) onto the channel and initialises it; null when it
    // could not be read.
    farstation::CEquipBase* Load(uint32_t equipNo);
    // Visits of the scan pass, as the scan thread makes them.
    void Visit(int times = 1);

    // The simulator's keys of the equipment from its rows in the database.
    Json::Value SimKeys(uint32_t equipNo, const std::string& prefix, int mode);
    // The simulator's keys of a local equipment from its rows in the database.
Json::Value SimKeys(StationSimPeer& sim, kel::test::TestDb& db, uint32_t equipNo,
                    const std::string& prefix, int mode);
// The identity record the station sends for a local equipment: its number less the
    // station's offset, the simulator's keys and the point counts of its rows.
    Json::Value Identity(uint32_t localEquipNo, const std::string& prefix = "", int mode = 1,
                         uint32_t offset = 0);
    // Sizes (type 0) with per-slot {YC, YX} counts and identity records (type 7) from slot
    // 0, announcing equipCount equipment.
    void Announce(uint32_t equipCount, const std::vector<std::pair<uint32_t, uint32_t>>& counts,
                  const std::vector<Json::Value>& records);
    // One status byte per slot from slot 0 (type 1).
    void Status(const std::vector<uint32_t>& states);
    // YC values from index first (type 2), YX states likewise (type 3); sent twice, so they
    // count as fresh.
    void Values(uint32_t first, const std::vector<double>& yc, uint32_t yxFirst,
                const std::vector<uint32_t>& yx);

    kel::test::TestDb db;
    LinkBench bench;
    std::unique_ptr<farstation::CCommunication> channel;
    farstation::CCommunication::ScanCursor cursor;
    kel::test::Recorder& rec = kel::test::Recorder::instance();
};

}  // namespace farstation_test
