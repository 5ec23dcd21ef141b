// Plug-ins' commands about plug-in instances and the work mode (plugin_commands.h): telling
// them apart, queuing them with the instance they were sent for, and what the queue's thread
// checks and runs when they fall due.
#include "corehub/plugin_commands.h"

#include <cstdint>
#include <cstdlib>

#include "common/module_frame.h"
#include "common/msg_rtn.h"
#include "common/string_util.h"
#include "corehub/alarm_proc.h"
#include "corehub/core_globals.h"
#include "corehub/proc_mng.h"
#include "corehub/set_param.h"
#include "corehub/waiting_exec_proc.h"

namespace {

using Kind = HostCommand::Kind;
using Host = InstanceTarget::Host;

std::string Trimmed(const char* text)
{
    return text != nullptr ? trim(text) : std::string();
}

bool IsLifeWord(const std::string& word)
{
    return iequals(word, "RELOAD") || iequals(word, "REMOVE");
}

HostCommand InstanceCommand(Kind kind, const std::string& proc, const std::string& word)
{
    HostCommand c;
    if (!IsLifeWord(word))
        return c;
    c.kind = kind;
    c.proc = proc;
    c.reload = iequals(word, "RELOAD");
    return c;
}

const char* HostName(Host host)
{
    return host == Host::Processor ? "processor" : "alarm plug-in";
}

// The serial number of the instance loaded under code (0 for none, or without that host).
uint64_t LoadedInstance(Host host, unsigned code)
{
    if (host == Host::Processor) {
        CProcMng* processors = GetProcMng();
        return processors != nullptr ? processors->InstanceOf(code) : 0;
    }
    CAlarmProc* alarms = GetAlarmProc();
    return alarms != nullptr ? alarms->InstanceOf(code) : 0;
}

// Fills target for an instance command; false when it addresses nothing the host could act
// on: no such host, or a proc_code neither loaded nor (for "RELOAD") a row of the table.
bool Resolve(const HostCommand& c, InstanceTarget& target)
{
    target.host = c.kind == Kind::Processor ? Host::Processor : Host::Alarm;
    const bool hostThere = target.host == Host::Processor ? GetProcMng() != nullptr : GetAlarmProc() != nullptr;
    if (!hostThere)
        return false;
    if (c.proc.empty())
        return true;  // for every instance: none to tell apart
    // Read as the hosts read it: the leading decimal digits, "abc" being 0.
    target.code = static_cast<unsigned>(std::strtoul(c.proc.c_str(), nullptr, 10));
    target.instance = LoadedInstance(target.host, target.code);
    if (target.instance != 0)
        return true;
    if (!c.reload)
        return false;
    return target.host == Host::Processor ? CProcMng::RowExists(target.code) : CAlarmProc::RowExists(target.code);
}

}  // namespace

HostCommand ClassifyCommand(unsigned equip, const std::string& main, const std::string& minor,
                            const std::string& value)
{
    HostCommand c;
    if (equip != 0)
        return c;
    if (main == "SETWORKMODE") {
        c.kind = Kind::WorkMode;
    } else if (main == "BACKGROUNDRELOADCONF" || main == "BACKGROUNDLOADUAC" || main == "BACKGROUNDEQUIPCONF") {
        c.kind = Kind::Background;
    } else if (iequals(main, "ALARMPROC") || iequals(main, cmdPair("ALARMPROC"))) {
        c = InstanceCommand(Kind::Alarm, minor, value);
    } else if (iequals(main, "EXPROC") || iequals(main, cmdPair("EXPROC"))) {
        c = InstanceCommand(Kind::Processor, minor, value);
    } else {
        const std::pair<std::string, bool> addressed = exprocCmdCode(main);
        if (!addressed.first.empty())
            c = InstanceCommand(Kind::Processor, addressed.first, minor);
    }
    return c;
}

int PluginSetParam(const char* user, unsigned sta, unsigned equip, const char* main, const char* minor,
                   const char* value)
{
    const std::string who = user != nullptr ? user : "";  // the entry does not trim the user
    const std::string cmd = Trimmed(main);
    const std::string sub = Trimmed(minor);
    const std::string val = Trimmed(value);
    const HostCommand c = ClassifyCommand(equip, cmd, sub, val);
    if (c.kind == Kind::None)
        return impSetParam(who, sta, equip, cmd, sub, val, 0);
    SetParmFields f = SetParmFields::Entry(who, sta, equip, cmd, sub, val);
    if ((c.kind == Kind::Processor || c.kind == Kind::Alarm) && !Resolve(c, f.target)) {
        // What the entry answers for it: a plug-in that is not there is not removed, a row that
        // is not there not loaded; "EXPROC" reports failure only through the processors' texts.
        return c.kind == Kind::Processor && GetProcMng() != nullptr ? 1 : 0;
    }
    CWaitingExecProc* queue = GetWaitingExecProc();
    return queue != nullptr ? queue->AddCommand(std::move(f)) : 0;
}

int QueuePluginCommand(const std::string& user, unsigned sta, unsigned equip, const std::string& main,
                       const std::string& minor, const std::string& value)
{
    CWaitingExecProc* queue = GetWaitingExecProc();
    if (queue == nullptr)
        return 0;
    SetParmFields f = SetParmFields::Entry(user, sta, equip, main, minor, value);
    const HostCommand c = ClassifyCommand(equip, main, minor, value);
    if ((c.kind == Kind::Processor || c.kind == Kind::Alarm) && !Resolve(c, f.target))
        return 1;  // the queue's answer; it would have done nothing
    return queue->AddCommand(std::move(f));
}

int PluginProcessorCommand(unsigned target, const std::string& main, const std::string& minor,
                           const std::string& value)
{
    CProcMng* processors = GetProcMng();
    if (processors == nullptr)
        return 0;
    if (!IsLifeWord(main)) {
        CMsgRtn msgs;  // what the processor says back is not reported
        return processors->SetParm(target, main, minor, value, &msgs) == 0 ? 1 : 0;
    }
    SetParmFields f = SetParmFields::Entry("", 0, 0, main, minor, value);
    f.toProcessor = true;
    if (!Resolve(InstanceCommand(Kind::Processor, std::to_string(target), main), f.target))
        return 1;  // the host's answer; it would have done nothing
    CWaitingExecProc* queue = GetWaitingExecProc();
    return queue != nullptr ? queue->AddCommand(std::move(f)) : 0;
}

void QueueWorkModeWord(unsigned mode)
{
    if (CWaitingExecProc* queue = GetWaitingExecProc()) {
        const std::string word = string_format("%u", mode);
        queue->AddCommand(SetParmFields::Entry("", 0, 0, "SETWORKMODE", "", word));
    }
}

bool StillAddressed(const SetParmFields& fields)
{
    const InstanceTarget& t = fields.target;
    if (t.host == Host::None || t.instance == 0)
        return true;
    if (LoadedInstance(t.host, t.code) == t.instance)
        return true;
    log_warn("queued command %s|%s|%s for %s %u dropped: the instance it was sent for is gone",
             fields.main.c_str(), fields.minor.c_str(), fields.sendValue.c_str(), HostName(t.host), t.code);
    return false;
}

void RunProcessorCommand(const SetParmFields& fields)
{
    CProcMng* processors = GetProcMng();
    if (processors == nullptr)
        return;
    CMsgRtn msgs;  // as for a type-1 command run at once: not reported
    processors->SetParm(fields.target.code, fields.main, fields.minor, fields.sendValue, &msgs);
}
