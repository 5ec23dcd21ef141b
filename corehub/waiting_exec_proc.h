// CWaitingExecProc: the delayed-command queue (commands that run later on the queue's own
// thread) and the system-loading flag that marks a configuration load in progress. One object
// per process, created by InitCoreHub and deleted by ReleaseAll (pGlbWaitingExecProc,
// core_globals.h). The queue and its thread are built with the command subsystem; until then
// only the loading flag works and AddProc queues nothing.
// Threads: every member may be called from any thread.
#pragma once

#include <atomic>
#include <string>

class CSetParmItem;

class CWaitingExecProc {
public:
    CWaitingExecProc();
    virtual ~CWaitingExecProc();
    CWaitingExecProc(const CWaitingExecProc&) = delete;
    CWaitingExecProc& operator=(const CWaitingExecProc&) = delete;

    int Start();
    int Stop();
    // Queues one command to run after delayMs on the queue's thread: straight to the
    // equipment's driver when direct, else through the command entry with flags. The queue
    // copies item (null for none). 1 when queued, 0 when refused.
    int AddProc(const std::string& user, bool direct, unsigned sta, unsigned equip,
                const std::string& main, const std::string& minor, const std::string& value,
                const std::string& sendValue, unsigned delayMs, unsigned flags,
                const CSetParmItem* item);
    // Drops every queued command whose main instruction equals main without regard to case.
    void ClrProc(const std::string& main);

    int BeSysLoading() const { return m_sysLoading.load(); }
    void SetSysLoading() { m_sysLoading.store(1); }
    void ClrSysLoading() { m_sysLoading.store(0); }

private:
    std::atomic<int> m_sysLoading{0};
};
