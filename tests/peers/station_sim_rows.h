// The station simulator's view of an equipment's configuration: its equip, ycp and yxp rows
// in the private database as the simulator's "keys" command takes them (every column as
// text), the keys the simulator computes over them, and the identity record a station sends
// for the equipment. For the driver's tests and the gateway's end-to-end tests.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <string>

#include "station_sim_peer.h"
#include "testsupport.h"

namespace farstation_test {

// The rows of local equipment equipNo of station 1 that the keys cover.
Json::Value EquipJson(kel::test::TestDb& db, uint32_t equipNo);
Json::Value YCRowsJson(kel::test::TestDb& db, uint32_t equipNo);
Json::Value YXRowsJson(kel::test::TestDb& db, uint32_t equipNo);

// The simulator's keys of a local equipment from its rows in the database; mode 0 is a
// station without synchronisation mode.
Json::Value SimKeys(StationSimPeer& sim, kel::test::TestDb& db, uint32_t equipNo,
                    const std::string& prefix, int mode);
// The identity record the station sends for a local equipment: its number less the
// station's offset, the simulator's keys over the equipment's rows and their point counts.
Json::Value IdentityRecord(StationSimPeer& sim, kel::test::TestDb& db, uint32_t localEquipNo,
                           const std::string& prefix = "", int mode = 1, uint32_t offset = 0);

}  // namespace farstation_test
