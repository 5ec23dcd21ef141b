// The status side of CEquip: the communication state and its events, the inner status bits,
// the exposed equipment status word, the point status words and the point look-ups.
#include <algorithm>
#include <cstring>

#include "common/event_item.h"
#include "common/time_value.h"
#include "corehub/catalogue.h"
#include "corehub/core_globals.h"
#include "corehub/equip.h"
#include "corehub/equip_event.h"
#include "corehub/event_dump.h"
#include "corehub/monitor_point.h"
#include "corehub/yc_record.h"
#include "corehub/yx_record.h"

namespace {

// Counts failure, unknown and initial as invalid communication. GetExposeEquipStatus then shows
// the configured level instead of the point levels, and GetYC and GetYX refuse values.
bool CommuInvalid(uint32_t comm)
{
    return comm == kCommuFail || comm == kCommuUnknown || comm == kCommuInitial;
}

// Binary search over recs, which must be sorted in the order that compare uses. A zero result is a
// match, and a positive one searches the lower half. For keys 10, 20, 30 and n 25: mid 1 gives a
// negative result, so lo becomes 2. mid 2 gives a positive one, so hi becomes 2, the loop ends and
// index is -1.
template <class Rec>
Rec* FindRecord(const std::vector<Rec*>& recs, uint32_t n, int& index, int (Rec::*compare)(uint32_t) const)
{
    size_t lo = 0;
    size_t hi = recs.size();
    while (lo < hi) {
        // Written as lo plus half the gap, so the sum lo plus hi is never formed and cannot
        // overflow.
        size_t mid = lo + (hi - lo) / 2;
        int c = (recs[mid]->*compare)(n);
        if (c == 0) {
            index = static_cast<int>(mid);
            return recs[mid];
        }
        if (c > 0) {
            hi = mid;
        } else {
            lo = mid + 1;
        }
    }
    index = -1;
    return nullptr;
}

}  // namespace

// ---- communication state ---------------------------------------------------------------

void CEquip::SetCommuStat(unsigned char state)
{
    // Only the communication bits of the argument are kept. The inner bits of m_status stay as
    // SetInnerStat left them.
    const uint32_t s = state & kCommuMask;
    uint32_t old = m_status.load(std::memory_order_relaxed);
    // Entering unknown from any other state saves the whole previous word. UpdateEquipStatus reads
    // it later to tell unknown-after-failure from other unknowns. Repeated unknowns do not
    // overwrite it.
    if (s == kCommuUnknown && (old & kCommuMask) != kCommuUnknown) {
        m_savedStatus.store(old, std::memory_order_relaxed);
    }
    // Replaces only the communication bits. A concurrent fetch_or or fetch_and on the inner bits
    // makes the exchange fail and reload old, so that change is kept.
    while (!m_status.compare_exchange_weak(old, (old & ~uint32_t(kCommuMask)) | s, std::memory_order_relaxed)) {
    }
    if ((s & 0x21) == 0x21) {
        // Lost or unknown: the curves missed meanwhile are to be asked for once it is back.
        // The loss is counted, also while no driver keeps history, so that no request for
        // curves listed before it can mark the equipment when it ends. Released after the
        // state: whoever reads the new count sees the state of the loss (or a later one).
        uint32_t word = m_curSynchred.load(std::memory_order_relaxed);
        // The word holds the loss count above bit 0 and the synchronised flag in bit 0. Word 5
        // (count 2, flag set) becomes ((5>>1)+1)<<1 = 6: count 3, flag clear.
        while (!m_curSynchred.compare_exchange_weak(word, ((word >> 1) + 1) << 1, std::memory_order_release,
                                                    std::memory_order_relaxed)) {
        }
        if (BeEventSynchredible()) {
            EventSynchred(0);
        }
    }
}

// Sets the synchronised flag only while the count still equals losses. With losses 3, word 6
// becomes 7 and the result is true. After another loss the word is 8 and the result is false. A
// failed exchange reloads word and checks the count again.
bool CEquip::CurRecSynchred(uint32_t losses)
{
    uint32_t word = m_curSynchred.load(std::memory_order_relaxed);
    do {
        if ((word >> 1) != losses) {
            return false;
        }
    } while (!m_curSynchred.compare_exchange_weak(word, word | 1u, std::memory_order_relaxed));
    return true;
}

void CEquip::SetInnerStat(uint32_t mask, bool on)
{
    // Masking to kInnerMask keeps callers from changing the communication bits through this path.
    mask &= kInnerMask;
    if (on) {
        m_status.fetch_or(mask, std::memory_order_relaxed);
    } else {
        m_status.fetch_and(~mask, std::memory_order_relaxed);
    }
}

// Builds the outside view from the inner word. The level goes in the low three bits, and the
// external, alarm and transit bits pass through.
uint32_t CEquip::GetExposeEquipStatus() const
{
    const uint32_t st = GetInnerEquipStatus();
    const uint32_t comm = st & kCommuMask;
    uint32_t word = 0;
    uint32_t level;
    if (CommuInvalid(comm)) {
        // 0x20 on failure, 0x08 on unknown or initial, each with the configured m_level. Otherwise
        // the level is the higher of the YC and YX levels stored by the last updates.
        word |= comm == kCommuFail ? 0x20 : 0x08;
        level = m_level;
    } else {
        level = std::max(m_ycLevel.load(std::memory_order_relaxed), m_yxLevel.load(std::memory_order_relaxed));
    }
    word |= st & (kStatusExtern | kStatusAlarm | kStatusTransit);
    // Levels 0 to 6 pass unchanged, and anything higher becomes 7: level 9 gives 7.
    word |= level > 6 ? 7 : level;
    if ((st & kStatusGuardOff) != 0) {
        word |= kStatusGuardOff;
        // Guard off hides the level: the low three bits are cleared even when an alarm level was
        // set.
        word &= ~7u;
    }
    return word;
}

void CEquip::RaiseCommuEvent(int kind, const std::string& text, uint32_t newState)
{
    // The restore level and the low level of each flag: 1 when the configured level is 0 or 1,
    // else 2.
    const uint8_t low = m_level <= 1 ? 1 : 2;
    // self lives until this method returns, which covers the RaiseEquipEvent call that reads
    // ev.source.
    CMonitorPoint self(this);
    EquipEvent ev;
    ev.text = text;
    if (kind == 0 || kind == 1) {  // failure, restore
        ev.source = (m_alarmScheme & 2) != 0 ? &self : nullptr;
        ev.identify = GetEventIdentif("");
        ev.scheme = m_alarmScheme;
        if (kind == 0) {
            ev.level = m_level;
            ev.scene = m_relatedPic;
            ev.proc = m_procAdvice;
            ev.flag = EventFlag(EVT_TYPE_EQUIP, true, true, m_level, low);
        } else {
            ev.level = low;
            ev.flag = EventFlag(EVT_TYPE_EQUIP, true, false, m_level, low);
        }
    } else {  // a change of state that is neither
        ev.identify = GetEventIdentif("COMMUI");
        // A change into state 0 is raised at level 1, and any other state at the configured level.
        ev.level = newState != 0 ? m_level : 1;
        ev.scheme = 1;
        ev.flag = EventFlag(EVT_TYPE_META, false, newState != 0, m_level, 1);
    }
    RaiseEquipEvent(ev);
}

// mask picks which parts of value apply. The external and guard bits are applied first. The result
// is true in every case.
bool CEquip::UpdateEquipStatus(unsigned value, unsigned mask)
{
    if ((mask & kStatusExtern) != 0) {
        if ((value & kStatusExtern) != 0) {
            m_status.fetch_or(kStatusExtern, std::memory_order_relaxed);
        } else {
            m_status.fetch_and(~uint32_t(kStatusExtern), std::memory_order_relaxed);
        }
    }
    if ((mask & kStatusGuardOff) != 0) {
        SetInnerStat(kStatusGuardOff, (value & kStatusGuardOff) != 0);
    }
    // Failure and restore are recognised by the communication bits alone: a processor passes
    // the whole word (mask 255), so 0x10 or 0x80 may ride along with the state.
    const uint32_t state = value & kCommuMask;
    const uint32_t current = GetCommuStat();
    if ((mask & kCommuMask) == 0 || state == current) {
        return true;
    }
    // True when unknown was entered from failure. Then a later failure is not reported again, and
    // normal still counts as a restore. Fail, unknown, fail raises one failure event. The second
    // failure takes the last branch and raises only a state-change event.
    const bool unknownAfterFailure =
        current == kCommuUnknown && (GetSavedStatus() & kCommuMask) == kCommuFail;
    std::string text = m_name;
    if (state == kCommuFail && !unknownAfterFailure) {
        SetCommuStat(kCommuFail);
        // Clearing completeness makes GetYC and GetYX answer 0x200 or 0x600 until UpdateEquipYC or
        // UpdateEquipYX stores a full set again.
        if (!m_ycRecs.empty()) {
            m_ycComplete.store(0, std::memory_order_relaxed);
        }
        if (!m_yxRecs.empty()) {
            m_yxComplete.store(0, std::memory_order_relaxed);
        }
        // The state is stored either way. Triggers and events follow only while the guard is on.
        if (IsGuardOn()) {
            ExecTrigger(1);
            RaiseCommuEvent(0, text + m_outOfContact, state);
        }
    } else if (state == kCommuNormal && (current == kCommuFail || unknownAfterFailure)) {
        SetCommuStat(kCommuNormal);
        if (!m_ycRecs.empty()) {
            m_ycComplete.store(0, std::memory_order_relaxed);
        }
        if (!m_yxRecs.empty()) {
            m_yxComplete.store(0, std::memory_order_relaxed);
        }
        if (IsGuardOn()) {
            ExecTrigger(0);
            RaiseCommuEvent(1, text + m_contacted, state);
        }
    } else {
        SetCommuStat(static_cast<unsigned char>(state));
        // Other states are stored without any event.
        if ((state == kCommuNormal || state == kCommuInitial || state == kCommuFail || state == kCommuUnknown) &&
            IsGuardOn()) {
            RaiseCommuEvent(2, text + loadString(147), state);
        }
    }
    return true;
}

// ---- points -----------------------------------------------------------------------------

void CEquip::InitYCYXValues()
{
    {
        // The YC values are written under the value lock. The YX states are atomics and need none.
        // Both loops stop at the shorter of the configured count and the record list.
        std::lock_guard<std::recursive_mutex> lock(m_valueLock);
        for (uint32_t i = 0; i < m_ycCount && i < m_ycRecs.size(); ++i) {
            float v = m_ycRecs[i]->DefaultValue();
            m_ycValues[i] = v;
            // Copies the float's bytes into m_ycSecond[i].
            std::memcpy(&m_ycSecond[i], &v, sizeof v);
        }
    }
    for (uint32_t i = 0; i < m_yxCount && i < m_yxRecs.size(); ++i) {
        unsigned char s = m_yxRecs[i]->DefaultValue();
        m_yxStates[i].store(s, std::memory_order_relaxed);
        m_yxSecond[i] = s;
    }
}

CYCRcord* CEquip::GetYCRecord(uint32_t n, int& index) const
{
    // Correct only while m_ycRecs stays sorted in CompareYC order. A record out of order can be
    // missed and reported as absent.
    return FindRecord(m_ycRecs, n, index, &CYCRcord::CompareYC);
}

CYXRcord* CEquip::GetYXRecord(uint32_t n, int& index) const
{
    return FindRecord(m_yxRecs, n, index, &CYXRcord::CompareYX);
}

int CEquip::GetYCIdx(uint32_t n) const
{
    // -1 when no record matches n.
    int index = -1;
    GetYCRecord(n, index);
    return index;
}

int CEquip::GetYXIdx(uint32_t n) const
{
    int index = -1;
    GetYXRecord(n, index);
    return index;
}

CYCRcord* CEquip::GetYC(uint32_t n) const
{
    int index = -1;
    return GetYCRecord(n, index);
}

CYXRcord* CEquip::GetYX(uint32_t n) const
{
    int index = -1;
    return GetYXRecord(n, index);
}

float CEquip::YCValueAt(int index)
{
    std::lock_guard<std::recursive_mutex> lock(m_valueLock);
    // No bounds check is made here. GetYC passes an index found by GetYCRecord and below
    // m_ycCount.
    return m_ycValues[index];
}

unsigned char CEquip::YXStateAt(int index) const
{
    return m_yxStates[index].load(std::memory_order_relaxed);
}

uint16_t CEquip::GetYC(uint32_t n, float& value)
{
    int index = -1;
    CYCRcord* rec = GetYCRecord(n, index);
    // 0x100 for an unknown point or one past the configured count. value is left untouched on
    // every early return.
    if (rec == nullptr || index >= static_cast<int>(m_ycCount)) {
        return 0x100;
    }
    if (CommuInvalid(GetCommuStat()) || !YCComplete() || !rec->reliable()) {
        // 0x600 only for a guarded point of alarm level 3 or more; otherwise 0x200.
        const bool guarded = !rec->InSafePeriod() && !BeNoGuard() && !rec->BeNoGuard();
        return (guarded && rec->AlarmLevel() >= 3) ? 0x600 : 0x200;
    }
    const float v = YCValueAt(index);
    value = v;
    // The low byte is the trait. 0x400 marks a point not normal, and 0x800 a transit alarm. 0x4000
    // and 0x8000 are added only while in alarm, by the two restore checks on the current value.
    uint16_t word = static_cast<uint16_t>(rec->GetTrait() & 0xFF);
    const bool alarm = !rec->BeNormal();
    if (alarm) {
        word |= 0x400;
    }
    if (rec->BeTransitAlarm()) {
        word |= 0x800;
    }
    if (alarm && rec->OutUpperRestore(v)) {
        word |= 0x4000;
    }
    if (alarm && rec->OutLowerRestore(v)) {
        word |= 0x8000;
    }
    return word;
}

uint16_t CEquip::GetYX(uint32_t n, int& state)
{
    int index = -1;
    CYXRcord* rec = GetYXRecord(n, index);
    if (rec == nullptr || index >= static_cast<int>(m_yxCount)) {
        return 0x100;
    }
    if (CommuInvalid(GetCommuStat()) || !YXComplete() || !rec->reliable()) {
        const bool guarded = !rec->InSafePeriod() && !BeNoGuard() && !rec->BeNoGuard();
        return (guarded && rec->AlarmLevel() >= 3) ? 0x600 : 0x200;
    }
    const unsigned char stored = YXStateAt(index);
    // state is reduced to 0 or 1. The stored byte, which UpdateEquipYX may store with bit 7 set,
    // goes unchanged to IsAlarmStatus.
    state = stored != 0 ? 1 : 0;
    uint16_t word = static_cast<uint16_t>(rec->GetTrait() & 0xFF);
    if (rec->IsAlarmStatus(stored)) {
        word |= 0x400;
    }
    if (rec->BeTransitAlarm()) {
        word |= 0x800;
    }
    return word;
}

bool CEquip::SetYC(uint32_t n, float value)
{
    int index = -1;
    CYCRcord* rec = GetYCRecord(n, index);
    if (rec == nullptr || index >= static_cast<int>(m_ycCount)) {
        return false;
    }
    // The restore is reported and the alarm forced off before the value is stored. The record
    // calls run outside the value lock.
    if (!rec->BeNormal() && rec->InRestoreRange(value)) {
        rec->ReportRestoreEvent(this, value);
        // Forced: the restore was just reported, so the point must leave its alarm now rather
        // than start a restore debounce and stay in alarm with its value frozen.
        rec->SetAlarm(0, 1);
        rec->ExecTrigger(0);
    }
    std::lock_guard<std::recursive_mutex> lock(m_valueLock);
    m_ycValues[index] = value;
    return true;
}

bool CEquip::SetYX(uint32_t n, unsigned char state)
{
    int index = -1;
    CYXRcord* rec = GetYXRecord(n, index);
    if (rec == nullptr || index >= static_cast<int>(m_yxCount)) {
        return false;
    }
    // Writing the state already stored does nothing. An event and trigger 0 follow only when the
    // new state is not an alarm status.
    if (state != m_yxStates[index].load(std::memory_order_relaxed)) {
        m_yxStates[index].store(state, std::memory_order_relaxed);
        if (!rec->IsAlarmStatus(state)) {
            rec->ReportAlarmEvent(this, state);
            rec->ExecTrigger(0);
        }
    }
    return true;
}

void CEquip::RecYXValue(uint32_t yx, unsigned char state)
{
    // Stamps the point's state with the CTime built here and passes it to the event dump with the
    // equipment number.
    CTime now;
    GetEventDump()->AddYXValue(m_no, yx, state, &now);
}
