// CProcIf: one external-processor instance, that is one row of table exproc bound to a module
// that no other instance shares (the first row of a module opens the module itself, later
// rows private copies; plugin_module.h). It binds the module through Dispatch, wraps the
// processor's entries and provides the core functions handed to every processor (static
// members: they find everything by station and equipment number, never through an instance).
// The manager that owns the instances, loads the rows and delivers events is CProcMng
// (proc_mng.h).
// Threads: an instance has no lock of its own; its manager may call it from several threads at
// once (the processor serialises its entries itself) and calls ReleaseAll with nothing else
// inside the instance (plugin_roster.h). The handed-in functions run on the processors'
// threads, concurrently.
#pragma once

#include <atomic>
#include <string>

#include "common/module_loader.h"
#include "kel/boundary.h"

class CEventItem;
class CMsgRtn;
class CTime;

class CProcIf {
public:
    CProcIf();
    // Closes the module when one is open; does not call the processor's ReleaseAll.
    virtual ~CProcIf();
    CProcIf(const CProcIf&) = delete;
    CProcIf& operator=(const CProcIf&) = delete;

    // Opens, binds and initialises the instance of one exproc row: 1 success, 0 failure (the
    // processor's own Initialize gives 0 for success). An empty name fails without a text; a
    // module that cannot be opened or lacks Dispatch leaves the loader's text in msgs.
    int Initialize(unsigned sta, unsigned proc_code, const std::string& proc_name,
                   const std::string& proc_module, unsigned required, bool copy, CMsgRtn* msgs);
    // The processor's Initialized (0 when absent). While it runs, a work mode word the
    // processor asks for on this thread applies at once (UpdateGateWorkMode).
    int Initialized();
    // The event as compact JSON to the "ProcEvent" export; 0 without the export or event.
    int ProcEvent(const CEventItem* event);
    // No Start entry: 0 and the started flag unchanged; otherwise 1 when it returned 0.
    int Start(CMsgRtn* msgs);
    // No Stop entry: 0; otherwise calls it (it joins the processor's threads) and gives 1.
    int Stop();
    int SetParm(const std::string& main, const std::string& minor, const std::string& value,
                CMsgRtn* msgs);
    // Calls the ReleaseAll entry, then forgets every entry and closes the module.
    int ReleaseAll();
    int GetValue(const char* key, brisko::Value& value);
    // The processor's own state object when it writes a non-empty JSON object into 4096
    // bytes, else DefaultServiceState(). Always true.
    bool GetServiceState(std::string& out);
    // {"name":<name>,"state":"running"|"stop"}, compact.
    std::string DefaultServiceState() const;
    // Whether the processor passes commands to a twin, and the pass itself (0 when absent).
    bool HasDownPassSetParm() const { return m_downPassSetParm != nullptr; }
    int DownPassSetParm(unsigned type, const char* user, unsigned sta, unsigned equip,
                        const char* main, const char* minor, const char* value);

    std::string ProcName() const { return m_name; }
    unsigned ProcCode() const { return m_procCode; }
    bool BeProc(const std::string& name) const { return !name.empty() && name == m_name; }
    bool BeProc(unsigned proc_code) const { return proc_code == m_procCode; }
    // Also runs on the standby gateway of a pair (required has bit value 2).
    bool isLoadStandBy() const { return (m_required & 2u) != 0; }
    int BeHotStandby() const { return m_hotStandby.load(); }
    void SetHotStandby(int on) { m_hotStandby.store(on); }
    int Started() const { return m_started.load(); }

    // ---- the core functions handed to processors (codes of kel/boundary.h) ----------------
    // 28: the service-state array of every processor into buf when it fits; its length.
    static unsigned UpGetServiceState(char* buf, unsigned size);
    // 6: type 0 with an equipment runs the command at once on this thread; type 0 with
    // equipment 0 queues the system command for the delayed-command thread; type 1 addresses
    // the processor whose proc_code is target ("RELOAD" and "REMOVE" queued; plugin_commands.h).
    static int UpSetParam(unsigned type, const char* user, unsigned sta, unsigned target,
                          const char* main, const char* minor, const char* value);
    static unsigned UpGetEquipStatus(unsigned sta, unsigned equip);
    static unsigned UpGetEquipStatusEx(unsigned sta, unsigned equip);
    static int UpGetYCValue(unsigned sta, unsigned equip, unsigned yc, float& value);
    static int UpGetYXStatus(unsigned sta, unsigned equip, unsigned yx, int& state);
    // 11: toSystem routes the event and stores it as a system event of station 0; otherwise
    // it goes to the alarm plug-ins only. 1 when the text parses as an event.
    static int UpEvent(unsigned toSystem, unsigned char* json, unsigned len);
    // 23, 24: 0 allowed; 1 no such point; 2 write asked of a point without a command; 8 write
    // refused; 4 read refused.
    static unsigned UpYCReadWritable(const char* user, unsigned equip, unsigned yc, unsigned write);
    static unsigned UpYXReadWritable(const char* user, unsigned equip, unsigned yx, unsigned write);
    // 12 to 15: as the driver's updates, but in every work mode; the status with mask 255.
    static int UpdateEquipYC(unsigned sta, unsigned equip, float* values, unsigned count);
    static int UpdateEquipYX(unsigned sta, unsigned equip, unsigned char* states, unsigned count);
    static int UpdateEquipStatus(unsigned sta, unsigned equip, unsigned status);
    static int UpdateEquipEvent(unsigned sta, unsigned equip, unsigned flags, CTime* time,
                                const char* text, const char* extra);
    // 25: queued as "SETWORKMODE" and the unchanged word returned; only on the thread of a
    // processor's Initialized, outside pair mode, the word applies at once (the hot-standby
    // processor is the one that switches pair mode on there) and the word it replaced returns.
    static unsigned UpdateGateWorkMode(unsigned mode);
    static unsigned GetGateWorkMode();

private:
    void ForgetEntries();

    DispatchFn m_dispatch = nullptr;
    kel::ProcEventFn m_procEvent = nullptr;
    kel::FnOf<kel::ProcCode::InitializeNoCode> m_initializeNoCode = nullptr;
    kel::FnOf<kel::ProcCode::Initialize> m_initialize = nullptr;
    kel::FnOf<kel::ProcCode::Initialized> m_initialized = nullptr;
    kel::FnOf<kel::ProcCode::Start> m_start = nullptr;
    kel::FnOf<kel::ProcCode::Stop> m_stop = nullptr;
    kel::FnOf<kel::ProcCode::SetParm> m_setParm = nullptr;
    kel::FnOf<kel::ProcCode::ReleaseAll> m_releaseAll = nullptr;
    kel::FnOf<kel::ProcCode::GetValue> m_getValue = nullptr;
    kel::FnOf<kel::ProcCode::GetServiceState> m_getServiceState = nullptr;
    kel::FnOf<kel::ProcCode::DownPassSetParm> m_downPassSetParm = nullptr;
    CModuleHandle m_module;
    unsigned m_sta = 0;
    unsigned m_procCode = 0;
    std::string m_name;
    unsigned m_required = 0;
    // Written by Stop while the manager lets other threads read the service state.
    std::atomic<int> m_started{0};
    std::atomic<int> m_hotStandby{0};

    // Set on the loading thread while a processor's Initialized runs.
    static thread_local bool t_inInitialized;
};

// With a processor manager: its service-state array into out, 1. Otherwise 0, out unchanged.
int GetServiceState(std::string& out);
