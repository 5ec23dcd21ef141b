// CEquip as a record: construction, release, the driver binding, the equipment rule lists,
// command look-up, and the CMonitorPoint constructors that need an equipment. Loading is in
// equip_load.cpp, status words in equip_status.cpp, value updates in equip_update.cpp.
#include "corehub/equip.h"

#include "common/time_value.h"
#include "corehub/cur_idx_record.h"
#include "corehub/drv_if.h"
#include "corehub/monitor_point.h"
#include "corehub/setparm_record.h"
#include "corehub/trigger_record.h"
#include "corehub/yc_record.h"
#include "corehub/yx_record.h"

CMonitorPoint::CMonitorPoint(const CEquip* equip)
    : m_type("E"), m_station(equip->StaNo()), m_equip(equip->EquipNo())
{
}

CMonitorPoint::CMonitorPoint(const CEquip* equip, const CYCRcord* yc)
    : m_type("C"), m_station(equip->StaNo()), m_equip(equip->EquipNo()), m_point(yc->YCNo())
{
}

CMonitorPoint::CMonitorPoint(const CEquip* equip, const CYXRcord* yx)
    : m_type("X"), m_station(equip->StaNo()), m_equip(equip->EquipNo()), m_point(yx->YXNo())
{
}

CEquip::CEquip() = default;

// Frees every record, list and array through release(); the texts stay with the object until it is
// destroyed.
CEquip::~CEquip()
{
    release();
}

void CEquip::DetachDrv(CDrvIf* drv)
{
    // Clears the binding only while it still holds drv. If another host was attached in the
    // meantime, the exchange fails and that binding is left as it is.
    CDrvIf* expected = drv;
    m_drv.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
}

bool CEquip::BeCurRecSynchredible() const
{
    // The host pointer is read once, so the null check and the capability read use the same
    // pointer even if the host is detached meanwhile.
    CDrvIf* drv = GetDrvIf();
    return drv != nullptr && drv->HistoryCurRecSynchredible();
}

bool CEquip::BeEventSynchredible() const
{
    CDrvIf* drv = GetDrvIf();
    return drv != nullptr && drv->HistoryEqpEvtSynchredible();
}

void CEquip::DeleteRuleLists()
{
    delete m_eqpAlarmRules;
    delete m_eqpRestoreRules;
    delete m_statAlarmRules;
    delete m_statRestoreRules;
    // Nulling the pointers lets AddTrigger create fresh lists later and lets a second release
    // delete nothing twice.
    m_eqpAlarmRules = m_eqpRestoreRules = m_statAlarmRules = m_statRestoreRules = nullptr;
}

void CEquip::release()
{
    DeleteRuleLists();
    {
        // The YC arrays are dropped under the value lock that guards the YC value array. The YX
        // states are atomic words and are reset outside it.
        std::lock_guard<std::recursive_mutex> lock(m_valueLock);
        m_ycValues.reset();
        m_ycSecond.reset();
        m_ycCount = 0;
    }
    m_ycComplete.store(0, std::memory_order_relaxed);
    m_yxStates.reset();
    m_yxSecond.reset();
    m_yxCount = 0;
    m_yxComplete.store(0, std::memory_order_relaxed);
    for (CYCRcord* r : m_ycRecs) {
        delete r;
    }
    for (CYXRcord* r : m_yxRecs) {
        delete r;
    }
    m_ycRecs.clear();
    m_ycHot.reset();  // after the records that pointed into it
    m_yxRecs.clear();
    DeleteCommandRecords();
    // The sync lock guards the last event-sync time and is held until the function returns.
    std::lock_guard<std::recursive_mutex> lock(m_syncLock);
    delete m_lastEvtSync;
    m_lastEvtSync = nullptr;
}

void CEquip::DeleteCommandRecords()
{
    for (CSetParmRecord* r : m_setParms) {
        delete r;
    }
    for (CTriggerRecord* r : m_triggers) {
        delete r;
    }
    for (CCurIdxRecord* r : m_curves) {
        delete r;
    }
    m_setParms.clear();
    m_triggers.clear();
    m_curves.clear();
}

CSetParmRecord* CEquip::GetSetParm(uint32_t setNo) const
{
    // The records are kept in set_no order (the order of the setparm query).
    size_t lo = 0;
    size_t hi = m_setParms.size();
    while (lo < hi) {
        // Halving the difference keeps lo + hi from overflowing.
        size_t mid = lo + (hi - lo) / 2;
        int c = m_setParms[mid]->CompareSetParmRecord(setNo);
        if (c == 0) {
            return m_setParms[mid];
        }
        if (c > 0) {
            hi = mid;
        } else {
            lo = mid + 1;
        }
    }
    return nullptr;
}

int CEquip::AddTrigger(CTriggerRecord* rule)
{
    if (rule == nullptr) {
        return 0;
    }
    // The address of the member is kept so that a list created below is stored in the equipment
    // itself.
    CTriggerPtrArray** list = nullptr;
    if (rule->IsEqpAlmProc()) {
        list = &m_eqpAlarmRules;
    } else if (rule->IsEqpRstProc()) {
        list = &m_eqpRestoreRules;
    } else if (rule->IsEqpStatAlmProc()) {
        list = &m_statAlarmRules;
    } else if (rule->IsEqpStatRstProc()) {
        list = &m_statRestoreRules;
    } else {
        return 0;
    }
    // Each list is created on the first rule of its kind.
    if (*list == nullptr) {
        *list = new CTriggerPtrArray;
    }
    return (*list)->AddTrigger(rule);
}

void CEquip::ExecTrigger(int alarm)
{
    // A non-zero alarm runs the alarm rules, zero the restore rules. Nothing runs when no rule of
    // that kind was filed.
    CTriggerPtrArray* list = alarm != 0 ? m_eqpAlarmRules : m_eqpRestoreRules;
    if (list != nullptr) {
        list->Exec();
    }
}

void CEquip::ExecStatTrigger(int alarm)
{
    CTriggerPtrArray* list = alarm != 0 ? m_statAlarmRules : m_statRestoreRules;
    if (list != nullptr) {
        list->Exec();
    }
}
