// The system commands of the command entry (equipment 0), tested in this order: configuration
// reload, account reload, test alarm, equipment configuration, alarm plug-in and external
// processor commands, the event router's command, the handling record of an event and the
// work mode. The heavy ones (reloads, configuration change) only queue a background command
// for the delayed-command thread; in pair mode some are also passed to the twin in their
// "-PAIR" form.
#include <json/reader.h>
#include <json/value.h>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <vector>

#include "common/event_item.h"
#include "common/module_frame.h"
#include "common/msg_rtn.h"
#include "common/string_util.h"
#include "common/time_text.h"
#include "common/time_value.h"
#include "corehub/core_app.h"
#include "corehub/core_globals.h"
#include "corehub/equip_event.h"
#include "corehub/event_dump.h"
#include "corehub/event_proc.h"
#include "corehub/monitor_point.h"
#include "corehub/set_param.h"
#include "corehub/usermng/visit_mng.h"
#include "corehub/waiting_exec_proc.h"
#include "corehub/work_mode.h"

namespace {

unsigned ReadUnsigned(const std::string& text)
{
    return static_cast<unsigned>(std::strtoul(text.c_str(), nullptr, 10));
}

bool PairMode()
{
    return GetWorkMode()->BePrimSub();
}

// The pair form of a command for the twin, when there are processors to relay it.
void PassPairForm(const std::string& user, unsigned sta, unsigned equip, const std::string& main,
                  const std::string& minor, const std::string& value)
{
    if (GetProcMng() != nullptr) {
        CurrentCommandSeams().downPass(user, sta, equip, cmdPair(main), minor, value);
    }
}

int Queue(CWaitingExecProc* queue, const std::string& user, unsigned sta, unsigned equip,
          const std::string& main, const std::string& minor, const std::string& value, unsigned delayMs)
{
    return queue->AddProc(user, false, sta, equip, main, minor, value, value, delayMs, 0, nullptr);
}

// Each text a plug-in left becomes a stored station event "S<sta>_<tag><i>". The texts are about
// this gateway's own plug-ins (a row one cannot use, say): for a command that names no station
// (the web API gives 0 for system commands) they are raised under the gateway's station, as a
// plug-in that fails its load at a start is, not under a station 0 that does not exist.
void RaiseTexts(unsigned sta, const std::string& tag, const CMsgRtn& msgs)
{
    const unsigned sta_n = sta != 0 ? sta : uGlbStaNo;
    const CMonitorPoint station(sta_n);
    for (int i = 0; i < msgs.MsgCount(); ++i) {
        EquipEvent ev;
        ev.source = &station;
        ev.identify = string_format("S%u_", sta_n) + tag + string_format("%u", static_cast<unsigned>(i));
        ev.level = 5;
        ev.text = msgs.GetMsg(i);
        ev.scheme = 3;
        RaiseEquipEvent(ev);
    }
}

// ---- configuration reload ----

int ReloadConfiguration(const std::string& user, unsigned sta, unsigned equip, const std::string& main,
                        const std::string& minor, const std::string& value)
{
    CWaitingExecProc* queue = GetWaitingExecProc();
    if (queue != nullptr) {
        // One reload at a time: this one waits until the running one has finished.
        if (queue->BeSysLoading() != 0) {
            return Queue(queue, user, sta, equip, main, minor, value, 200);
        }
        queue->SetSysLoading();
    }
    trace("%s SetParm enter, thread=%u", "BACKGROUNDRELOADCONF", CurrentThreadId());
    // Its tail clears the mark; "RESTART" leaves it set while the daemon stops the core.
    CurrentCommandSeams().reload(minor, sta);
    return 1;
}

int ReloadAccounts()
{
    if (GetVisitMng()->LoadPassWordDoc() == 0) {
        return 0;
    }
    if (GetAlarmProc() == nullptr) {
        return 1;
    }
    CMsgRtn msgs;  // what the plug-ins say back is not reported
    return CurrentCommandSeams().alarmSetParm("", "LOADUAC", &msgs);
}

// ---- test alarm ----

int AlarmTest(const std::string& minor, const std::string& value)
{
    const unsigned scheme = ReadUnsigned(minor);
    if (minor.empty() || value.empty() || scheme == 0) {
        return 0;
    }
    // Not stored (no source): it goes to the console, the alarm plug-ins and the processors.
    EquipEvent ev;
    ev.identify = string_format("S%u_%u_ALMTST", uGlbStaNo, GetNextSysEventId());
    ev.level = 4;
    ev.text = value;
    ev.scheme = scheme | 1u;
    RaiseEquipEvent(ev);
    return 1;
}

// ---- equipment configuration ----

int EquipConfiguration(unsigned sta, const std::string& minor, const std::string& value)
{
    if (!iequals(minor, "UPDATE_EQUIP") && !iequals(minor, "ADD_EQUIP") && !iequals(minor, "RMV_EQUIP")) {
        return 0;
    }
    const int result = CurrentCommandSeams().equipConf(minor, value);
    if (result != 0 && GetProcMng() != nullptr) {
        CMsgRtn msgs;
        CurrentCommandSeams().procSetParm("", "EQUIPCONF", minor, value, &msgs);
        RaiseTexts(sta, "EQUIPCONF", msgs);
    }
    return result;
}

// ---- alarm plug-ins ----

int AlarmProcCommand(const std::string& user, unsigned sta, unsigned equip, const std::string& main,
                     const std::string& minor, const std::string& value)
{
    if (PairMode() && iequals(main, "ALARMPROC")) {
        PassPairForm(user, sta, equip, "ALARMPROC", minor, value);
    }
    if (GetAlarmProc() == nullptr) {
        return 0;
    }
    CMsgRtn msgs;
    const int result = CurrentCommandSeams().alarmSetParm(minor, value, &msgs);
    RaiseTexts(sta, "ALARMPROC" + minor, msgs);
    if (result != 0 && iequals(value, "REMOVEALARMS")) {
        CCoreHubApp* app = getCoreHubApp();
        const std::string text = app->Format(130, user.c_str());
        if (app->isInfoRemoveAlarms()) {
            SetParam(user.c_str(), uGlbStaNo, 0, "ALARMTEST", "172", text.c_str());
        }
        GetEventDump()->AddSysEvent(0, text, nullptr, 2);
    }
    return result;
}

// ---- external processors ----

bool IsExprocCommand(const std::string& main)
{
    return iequals(main, "EXPROC") || iequals(main, cmdPair("EXPROC")) || !exprocCmdCode(main).first.empty();
}

int ExprocCommand(const std::string& user, unsigned sta, unsigned equip, const std::string& main,
                  const std::string& minor, const std::string& value)
{
    if (GetProcMng() == nullptr) {
        return 0;
    }
    const std::pair<std::string, bool> addressed = exprocCmdCode(main);
    const bool plain = addressed.first.empty();
    if (PairMode() && ((plain && iequals(main, "EXPROC")) || (!plain && !addressed.second))) {
        CurrentCommandSeams().downPass(user, sta, equip, cmdPair(main), minor, value);
    }
    CMsgRtn msgs;
    if (plain) {
        CurrentCommandSeams().procSetParm(minor, value, "", "", &msgs);
    } else {
        CurrentCommandSeams().procSetParm(addressed.first, minor, value, "", &msgs);
    }
    RaiseTexts(sta, "EXPROC" + minor, msgs);
    return msgs.MsgCount() == 0 ? 1 : 0;
}

// ---- the handling record of an event ----

struct HandlingRecord {
    std::string identify, event, time, proc, procTime, duty;
    unsigned level = 0, flag = 0, alarmscheme = 0;
};

// From a JSON object, or from texts separated by "//" (8 or 9 of them); empty otherwise.
HandlingRecord ParseHandlingRecord(const std::string& value)
{
    HandlingRecord r;
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream in(value);
    if (Json::parseFromStream(builder, in, &root, &errors) && root.isObject()) {
        auto text = [&](const char* key, std::string& out) {
            if (root.isMember(key) && root[key].isString())
                out = root[key].asString();
        };
        auto number = [&](const char* key, unsigned& out) {
            if (root.isMember(key) && root[key].isUInt())
                out = root[key].asUInt();
        };
        text("identify", r.identify);
        number("level", r.level);
        text("event", r.event);
        text("time", r.time);
        number("flag", r.flag);
        number("alarmscheme", r.alarmscheme);
        text("proc", r.proc);
        text("procTime", r.procTime);
        text("duty", r.duty);
        return r;
    }
    std::vector<std::string> p;
    SplitString(value, "//", p);
    if (p.size() == 8) {
        r.identify = p[0];
        r.time = p[1];
        r.level = ReadUnsigned(p[2]);
        r.event = p[3];
        r.duty = p[4];
        r.proc = p[5];
        r.procTime = p[6];
        r.flag = ReadUnsigned(p[7]);
        r.alarmscheme = r.level != 0 ? 1 : 0;
    } else if (p.size() == 9) {
        r.identify = p[0];
        r.time = p[1];
        r.level = ReadUnsigned(p[2]);
        r.event = p[3];
        r.alarmscheme = ReadUnsigned(p[4]);
        r.duty = p[5];
        r.proc = p[6];
        r.procTime = p[7];
        r.flag = ReadUnsigned(p[8]);
    }
    return r;
}

int EventHandlingRecord(const std::string& user, unsigned sta, unsigned equip, const std::string& main,
                        const std::string& minor, const std::string& value)
{
    if (!minor.empty()) {
        return 0;
    }
    if (PairMode() && iequals(main, "EVTPROCDESCR")) {
        PassPairForm(user, sta, equip, "EVTPROCDESCR", minor, value);
    }
    const HandlingRecord r = ParseHandlingRecord(value);
    CTime time;
    CTime procTime;
    if (r.identify.empty() || r.event.empty() || !strToTime(r.time, time) || !strToTime(r.procTime, procTime)) {
        return 1;
    }
    GetEventProc()->ProcEvent(nullptr, r.identify, static_cast<uint8_t>(r.level & 0xFF), &time, r.event, "", "",
                              "", r.alarmscheme, 0, 1, &procTime, r.duty, r.flag, r.proc, nullptr);
    CWorkMode* mode = GetWorkMode();
    if (mode->BePrimSub() && !mode->BePrimary()) {
        return 1;  // the primary of the pair keeps the stored events
    }
    // Every text reaches the database as a bound parameter (event_dump_sql.cpp).
    if (r.identify[0] == 'S') {
        UpdateSysEvt(static_cast<int>(sta), r.event, time, r.duty, r.proc, procTime, r.flag);
    } else {
        unsigned station = 0, equipment = 0, point = 0;
        char kind = 0;
        if (DistillEventIdentify(r.identify, station, equipment, point, kind) > 0) {
            UpdateYcYxEvt(static_cast<int>(station), static_cast<int>(equipment), static_cast<int>(point), kind,
                          r.event, time, r.duty, r.proc, procTime, r.flag);
        }
    }
    return 1;
}

}  // namespace

int SystemCommand(const std::string& user, unsigned sta, unsigned equip, const std::string& main,
                  const std::string& minor, const std::string& value)
{
    CWaitingExecProc* queue = GetWaitingExecProc();
    // Reload of the configuration.
    if (queue != nullptr && iequals(main, "RELOADCONF")) {
        if (PairMode() && GetProcMng() != nullptr) {
            CurrentCommandSeams().downPass(user, sta, equip, cmdPair("RELOADCONF"), minor, value);
            // The twin reloads first, this machine a little later. A refusal of the queue only
            // means that a covering reload is already waiting.
            Queue(queue, user, sta, equip, "BACKGROUNDRELOADCONF", minor, value, 500);
            return 1;
        }
        return Queue(queue, user, sta, equip, "BACKGROUNDRELOADCONF", minor, value, 0);
    }
    if (queue != nullptr && iequals(main, cmdPair("RELOADCONF"))) {
        return Queue(queue, user, sta, equip, "BACKGROUNDRELOADCONF", minor, value, 0);
    }
    if (main == "BACKGROUNDRELOADCONF") {
        return ReloadConfiguration(user, sta, equip, main, minor, value);
    }
    // Reload of accounts and rights.
    if (queue != nullptr && iequals(main, "LOADUAC")) {
        if (PairMode()) {
            PassPairForm(user, sta, equip, "LOADUAC", minor, value);
        }
        return Queue(queue, user, sta, equip, "BACKGROUNDLOADUAC", minor, value, 0);
    }
    if (queue != nullptr && iequals(main, cmdPair("LOADUAC"))) {
        return Queue(queue, user, sta, equip, "BACKGROUNDLOADUAC", minor, value, 3000);
    }
    if (main == "BACKGROUNDLOADUAC") {
        return ReloadAccounts();
    }
    if (iequals(main, "ALARMTEST")) {
        return AlarmTest(minor, value);
    }
    // Equipment configuration at run time.
    if (queue != nullptr && iequals(main, "EQUIPCONF")) {
        if (PairMode()) {
            PassPairForm(user, sta, equip, "EQUIPCONF", minor, value);
        }
        return Queue(queue, user, sta, equip, "BACKGROUNDEQUIPCONF", minor, value, 0);
    }
    if (queue != nullptr && iequals(main, cmdPair("EQUIPCONF"))) {
        return Queue(queue, user, sta, equip, "BACKGROUNDEQUIPCONF", minor, value, 3000);
    }
    if (main == "BACKGROUNDEQUIPCONF") {
        return EquipConfiguration(sta, minor, value);
    }
    if (iequals(main, "ALARMPROC") || iequals(main, cmdPair("ALARMPROC"))) {
        return AlarmProcCommand(user, sta, equip, main, minor, value);
    }
    if (IsExprocCommand(main)) {
        return ExprocCommand(user, sta, equip, main, minor, value);
    }
    if (iequals(main, "EVENTPROC")) {
        if (GetWorkMode()->BeSetParmTrans() && GetProcMng() != nullptr) {
            CurrentCommandSeams().downPass(user, sta, equip, main, minor, value);
        }
        CEventProc* router = pGlbEventProc.load();
        return router != nullptr ? router->SetParm(minor, value) : 0;
    }
    if (iequals(main, "EVTPROCDESCR") || iequals(main, cmdPair("EVTPROCDESCR"))) {
        return EventHandlingRecord(user, sta, equip, main, minor, value);
    }
    if (main == "SETWORKMODE") {
        GetWorkMode()->SetWorkMode(ReadUnsigned(value));
        return 1;
    }
    return 0;
}
