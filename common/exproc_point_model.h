// The equipment and point model that the report processors keep of their own (exproc::CEquip
// with its CYCRcord and CYXRcord), read from equip, ycp and yxp, and the small rules on it that
// both report processors use: a YC value's limit text and a YX state's alarm. Values and states
// themselves always come from the core (common/exproc_callbacks.h); what a report does with
// them is each processor's own. The texts every record names live once in a CTextPool.
// Threads: loaded under the processor's entry lock; read-only afterwards.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class CMsgRtn;

namespace exproc {

// The texts of one loaded model, each distinct text kept once (a station's points repeat the
// same names and limit texts equipment after equipment). A record names a text by the offset
// Add gave. Built on one thread, then only read.
class CTextPool {
public:
    using Ref = uint32_t;

    // The offset of text, appended when the pool does not hold it yet. Throws
    // std::length_error past 4 GiB of texts.
    Ref Add(std::string_view text);
    std::string_view Get(Ref ref) const;
    // Drops the look-up table used while adding and the spare room; Add still works after it
    // (rebuilding the table), but a loaded model has no more to add.
    void Seal();
    // Distinct texts held.
    size_t Count() const { return m_count; }

private:
    void Rehash(size_t slots);
    size_t Slot(std::string_view text) const;

    std::string m_bytes;            // each text: its length in 4 bytes, then its bytes
    std::vector<uint32_t> m_slots;  // open addressing over offsets + 1; 0 is a free slot
    size_t m_count = 0;
};

using TextRef = CTextPool::Ref;

// One YC point: a fixed record of 44 bytes, its texts in the model's pool.
class CYCRcord {
public:
    unsigned no = 0;
    TextRef name = 0;
    float valMin = 0;
    float valMax = 0;
    float precision = 0.1f;
    uint32_t valTrait = 0;
    uint32_t alarmScheme = 0;
    TextRef outminEvt = 0;
    TextRef outmaxEvt = 0;
    unsigned setNo = 0;
    uint8_t lvlLevel = 0;

    float Prec() const { return precision; }
    // The limit text of value v: with val_trait bit value 1 (alarm inside the range) v below
    // the upper limit gives outmax_evt, else v above the lower limit outmin_evt; without it v
    // above the upper limit gives outmax_evt, else v below the lower limit outmin_evt; in all
    // other cases none (the caller's normal text).
    const TextRef* GetAlarmMsg(float v) const;
};

// One YX point: a fixed record of 40 bytes, its texts in the model's pool.
class CYXRcord {
public:
    unsigned no = 0;
    TextRef name = 0;
    uint32_t inversion = 0;
    uint32_t alarmScheme = 0;
    uint32_t levelD = 0;  // level of state 0
    uint32_t levelR = 0;  // level of state 1
    TextRef evt01 = 0;
    TextRef evt10 = 0;
    unsigned setNoR = 0;
    unsigned setNoD = 0;

    // evt_01 for a state other than 0, evt_10 for 0.
    TextRef GetStateExpr(int state) const { return state != 0 ? evt01 : evt10; }
    // The low byte of state in alarm: never when both levels are 0; a state other than 0 when
    // level_d is below level_r; state 0 when level_r is below level_d.
    bool IsAlarmState(int state) const;
};

class CEquip {
public:
    // texts: the pool the records' texts are added to; shared by every equipment of a model.
    explicit CEquip(std::shared_ptr<CTextPool> texts) : m_texts(std::move(texts)) {}

    unsigned sta = 0;
    unsigned no = 0;
    std::string name;
    std::string outOfContact;
    std::string contacted;
    std::vector<CYCRcord> ycs;  // by yc_no, one contiguous array
    std::vector<CYXRcord> yxs;  // by yx_no
    uint32_t reportScheme = 0;  // OR of every point's alarm_scheme

    std::string_view Text(TextRef ref) const { return m_texts->Get(ref); }
    TextRef AddText(std::string_view text) { return m_texts->Add(text); }

    // The record of point n (binary search), or none; of two records with one number, the one
    // appended first.
    const CYCRcord* GetYC(unsigned n) const;
    const CYXRcord* GetYX(unsigned n) const;

    // Appends a record (its texts already added through AddText).
    void AddYC(const CYCRcord& yc);
    void AddYX(const CYXRcord& yx);
    // Puts the records in number order (a stable sort, only when they came out of order) and
    // gives back the arrays' spare room. Called once all records are appended.
    void Seal();

private:
    std::shared_ptr<CTextPool> m_texts;
};

// Every row of equip (by sta_n, equip_no) with its ycp and yxp rows (by number), appended to
// out in that order, on a connection borrowed from the module's pool client (8000 ms); station
// and equipment numbers are bound. Stops at the first equipment whose points cannot be read:
// it stays in out, the error is printed (with unit) and, with rtn, "\"<proc name>\": Error
// Read YCP(EquipNo=n), <text>" (or YXP) added. 0, or -1 without an application object, pool
// client or connection, when the equip query failed or an equipment failed.
int LoadEquipModel(const char* unit, CMsgRtn* rtn, std::vector<std::unique_ptr<CEquip>>& out);

}  // namespace exproc
