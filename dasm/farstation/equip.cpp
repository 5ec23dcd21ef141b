// CEquip: the row reader and the equipment's own command entry (equip.h).
#include "equip.h"

#include "common/event_item.h"

#include <cppconn/resultset.h>
#include <json/json.h>

#include <memory>

namespace farstation {

CEquip::CEquip(const EquipRow& row) : CEquipBase(row)
{
    m_debug = OptionDebug(row.option);
}

EquipRow CEquip::ReadRow(const sql::ResultSet& rs)
{
    EquipRow row;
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

int CEquip::SetParm(CCommunication*, const std::string&, const std::string&, const std::string&)
{
    // "AsSyn" with "UpdateMember" or "UpdatePermit" travels through the command relay, which
    // this driver does not have yet.
    return 0;
}

}  // namespace farstation
