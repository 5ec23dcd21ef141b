// The handlers of the payload types a remote station sends (0-3, 5-7, 9; type 8 only marks
// the station alive here). Each handler checks that the payload holds the words it reads
// before it reads any, and computes offsets and ends in 64 bits, so no announced count or
// offset can reach outside a table. A payload that fails its rules changes nothing but what
// the station mirror keeps from it by design (types 1-3: the station counts as alive; type 0:
// the totals; type 7: the configuration time and equipment count).
// Runs on the receive threads under the station's data lock; core events are raised and the
// link restored after the lock is released (remote_station.cpp).
#include <algorithm>
#include <cstring>
#include <vector>

#include "common/module_frame.h"
#include "dasm/common/driver_callbacks.h"
#include "farstation_app.h"
#include "remote_station.h"
#include "station_datagram.h"

namespace farstation {
namespace {

constexpr uint8_t kStatusFailed = 0x20;
constexpr uint8_t kStatusUnknown = 0x08;
constexpr uint32_t kUrgentNotQueued = 0x800000;

// Raises a freshness counter by one, up to the threshold.
inline void Freshen(uint8_t& counter)
{
    if (counter < CRemoteStation::kFreshThreshold)
        ++counter;
}

// The part [start, end) of a table of `size` units that a payload "u32 start, u32 count c,
// c bytes" covers: taken only when c is not 0, the payload is exactly c + 8 bytes and start
// lies inside the table; cut at the table's end.
struct Segment {
    uint32_t start = 0;
    uint32_t end = 0;
    const uint8_t* bytes = nullptr;
};

bool TakeSegment(const uint8_t* p, uint32_t n, uint64_t size, Segment& out)
{
    if (n < 8)
        return false;
    const uint32_t start = ReadU32(p);
    const uint32_t count = ReadU32(p + 4);
    if (count == 0 || uint64_t{n} != uint64_t{count} + 8 || start >= size)
        return false;
    out.start = start;
    out.end = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{start} + count, size));
    out.bytes = p + 8;
    return true;
}

}  // namespace

void CRemoteStation::EnsureCountTables()
{
    if (m_equipYcCount)
        return;
    m_equipYcCount = ZeroTable<uint32_t>(kMaxEquip);
    m_equipYcCountValid = ZeroTable<uint8_t>(kMaxEquip);
    m_equipYxCount = ZeroTable<uint32_t>(kMaxEquip);
    m_equipYxCountValid = ZeroTable<uint8_t>(kMaxEquip);
}

void CRemoteStation::EnsureIdentityTables()
{
    if (m_identity)
        return;
    m_identity = ZeroTable<uint8_t>(size_t{kMaxEquip} * EquipIdentity::kSize);
    m_identityValid = ZeroTable<uint8_t>(kMaxEquip);
    m_synchrAll = ZeroTable<uint8_t>(kMaxEquip);
    m_synchrTmp = ZeroTable<uint8_t>(kMaxEquip);
}

// Type 0: u32 equipment count, u32 YC total, u32 YX total, u32 slice offset in bytes (8 per
// slot), u32 slice length f, then f/8 entries {u32 YC count, u32 YX count}.
void CRemoteStation::ProcStationPack(const uint8_t* p, uint32_t n)
{
    std::string limitText;
    {
        std::lock_guard<std::recursive_mutex> lock(m_dataLock);
        if (InQuietWindow() || n < 20)
            return;
        const uint32_t equipCount = ReadU32(p);
        const uint32_t ycTotal = ReadU32(p + 4);
        const uint32_t yxTotal = ReadU32(p + 8);
        const uint32_t offset = ReadU32(p + 12);
        const uint32_t f = ReadU32(p + 16);
        m_sizesReceived = true;
        m_remoteEquipCount = equipCount;
        m_remoteYcTotal = ycTotal;
        m_remoteYxTotal = yxTotal;
        if ((equipCount > kMaxEquip || ycTotal > kMaxYc || yxTotal > kMaxYx) &&
            !m_sizeLimitReported && fpUpdateEquipEvent != nullptr) {
            limitText = FormatMsg(kMsgSizeLimit, static_cast<int>(m_staNo),
                                  static_cast<int>(equipCount), static_cast<int>(ycTotal),
                                  static_cast<int>(yxTotal));
            m_sizeLimitReported = true;
        }
        const uint64_t first = offset / 8;
        const uint64_t entries = f / 8;
        // A slice may end at the last slot (first + entries == 2560).
        if (f > 7 && entries == (n - 20) / 8 && first + entries <= kMaxEquip) {
            EnsureCountTables();
            for (uint64_t k = 0; k < entries; ++k) {
                const uint8_t* entry = p + 20 + 8 * k;
                const uint64_t slot = first + k;
                m_equipYcCount[slot] = ReadU32(entry);
                m_equipYxCount[slot] = ReadU32(entry + 4);
                m_equipYcCountValid[slot] = 1;
                m_equipYxCountValid[slot] = 1;
            }
        }
    }
    if (!limitText.empty()) {
        RaiseDriverEvent(m_localStaNo, 0, kEvtSizeLimit, limitText.c_str());
        log_warn("%s", limitText.c_str());
    }
}

bool CRemoteStation::InvalidateSlotValues(uint32_t slot, uint64_t ycOff, uint64_t yxOff)
{
    struct Side {
        const Table<uint8_t>& valid;
        const Table<uint32_t>& count;
        uint8_t* fresh;
        uint64_t offset;
        uint64_t size;
    } sides[] = {{m_equipYcCountValid, m_equipYcCount, m_ycRcvFresh.get(), ycOff, kMaxYc},
                 {m_equipYxCountValid, m_equipYxCount, m_yxFresh.get(), yxOff, kMaxYx}};
    bool announced = true;
    for (const Side& side : sides) {
        if (side.valid && side.valid[slot] != 0) {
            // A zero count, or one that does not fit behind the offset, clears nothing.
            const uint64_t count = side.count[slot];
            if (count != 0 && side.offset + count <= side.size)
                std::memset(side.fresh + side.offset, 0, count);
        } else {
            // Where the slot's values begin is unknown: everything from the offset on goes.
            if (side.offset < side.size)
                std::memset(side.fresh + side.offset, 0, side.size - side.offset);
            announced = false;
        }
    }
    return announced;
}

// Type 1: u32 first slot s, u32 count c, c status bytes.
int CRemoteStation::AddEquipPack(const uint8_t* p, uint32_t n)
{
    int taken = 0;
    Segment seg;
    if (TakeSegment(p, n, kMaxEquip, seg)) {
        std::lock_guard<std::recursive_mutex> lock(m_dataLock);
        taken = static_cast<int>(seg.end - seg.start);
        // The offsets of a slot's values in the YC and YX tables: the announced counts of
        // the slots before it added up, in 64 bits so that no count can wrap them.
        uint64_t ycOff = 0;
        uint64_t yxOff = 0;
        for (uint32_t i = 0; i < seg.end; ++i) {
            if (i >= seg.start) {
                const uint8_t old = m_equipStatus[i];
                const uint8_t now = seg.bytes[i - seg.start];
                if (((old | now) & (kStatusFailed | kStatusUnknown)) != 0 &&
                    !InvalidateSlotValues(i, ycOff, yxOff))
                    break;  // the rest of the datagram is not stored
                m_equipStatus[i] = now;
                m_equipStatusValid[i] = 1;
            }
            if (m_equipYcCountValid && m_equipYcCountValid[i] != 0)
                ycOff += m_equipYcCount[i];
            if (m_equipYxCountValid && m_equipYxCountValid[i] != 0)
                yxOff += m_equipYxCount[i];
        }
    }
    MarkAlive();
    return taken;
}

// Type 2: u32 byte offset b into the YC table, u32 byte count c, c bytes of float32 values.
int CRemoteStation::AddYCPack(const uint8_t* p, uint32_t n)
{
    int copied = 0;
    Segment seg;
    if (TakeSegment(p, n, uint64_t{kMaxYc} * 4, seg)) {
        std::lock_guard<std::recursive_mutex> lock(m_dataLock);
        std::memcpy(m_ycRcvBuf.get() + seg.start, seg.bytes, seg.end - seg.start);
        for (uint32_t index = seg.start / 4; index < seg.end / 4; ++index)
            Freshen(m_ycRcvFresh[index]);
        copied = static_cast<int>(seg.end - seg.start);
    }
    MarkAlive();
    return copied;
}

// Type 3: u32 first index s, u32 count c, c state bytes.
int CRemoteStation::AddYXPack(const uint8_t* p, uint32_t n)
{
    int copied = 0;
    Segment seg;
    if (TakeSegment(p, n, kMaxYx, seg)) {
        std::lock_guard<std::recursive_mutex> lock(m_dataLock);
        std::memcpy(m_yxValue.get() + seg.start, seg.bytes, seg.end - seg.start);
        for (uint32_t index = seg.start; index < seg.end; ++index)
            Freshen(m_yxFresh[index]);
        copied = static_cast<int>(seg.end - seg.start);
    }
    MarkAlive();
    return copied;
}

// Type 5: u32 count k, then k serial numbers. The count must match the length (rounded down
// to whole words).
void CRemoteStation::SetParmAckPack(const uint8_t* p, uint32_t n)
{
    if (n < 4)
        return;
    const uint32_t k = ReadU32(p);
    if (k == 0 || (n - 4) / 4 != k)
        return;
    std::vector<uint32_t> serials(k);
    for (uint32_t i = 0; i < k; ++i)
        serials[i] = ReadU32(p + 4 + 4 * size_t{i});
    m_setParm.ItemsDelivered(serials.data(), k);
}

// Type 6: u32 count k (at least 3), then k words; accepted and without effect.
void CRemoteStation::SvcInfPack(const uint8_t* p, uint32_t n)
{
    if (n < 4)
        return;
    const uint32_t k = ReadU32(p);
    if (k >= 3 && (n - 4) / 4 == k) {
        // Taken and released: the words have no further effect.
        std::lock_guard<std::recursive_mutex> lock(m_dataLock);
    }
}

// Type 7: u32 configuration time, u32 equipment count, u32 first slot, u32 length L, then L
// bytes of 24-byte identity records.
void CRemoteStation::ProcEquipDistinguishPack(const uint8_t* p, uint32_t n)
{
    std::lock_guard<std::recursive_mutex> lock(m_dataLock);
    if (InQuietWindow() || n < 16)
        return;
    const uint32_t equipCount = ReadU32(p + 4);
    const uint32_t first = ReadU32(p + 8);
    const uint32_t length = ReadU32(p + 12);
    m_remoteCfgTime = ReadU32(p);
    m_remoteEquipCount = equipCount;
    if (equipCount > kMaxEquip || uint64_t{n} != uint64_t{length} + 16)
        return;
    EnsureIdentityTables();
    // Whole records only, and only those that fall inside the table: the rest is cut.
    const uint64_t records = length / EquipIdentity::kSize;
    if (first < kMaxEquip) {
        const uint64_t fit = std::min<uint64_t>(records, kMaxEquip - first);
        std::memcpy(m_identity.get() + size_t{first} * EquipIdentity::kSize, p + 16,
                    fit * EquipIdentity::kSize);
        std::memset(m_identityValid.get() + first, 0xFF, fit);
    }
    bool complete = true;
    for (uint32_t slot = 0; slot < equipCount && complete; ++slot)
        complete = m_identityValid[slot] != 0;
    m_identitiesComplete = complete;
}

void CRemoteStation::AddEventPack(const uint8_t*, uint32_t)
{
    MarkAlive();
}

// Type 9: u32 word count W, then W words of records: slot, control word (bits 24-31 the
// status byte, bits 0-7 the YC item count a, bits 8-15 the YX item count x, bit 23 "do not
// queue"), a YC items {u32 index, f32 value}, x YX items (bit 31 the state, bits 0-30 the
// index). Reading stops where the words run out, also inside a record.
int CRemoteStation::ProcUrgentPack(const uint8_t* p, uint32_t n)
{
    if (n < 4)
        return 0;
    const uint32_t total = ReadU32(p);
    if (total == 0 || uint64_t{n} != 4 * uint64_t{total} + 4)
        return 0;
    const uint8_t* words = p + 4;
    uint32_t used = 0;
    auto next = [&](uint32_t& word) {
        if (used >= total)
            return false;
        word = ReadU32(words + 4 * size_t{used});
        ++used;
        return true;
    };
    std::lock_guard<std::recursive_mutex> lock(m_dataLock);
    while (used < total) {
        uint32_t slot = 0;
        uint32_t control = 0;
        next(slot);
        if (next(control)) {
            if (slot < kMaxEquip)
                m_equipStatus[slot] = static_cast<uint8_t>(control >> 24);
            const uint32_t ycItems = control & 0xFF;
            const uint32_t yxItems = (control >> 8) & 0xFF;
            for (uint32_t i = 0; i < ycItems; ++i) {
                uint32_t index = 0;
                uint32_t bits = 0;
                if (!next(index) || !next(bits))
                    break;
                if (index >= kMaxYc)
                    continue;
                std::memcpy(m_ycRcvBuf.get() + size_t{index} * 4, &bits, 4);
                std::memcpy(&m_ycReadBuf[index], &bits, 4);
                Freshen(m_ycRcvFresh[index]);
                Freshen(m_ycReadFresh[index]);
            }
            for (uint32_t i = 0; i < yxItems; ++i) {
                uint32_t item = 0;
                if (!next(item))
                    break;
                const uint32_t index = item & 0x7FFFFFFF;
                if (index < kMaxYx)
                    m_yxValue[index] = static_cast<uint8_t>(item >> 31);
            }
        }
        if ((control & kUrgentNotQueued) == 0)
            AddUrgentEquip(slot);
    }
    return static_cast<int>(used);
}

}  // namespace farstation
