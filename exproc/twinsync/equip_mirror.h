// The equipment mirror of the replication manager: one CEquip per configured equipment with
// its YC (CYCRcord) and YX (CYXRcord) records, in the order that fixes the layout both twins
// share; refreshed from the core's value callbacks, carrying the urgent marks of changed
// points, and deciding whether a configuration change touches a column it reads. The list,
// its layout and its lock are the replication manager's.
//
// Threads: every member except configRelated runs under the manager's equipment lock; the
// urgent and data-valid flags are atomics, read without it.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

class CExProcApp;
class CMsgRtn;

namespace sql {
class ResultSet;
class Statement;
}  // namespace sql

namespace twinsync {

inline constexpr uint32_t kNoPosition = 0xFFFFFFFF;

// The core's point status bits that make a value unusable.
inline constexpr uint32_t kPointMissing = 0x100;
inline constexpr uint32_t kPointInvalid = 0x200;
// The equipment status bits.
inline constexpr uint8_t kEquipCommFault = 0x20;
inline constexpr uint8_t kEquipUnknown = 0x08;

class CYCRcord {
public:
    virtual ~CYCRcord() = default;
    // The YC number of the row; 1.
    int Initialize(sql::ResultSet* row);
    // Reads the value through the core; 1 when the core's word says it is usable.
    int RenewData(uint32_t sta, uint32_t equip);

    uint32_t m_no = 0;
    float m_value = 0;
    uint32_t m_status = 0;
    uint32_t m_urgent = 0;
};

class CYXRcord {
public:
    virtual ~CYXRcord() = default;
    int Initialize(sql::ResultSet* row);
    int RenewData(uint32_t sta, uint32_t equip);

    uint32_t m_no = 0;
    uint32_t m_state = 0;  // only the low byte is replicated
    uint32_t m_status = 0;
    uint32_t m_urgent = 0;
};

// The equipment query of the mirror; a single row adds "WHERE ..." to it.
inline constexpr const char* kEquipQuery =
    "SELECT sta_n,equip_no,equip_nm,val_trait,out_of_contact,contacted,attrib,alarm_scheme,equiptype_id,"
    "equipsubtype_id FROM equip";

class CEquip {
public:
    // app: the plug-in's application (debug switch, message texts, its own events); may be null.
    explicit CEquip(const CExProcApp* app = nullptr) : m_app(app) {}
    virtual ~CEquip();
    CEquip(const CEquip&) = delete;
    CEquip& operator=(const CEquip&) = delete;

    // Loads the equipment from the current row of an equip query, its points by queries on
    // stmt; 0 for a null row (nothing changes). Database exceptions pass to the caller.
    int Initialize(sql::Statement* stmt, sql::ResultSet* row, CMsgRtn* msgs);
    void release();
    // Status and values from the core; 1 when the status is known and every value was read.
    int RenewData();
    uint32_t GetYCValues(float* out) const;
    uint32_t GetYXValues(uint8_t* out) const;
    // The record of that number (binary search) and its index, or null.
    CYCRcord* GetYCRecord(uint32_t no, int& pos) const;
    CYXRcord* GetYXRecord(uint32_t no, int& pos) const;
    // Writes the urgent record into out (room bytes free) and records what it sent in the flat
    // arrays' places of this equipment; the 32-bit words written, 0 for none. more: marked
    // entries were left for a later record.
    int PackUrgentData(uint8_t* out, int room, int& more, uint8_t* statusOut, float* ycOut, uint8_t* yxOut);
    void ClearUrgentData();
    // Whether a configuration change (its JSON list) touches a column the mirror reads.
    static bool configRelated(const std::string& items);

    uint32_t m_sta = 0;
    uint32_t m_equip = 0;
    uint8_t m_status = 0;
    std::vector<CYCRcord*> m_yc;
    std::vector<CYXRcord*> m_yx;
    uint32_t m_pos = kNoPosition;
    uint32_t m_ycBase = kNoPosition;
    uint32_t m_yxBase = kNoPosition;
    std::atomic<uint32_t> m_urgentEquip{0};
    std::atomic<uint32_t> m_urgentYC{0};
    std::atomic<uint32_t> m_urgentYX{0};
    std::atomic<uint32_t> m_dataValid{0};
    uint32_t m_reported = 0;

private:
    // A value of a healthy equipment cannot be read: reported once per load (debug on), and
    // the equipment counts as out of contact.
    void Unreadable(int msgId, uint32_t point, bool& ok);

    const CExProcApp* m_app;
};

}  // namespace twinsync
