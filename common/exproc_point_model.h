// The equipment and point model that the report processors keep of their own (exproc::CEquip
// with its CYCRcord and CYXRcord), read from equip, ycp and yxp, and the small rules on it that
// both report processors use: a YC value's limit text and a YX state's alarm. Values and states
// themselves always come from the core (common/exproc_callbacks.h); what a report does with
// them is each processor's own.
// Threads: loaded under the processor's entry lock; read-only afterwards.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class CMsgRtn;

namespace exproc {

class CYCRcord {
public:
    unsigned no = 0;
    std::string name;
    float valMin = 0;
    float valMax = 0;
    float precision = 0.1f;
    uint32_t valTrait = 0;
    uint8_t lvlLevel = 0;
    uint32_t alarmScheme = 0;
    std::string outminEvt;
    std::string outmaxEvt;
    unsigned setNo = 0;

    float Prec() const { return precision; }
    // The limit text of value v: with val_trait bit value 1 (alarm inside the range) v below
    // the upper limit gives outmax_evt, else v above the lower limit outmin_evt; without it v
    // above the upper limit gives outmax_evt, else v below the lower limit outmin_evt; in all
    // other cases normal.
    std::string GetAlarmMsg(float v, const std::string& normal) const;
};

class CYXRcord {
public:
    unsigned no = 0;
    std::string name;
    uint32_t inversion = 0;
    uint32_t alarmScheme = 0;
    uint32_t levelD = 0;  // level of state 0
    uint32_t levelR = 0;  // level of state 1
    std::string evt01;
    std::string evt10;
    unsigned setNoR = 0;
    unsigned setNoD = 0;

    // evt_01 for a state other than 0, evt_10 for 0.
    const std::string& GetStateExpr(int state) const { return state != 0 ? evt01 : evt10; }
    // The low byte of state in alarm: never when both levels are 0; a state other than 0 when
    // level_d is below level_r; state 0 when level_r is below level_d.
    bool IsAlarmState(int state) const;
};

class CEquip {
public:
    unsigned sta = 0;
    unsigned no = 0;
    std::string name;
    std::string outOfContact;
    std::string contacted;
    std::vector<std::unique_ptr<CYCRcord>> ycs;  // by yc_no
    std::vector<std::unique_ptr<CYXRcord>> yxs;  // by yx_no
    uint32_t reportScheme = 0;                   // OR of every point's alarm_scheme

    const CYCRcord* GetYC(unsigned n) const;
    const CYXRcord* GetYX(unsigned n) const;

    // Appends the records and indexes them.
    void AddYC(std::unique_ptr<CYCRcord> yc);
    void AddYX(std::unique_ptr<CYXRcord> yx);

private:
    std::map<unsigned, const CYCRcord*> m_ycByNo;
    std::map<unsigned, const CYXRcord*> m_yxByNo;
};

// Every row of equip (by sta_n, equip_no) with its ycp and yxp rows (by number), appended to
// out in that order, on a connection borrowed from the module's pool client (8000 ms); station
// and equipment numbers are bound. Stops at the first equipment whose points cannot be read:
// it stays in out, the error is printed (with unit) and, with rtn, "\"<proc name>\": Error
// Read YCP(EquipNo=n), <text>" (or YXP) added. 0, or -1 without an application object, pool
// client or connection, when the equip query failed or an equipment failed.
int LoadEquipModel(const char* unit, CMsgRtn* rtn, std::vector<std::unique_ptr<CEquip>>& out);

}  // namespace exproc
