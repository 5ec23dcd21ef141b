// Outcome items of event spreading: their state machine, the events they hold and the sorted
// item lists. The cases and the thread that drive them are in evt_spread_case.cpp and
// evt_spread_mng.cpp.
#include "corehub/evt_spread_outcome.h"

#include <tuple>

#include "corehub/evt_spread_mng.h"

CEventItemWaiting::CEventItemWaiting(const CMonitorPoint* point, const CEventItem& event,
                                     int64_t heldAtMs)
    : m_event(event), m_point(point ? *point : CMonitorPoint()), m_hasPoint(point != nullptr),
      m_heldAt(heldAtMs)
{
}

CEvtSpreadBase::CEvtSpreadBase(CEvtSpreadMng* mng) : m_mng(mng), m_changedAt(mng->Seams().nowMs())
{
    m_mng->Register(this);
}

CEvtSpreadBase::~CEvtSpreadBase()
{
    m_mng->Unregister(this);
    PassOnAll();
}

void CEvtSpreadBase::TrigNonSignal()
{
    m_pending = 1;
    m_changedAt = m_mng->Seams().nowMs();
}

void CEvtSpreadBase::SetStatSignal()
{
    m_state = 1;
    m_pending = 0;
    m_changedAt = m_mng->Seams().nowMs();
}

void CEvtSpreadBase::SetStatNonSignal()
{
    m_state = 0;
    m_pending = 0;
    m_changedAt = m_mng->Seams().nowMs();
}

CEventItemWaiting* CEvtSpreadBase::AddEventItem(const CMonitorPoint* point, const CEventItem& event)
{
    auto held = std::make_unique<CEventItemWaiting>(point, event, m_mng->Seams().nowMs());
    CEventItemWaiting* raw = held.get();
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_held.push_back(std::move(held));
    return raw;
}

size_t CEvtSpreadBase::HeldCount()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_held.size();
}

void CEvtSpreadBase::SynState()
{
    if (m_mark != m_state) {
        if (m_mark && m_state == 0) {
            SetStatSignal();
            OnSignal();
        } else if (!m_mark && m_state == 1 && !BeDesNonSignal()) {
            TrigNonSignal();
        }
    }
    ResetTmpStat();
    const int64_t now = m_mng->Seams().nowMs();
    // A pending fall completes even when the cause came back meanwhile; the next cycle that
    // finds the cause raises the signal again.
    if (BeDesNonSignal() && now - m_changedAt >= kSettleMs) {
        SetStatNonSignal();
        OnNonSignal();
    }

    // Passed-on events go through the router's fan-out while the item's mutex is held, so an
    // event offered meanwhile waits and keeps its order behind them.
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_state == 1) {
        m_held.clear();  // consequences of a cause that holds: dropped
        return;
    }
    for (auto it = m_held.begin(); it != m_held.end();) {
        if ((*it)->Elapsed(now, kHoldMs)) {
            m_mng->Seams().passOn((*it)->GetMonitorPoint(), (*it)->GetEventItem());
            it = m_held.erase(it);
        } else {
            ++it;
        }
    }
}

void CEvtSpreadBase::PassOnAll()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    for (auto& held : m_held)
        m_mng->Seams().passOn(held->GetMonitorPoint(), held->GetEventItem());
    m_held.clear();
}

namespace {

// 0 equal, 1 when key is below the item's key, -1 when above.
template <class Key, class ItemKey>
int CompareKey(const Key& key, const ItemKey& item)
{
    if (key == item)
        return 0;
    return key < item ? 1 : -1;
}

}  // namespace

int CEquipEvtItem::Compare(uint32_t sta, uint32_t equip) const
{
    return CompareKey(std::tie(sta, equip), std::tie(m_sta, m_equip));
}

int CPointEvtItem::Compare(uint32_t sta, uint32_t equip, uint32_t no) const
{
    return CompareKey(std::tie(sta, equip, no), std::tie(m_sta, m_equip, m_no));
}

CEquipEvtItem* CEquipEvtArray::AddEquip(CEvtSpreadMng* mng, uint32_t sta, uint32_t equip,
                                        uint32_t types)
{
    bool created = false;
    CEquipEvtItem* item = FindOrCreate(mng, created, std::make_tuple(sta, equip), types);
    if (!created)
        item->AddEvtType(types);
    return item;
}

CYCEvtItem* CYCEvtArray::AddYC(CEvtSpreadMng* mng, uint32_t sta, uint32_t equip, uint32_t yc)
{
    bool created = false;
    return FindOrCreate(mng, created, std::make_tuple(sta, equip, yc));
}

CYXEvtItem* CYXEvtArray::AddYX(CEvtSpreadMng* mng, uint32_t sta, uint32_t equip, uint32_t yx)
{
    bool created = false;
    return FindOrCreate(mng, created, std::make_tuple(sta, equip, yx));
}
