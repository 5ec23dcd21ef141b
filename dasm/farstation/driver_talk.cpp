// The driver's Talk: a JSON request of the core for one equipment. "GetCfgSynchr" is answered
// here from the station's settings; history requests a station does not allow are refused;
// every other command goes to the station through the station services (station_services.h),
// which the command relay fills in. The entries are driver_entry.cpp.
// Threads: any core thread, also a scan thread from inside the core's status update; the
// request is handled under the link manager's and the channel's locks, so a reply given at
// once runs under them too. Nothing here waits for a scan thread.
#include <json/json.h>

#include <memory>

#include "common/event_item.h"
#include "driver_entry.h"
#include "equip_base.h"
#include "remote_station_mng.h"

namespace farstation {
namespace {

bool ParseObject(const char* text, Json::Value& out)
{
    return text != nullptr && ParseJsonText(text, out) && out.isObject();
}

}  // namespace

int Talk(unsigned equip, const char* json, TalkReplyFn reply, TalkFailFn fail)
{
    std::shared_ptr<CRemoteStationMng> stations = StationManager();
    if (!stations)
        return -1;
    int result = -1;
    some(equip, [&](CEquipBase* e) {
        std::shared_ptr<CRemoteStation> station = stations->GetStation(e->RemoteStaNo(), false);
        if (!station)
            return;
        Json::Value request;
        std::string command;
        std::string rewritten;
        if (ParseObject(json, request) && request["CmdBody"].isObject()) {
            Json::Value& body = request["CmdBody"];
            if (body["Command"].isString())
                command = body["Command"].asString();
            body["EquipNo"] = e->MirrorSlot();  // the station's own number of the equipment
            rewritten = WriteCompactJson(request);
        }
        if (command.empty())
            return;
        const StationSettings& settings = station->Settings();
        if (command == "GetCfgSynchr") {
            Json::Value answer;
            answer["CfgSynchr"]["SynchrMode"] = station->GetPrintableCfgSynchrMode();
            answer["CfgSynchr"]["SynchrGrade"] = station->GetPrintableCfgSynchrGrade();
            result = 0;
            if (reply)
                reply(WriteCompactJson(answer));
            return;
        }
        if ((command == "GetCurRec" && settings.curSynchr == 0) ||
            (command == "GetEquipEvent" && settings.evtSynchr == 0))
            return;
        if (stations->Services()->Forward(station, command, rewritten, reply, fail))
            result = 0;
    });
    return result;
}

}  // namespace farstation
