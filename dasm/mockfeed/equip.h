// CEquip: the simulated equipment as built from an equip row. Everything it does is
// CEquipBase's; this class only reads the row and answers the protocol hooks that a
// simulator has no use for.
#pragma once

#include "equip_base.h"

namespace sql {
class ResultSet;
}

class CEquip : public CEquipBase {
public:
    using CEquipBase::CEquipBase;

    // A new equipment from the current row of an equip query (columns sta_n, equip_no,
    // equip_nm, acc_cyc, equip_addr, communication_param, communication_time_param, option);
    // built, not loaded, in communication state 4.
    static CEquip* createEquip(sql::ResultSet* row);

    // The base's loading; a failed load is retried by the link, so this reports success.
    int Initialize(sql::Connection* conn, CMsgRtn* msgs) override;

    int GetYCFromBuf(const std::string&, const std::string&, float*) override { return 0; }
    int GetYXFromBuf(const std::string&, const std::string&, unsigned char*) override { return 0; }
    int GetDataToBuf(CCommunication*, unsigned) override { return 0; }
    int GetReadBatchs() override { return 0; }
};
