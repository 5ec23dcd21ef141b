// The command entry's dispatch order: the point shortcuts, the system chain (equipment 0), the
// equipment and station messages ("OUTPUT_MESSAGE") and the equipment command with its write
// right, pair rules and guard persistence; plus the seams through which the entry reaches the
// plug-in hosts and the configuration runtime.
#include "corehub/set_param.h"

#include <cstdlib>
#include <memory>
#include <mutex>
#include <regex>

#include "common/module_frame.h"
#include "common/string_util.h"
#include "common/time_value.h"
#include "corehub/alarm_proc.h"
#include "corehub/core_app.h"
#include "corehub/core_globals.h"
#include "corehub/equip.h"
#include "corehub/equip_conf.h"
#include "corehub/equip_event.h"
#include "corehub/equip_registry.h"
#include "corehub/monitor_point.h"
#include "corehub/proc_mng.h"
#include "corehub/reload_conf.h"
#include "corehub/usermng/visit_mng.h"
#include "corehub/waiting_exec_proc.h"
#include "corehub/work_mode.h"

namespace {

// Numbers in minor instructions and values read the way strtoul reads them, cut to 32 bits.
unsigned ReadUnsigned(const std::string& text)
{
    // A text with no leading digits reads as 0: "7x" gives 7 and "abc" gives 0. So a minor such as
    // "abc" counts as point 0 in impSetParam and skips the point shortcuts.
    return static_cast<unsigned>(std::strtoul(text.c_str(), nullptr, 10));
}

const char* OrEmpty(const char* text)
{
    return text != nullptr ? text : "";
}

// ---- seams ----

std::mutex g_seamLock;
// Null until SetCommandSeams runs. Each install replaces the whole set under g_seamLock, so a
// reader copies the pointer under the lock and uses that set without the lock.
std::shared_ptr<const CommandSeams> g_seams;

// Each member looks up its plug-in host when it is called, not when it is built. A missing
// processor manager or alarm host makes that member return 0.
CommandSeams RealSeams()
{
    CommandSeams s;
    s.downPass = [](const std::string& user, unsigned sta, unsigned equip, const std::string& main,
                    const std::string& minor, const std::string& value) {
        CProcMng* processors = GetProcMng();
        if (processors == nullptr)
            return 0;
        return processors->DownPassSetParm(user.c_str(), sta, equip, main.c_str(), minor.c_str(), value.c_str());
    };
    s.procSetParm = [](const std::string& proc, const std::string& main, const std::string& minor,
                       const std::string& value, CMsgRtn* msgs) {
        CProcMng* processors = GetProcMng();
        return processors != nullptr ? processors->SetParm(proc, main, minor, value, msgs) : 0;
    };
    s.alarmSetParm = [](const std::string& proc, const std::string& command, CMsgRtn* msgs) {
        CAlarmProc* alarms = GetAlarmProc();
        return alarms != nullptr ? alarms->SetParm(proc, command, msgs) : 0;
    };
    s.reload = [](const std::string& minor, unsigned sta) { BackgroundReloadConf(sta, minor); };
    // The words are compared in any letter case. An unknown word returns 0, as a failed change
    // does.
    s.equipConf = [](const std::string& minor, const std::string& items) {
        if (iequals(minor, "UPDATE_EQUIP"))
            return equip_config_update(items);
        if (iequals(minor, "ADD_EQUIP"))
            return equip_config_add(items);
        if (iequals(minor, "RMV_EQUIP"))
            return equip_config_remove(items);
        return 0;
    };
    return s;
}

// ---- the station message ----

std::string StationStatusText(unsigned sta)
{
    CCoreHubApp* app = getCoreHubApp();
    // The message id comes from the status byte. Bit 0x20 gives 114 and wins over bit 0x08, which
    // gives 115; otherwise the id is 113. Bit 0x40 with a level (the low three bits) of 3 or more
    // replaces that id. For example, 0x43 gives 116, 0x65 gives 118, and levels 6 and 7 both give
    // 119.
    const unsigned char word = GetStaStatus_BYTE(sta);
    unsigned id = 113;
    if ((word & 0x20) != 0) {
        id = 114;
    } else if ((word & 0x08) != 0) {
        id = 115;
    }
    const unsigned level = word & 7;
    if ((word & 0x40) != 0 && level >= 3) {
        id = level == 3 ? 116 : level == 4 ? 117 : level == 5 ? 118 : 119;
    }
    return app->Format(120, CTime().Format("%H:%M:%S").c_str(), app->LoadString(id).c_str());
}

int StationMessage(unsigned sta, const std::string& minor, const std::string& value)
{
    std::string message = value;
    // The generated status text is used only when the value is empty and the minor is empty or
    // starts with an upper-case 'S'. Otherwise the value goes out as it is, even when it is empty.
    if ((minor.empty() || minor[0] == 'S') && value.empty()) {
        message = StationStatusText(sta);
    }
    EquipEvent ev;
    ev.identify = string_format("S%u_OUTMSG", sta);
    ev.level = 2;
    ev.text = message;
    ev.scheme = 60;
    RaiseEquipEvent(ev);
    return 0;
}

// Puts a command that met the equipment lock held (a reload or configuration change runs)
// back for 200 ms. The caller's flags go with it: a linkage command stays free of the
// write-right test and a resolved command stays resolved.
void Requeue(const std::string& user, unsigned sta, unsigned equip, const std::string& main,
             const std::string& minor, const std::string& value, unsigned flags)
{
    // With no delayed-command queue, nothing is put back. The caller returns just as it would
    // after queuing.
    if (CWaitingExecProc* queue = GetWaitingExecProc()) {
        queue->AddProc(user, false, sta, equip, main, minor, value, value, 200, flags, nullptr);
    }
}

int EquipmentMessage(const std::string& user, unsigned sta, unsigned equip, const std::string& main,
                     const std::string& minor, const std::string& value, unsigned flags)
{
    CCoreHubApp* app = getCoreHubApp();
    // The lock is only tried, never waited for, so the entry cannot block behind a reload. A
    // message that is put back returns 0 here.
    if (!app->EquipTryEnterReadCriticalSection()) {
        Requeue(user, sta, equip, main, minor, value, flags);
        return 0;
    }
    int result = 0;
    if (CEquip* e = _getEquip(sta, equip)) {
        result = e->SetParm(user, main, minor, value);
    }
    app->EquipLeaveReadCriticalSection();
    return result;
}

// On a hot-standby pair, these commands run locally and also go to the twin in their "-PAIR" form.
const char* const kPairWords[] = {"MANUALRST", "GUARDON", "GUARDOFF", "AWAKEN"};

int EquipmentCommand(const std::string& user, unsigned sta, unsigned equip, const std::string& main,
                     const std::string& minor, const std::string& value, unsigned flags)
{
    CCoreHubApp* app = getCoreHubApp();
    // kCmdNoRightCheck skips this test. A refused command is logged through message 173 and
    // returns 0 without being dispatched.
    if ((flags & kCmdNoRightCheck) == 0 && GetVisitMng()->PermitWrite(user, sta, equip) == 0) {
        log_warn("%s", app->Format(173, user.c_str(), static_cast<int>(equip), main.c_str(), minor.c_str(),
                                   value.c_str()).c_str());
        return 0;
    }
    std::string cmd = main;
    CWorkMode* mode = GetWorkMode();
    if (mode->BePrimSub()) {
        bool matched = false;
        // "GUARDON" from a client is sent to the twin as "GUARDON-PAIR" and then runs here.
        // "guardon-pair" from the twin becomes "GUARDON" and runs here only. Both comparisons
        // ignore letter case.
        for (const char* w : kPairWords) {
            if (iequals(cmd, w)) {
                // Executed here and, in its pair form, on the twin.
                if (GetProcMng() != nullptr) {
                    CurrentCommandSeams().downPass(user, sta, equip, cmdPair(w), minor, value);
                }
                matched = true;
                break;
            }
            if (iequals(cmd, cmdPair(w))) {
                cmd = w;  // received from the twin: executed here only
                matched = true;
                break;
            }
        }
        // Any other command, when BeSetParmTrans is set, goes only to the twin and is not run
        // here. It returns 1 even when no processor manager exists to forward it.
        if (!matched && mode->BeSetParmTrans()) {
            if (GetProcMng() != nullptr) {
                CurrentCommandSeams().downPass(user, sta, equip, main, minor, value);
            }
            return 1;
        }
    }

    if (!app->EquipTryEnterReadCriticalSection()) {
        Requeue(user, sta, equip, cmd, minor, value, flags);
        return 1;
    }
    if (CEquip* e = _getEquip(sta, equip)) {
        // The guard state is taken before SetParm, so persistence is written only when the command
        // really changes it. It is also written only when SetParm reports success and the minor
        // starts with "E", the whole equipment.
        const bool noGuardBefore = e->BeNoGuard();
        // The guard an operator set on the whole equipment is kept for the next load.
        if (e->SetParm(user, cmd, minor, value) != 0 && startsWith(minor, "E")) {
            if (cmd == "GUARDON" && noGuardBefore) {
                CEquip::guardPersistence(e->StaNo(), e->EquipNo(), true);
            } else if (cmd == "GUARDOFF" && !noGuardBefore) {
                CEquip::guardPersistence(e->StaNo(), e->EquipNo(), false);
            }
        }
    } else {
        // An unknown equipment raises a stored event about its station rather than failing, and
        // the command still returns 1.
        const CMonitorPoint station(sta);
        EquipEvent ev;
        ev.source = &station;
        ev.identify = string_format("E%u_%u_SetParm", sta, equip);
        ev.level = 2;
        ev.text = string_format("SetParm equip not found %u_%u", sta, equip);
        ev.scheme = 3;
        RaiseEquipEvent(ev);
    }
    app->EquipLeaveReadCriticalSection();
    return 1;
}

}  // namespace

void SetCommandSeams(CommandSeams seams)
{
    std::lock_guard<std::mutex> lock(g_seamLock);
    // Each install makes a new shared set. A reader that copied the old pointer keeps its set
    // alive until it is done with it.
    g_seams = std::make_shared<const CommandSeams>(std::move(seams));
}

CommandSeams CurrentCommandSeams()
{
    std::shared_ptr<const CommandSeams> set;
    {
        std::lock_guard<std::mutex> lock(g_seamLock);
        set = g_seams;
    }
    // Members are merged one at a time. A test that installs only reload still gets the real
    // downPass, procSetParm, alarmSetParm and equipConf.
    CommandSeams s = RealSeams();
    if (set != nullptr) {
        if (set->downPass)
            s.downPass = set->downPass;
        if (set->procSetParm)
            s.procSetParm = set->procSetParm;
        if (set->alarmSetParm)
            s.alarmSetParm = set->alarmSetParm;
        if (set->reload)
            s.reload = set->reload;
        if (set->equipConf)
            s.equipConf = set->equipConf;
    }
    return s;
}

std::string cmdPair(const std::string& word)
{
    return word + "-PAIR";
}

std::pair<std::string, bool> exprocCmdCode(const std::string& main)
{
    try {
        // The pattern is built once, on first use. "EXPROC[12]-PAIR" gives {"12", true}, while
        // "EXPROC[012]" and "exproc[1]" give {"", false}. A regex_error also ends in {"", false}.
        static const std::regex pattern(R"(^EXPROC\[([1-9][0-9]*)\](-PAIR)?$)", std::regex::ECMAScript);
        std::smatch m;
        if (std::regex_match(main, m, pattern)) {
            return {m[1].str(), m[2].matched};
        }
    } catch (const std::regex_error&) {
    }
    return {std::string(), false};
}

int SetParam(const char* user, unsigned sta, unsigned equip, const char* main, const char* minor,
             const char* value)
{
    // Null texts become "" before trimming. The user is passed untrimmed, and the flags start at
    // 0.
    return impSetParam(OrEmpty(user), sta, equip, trim(OrEmpty(main)), trim(OrEmpty(minor)), trim(OrEmpty(value)), 0);
}

int impSetParam(const std::string& user, unsigned sta, unsigned equip, const std::string& main,
                const std::string& minor, const std::string& value, unsigned flags)
{
    // The value shortcuts need a non-zero station and equipment and a non-empty value.
    // kCmdResolved stops them, so a command that SetYC, SetYX or SetE built and sent back through
    // here is dispatched and not resolved again.
    if (sta != 0 && equip != 0 && !value.empty() && (flags & kCmdResolved) == 0) {
        // For example, "setc" with minor "5" and value "1.5" calls SetYC for point 5 with 1.5f. A
        // minor of "0" or "abc" falls through to the chain below. SETE needs an empty minor.
        const unsigned point = ReadUnsigned(minor);
        if (!minor.empty() && point != 0) {
            if (iequals(main, "SETC")) {
                return SetYC(user, sta, equip, point, static_cast<float>(std::strtod(value.c_str(), nullptr)), flags);
            }
            if (iequals(main, "SETX")) {
                return SetYX(user, sta, equip, point, ReadUnsigned(value), flags);
            }
        }
        if (minor.empty() && iequals(main, "SETE")) {
            return SetE(user, sta, equip, ReadUnsigned(value), flags);
        }
    }
    // OUTPUT_MESSAGE is tested before equipment 0 is routed, so a message for equipment 0 becomes
    // the station message and never reaches the system chain.
    const bool message = iequals(main, "OUTPUT_MESSAGE");
    if (equip == 0 && !message) {
        return SystemCommand(user, sta, equip, main, minor, value);
    }
    if (message) {
        if (equip == 0) {
            return StationMessage(sta, minor, value);
        }
        return EquipmentMessage(user, sta, equip, main, minor, value, flags);
    }
    return EquipmentCommand(user, sta, equip, main, minor, value, flags);
}
