// CEquip: the only kind of remote-station equipment (CEquipBase, equip_base.h) with its three
// agreement flags and the refresh (equip_refresh.cpp), built from an equip row by createEquip
// (equip.cpp). Threads as CEquipBase.
#pragma once

#include "equip_base.h"

namespace farstation {

class CEquip : public CEquipBase {
public:
    explicit CEquip(const EquipRow& row);

    // A new equipment from the current row of an equipment statement (the columns of
    // EquipRow; `option` JSON whose boolean "debug" switches debug output on). The caller
    // owns it. Column errors propagate as the connector's exception.
    static CEquip* createEquip(sql::ResultSet* row);
    // The columns of the current row.
    static EquipRow ReadRow(const sql::ResultSet& row);
    // "debug" of the option text when it is a JSON object holding the boolean true.
    static bool OptionDebug(const std::string& option);

    // "AsSyn" (any case) with "UpdateMember" or "UpdatePermit" (any case, whole) sends that
    // access-control pack to the equipment's station through the command relay: 1 when it
    // was handed over. Without the station or a relay, and for every other command, 0.
    int SetParm(CCommunication* channel, const std::string& main, const std::string& minor,
                const std::string& value) override;
    // The access-control packs (access_sync.h) for this equipment in its station's numbering,
    // read through the module's pool; without a connection only "command" and "equip_no".
    std::string GetACSDeptMemPack(int eqpnoinc) const;
    std::string GetACSPermitPack(int eqpnoinc) const;
    void RefreshData(CCommunication* channel) override;
    void SetYCMatching(int ok, unsigned announced) override;
    void SetYXMatching(int ok, unsigned announced) override;
    void SetCfgMatching(int ok) override;
    int GetYCMatching() const override { return m_ycMatching; }
    int GetYXMatching() const override { return m_yxMatching; }
    int GetCfgMatching() const override { return m_cfgMatching; }

private:
    // One flag's fall raises its message once; its rise lowers the report's 0x10 bit.
    void SetMatching(uint32_t& flag, int ok, int message, unsigned announced, size_t local);

    uint32_t m_ycMatching = 1;
    uint32_t m_yxMatching = 1;
    uint32_t m_cfgMatching = 1;
};

}  // namespace farstation
