// CRealTimeMng's lifecycle, its equipment access for the route handlers, the cluster list and
// the free functions that reach the running manager. Loading and the equipment changes are in
// real_time_equip_conf.cpp, the cycle in real_time_cycle.cpp, the server thread's body in
// service_thread.cpp.
#include "real_time_mng.h"

#include "alarm_equip_group.h"
#include "auth_mng.h"
#include "corehub/datarec/equip_cluster.h"
#include "host_watch.h"
#include "service_thread.h"
#include "session_hooks.h"
#include "webface_app.h"

namespace webface {

// Sets m_lastMaint to the construction time, so MaintSyn writes the counters for the first time
// one maintenance cycle after the manager is made; m_host comes from CreateHostWatch, so the
// cycle's RenewCPUUsage and supervise calls always have an object to reach.
CRealTimeMng::CRealTimeMng(const CWebFaceApp& app)
    : m_events([this] {
          // Under the cache lock, on the delivery thread, which also holds the entry lock
          // that guards m_groups.
          if (m_groups != nullptr)
              m_groups->resetAlarmState();
      }),
      m_cycMs(app.GetCycMs()),
      m_maintSynCycSec(app.GetMaintSynCycSec()),
      m_lastMaint(CWebClock::Get().SteadyNow()),
      m_host(CreateHostWatch())
{
}

CRealTimeMng::~CRealTimeMng()
{
    // ReleaseAll stops both worker threads before it clears the equipment table, sessions and
    // groups that those threads read.
    ReleaseAll();
}

void CRealTimeMng::Start(CMsgRtn*)
{
    // Any threads already running are stopped first, then the cycle thread (RealTThreadProc) and
    // the server thread (ServiceThreadProc) are started in that order.
    Stop();
    StartWorkerThread(m_cycleThread, m_cycleSync, &RealTThreadProc);
    StartWorkerThread(m_serverThread, m_serverSync, &ServiceThreadProc);
}

void CRealTimeMng::Stop()
{
    StopWorkerThread(m_cycleThread, m_cycleSync);
    StopWorkerThread(m_serverThread, m_serverSync);
}

bool CRealTimeMng::Started() const
{
    // True while either handle is set, so a start that produced only one thread still counts as
    // started.
    return m_cycleThread != nullptr || m_serverThread != nullptr;
}

void CRealTimeMng::ReleaseAll()
{
    Stop();
    m_equips.clear();
    // The cache lets go of the sessions before they go, so no offer reaches a deleted one.
    m_events.SetSessions(nullptr);
    m_auth = nullptr;
    m_sessions.reset();
    m_groups.reset();
    DropClusterList();
}

void CRealTimeMng::SetSessions(std::unique_ptr<CSessionHooks> sessions)
{
    // The cache is detached before the old sessions are replaced and attached only to the new
    // ones; m_auth is null when the hooks are not a CAuthMng, and then every Ack call below
    // returns false.
    m_events.SetSessions(nullptr);
    m_auth = dynamic_cast<CAuthMng*>(sessions.get());
    m_sessions = std::move(sessions);
    m_events.SetSessions(m_sessions.get());
}

// ---- session requests ---------------------------------------------------------------------------

bool CRealTimeMng::isAdmin(const std::string& user, unsigned number) const
{
    return m_auth != nullptr && m_auth->isAdmin(user, number);
}

bool CRealTimeMng::AckEventReq(const std::string& user, unsigned number, std::string& answer)
{
    bool ok = false;
    // The acknowledgement runs inside the event cache's Visit; this one ignores the cache vector,
    // AckEventAll passes it on; ok stays false without m_auth.
    m_events.Visit([&](const std::vector<CEventItem*>&) { ok = m_auth != nullptr && m_auth->AckEventReq(user, number, answer); });
    return ok;
}

bool CRealTimeMng::AckEventAll(const std::string& user, unsigned number, std::string& answer)
{
    bool ok = false;
    m_events.Visit([&](const std::vector<CEventItem*>& cache) {
        ok = m_auth != nullptr && m_auth->AckEvent(user, number, cache, answer);
    });
    return ok;
}

bool CRealTimeMng::AckEquipValue(const std::string& user, unsigned number, const std::string& request,
                                 std::string& answer)
{
    return m_auth != nullptr && m_auth->AckEquipValue(user, number, request, answer);
}

bool CRealTimeMng::AckEquipInfo(const std::string& user, unsigned number, const std::string& request,
                                std::string& answer)
{
    return m_auth != nullptr && m_auth->AckEquipInfo(user, number, request, answer);
}

bool CRealTimeMng::AckEquipReq(const std::string& user, unsigned number, const std::string& request,
                               std::string& answer)
{
    return m_auth != nullptr && m_auth->AckEquipReq(user, number, request, answer);
}

bool CRealTimeMng::AckSheetReq(const std::string& user, unsigned number, const std::string& request,
                               std::string& answer)
{
    return m_auth != nullptr && m_auth->AckSheetReq(user, number, request, answer);
}

bool CRealTimeMng::AckModiPwd(const std::string& user, unsigned number, const std::string& request,
                              std::string& answer)
{
    return m_auth != nullptr && m_auth->AckModiPwd(user, number, request, answer);
}

bool CRealTimeMng::AckAlarmEquipGroup(const std::string& user, unsigned number, const std::string& request,
                                      std::string& answer)
{
    // Needs a known user and a group manager, which exists only after Initialize and until
    // ReleaseAll.
    if (m_auth == nullptr || !m_auth->isUser(user, number) || m_groups == nullptr)
        return false;
    return m_groups->AckAlarmEquipGroup(request, answer);
}

void CRealTimeMng::AddEvent(const CEventItem& event)
{
    m_events.AddEvent(event);
}

// ---- equipment access -------------------------------------------------------------------------

CEquip* CRealTimeMng::FindEquip(unsigned no) const
{
    // A binary search that relies on m_equips being sorted ascending by number; e.g. with 3, 5, 9
    // a search for 6 lands on 9, which does not match, so the result is null. Takes no lock:
    // callers hold m_equipLock.
    auto it = std::lower_bound(m_equips.begin(), m_equips.end(), no,
                               [](const std::unique_ptr<CEquip>& e, unsigned n) { return e->EquipNo() < n; });
    return it != m_equips.end() && (*it)->EquipNo() == no ? it->get() : nullptr;
}

void CRealTimeMng::SortTable()
{
    // Stable, so equipment of one number keeps the load order (by station), and FindEquip returns
    // the first of them.
    std::stable_sort(m_equips.begin(), m_equips.end(),
                     [](const std::unique_ptr<CEquip>& a, const std::unique_ptr<CEquip>& b) {
                         return a->EquipNo() < b->EquipNo();
                     });
}

bool CRealTimeMng::forEquip(unsigned no, const std::function<bool(const CEquip*)>& fn) const
{
    // The shared lock is held across fn, so fn must not take m_equipLock exclusively or change the
    // table.
    std::shared_lock<std::shared_mutex> lock(m_equipLock);
    return fn(FindEquip(no));
}

void CRealTimeMng::forEach(const std::function<void(const CEquip&)>& fn) const
{
    std::shared_lock<std::shared_mutex> lock(m_equipLock);
    for (const auto& e : m_equips)
        fn(*e);
}

bool CRealTimeMng::GetEquipRange(unsigned& lo, unsigned& hi) const
{
    std::shared_lock<std::shared_mutex> lock(m_equipLock);
    if (m_equips.empty())
        return false;
    // Front and back are the lowest and highest numbers because the table is kept sorted.
    lo = m_equips.front()->EquipNo();
    hi = m_equips.back()->EquipNo();
    return true;
}

std::shared_ptr<CEquipClusterMng> CRealTimeMng::getEquipClusterMng()
{
    // The cluster mutex is taken before forEach takes the equipment lock, the order the equipment
    // changes also keep. The list is built from the current YCs on first demand after a drop;
    // holders of the shared pointer keep the old list after DropClusterList.
    std::lock_guard<std::mutex> lock(m_clusterLock);
    if (m_clusters == nullptr) {
        EquipYcList list;
        forEach([&list](const CEquip& e) { e.getCurYC(list); });
        m_clusters = std::make_shared<CEquipClusterMng>(list);
    }
    return m_clusters;
}

void CRealTimeMng::DropClusterList()
{
    std::lock_guard<std::mutex> lock(m_clusterLock);
    m_clusters.reset();
}

// ---- free functions ---------------------------------------------------------------------------

CRealTimeMng* realTimeMng()
{
    CWebFaceApp* app = webApp();
    // Null when there is no application object.
    return app != nullptr ? app->ManagerAs<CRealTimeMng>() : nullptr;
}

std::shared_ptr<CEquipClusterMng> getEquipClusterMng()
{
    CRealTimeMng* mng = realTimeMng();
    return mng != nullptr ? mng->getEquipClusterMng() : nullptr;
}

void ReportEvent(const std::string& text, bool withProcName)
{
    if (CWebFaceApp* app = webApp())
        app->ReportEvent(text, withProcName);
}

}  // namespace webface
