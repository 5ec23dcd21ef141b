// CWorkMode: applying a new gate work mode word, the service switch on a flip of the
// data-acquisition bit, and the alarm/restore events of the pair-state bits. The tests of
// single bits are inline in work_mode.h.
#include "corehub/work_mode.h"

#include <cstring>

#include "common/event_item.h"
#include "common/module_frame.h"
#include "common/string_util.h"
#include "corehub/catalogue.h"
#include "corehub/core_app.h"
#include "corehub/core_entry.h"
#include "corehub/core_globals.h"
#include "corehub/event_dump.h"
#include "corehub/monitor_point.h"

namespace {

// The pair-state bits in the order their events are raised, with their slot and messages.
struct PairStateBit {
    uint32_t bit;
    int slot;          // 0 (A), 1 (B) or 2 (C)
    int alarmText;     // catalogue message when the bit comes
    int restoreText;   // and when it goes
};
constexpr PairStateBit kPairStateBits[] = {
    {CWorkMode::kPairSerialFail, 0, 131, 132},
    {CWorkMode::kPairNetFail, 1, 133, 134},
    {CWorkMode::kPairDbFail, 2, 135, 136},
    {CWorkMode::kPairSendTimeout, 2, 157, 158},
    {CWorkMode::kPairRecvTimeout, 2, 159, 160},
};

constexpr char kWorkModeTag[] = "WorkMode";

}  // namespace

CWorkMode::CWorkMode()
{
    InitWorkMode();
}

CWorkMode::~CWorkMode() = default;

void CWorkMode::InitWorkMode()
{
    m_word.store(kInitialWord);
}

uint32_t CWorkMode::SetWorkMode(uint32_t word)
{
    // One swap: a concurrent change sees this word as its predecessor, so every transition
    // is switched and reported exactly once.
    const uint32_t old = m_word.exchange(word);
    WorkModeChanged(old, word);

    uint32_t flag = 0;
    CEventItem::SetEvtTypeSys(flag);
    CEventItem::SetPhaseEvt(flag, 1);
    CEventItem::SetLevelH(flag, 6);
    CEventItem::SetLevelL(flag, 2);

    for (const PairStateBit& pair : kPairStateBits) {
        const bool was = (old & pair.bit) != 0;
        const bool is = (word & pair.bit) != 0;
        if (was == is)
            continue;
        std::atomic<uint32_t>& slot = m_slots[pair.slot];
        if (is) {
            const uint32_t number = NextRunningNumber();
            slot.store(number);
            uint32_t open = flag;
            CEventItem::SetEvtOpen(open, 1);
            RaiseWorkModeEvent(string_format("S%u_%u_%s", uGlbStaNo, number, kWorkModeTag), 6,
                               loadString(pair.alarmText), open);
        } else {
            // The slot's number as the latest alarm left it (slot C is shared by three bits).
            RaiseWorkModeEvent(string_format("S%u_%u_%s", uGlbStaNo, slot.load(), kWorkModeTag), 2,
                               loadString(pair.restoreText), flag);
        }
    }
    return old;
}

void CWorkMode::WorkModeChanged(uint32_t oldWord, uint32_t newWord)
{
    if ((oldWord & kDataAqu) == (newWord & kDataAqu))
        return;
    SetSwitchingMode(1);
    if ((oldWord & kDataAqu) != 0) {
        trace("work mode changed - deactivated, thread=%u", CurrentThreadId());
        StopServices();
    } else {
        trace("work mode changed - activated, thread=%u", CurrentThreadId());
        StartServices();
    }
    SetSwitchingMode(0);
}

bool CWorkMode::BeWorkModeAlarm(const char* identify)
{
    if (identify == nullptr)
        return false;
    const char* at = std::strstr(identify, kWorkModeTag);
    return at != nullptr && std::strcmp(at, kWorkModeTag) == 0;
}

uint32_t CWorkMode::SlotNumber(uint32_t bit) const
{
    for (const PairStateBit& pair : kPairStateBits) {
        if (pair.bit == bit)
            return m_slots[pair.slot].load();
    }
    return 0;
}

void CWorkMode::StopServices()
{
    StopService();
}

void CWorkMode::StartServices()
{
    StartService();
}

uint32_t CWorkMode::NextRunningNumber()
{
    return GetNextSysEventId();
}

void CWorkMode::RaiseWorkModeEvent(const std::string& identify, uint8_t level,
                                   const std::string& text, uint32_t flag)
{
    CMonitorPoint station(uGlbStaNo);
    RaiseCoreEvent(&station, identify, level, 255, text, flag);
}
