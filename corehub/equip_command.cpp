// Executing one command on one equipment (CEquip::SetParm): the commands the core handles
// itself (state reports, manual reset, guard, awaken), the synchronisation-grade rule that
// decides whether those also reach the driver, the driver path with its returned messages,
// and the command event and watch of an executed command. Building the command from a record
// is in command_template.cpp; the dispatcher that calls this is set_param.cpp.
// Threads: the caller's (command entry, delayed-command thread or a thread firing linkage
// rules), holding the shared equipment lock.
#include <cstdlib>
#include <memory>

#include "common/event_item.h"
#include "common/msg_rtn.h"
#include "common/module_frame.h"
#include "common/string_util.h"
#include "common/time_value.h"
#include "corehub/core_app.h"
#include "corehub/core_globals.h"
#include "corehub/drv_if.h"
#include "corehub/equip.h"
#include "corehub/equip_event.h"
#include "corehub/monitor_point.h"
#include "corehub/setparm_record.h"
#include "corehub/watch_proc.h"
#include "corehub/work_mode.h"
#include "corehub/yc_record.h"
#include "corehub/yx_record.h"

namespace {

bool IsLocalCommand(const std::string& main)
{
    return iequals(main, "MANUALRST") || iequals(main, "GUARDON") || iequals(main, "GUARDOFF") ||
           iequals(main, "AWAKEN");
}

}  // namespace

int CEquip::SetParm(const std::string& user, const std::string& main, const std::string& minor,
                    const std::string& value)
{
    CCoreHubApp* app = getCoreHubApp();
    bool gradeCheck = false;
    if (iequals(main, "OUTPUT_MESSAGE")) {
        return OutputMessage(minor);
    }
    if (iequals(main, "MANUALRST")) {
        ManualReset(minor, value);
        gradeCheck = true;
    } else if (iequals(main, "GUARDON") || iequals(main, "GUARDOFF")) {
        const bool on = iequals(main, "GUARDON");
        // Only a change: guard on for an equipment whose guard is off, and the reverse.
        if (BeNoGuard() == on) {
            GuardOn(minor, value, on ? 1 : 0);
            if (startsWith(minor, "E")) {
                RecSetParmAndWatch(user, main, minor, "", value);
                EquipEvent ev;
                ev.identify = GetEventIdentif("");
                ev.level = 1;
                ev.text = app->Format(on ? 128 : 129, m_name.c_str());
                ev.scheme = 3;
                ev.flag = EventFlag(EVT_TYPE_EQUIP, true, !on, 2, 1);
                RaiseEquipEvent(ev);
            }
        }
        gradeCheck = true;
    } else if (iequals(main, "AWAKEN")) {
        Awaken(minor, value);
    }

    // The four commands above act here; the stations below a driver repeat them only when the
    // driver reported the strong synchronisation grade for this equipment.
    if (gradeCheck && !BeSynchrGradeStrong()) {
        if (BeSynchrible()) {
            log_info("%s", app->Format(185, main.c_str()).c_str());
        }
        return 1;
    }

    CDrvIf* drv = GetDrvIf();
    if (!GetWorkMode()->BeSetParmTrans() && drv != nullptr) {
        CMsgRtn msgs;
        drv->SetParm(m_no, main, minor, value, &msgs);
        const CMonitorPoint station(m_sta);
        for (int i = 0; i < msgs.MsgCount(); ++i) {
            EquipEvent ev;
            ev.source = &station;
            ev.identify = GetEventIdentif("setparm");
            ev.level = 6;
            ev.text = msgs.GetMsg(i);
            ev.scheme = 3;
            RaiseEquipEvent(ev);
        }
        return msgs.MsgCount() != 0 ? 0 : 1;
    }
    if (BeSynchrGradeStrong() && IsLocalCommand(main)) {
        log_info("%s", app->Format(186, main.c_str()).c_str());
    }
    return 1;
}

int CEquip::OutputMessage(const std::string& target)
{
    if (target.empty()) {
        return 0;
    }
    CCoreHubApp* app = getCoreHubApp();
    if (target[0] == 'E') {
        const uint32_t word = GetExposeEquipStatus();
        unsigned id = 113;
        if ((word & 0x20) != 0) {
            id = 114;
        } else if ((word & 0x08) != 0) {
            id = 115;
        } else if ((word & 0x40) != 0) {
            id = 146;
        }
        EquipEvent ev;
        ev.identify = GetEventIdentif("");
        ev.level = AlarmLevel();
        ev.text = string_format("%s  %s%s", CTime().Format("%H:%M:%S").c_str(), m_name.c_str(),
                                app->LoadString(id).c_str());
        ev.scene = m_relatedPic;
        ev.scheme = m_alarmScheme & ~2u;
        RaiseEquipEvent(ev);
        return 0;
    }
    if (target.size() < 2 || (target[0] != 'C' && target[0] != 'X')) {
        return 0;
    }
    const auto n = static_cast<uint32_t>(std::strtoul(target.c_str() + 1, nullptr, 10));
    int index = -1;
    if (target[0] == 'C') {
        CYCRcord* rec = GetYCRecord(n, index);
        if (rec == nullptr) {
            return 0;
        }
        float value = rec->GetValue();  // what an invalid value's report shows
        if ((GetYC(n, value) & 0x200) != 0) {
            rec->ReportUnreliable(this, value);
        } else {
            rec->ReportValue(this, value);
        }
        return 1;
    }
    CYXRcord* rec = GetYXRecord(n, index);
    if (rec == nullptr) {
        return 0;
    }
    int state = rec->GetValue() & 0x7F;
    if ((GetYX(n, state) & 0x200) != 0) {
        rec->ReportUnreliable(this, state);
    } else {
        rec->ReportValue(this, state);
    }
    return 1;
}

void CEquip::RecSetParmAndWatch(const std::string& user, const std::string& main, const std::string& minor,
                                const std::string& tmpl, const std::string& value)
{
    // A command passed to the twin is recorded there.
    if (GetWorkMode()->BeSetParmTrans()) {
        return;
    }
    const CSetParmRecord* record = nullptr;
    for (const CSetParmRecord* r : m_setParms) {
        if (r->Is(main, minor, tmpl)) {
            record = r;
            break;
        }
    }
    if (record == nullptr || !record->BeEvtRcd()) {
        return;
    }
    record->RecSetParm(m_sta, m_no, user, value);
    CWatchProc* watch = GetWatchProc();
    if (GetDrvIf() == nullptr || watch == nullptr) {
        return;
    }
    std::unique_ptr<CSetParmItem> item(record->ComposeSetParmItem(value));
    // Only a point can be seen to follow; an equipment command is recorded and that is all.
    if (item->pointType == "C" || item->pointType == "X") {
        watch->AddWatch(item.get(), user);
    }
}
