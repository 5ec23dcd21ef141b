// CAlarmProc's plug-in side (alarm_proc.h): loading the alarmproc rows, start and stop of the
// instances, "ALARMPROC" commands, release, and the delivery thread. The event queue and the
// rule of what enters it are in alarm_proc.cpp.
// Lock rule (plugin_roster.h): ordinary calls into an instance run under the host lock; Stop
// and Release, which join the plug-in's threads, run without it.
#include <cstdlib>
#include <set>
#include <vector>

#include "common/event_item.h"
#include "common/module_frame.h"
#include "common/msg_rtn.h"
#include "common/string_util.h"
#include "corehub/alarm_proc.h"
#include "corehub/core_globals.h"
#include "corehub/event_dump.h"
#include "corehub/monitor_point.h"
#include "corehub/plugin_rows.h"
#include "corehub/work_mode.h"

namespace {

using Hold = PluginRoster<CAlarmProcItem>::Hold;

constexpr long kIdleWaitMs = 20;
constexpr char kRowsQuery[] = "SELECT proc_code,proc_module,proc_name FROM alarmproc ORDER BY proc_code";
constexpr char kRowQuery[] =
    "SELECT A.proc_code,A.proc_module,A.proc_name, COUNT(1) AS instances FROM alarmproc A "
    "INNER JOIN alarmproc B ON A.proc_module=B.proc_module WHERE A.proc_code=%u GROUP BY A.proc_code";

// Stops a started instance, then lets it release itself and close its module.
void Dispose(CAlarmProcItem& item)
{
    if (item.Started() != 0)
        item.Stop();
    item.Unload();
}

}  // namespace

CAlarmProc::CAlarmProc() = default;

CAlarmProc::~CAlarmProc()
{
    StopWorkerThread(m_thread, m_sync);
    m_items.RemoveAll([](CAlarmProcItem& item) { item.Unload(); });
    m_queue.Clear();
}

int CAlarmProc::InitProc(CMsgRtn* msgs)
{
    std::vector<PluginRow> rows;
    const PluginRowsRead read = ReadPluginRows(kRowsQuery, "alarmproc", "InitProc", 425, rows);
    int result = 1;
    if (read == PluginRowsRead::Failed) {
        if (msgs != nullptr)
            msgs->AddMsg("Open AlarmProc Database Error");
        result = 0;
    }
    Hold hold(m_items);
    // A module whose first row did not fail outright is taken from a copy for later rows.
    std::set<std::string> loaded;
    for (const PluginRow& row : rows) {
        auto item = std::make_unique<CAlarmProcItem>();
        CMsgRtn own;
        if (item->InitProcItem(row, loaded.count(row.module) != 0, &own) != 0)
            loaded.insert(row.module);
        for (int i = 0; msgs != nullptr && i < own.MsgCount(); ++i)
            msgs->AddMsg(own.GetMsg(i));
        m_items.Append(std::move(item));  // kept whatever the result, inert when it failed
    }
    return result;
}

int CAlarmProc::Start(CMsgRtn* msgs)
{
    Hold hold(m_items);
    if (m_thread == nullptr)
        StartWorkerThread(m_thread, m_sync, &CAlarmProc::EventDeliverThread);
    int result = 1;
    m_items.ForEachReady([&](CAlarmProcItem& item) {
        if (item.Started() == 0 && item.Start(msgs) == 0)
            result = 0;
    });
    return result;
}

int CAlarmProc::Stop()
{
    m_items.StepEach([](CAlarmProcItem&) { return true; }, [](CAlarmProcItem& item) { item.Stop(); });
    return 1;
}

int CAlarmProc::SetParm(const std::string& proc, const std::string& command, CMsgRtn* msgs)
{
    if (proc.empty()) {
        Hold hold(m_items);
        m_items.ForEachReady([&](CAlarmProcItem& item) { item.SetParm(command, msgs); });
        return 1;
    }
    const unsigned code = static_cast<unsigned>(std::strtoul(proc.c_str(), nullptr, 10));
    if (iequals(command, "REMOVE"))
        return _remove(code) ? 1 : 0;
    Hold hold(m_items);
    int result = 0;
    const auto used = m_items.UseFirst([&](CAlarmProcItem& item) { return item.IsProcItem(code); },
                                       [&](CAlarmProcItem& item) { result = item.SetParm(command, msgs); });
    if (used == PluginRoster<CAlarmProcItem>::Use::Busy)
        log_warn("alarm plug-in %u is stopping; %s not passed", code, command.c_str());
    if (used == PluginRoster<CAlarmProcItem>::Use::None && iequals(command, "RELOAD"))
        return _add(code) ? 1 : 0;
    return result;
}

bool CAlarmProc::_remove(unsigned proc_code)
{
    return m_items.Remove([&](CAlarmProcItem& item) { return item.IsProcItem(proc_code); }, &Dispose);
}

bool CAlarmProc::_add(unsigned proc_code)
{
    // The caller holds the host lock, so two "RELOAD"s cannot add the same row twice.
    std::vector<PluginRow> rows;
    ReadPluginRows(string_format(kRowQuery, proc_code), "alarmproc", "_add", 677, rows);
    if (rows.empty())
        return false;
    auto item = std::make_unique<CAlarmProcItem>();
    CMsgRtn own;
    item->InitProcItem(rows.front(), rows.front().instances > 1, &own);
    CMonitorPoint station(uGlbStaNo);
    for (int i = 0; i < own.MsgCount(); ++i) {
        RaiseCoreEvent(&station, string_format("S%u_%u_AlarmProc", uGlbStaNo, GetNextSysEventId()), 6, 3,
                       own.GetMsg(i));
    }
    CAlarmProcItem* added = item.get();
    m_items.Append(std::move(item));
    if (GetWorkMode()->BeAlarmProc()) {
        CMsgRtn dropped;
        if (added->Start(&dropped) != 0)
            trace("%s Started", added->ProcName().c_str());
        else
            log_error("%s Start Failed", added->ProcName().c_str());
    }
    return true;
}

int CAlarmProc::DeliverEvent()
{
    std::unique_ptr<CEventItem> event = TakeEvent();
    if (!event)
        return 0;
    Hold hold(m_items);
    m_items.ForEachReady([&](CAlarmProcItem& item) { item.ProcEvent(event.get()); });
    return 1;
}

unsigned CAlarmProc::EventDeliverThread(void* sync)
{
    return RunEventDelivery<CAlarmProc>(sync, kIdleWaitMs);
}
