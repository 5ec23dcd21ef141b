// CEquip: building a simulated equipment from its equip row.
#include "equip.h"

#include <cppconn/resultset.h>

// Builds a CEquip from the current equip row by reading each column by name, and loads it through
// CEquipBase::Initialize.
CEquip* CEquip::createEquip(sql::ResultSet* row)
{
    return new CEquip(row->getUInt("sta_n"), row->getUInt("equip_no"), row->getString("equip_nm"),
                      row->getInt("acc_cyc"), row->getString("equip_addr"),
                      row->getString("communication_param"),
                      row->getString("communication_time_param"), row->getString("option"));
}

int CEquip::Initialize(sql::Connection* conn, CMsgRtn* msgs)
{
    // The base's return value is dropped. A null connection or a database error therefore still
    // yields 1 here.
    CEquipBase::Initialize(conn, msgs);
    return 1;
}
