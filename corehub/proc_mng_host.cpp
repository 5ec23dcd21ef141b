// CProcMng's plug-in side (proc_mng.h): loading the exproc rows, Initialized and the choice of
// the hot-standby processor, start and stop, commands, pass-down, values and service states,
// release, and the delivery thread. The static event queue is in proc_mng.cpp.
// Lock rule (plugin_roster.h): no call into a processor runs under the host lock; the roster
// counts each call, and Stop (while stepping) and the release wait for nothing but that count.
// Loading a row at run time is serialised by a lock of its own, which no callback takes.
#include "corehub/proc_mng.h"

#include <json/reader.h>
#include <json/value.h>

#include <cstdlib>
#include <set>
#include <vector>

#include "common/event_item.h"
#include "common/module_frame.h"
#include "common/msg_rtn.h"
#include "common/string_util.h"
#include "corehub/core_globals.h"
#include "corehub/monitor_point.h"
#include "corehub/event_dump.h"
#include "corehub/plugin_rows.h"
#include "corehub/waiting_exec_proc.h"
#include "corehub/work_mode.h"

namespace {

using Use = PluginRoster<CProcIf>::Use;

constexpr long kIdleWaitMs = 20;
constexpr char kRowsQuery[] = "SELECT proc_code,proc_module,proc_name,required FROM exproc ORDER BY proc_code";
constexpr char kRowQuery[] =
    "SELECT A.proc_code,A.proc_module,A.proc_name,A.required, COUNT(1) AS instances FROM exproc A "
    "INNER JOIN exproc B ON A.proc_module=B.proc_module WHERE A.proc_code=%u GROUP BY A.proc_code";

const char* Flag(bool on, const char* yes, const char* no)
{
    return on ? yes : no;
}

// "%s stop****%s****%s" or "%s keep alive****%s****%s" with the switching and hot-standby marks.
void TraceStopStep(const CProcIf& proc, const char* what)
{
    trace("%s %s****%s****%s", proc.ProcName().c_str(), what,
          Flag(GetWorkMode()->BeSwitchingMode() != 0, "Switching", "!Switching"),
          Flag(proc.BeHotStandby() != 0, "HotStandby", "!HotStandby"));
}

// Whether the instance keeps running on the standby gateway of a pair.
bool RunsOnStandby(const CProcIf& proc)
{
    return proc.BeHotStandby() != 0 || proc.isLoadStandBy();
}

bool ParseObject(const std::string& text, Json::Value& value)
{
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    return reader->parse(text.data(), text.data() + text.size(), &value, &errors) && value.isObject() &&
           !value.empty();
}

}  // namespace

CProcMng::CProcMng() = default;

CProcMng::~CProcMng()
{
    release();
}

int CProcMng::Initialize(unsigned sta, CMsgRtn* msgs)
{
    // Every processor initialises under the initial word.
    GetWorkMode()->InitWorkMode();
    m_sta = sta;

    std::vector<PluginRow> rows;
    const PluginRowsRead read = ReadPluginRows(kRowsQuery, "procif", "Initialize", 995, rows);
    m_noDatabase = read == PluginRowsRead::NoDatabase;
    if (m_noDatabase)
        return 1;
    int result = 1;
    if (read == PluginRowsRead::Failed) {
        if (msgs != nullptr)
            msgs->AddMsg("Corehub: ExProc Failed Access");
        result = 0;
    }
    // Only modules that loaded count: after a failed first instance the next row of the same
    // module opens the module itself again, not a copy.
    std::set<std::string> loaded;
    for (const PluginRow& row : rows) {
        auto proc = std::make_unique<CProcIf>();
        CMsgRtn own;
        const bool copy = loaded.count(row.module) != 0;
        if (proc->Initialize(sta, row.code, row.name, row.module, row.required, copy, &own) != 0) {
            loaded.insert(row.module);
            m_items.Append(std::move(proc));
            continue;
        }
        for (int i = 0; msgs != nullptr && i < own.MsgCount(); ++i)
            msgs->AddMsg(own.GetMsg(i));
        proc->ReleaseAll();
        result = 0;
    }
    return result;
}

void CProcMng::Initialized()
{
    m_items.ForEach([](CProcIf& proc) {
        const uint32_t before = GetWorkMode()->GetWorkMode();
        // While pair mode is off, this one may be the processor that turns it on, and a switch
        // it makes inside its own call stops the services there and then: it must count as the
        // hot-standby processor already, or that stop takes it down too.
        proc.SetHotStandby((before & CWorkMode::kPrimSub) == 0 ? 1 : 0);
        proc.Initialized();
        const uint32_t after = GetWorkMode()->GetWorkMode();
        // Exactly the processor that switched pair mode on during its own call.
        const bool hot = (before & CWorkMode::kPrimSub) == 0 && (after & CWorkMode::kPrimSub) != 0;
        proc.SetHotStandby(hot ? 1 : 0);
        const char* flag = Flag(hot, "HotStandby", "!HotStandby");
        if (hot)
            trace("%s initialize****%s WORKMODE(%08X-%08X)", proc.ProcName().c_str(), flag, before, after);
        else
            trace("%s initialize****%s", proc.ProcName().c_str(), flag);
    });
}

int CProcMng::Start(CMsgRtn* msgs, int standbyOnly)
{
    int result = 1;
    m_items.ForEach([&](CProcIf& proc) {
        if (proc.Started() != 0 || (standbyOnly != 0 && !RunsOnStandby(proc)))
            return;
        if (proc.Start(msgs) != 0) {
            trace("%s started", proc.ProcName().c_str());
        } else {
            log_error("%s start failed", proc.ProcName().c_str());
            result = 0;
        }
    });
    // Only now: the first events, those queued before, reach processors already started.
    if (m_thread == nullptr)
        StartWorkerThread(m_thread, m_sync, &CProcMng::EventDeliverThread);
    return result;
}

int CProcMng::Stop()
{
    m_items.StepEach(
        [](CProcIf& proc) {
            if (GetWorkMode()->BeSwitchingMode() != 0 && RunsOnStandby(proc)) {
                TraceStopStep(proc, "keep alive");
                return false;
            }
            return true;
        },
        [](CProcIf& proc) {
            proc.Stop();
            TraceStopStep(proc, "stop");
        });
    return 1;
}

void CProcMng::ReleaseAll()
{
    release();
    GetWorkMode()->InitWorkMode();
}

void CProcMng::release()
{
    // First the thread, which takes the host lock for every turn.
    StopWorkerThread(m_thread, m_sync);
    m_items.RemoveAll([](CProcIf& proc) {
        const bool hot = proc.BeHotStandby() != 0;
        proc.ReleaseAll();
        // A word the hot-standby processor asked for must not arrive after it is gone.
        if (hot) {
            if (CWaitingExecProc* queue = GetWaitingExecProc())
                queue->ClrProc("SETWORKMODE");
        }
        trace("%s released", proc.ProcName().c_str());
    });
    ClearEvents();
}

int CProcMng::SetParm(const std::string& proc, const std::string& main, const std::string& minor,
                      const std::string& value, CMsgRtn* msgs)
{
    if (proc.empty()) {
        m_items.ForEach([&](CProcIf& p) { p.SetParm(main, minor, value, msgs); });
        return 0;
    }
    return SetParm(static_cast<unsigned>(std::strtoul(proc.c_str(), nullptr, 10)), main, minor, value, msgs);
}

int CProcMng::SetParm(unsigned proc_code, const std::string& main, const std::string& minor,
                      const std::string& value, CMsgRtn* msgs)
{
    if (iequals(main, "REMOVE")) {
        _remove(proc_code);
        return 0;
    }
    const Use used = m_items.UseFirst([&](CProcIf& p) { return p.BeProc(proc_code); },
                                      [&](CProcIf& p) { p.SetParm(main, minor, value, msgs); });
    if (used == Use::Busy)
        log_warn("processor %u is stopping; %s not passed", proc_code, main.c_str());
    // A "RELOAD" for a loaded processor is its own business; for an absent one, its row loads.
    if (used == Use::None && iequals(main, "RELOAD"))
        _add(proc_code);
    return 0;
}

uint64_t CProcMng::InstanceOf(unsigned proc_code)
{
    return m_items.SerialOf([&](CProcIf& p) { return p.BeProc(proc_code); });
}

bool CProcMng::RowExists(unsigned proc_code)
{
    std::vector<PluginRow> rows;
    ReadPluginRows(string_format(kRowQuery, proc_code), "procif", "RowExists", __LINE__, rows);
    return !rows.empty();
}

bool CProcMng::_remove(unsigned proc_code)
{
    return m_items.Remove([&](CProcIf& p) { return p.BeProc(proc_code); },
                          [](CProcIf& p) {
                              if (p.Started() != 0) {
                                  p.Stop();
                                  TraceStopStep(p, "stop");
                              }
                              p.ReleaseAll();
                          });
}

bool CProcMng::_add(unsigned proc_code)
{
    // Two "RELOAD"s do not add the same row twice. Held while the processor initialises: a
    // callback it makes cannot want this lock, as loading a row is never done on its behalf
    // on its own thread (plugin_commands.h).
    std::lock_guard<std::mutex> adding(m_addLock);
    if (InstanceOf(proc_code) != 0)
        return false;
    std::vector<PluginRow> rows;
    ReadPluginRows(string_format(kRowQuery, proc_code), "procif", "_add", 1240, rows);
    if (rows.empty())
        return false;
    const PluginRow& row = rows.front();
    auto proc = std::make_unique<CProcIf>();
    CMsgRtn own;
    if (proc->Initialize(m_sta, row.code, row.name, row.module, row.required, row.instances > 1, &own) == 0) {
        CMonitorPoint station(m_sta);
        for (int i = 0; i < own.MsgCount(); ++i) {
            RaiseCoreEvent(&station, string_format("S%u_%u_ProcMng", m_sta, GetNextSysEventId()), 6, 3,
                           own.GetMsg(i));
        }
        proc->ReleaseAll();
        return false;
    }
    // Initialized is not called for a processor added at run time, so it never becomes the
    // hot-standby processor.
    const bool start = GetWorkMode()->BeDataAqu() || RunsOnStandby(*proc);
    const uint64_t serial = m_items.Append(std::move(proc));
    if (start) {
        // Through the roster: it may be removed or stopped by now.
        m_items.UseSerial(serial, [](CProcIf& added) {
            CMsgRtn dropped;
            if (added.Start(&dropped) != 0)
                trace("%s Started", added.ProcName().c_str());
            else
                log_error("%s Startm_uExit==0 Failed", added.ProcName().c_str());
        });
    }
    return true;
}

int CProcMng::DownPassSetParm(const char* user, unsigned sta, unsigned equip, const char* main,
                              const char* minor, const char* value)
{
    int result = 0;
    m_items.ForEach([&](CProcIf& p) {
        if (p.HasDownPassSetParm())
            result |= p.DownPassSetParm(0, user, sta, equip, main, minor, value);
    });
    return result;
}

int CProcMng::GetValue(unsigned proc_code, const char* key, brisko::Value& value)
{
    int result = 0;
    m_items.UseFirst([&](CProcIf& p) { return p.BeProc(proc_code); },
                     [&](CProcIf& p) { result = p.GetValue(key, value); });
    return result;
}

int CProcMng::GetServiceState(std::string& out)
{
    Json::Value states(Json::arrayValue);
    m_items.ForEachListed([&](CProcIf& p, bool stepping) {
        // One that is being stopped is not asked: it reports as its flags say.
        std::string text;
        if (stepping)
            text = p.DefaultServiceState();
        else
            p.GetServiceState(text);
        Json::Value state;
        if (ParseObject(text, state))
            states.append(state);
    });
    out = WriteCompactJson(states);
    return 1;
}

int CProcMng::DeliverEvent()
{
    std::unique_ptr<CEventItem> event = TakeEvent();
    if (!event)
        return 0;
    // Every instance, also one that is being stopped right now: none misses an event.
    m_items.ForEachListed([&](CProcIf& p, bool) { p.ProcEvent(event.get()); });
    return 1;
}

unsigned CProcMng::EventDeliverThread(void* sync)
{
    return RunEventDelivery<CProcMng>(sync, kIdleWaitMs);
}
