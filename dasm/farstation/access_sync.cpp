// The access-control packs (access_sync.h). Each parent table is read whole before its
// children, one child query per parent, so a child query never closes the parent's rows; a
// database error ends the reading and the pack keeps what came before.
#include "access_sync.h"

#include <cppconn/connection.h>
#include <cppconn/exception.h>
#include <cppconn/prepared_statement.h>
#include <cppconn/resultset.h>
#include <cppconn/statement.h>
#include <json/json.h>

#include <memory>
#include <vector>

#include "common/dbhold_client.h"
#include "common/event_item.h"

namespace farstation {
namespace {

using Rows = std::unique_ptr<sql::ResultSet>;

// Builds the two access-control packs as compact JSON, each starting from a head with "command"
// and "equip_no". ParentsWithChildren drives both: one plain query reads every parent row into a
// JSON array and records its key, then one prepared child query is re-bound and run once per
// recorded key. The row functions (DeptRow, MemberRow, GroupRow, PermitRow) turn the current
// result row into a JSON object, and Int and Text read one column as a 64-bit integer or as text.
// The pack functions attach the parent array only when it is not empty.
Json::Value Int(const sql::ResultSet& rs, const char* column)
{
    return static_cast<Json::Int64>(rs.getInt64(column));
}

Json::Value Text(const sql::ResultSet& rs, const char* column)
{
    return std::string(rs.getString(column));
}

Json::Value PackHead(const char* command, uint32_t stationEquipNo)
{
    Json::Value pack;
    pack["command"] = command;
    pack["equip_no"] = stationEquipNo;
    return pack;
}

// The children of one parent from the prepared child query bound to its key.
Json::Value Children(sql::PreparedStatement& st, int64_t key,
                     Json::Value (*row)(const sql::ResultSet&, int32_t), int32_t offset)
{
    // An empty array, not null, so the caller's empty() test decides whether the children are
    // attached.
    Json::Value list(Json::arrayValue);
    // Parameter 1 is the single "?" of the child query; re-binding it reuses the statement
    // prepared once for all parents.
    st.setInt64(1, key);
    Rows rs(st.executeQuery());
    while (rs->next())
        list.append(row(*rs, offset));
    return list;
}

// Reads the parents, then each one's children; attaches what is not empty.
void ParentsWithChildren(sql::Connection& conn, const std::string& parentSql, const char* keyColumn,
                         Json::Value (*parentRow)(const sql::ResultSet&),
                         const std::string& childSql, const char* childName,
                         Json::Value (*childRow)(const sql::ResultSet&, int32_t), int32_t offset,
                         const char* function, Json::Value& parents)
{
    // Reset first, so after an early error the caller sees an empty array rather than a value from
    // an earlier call.
    parents = Json::Value(Json::arrayValue);
    // Kept in step with parents, so keys[i] is the key of parents[i] when the children are looked
    // up.
    std::vector<int64_t> keys;
    try {
        std::unique_ptr<sql::Statement> st(conn.createStatement());
        Rows rs(st->executeQuery(parentSql));
        while (rs->next()) {
            keys.push_back(rs->getInt64(keyColumn));
            parents.append(parentRow(*rs));
        }
        // Prepared only after the parent result is drained; an error in the parent query skips all
        // children.
        std::unique_ptr<sql::PreparedStatement> child(conn.prepareStatement(childSql));
        for (Json::ArrayIndex i = 0; i < parents.size(); ++i) {
            Json::Value list = Children(*child, keys[i], childRow, offset);
            // A parent without children gets no child member at all, never an empty array.
            if (!list.empty())
                parents[i][childName] = list;
        }
    } catch (const sql::SQLException& e) {
        // Parents and children read before the error stay in the pack.
        printSqlError("equip", function, __LINE__, e);
    }
}

Json::Value DeptRow(const sql::ResultSet& rs)
{
    Json::Value d;
    for (const char* c : {"dept_id", "card_id_bgn", "card_id_end", "group_id", "role_id"})
        d[c] = Int(rs, c);
    d["dept_nm"] = Text(rs, "dept_nm");
    return d;
}

// The offset is ignored; members have no equipment number to shift.
Json::Value MemberRow(const sql::ResultSet& rs, int32_t)
{
    Json::Value m;
    for (const char* c : {"name", "pwd", "tel", "addr", "identification"})
        m[c] = Text(rs, c);
    for (const char* c : {"card_id", "card_code", "group_id", "role_id", "visit"})
        m[c] = Int(rs, c);
    return m;
}

Json::Value GroupRow(const sql::ResultSet& rs)
{
    Json::Value g;
    g["group_id"] = Int(rs, "group_id");
    g["group_nm"] = Text(rs, "group_nm");
    g["comment"] = Text(rs, "comment");
    return g;
}

Json::Value PermitRow(const sql::ResultSet& rs, int32_t offset)
{
    Json::Value p;
    // Turns the local number into the station's. For example, local equip_no 105 with offset 100
    // is sent as 5.
    p["equip_no"] = static_cast<Json::Int64>(rs.getInt64("equip_no") - offset);
    for (const char* c : {"door_id", "permit_id", "valid_bgn", "valid_end"})
        p[c] = Text(rs, c);
    return p;
}

}  // namespace

std::string ACSDeptMemPack(sql::Connection* conn, const EscapeId& escapeId, uint32_t stationEquipNo)
{
    Json::Value pack = PackHead("UpdateMember", stationEquipNo);
    // Without a connection the pack is the head alone.
    if (conn == nullptr)
        return WriteCompactJson(pack);
    Json::Value depts;
    ParentsWithChildren(
        *conn,
        "SELECT dept_id,dept_nm,card_id_bgn,card_id_end,group_id,role_id FROM acs_dept ORDER BY "
        "dept_id",
        "dept_id", &DeptRow,
        "SELECT " + escapeId("name") + ",card_id,card_code,pwd,tel,addr,group_id,role_id,"
        "identification," + escapeId("visit") + " FROM acs_member WHERE dept_id=? ORDER BY card_id",
        "members", &MemberRow, 0, "GetACSDeptMemPack", depts);
    // With no departments, or an error before the first one, the pack has no "depts" member.
    if (!depts.empty())
        pack["depts"] = depts;
    return WriteCompactJson(pack);
}

std::string ACSPermitPack(sql::Connection* conn, const EscapeId& escapeId, uint32_t stationEquipNo,
                          int32_t equipNoOffset)
{
    Json::Value pack = PackHead("UpdatePermit", stationEquipNo);
    if (conn == nullptr)
        return WriteCompactJson(pack);
    Json::Value groups;
    ParentsWithChildren(
        *conn,
        "SELECT group_id,group_nm," + escapeId("comment") + " FROM acs_group ORDER BY group_id",
        "group_id", &GroupRow,
        "SELECT equip_no,door_id,permit_id,valid_bgn,valid_end FROM acs_grouppermit WHERE "
        "group_id=? ORDER BY equip_no, door_id, permit_id",
        "permits", &PermitRow, equipNoOffset, "GetACSPermitPack", groups);
    if (!groups.empty())
        pack["groups"] = groups;
    return WriteCompactJson(pack);
}

}  // namespace farstation
