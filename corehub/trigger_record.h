// CTriggerRecord: one linkage rule (one row of table triggers) and CTriggerPtrArray, the list
// through which a point or an equipment fires its rules. This file holds what loading needs:
// reading the row, the kind tests, binding to a command record, and the lists. Running a rule
// (Exec) belongs to the command side.
// Threads: rules and lists change only while equipment load (exclusive equipment lock); they
// are walked on the thread that fires them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sql {
class ResultSet;
}
class CSetParmRecord;
class CSetParmItem;

// The nine columns of one triggers row.
struct TriggerRow {
    uint32_t sta_n = 0;
    uint32_t iequip_no = 0;
    uint32_t iycyx_no = 0;
    std::string iycyx_type = "X";
    int32_t delay = 0;  // milliseconds
    uint32_t oequip_no = 0;
    uint32_t oycyx_no = 0;
    std::string oycyx_type = "X";
    std::string value;

    static TriggerRow FromRow(sql::ResultSet* row);
};

class CTriggerRecord {
public:
    CTriggerRecord() = default;
    virtual ~CTriggerRecord() = default;

    // Reads the nine columns of the current row; true.
    bool Initialize(sql::ResultSet* row);
    bool Initialize(const TriggerRow& row);

    // Input kinds are case-sensitive: "C"/"c" a YC's alarm/restore, "X"/"x" a YX's,
    // "E"/"e" the equipment's communication failure/restore, "S"/"s" its alarm status bit.
    bool IsTypeYC() const { return m_row.iycyx_type == "C" || m_row.iycyx_type == "c"; }
    bool IsTypeYX() const { return m_row.iycyx_type == "X" || m_row.iycyx_type == "x"; }
    bool IsTypeEquip() const
    {
        const std::string& k = m_row.iycyx_type;
        return k == "E" || k == "e" || k == "S" || k == "s";
    }
    bool IsYCAlmProc() const { return m_row.iycyx_type == "C"; }
    bool IsYCRstProc() const { return m_row.iycyx_type == "c"; }
    bool IsYXAlmProc() const { return m_row.iycyx_type == "X"; }
    bool IsYXRstProc() const { return m_row.iycyx_type == "x"; }
    bool IsEqpAlmProc() const { return m_row.iycyx_type == "E"; }
    bool IsEqpRstProc() const { return m_row.iycyx_type == "e"; }
    bool IsEqpStatAlmProc() const { return m_row.iycyx_type == "S"; }
    bool IsEqpStatRstProc() const { return m_row.iycyx_type == "s"; }
    bool IsOTypeYC() const { return m_row.oycyx_type == "C"; }
    bool IsOTypeYX() const { return m_row.oycyx_type == "X"; }
    bool IsOTypeEquip() const { return m_row.oycyx_type == "E"; }

    const std::string& InputKind() const { return m_row.iycyx_type; }
    uint32_t StaNo() const { return m_row.sta_n; }
    uint32_t YCYXNo() const { return m_row.iycyx_no; }
    uint32_t oEquipNo() const { return m_row.oequip_no; }
    uint32_t oYCYXNo() const { return m_row.oycyx_no; }
    int32_t Delay() const { return m_row.delay; }
    std::string value() const { return m_row.value; }
    void SetSetParm(CSetParmRecord* record) { m_setParm = record; }
    CSetParmRecord* GetSetParm() const { return m_setParm; }

    // The bound command as a new item for an event (the caller owns it), or null unbound.
    CSetParmItem* ComposeSetParmItem(const std::string& expected) const;
    // Sends the rule's command (command side).
    void Exec();

private:
    TriggerRow m_row;
    CSetParmRecord* m_setParm = nullptr;  // the equipment's, not owned
};

// A list of rules (not owned) that grows two entries at a time; a rule is held once.
class CTriggerPtrArray {
public:
    CTriggerPtrArray() = default;
    virtual ~CTriggerPtrArray();
    CTriggerPtrArray(const CTriggerPtrArray&) = delete;
    CTriggerPtrArray& operator=(const CTriggerPtrArray&) = delete;

    // Non-zero; a rule already held is not added again.
    int AddTrigger(CTriggerRecord* rule);
    // Exec of every rule, in list order.
    void Exec() const;
    // Every rule's non-null item appended to list (its owner then owns them); the count added.
    unsigned ComposeSetParmItem(std::vector<CSetParmItem*>& list, const std::string& expected) const;

    uint32_t Count() const { return m_count; }
    CTriggerRecord* At(uint32_t i) const { return i < m_count ? m_rules[i] : nullptr; }

private:
    uint32_t m_count = 0;
    uint32_t m_capacity = 0;
    CTriggerRecord** m_rules = nullptr;
};
