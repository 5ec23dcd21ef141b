// The remote-station driver's entry functions (Initialize, Start, Stop, SetParm, ReleaseAll,
// HasEquip), the objects they own, `some` and addEquip (driver_entry.h). The exchange with the
// core is dispatch.cpp; Talk is driver_talk.cpp.
#include "driver_entry.h"

#include <cppconn/connection.h>
#include <cppconn/exception.h>
#include <cppconn/prepared_statement.h>
#include <cppconn/resultset.h>
#include <json/json.h>

#include <cstdlib>

#include "common/db_borrow.h"
#include "common/equip_conf_items.h"
#include "common/module_frame.h"
#include "common/msg_rtn.h"
#include "dasm/common/driver_callbacks.h"
#include "dasm/common/equip_update_route.h"
#include "dasm/common/shared_slot.h"
#include "equip_base.h"
#include "equip_load.h"
#include "farstation_app.h"
#include "relay_services.h"
#include "remote_proxy.h"
#include "remote_station_mng.h"

namespace farstation {
namespace {

constexpr int kConnTimeoutMs = 8000;

CSharedSlot<CCommMng> pGlbCommMng;
CSharedSlot<CRemoteStationMng> pRemoteStationMng;
CSharedSlot<RemoteProxy> pRemoteProxy;

constexpr uint16_t kRelayPort = 6660;

// The relay's port: 6660, or for tests that run drivers side by side the value of
// KEL_RELAY_PORT (0 takes a free port).
uint16_t RelayPort()
{
    const char* env = std::getenv("KEL_RELAY_PORT");
    if (env == nullptr || *env == '\0')
        return kRelayPort;
    char* end = nullptr;
    const unsigned long v = std::strtoul(env, &end, 10);
    return *end == '\0' && v <= 65535 ? static_cast<uint16_t>(v) : kRelayPort;
}

// A relay that cannot bind its port is reported once as a station-level event of the
// gateway's station.
void RelayBindFailed(const std::string& text)
{
    if (std::shared_ptr<CRemoteStationMng> stations = pRemoteStationMng.Get())
        RaiseDriverEvent(stations->LocalStaNo(), 0, kEvtCfgNotice, text.c_str());
    log_warn("%s", text.c_str());
}

// Installs next and stops every channel of the manager it replaces (joining their threads
// without any lock) before returning; the channels go with the last reference.
void ReplaceCommManager(std::shared_ptr<CCommMng> next)
{
    std::shared_ptr<CCommMng> old = pGlbCommMng.Exchange(std::move(next));
    if (old)
        old->release();
}

void AddMessage(CMsgRtn* msgs, const std::string& text)
{
    if (msgs != nullptr)
        msgs->AddMsg(text.c_str());
}

}  // namespace

std::shared_ptr<CCommMng> CommManager()
{
    return pGlbCommMng.Get();
}

std::shared_ptr<CRemoteStationMng> StationManager()
{
    return pRemoteStationMng.Get();
}

bool some(unsigned equipNo, const std::function<void(CEquipBase*)>& fn)
{
    std::shared_ptr<CCommMng> mgr = CommManager();
    return mgr && mgr->some([&](CCommunication* channel) { return channel->some(equipNo, fn); });
}

CEquipBase* addEquip(unsigned equipNo, CCommunication* channel)
{
    std::shared_ptr<CCommMng> mgr;
    std::shared_ptr<CRemoteStationMng> stations;
    CRemoteStationMng* stationsOfRow = nullptr;
    if (channel != nullptr) {
        stationsOfRow = channel->Stations();
    } else {
        mgr = CommManager();
        stations = StationManager();
        if (!mgr || !stations)
            return nullptr;
        stationsOfRow = stations.get();
    }
    if (stationsOfRow == nullptr || getDbHold() == nullptr)
        return nullptr;
    CBorrowedConnection conn(getDbHold(), kConnTimeoutMs);
    if (conn.get() == nullptr) {
        writeStdout("addEquip to getConnection failed\n");
        return nullptr;
    }
    CEquipBase* result = nullptr;
    CPendingDriverEvents startFailures;  // raised once the manager's lock is free
    try {
        const CDbhold& pool = *conn.hold();
        const EquipDialect dialect = ChooseEquipDialect(pool.isDriverMySQL(), pool.isDamengDB(),
                                                        pool.isGaussDB(), pool.isOpenGauss());
        std::unique_ptr<sql::PreparedStatement> st(conn.get()->prepareStatement(
            EquipLoadStatement(dialect, pool.escapeId("option"), true)));
        st->setUInt(1, stationsOfRow->LocalStaNo());
        st->setUInt(2, equipNo);
        std::unique_ptr<sql::ResultSet> rs(st->executeQuery());
        if (!rs->next()) {
            writeStdout("addEquip fails to retrieve equip: " + std::to_string(equipNo) + "\n");
            return nullptr;
        }
        if (channel != nullptr) {
            if (channel->HasEquip(equipNo))
                return nullptr;
            result = CreateEquipFromRow(*rs);
            channel->EquipAttach(result, true);
            return result;
        }
        ResolveChannel(*mgr, stations, *rs, [&](CCommunication* owner, bool created, bool anyRunning) {
            if (owner->HasEquip(equipNo))
                return true;
            result = CreateEquipFromRow(*rs);
            owner->EquipAttach(result, true);
            // A new channel, or one that held nothing, runs at once while the driver runs. A
            // channel still running picks the equipment up on its own; it is not restarted,
            // which would join its thread under the manager's lock.
            if (anyRunning && (created || owner->EquipCount() == 1) && !owner->isStarted() &&
                !owner->Start()) {
                CFarStationApp* app = farstationApp();
                const std::string text =
                    app != nullptr ? app->Format(kMsgChannelStartFailed, owner->LinkKey().c_str())
                                   : std::string();
                startFailures.Add(result->GetStaNo(), 0, kEvtLinkFailed, text);
                log_warn("%s", text.c_str());
            }
            return true;
        });
    } catch (const sql::SQLException& e) {
        printSqlError("communication", "addEquip", __LINE__, e);
    }
    startFailures.Raise();
    return result;
}

int Initialize(unsigned sta, CMsgRtn* msgs)
{
    if (msgs == nullptr)
        return -1;
    msgs->Clear();
    // The old channels go first: their threads read the old stations. The old relay's
    // bodies are finished with 408 as it goes.
    ReplaceCommManager(nullptr);
    RemoteProxy::Options options;
    options.port = RelayPort();
    auto relay = std::make_shared<RemoteProxy>(options, &RelayBindFailed);
    pRemoteProxy.Exchange(relay);
    auto stations = std::make_shared<CRemoteStationMng>(sta, &ReadStationSettings);
    stations->SetServices(std::make_shared<CRelayServices>(relay));
    pRemoteStationMng.Exchange(stations);
    auto mgr = std::make_shared<CCommMng>();
    pGlbCommMng.Exchange(mgr);
    LoadEquipment(*mgr, stations, sta);
    return 0;
}

int Start(CMsgRtn* msgs)
{
    if (std::shared_ptr<RemoteProxy> relay = pRemoteProxy.Get())
        relay->Start();
    if (std::shared_ptr<CRemoteStationMng> stations = StationManager())
        stations->UpdateInterruptedTick();
    std::shared_ptr<CCommMng> mgr = CommManager();
    if (!mgr)
        return -1;
    // Without the manager's lock: a start first stops (joins) a thread still running.
    return mgr->StartAll([msgs](CCommunication* channel) {
        CFarStationApp* app = farstationApp();
        const std::string text =
            app != nullptr ? app->Format(kMsgChannelStartFailed, channel->LinkKey().c_str()) : "";
        AddMessage(msgs, text);
        log_warn("%s", text.c_str());
    });
}

int Stop()
{
    std::shared_ptr<CCommMng> mgr = CommManager();
    if (std::shared_ptr<RemoteProxy> relay = pRemoteProxy.Get())
        relay->Stop();
    if (!mgr)
        return 0;
    // The joins run without the manager's lock, which a scan thread inside the core may be
    // waiting for.
    mgr->StopAll();
    return 0;
}

int ReleaseAll()
{
    ReplaceCommManager(nullptr);
    if (std::shared_ptr<RemoteProxy> relay = pRemoteProxy.Exchange(nullptr))
        relay->Stop();  // its bodies are finished with 408 when the last holder lets go
    pRemoteStationMng.Exchange(nullptr);
    return 0;
}

bool HasEquip(unsigned equip)
{
    std::shared_ptr<CCommMng> mgr = CommManager();
    return mgr && mgr->HasEquip(equip);
}

int SetParm(unsigned equip, const char* mainText, const char* minorText, const char* valueText,
            CMsgRtn* msgs)
{
    std::shared_ptr<CCommMng> mgr = CommManager();
    if (!mgr)
        return 0;
    const std::string main = mainText != nullptr ? mainText : "";
    const std::string minor = minorText != nullptr ? minorText : "";
    const std::string value = valueText != nullptr ? valueText : "";

    bool taken = false;
    if (main != "EQUIPCONF" || (minor != "ADD_EQUIP" && minor != "UPDATE_EQUIP")) {
        taken = mgr->some([&](CCommunication* channel) {
            return channel->AddSetParm(equip, main, minor, value);
        });
    } else if (minor == "ADD_EQUIP") {
        taken = addEquip(equip, nullptr) != nullptr;
    } else {
        // A port named by the change list other than the channel's own moves the equipment.
        auto movesPort = [](const CCommunication& channel, const Json::Value& items) {
            for (const Json::Value& item : items) {
                if (IsEquipUpdateItem(item) && item["update"]["local_addr"].isString() &&
                    !channel.BeLink(item["update"]["local_addr"].asString()))
                    return true;
            }
            return false;
        };
        taken = RouteEquipUpdate(*mgr, equip, value, true, movesPort,
                                 [](unsigned no) { return addEquip(no, nullptr) != nullptr; });
    }
    if (taken)
        return 0;
    CFarStationApp* app = farstationApp();
    if (app != nullptr) {
        const std::string text = app->Format(kMsgNoSuchEquip, static_cast<int>(equip));
        AddMessage(msgs, text);
        log_warn("%s", text.c_str());
    }
    return -1;
}

}  // namespace farstation
