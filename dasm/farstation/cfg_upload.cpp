// The configuration package written in one transaction (cfg_upload.h). The removal and the
// writing share the transaction so a failed write never leaves the station half configured:
// either the new configuration is committed whole, renumbered, or the old one stays.
#include "cfg_upload.h"

#include <cppconn/connection.h>
#include <cppconn/exception.h>
#include <cppconn/prepared_statement.h>
#include <cppconn/resultset.h>
#include <cppconn/statement.h>

#include <map>
#include <memory>
#include <utility>
#include "common/sql_commit.h"

namespace farstation {
namespace {

// keys is the number of leading columns in the list that form the row's key. columns refers to a
// vector defined outside this struct.
struct Upsert {
    const char* table;
    const std::vector<std::string>& columns;
    size_t keys;
};

// The order matters: WriteInTransaction uses index 0 for equipment rows and 1, 2 and 3 for YC, YX
// and setparm rows.
const Upsert kUpserts[] = {{"equip", kEquipCfgColumns, 2},
                           {"ycp", kYcCfgColumns, 3},
                           {"yxp", kYxCfgColumns, 3},
                           {"setparm", kSetparmCfgColumns, 3}};

void Bind(sql::PreparedStatement& st, unsigned index, const CfgParam& v)
{
    // The parameter is bound with the setter matching the type it holds; a string is the last
    // case.
    if (const auto* u = std::get_if<uint32_t>(&v))
        st.setUInt(index, *u);
    else if (const auto* i = std::get_if<int32_t>(&v))
        st.setInt(index, *i);
    else if (const auto* d = std::get_if<double>(&v))
        st.setDouble(index, *d);
    else
        st.setString(index, std::get<std::string>(v));
}

// Key values first when the statement is a MERGE, then every column, then the non-key ones
// again for the update.
void Execute(sql::PreparedStatement& st, const CfgRow& row, size_t keys, bool keyFirst)
{
    // Placeholders are numbered from 1. Example: a row of 5 values with 2 keys binds 2+5+3 = 10
    // parameters when keys come first, and 8 otherwise.
    unsigned index = 1;
    if (keyFirst)
        for (size_t i = 0; i < keys; ++i)
            Bind(st, index++, row[i]);
    for (const CfgParam& v : row)
        Bind(st, index++, v);
    for (size_t i = keys; i < row.size(); ++i)
        Bind(st, index++, row[i]);
    st.executeUpdate();
}

std::string ItemNoText(const Json::Value& item)
{
    // Gives the item's equip_no as text for the failure report: strings as they are, integers in
    // decimal, doubles through asString, anything else empty.
    const Json::Value& v = item["equip_no"];
    if (v.isString())
        return v.asString();
    if (v.isUInt64())
        return std::to_string(v.asUInt64());
    if (v.isInt64())
        return std::to_string(v.asInt64());
    return v.isDouble() ? v.asString() : std::string();
}

// Whether the local station's equipment number is held by a row of another driver or station.
bool HeldByOther(sql::Connection& conn, const CfgRowContext& c, uint32_t equipNo)
{
    // local_addr is not compared, so a row of this driver and remote station on another port does
    // not count as held by another.
    std::unique_ptr<sql::PreparedStatement> st(conn.prepareStatement(
        "SELECT COUNT(*) FROM equip WHERE sta_n=? AND equip_no=? AND NOT "
        "(communication_drv=? AND remote_addr=?)"));
    st->setUInt(1, c.localStaNo);
    st->setUInt(2, equipNo);
    st->setString(3, c.moduleName);
    st->setString(4, std::to_string(c.stationNo));
    std::unique_ptr<sql::ResultSet> rs(st->executeQuery());
    return rs->next() && rs->getUInt(1) != 0;
}

std::unique_ptr<sql::PreparedStatement> Prepared(sql::Connection& conn, const CfgStatement& s)
{
    std::unique_ptr<sql::PreparedStatement> st(conn.prepareStatement(s.sql));
    // Every parameter is bound as a string, in order from 1.
    for (size_t i = 0; i < s.params.size(); ++i)
        st->setString(static_cast<unsigned>(i + 1), s.params[i]);
    return st;
}

void RunAll(sql::Connection& conn, const std::vector<CfgStatement>& statements)
{
    // The first failing statement throws and the rest are not run; the exception reaches
    // WriteCfgPackage, which rolls back.
    for (const CfgStatement& s : statements)
        Prepared(conn, s)->executeUpdate();
}

bool WriteInTransaction(sql::Connection& conn, CfgSqlDialect dialect, const EscapeId& escapeId,
                        const CfgPackage& package, CfgRowContext& context, CfgUploadOutcome& out)
{
    std::unique_ptr<sql::Statement> plain(conn.createStatement());
    // A full package first records every equipment number in the station's selection as deleted,
    // then removes them all.
    if (package.full) {
        const CfgStatement selection = CfgStationSelection(
            context.localStaNo, context.moduleName, context.localPort, context.stationNo);
        std::unique_ptr<sql::ResultSet> rs(
            Prepared(conn, {"SELECT equip_no from equip WHERE " + selection.sql + ";",
                            selection.params})
                ->executeQuery());
        while (rs->next())
            out.deleted.push_back(rs->getUInt(1));
        RunAll(conn, CfgDeletionSql(dialect, selection));
    } else {
        // A partial package removes only the numbers it carries, mapped with the station's offset.
        // A number that another driver or station holds is left alone.
        for (uint32_t no : PartialPackageNumbers(package, context.settings.equipNoOffset)) {
            if (HeldByOther(conn, context, no))
                continue;
            out.deleted.push_back(no);
            RunAll(conn, CfgDeletionSql(dialect, CfgEquipSelection(context.localStaNo,
                                                                   context.moduleName,
                                                                   context.stationNo, no)));
        }
    }

    // Floor names are read once per transaction and looked up by building and floor.
    std::map<std::pair<uint32_t, uint32_t>, std::string> floors;
    {
        std::unique_ptr<sql::ResultSet> rs(plain->executeQuery(
            "SELECT building_id, floor_id, floor_name FROM bms_floor ORDER BY building_id, "
            "floor_id"));
        while (rs->next())
            floors[{rs->getUInt(1), rs->getUInt(2)}] = rs->getString(3);
    }
    // The lookup refers to this local map. context is WriteCfgPackage's own copy, so the reference
    // does not outlive the call.
    context.floorName = [&floors](uint32_t building, uint32_t floor) {
        const auto it = floors.find({building, floor});
        return it == floors.end() ? std::optional<std::string>() : it->second;
    };

    const bool keyFirst = CfgUpsertKeyFirst(dialect);
    std::vector<std::unique_ptr<sql::PreparedStatement>> upserts;
    // One statement per table is prepared once and reused for every item.
    for (const Upsert& u : kUpserts)
        upserts.emplace_back(conn.prepareStatement(
            CfgUpsertSql(dialect, u.table, u.columns, u.keys, escapeId)));

    // total counts every item, including those skipped or failed below.
    out.total = package.items.size();
    for (const Json::Value& item : package.items) {
        // A non-object item is skipped without a failure entry. An empty object ends the loop, and
        // the items after it are ignored.
        if (!item.isObject())
            continue;
        if (item.empty())
            break;
        CfgEquipRows rows;
        // An item that cannot be built, or whose local number belongs to another driver or
        // station, is recorded as failed with its number and name.
        if (!BuildEquipCfgRows(item, context, rows) || HeldByOther(conn, context, rows.localNo)) {
            out.failed.emplace_back(ItemNoText(item), item["equip_nm"].isString()
                                                          ? item["equip_nm"].asString()
                                                          : std::string());
            continue;
        }
        out.warnings.insert(out.warnings.end(), rows.warnings.begin(), rows.warnings.end());
        try {
            // If the equipment row itself is refused, its points are not written and the item is
            // not counted as written.
            Execute(*upserts[0], rows.equip, kUpserts[0].keys, keyFirst);
        } catch (const sql::SQLException& e) {
            out.warnings.push_back(e.what());
            out.failed.emplace_back(ItemNoText(item), item["equip_nm"].isString()
                                                          ? item["equip_nm"].asString()
                                                          : std::string());
            continue;
        }
        // A point or command the database refuses is skipped alone.
        const std::pair<const std::vector<CfgRow>*, size_t> points[] = {
            {&rows.ycs, 1}, {&rows.yxs, 2}, {&rows.setps, 3}};
        for (const auto& [list, which] : points)
            for (const CfgRow& r : *list) {
                try {
                    Execute(*upserts[which], r, kUpserts[which].keys, keyFirst);
                } catch (const sql::SQLException& e) {
                    out.warnings.push_back(e.what());
                }
            }
        // The number counts as written once its equipment row is in, even if some of its points
        // were refused.
        out.written.push_back(rows.localNo);
    }
    // When nothing was written the result is false and WriteCfgPackage rolls back, so the
    // deletions above are undone too.
    if (out.written.empty())
        return false;
    // Renumbering runs inside the same transaction, just before the commit.
    RunAll(conn, CfgRenumberSql(dialect, context.localStaNo, context.moduleName,
                                context.localPort, context.stationNo));
    CommitTransaction(conn);
    return true;
}

}  // namespace

bool WriteCfgPackage(sql::Connection& conn, CfgSqlDialect dialect, const EscapeId& escapeId,
                     const CfgPackage& package, CfgRowContext context, CfgUploadOutcome& out)
{
    bool committed = false;
    try {
        // Auto-commit is turned off so the deletions and writes form one transaction.
        conn.setAutoCommit(false);
        committed = WriteInTransaction(conn, dialect, escapeId, package, context, out);
    } catch (const sql::SQLException& e) {
        out.error = e.what();
    }
    if (!committed) {
        try {
            conn.rollback();
        } catch (const sql::SQLException& e) {
            // The first error is kept; a rollback failure is recorded only when no error was
            // recorded before.
            if (out.error.empty())
                out.error = e.what();
        }
    }
    try {
        // Auto-commit is restored after commit or rollback, and a failure to restore it is
        // ignored.
        conn.setAutoCommit(true);
    } catch (const sql::SQLException&) {
    }
    return committed;
}

}  // namespace farstation
