// CWaitingExecProc: the delayed-command queue. Commands that must not or cannot run at once
// (background system commands, commands that met the equipment lock held, drivers' commands,
// linkage commands with a delay) wait here and run on the queue's own thread once their delay
// has passed: straight to the equipment's driver when marked direct, else through the command
// entry. The same object carries the system-loading flag that marks a configuration load in
// progress. One object per process, created by InitCoreHub and deleted by ReleaseAll
// (pGlbWaitingExecProc, core_globals.h). Commands that plug-ins send about plug-in instances
// or the work mode wait here too (plugin_commands.h): they carry the instance they were sent
// for and are dropped when it is gone by the time they run.
// Threads: AddProc, ClrProc, Count and the flag from any thread; commands execute only on the
// queue's thread (or in a test's TimerProc while that thread is stopped), one at a time, with
// no lock of the queue held.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/thread_sync.h"

class CSetParmItem;

// The plug-in instance a queued command was sent for, when a plug-in sent it about one
// (plugin_commands.h): which host, the proc_code, and the serial number of the instance loaded
// under it then (0: none was loaded, or the command is for every instance).
struct InstanceTarget {
    enum class Host { None, Processor, Alarm };
    Host host = Host::None;
    unsigned code = 0;
    uint64_t instance = 0;
};

// The fields of one queued command, as given to AddProc.
struct SetParmFields {
    bool direct = false;      // straight to the equipment's driver when it has one
    std::string user;
    unsigned sta = 0;
    unsigned equip = 0;
    std::string main;
    std::string minor;
    std::string value;        // as requested; kept with the command, not used when it runs
    std::string sendValue;    // what the driver or the command entry receives
    unsigned delayMs = 0;
    unsigned flags = 0;       // command flags for the command entry
    bool toProcessor = false; // a processor's type-1 command: to the processor host, for the
                              // processor whose proc_code is target.code, not the entry
    InstanceTarget target;

    // A command for the command entry, due at once, with value also as the value sent.
    static SetParmFields Entry(const std::string& user, unsigned sta, unsigned equip, const std::string& main,
                               const std::string& minor, const std::string& value);
};

// One queued command with its own copy of the command item (null for none).
class CSetParm {
public:
    using time_point = std::chrono::steady_clock::time_point;

    CSetParm(SetParmFields fields, const CSetParmItem* item, time_point created);
    ~CSetParm();
    CSetParm(const CSetParm&) = delete;
    CSetParm& operator=(const CSetParm&) = delete;

    const SetParmFields& Fields() const { return m_fields; }
    // The whole milliseconds since creation exceed the delay.
    bool IsTimed(time_point now) const;
    // Runs the command (direct to the driver, to the processor host, else through the command
    // entry); nothing when the instance it was sent for is gone.
    void Exec() const;
    // Whether this queued command makes the new one n superfluous: both the same
    // "BACKGROUNDRELOADCONF" (exact case) for the same equipment, this one's minor
    // instruction at least as long.
    bool Cover(const CSetParm& n) const;

private:
    SetParmFields m_fields;
    std::unique_ptr<CSetParmItem> m_item;
    time_point m_created;
};

// The queue proper: owned commands in arrival order under a recursive mutex.
class CSetParmMng {
public:
    CSetParmMng() = default;
    ~CSetParmMng();  // deletes what is still queued, unexecuted
    CSetParmMng(const CSetParmMng&) = delete;
    CSetParmMng& operator=(const CSetParmMng&) = delete;

    int AddTail(CSetParm* cmd);
    // The first command, in arrival order, whose delay has passed, taken out; null when none.
    CSetParm* RemoveTimed(CSetParm::time_point now);
    bool Cover(const CSetParm& n);
    void ClrSetParmCmd(const std::string& main);
    unsigned Count();
    std::vector<SetParmFields> Pending();

private:
    std::recursive_mutex m_lock;
    std::deque<CSetParm*> m_cmds;
};

class CWaitingExecProc {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // Starts the thread; clock (the steady clock when empty) times the delays.
    explicit CWaitingExecProc(Clock clock = {});
    // Stops the thread; the commands still queued are discarded.
    virtual ~CWaitingExecProc();
    CWaitingExecProc(const CWaitingExecProc&) = delete;
    CWaitingExecProc& operator=(const CWaitingExecProc&) = delete;

    // Stops a running thread, then starts a new one (a pass every 100 ms). 1.
    int Start();
    // Stops and joins the thread; queued commands stay. 1.
    int Stop();
    // Queues one command to run after delayMs on the queue's thread: straight to the
    // equipment's driver when direct, else through the command entry with flags. The queue
    // copies item (null for none). 1 when queued; 0 when a queued "BACKGROUNDRELOADCONF"
    // already covers this one.
    int AddProc(const std::string& user, bool direct, unsigned sta, unsigned equip,
                const std::string& main, const std::string& minor, const std::string& value,
                const std::string& sendValue, unsigned delayMs, unsigned flags,
                const CSetParmItem* item);
    // The same with the fields given whole (delayMs and the rest as they are set there).
    int AddCommand(SetParmFields fields, const CSetParmItem* item = nullptr);
    // Drops every queued command whose main instruction equals main without regard to case.
    void ClrProc(const std::string& main);
    unsigned Count() { return m_queue.Count(); }
    // Copies of the queued commands' fields, in arrival order.
    std::vector<SetParmFields> Pending() { return m_queue.Pending(); }

    // One pass: runs every command whose delay has passed, in arrival order. The thread calls
    // it every 100 ms; a test calls it while the thread is stopped.
    void TimerProc();

    int BeSysLoading() const { return m_sysLoading.load(); }
    void SetSysLoading() { m_sysLoading.store(1); }
    void ClrSysLoading() { m_sysLoading.store(0); }
    // Sets the mark unless it is set already; true when this call set it. For a second thread
    // that starts reloads beside the delayed-command thread.
    bool TrySetSysLoading()
    {
        int clear = 0;
        return m_sysLoading.compare_exchange_strong(clear, 1);
    }

    static constexpr long kPassMs = 100;

private:
    static unsigned ProcDispatchProc(void* sync);

    std::atomic<int> m_sysLoading{0};
    Clock m_clock;
    CSetParmMng m_queue;
    std::mutex m_passLock;  // one pass at a time
    std::thread* m_thread = nullptr;
    CThreadSync<CWaitingExecProc> m_sync{this};
};
