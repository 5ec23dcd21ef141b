// The driver's value updates of one equipment: the gateway's hot path. For every value the
// point's limit check, debounce and repeat timer run; events, linkage and clock reads happen
// only when a point changes state. No allocation for up to kStackValues values, no string
// formatting and no look-up per value unless an event is raised.
// Runs on the caller's thread (a driver or a processor) under the shared equipment lock; the
// YC value array is written under the equipment's value lock.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "common/event_item.h"
#include "common/module_frame.h"
#include "corehub/catalogue.h"
#include "corehub/equip.h"
#include "corehub/equip_event.h"
#include "corehub/yc_record.h"
#include "corehub/yx_record.h"

namespace {

// Values up to this count are worked on in a stack buffer; larger updates allocate one.
constexpr unsigned kStackValues = 512;

// The most important change of point reliability found by one update.
struct ReliabilityChange {
    unsigned level = 0;
    int unreliable = -1;  // -1 none, 1 became unreliable, 0 became reliable again

    void Offer(unsigned pointLevel, bool becameUnreliable)
    {
        if (pointLevel > 2 && pointLevel > level) {
            level = pointLevel;
            unreliable = becameUnreliable ? 1 : 0;
        }
    }
};

// Alarm counters of one update.
struct Tally {
    uint32_t alarms = 0;
    uint32_t transit = 0;
    unsigned maxLevel = 0;

    void Count(unsigned level)
    {
        if (level > 2) {
            ++alarms;
            maxLevel = std::max(maxLevel, level);
        }
    }
};

template <class T>
class WorkBuffer {
public:
    explicit WorkBuffer(unsigned count)
    {
        if (count > kStackValues) {
            m_heap.reset(new (std::nothrow) T[count]);
            m_data = m_heap.get();
        } else {
            m_data = m_stack;
        }
    }
    T* data() const { return m_data; }

private:
    T m_stack[kStackValues];
    std::unique_ptr<T[]> m_heap;
    T* m_data = nullptr;
};

}  // namespace

bool CEquip::UpdateEquipYC(const float* values, unsigned count)
{
    if (count == 0 || values == nullptr) {
        return false;
    }
    if (GetCommuStat() != kCommuNormal) {
        UpdateEquipStatus(kCommuNormal, kCommuMask);
    }
    WorkBuffer<float> work(count);
    float* buf = work.data();
    if (buf == nullptr) {
        return false;
    }
    std::memcpy(buf, values, count * sizeof(float));
    Tally tally;
    ReliabilityChange change;

    if (count != m_ycCount) {
        if (m_ycWarned.exchange(1, std::memory_order_relaxed) == 0) {
            log_warn("%s", formatCatalogue(154, m_name.c_str(), static_cast<int>(m_ycCount), static_cast<int>(count)).c_str());
        }
    } else {
        const bool equipNoGuard = BeNoGuard();
        // Everything a value does that is not quiet, out of line: the loop over quiet values
        // below then keeps its few variables in registers.
        auto checkPoint = [&](unsigned i) __attribute__((noinline)) {
            CYCRcord* rec = m_ycRecs[i];
            const float v = buf[i];
            const unsigned level = rec->AlarmLevel();
            // Guarded: outside the safe window, neither the equipment nor the point guarded
            // off. Evaluated only where a state changes: it may read the wall clock.
            auto guarded = [&] { return !equipNoGuard && !rec->BeNoGuard() && !rec->InSafePeriod(); };

            if (!std::isfinite(v)) {
                if (rec->reliable() && level > 2 && level > change.level && guarded()) {
                    change.Offer(level, true);
                }
                buf[i] = 0;
                rec->setReliable(false);
                return;
            }
            if (!rec->reliable()) {
                if (level > 2 && level > change.level && guarded()) {
                    change.Offer(level, false);
                }
                rec->setReliable(true);
            }
            const bool enumerated = rec->BeEnum();
            const bool enumChange = enumerated && level != 0 && rec->EnumChanged(v);
            rec->SetValue(v);
            const bool violation = (!enumerated && rec->OutOfRange(v)) || enumChange;

            if (violation && (enumChange || rec->BeNormal())) {
                bool confirmed;
                if (guarded()) {
                    confirmed = enumChange || rec->SetAlarm(1, 0);
                    if (confirmed) {
                        tally.Count(level);
                        {
                            std::lock_guard<std::recursive_mutex> lock(m_valueLock);
                            m_ycValues[i] = v;
                        }
                        rec->ReportAlarmEvent(this, v);
                        rec->ExecTrigger(1);
                    }
                } else {
                    confirmed = rec->SetAlarm(1, 0);
                    if (confirmed) {
                        tally.Count(level);
                        if (rec->BeProcEvenMasked()) {
                            rec->ExecTrigger(1);
                        }
                    }
                }
                if (!confirmed) {
                    if (rec->BeTransitAlarm() && level > 2) {
                        ++tally.transit;
                    }
                    float forged;
                    if (rec->BeBlindPermanently() && rec->GetForgeNormalValue(forged)) {
                        buf[i] = forged;  // a point blind for ever looks normal meanwhile
                    }
                }
            } else if (violation) {
                // Already in alarm: the alarm stands; repeat it when due.
                tally.Count(level);
                if (guarded()) {
                    rec->DoPeriodicAlarm(this, v);
                }
                rec->SetAlarm(1, 0);
            } else if (!enumerated) {
                rec->AddForgeNormalValue(v);
                if (rec->BeNormal()) {
                    rec->SetAlarm(0, 0);
                } else if (rec->BeManualRstReq()) {
                    // The alarm stands until an operator resets it: the value stays frozen.
                    std::lock_guard<std::recursive_mutex> lock(m_valueLock);
                    buf[i] = m_ycValues[i];
                    tally.Count(level);
                } else if (rec->InRestoreRange(v)) {
                    if (rec->SetAlarm(0, 0)) {
                        if (guarded()) {
                            {
                                std::lock_guard<std::recursive_mutex> lock(m_valueLock);
                                m_ycValues[i] = v;
                            }
                            rec->ReportRestoreEvent(this, v);
                            rec->ExecTrigger(0);
                        } else if (rec->BeProcEvenMasked()) {
                            rec->ExecTrigger(0);
                        }
                    }
                } else {
                    tally.Count(level);  // in the hysteresis band: still in alarm
                }
            }
        };
        // Most values leave a normal point normal: then only its hot state is read and its last
        // value kept, without touching the record.
        YCHotState* const hot = m_ycHot.get();
        const float* const in = buf;  // not captured by checkPoint: stays in a register
        for (unsigned i = 0; i < count; ++i) {
            const float v = in[i];
            if (hot != nullptr && hot[i].Quiet(v)) {
                hot[i].last.store(v, std::memory_order_relaxed);
            } else {
                checkPoint(i);
            }
        }
        {
            std::lock_guard<std::recursive_mutex> lock(m_valueLock);
            std::memcpy(m_ycValues.get(), buf, count * sizeof(float));
        }
        m_ycComplete.store(1, std::memory_order_relaxed);
        m_ycWarned.store(0, std::memory_order_relaxed);
        if (change.unreliable >= 0) {
            ycyxReliableTransit(change.level, change.unreliable);
        }
    }
    m_ycAlarmCount.store(tally.alarms, std::memory_order_relaxed);
    m_ycTransit.store(tally.transit, std::memory_order_relaxed);
    m_ycLevel.store(static_cast<uint8_t>(std::min(tally.maxLevel, 255u)), std::memory_order_relaxed);
    UpdateStatusBits();
    return true;
}

bool CEquip::UpdateEquipYX(const unsigned char* states, unsigned count)
{
    if (count == 0 || states == nullptr) {
        return false;
    }
    if (GetCommuStat() != kCommuNormal) {
        UpdateEquipStatus(kCommuNormal, kCommuMask);
    }
    WorkBuffer<unsigned char> work(count);
    unsigned char* buf = work.data();
    if (buf == nullptr) {
        return false;
    }
    std::memcpy(buf, states, count);
    Tally tally;
    ReliabilityChange change;

    if (count != m_yxCount) {
        if (m_yxWarned.exchange(1, std::memory_order_relaxed) == 0) {
            log_warn("%s", formatCatalogue(155, m_name.c_str(), static_cast<int>(m_yxCount), static_cast<int>(count)).c_str());
        }
    } else {
        const bool equipNoGuard = BeNoGuard();
        for (unsigned i = 0; i < count; ++i) {
            CYXRcord* rec = m_yxRecs[i];
            const unsigned char b = buf[i];
            const unsigned char s = m_yxStates[i].load(std::memory_order_relaxed);
            const unsigned level = rec->AlarmLevel();
            auto guarded = [&] { return !equipNoGuard && !rec->BeNoGuard() && !rec->InSafePeriod(); };

            if ((b & 0x80) != 0) {
                if (rec->reliable() && level > 2 && level > change.level && guarded()) {
                    change.Offer(level, true);
                }
                rec->setReliable(false);
                continue;  // stored with bit 7
            }
            if (!rec->reliable() && level > 2 && level > change.level && guarded()) {
                change.Offer(level, false);
            }
            rec->SetValue(b);  // also marks the point reliable
            if (b == s) {
                if (rec->IsAlarmStatus(b)) {
                    if (guarded()) {
                        rec->DoPeriodicAlarm(this, b);
                    }
                    tally.Count(rec->AlarmLevel(b));
                }
                continue;
            }
            const unsigned levelB = rec->AlarmLevel(b);
            if (rec->IsSeriousStatus(b)) {
                if (rec->BeInBlindPeriod()) {
                    if (rec->BeTransitAlarm() && levelB > 2) {
                        ++tally.transit;
                    }
                    buf[i] = s;  // held back until the blind period ends
                    continue;
                }
                tally.Count(levelB);
                if (guarded()) {
                    if (!rec->IsSeriousStatus(static_cast<unsigned char>(s & 0x7F))) {
                        rec->ReportAlarmEvent(this, b);
                    }
                    rec->ExecTrigger(1);
                    if (level > 1) {
                        RecYXValue(rec->YXNo(), b);
                    }
                } else if (rec->BeProcEvenMasked()) {
                    rec->ExecTrigger(1);
                }
                continue;
            }
            if (rec->BeInBlindPeriod()) {
                buf[i] = s;
                continue;
            }
            if (rec->BeManualRstReq()) {
                buf[i] = s;  // the alarm state stands until an operator resets it
                tally.Count(rec->AlarmLevel(s));
                if (rec->BeProcEvenMasked()) {
                    rec->ExecTrigger(0);
                }
                continue;
            }
            if (guarded()) {
                if (rec->IsSeriousStatus(static_cast<unsigned char>(s & 0x7F))) {
                    rec->ReportAlarmEvent(this, b);
                }
                rec->ExecTrigger(0);
            } else if (rec->BeProcEvenMasked()) {
                rec->ExecTrigger(0);
            }
            if (level > 1) {
                RecYXValue(rec->YXNo(), b);
            }
        }
        for (unsigned i = 0; i < count; ++i) {
            m_yxStates[i].store(buf[i], std::memory_order_relaxed);
        }
        m_yxComplete.store(1, std::memory_order_relaxed);
        m_yxWarned.store(0, std::memory_order_relaxed);
        if (change.unreliable >= 0) {
            ycyxReliableTransit(change.level, change.unreliable);
        }
    }
    m_yxAlarmCount.store(tally.alarms, std::memory_order_relaxed);
    m_yxTransit.store(tally.transit, std::memory_order_relaxed);
    m_yxLevel.store(static_cast<uint8_t>(std::min(tally.maxLevel, 255u)), std::memory_order_relaxed);
    UpdateStatusBits();
    return true;
}

void CEquip::UpdateStatusBits()
{
    const bool alarm = m_ycAlarmCount.load(std::memory_order_relaxed) != 0 ||
                       m_yxAlarmCount.load(std::memory_order_relaxed) != 0;
    const bool wasAlarm = (GetInnerEquipStatus() & kStatusAlarm) != 0;
    if (alarm && !wasAlarm) {
        ExecStatTrigger(1);
        m_status.fetch_or(kStatusAlarm, std::memory_order_relaxed);
    } else if (!alarm && wasAlarm) {
        ExecStatTrigger(0);
        m_status.fetch_and(~uint32_t(kStatusAlarm), std::memory_order_relaxed);
    }
    const bool transit = m_ycTransit.load(std::memory_order_relaxed) != 0 ||
                         m_yxTransit.load(std::memory_order_relaxed) != 0;
    if (transit != ((GetInnerEquipStatus() & kStatusTransit) != 0)) {
        if (transit) {
            m_status.fetch_or(kStatusTransit, std::memory_order_relaxed);
        } else {
            m_status.fetch_and(~uint32_t(kStatusTransit), std::memory_order_relaxed);
        }
    }
    const uint32_t comm = GetCommuStat();
    if (comm == kCommuInitial || comm == kCommuFail || comm == kCommuUnknown) {
        SetCommuStat(kCommuNormal);
    }
}

void CEquip::ycyxReliableTransit(unsigned level, int unreliable)
{
    EquipEvent ev;
    ev.identify = GetEventIdentif("YCYXRELIABLE");
    ev.level = static_cast<uint8_t>(unreliable != 0 ? level : 1);
    ev.text = m_name + loadString(148);
    ev.scheme = 1;
    ev.flag = EventFlag(EVT_TYPE_META, false, unreliable != 0, static_cast<uint8_t>(level), 1);
    RaiseEquipEvent(ev);
}
