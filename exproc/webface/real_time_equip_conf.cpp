// Loading of the real-time manager's equipment table and the run-time equipment changes
// ("EQUIPCONF": update with renumbering, add, remove). Every statement binds its numbers;
// the `option` column is quoted by the pool client. The table stays sorted by equipment
// number after every change (look-ups are a binary search by number, while the load query
// orders by station first). The changes hold the equipment lock exclusively across their
// queries; the cluster list is dropped afterwards, outside that lock (lock order: cluster
// mutex before the equipment lock).
#include <cppconn/connection.h>
#include <cppconn/exception.h>
#include <cppconn/prepared_statement.h>
#include <cppconn/resultset.h>
#include <json/value.h>

#include <algorithm>
#include <set>

#include "alarm_equip_group.h"
#include "auth_mng.h"
#include "common/db_borrow.h"
#include "common/json_text.h"
#include "common/msg_rtn.h"
#include "real_time_mng.h"
#include "webface_app.h"

namespace webface {

namespace {

constexpr const char* kUnit = "protocal";

std::string EquipColumns()
{
    CWebFaceApp* app = webApp();
    const std::string option = app != nullptr ? app->escapeId("option") : "`option`";
    return "SELECT sta_n,equip_no,equip_nm," + option + " FROM equip";
}

EquipRow ReadRow(sql::ResultSet& rs)
{
    EquipRow row;
    row.sta = rs.getUInt(1);
    row.no = rs.getUInt(2);
    row.name = rs.getString(3);
    row.option = rs.getString(4);
    return row;
}

// The row of one equipment number (the first by station); false when there is none. SQL
// errors are the caller's.
bool QueryEquipRow(sql::Connection* conn, unsigned no, EquipRow& row)
{
    std::unique_ptr<sql::PreparedStatement> st(
        conn->prepareStatement(EquipColumns() + " WHERE equip_no=? ORDER BY sta_n, equip_no"));
    st->setUInt(1, no);
    std::unique_ptr<sql::ResultSet> rs(st->executeQuery());
    if (!rs->next())
        return false;
    row = ReadRow(*rs);
    return true;
}

bool EquipNoOf(const Json::Value& element, unsigned& no)
{
    if (!element.isObject() || !element["equip_no"].isUInt())
        return false;
    no = element["equip_no"].asUInt();
    return true;
}

bool ParseArray(const std::string& text, Json::Value& out)
{
    return ParseJsonText(text, out) && out.isArray();
}

bool ByNumber(const std::unique_ptr<CEquip>& a, const std::unique_ptr<CEquip>& b)
{
    return a->EquipNo() < b->EquipNo();
}

}  // namespace

// ---- loading ----------------------------------------------------------------------------------

int CRealTimeMng::Initialize(unsigned sta, CMsgRtn* rtn)
{
    ReleaseAll();
    m_sta = sta;
    const int result = LoadTable(rtn);
    SetSessions(std::make_unique<CAuthMng>(*this));
    m_groups = std::make_unique<CAlarmEquipGroupMng>(sta);
    return result;
}

int CRealTimeMng::LoadTable(CMsgRtn* rtn)
{
    CBorrowedConnection conn(getDbHold(), kConnectMs);
    if (conn.get() == nullptr)
        return -1;
    int result = -1;
    try {
        std::vector<EquipRow> rows;
        {
            std::unique_ptr<sql::Statement> st(conn.get()->createStatement());
            std::unique_ptr<sql::ResultSet> rs(st->executeQuery(EquipColumns() + " ORDER BY sta_n, equip_no"));
            result = 0;
            while (rs->next())
                rows.push_back(ReadRow(*rs));
        }
        for (const EquipRow& row : rows) {
            m_equips.push_back(std::make_unique<CEquip>());
            // A failed equipment stays in the table and ends the loading.
            if (!m_equips.back()->Initialize(conn.get(), &row, rtn)) {
                result = -1;
                break;
            }
        }
    } catch (const sql::SQLException& e) {
        printSqlError(kUnit, "Initialize", 622, e, SqlCodeLabel::Database);
    }
    SortTable();
    return result;
}

// ---- run-time changes ---------------------------------------------------------------------------

int CRealTimeMng::EquipConf(const std::string& minor, const std::string& value, CMsgRtn* rtn)
{
    if (!CEquip::configRelated(value))
        return -1;
    Json::Value list;
    if (!ParseArray(value, list))
        return -1;
    int result;
    if (minor == "UPDATE_EQUIP")
        result = WithTableAndConnection(list, [&](sql::Connection* conn) { return EquipUpdate(conn, list, rtn); });
    else if (minor == "ADD_EQUIP")
        result = WithTableAndConnection(list, [&](sql::Connection* conn) { return EquipAdd(conn, list, rtn); });
    else if (minor == "RMV_EQUIP")
        result = EquipRemove(list);
    else
        return -1;
    // Also after a change that failed part-way (equipment added or reloaded before an SQL
    // error): the list is built again on the next demand.
    DropClusterList();
    return result;
}

int CRealTimeMng::WithTableAndConnection(const Json::Value& list,
                                         const std::function<int(sql::Connection*)>& change)
{
    if (list.empty())
        return -1;
    CBorrowedConnection conn(getDbHold(), kConnectMs);
    if (conn.get() == nullptr)
        return -1;
    std::unique_lock<std::shared_mutex> lock(m_equipLock);
    return change(conn.get());
}

int CRealTimeMng::EquipUpdate(sql::Connection* conn, const Json::Value& list, CMsgRtn* rtn)
{
    std::set<const CEquip*> handled;
    int reloaded = 0;
    try {
        for (const Json::Value& element : list) {
            unsigned no = 0;
            if (!EquipNoOf(element, no))
                continue;
            CEquip* equip = FindEquip(no);
            if (equip == nullptr || !handled.insert(equip).second)
                continue;
            unsigned target = no;
            const Json::Value& update = element["update"];
            if (update.isObject() && update["equip_no"].isUInt())
                target = update["equip_no"].asUInt();
            // Renumbering onto a number the table holds would leave two objects of one number.
            if (target != no && FindEquip(target) != nullptr)
                continue;
            EquipRow row;
            if (!QueryEquipRow(conn, target, row))
                continue;
            if (equip->Initialize(conn, &row, rtn))
                ++reloaded;
            if (equip->EquipNo() != no)
                SortTable();  // at once: the next element is looked up by number
        }
    } catch (const sql::SQLException& e) {
        printSqlError(kUnit, "EquipUpdate", 739, e, SqlCodeLabel::Database);
    }
    return reloaded > 0 ? 0 : -1;
}

int CRealTimeMng::EquipAdd(sql::Connection* conn, const Json::Value& list, CMsgRtn* rtn)
{
    int appended = 0;
    try {
        for (const Json::Value& element : list) {
            unsigned no = 0;
            if (!EquipNoOf(element, no) || FindEquip(no) != nullptr)
                continue;
            EquipRow row;
            if (!QueryEquipRow(conn, no, row))
                continue;
            auto equip = std::make_unique<CEquip>();
            if (!equip->Initialize(conn, &row, rtn))
                continue;
            // In order at once, so the table stays sorted also when an SQL error ends the loop.
            auto at = std::upper_bound(m_equips.begin(), m_equips.end(), equip, ByNumber);
            m_equips.insert(at, std::move(equip));
            ++appended;
        }
    } catch (const sql::SQLException& e) {
        printSqlError(kUnit, "EquipAdd", 818, e, SqlCodeLabel::Database);
        return -1;
    }
    return appended > 0 ? 0 : -1;
}

int CRealTimeMng::EquipRemove(const Json::Value& list)
{
    std::unique_lock<std::shared_mutex> lock(m_equipLock);
    int removed = 0;
    for (const Json::Value& element : list) {
        unsigned no = 0;
        if (!EquipNoOf(element, no))
            continue;
        auto it = std::find_if(m_equips.begin(), m_equips.end(),
                               [no](const std::unique_ptr<CEquip>& e) { return e->EquipNo() == no; });
        if (it == m_equips.end())
            continue;
        m_equips.erase(it);
        ++removed;
    }
    return removed > 0 ? 0 : -1;
}

}  // namespace webface
