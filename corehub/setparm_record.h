// CSetParmRecord: one configured command of an equipment (one row of table setparm): the
// record, its loading, its bindings to the points it drives, matching an executed command to
// it, its command event and the command item an event or the watch carries. Building the
// value to send from its template is CEquip's (command_template.cpp).
// Threads: read-only after loading (written under the exclusive equipment lock), so any thread
// may use it while its equipment is loaded.
#pragma once

#include <cstdint>
#include <string>

namespace sql {
class ResultSet;
}
class CYCRcord;
class CYXRcord;
class CEquip;
class CSetParmItem;

// The columns of one setparm row, as read (not yet trimmed or split).
struct SetParmRow {
    uint32_t sta_n = 0;
    uint32_t equip_no = 0;
    uint32_t set_no = 0;
    std::string set_nm;
    std::string set_type;
    std::string main_instruction;
    std::string minor_instruction;
    bool record = true;
    std::string action;
    std::string value;
    uint32_t reactive_time = 8;

    static SetParmRow FromRow(sql::ResultSet* row);
};

class CSetParmRecord {
public:
    CSetParmRecord() = default;
    virtual ~CSetParmRecord() = default;

    // Reads the row: set_type upper-cased; main, minor and value trimmed; for type "X" the
    // action split at "/" into the texts of state 1 and state 0 (only when that gives exactly
    // two parts). Always true.
    bool Initialize(sql::ResultSet* row);
    bool Initialize(const SetParmRow& row);

    uint32_t StaNo() const { return m_sta; }
    uint32_t EquipNo() const { return m_equip; }
    uint32_t SetNo() const { return m_setNo; }
    const std::string& Name() const { return m_name; }
    const std::string& Type() const { return m_type; }
    std::string GetMainInstr() const { return m_main; }
    std::string GetMinorInstr() const { return m_minor; }
    std::string GetValue() const { return m_value; }
    const std::string& ActionR() const { return m_actionR; }
    const std::string& ActionD() const { return m_actionD; }
    const std::string& Action() const { return m_action; }
    uint32_t ReactiveTime() const { return m_reactiveTime; }
    bool isTypeYC() const { return m_type == "C"; }
    bool isTypeYX() const { return m_type == "X"; }
    bool BeEvtRcd() const { return m_record; }
    void SetWorkOn(CYCRcord* yc) { m_yc = yc; }
    void SetWorkOn(CYXRcord* yx) { m_yx = yx; }
    CYCRcord* GetWorkOnYC() const { return m_yc; }
    CYXRcord* GetWorkOnYX() const { return m_yx; }
    // 0 when n is this command number, 1 when n is smaller, -1 when larger.
    int CompareSetParmRecord(uint32_t n) const { return n == m_setNo ? 0 : (n < m_setNo ? 1 : -1); }

    // "P<station>_<equipment>_<set_no>" of the equipment, or "P<set_no>" without one.
    std::string GetEventIdentif(const CEquip* equip) const;
    // Whether this record is the one an executed command came from (letter case ignored):
    // for types "X" and "E" with a value and a template all three must match, else main and
    // minor.
    bool Is(const std::string& main, const std::string& minor, const std::string& value) const;
    // The text of the command event for value.
    std::string GetEvent(const std::string& value) const;
    // Queues the command event (one setevt row) for user; 0 when its text is empty.
    int RecSetParm(uint32_t station, uint32_t equip, const std::string& user, const std::string& value) const;
    // The command as a new item (the caller owns it) for an event or the watch.
    CSetParmItem* ComposeSetParmItem(const std::string& value) const;

private:
    uint32_t m_sta = 0;
    uint32_t m_equip = 0;
    uint32_t m_setNo = 0;
    std::string m_name;
    std::string m_type;
    std::string m_main;
    std::string m_minor;
    bool m_record = true;
    std::string m_actionR;
    std::string m_actionD;
    std::string m_action;
    std::string m_value;
    uint32_t m_reactiveTime = 8;
    CYXRcord* m_yx = nullptr;  // the equipment's, not owned
    CYCRcord* m_yc = nullptr;
};
