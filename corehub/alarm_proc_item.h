// CAlarmProcItem: one alarm plug-in instance, that is one row of table alarmproc bound to its
// own module (a second row of a module opens a private copy; plugin_module.h). Unlike drivers
// and processors an alarm plug-in is bound mostly through named exports; its Dispatch only
// hands core functions in (and may give a code-0 Initialize). The proc_code is also a mask: the
// instance receives only events whose alarm scheme shares a bit with it. An instance whose
// module cannot be opened stays in its host's list, inert.
// The host that owns the instances is CAlarmProc (alarm_proc.h).
// Threads: no lock of its own; the host may call it from several threads at once (the plug-in
// serialises its entries itself) and runs Unload with nothing else inside the instance.
// UpdateEvent runs on the plug-in's threads.
#pragma once

#include <atomic>
#include <string>

#include "common/module_loader.h"
#include "kel/boundary.h"

class CEventItem;
class CMsgRtn;
class CTime;
struct PluginRow;

class CAlarmProcItem {
public:
    CAlarmProcItem();
    // Unload().
    virtual ~CAlarmProcItem();
    CAlarmProcItem(const CAlarmProcItem&) = delete;
    CAlarmProcItem& operator=(const CAlarmProcItem&) = delete;

    // Takes name and proc_code from the row and binds its module: 1, also when the module
    // could not be opened (the instance stays, inert, with the loader's text in msgs); 0 for a
    // module without Dispatch, whose exports are then not looked up. Each missing export adds
    // one text; the plug-in's initialisation result is not examined.
    int InitProcItem(const PluginRow& row, bool copy, CMsgRtn* msgs);
    // The event as compact JSON to "ProcEvent" when its alarm scheme shares a bit with the
    // proc_code; the export's result, else 0.
    int ProcEvent(const CEventItem* event);
    bool IsProcItem(unsigned proc_code) const { return proc_code == m_procCode; }
    // "Start" returning non-zero: started, 1; returning 0: not started, 0. Without the export
    // the current flag.
    int Start(CMsgRtn* msgs);
    // Without "Stop": 0; otherwise calls it (it joins the plug-in's threads), not started, 1.
    int Stop();
    // An empty command: 0; otherwise the command upper-cased to "SetParm" and its result; 1
    // without the export (the command has no effect).
    int SetParm(const std::string& command, CMsgRtn* msgs);
    // "Release" when there is one, then the module is closed; once.
    void Unload();

    std::string ProcName() const { return m_name; }
    unsigned ProcCode() const { return m_procCode; }
    int Started() const { return m_started.load(); }

    // Code 14: a station text event of the plug-in, routed and stored on the caller's thread.
    // 0 for a null text, else 1.
    static int UpdateEvent(unsigned sta, unsigned level, CTime* time, const char* text);

private:
    CModuleHandle m_module;
    std::string m_name;
    unsigned m_procCode = 0;
    std::atomic<int> m_started{0};  // read by the host while another thread starts or stops
    kel::FnOf<kel::AlarmCode::Initialize> m_initializeCode0 = nullptr;
    kel::AlarmExportInitializeFn m_initialize = nullptr;
    kel::AlarmExportStartFn m_start = nullptr;
    kel::AlarmExportStopFn m_stop = nullptr;
    kel::ProcEventFn m_procEvent = nullptr;
    kel::AlarmExportSetParmFn m_setParm = nullptr;
    kel::AlarmExportReleaseFn m_release = nullptr;
    DispatchFn m_dispatch = nullptr;
};
