// The driver's Talk: a JSON request of the core for one equipment. "GetCfgSynchr" is answered
// here from the station's settings; history requests a station does not allow are refused;
// every other command goes to the station through the station services (station_services.h),
// which the command relay fills in. The entries are driver_entry.cpp.
// Threads: any core thread, also a scan thread from inside the core's status update. The
// equipment is looked up under the link manager's and the channel's locks; the request is
// handled, and a reply given at once, after they are free. Nothing here waits for a scan
// thread.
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
    // Only the look-up runs under the link manager's and the channel's locks. The reply and
    // the forwarding run without them: the core's reply takes the equipment lock, which a
    // configuration change holds exclusively while it tells this driver to drop an
    // equipment (and that needs these locks).
    std::shared_ptr<CRemoteStation> station;
    uint32_t mirrorSlot = 0;
    some(equip, [&](CEquipBase* e) {
        station = stations->GetStation(e->RemoteStaNo(), false);
        mirrorSlot = e->MirrorSlot();
    });
    if (!station)
        return -1;
    Json::Value request;
    std::string command;
    std::string rewritten;
    if (ParseObject(json, request) && request["CmdBody"].isObject()) {
        Json::Value& body = request["CmdBody"];
        if (body["Command"].isString())
            command = body["Command"].asString();
        body["EquipNo"] = mirrorSlot;  // the station's own number of the equipment
        rewritten = WriteCompactJson(request);
    }
    if (command.empty())
        return -1;
    const StationSettings& settings = station->Settings();
    if (command == "GetCfgSynchr") {
        Json::Value answer;
        answer["CfgSynchr"]["SynchrMode"] = station->GetPrintableCfgSynchrMode();
        answer["CfgSynchr"]["SynchrGrade"] = station->GetPrintableCfgSynchrGrade();
        if (reply)
            reply(WriteCompactJson(answer));
        return 0;
    }
    if ((command == "GetCurRec" && settings.curSynchr == 0) ||
        (command == "GetEquipEvent" && settings.evtSynchr == 0))
        return -1;
    return stations->Services()->Forward(station, command, rewritten, reply, fail) ? 0 : -1;
}

}  // namespace farstation
