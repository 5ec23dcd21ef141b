// The channel's scan thread (communication.h): it visits the channel's equipment round-robin,
// about one round per scan period, lets each station compare the equipment's configuration
// with what it announced and hold back mismatching equipment, has each equipment hand its
// station's values to the core, runs the stations' round steps at the start of each round,
// refreshes the equipment a station marked urgent, and after every tick or wait runs the
// sending pass and one queued channel command.
#include <chrono>

#include "communication.h"
#include "equip_base.h"
#include "remote_station_mng.h"

namespace farstation {
namespace {

// Comparison results that hold the equipment (and its station's following ones) back.
constexpr int kHoldingDifferences = CRemoteStation::kYCCountDiffers |
                                    CRemoteStation::kYXCountDiffers |
                                    CRemoteStation::kEquipNoDiffers;
// The bits a comparison without a result clears; the count difference (2) stays.
constexpr uint32_t kClearedWhenEqual = CRemoteStation::kCfgKeysDiffer |
                                       CRemoteStation::kYCCountDiffers |
                                       CRemoteStation::kYXCountDiffers |
                                       CRemoteStation::kEquipNoDiffers;

// The flag slot of an equipment: its mirror slot, or one past the table (which changes and
// reads nothing) for a slot beyond it, never a negative number (that would mean all slots).
int FlagSlot(const CEquipBase& equip)
{
    const uint32_t slot = equip.MirrorSlot();
    return static_cast<int>(slot < CRemoteStation::kMaxEquip ? slot : CRemoteStation::kMaxEquip);
}

}  // namespace

void CCommunication::Scan()
{
    using Clock = std::chrono::steady_clock;
    InitEquips(nullptr);
    // Fixed for the thread's life from the count at its start.
    const unsigned tick = TickPeriod(m_scanPeriodMs, EquipCount());
    m_tickMs = tick;
    m_rcv->Start();
    ScanCursor cursor;
    Clock::time_point lastTick = Clock::now();
    while (true) {
        if (StopRequested()) {
            m_rcv->Stop();
            break;
        }
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - lastTick).count();
        if (elapsed >= 0 && elapsed < static_cast<long>(tick)) {
            WaitStop(static_cast<long>(tick - elapsed));  // ends early when stopped
        } else {
            ScanTick(cursor);
            lastTick = Clock::now();
        }
        RefreshUrgentEquip();
        SetParm();
    }
}

void CCommunication::ScanTick(ScanCursor& cursor)
{
    const size_t n = EquipCount();
    const size_t visits = n > 31 ? n / 32 : 1;
    for (size_t v = 0; v < visits && n > 0; ++v) {
        if (StopRequested())
            return;
        VisitEquip(cursor);
    }
}

void CCommunication::VisitEquip(ScanCursor& cursor)
{
    CEquipBase* equip = nullptr;
    size_t index = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(m_equips.Mutex());
        const std::vector<CEquipBase*>& equips = m_equips.Items();
        if (equips.empty())
            return;
        cursor.index %= equips.size();
        index = cursor.index++;
        equip = equips[index];
    }
    if (index == 0)
        cursor.prevStation.reset();  // a new round
    // Only this thread deletes equipment while the channel runs: the pointer stays good
    // for the visit, which runs without the lock.
    if (!equip->Initialised()) {
        std::vector<CEquipBase*> one{equip};
        InitEquips(&one);
    }
    std::shared_ptr<CRemoteStation> station =
        m_stations != nullptr ? m_stations->GetStation(equip->RemoteStaNo(), false) : nullptr;
    if (station) {
        if (station != cursor.prevStation) {
            cursor.hold = false;
            station->RefreshReadBuf();
        }
        if (index == 0)
            m_stations->RunRoundSteps();
        m_stations->ExecuteForceSynChrCmd(station);
        const int slot = FlagSlot(*equip);
        const int differences = station->CompareEquipCfg(*equip);
        if (differences != 0) {
            station->CheckEquipSynchrTmp(static_cast<uint32_t>(differences), slot);
            if ((differences & kHoldingDifferences) != 0) {
                cursor.hold = true;
                cursor.prevStation = station;
                return;
            }
        } else {
            station->ClrEquipSynchrTmp(kClearedWhenEqual, slot);
        }
        // The count difference of the station holds it back until another station or a new
        // round comes.
        if ((station->GetEquipSynchrTmp(slot) & CRemoteStation::kEquipCountDiffers) != 0)
            cursor.hold = true;
        cursor.prevStation = station;
        if (cursor.hold)
            return;
        if (equip->IsDoorGuard() && equip->DoorRecSynPending()) {
            m_stations->Services()->DoorRecSyn(station, *equip);
            equip->ClearDoorRecSynPending();
        }
    }
    if (isRemoving(equip->GetEquipNo()))
        return;
    equip->RefreshData(this);
}

void CCommunication::RefreshUrgentEquip()
{
    if (m_stations == nullptr)
        return;
    uint32_t slots[kUrgentCapacity];
    for (const std::shared_ptr<CRemoteStation>& station : m_stations->Stations()) {
        // Taking empties the station's list: slots of another channel's equipment wait for
        // their own round.
        const int n = station->DumpUrgentEquip(slots, static_cast<int>(kUrgentCapacity));
        for (int i = 0; i < n; ++i) {
            CEquipBase* equip = nullptr;
            {
                std::lock_guard<std::recursive_mutex> lock(m_equips.Mutex());
                equip = GetEquipByStaAddr(station->StaNo(), slots[i]);
                if (equip != nullptr && m_equips.IsRemoving(equip->GetEquipNo()))
                    equip = nullptr;
            }
            if (equip != nullptr)
                equip->RefreshData(this);
        }
    }
}

}  // namespace farstation
