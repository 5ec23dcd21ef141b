// The access-control packs a door controller's station gets on the local command "AsSyn":
// the departments with their members ("UpdateMember") and the groups with their door permits
// ("UpdatePermit"), read from the acs_ tables as compact JSON. Sending them through the command
// relay is CEquip::SetParm (equip.cpp) and CStationServices::SendCmdPack (station_services.h).
// Members keep their `pwd`: the door controllers check it at the door.
#pragma once

#include <cstdint>
#include <string>

#include "cfg_upload_sql.h"

namespace sql {
class Connection;
}

namespace farstation {

// {"command":"UpdateMember","equip_no":n[,"depts":[{..,"members":[..]}]]}: departments by
// dept_id, each with its members by card_id; arrays only when not empty. A database error is
// logged and the pack holds what was read before it; without a connection (null) it holds
// "command" and "equip_no" only.
std::string ACSDeptMemPack(sql::Connection* conn, const EscapeId& escapeId, uint32_t stationEquipNo);
// {"command":"UpdatePermit","equip_no":n[,"groups":[{..,"permits":[..]}]]}: groups by group_id,
// each with its permits by (equip_no, door_id, permit_id), whose equip_no is the station's
// (the local one less equipNoOffset).
std::string ACSPermitPack(sql::Connection* conn, const EscapeId& escapeId, uint32_t stationEquipNo,
                          int32_t equipNoOffset);

}  // namespace farstation
