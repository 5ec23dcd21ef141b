// CRemoteStation: construction, the reply endpoint, the read side, the urgent list, the link
// state with its silence measure and mute, and the send side (remote_station.h). The
// payload handlers are in station_packs.cpp.
#include "remote_station.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "common/module_frame.h"
#include "dasm/common/driver_callbacks.h"
#include "farstation_app.h"
#include "station_datagram.h"

namespace farstation {

// The receive buffer keeps the station's little-endian float32 bytes as they came; the read
// buffer takes them by a block copy.
static_assert(std::endian::native == std::endian::little, "the YC tables assume a little-endian host");

// Decode reads fixed offsets: equipNo at 0 and ycCount and yxCount at 8 and 12 as 32-bit words,
// and six 16-bit keys at 4, 6, 16, 18, 20 and 22. The last key ends at byte 24 (kSize), so the
// caller must supply 24 readable bytes.
EquipIdentity EquipIdentity::Decode(const uint8_t* p)
{
    // The low byte comes first: bytes 0x34 then 0x12 give 0x1234. The shift happens in int, and
    // the cast keeps the low 16 bits.
    auto u16 = [p](int at) { return static_cast<uint16_t>(p[at] | p[at + 1] << 8); };
    EquipIdentity id;
    id.equipNo = static_cast<int32_t>(ReadU32(p));
    id.nameKey = u16(4);
    id.attrKey = u16(6);
    id.ycCount = static_cast<int32_t>(ReadU32(p + 8));
    id.yxCount = static_cast<int32_t>(ReadU32(p + 12));
    id.ycKey = u16(16);
    id.ycDetailKey = u16(18);
    id.yxKey = u16(20);
    id.yxDetailKey = u16(22);
    return id;
}

// The tables come from calloc, so they must be released with free and not delete[].
void CRemoteStation::FreeDeleter::operator()(void* p) const
{
    std::free(p);
}

// calloc: the large tables come as untouched zero pages, so a station costs memory only
// where its station writes.
void* CRemoteStation::AllocZeroed(size_t count, size_t size)
{
    // A null result becomes std::bad_alloc, so a failed table fails the constructor instead of
    // leaving a null table for the accessors to index.
    void* p = std::calloc(count, size);
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}

// The initialisers run in header declaration order. Now() needs m_clock, which is declared
// earlier, and the mute start and both synchronisation marks derive from that one clock reading.
// With a 60 s interval, m_lastSynchr lies 52 s before creation, so SynchrIntervalPassed turns true
// 8 s later. m_lastCfgSynchrTime lies 20 s back, so the quiet window has already ended at
// creation.
CRemoteStation::CRemoteStation(uint32_t staNo, uint32_t localStaNo, StationSettings settings,
                               SteadyClock clock)
    : m_staNo(staNo),
      m_localStaNo(localStaNo),
      m_settings(std::move(settings)),
      m_clock(std::move(clock)),
      m_lastDataTime(Now()),
      m_mutedSince(m_lastDataTime),
      m_equipStatus(ZeroTable<uint8_t>(kMaxEquip)),
      m_equipStatusValid(ZeroTable<uint8_t>(kMaxEquip)),
      m_ycRcvBuf(ZeroTable<uint8_t>(size_t{kMaxYc} * 4)),
      m_ycRcvFresh(ZeroTable<uint8_t>(kMaxYc)),
      m_ycReadBuf(ZeroTable<float>(kMaxYc)),
      m_ycReadFresh(ZeroTable<uint8_t>(kMaxYc)),
      m_yxValue(ZeroTable<uint8_t>(kMaxYx)),
      m_yxFresh(ZeroTable<uint8_t>(kMaxYx)),
      m_lastCfgSynchrTime(m_lastDataTime - std::chrono::milliseconds(kQuietAfterSynchrMs)),
      m_localCfgTime(static_cast<uint32_t>(std::time(nullptr))),
      m_lastSynchr((m_lastDataTime - std::chrono::seconds(m_settings.synchrIntervalSec) +
                    std::chrono::seconds(8))
                       .time_since_epoch()
                       .count()),
      m_setParm(m_clock)
{
}

// Members are destroyed in reverse declaration order, so m_setParm goes before the tables are
// freed.
CRemoteStation::~CRemoteStation() = default;

// ---- reply endpoint ----

bool CRemoteStation::LearnEndpoint(const UdpEndpoint& sender, uint16_t localPort)
{
    std::lock_guard<std::mutex> lock(m_endpointLock);
    // Endpoint equality compares the family, the address (an IPv6 one with its scope) and
    // the port.
    if (m_replyEndpoint && *m_replyEndpoint == sender && m_localPort == localPort)
        return false;
    m_replyEndpoint = sender;
    m_localPort = localPort;
    return true;
}

bool CRemoteStation::GetReplyEndpoint(UdpEndpoint& endpoint, uint16_t& localPort) const
{
    std::lock_guard<std::mutex> lock(m_endpointLock);
    // With no endpoint learned, both outputs are left untouched.
    if (!m_replyEndpoint)
        return false;
    endpoint = *m_replyEndpoint;
    localPort = m_localPort;
    return true;
}

// ---- read side ----

bool CRemoteStation::GetEquipStat(uint32_t slot, uint8_t* out)
{
    if (slot >= kMaxEquip || out == nullptr)
        return false;
    std::lock_guard<std::recursive_mutex> lock(m_dataLock);
    // A status byte that arrived before the sizes or the complete identities is withheld, even
    // though it is stored.
    if (!m_sizesReceived || !m_identitiesComplete || m_equipStatusValid[slot] == 0)
        return false;
    *out = m_equipStatus[slot];
    return true;
}

bool CRemoteStation::GetYC(uint32_t index, float* out)
{
    if (index >= kMaxYc || out == nullptr)
        return false;
    std::lock_guard<std::recursive_mutex> lock(m_dataLock);
    // This reads the snapshot, not the receive buffer. A value that arrived after the last
    // RefreshReadBuf is not visible yet, and a counter of 1 after a single reception still gives
    // false.
    if (m_ycReadFresh[index] < kFreshThreshold)
        return false;
    *out = m_ycReadBuf[index];
    return true;
}

bool CRemoteStation::GetYX(uint32_t index, uint8_t* out)
{
    if (index >= kMaxYx || out == nullptr)
        return false;
    std::lock_guard<std::recursive_mutex> lock(m_dataLock);
    if (m_yxFresh[index] < kFreshThreshold)
        return false;
    *out = m_yxValue[index];
    return true;
}

void CRemoteStation::SetYCInvalid(uint32_t index)
{
    if (index >= kMaxYc)
        return;
    std::lock_guard<std::recursive_mutex> lock(m_dataLock);
    // Only the receive counter is cleared, so GetYC keeps returning the snapshotted value until
    // the next RefreshReadBuf copies the zero over.
    m_ycRcvFresh[index] = 0;
}

void CRemoteStation::SetYXInvalid(uint32_t index)
{
    if (index >= kMaxYx)
        return;
    std::lock_guard<std::recursive_mutex> lock(m_dataLock);
    // YX has a single buffer, so this takes effect for GetYX at once.
    m_yxFresh[index] = 0;
}

bool CRemoteStation::EquipYCCountValid(uint32_t slot)
{
    std::lock_guard<std::recursive_mutex> lock(m_dataLock);
    // The valid table is null until the first accepted type-0 slice, so the null test must come
    // before the index.
    return slot < kMaxEquip && m_equipYcCountValid && m_equipYcCountValid[slot] != 0;
}

bool CRemoteStation::EquipYXCountValid(uint32_t slot)
{
    std::lock_guard<std::recursive_mutex> lock(m_dataLock);
    return slot < kMaxEquip && m_equipYxCountValid && m_equipYxCountValid[slot] != 0;
}

uint32_t CRemoteStation::GetEquipYCCount(uint32_t slot)
{
    std::lock_guard<std::recursive_mutex> lock(m_dataLock);
    // The recursive lock lets EquipYCCountValid take m_dataLock again on the same thread. That
    // keeps the check and the read under one hold.
    return EquipYCCountValid(slot) ? m_equipYcCount[slot] : 0;
}

uint32_t CRemoteStation::GetEquipYXCount(uint32_t slot)
{
    std::lock_guard<std::recursive_mutex> lock(m_dataLock);
    return EquipYXCountValid(slot) ? m_equipYxCount[slot] : 0;
}

bool CRemoteStation::EquipDistinguishValid(uint32_t slot)
{
    std::lock_guard<std::recursive_mutex> lock(m_dataLock);
    return slot < kMaxEquip && m_identityValid && m_identityValid[slot] != 0;
}

int CRemoteStation::GetEquipDistinguishCode(uint32_t slot, uint8_t* out, uint16_t outLen)
{
    // A buffer smaller than one record is refused before any lock is taken.
    if (out == nullptr || outLen < EquipIdentity::kSize)
        return 0;
    std::lock_guard<std::recursive_mutex> lock(m_dataLock);
    if (!EquipDistinguishValid(slot))
        return 0;
    // EquipDistinguishValid has already bounded the slot. Slot 3, for example, copies bytes 72..95
    // of the identity table.
    std::memcpy(out, &m_identity[size_t{slot} * EquipIdentity::kSize], EquipIdentity::kSize);
    return EquipIdentity::kSize;
}

void CRemoteStation::RefreshReadBuf()
{
    std::lock_guard<std::recursive_mutex> lock(m_dataLock);
    // This copies all 81920 values, 327680 bytes, as raw little-endian float32 bytes (see the
    // static_assert). The freshness counters are copied under the same lock, so values and
    // counters match.
    std::memcpy(m_ycReadBuf.get(), m_ycRcvBuf.get(), size_t{kMaxYc} * 4);
    std::memcpy(m_ycReadFresh.get(), m_ycRcvFresh.get(), kMaxYc);
}

void CRemoteStation::invalidateRcvBuffer()
{
    std::lock_guard<std::recursive_mutex> lock(m_dataLock);
    // Only validity and freshness are cleared here, together with the status bytes. The YC and YX
    // values stay in place but stay unreadable until their counters climb back to 2.
    std::memset(m_equipStatusValid.get(), 0, kMaxEquip);
    std::memset(m_equipStatus.get(), 0, kMaxEquip);
    std::memset(m_ycRcvFresh.get(), 0, kMaxYc);
    std::memset(m_ycReadFresh.get(), 0, kMaxYc);
    std::memset(m_yxFresh.get(), 0, kMaxYx);
}

// ---- configuration synchronisation marks ----

void CRemoteStation::ClrEquipSynchrInf()
{
    std::lock_guard<std::recursive_mutex> lock(m_dataLock);
    m_sizesReceived = false;
    // Before the first type-0 slice there are no count tables, so there is nothing to clear.
    if (m_equipYcCountValid) {
        std::memset(m_equipYcCountValid.get(), 0, kMaxEquip);
        std::memset(m_equipYxCountValid.get(), 0, kMaxEquip);
    }
    if (m_identityValid)
        std::memset(m_identityValid.get(), 0, kMaxEquip);
    m_identitiesComplete = false;
}

void CRemoteStation::SetLastCfgSynchrTime(SteadyTime at)
{
    std::lock_guard<std::recursive_mutex> lock(m_dataLock);
    m_lastCfgSynchrTime = at;
}

SteadyTime CRemoteStation::LastCfgSynchrTime()
{
    std::lock_guard<std::recursive_mutex> lock(m_dataLock);
    return m_lastCfgSynchrTime;
}

SteadyTime CRemoteStation::LastSynchrTime() const
{
    // The mark is a lock-free atomic count of clock ticks. The acquire load pairs with the release
    // store in SetLastSynchrTime.
    return SteadyTime(SteadyTime::duration(m_lastSynchr.load(std::memory_order_acquire)));
}

void CRemoteStation::SetLastSynchrTime(SteadyTime at)
{
    m_lastSynchr.store(at.time_since_epoch().count(), std::memory_order_release);
}

// With a 60 s interval, 59999 ms elapsed gives 59 and therefore false; 60000 ms gives true.
bool CRemoteStation::SynchrIntervalPassed() const
{
    // Truncated to whole seconds; a mark in the future counts as no time passed.
    return ElapsedMs(LastSynchrTime(), Now()) / 1000 >=
           static_cast<int64_t>(m_settings.synchrIntervalSec);
}

bool CRemoteStation::HasSynchrFlags()
{
    std::lock_guard<std::recursive_mutex> lock(m_dataLock);
    // The flag tables are created with the identity tables, so this also tells whether any type-7
    // data was accepted.
    return m_synchrAll != nullptr;
}

void CRemoteStation::ForgetAfterSynchrRequest()
{
    std::lock_guard<std::recursive_mutex> lock(m_dataLock);
    // The quiet window starts before the flags and announcements are cleared, all under one hold
    // of the data lock.
    m_lastCfgSynchrTime = Now();
    // A slot of -1 clears bits 0-4 in both flag bytes of every slot.
    ClrEquipSynchrAll(kComparedBits, -1);
    ClrEquipSynchrInf();
}

bool CRemoteStation::InQuietWindow()
{
    // A mark in the future counts as no time passed.
    return ElapsedMs(m_lastCfgSynchrTime, Now()) < kQuietAfterSynchrMs;
}

// ---- urgent list ----

uint32_t CRemoteStation::AddUrgentEquip(uint32_t slot)
{
    std::lock_guard<std::recursive_mutex> lock(m_dataLock);
    // Only the first entry is compared, so other duplicates get in. From [5,7], adding 7 gives
    // [5,7,7], while adding 5 changes nothing. A slot offered to a full list is dropped, and the
    // returned count reads 32.
    if (m_urgentCount < kMaxUrgentEquip && (m_urgentCount == 0 || m_urgentList[0] != slot))
        m_urgentList[m_urgentCount++] = slot;
    return m_urgentCount;
}

int CRemoteStation::DumpUrgentEquip(uint32_t* out, int capacity)
{
    if (out == nullptr)
        return 0;
    std::lock_guard<std::recursive_mutex> lock(m_dataLock);
    // A full list (32, the scan cycle's capacity) is taken too; otherwise it would never be
    // emptied again and urgent refresh would stop for good.
    if (m_urgentCount == 0 || capacity < 0 || m_urgentCount > static_cast<uint32_t>(capacity))
        return 0;
    // The count is taken before the list is emptied, because it is the return value.
    const int n = static_cast<int>(m_urgentCount);
    std::copy(m_urgentList, m_urgentList + m_urgentCount, out);
    m_urgentCount = 0;
    return n;
}

// ---- link state and silence ----

void CRemoteStation::SetCommuStatus(uint32_t state)
{
    // exchange: of two threads changing the state at once only one sees the change.
    const uint32_t old = m_linkState.exchange(state);
    // Logged only with the event: without the core's event callback the change is silent.
    if (state == kLinkConnected && old == kLinkLost) {
        // Only a 33 -> 0 change counts as restored, so the first contact from the initial state 4
        // raises nothing. A change from 4 to 33 does raise the lost event.
        std::string text = FormatMsg(kMsgLinkRestored, m_settings.stationName.c_str());
        if (RaiseDriverEvent(m_localStaNo, 0, kEvtLinkRestored, text.c_str()))
            log_info("%s", text.c_str());
    } else if (state == kLinkLost && old != kLinkLost) {
        std::string text = FormatMsg(kMsgLinkLost, m_settings.stationName.c_str());
        if (RaiseDriverEvent(m_localStaNo, 0, kEvtLinkFailed, text.c_str()))
            log_warn("%s", text.c_str());
    }
}

uint32_t CRemoteStation::InactiveMSs()
{
    // The clock is read before the tick lock is taken, so the clock call stays outside the lock.
    const SteadyTime now = Now();
    std::lock_guard<std::mutex> lock(m_tickLock);
    if (m_muted) {
        // Muted at t, a call at t+900001 ms ends the mute and returns 0. A call 5 s after that
        // returns 5000, because the silence restarted when the mute ended.
        if (ElapsedMs(m_mutedSince, now) > kMuteMs) {
            m_lastDataTime = now;
            m_silentChecks = 0;
            m_muted = false;
            m_mutedSince = now;
        }
        return 0;
    }
    const int64_t ms = ElapsedMs(m_lastDataTime, now);
    // The result is capped at UINT32_MAX milliseconds rather than wrapping.
    return static_cast<uint32_t>(std::min<int64_t>(ms, UINT32_MAX));
}

void CRemoteStation::Mute()
{
    std::lock_guard<std::mutex> lock(m_tickLock);
    // Each call restarts the 900 s, so a second Mute extends the mute.
    m_mutedSince = Now();
    m_muted = true;
}

bool CRemoteStation::TakeTimerSynTurn(uint32_t spacingSec)
{
    const SteadyTime now = Now();
    std::lock_guard<std::mutex> lock(m_timerSynLock);
    // The comparison uses whole seconds: with a spacing of 10, a gap of 9.9 s truncates to 9 and
    // is refused.
    if (m_lastTimerSynRequest &&
        std::chrono::duration_cast<std::chrono::seconds>(now - *m_lastTimerSynRequest).count() <
            static_cast<int64_t>(spacingSec))
        return false;
    // The mark moves only when a turn is granted, so refused calls do not push the next turn back.
    m_lastTimerSynRequest = now;
    return true;
}

void CRemoteStation::RestartSilence()
{
    std::lock_guard<std::mutex> lock(m_tickLock);
    m_lastDataTime = Now();
    m_silentChecks = 0;
}

uint32_t CRemoteStation::CountSilentCheck()
{
    std::lock_guard<std::mutex> lock(m_tickLock);
    return ++m_silentChecks;
}

bool CRemoteStation::SilentCheckBeyond(uint32_t limit)
{
    std::lock_guard<std::mutex> lock(m_tickLock);
    // With limit 3, the first four calls count 1 to 4 and return false; the fifth sees 4 > 3 and
    // returns true.
    if (m_silentChecks > limit)
        return true;
    ++m_silentChecks;
    return false;
}

uint32_t CRemoteStation::SilentChecks()
{
    std::lock_guard<std::mutex> lock(m_tickLock);
    return m_silentChecks;
}

void CRemoteStation::MarkAlive()
{
    // The silence restarts under the tick lock, which is released before SetCommuStatus raises any
    // event.
    RestartSilence();
    SetCommuStatus(kLinkConnected);
}

void CRemoteStation::ReleaseLocalEquip()
{
    uint32_t n = m_localEquipCount.load();
    // compare_exchange_weak reloads n when it fails, and it can fail spuriously, hence the loop.
    // Stopping at n == 0 keeps the count from wrapping below zero.
    while (n > 0 && !m_localEquipCount.compare_exchange_weak(n, n - 1)) {
    }
}

// ---- send side ----

uint32_t CRemoteStation::AddSetParm(uint32_t remoteEquipNo, const std::string& main,
                                    const std::string& minor, const std::string& value,
                                    std::function<void(bool)> done)
{
    auto* item = new CSetParm();
    // Each item draws the queue's next serial, which is the value AddSetParm returns.
    item->serial = m_setParm.GetNextSetSeriNo();
    item->equipNo = remoteEquipNo;
    item->main = main;
    item->minor = minor;
    item->value = value;
    item->done = std::move(done);
    item->queuedAt = Now();
    // A new item counts as packed at its queue time.
    item->lastPackedAt = item->queuedAt;
    // The serial is copied first so that the item is not read after AddTail hands it over.
    const uint32_t serial = item->serial;
    m_setParm.AddTail(item);
    return serial;
}

}  // namespace farstation
