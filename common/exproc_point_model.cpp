// The report processors' equipment model: the text pool, the point records in one array per
// equipment found by binary search, loading it from equip, ycp and yxp, and the limit and alarm
// rules of one point.
#include "common/exproc_point_model.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <stdexcept>

#include <cppconn/connection.h>
#include <cppconn/exception.h>
#include <cppconn/prepared_statement.h>
#include <cppconn/resultset.h>
#include <cppconn/statement.h>

#include "common/db_borrow.h"
#include "common/dbhold_client.h"
#include "common/exproc_app.h"
#include "common/string_util.h"

namespace exproc {

// A station holds some 64 points per equipment: the records stay fixed and small (no text or
// pointer of their own), the whole reason for this layout.
static_assert(sizeof(CYCRcord) == 44 && sizeof(CYXRcord) == 40);

// Returns the offset of text in m_bytes and adds the text only when no slot holds it yet, so equal
// texts from different equipment share one offset. The table grows before probing so it stays at
// most half full: with 512 texts in 1024 slots, the next Add needs 1026 > 1024, so the table
// becomes 2048 slots and every text is rehashed.
TextRef CTextPool::Add(std::string_view text)
{
    if ((m_count + 1) * 2 > m_slots.size()) {
        // A power of two at least twice the texts (also after Seal emptied the table).
        size_t slots = 1024;
        while (slots < (m_count + 1) * 2)
            slots *= 2;
        Rehash(slots);
    }
    const size_t slot = Slot(text);
    // A slot stores offset + 1, because 0 marks a free slot.
    if (m_slots[slot] != 0)
        return m_slots[slot] - 1;
    const size_t at = m_bytes.size();
    // Offsets are kept as uint32_t and slots as offset + 1, so the new record's end has to stay
    // below the 32-bit maximum.
    if (at + 4 + text.size() >= std::numeric_limits<uint32_t>::max())
        throw std::length_error("text pool past 4 GiB");
    const auto length = static_cast<uint32_t>(text.size());
    // The length prefix is written in the machine's byte order, and Get reads it back the same way
    // with memcpy.
    m_bytes.append(reinterpret_cast<const char*>(&length), sizeof length);
    m_bytes.append(text);
    m_slots[slot] = static_cast<uint32_t>(at) + 1;
    ++m_count;
    return static_cast<TextRef>(at);
}

std::string_view CTextPool::Get(TextRef ref) const
{
    // An offset whose length prefix would reach past the bytes, such as any offset into an empty
    // pool, yields an empty text instead of reading out of range.
    if (ref + sizeof(uint32_t) > m_bytes.size())
        return {};  // a record of a pool that holds nothing (a default record)
    uint32_t length = 0;
    std::memcpy(&length, m_bytes.data() + ref, sizeof length);
    return std::string_view(m_bytes.data() + ref + sizeof length, length);
}

void CTextPool::Seal()
{
    // Swapping with an empty vector frees the slot memory, which clear would keep; the next Add
    // then sees zero slots and rebuilds the table from m_bytes.
    std::vector<uint32_t>().swap(m_slots);
    m_bytes.shrink_to_fit();
}

void CTextPool::Rehash(size_t slots)
{
    m_slots.assign(slots, 0);
    // Records lie back to back, each 4 length bytes followed by its text, so stepping by both
    // visits every stored text once.
    for (size_t at = 0; at < m_bytes.size();) {
        const std::string_view text = Get(static_cast<TextRef>(at));
        m_slots[Slot(text)] = static_cast<uint32_t>(at) + 1;
        at += sizeof(uint32_t) + text.size();
    }
}

// The slot holding text, or the free slot where it goes (linear probing; the table is never
// more than half full).
size_t CTextPool::Slot(std::string_view text) const
{
    const size_t mask = m_slots.size() - 1;
    // The mask replaces a modulo because Add only sizes the table to 1024 times a power of two,
    // and probing ends because at most half the slots are used.
    for (size_t i = std::hash<std::string_view>()(text) & mask;; i = (i + 1) & mask) {
        if (m_slots[i] == 0 || Get(m_slots[i] - 1) == text)
            return i;
    }
}

const TextRef* CYCRcord::GetAlarmMsg(float v) const
{
    // Bit 0 of valTrait reverses the test: with limits 10 and 50 and the bit set, 30 gives
    // outmaxEvt; without the bit, 60 gives outmaxEvt and 5 gives outminEvt. The result points into
    // this record.
    if ((valTrait & 1u) != 0) {
        if (v < valMax)
            return &outmaxEvt;
        if (v > valMin)
            return &outminEvt;
        return nullptr;
    }
    if (v > valMax)
        return &outmaxEvt;
    if (v < valMin)
        return &outminEvt;
    return nullptr;
}

bool CYXRcord::IsAlarmState(int state) const
{
    if (levelD == 0 && levelR == 0)
        return false;
    // Only the low byte counts, so a state of 0x100 reads as 0; equal non-zero levels never alarm,
    // since neither is below the other.
    const int value = state & 0xFF;
    if (value != 0)
        return levelD < levelR;
    return levelR < levelD;
}

namespace {

template <typename Record>
const Record* FindByNo(const std::vector<Record>& records, unsigned n)
{
    // lower_bound needs the records in number order, which Seal sets; it lands on the first record
    // not below n, which is the earliest appended of equal numbers after the stable sort.
    auto it = std::lower_bound(records.begin(), records.end(), n,
                               [](const Record& r, unsigned no) { return r.no < no; });
    return it != records.end() && it->no == n ? &*it : nullptr;
}

template <typename Record>
void SortByNo(std::vector<Record>& records)
{
    auto byNo = [](const Record& a, const Record& b) { return a.no < b.no; };
    // The queries ask for number order, so is_sorted usually lets the sort be skipped; stable_sort
    // keeps equal numbers in the order they were appended, which FindByNo relies on.
    if (!std::is_sorted(records.begin(), records.end(), byNo))
        std::stable_sort(records.begin(), records.end(), byNo);
    records.shrink_to_fit();
}

}  // namespace

const CYCRcord* CEquip::GetYC(unsigned n) const
{
    return FindByNo(ycs, n);
}

const CYXRcord* CEquip::GetYX(unsigned n) const
{
    return FindByNo(yxs, n);
}

void CEquip::AddYC(const CYCRcord& yc)
{
    // reportScheme collects every point's alarm_scheme bits, so the equipment carries a scheme bit
    // if any of its points sets it.
    reportScheme |= yc.alarmScheme;
    ycs.push_back(yc);
}

void CEquip::AddYX(const CYXRcord& yx)
{
    reportScheme |= yx.alarmScheme;
    yxs.push_back(yx);
}

void CEquip::Seal()
{
    SortByNo(ycs);
    SortByNo(yxs);
}

namespace {

// Binds the equipment's station and number to the two placeholders every point query has, in that
// order.
std::unique_ptr<sql::ResultSet> PointRows(sql::Connection* conn, const std::string& query, const CEquip& e)
{
    std::unique_ptr<sql::PreparedStatement> st(conn->prepareStatement(query));
    st->setUInt(1, e.sta);
    st->setUInt(2, e.no);
    return std::unique_ptr<sql::ResultSet>(st->executeQuery());
}

void ReadYCs(sql::Connection* conn, const std::string& precisionColumn, CEquip& e)
{
    // The precision column name comes from the caller already escaped.
    auto rs = PointRows(conn,
                        "SELECT yc_no,yc_nm,val_min,val_max," + precisionColumn +
                            ",val_trait,lvl_level,alarm_scheme,outmin_evt,outmax_evt,set_no FROM ycp "
                            "WHERE sta_n=? and equip_no=? ORDER BY yc_no",
                        e);
    while (rs->next()) {
        CYCRcord yc;
        yc.no = rs->getUInt(1);
        // Each text goes through AddText, so the record keeps only an offset into the shared pool.
        yc.name = e.AddText(rs->getString(2).asStdString());
        yc.valMin = static_cast<float>(rs->getDouble(3));
        yc.valMax = static_cast<float>(rs->getDouble(4));
        yc.precision = static_cast<float>(rs->getDouble(5));
        yc.valTrait = rs->getUInt(6);
        // Only the low 8 bits of lvl_level are kept in the record.
        yc.lvlLevel = static_cast<uint8_t>(rs->getUInt(7));
        yc.alarmScheme = rs->getUInt(8);
        yc.outminEvt = e.AddText(rs->getString(9).asStdString());
        yc.outmaxEvt = e.AddText(rs->getString(10).asStdString());
        yc.setNo = rs->getUInt(11);
        e.AddYC(yc);
    }
}

void ReadYXs(sql::Connection* conn, CEquip& e)
{
    auto rs = PointRows(conn,
                        "SELECT yx_no,yx_nm,inversion,alarm_scheme,level_d,level_r,evt_01,evt_10,set_no_r,"
                        "set_no_d FROM yxp WHERE sta_n=? and equip_no=? ORDER BY yx_no",
                        e);
    while (rs->next()) {
        CYXRcord yx;
        yx.no = rs->getUInt(1);
        yx.name = e.AddText(rs->getString(2).asStdString());
        yx.inversion = rs->getUInt(3);
        yx.alarmScheme = rs->getUInt(4);
        yx.levelD = rs->getUInt(5);
        yx.levelR = rs->getUInt(6);
        yx.evt01 = e.AddText(rs->getString(7).asStdString());
        yx.evt10 = e.AddText(rs->getString(8).asStdString());
        yx.setNoR = rs->getUInt(9);
        yx.setNoD = rs->getUInt(10);
        e.AddYX(yx);
    }
}

// One equipment's points; false (printed, explained in rtn) when a query failed.
bool ReadPoints(sql::Connection* conn, const std::string& precisionColumn, const std::string& procName,
                const char* unit, CMsgRtn* rtn, CEquip& e)
{
    // kind names the query that was running when an exception arrives, so the message says YCP or
    // YXP.
    const char* kind = "YCP";
    try {
        ReadYCs(conn, precisionColumn, e);
        kind = "YXP";
        ReadYXs(conn, e);
        e.Seal();
        return true;
    } catch (const sql::SQLException& ex) {
        e.Seal();  // the records read until then stay, in number order like the rest
        printSqlError(unit, "CEquip::Initialize", __LINE__, ex);
        std::string what = ex.what();
        // The driver's text is cut to 255 characters before it goes into the message.
        if (what.size() > 255)
            what.resize(255);
        AddMsgCut(rtn, string_format("\"%s\": Error Read %s(EquipNo=%u), %s", procName.c_str(), kind, e.no,
                                     what.c_str()));
        return false;
    }
}

}  // namespace

int LoadEquipModel(const char* unit, CMsgRtn* rtn, std::vector<std::unique_ptr<CEquip>>& out)
{
    CExProcApp* app = getExProcApp();
    if (app == nullptr)
        return -1;
    CBorrowedConnection borrowed(app->getDbHold(), CExProcApp::kConnectTimeoutMs);
    sql::Connection* conn = borrowed.get();
    if (conn == nullptr)
        return -1;
    const std::string precisionColumn = app->escapeId("precision");
    const std::string procName = app->GetProcName();
    auto texts = std::make_shared<CTextPool>();
    // Seals the shared pool on every way out of this function, including error returns and
    // exceptions from Add, so its look-up table is freed whatever the result.
    struct SealAtEnd {
        CTextPool& pool;
        ~SealAtEnd() { pool.Seal(); }
    } sealAtEnd{*texts};
    // The equipment rows are read in full first: the point queries then use the connection.
    try {
        std::unique_ptr<sql::Statement> st(conn->createStatement());
        std::unique_ptr<sql::ResultSet> rs(
            st->executeQuery("SELECT sta_n,equip_no,equip_nm,out_of_contact,contacted FROM equip ORDER BY sta_n, equip_no"));
        while (rs->next()) {
            auto e = std::make_unique<CEquip>(texts);
            e->sta = rs->getUInt(1);
            e->no = rs->getUInt(2);
            e->name = rs->getString(3);
            e->outOfContact = rs->getString(4);
            e->contacted = rs->getString(5);
            out.push_back(std::move(e));
        }
    } catch (const sql::SQLException& ex) {
        printSqlError(unit, "CRealTimeMng::Initialize", __LINE__, ex);
        // A failed equip query empties out, so no partly read equipment list is kept.
        out.clear();
        return -1;
    }
    // For example, if the third equipment's yxp query fails, out keeps three entries: the third
    // one with its YC records and whatever YX records were read before the error.
    for (size_t i = 0; i < out.size(); ++i) {
        if (!ReadPoints(conn, precisionColumn, procName, unit, rtn, *out[i])) {
            out.resize(i + 1);  // the failed equipment stays, the ones after it were never read
            return -1;
        }
    }
    return 0;
}

}  // namespace exproc
