// The replication manager as the plug-in's manager: loading the equipment mirror from the
// database, the release, and the equipment configuration changes ("EQUIPCONF") that keep the
// mirror, and so the arrays' layout, in line with the database on both gateways. The layout
// and the datagrams are realtime_mng.cpp; the socket and thread realtime_thread.cpp.
// The list stays in (station, equipment) order whatever changes it; a single row is read by
// both numbers, the station taken from the change's "sta_n" or else this gateway's own.
#include <cppconn/connection.h>
#include <cppconn/exception.h>
#include <cppconn/resultset.h>
#include <cppconn/statement.h>
#include <json/json.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <set>

#include "common/db_borrow.h"
#include "common/json_text.h"
#include "realtime_mng.h"

namespace twinsync {

namespace {

using Key = std::pair<uint32_t, uint32_t>;  // station, equipment

constexpr int kConnectMs = 8000;

bool ByNumbers(const CEquip* a, const CEquip* b)
{
    return Key(a->m_sta, a->m_equip) < Key(b->m_sta, b->m_equip);
}

std::string RowQuery(uint32_t sta, uint32_t equip)
{
    char where[64];
    std::snprintf(where, sizeof where, " WHERE sta_n=%u AND equip_no=%u", sta, equip);
    return std::string(kEquipQuery) + where;
}

// The two statements a change needs: one for the equipment row, one for its points.
struct Statements {
    explicit Statements(CDbhold* hold) : conn(hold, kConnectMs)
    {
        if (conn.get() == nullptr)
            return;
        row.reset(conn.get()->createStatement());
        points.reset(conn.get()->createStatement());
    }
    bool ok() const { return row != nullptr && points != nullptr; }

    CBorrowedConnection conn;
    std::unique_ptr<sql::Statement> row;
    std::unique_ptr<sql::Statement> points;
};

}  // namespace

int CRealTimeMng::Initialize(unsigned sta, CMsgRtn*)
{
    m_station = sta;
    return 0;
}

void CRealTimeMng::ReleaseAll()
{
    Stop();
    std::lock_guard<std::recursive_mutex> lock(m_equipLock);
    for (CEquip* e : m_equips)
        delete e;
    m_equips.clear();
    _freeEquipMemory();
    m_urgentEquip.clear();
}

void CRealTimeMng::AddEvent(const CEventItem& event)
{
    AddEvent(event, CReplicationState::Clock::now());
}

int CRealTimeMng::LoadMirror(CMsgRtn* msgs)
{
    std::lock_guard<std::recursive_mutex> lock(m_equipLock);
    for (CEquip* e : m_equips)
        delete e;
    m_equips.clear();
    int result = -1;
    try {
        Statements st(m_app != nullptr ? m_app->getDbHold() : nullptr);
        if (st.ok()) {
            std::unique_ptr<sql::ResultSet> rows(st.row->executeQuery(std::string(kEquipQuery) + " ORDER BY sta_n, equip_no"));
            result = 0;
            try {
                while (rows->next()) {
                    auto e = std::make_unique<CEquip>(m_app);
                    if (e->Initialize(st.points.get(), rows.get(), msgs) == 0) {
                        result = -1;
                        break;
                    }
                    m_equips.push_back(e.release());
                }
            } catch (const sql::SQLException& e) {
                // What was read so far stays.
                printSqlError("protocal", "Initialize", 977, e);
            }
        }
    } catch (const sql::SQLException& e) {
        printSqlError("protocal", "Initialize", 977, e);
        result = -1;
    }
    _initEquipMemory();
    m_quietMs.store(std::min<uint32_t>(2000 + (m_ycTotal + m_yxTotal) / 20, 4000));
    return result;
}

int CRealTimeMng::EquipConf(const std::string& minor, const std::string& value, CMsgRtn* msgs)
{
    if (!CEquip::configRelated(value))
        return -1;
    Json::Value items;
    if (!ParseJsonText(value, items) || !items.isArray())
        return -1;
    std::lock_guard<std::recursive_mutex> lock(m_equipLock);
    int result = -1;
    bool touched = false;
    if (minor == "UPDATE_EQUIP")
        result = _equipUpdate(items, msgs, touched);
    else if (minor == "ADD_EQUIP")
        result = _equipAdd(items, msgs);
    else if (minor == "RMV_EQUIP")
        result = _equipRemove(items);
    if (result == 0)
        m_confChange.store(CReplicationState::Clock::now().time_since_epoch().count());
    // An update cut short by the database may have changed an equipment's points: the arrays
    // must cover what the list holds, so they are laid out anew then too.
    if (result == 0 || touched)
        _initEquipMemory();
    return result;
}

int CRealTimeMng::_equipAdd(const Json::Value& items, CMsgRtn* msgs)
{
    if (!items.isArray() || items.empty())
        return -1;
    // Appended only once every row was read: a failure part-way adds nothing.
    std::vector<std::unique_ptr<CEquip>> added;
    try {
        Statements st(m_app != nullptr ? m_app->getDbHold() : nullptr);
        if (!st.ok())
            return -1;
        for (const Json::Value& item : items) {
            if (!item.isObject() || !item["equip_no"].isUInt())
                continue;
            const Key key(item["sta_n"].isUInt() ? item["sta_n"].asUInt() : m_station, item["equip_no"].asUInt());
            int pos = 0;
            const bool known = _getEquip(key.first, key.second, pos) != nullptr ||
                               std::any_of(added.begin(), added.end(), [&](const std::unique_ptr<CEquip>& e) {
                                   return Key(e->m_sta, e->m_equip) == key;
                               });
            if (known)
                continue;
            std::unique_ptr<sql::ResultSet> row(st.row->executeQuery(RowQuery(key.first, key.second)));
            if (!row->next())
                continue;
            auto e = std::make_unique<CEquip>(m_app);
            if (e->Initialize(st.points.get(), row.get(), msgs) != 0)
                added.push_back(std::move(e));
        }
    } catch (const sql::SQLException& e) {
        printSqlError("protocal", "_equipAdd", 1260, e);
        return -1;
    }
    if (added.empty())
        return -1;
    for (auto& e : added)
        m_equips.push_back(e.release());
    std::sort(m_equips.begin(), m_equips.end(), ByNumbers);
    return 0;
}

int CRealTimeMng::_equipUpdate(const Json::Value& items, CMsgRtn* msgs, bool& touched)
{
    touched = false;
    if (!items.isArray() || items.empty())
        return -1;
    int reloaded = 0;
    try {
        Statements st(m_app != nullptr ? m_app->getDbHold() : nullptr);
        if (!st.ok())
            return -1;
        std::set<Key> handled;
        for (const Json::Value& item : items) {
            if (!item.isObject() || !item["equip_no"].isUInt())
                continue;
            const Key key(item["sta_n"].isUInt() ? item["sta_n"].asUInt() : m_station, item["equip_no"].asUInt());
            int pos = 0;
            CEquip* e = _getEquip(key.first, key.second, pos);
            if (e == nullptr || !handled.insert(key).second)
                continue;
            uint32_t target = e->m_equip;
            const Json::Value& update = item["update"];
            if (update.isObject() && update["equip_no"].isUInt() && update["equip_no"].asUInt() != e->m_equip)
                target = update["equip_no"].asUInt();
            std::unique_ptr<sql::ResultSet> row(st.row->executeQuery(RowQuery(e->m_sta, target)));
            if (!row->next())
                continue;
            touched = true;
            if (e->Initialize(st.points.get(), row.get(), msgs) != 0)
                ++reloaded;
        }
    } catch (const sql::SQLException& e) {
        printSqlError("protocal", "_equipUpdate", 1187, e);
    }
    // A renumbered equipment takes its place in the order (also when a failure came after it).
    if (touched)
        std::sort(m_equips.begin(), m_equips.end(), ByNumbers);
    return reloaded != 0 ? 0 : -1;
}

int CRealTimeMng::_equipRemove(const Json::Value& items)
{
    if (!items.isArray() || items.empty())
        return -1;
    int removed = 0;
    for (const Json::Value& item : items) {
        if (!item.isObject() || !item["equip_no"].isUInt())
            continue;
        const Key key(item["sta_n"].isUInt() ? item["sta_n"].asUInt() : m_station, item["equip_no"].asUInt());
        auto it = std::find_if(m_equips.begin(), m_equips.end(),
                               [&](const CEquip* e) { return Key(e->m_sta, e->m_equip) == key; });
        if (it == m_equips.end())
            continue;
        delete *it;
        m_equips.erase(it);
        ++removed;
    }
    return removed != 0 ? 0 : -1;
}

}  // namespace twinsync
