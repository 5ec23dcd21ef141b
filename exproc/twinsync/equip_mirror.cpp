// The equipment mirror (equip_mirror.h): loading from the database, refreshing from the core,
// the urgent record and the relevance of configuration changes. The layout that sets the
// position fields and the replication datagrams that carry the records are the replication
// manager's.
#include "equip_mirror.h"

#include <cppconn/resultset.h>
#include <cppconn/statement.h>
#include <json/json.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "common/exproc_app.h"
#include "common/exproc_callbacks.h"
#include "pair_messages.h"

namespace twinsync {

namespace {

// Writes v least significant byte first and advances out by 4; e.g. 0x01020304 goes out as 04 03
// 02 01.
void PutU32(uint8_t*& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        *out++ = static_cast<uint8_t>(v >> (8 * i));
}

// A value is usable only when the core's word has neither 0x100 nor 0x200 set; e.g. 0x300 and
// 0x100 fail, 0x1 passes.
bool Usable(uint32_t word)
{
    return (word & (kPointMissing | kPointInvalid)) == 0;
}

// Loads the records of one point query: a record per row, in the query's order.
template <class Record>
void LoadRecords(sql::Statement* stmt, const std::string& query, std::vector<Record*>& into)
{
    // The new records are appended to into, and whoever owns into must delete them (CEquip does so
    // in release). A null result set leaves into as it was.
    std::unique_ptr<sql::ResultSet> rs(stmt->executeQuery(query));
    if (!rs)
        return;
    while (rs->next()) {
        into.push_back(new Record);
        into.back()->Initialize(rs.get());
    }
    rs->close();
}

// The binary search needs the list sorted ascending by m_no, which the ORDER BY of the point
// queries gives. An empty list or a null first entry yields null, and pos is written only when the
// number is found.
template <class Record>
Record* FindRecord(const std::vector<Record*>& list, uint32_t no, int& pos)
{
    if (list.empty() || list.front() == nullptr)
        return nullptr;
    auto it = std::lower_bound(list.begin(), list.end(), no, [](const Record* r, uint32_t n) { return r->m_no < n; });
    if (it == list.end() || (*it)->m_no != no)
        return nullptr;
    pos = static_cast<int>(it - list.begin());
    return *it;
}

// The columns the mirror reads, per kind of row.
const char* const kEquipColumns[] = {"equip_no", "equip_nm", "out_of_contact", "contacted", "val_trait",
                                     "attrib", "alarm_scheme", "equiptype_id", "equipsubtype_id"};
const char* const kYCColumns[] = {"yc_no", "yc_nm", "val_min", "val_max", "restore_min", "restore_max",
                                  "precision", "val_trait", "lvl_level", "alarm_scheme", "outmin_evt",
                                  "outmax_evt", "alarm_acceptable_time", "restore_acceptable_time",
                                  "alarm_repeat_time", "proc_advice", "curve_rcd", "safe_bgn", "safe_end",
                                  "set_no"};
const char* const kYXColumns[] = {"yx_no", "yx_nm", "inversion", "val_trait", "level_d", "level_r",
                                  "alarm_scheme", "evt_01", "evt_10", "alarm_acceptable_time",
                                  "restore_acceptable_time", "alarm_repeat_time", "proc_advice_r",
                                  "proc_advice_d", "safe_bgn", "safe_end", "set_no_r", "set_no_d"};

// True when update names at least one listed column with a non-null value; a column present but
// null counts as untouched.
template <size_t N>
bool AnySet(const Json::Value& update, const char* const (&columns)[N])
{
    for (const char* c : columns)
        if (update.isMember(c) && !update[c].isNull())
            return true;
    return false;
}

}  // namespace

int CYCRcord::Initialize(sql::ResultSet* row)
{
    m_no = row->getUInt("yc_no");
    return 1;
}

// The status word is stored even when it marks the value unusable, but the value only on success,
// so the last usable value stays in m_value.
int CYCRcord::RenewData(uint32_t sta, uint32_t equip)
{
    if (exproc::fpUpGetYCValue == nullptr)
        return 0;
    float value = 0;
    m_status = static_cast<uint32_t>(exproc::fpUpGetYCValue(sta, equip, m_no, value));
    if (!Usable(m_status))
        return 0;
    m_value = value;
    return 1;
}

int CYXRcord::Initialize(sql::ResultSet* row)
{
    m_no = row->getUInt("yx_no");
    return 1;
}

int CYXRcord::RenewData(uint32_t sta, uint32_t equip)
{
    if (exproc::fpUpGetYXStatus == nullptr)
        return 0;
    int state = 1;
    m_status = static_cast<uint32_t>(exproc::fpUpGetYXStatus(sta, equip, m_no, state));
    if (!Usable(m_status))
        return 0;
    m_state = static_cast<uint32_t>(state);
    return 1;
}

CEquip::~CEquip()
{
    release();
}

void CEquip::release()
{
    // Each record is deleted before the vectors are cleared, since the vectors hold raw owning
    // pointers.
    for (CYCRcord* r : m_yc)
        delete r;
    for (CYXRcord* r : m_yx)
        delete r;
    m_yc.clear();
    m_yx.clear();
}

int CEquip::Initialize(sql::Statement* stmt, sql::ResultSet* row, CMsgRtn*)
{
    if (row == nullptr)
        return 0;
    // Old records go first so a reload does not append a second copy. Resetting m_reported lets
    // the unreadable event be raised once more for this load, and m_dataValid stays 0 until a
    // successful RenewData.
    release();
    m_reported = 0;
    m_dataValid = 0;
    m_sta = row->getUInt("sta_n");
    m_equip = row->getUInt("equip_no");

    // The column name precision is a reserved word in MySQL, so it is escaped through the
    // application, or backquoted when there is none.
    const std::string precision = m_app != nullptr ? m_app->escapeId("precision") : "`precision`";
    char query[1024];
    std::snprintf(query, sizeof query,
                  "SELECT yc_no,yc_nm,val_min,val_max,%s,val_trait,lvl_level,alarm_scheme,outmin_evt,outmax_evt,"
                  "restore_min,restore_max,alarm_acceptable_time,restore_acceptable_time,alarm_repeat_time,curve_rcd,"
                  "proc_advice,safe_bgn,safe_end,set_no FROM ycp WHERE sta_n=%u and equip_no=%u ORDER BY yc_no",
                  precision.c_str(), m_sta, m_equip);
    // The ORDER BY yields ascending point numbers, which FindRecord's binary search and the index
    // i used in PackUrgentData rely on.
    LoadRecords(stmt, query, m_yc);
    std::snprintf(query, sizeof query,
                  "SELECT yx_no,yx_nm,inversion,val_trait,level_d,level_r,alarm_scheme,evt_01,evt_10,set_no_r,set_no_d,"
                  "alarm_acceptable_time,restore_acceptable_time,alarm_repeat_time,proc_advice_r,proc_advice_d,"
                  "safe_bgn,safe_end,set_no_r,set_no_d FROM yxp WHERE sta_n=%u and equip_no=%u ORDER BY yx_no",
                  m_sta, m_equip);
    LoadRecords(stmt, query, m_yx);
    return 1;
}

void CEquip::Unreadable(int msgId, uint32_t point, bool& ok)
{
    // When the status already carries the comm-fault or unknown bit, nothing is reported and ok is
    // left as it is.
    if ((m_status & (kEquipCommFault | kEquipUnknown)) != 0)
        return;
    if (m_reported == 0 && m_app != nullptr && m_app->isDebug()) {
        // "<proc name>:" first, like every event this plug-in raises itself.
        m_app->ReportEvent(m_app->Format(msgId, static_cast<int>(m_equip), static_cast<int>(point)), true, m_sta);
        m_reported = 1;
    }
    m_status |= kEquipCommFault;
    ok = false;
}

int CEquip::RenewData()
{
    bool ok = false;
    if (exproc::fpUpGetEquipStatus != nullptr) {
        // Only the low byte of the core's status is kept. ok starts true only when that status is
        // known, so without the callback ok stays false and m_dataValid is never set.
        m_status = static_cast<uint8_t>(exproc::fpUpGetEquipStatus(m_sta, m_equip) & 0xFF);
        ok = (m_status & kEquipUnknown) == 0;
    }
    for (CYCRcord* r : m_yc)
        if (r->RenewData(m_sta, m_equip) == 0)
            Unreadable(kMsgYCInvalid, r->m_no, ok);
    for (CYXRcord* r : m_yx)
        if (r->RenewData(m_sta, m_equip) == 0)
            Unreadable(kMsgYXInvalid, r->m_no, ok);
    // m_dataValid is only ever set here; Initialize is what clears it.
    if (ok)
        m_dataValid = 1;
    return ok ? 1 : 0;
}

// out must have room for m_yc.size() floats, written in record order; the count is returned.
uint32_t CEquip::GetYCValues(float* out) const
{
    for (size_t i = 0; i < m_yc.size(); ++i)
        out[i] = m_yc[i]->m_value;
    return static_cast<uint32_t>(m_yc.size());
}

uint32_t CEquip::GetYXValues(uint8_t* out) const
{
    for (size_t i = 0; i < m_yx.size(); ++i)
        out[i] = static_cast<uint8_t>(m_yx[i]->m_state & 0xFF);
    return static_cast<uint32_t>(m_yx.size());
}

CYCRcord* CEquip::GetYCRecord(uint32_t no, int& pos) const
{
    return FindRecord(m_yc, no, pos);
}

CYXRcord* CEquip::GetYXRecord(uint32_t no, int& pos) const
{
    return FindRecord(m_yx, no, pos);
}

// Layout: the position word, then a header (status in bits 24-31, more in bit 23, YX count m in
// bits 8-15, YC count n in bits 0-7), then n pairs of YC index and float bits, then m YX words.
// E.g. 2 YC and 1 YX with room 40 uses 8+16+4 bytes and returns 7.
int CEquip::PackUrgentData(uint8_t* out, int room, int& more, uint8_t* statusOut, float* ycOut, uint8_t* yxOut)
{
    more = 0;
    // The position and the header take 8 bytes: less room writes nothing.
    if (room < 8)
        return 0;
    // With nothing marked, out stays untouched and 0 is returned with more 0.
    if (m_urgentEquip == 0 && m_urgentYC == 0 && m_urgentYX == 0)
        return 0;
    m_urgentEquip = 0;
    uint8_t* p = out;
    PutU32(p, m_pos);
    // The header's place is remembered and first filled with the status alone; it is rewritten at
    // the end once n, m and more are known.
    uint8_t* header = p;
    PutU32(p, static_cast<uint32_t>(m_status) << 24);
    *statusOut = m_status;
    room -= 8;
    unsigned n = 0;
    unsigned m = 0;

    if (m_urgentYC != 0 && room > 0) {
        bool overflow = false;
        for (size_t i = 0; i < m_yc.size(); ++i) {
            CYCRcord* r = m_yc[i];
            if (r->m_urgent == 0)
                continue;
            // An entry is written only when all its 8 bytes fit, and n stays within its 8 bits.
            if (room - 8 * static_cast<int>(n) >= 8 && n < 255) {
                r->m_urgent = 0;
                PutU32(p, m_ycBase + static_cast<uint32_t>(i));
                uint32_t bits;
                // The memcpy takes the float's bit pattern without a type-punning cast.
                std::memcpy(&bits, &r->m_value, 4);
                PutU32(p, bits);
                ycOut[i] = r->m_value;
                ++n;
            } else {
                overflow = true;
            }
        }
        room -= 8 * static_cast<int>(n);
        if (overflow)
            more = 1;
        else
            m_urgentYC = 0;
    }

    if (m_urgentYX != 0 && room > 0) {
        bool overflow = false;
        for (size_t i = 0; i < m_yx.size(); ++i) {
            CYXRcord* r = m_yx[i];
            if (r->m_urgent == 0)
                continue;
            if (room - 4 * static_cast<int>(m) >= 4 && m < 255) {
                r->m_urgent = 0;
                const bool on = (r->m_state & 0xFF) != 0;
                // The index fills the low 31 bits and the state the top bit; e.g. index 5, on
                // gives 0x80000005.
                PutU32(p, ((m_yxBase + static_cast<uint32_t>(i)) & 0x7FFFFFFF) | (on ? 0x80000000u : 0));
                yxOut[i] = on ? 1 : 0;
                ++m;
            } else {
                overflow = true;
            }
        }
        // On overflow m_urgentYX stays set, and the entries not sent keep their marks for a later
        // record.
        if (overflow)
            more = 1;
        else
            m_urgentYX = 0;
    }

    // E.g. status 0x20, more set, m 1, n 2 gives 0x20800102.
    PutU32(header, static_cast<uint32_t>(m_status) << 24 | (more != 0 ? 0x800000u : 0) | m << 8 | n);
    return static_cast<int>(2 + 2 * n + m);
}

// Drops every mark without sending anything. The records' own marks are walked only when the
// equipment-level flag says some are set.
void CEquip::ClearUrgentData()
{
    m_urgentEquip = 0;
    if (m_urgentYC != 0) {
        for (CYCRcord* r : m_yc)
            r->m_urgent = 0;
        m_urgentYC = 0;
    }
    if (m_urgentYX != 0) {
        for (CYXRcord* r : m_yx)
            r->m_urgent = 0;
        m_urgentYX = 0;
    }
}

// False for text that does not parse, a non-array or an empty array. An item that is not an
// object, or whose "update" is not an object, counts as related. An unsigned yc_no selects the YC
// columns, else an unsigned yx_no the YX columns, else the equipment columns; the first related
// item ends the scan.
bool CEquip::configRelated(const std::string& items)
{
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    if (!reader->parse(items.data(), items.data() + items.size(), &root, &errors) || !root.isArray() ||
        root.empty())
        return false;
    for (const Json::Value& item : root) {
        if (!item.isObject() || !item["update"].isObject())
            return true;
        const Json::Value& update = item["update"];
        const bool related = item["yc_no"].isUInt()   ? AnySet(update, kYCColumns)
                             : item["yx_no"].isUInt() ? AnySet(update, kYXColumns)
                                                      : AnySet(update, kEquipColumns);
        if (related)
            return true;
    }
    return false;
}

}  // namespace twinsync
