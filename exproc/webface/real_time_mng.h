// CRealTimeMng: the web plug-in's state between Initialize and ReleaseAll, driven by the
// processor frame (CExProcManager): the plug-in's own equipment table (web_equip.h) sorted by
// equipment number, the event cache (event_cache.h), the session manager (session_hooks.h),
// the alarm equipment groups (alarm_equip_group.h), the history cluster list built on demand,
// the host services (host_watch.h), and two threads: the cycle thread (real_time_cycle.cpp:
// session housekeeping, maintenance counters, the refresh, the host services) and the server
// thread (service_thread.h). Loading and the run-time equipment changes are in
// real_time_equip_conf.cpp.
// Threads and locks: the frame calls the entry points under its entry lock; route handlers
// and the cycle never take it. Lock order: entry lock -> equipment lock (exclusive for the
// equipment changes, shared for the refresh and every reader) -> an equipment's own atomics;
// cluster mutex -> equipment lock (shared); event-cache lock -> session lock / group locks.
// Initialize and ReleaseAll change the table without the equipment lock, under the entry
// lock, while the threads are stopped. Stop joins both threads, and the server thread joins
// the HTTP kit's workers, so no route handler runs after Stop.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/exproc_app.h"
#include "common/thread_sync.h"
#include "event_cache.h"
#include "web_clock.h"
#include "web_equip.h"

namespace sql {
class Connection;
}
class CEquipClusterMng;

namespace webface {

class CAlarmEquipGroupMng;
class CAuthMng;
class CHostWatch;
class CSessionHooks;
class CWebFaceApp;

class CRealTimeMng : public CExProcManager {
public:
    static constexpr unsigned kConnectMs = 8000;
    static constexpr long long kSessionTaskMs = 4000;  // AuthVerVerify and ClearExpired

    // Copies the cycle and the maintenance cycle from the application object; the first
    // maintenance synchronisation is due one maintenance cycle from now.
    explicit CRealTimeMng(const CWebFaceApp& app);
    // ReleaseAll, then the cached events are freed.
    ~CRealTimeMng() override;

    // ReleaseAll; loads the equipment table (0, or -1 without a connection, after an SQL
    // error or when an equipment failed to load, which ends the loading); creates the session
    // manager and the alarm groups in every case.
    int Initialize(unsigned sta, CMsgRtn* rtn) override;
    // Stops running threads, then starts the cycle thread and the server thread.
    void Start(CMsgRtn* rtn) override;
    // Stops and joins the cycle thread, then the server thread.
    void Stop() override;
    bool Started() const override;
    // Stop; the table, the session manager and the groups go, the cluster list is dropped.
    void ReleaseAll() override;
    // "UPDATE_EQUIP", "ADD_EQUIP", "RMV_EQUIP" (exact) with a JSON array that concerns the web
    // view: 0 when something changed, -1 otherwise (the cluster list is dropped after every
    // change attempted, also one that failed part-way).
    int EquipConf(const std::string& minor, const std::string& value, CMsgRtn* rtn) override;
    // Into the event cache (the frame passes only events whose scheme has bit value 1).
    void AddEvent(const CEventItem& event) override;

    // ---- equipment access for route handlers (shared equipment lock) -------------------------
    // fn on the equipment of that number, or on null; its result.
    bool forEquip(unsigned no, const std::function<bool(const CEquip*)>& fn) const;
    void forEach(const std::function<void(const CEquip&)>& fn) const;
    // The numbers of the first and last equipment; false for an empty table.
    bool GetEquipRange(unsigned& lo, unsigned& hi) const;
    // The cluster list of the curve-recorded YCs, built on first demand from the table.
    std::shared_ptr<CEquipClusterMng> getEquipClusterMng();

    // ---- the cycle, one turn at a time (real_time_cycle.cpp) --------------------------------
    struct CycleTimers {
        CWebClock::time_point sessionsVerified;
        CWebClock::time_point sessionsCleared;
    };
    // Steps of one turn after the wait: the kept system-event rows (when their holder's try is
    // due), the session tasks when more than 4000 ms have passed since their last run, then
    // MaintSyn, RenewData and the host services.
    void CycleTurn(CycleTimers& timers);
    // Every equipment refreshes itself from the core, under the shared lock.
    void RenewData();
    // Copies YC values into om_maintenance once a maintenance cycle.
    void MaintSyn();

    // ---- session requests (routes): false when there is no session of that number and user --
    bool isAdmin(const std::string& user, unsigned number) const;
    // Under the event-cache lock (a handling message may change a pending event meanwhile).
    bool AckEventReq(const std::string& user, unsigned number, std::string& answer);
    // The cache's events the session may see, under the cache lock.
    bool AckEventAll(const std::string& user, unsigned number, std::string& answer);
    bool AckEquipValue(const std::string& user, unsigned number, const std::string& request, std::string& answer);
    bool AckEquipInfo(const std::string& user, unsigned number, const std::string& request, std::string& answer);
    bool AckEquipReq(const std::string& user, unsigned number, const std::string& request, std::string& answer);
    bool AckSheetReq(const std::string& user, unsigned number, const std::string& request, std::string& answer);
    bool AckModiPwd(const std::string& user, unsigned number, const std::string& request, std::string& answer);
    // The group manager's answer when the session exists and belongs to user; else false.
    bool AckAlarmEquipGroup(const std::string& user, unsigned number, const std::string& request,
                            std::string& answer);

    // ---- parts ------------------------------------------------------------------------------
    CEventCache& Events() { return m_events; }
    // The session manager (null before Initialize, or while a stand-in serves in its place).
    CAuthMng* GetAuthMng() const { return m_auth; }
    CAlarmEquipGroupMng* GetAlarmGroups() const { return m_groups.get(); }
    CHostWatch& HostWatch() const { return *m_host; }
    // Replaces the session manager (Initialize makes the plug-in's own CAuthMng; tests may put
    // a stand-in); the event cache offers its events to the new one.
    void SetSessions(std::unique_ptr<CSessionHooks> sessions);
    CSessionHooks* GetSessions() const { return m_sessions.get(); }
    unsigned GetStaNo() const { return m_sta; }
    uint32_t GetCycMs() const { return m_cycMs; }
    uint32_t GetMaintSynCycSec() const { return m_maintSynCycSec; }

private:
    friend unsigned RealTThreadProc(void* arg);

    // Loading (real_time_equip_conf.cpp).
    int LoadTable(CMsgRtn* rtn);
    // A non-empty list, a connection (8000 ms) and the exclusive equipment lock, then change;
    // -1 without them. EquipUpdate and EquipAdd run inside it.
    int WithTableAndConnection(const Json::Value& list, const std::function<int(sql::Connection*)>& change);
    int EquipUpdate(sql::Connection* conn, const Json::Value& list, CMsgRtn* rtn);
    int EquipAdd(sql::Connection* conn, const Json::Value& list, CMsgRtn* rtn);
    int EquipRemove(const Json::Value& list);
    void SortTable();
    // Under the equipment lock: binary search by number.
    CEquip* FindEquip(unsigned no) const;
    void DropClusterList();

    std::vector<std::unique_ptr<CEquip>> m_equips;  // ascending equipment number
    mutable std::shared_mutex m_equipLock;
    CEventCache m_events;
    std::unique_ptr<CSessionHooks> m_sessions;
    CAuthMng* m_auth = nullptr;  // m_sessions when it is the plug-in's own
    std::unique_ptr<CAlarmEquipGroupMng> m_groups;
    std::shared_ptr<CEquipClusterMng> m_clusters;
    std::mutex m_clusterLock;
    const uint32_t m_cycMs;
    const uint32_t m_maintSynCycSec;
    CWebClock::time_point m_lastMaint;
    std::unique_ptr<CHostWatch> m_host;
    unsigned m_sta = 0;
    std::thread* m_cycleThread = nullptr;
    CThreadSync<CRealTimeMng> m_cycleSync{this};
    std::thread* m_serverThread = nullptr;
    CThreadSync<CRealTimeMng> m_serverSync{this};
};

// The cycle thread's body; arg is the manager's CThreadSync (StartWorkerThread).
unsigned RealTThreadProc(void* arg);

// The running manager (null while there is none). Valid under the frame's entry lock and on
// the manager's own threads, the HTTP workers included.
CRealTimeMng* realTimeMng();
// The running manager's cluster list, or an empty pointer without a manager.
std::shared_ptr<CEquipClusterMng> getEquipClusterMng();
// The plug-in's own event through the core (identify "S<station>_<module>", level 4, scheme
// 15); nothing when the core gave no event callback.
void ReportEvent(const std::string& text, bool withProcName);

}  // namespace webface
