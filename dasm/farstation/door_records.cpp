// Door records (door_records.h): the request, the upload's reading, the inserts per database
// kind and their transaction, and the door controller's book of its newest record. The newest
// time moves only after the commit, and a connection lost on the way commits nothing, so
// records lost with the transaction are asked for again.
#include "door_records.h"

#include <cppconn/connection.h>
#include <cppconn/exception.h>
#include <cppconn/prepared_statement.h>
#include <cppconn/resultset.h>
#include <json/json.h>

#include <memory>

#include "common/db_borrow.h"
#include "common/event_item.h"
#include "common/json_text.h"
#include "common/module_frame.h"
#include "common/sql_commit.h"
#include "common/time_text.h"
#include "farstation_app.h"

namespace farstation {
namespace {

// DateTo reaches one hour past now, so a request made at 10:00:00 asks for records up to 11:00:00;
// DateFrom is not moved.
constexpr int64_t kRequestAheadSec = 3600;

// The connection itself was lost (the client's "server gone" and "lost during query", or a
// connection-class SQL state): the transaction is gone with it, and the records after it
// would only fail the same way.
bool ConnectionLost(const sql::SQLException& e)
{
    // rfind with start 0 is a prefix test: state "08001" counts as lost and "42S02" does not.
    return e.getErrorCode() == 2006 || e.getErrorCode() == 2013 ||
           e.getSQLState().rfind("08", 0) == 0;
}

}  // namespace

std::string DoorRecRequest(uint32_t stationEquipNo, const CTime& from, const CTime& now)
{
    // Both dates use the same format from the message table.
    const std::string format = LoadMsg(kMsgTimeFormat);
    Json::Value body;
    body["Command"] = "GetDoorRec";
    body["EquipNo"] = stationEquipNo;
    body["DateFrom"] = from.Format(format);
    body["DateTo"] = (now + CTimeSpan(kRequestAheadSec)).Format(format);
    Json::Value v;
    v["CmdBody"] = body;
    return WriteCompactJson(v);
}

bool ReadDoorRecPack(const std::string& body, int32_t equipNoOffset, std::vector<DoorRecord>& out)
{
    // The output is cleared first, so a false return leaves it empty and never holds records from
    // an earlier call.
    out.clear();
    Json::Value v;
    if (!ParseJsonText(body, v) || !v.isObject())
        return false;
    const Json::Value& pack = v["DoorRecPack"];
    // An empty array fails like a missing one, instead of giving zero records.
    if (!pack.isArray() || pack.empty())
        return false;
    for (const Json::Value& r : pack) {
        if (!r.isObject())
            continue;
        DoorRecord rec;
        rec.cardId = JsonUIntMember(r, "card_id");
        const uint32_t stationNo = JsonUIntMember(r, "equip_no");
        rec.doorId = JsonTextMember(r, "door_id");
        const std::string time = JsonTextMember(r, "time");
        // Skipped entries do not fail the pack, so a pack whose entries are all skipped returns
        // true with out empty.
        if (rec.cardId == 0 || stationNo == 0 || rec.doorId.empty() || time.empty())
            continue;
        // Unsigned wrap-around lets a negative offset subtract: station number 5 with offset 1000
        // gives 1005, and with offset -3 gives 2.
        rec.equipNo = stationNo + static_cast<uint32_t>(equipNoOffset);
        rec.time = CTimeFromStr(time);
        rec.action = JsonTextMember(r, "action");
        rec.actionType = JsonTextMember(r, "actiontype");
        out.push_back(std::move(rec));
    }
    return true;
}

std::string DoorRecInsertSql(CfgSqlDialect dialect, const EscapeId& escapeId)
{
    // Only time and action go through escapeId; the other column names are written bare.
    const std::string time = escapeId("time"), action = escapeId("action");
    const std::string columns = "card_id,equip_no,door_id," + time + "," + action + ",actiontype";
    const std::string insert =
        "INSERT INTO acs_drgrdrcd (" + columns + ") VALUES (?, ?, ?, ?, ?, ?)";
    if (dialect == CfgSqlDialect::MySQL)
        return "INSERT IGNORE" + insert.substr(6);
    // The conflict target is the five identifying columns; actiontype is not part of a record's
    // identity.
    if (dialect == CfgSqlDialect::Kingbase)
        return insert + " ON CONFLICT (card_id, equip_no, door_id, " + time + ", " + action +
               ") DO NOTHING";
    // Typed, so the comparisons with the table's columns hold on every server.
    return "MERGE INTO acs_drgrdrcd AS t USING (SELECT CAST(? AS bigint) as card_id, CAST(? AS "
           "bigint) as equip_no, CAST(? AS varchar(64)) as door_id, CAST(? AS timestamp) as " +
           time + ", CAST(? AS varchar(64)) as " + action +
           ") AS u ON (t.card_id=u.card_id AND t.equip_no=u.equip_no AND t.door_id=u.door_id "
           "AND t." + time + "=u." + time + " AND t." + action + "=u." + action +
           ") WHEN NOT MATCHED THEN INSERT (" + columns + ") VALUES (?, ?, ?, ?, ?, ?)";
}

// MySQL and Kingbase bind six values in column order. MERGE binds eleven: the five compared values
// for the USING row, then all six for the INSERT. For example, card 7 is bound at positions 1 and
// 6.
std::vector<std::string> DoorRecInsertParams(CfgSqlDialect dialect, const DoorRecord& r)
{
    std::vector<std::string> row{std::to_string(r.cardId), std::to_string(r.equipNo), r.doorId,
                                 TimeToStr(r.time), r.action, r.actionType};
    if (dialect == CfgSqlDialect::MySQL || dialect == CfgSqlDialect::Kingbase)
        return row;
    // The first five values are card, equipment, door, time and action, the same order as the
    // CASTs in the USING row.
    std::vector<std::string> merged(row.begin(), row.begin() + 5);  // the compared columns
    merged.insert(merged.end(), row.begin(), row.end());
    return merged;
}

unsigned StoreDoorRecords(sql::Connection& conn, CfgSqlDialect dialect, const EscapeId& escapeId,
                          const std::vector<DoorRecord>& records, uint32_t equipNo, CTime& newest)
{
    // Counts executed inserts, so a duplicate the database silently ignored is counted as stored.
    unsigned stored = 0;
    bool committed = false;
    // Points into records, which outlive this call. It is read only after the commit.
    const CTime* last = nullptr;
    try {
        // Autocommit is switched back on below on every path, including when this call or the
        // prepare throws.
        conn.setAutoCommit(false);
        std::unique_ptr<sql::PreparedStatement> st(
            conn.prepareStatement(DoorRecInsertSql(dialect, escapeId)));
        for (const DoorRecord& r : records) {
            try {
                const std::vector<std::string> params = DoorRecInsertParams(dialect, r);
                for (size_t i = 0; i < params.size(); ++i)
                    st->setString(static_cast<unsigned>(i + 1), params[i]);
                st->executeUpdate();
                ++stored;
                // Records of other equipment in the pack are stored but never move newest. The
                // last one executed wins in pack order, which need not be the greatest time.
                if (r.equipNo == equipNo)
                    last = &r.time;
            } catch (const sql::SQLException& e) {
                printSqlError("equip", "DumpDoorSynPack", __LINE__, e);
                // Zeroing stored skips the commit, so the store returns 0 and the records are
                // requested again.
                if (ConnectionLost(e)) {
                    stored = 0;
                    break;
                }
            }
        }
        // If every insert was refused without a lost connection, stored stays 0 and the empty
        // transaction is rolled back.
        if (stored != 0) {
            // If the commit throws, committed stays false, so the rollback runs and 0 is returned.
            CommitTransaction(conn);
            committed = true;
        }
    } catch (const sql::SQLException& e) {
        printSqlError("equip", "DumpDoorSynPack", __LINE__, e);
    }
    try {
        if (!committed)
            conn.rollback();
        conn.setAutoCommit(true);
    } catch (const sql::SQLException& e) {
        printSqlError("equip", "DumpDoorSynPack", __LINE__, e);
    }
    if (!committed)
        return 0;
    // Newest moves only after a commit in which a record of equipNo went through.
    if (last != nullptr)
        newest = *last;
    return stored;
}

// ---- the book ----

CDoorRecBook::CDoorRecBook(uint32_t localEquipNo) : m_equipNo(localEquipNo) {}

CTime CDoorRecBook::Newest() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_newest;
}

void CDoorRecBook::SetNewest(const CTime& t)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_newest = t;
}

std::string CDoorRecBook::Request(int32_t equipNoOffset, const CTime& now) const
{
    // Undoes the offset added when reading: local 1005 with offset 1000 requests station number 5.
    return DoorRecRequest(m_equipNo - static_cast<uint32_t>(equipNoOffset), Newest(), now);
}

unsigned CDoorRecBook::Store(const std::string& body, int32_t equipNoOffset)
{
    std::vector<DoorRecord> records;
    // An unreadable pack and a pack whose entries were all skipped both return 0 without borrowing
    // a connection.
    if (!ReadDoorRecPack(body, equipNoOffset, records) || records.empty())
        return 0;
    CBorrowedConnection conn(getDbHold(), kConnTimeoutMs);
    // No connection within kConnTimeoutMs returns 0 and leaves the newest time as it was.
    if (conn.get() == nullptr)
        return 0;
    CDbhold& hold = *conn.hold();
    const CfgSqlDialect dialect =
        ChooseCfgSqlDialect(hold.isDriverMySQL(), hold.isDamengDB(), hold.isKingbase());
    // Starting from the book's value means an unchanged result keeps it.
    CTime newest = Newest();
    const CTime before = newest;
    const unsigned stored = StoreDoorRecords(
        *conn.get(), dialect, [&hold](const std::string& id) { return hold.escapeId(id); },
        records, m_equipNo, newest);
    // The book is written only when the store moved the time.
    if (newest != before)
        SetNewest(newest);
    return stored;
}

void CDoorRecBook::Refresh()
{
    CTime today;
    const struct tm* now = today.LocalTm();
    // With kLookBackDays 3, a call at 14:20 on any day gives 00:00:00 three days earlier.
    CTime newest = CTime(now->tm_year + 1900, now->tm_mon + 1, now->tm_mday, 0, 0, 0) -
                   CTimeSpan(kLookBackDays, 0, 0, 0);
    CBorrowedConnection conn(getDbHold(), kConnTimeoutMs);
    if (conn.get() != nullptr) {
        try {
            const std::string time = conn.hold()->escapeId("time");
            std::unique_ptr<sql::PreparedStatement> st(conn.get()->prepareStatement(
                "SELECT " + time + " FROM acs_drgrdrcd WHERE equip_no=? AND " + time +
                ">=? ORDER BY " + time + " DESC LIMIT 1"));
            st->setUInt(1, m_equipNo);
            st->setString(2, TimeToStr(newest));
            std::unique_ptr<sql::ResultSet> rs(st->executeQuery());
            // With no row, newest stays at that look-back midnight, so the next request starts
            // there.
            if (rs->next())
                newest = CTimeFromStr(rs->getString(1));
        } catch (const sql::SQLException& e) {
            // A failed query also falls back to the look-back midnight.
            printSqlError("equip", "RefreshLatestDoorRecTime", __LINE__, e);
        }
    }
    // Set on every path, including when no connection could be borrowed.
    SetNewest(newest);
}

}  // namespace farstation
