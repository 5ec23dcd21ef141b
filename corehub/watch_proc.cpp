// The command watch: the watched commands, the pass that reads each one's point and removes
// the finished ones, and the time-out row of a command whose point did not follow.
#include "corehub/watch_proc.h"

#include <cmath>
#include <cstdlib>

#include "common/event_item.h"
#include "common/module_frame.h"
#include "corehub/core_app.h"
#include "corehub/core_globals.h"
#include "corehub/equip_registry.h"
#include "corehub/event_dump.h"

// ---- CWatchItem -------------------------------------------------------------------------

CWatchItem::CWatchItem(const CSetParmItem* item, const std::string& user, time_point start)
    : m_item(new CSetParmItem(item)), m_start(start), m_user(user)
{
}

CWatchItem::~CWatchItem() = default;

bool CWatchItem::IsTimed(time_point now) const
{
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - m_start).count();
    return elapsed > static_cast<long long>(m_item->reactionTime) * 1000;
}

void CWatchItem::Watch()
{
    if (m_reached != 0) {
        return;
    }
    const CSetParmItem& it = *m_item;
    if (it.pointType == "C") {
        float value = 0;
        const int word = GetYCValue(it.station, it.equipment, it.point, value);
        if ((word & 0x300) != 0) {
            return;  // no such point, or no valid value yet: keep waiting
        }
        const float expected = static_cast<float>(std::atof(it.expected.c_str()));
        if (std::fabs(value - expected) < 0.0001f) {
            m_reached = 1;
        }
    } else if (it.pointType == "X") {
        int state = 0;
        const int word = GetYXStatus(it.station, it.equipment, it.point, state);
        if ((word & 0x300) != 0) {
            return;
        }
        if ((state != 0 && it.expected == "1") || (state == 0 && it.expected == "0")) {
            m_reached = 1;
        }
    }
    // Any other kind never follows; it ends by its time-out.
}

void CWatchItem::DoFinalWork() const
{
    if (m_reached != 0) {
        return;
    }
    CCoreHubApp* app = getCoreHubApp();
    if (app == nullptr) {
        return;
    }
    const std::string text = app->Format(140, m_item->text.c_str(), static_cast<int>(m_item->reactionTime));
    if (!text.empty()) {
        GetEventDump()->AddSetEvent(m_item->pointType, m_item->station, m_item->equipment, m_item->point, m_user,
                                    text, nullptr);
    }
}

// ---- CWatchItemMng ----------------------------------------------------------------------

CWatchItemMng::~CWatchItemMng()
{
    for (CWatchItem* item : m_items) {
        delete item;
    }
}

int CWatchItemMng::AddTail(CWatchItem* item)
{
    if (item == nullptr) {
        return 0;
    }
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_items.push_back(item);
    return 1;
}

void CWatchItemMng::Watch()
{
    // Reading a point takes the equipment lock: not under the list's lock, which callers of
    // AddWatch take while they may hold the equipment lock. Only the pass removes items, so
    // the pointers copied here stay valid until it does.
    std::vector<CWatchItem*> items;
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        items.assign(m_items.begin(), m_items.end());
    }
    for (CWatchItem* item : items) {
        item->Watch();
    }
}

unsigned CWatchItemMng::RemoveInvalid(CWatchItem::time_point now)
{
    std::vector<CWatchItem*> done;
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        for (auto it = m_items.begin(); it != m_items.end();) {
            if ((*it)->IsTimed(now) || (*it)->IsInvalid()) {
                done.push_back(*it);
                it = m_items.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (CWatchItem* item : done) {
        item->DoFinalWork();
        delete item;
    }
    return static_cast<unsigned>(done.size());
}

unsigned CWatchItemMng::Count()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return static_cast<unsigned>(m_items.size());
}

// ---- CWatchProc -------------------------------------------------------------------------

CWatchProc::CWatchProc(Clock clock)
    : m_clock(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); }))
{
    Start();
}

CWatchProc::~CWatchProc()
{
    Stop();
}

int CWatchProc::Start()
{
    Stop();
    StartWorkerThread(m_thread, m_sync, &CWatchProc::ProcDispatchProc);
    return 1;
}

int CWatchProc::Stop()
{
    StopWorkerThread(m_thread, m_sync);
    return 1;
}

int CWatchProc::AddWatch(const CSetParmItem* item, const std::string& user)
{
    if (item == nullptr) {
        return 0;
    }
    return m_items.AddTail(new CWatchItem(item, user, m_clock()));
}

void CWatchProc::TimerProc()
{
    std::lock_guard<std::mutex> pass(m_passLock);
    // Reading first: a point that follows in the pass in which its time runs out counts as
    // reached.
    m_items.Watch();
    m_items.RemoveInvalid(m_clock());
}

unsigned CWatchProc::ProcDispatchProc(void* sync)
{
    auto* s = static_cast<CThreadSync<CWatchProc>*>(sync);
    trace("CWatchProc::ProcDispatchProc, thread=%u", CurrentThreadId());
    while (!s->waitSignal(kPassMs)) {
        s->instance()->TimerProc();
    }
    return 0;
}
