// Run-time equipment configuration: the update, addition and removal of equipment from a JSON
// item list, the moves between driver hosts that follow, the restart of current-value
// recording, and the item-list helpers. The registry operations used here are in
// equip_registry.cpp, the loading of one equipment in equip_load.cpp.
// Threads: see equip_conf.h. Events about failed reloads are raised after the exclusive
// equipment lock is released, so the event router never meets a lock this thread holds.
#include "corehub/equip_conf.h"

#include <cppconn/resultset.h>
#include <cppconn/statement.h>
#include <json/reader.h>
#include <json/writer.h>

#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include "common/dbhold_client.h"
#include "common/module_frame.h"
#include "common/msg_rtn.h"
#include "common/string_util.h"
#include "corehub/core_app.h"
#include "corehub/core_globals.h"
#include "corehub/cur_idx_proc.h"
#include "corehub/drv_if.h"
#include "corehub/equip.h"
#include "corehub/equip_registry.h"
#include "corehub/monitor_point.h"
#include "corehub/pooled_connection.h"
#include "corehub/reload_conf.h"
#include "corehub/work_mode.h"

namespace {

constexpr int kConnectTimeoutMs = 8000;
// A change waits at most this long for a configuration reload to finish.
constexpr std::chrono::minutes kReloadPatience(2);
// Line numbers the database error lines name for the update and the addition.
constexpr int kUpdateErrorLine = 150;
constexpr int kAddErrorLine = 237;

using EquipKey = std::pair<uint32_t, uint32_t>;  // station, equipment

// The item's station and equipment, both unsigned numbers; false for anything else.
bool ItemKey(const Json::Value& item, EquipKey& key)
{
    if (!item.isObject()) {
        return false;
    }
    const Json::Value& sta = item["sta_n"];
    const Json::Value& equip = item["equip_no"];
    if (!sta.isUInt() || !equip.isUInt()) {
        return false;
    }
    key = {sta.asUInt(), equip.asUInt()};
    return true;
}

// The item's "update" object, or null.
const Json::Value* UpdateOf(const Json::Value& item)
{
    if (!item.isObject()) {
        return nullptr;
    }
    const Json::Value& update = item["update"];
    return update.isObject() ? &update : nullptr;
}

bool BothUIntAndDiffer(const Json::Value& a, const Json::Value& b)
{
    return a.isUInt() && b.isUInt() && a.asUInt() != b.asUInt();
}

// Waits while a user holds the equipment outside the equipment lock: 10 ms at a time, at most
// 40 times, then one more look. A change never deletes or rebuilds an equipment that another
// thread still holds.
bool WaitFree(const CEquip* e)
{
    for (int i = 0; i < 40 && e->isAccessing(0); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return !e->isAccessing(0);
}

bool WaitForReload()
{
    if (WaitWhileReloading(kReloadPatience)) {
        return true;
    }
    log_warn("equipment configuration change skipped: a configuration reload did not finish");
    return false;
}

bool ParseArray(const std::string& json, Json::Value& items)
{
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    return reader->parse(json.data(), json.data() + json.size(), &items, &errors) && items.isArray();
}

std::string Compact(const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

bool DataAcquisition()
{
    return GetWorkMode()->BeDataAqu();
}

std::unique_ptr<sql::ResultSet> QueryEquip(sql::Statement* statement, uint32_t sta, uint32_t equip)
{
    return std::unique_ptr<sql::ResultSet>(
        statement->executeQuery(EquipQuery(string_format("WHERE sta_n=%u AND equip_no=%u", sta, equip))));
}

}  // namespace

void ReloadFailures::Add(uint32_t sta, uint32_t equip, const CMsgRtn& msgs)
{
    Failed f{sta, equip, {}};
    for (int i = 0; i < msgs.MsgCount(); ++i) {
        f.texts.emplace_back(msgs.GetMsg(i));
    }
    m_failed.push_back(std::move(f));
}

void ReloadFailures::Raise() const
{
    for (const Failed& f : m_failed) {
        CMonitorPoint station(f.sta);
        for (size_t i = 0; i < f.texts.size(); ++i) {
            RaiseCoreEvent(&station, string_format("E%u_%u_%u", f.sta, f.equip, static_cast<unsigned>(i)), 5, 3,
                           f.texts[i]);
        }
    }
}

std::string EquipQuery(const std::string& where)
{
    std::string q =
        "SELECT sta_n,equip_no,equip_nm,communication_drv,local_addr,remote_addr,equip_addr,related_pic,"
        "proc_advice,out_of_contact,contacted,alarm_scheme,val_trait FROM equip";
    if (!where.empty()) {
        q += " " + where;
    }
    return q + " ORDER BY sta_n, equip_no";
}

// ---- update -------------------------------------------------------------------------------

int equip_config_update(const Json::Value& items)
{
    if (!WaitForReload()) {
        return 0;
    }
    ServiceLockGuard service;
    const unsigned size = items.isArray() ? items.size() : 0;
    unsigned applied = 0;
    bool reloaded = false;
    bool equipRenumbered = false, ycRenumbered = false, yxRenumbered = false;
    ReloadFailures failed;
    if (size > 0) {
        EquipWriteGuard equipment;
        PooledConnection conn(kConnectTimeoutMs);
        if (conn) {
            std::set<EquipKey> handled;  // several items of one equipment reload it once
            try {
                std::unique_ptr<sql::Statement> statement(conn->createStatement());
                for (const Json::Value& item : items) {
                    EquipKey key;
                    CEquip* e = ItemKey(item, key) ? _getEquip(key.first, key.second) : nullptr;
                    if (e == nullptr) {
                        continue;
                    }
                    if (handled.count(key) != 0) {
                        ++applied;
                        continue;
                    }
                    if (!WaitFree(e)) {
                        continue;
                    }
                    handled.insert(key);
                    const Json::Value* update = UpdateOf(item);
                    uint32_t readNo = e->EquipNo();
                    if (update != nullptr && (*update)["equip_no"].isUInt() &&
                        (*update)["equip_no"].asUInt() != readNo) {
                        readNo = (*update)["equip_no"].asUInt();
                        if (_getEquip(e->StaNo(), readNo) != nullptr) {
                            continue;  // that number is another loaded equipment's: one key, one equipment
                        }
                        equipRenumbered = true;
                    }
                    // By station and number: equipment of several stations may share numbers.
                    std::unique_ptr<sql::ResultSet> row = QueryEquip(statement.get(), e->StaNo(), readNo);
                    if (!row->next()) {
                        continue;
                    }
                    CMsgRtn msgs;
                    reloaded = true;  // its command records are replaced even when the reload fails
                    if (e->ReloadConfig(statement.get(), row.get(), &msgs, true) == 0) {
                        failed.Add(e->StaNo(), e->EquipNo(), msgs);
                        continue;
                    }
                    ++applied;
                    if (e->EquipNo() != key.second) {
                        _SortEquip();  // the next item's look-up bisects the registry
                    }
                    if (update == nullptr) {
                        ycRenumbered = yxRenumbered = true;
                    } else if (BothUIntAndDiffer(item["yc_no"], (*update)["yc_no"])) {
                        ycRenumbered = true;
                    } else if (BothUIntAndDiffer(item["yx_no"], (*update)["yx_no"])) {
                        yxRenumbered = true;
                    }
                }
            } catch (const sql::SQLException& e) {
                printSqlError("eqpcfg", "equip_config_update", kUpdateErrorLine, e);
            }
            // Also after an error, and after a reload that failed part-way. Every rule is bound
            // again whenever an equipment reloaded: its command records are new objects (or gone),
            // and rules of other equipment may point at them.
            if (reloaded) {
                if (equipRenumbered) {
                    _SortEquip();
                }
                _InitEquipSubstruct();
            }
        }
    }
    failed.Raise();
    const int result = applied == size ? 1 : 0;
    if (DataAcquisition()) {
        if (result == 1) {
            equip_config_update_drv(items);
        }
        if (equipRenumbered || ycRenumbered) {
            OnEquipNoYcNoChanged();
        }
    }
    return result;
}

// ---- add ----------------------------------------------------------------------------------

int equip_config_add(const Json::Value& items)
{
    if (!WaitForReload()) {
        return 0;
    }
    ServiceLockGuard service;
    Json::Value added(Json::arrayValue);
    if (items.isArray() && !items.empty()) {
        EquipWriteGuard equipment;
        PooledConnection conn(kConnectTimeoutMs);
        if (conn) {
            try {
                std::unique_ptr<sql::Statement> statement(conn->createStatement());
                for (const Json::Value& item : items) {
                    EquipKey key;
                    if (!ItemKey(item, key) || _getEquip(key.first, key.second) != nullptr) {
                        continue;
                    }
                    std::unique_ptr<sql::ResultSet> row = QueryEquip(statement.get(), key.first, key.second);
                    if (!row->next()) {
                        continue;
                    }
                    const std::string drv = row->getString("communication_drv").asStdString();
                    _loadEquip(statement.get(), row.get());
                    // Sorted at once: the next item's look-up bisects the registry.
                    _SortEquip();
                    Json::Value entry(Json::objectValue);
                    entry["sta_n"] = key.first;
                    entry["equip_no"] = key.second;
                    entry["update"]["communication_drv"] = drv;
                    added.append(entry);
                }
            } catch (const sql::SQLException& e) {
                printSqlError("eqpcfg", "equip_config_add", kAddErrorLine, e);
            }
            // All rules, not only the new equipment's: rules of other equipment may target it.
            if (!added.empty()) {
                _InitEquipSubstruct();
            }
        }
    }
    if (!added.empty()) {
        equip_config_update_drv(added);
        if (DataAcquisition()) {
            OnEquipNoYcNoChanged();
        }
    }
    return static_cast<int>(added.size());
}

// ---- remove -------------------------------------------------------------------------------

int equip_config_remove(const Json::Value& items)
{
    if (!WaitForReload()) {
        return 0;
    }
    ServiceLockGuard service;
    int removed = 0;
    {
        EquipWriteGuard equipment;
        if (items.isArray()) {
            for (const Json::Value& item : items) {
                EquipKey key;
                CEquip* e = ItemKey(item, key) ? _getEquip(key.first, key.second) : nullptr;
                if (e == nullptr || !WaitFree(e)) {
                    continue;
                }
                delete _rmvEquip(key.first, key.second);
                ++removed;
            }
        }
        if (removed > 0) {
            _InitEquipSubstruct();
        }
    }
    if (removed > 0 && DataAcquisition()) {
        OnEquipNoYcNoChanged();
    }
    return removed;
}

// ---- text forms ---------------------------------------------------------------------------

int equip_config_update(const std::string& json)
{
    Json::Value items;
    return ParseArray(json, items) ? equip_config_update(items) : 0;
}

int equip_config_add(const std::string& json)
{
    Json::Value items;
    return ParseArray(json, items) && equip_config_add(items) == static_cast<int>(items.size()) ? 1 : 0;
}

int equip_config_remove(const std::string& json)
{
    Json::Value items;
    return ParseArray(json, items) && equip_config_remove(items) == static_cast<int>(items.size()) ? 1 : 0;
}

// ---- driver assignment --------------------------------------------------------------------

void equip_config_update_drv(const Json::Value& items)
{
    if (!items.isArray() || items.empty()) {
        return;
    }
    // The host list changes here (a new host is appended); it changes only under this lock.
    ServiceLockGuard service;
    const int start = DataAcquisition() ? 1 : 0;
    std::set<EquipKey> moved;
    std::map<EquipKey, Json::Value> rest;  // items for the equipment's driver, by equipment
    for (const Json::Value& item : items) {
        EquipKey key;
        if (!ItemKey(item, key) || moved.count(key) != 0) {
            continue;
        }
        bool isMoved = false;
        const Json::Value* update = UpdateOf(item);
        if (update != nullptr && (*update)["communication_drv"].isString()) {
            const std::string name = (*update)["communication_drv"].asString();
            forEquip(key.first, key.second, [&](CEquip* e) {
                if (e == nullptr) {
                    return;
                }
                bool served = false;
                for (CDrvIf* drv : DrvIfArray) {
                    if (drv->BeDrv(name)) {
                        served = true;
                        if (!drv->hasEquip(key.second)) {
                            drv->addEquip(key.second);
                            e->AttachDrv(drv);
                            isMoved = true;
                        } else if (e->GetDrvIf() == nullptr) {
                            e->AttachDrv(drv);
                            isMoved = true;
                        }
                    } else if (drv->hasEquip(key.second)) {
                        detachEquip(drv, e);
                        isMoved = true;
                    }
                }
                if (!served) {
                    allocateDrv(name, e, start);
                    isMoved = true;
                }
            });
        }
        if (isMoved) {
            moved.insert(key);
        } else {
            Json::Value& list = rest[key];
            if (list.isNull()) {
                list = Json::Value(Json::arrayValue);
            }
            list.append(item);
        }
    }
    for (const auto& [key, list] : rest) {
        for (CDrvIf* drv : DrvIfArray) {
            if (drv->hasEquip(key.second)) {
                drv->updateEquipCfg(key.second, Compact(list));
                break;
            }
        }
    }
}

void OnEquipNoYcNoChanged()
{
    CCurIdxProc* recorder = GetCurIdxProc();
    if (recorder != nullptr && recorder->isEquipYcBound()) {
        recorder->Start();  // rebuilds its layout from the changed registry
    }
}

