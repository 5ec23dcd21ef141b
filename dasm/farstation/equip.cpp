// CEquip: the row reader and the equipment's own command entry, "AsSyn", with the
// access-control packs it sends (equip.h; the packs' reading is access_sync.cpp).
#include "equip.h"

#include "access_sync.h"
#include "common/db_borrow.h"
#include "common/event_item.h"
#include "common/module_frame.h"
#include "common/string_util.h"
#include "remote_station.h"
#include "remote_station_mng.h"

#include <cppconn/resultset.h>
#include <json/json.h>

#include <memory>

namespace farstation {

CEquip::CEquip(const EquipRow& row) : CEquipBase(row)
{
    // Debug is on only when option is a JSON object whose "debug" is the boolean true; a string
    // "true" or the number 1 leave it off.
    m_debug = OptionDebug(row.option);
}

EquipRow CEquip::ReadRow(const sql::ResultSet& rs)
{
    EquipRow row;
    // Columns are read by label, so the order of the select list does not matter.
    row.staNo = rs.getUInt("sta_n");
    row.equipNo = rs.getUInt("equip_no");
    row.equipNm = rs.getString("equip_nm");
    row.accCyc = rs.getInt("acc_cyc");
    row.remoteAddr = rs.getString("remote_addr");
    row.equipAddr = rs.getString("equip_addr");
    row.commParam = rs.getString("communication_param");
    row.commTimeParam = rs.getString("communication_time_param");
    row.option = rs.getString("option");
    row.valTrait = rs.getUInt("val_trait");
    row.procAdvice = rs.getString("proc_advice");
    row.outOfContact = rs.getString("out_of_contact");
    row.contacted = rs.getString("contacted");
    row.attrib = rs.getUInt("attrib");
    row.alarmScheme = rs.getUInt("alarm_scheme");
    row.equipTypeId = rs.getUInt("equiptype_id");
    row.equipSubtypeId = rs.getUInt("equipsubtype_id");
    return row;
}

CEquip* CEquip::createEquip(sql::ResultSet* row)
{
    // The caller gets the only pointer to the new object; rs must already be on a row.
    return new CEquip(ReadRow(*row));
}

bool CEquip::OptionDebug(const std::string& option)
{
    Json::Value v;
    if (!ParseJsonText(option, v) || !v.isObject())
        return false;
    const Json::Value& debug = v["debug"];
    return debug.isBool() && debug.asBool();
}

int CEquip::SetParm(CCommunication*, const std::string& main, const std::string& minor,
                    const std::string&)
{
    // Main is compared case-insensitively. Any other main, or a missing station manager, returns 0
    // and sends nothing.
    if (!iequals(main, "AsSyn") || m_stations == nullptr)
        return 0;
    // UpdateMember selects the department-member pack and UpdatePermit the permit pack; any other
    // minor returns 0.
    const bool members = iequals(minor, "UpdateMember");
    if (!members && !iequals(minor, "UpdatePermit"))
        return 0;
    std::shared_ptr<CRemoteStation> station = m_stations->GetStation(m_remoteStaNo, false);
    if (!station)
        return 0;
    // Packs carry the station's own equipment numbers, so the station's offset is needed to
    // convert them.
    const int offset = station->Settings().equipNoOffset;
    const std::string pack = members ? GetACSDeptMemPack(offset) : GetACSPermitPack(offset);
    // Returns what SendCmdPack returns.
    return m_stations->Services()->SendCmdPack(station, pack, {});
}

namespace {

constexpr int kPackConnTimeoutMs = 8000;

EscapeId EscapeOf(CDbhold* hold)
{
    // Holds the pool pointer, which stays valid while the borrowed connection lives in the same
    // call.
    return [hold](const std::string& id) { return hold->escapeId(id); };
}

}  // namespace

std::string CEquip::GetACSDeptMemPack(int eqpnoinc) const
{
    CBorrowedConnection conn(getDbHold(), kPackConnTimeoutMs);
    // Local 1005 with offset 1000 builds the pack for station equipment 5.
    return ACSDeptMemPack(conn.get(), EscapeOf(conn.hold()),
                          m_equipNo - static_cast<uint32_t>(eqpnoinc));
}

std::string CEquip::GetACSPermitPack(int eqpnoinc) const
{
    CBorrowedConnection conn(getDbHold(), kPackConnTimeoutMs);
    // Unlike the member pack, the permit pack also receives the offset itself.
    return ACSPermitPack(conn.get(), EscapeOf(conn.hold()),
                         m_equipNo - static_cast<uint32_t>(eqpnoinc), eqpnoinc);
}

}  // namespace farstation
