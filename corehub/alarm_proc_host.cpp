// CAlarmProc's plug-in side (alarm_proc.h): loading the alarmproc rows, start and stop of the
// instances, "ALARMPROC" commands, release, and the delivery thread. The event queue and the
// rule of what enters it are in alarm_proc.cpp.
// Lock rule (plugin_roster.h): no call into an instance runs under the host lock; the roster
// counts each call, and Stop (while stepping) and the release wait for nothing but that count,
// and Stop first for the delivery turn under way (the delivery lock, held by nothing else).
// Loading a row at run time is serialised by a lock of its own, which no callback takes.
#include <cstdlib>
#include <set>
#include <utility>
#include <vector>

#include "common/event_item.h"
#include "common/kept_file.h"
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

using Use = PluginRoster<CAlarmProcItem>::Use;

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

CAlarmProc::CAlarmProc(std::function<std::chrono::system_clock::time_point()> now)
    : m_queue(HeldBounds(std::move(now)))
{
}

CAlarmProc::~CAlarmProc()
{
    StopWorkerThread(m_thread, m_sync);
    m_items.RemoveAll([](CAlarmProcItem& item) { item.Unload(); });
    LeaveEvents();
}

int CAlarmProc::InitProc(CMsgRtn* msgs)
{
    std::vector<PluginRow> rows;
    const PluginRowsRead read = ReadPluginRows(kRowsQuery, "alarmproc", "InitProc", 425, rows);
    m_noDatabase = read == PluginRowsRead::NoDatabase;
    m_noPlugIn = read == PluginRowsRead::Ok && rows.empty();
    if (m_noPlugIn) {
        // Nobody to hand them to: what the last host left is dropped, not held for good.
        const size_t dropped = m_queue.TakeAll().size();
        if (dropped > 0)
            log_info("the alarm plug-ins' events not delivered before the reload (%zu) are dropped: there is no "
                     "alarm plug-in",
                     dropped);
    }
    int result = 1;
    if (read == PluginRowsRead::Failed) {
        if (msgs != nullptr)
            msgs->AddMsg("Open AlarmProc Database Error");
        result = 0;
    }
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
    int result = 1;
    m_items.ForEach([&](CAlarmProcItem& item) {
        if (item.Started() == 0 && item.Start(msgs) == 0)
            result = 0;
    });
    // Only now: the first events, those queued before, reach plug-ins already started. A host
    // that could not read its rows has none of them: it holds its events for the host of the
    // full reload that comes once the database answers (AwaitDatabaseIfMissed).
    {
        std::lock_guard<std::mutex> resume(m_deliverLock);
        m_delivering = !m_noDatabase;
    }
    if (m_thread == nullptr)
        StartWorkerThread(m_thread, m_sync, &CAlarmProc::EventDeliverThread);
    return result;
}

int CAlarmProc::Stop()
{
    {
        // A stopped plug-in takes no event (the SMS plug-in answers 0 and keeps nothing): from
        // here to the next Start events stay queued, and the turn under way ends first.
        std::lock_guard<std::mutex> pause(m_deliverLock);
        m_delivering = false;
    }
    m_items.StepEach([](CAlarmProcItem&) { return true; }, [](CAlarmProcItem& item) { item.Stop(); });
    return 1;
}

int CAlarmProc::SetParm(const std::string& proc, const std::string& command, CMsgRtn* msgs)
{
    if (proc.empty()) {
        m_items.ForEach([&](CAlarmProcItem& item) { item.SetParm(command, msgs); });
        return 1;
    }
    const unsigned code = static_cast<unsigned>(std::strtoul(proc.c_str(), nullptr, 10));
    if (iequals(command, "REMOVE"))
        return _remove(code) ? 1 : 0;
    int result = 0;
    const Use used = m_items.UseFirst([&](CAlarmProcItem& item) { return item.IsProcItem(code); },
                                      [&](CAlarmProcItem& item) { result = item.SetParm(command, msgs); });
    if (used == Use::Busy)
        log_warn("alarm plug-in %u is stopping; %s not passed", code, command.c_str());
    if (used == Use::None && iequals(command, "RELOAD"))
        return _add(code) ? 1 : 0;
    return result;
}

uint64_t CAlarmProc::InstanceOf(unsigned proc_code)
{
    return m_items.SerialOf([&](CAlarmProcItem& item) { return item.IsProcItem(proc_code); });
}

bool CAlarmProc::RowExists(unsigned proc_code)
{
    std::vector<PluginRow> rows;
    ReadPluginRows(string_format(kRowQuery, proc_code), "alarmproc", "RowExists", __LINE__, rows);
    return !rows.empty();
}

bool CAlarmProc::_remove(unsigned proc_code)
{
    return m_items.Remove([&](CAlarmProcItem& item) { return item.IsProcItem(proc_code); }, &Dispose);
}

bool CAlarmProc::_add(unsigned proc_code)
{
    // Two "RELOAD"s do not add the same row twice. Held while the plug-in initialises: a
    // callback it makes cannot want this lock, as loading a row is never done on its behalf
    // on its own thread (plugin_commands.h).
    std::lock_guard<std::mutex> adding(m_addLock);
    if (InstanceOf(proc_code) != 0)
        return false;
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
    m_noPlugIn = false;  // from here on events wait for it as for any
    const uint64_t serial = m_items.Append(std::move(item));
    if (GetWorkMode()->BeAlarmProc()) {
        // Through the roster: it may be removed or stopped by now.
        m_items.UseSerial(serial, [](CAlarmProcItem& added) {
            CMsgRtn dropped;
            if (added.Start(&dropped) != 0)
                trace("%s Started", added.ProcName().c_str());
            else
                log_error("%s Start Failed", added.ProcName().c_str());
        });
    }
    return true;
}

int CAlarmProc::DeliverEvent()
{
    std::lock_guard<std::mutex> turn(m_deliverLock);
    if (!m_delivering) {
        // A long pause (a standby gateway's) holds nothing older than the bound meanwhile.
        m_queue.Expire();
        return 0;
    }
    // The events of earlier stops come before every queued one.
    if (DeliverKept())
        return 1;
    std::unique_ptr<CEventItem> event = TakeEvent();
    if (!event)
        return 0;
    DeliverToInstances(*event);
    return 1;
}

void CAlarmProc::DeliverToInstances(const CEventItem& event)
{
    // Every instance listed; no Stop steps one meanwhile (it waits for this turn).
    m_items.ForEachListed([&](CAlarmProcItem& item, bool) { item.ProcEvent(&event); });
}

unsigned CAlarmProc::EventDeliverThread(void* sync)
{
    return RunEventDelivery<CAlarmProc>(sync, kIdleWaitMs);
}
