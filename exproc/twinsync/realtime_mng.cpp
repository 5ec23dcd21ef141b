// The replication manager's data side: layout, the checks and handlers of received datagrams,
// the feed into the core, and the composition of image segments and event datagrams. The
// declarations and the datagram's shape are in realtime_mng.h; the urgent record is written by
// CEquip::PackUrgentData (equip_mirror.cpp).
#include "realtime_mng.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "common/crc16.h"
#include "common/event_item.h"
#include "common/exproc_callbacks.h"
#include "common/string_util.h"
#include "common/time_value.h"
#include "common/time_text.h"
#include "rt_bytes.h"

namespace twinsync {

// Bumped by each new layout. Loops that let go of m_equipLock save it first and stop when it has
// changed, because their positions and array pointers then belong to the old layout. It is static,
// so a layout in any instance also ends those loops in every other instance.
std::atomic<uint32_t> CRealTimeMng::m_uMemIdenti{0};

namespace {

// Cap on m_events: AddEvent drops new events once this many are queued.
constexpr size_t kMaxEvents = 256;
// How many (time, text) pairs received from the twin are kept for IsOwnEcho; the oldest is erased
// first.
constexpr size_t kTwinEventMemory = 64;
// The "%Y/%m/%d %H:%M:%S" text is 4+1+2+1+2+1+2+1+2+1+2 = 19 characters. Longer time texts are
// refused on receipt and cut to this length when sent.
constexpr uint32_t kMaxTimeText = 19;

// The head of an image segment: offset and length, the length matching what follows it.
bool SegmentOf(const uint8_t* payload, uint32_t plen, uint32_t& offset, uint32_t& len)
{
    // An 8-byte head is needed. Example: plen 108 with a length field of 100 passes, while a
    // length of 0 or 99 fails. plen - 8 cannot wrap after this check.
    if (plen < 8)
        return false;
    len = U32(payload + 4);
    offset = U32(payload);
    return len != 0 && len == plen - 8;
}

// Either bit makes an equipment's values unusable. Its receive counts are zeroed when it goes into
// or out of that state, and FeedEquipValues feeds nothing while it lasts.
bool Unusable(uint8_t status)
{
    return (status & (kEquipCommFault | kEquipUnknown)) != 0;
}

}  // namespace

namespace {

// The clock's tick count. Quiet and SendUrgentData compare it against nanosecond amounts.
int64_t Ns(CReplicationState::Clock::time_point t)
{
    return t.time_since_epoch().count();
}

// The configuration-change time at creation: the quiet time has run out already.
int64_t LongAgo()
{
    // Quiet is false from the start only while m_quietMs stays at 2000 or less.
    return Ns(CReplicationState::Clock::now() - std::chrono::milliseconds(2000));
}

}  // namespace

// Works on a replication state owned elsewhere, and always builds its own command relay.
CRealTimeMng::CRealTimeMng(uint32_t station, CReplicationState& state, Warn warn)
    : m_station(station), m_state(state), m_confChange(LongAgo()), m_warn(std::move(warn)),
      m_relay(std::make_shared<CCommandRelay>(station, m_warn))
{
}

// Owns its replication state. It shares the relay it is given, or makes one when given none.
CRealTimeMng::CRealTimeMng(const CExProcApp* app, uint32_t station, const ReplicaLink& link, Warn warn,
                           std::shared_ptr<CCommandRelay> relay)
    : m_app(app), m_link(link), m_ownState(std::make_unique<CReplicationState>()), m_station(station),
      m_state(*m_ownState), m_confChange(LongAgo()), m_warn(std::move(warn)),
      m_relay(relay != nullptr ? std::move(relay) : std::make_shared<CCommandRelay>(station, m_warn))
{
}

CRealTimeMng::~CRealTimeMng()
{
    ReleaseAll();
}

bool CRealTimeMng::Quiet(CReplicationState::Clock::time_point now) const
{
    // Example: with m_quietMs 1000 and a change 300 ms ago, 300e6 < 1e9, so it is quiet; after
    // 1000 ms it is not.
    return Ns(now) - m_confChange.load() < static_cast<int64_t>(m_quietMs.load()) * 1000000;
}

std::vector<std::pair<uint32_t, uint32_t>> CRealTimeMng::EquipmentList() const
{
    // A copy taken under the lock, so the caller may use it after the list changes.
    std::lock_guard<std::recursive_mutex> lock(m_equipLock);
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const CEquip* e : m_equips)
        out.emplace_back(e->m_sta, e->m_equip);
    return out;
}

// Takes ownership of the new objects and deletes the old ones, so pointers to old equipments are
// dead afterwards. The layout is then rebuilt; the recursive mutex lets _initEquipMemory lock
// again.
void CRealTimeMng::AdoptEquipment(std::vector<CEquip*> equips)
{
    std::lock_guard<std::recursive_mutex> lock(m_equipLock);
    for (CEquip* e : m_equips)
        delete e;
    m_equips = std::move(equips);
    _initEquipMemory();
}

// Called with m_equipLock held, from _initEquipMemory only.
void CRealTimeMng::_freeEquipMemory()
{
    m_equipCount = m_ycTotal = m_yxTotal = 0;
    for (auto* v : {&m_status, &m_received, &m_ycCount, &m_ycCountCopy, &m_yxState, &m_yxCount})
        v->clear();
    m_ycValue.clear();
    m_ycValueCopy.clear();
}

// Lays every point out in flat arrays in list order, each equipment's base being the sum of the
// sizes before it. Example: A with 3 YC and B with 2 YC get YC bases 0 and 3, and m_ycValue holds
// 5 floats (20 bytes of image). The identity is bumped before the arrays are rebuilt. Statuses
// start at 0 and unreceived.
void CRealTimeMng::_initEquipMemory()
{
    std::lock_guard<std::recursive_mutex> lock(m_equipLock);
    _freeEquipMemory();
    ++m_uMemIdenti;
    for (size_t i = 0; i < m_equips.size(); ++i) {
        CEquip* e = m_equips[i];
        e->m_pos = static_cast<uint32_t>(i);
        e->m_ycBase = m_ycTotal;
        e->m_yxBase = m_yxTotal;
        m_ycTotal += static_cast<uint32_t>(e->m_yc.size());
        m_yxTotal += static_cast<uint32_t>(e->m_yx.size());
    }
    m_equipCount = static_cast<uint32_t>(m_equips.size());
    m_status.assign(m_equipCount, 0);
    m_received.assign(m_equipCount, 0);
    m_ycValue.assign(m_ycTotal, 0.0f);
    m_ycValueCopy.assign(m_ycTotal, 0.0f);
    m_ycCount.assign(m_ycTotal, 0);
    m_ycCountCopy.assign(m_ycTotal, 0);
    m_yxState.assign(m_yxTotal, 0);
    m_yxCount.assign(m_yxTotal, 0);
}

// Binary search on (m_sta, m_equip); pos is written only on a hit. A list out of that order gives
// false misses.
CEquip* CRealTimeMng::_getEquip(uint32_t sta, uint32_t equip, int& pos) const
{
    // The list is in (station, equipment) order: the order of the load and of every change.
    std::lock_guard<std::recursive_mutex> lock(m_equipLock);
    auto it = std::lower_bound(m_equips.begin(), m_equips.end(), std::make_pair(sta, equip),
                               [](const CEquip* e, const std::pair<uint32_t, uint32_t>& key) {
                                   return std::make_pair(e->m_sta, e->m_equip) < key;
                               });
    if (it == m_equips.end() || (*it)->m_sta != sta || (*it)->m_equip != equip)
        return nullptr;
    pos = static_cast<int>(it - m_equips.begin());
    return *it;
}

// A datagram is station and type (8 bytes), payload, and a 2-byte CRC. Only datagrams of this
// station go on; ProcRcvPack checks length and CRC again.
void CRealTimeMng::ReadPacket(const uint8_t* buf, uint32_t len)
{
    // The length first: nothing below 17 bytes is read further.
    if (buf == nullptr || len <= 16) {
        m_warn(string_format("received realtime package length too small, packlen=%d", static_cast<int>(len)));
        return;
    }
    if (!CheckCRC(buf, len, false)) {
        m_warn(string_format("receive realtime package CRC error, packlen=%d", static_cast<int>(len)));
        return;
    }
    if (U32(buf) != m_station) {
        m_warn(string_format("received realtime package sta_n error, packlen=%d, sta_n=%d", static_cast<int>(len),
                             static_cast<int>(U32(buf))));
        return;
    }
    ProcRcvPack(buf, len);
}

uint32_t CRealTimeMng::AddSetParm(uint32_t equip, const char* user, const char* main, const char* minor,
                                  const char* value)
{
    return m_relay->AddSetParm(equip, user, main, minor, value);
}

// The relay is handed Send as the way out for each datagram it builds.
uint32_t CRealTimeMng::SendSetParm()
{
    return m_relay->SendSetParm([this](const uint8_t* b, uint32_t n) { Send(b, n); });
}

uint32_t CRealTimeMng::ProcRcvedSetParmPack(const uint8_t* payload, uint32_t plen)
{
    return m_relay->ProcRcvedSetParmPack(payload, plen, [this](const uint8_t* b, uint32_t n) { Send(b, n); });
}

// Stamps the receive time only after the CRC holds. The four data types are applied only on a
// standby gateway, while commands, acknowledgements and events are handled in any role. A known
// type returns 1 even when ignored; an unknown one returns 0.
int CRealTimeMng::ProcRcvPack(const uint8_t* buf, uint32_t len)
{
    if (buf == nullptr || len <= 16) {
        m_warn(string_format("received realtime package length too small, packlen=%d", static_cast<int>(len)));
        return 0;
    }
    if (!CheckCRC(buf, len, false)) {
        m_warn(string_format("received realtime package CRC error, packlen=%d", static_cast<int>(len)));
        return 0;
    }
    m_state.StampReceive(CReplicationState::Clock::now());
    const uint32_t type = U32(buf + 4);
    const uint8_t* payload = buf + 8;
    // The payload excludes the 8 head bytes and the 2 CRC bytes.
    const uint32_t plen = len - 10;
    switch (type) {
    case kRtStatus:
        if (Standby())
            AddEquipPack(payload, plen);
        return 1;
    case kRtYC:
        if (Standby())
            AddYCPack(payload, plen);
        return 1;
    case kRtYX:
        if (Standby())
            AddYXPack(payload, plen);
        return 1;
    case kRtUrgent:
        if (Standby())
            ProcUrgentPack(payload, plen);
        return 1;
    case kRtCommands:
        ProcRcvedSetParmPack(payload, plen);
        return 1;
    case kRtAck: {
        // An acknowledgement is 14 + 4 x count bytes long, or it names nothing.
        const uint32_t count = U32(payload);
        // len - 14 removes head, count word and CRC. Example: count 3 passes with len 26, since
        // (26 - 14) / 4 = 3.
        if (count != 0 && (len - 14) / 4 == count)
            m_relay->ProcAckPack(payload, plen);
        else
            m_warn(string_format("received acknowledgement of %d items in %d bytes, and is discarded",
                                 static_cast<int>(count), static_cast<int>(len)));
        return 1;
    }
    case kRtEvents:
        AddEventPack(payload, plen);
        return 1;
    default:
        m_warn(string_format("received realtime package type=%d, and is discarded", static_cast<int>(type)));
        return 0;
    }
}

// After this, each point needs kRtMinReceive fresh receipts before its values are fed again.
// Indexes are bounded by the array sizes.
void CRealTimeMng::ZeroCounts(const CEquip* e)
{
    for (size_t k = 0; k < e->m_yc.size() && e->m_ycBase + k < m_ycCount.size(); ++k)
        m_ycCount[e->m_ycBase + k] = 0;
    for (size_t k = 0; k < e->m_yx.size() && e->m_yxBase + k < m_yxCount.size(); ++k)
        m_yxCount[e->m_yxBase + k] = 0;
}

// The offset counts equipments, one status byte each. Bytes past m_equipCount are dropped: with 10
// equipments, offset 8 and length 5, n = 2. Without point arrays, statuses are copied straight;
// otherwise a change into or out of an unusable status zeroes that equipment's counts first.
uint32_t CRealTimeMng::AddEquipPack(const uint8_t* payload, uint32_t plen)
{
    uint32_t o = 0;
    uint32_t len = 0;
    if (!SegmentOf(payload, plen, o, len))
        return 0;
    std::lock_guard<std::recursive_mutex> lock(m_equipLock);
    if (m_status.empty() || m_received.empty() || o >= m_equipCount)
        return 0;
    const uint32_t n = std::min(len, m_equipCount - o);
    const uint8_t* data = payload + 8;
    if (m_ycCount.empty() && m_yxCount.empty()) {
        std::memcpy(&m_status[o], data, n);
        std::fill_n(&m_received[o], n, 1);
        return n;
    }
    for (uint32_t i = o; i < o + n && i < m_equips.size(); ++i) {
        const uint8_t s = data[i - o];
        if (Unusable(m_status[i]) || Unusable(s))
            ZeroCounts(m_equips[i]);
        m_status[i] = s;
        m_received[i] = 1;
    }
    return n;
}

// Offset and length are in bytes of the float image, read in 64 bits so o + n cannot wrap. Counts
// rise for floats k from o/4 up to (o+n)/4: offset 8 with 12 bytes bumps floats 2, 3 and 4. Counts
// saturate at kRtMinReceive.
uint32_t CRealTimeMng::AddYCPack(const uint8_t* payload, uint32_t plen)
{
    uint32_t offset = 0;
    uint32_t len = 0;
    if (!SegmentOf(payload, plen, offset, len))
        return 0;
    const uint64_t o = offset;
    std::lock_guard<std::recursive_mutex> lock(m_equipLock);
    const uint64_t bytes = 4ull * m_ycTotal;
    if (m_ycValue.empty() || m_ycCount.empty() || o >= bytes)
        return 0;
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(len, bytes - o));
    std::memcpy(reinterpret_cast<uint8_t*>(m_ycValue.data()) + o, payload + 8, n);
    for (uint64_t k = o / 4; k < (o + n) / 4; ++k)
        if (m_ycCount[k] < kRtMinReceive)
            ++m_ycCount[k];
    return n;
}

// One byte per YX point, so offset and length are point indexes. Counts saturate like those of YC.
uint32_t CRealTimeMng::AddYXPack(const uint8_t* payload, uint32_t plen)
{
    uint32_t o = 0;
    uint32_t len = 0;
    if (!SegmentOf(payload, plen, o, len))
        return 0;
    std::lock_guard<std::recursive_mutex> lock(m_equipLock);
    if (m_yxState.empty() || m_yxCount.empty() || o >= m_yxTotal)
        return 0;
    const uint32_t n = std::min(len, m_yxTotal - o);
    std::memcpy(&m_yxState[o], payload + 8, n);
    for (uint32_t k = o; k < o + n; ++k)
        if (m_yxCount[k] < kRtMinReceive)
            ++m_yxCount[k];
    return n;
}

// After a word count, each record is a position p and a head h. h's top byte is the status, its
// low byte the number of YC pairs (index, float bits) and its next byte the number of YX words
// (index, with the state in the top bit). Example: h = 0x00000201 gives 1 YC pair and 2 YX words,
// 6 words in all. Items of unknown positions are still stepped over, so later records stay
// aligned. Returns the records read.
int CRealTimeMng::ProcUrgentPack(const uint8_t* payload, uint32_t plen)
{
    if (plen < 4)
        return 0;
    const uint32_t words = U32(payload);
    // 4 W compared in 64 bits: a huge W cannot wrap to the payload's length.
    if (words == 0 || 4ull * words != plen - 4ull)
        return 0;
    std::lock_guard<std::recursive_mutex> lock(m_equipLock);
    if (m_status.empty() || m_received.empty())
        return 0;
    const uint8_t* w = payload + 4;
    uint32_t left = words;
    int records = 0;
    while (left >= 2) {
        const uint32_t p = U32(w);
        const uint32_t h = U32(w + 4);
        w += 8;
        left -= 2;
        ++records;
        const uint8_t s = static_cast<uint8_t>(h >> 24);
        // p must fall inside both the list and the laid-out arrays.
        const bool known = p < std::min<size_t>(m_equips.size(), m_equipCount);
        if (known) {
            if (m_ycCount.empty() && m_yxCount.empty()) {
                m_status[p] = s;
            } else {
                if (Unusable(m_status[p]) || Unusable(s))
                    ZeroCounts(m_equips[p]);
                m_status[p] = s;
                m_received[p] = 1;
            }
        }
        for (uint32_t k = 0; k < (h & 0xFF) && left >= 2; ++k, w += 8, left -= 2) {
            const uint32_t index = U32(w);
            if (m_ycValue.empty() || m_ycCount.empty() || index >= m_ycTotal)
                continue;
            const uint32_t bits = U32(w + 4);
            // YC values and counts also go to the copies, so FeedEquipValues sees them before the
            // next UpdateData snapshot.
            std::memcpy(&m_ycValue[index], &bits, 4);
            std::memcpy(&m_ycValueCopy[index], &bits, 4);
            if (m_ycCount[index] < kRtMinReceive)
                ++m_ycCount[index];
            if (m_ycCountCopy[index] < kRtMinReceive)
                ++m_ycCountCopy[index];
        }
        for (uint32_t k = 0; k < ((h >> 8) & 0xFF) && left >= 1; ++k, w += 4, --left) {
            const uint32_t v = U32(w);
            const uint32_t index = v & 0x7FFFFFFF;
            if (!m_yxState.empty() && !m_yxCount.empty() && index < m_yxTotal)
                m_yxState[index] = (v & 0x80000000u) != 0 ? 1 : 0;
        }
        // Bit 23 set keeps the equipment out of the queue that UpdateUrgentEquip feeds into the
        // core.
        if (known && (h & 0x800000u) == 0)
            _addUrgentEquip(p);
    }
    return records;
}

// The count must be 1 to 15. Each record is four words, then three texts, each with a 4-byte
// length before it. Records stop at the first one that does not fit, and the earlier ones are
// kept. Returns how many were raised into the core.
int CRealTimeMng::AddEventPack(const uint8_t* payload, uint32_t plen)
{
    if (plen < 4)
        return 0;
    const uint32_t count = U32(payload);
    if (count < 1 || count > 15)
        return 0;
    size_t at = 4;
    int raised = 0;
    for (uint32_t r = 0; r < count; ++r) {
        ReplicaEvent e;
        // Every length is checked against what is left before it is used: no sum can wrap.
        if (plen - at < 20)
            break;
        e.level = U32(payload + at);
        e.scheme = U32(payload + at + 4);
        e.flags = U32(payload + at + 8);
        e.confirm = U32(payload + at + 12);
        at += 16;
        const uint32_t t1 = U32(payload + at);
        at += 4;
        // Room is needed for the text, the next 4-byte length and at least one more byte.
        if (t1 > kMaxTimeText || plen - at < static_cast<size_t>(t1) + 4 + 1)
            break;
        e.time.assign(reinterpret_cast<const char*>(payload + at), t1);
        at += t1;
        const uint32_t t2 = U32(payload + at);
        at += 4;
        if (t2 > kMaxTimeText || plen - at < static_cast<size_t>(t2) + 4 + 1)
            break;
        e.confirmTime.assign(reinterpret_cast<const char*>(payload + at), t2);
        at += t2;
        const uint32_t tl = U32(payload + at);
        at += 4;
        if (plen - at < tl)
            break;
        // Up to what a sender may send (894 bytes); longer counts as empty.
        if (tl <= kRtMaxEventText)
            e.text.assign(reinterpret_cast<const char*>(payload + at), tl);
        at += tl;

        // Only unconfirmed events of kind 1 or 4 with text are raised. Level takes the low 3 bits
        // and scheme goes above them: level 2 and scheme 5 give 2 | 40 = 42. Each raised event is
        // remembered so AddEvent refuses one with the same time and text.
        const uint32_t kind = (e.flags >> 8) & 0xF;
        if (e.confirm != 0 || e.text.empty() || (kind != 1 && kind != 4) || exproc::fpUpdateEquipEvent == nullptr)
            continue;
        CTime t = CTimeFromStr(e.time);
        exproc::fpUpdateEquipEvent(m_station, 0, (e.level & 7) | (e.scheme << 3), &t, e.text.c_str(), "");
        ++raised;
        std::lock_guard<std::recursive_mutex> lock(m_eventLock);
        if (m_fromTwin.size() >= kTwinEventMemory)
            m_fromTwin.erase(m_fromTwin.begin());
        m_fromTwin.emplace_back(e.time, e.text);
    }
    return raised;
}

// Capped at kRtMaxUrgentEquip. Only a repeat of the first entry is skipped; other repeats are
// queued again.
void CRealTimeMng::_addUrgentEquip(uint32_t pos)
{
    std::lock_guard<std::recursive_mutex> lock(m_equipLock);
    if (m_urgentEquip.size() >= kRtMaxUrgentEquip || (!m_urgentEquip.empty() && m_urgentEquip.front() == pos))
        return;
    m_urgentEquip.push_back(pos);
}

// Nothing goes to the core before a status is received. The bits under 0xD0 pass through, and one
// of two fixed codes is added, kEquipUnknown winning over kEquipCommFault.
void CRealTimeMng::UpdateEquipStat(const CEquip* e, uint8_t s, uint8_t received)
{
    if (received == 0 || exproc::fpUpdateEquipStatus == nullptr)
        return;
    uint32_t v = s & 0xD0;
    if ((s & kEquipUnknown) != 0)
        v |= 0x23;
    else if ((s & kEquipCommFault) != 0)
        v |= 0x21;
    exproc::fpUpdateEquipStatus(m_station, e->m_equip, v);
}

// Caller holds m_equipLock. YC values come from the copies made by UpdateData or
// UpdateUrgentEquip, YX values from the live arrays. Only the counts of the first and last point
// are checked against kRtMinReceive.
void CRealTimeMng::FeedEquipValues(uint32_t i)
{
    const CEquip* e = m_equips[i];
    if (m_received[i] == 0 || Unusable(m_status[i]))
        return;
    const size_t nyc = e->m_yc.size();
    if (exproc::fpUpdateEquipYC != nullptr && nyc != 0 && e->m_ycBase + nyc <= m_ycTotal &&
        m_ycCountCopy[e->m_ycBase] >= kRtMinReceive && m_ycCountCopy[e->m_ycBase + nyc - 1] >= kRtMinReceive)
        exproc::fpUpdateEquipYC(m_station, e->m_equip, &m_ycValueCopy[e->m_ycBase], static_cast<unsigned>(nyc));
    const size_t nyx = e->m_yx.size();
    if (exproc::fpUpdateEquipYX != nullptr && nyx != 0 && e->m_yxBase + nyx <= m_yxTotal &&
        m_yxCount[e->m_yxBase] >= kRtMinReceive && m_yxCount[e->m_yxBase + nyx - 1] >= kRtMinReceive)
        exproc::fpUpdateEquipYX(m_station, e->m_equip, &m_yxState[e->m_yxBase], static_cast<unsigned>(nyx));
}

// Statuses are fed first, then values from a snapshot of the YC arrays. At equipments 0, 32, 64
// and so on, the lock is let go for queued urgent equipments, which snapshot again themselves. A
// changed identity ends the pass, as its indexes then name other equipments.
void CRealTimeMng::UpdateData()
{
    std::unique_lock<std::recursive_mutex> lock(m_equipLock);
    const uint32_t identity = m_uMemIdenti;
    const uint32_t n = std::min<uint32_t>(m_equipCount, static_cast<uint32_t>(m_equips.size()));
    for (uint32_t i = 0; i < n; ++i)
        UpdateEquipStat(m_equips[i], m_status[i], m_received[i]);
    m_ycValueCopy = m_ycValue;
    m_ycCountCopy = m_ycCount;
    for (uint32_t i = 0; i < n; ++i) {
        FeedEquipValues(i);
        if (i % 32 == 0) {
            // Urgent data is not held up by a long list: the lock is given up on the way.
            lock.unlock();
            UpdateUrgentEquip();
            lock.lock();
            if (identity != m_uMemIdenti)
                return;
        }
    }
}

// The queue is swapped out first, so entries added meanwhile wait for the next call, and it is
// emptied even with no layout. Positions beyond the layout are skipped. Returns the equipments
// fed.
int CRealTimeMng::UpdateUrgentEquip()
{
    std::lock_guard<std::recursive_mutex> lock(m_equipLock);
    if (m_urgentEquip.empty())
        return 0;
    std::vector<uint32_t> list;
    list.swap(m_urgentEquip);
    if (m_equipCount == 0)
        return 0;
    m_ycValueCopy = m_ycValue;
    m_ycCountCopy = m_ycCount;
    int handled = 0;
    for (uint32_t p : list) {
        if (p >= std::min<size_t>(m_equipCount, m_equips.size()))
            continue;
        UpdateEquipStat(m_equips[p], m_status[p], m_received[p]);
        FeedEquipValues(p);
        ++handled;
    }
    return handled;
}

// Clears any pending urgent marks and marks every status unreceived, so nothing is fed until a
// status arrives again. Queued events are then dropped.
void CRealTimeMng::ForgetReceived()
{
    ClearUrgentDataPendSending();
    {
        std::lock_guard<std::recursive_mutex> lock(m_equipLock);
        std::fill(m_received.begin(), m_received.end(), 0);
    }
    DropEvents();
}

// Writes a 16-byte head, the data and a 2-byte CRC; out must hold 18 + len bytes. Example: 100
// data bytes give 118.
uint32_t CRealTimeMng::ComposeSegment(uint8_t* out, uint32_t type, uint32_t offset, const uint8_t* data,
                                      uint32_t len) const
{
    uint8_t* p = out;
    Put32(p, m_station);
    Put32(p, type);
    Put32(p, offset);
    Put32(p, len);
    std::memcpy(p, data, len);
    AddCRC(out, 16 + len, false);
    return 18 + len;
}

// The image's bytes in whole segments, plus 2, share the cycle. Example: 8 segments' worth and a
// cycle of 5000 give 5000 / 10 = 500, in dataCycle's units, never below 10. The +2 also keeps the
// divisor above zero.
uint32_t CRealTimeMng::SegmentPause(uint32_t dataCycle) const
{
    std::lock_guard<std::recursive_mutex> lock(m_equipLock);
    const uint64_t bytes = uint64_t{m_equipCount} + 4ull * m_ycTotal + m_yxTotal;
    const uint64_t pause = dataCycle / (bytes / kRtSegment + 2);
    return static_cast<uint32_t>(std::max<uint64_t>(pause, 10));
}

// Points are appended equipment by equipment. The pointers advance by the counts the getters
// return, which must match m_yc and m_yx sizes for the bases from _initEquipMemory to hold.
void CRealTimeMng::CopyImage()
{
    std::lock_guard<std::recursive_mutex> lock(m_equipLock);
    const size_t n = std::min<size_t>(m_equipCount, m_equips.size());
    for (size_t i = 0; i < n; ++i)
        m_status[i] = m_equips[i]->m_status;
    float* yc = m_ycValue.data();
    uint8_t* yx = m_yxState.data();
    for (size_t i = 0; i < n; ++i) {
        yc += m_equips[i]->GetYCValues(yc);
        yx += m_equips[i]->GetYXValues(yx);
    }
}

void CRealTimeMng::RenewSegment(uint32_t type, uint32_t offset, uint32_t len)
{
    // Statuses stay those of the round's pass (CopyImage): an equipment's status also sums up
    // the reads of all its points, which a segment does not repeat.
    if (type == kRtStatus)
        return;
    std::lock_guard<std::recursive_mutex> lock(m_equipLock);
    const size_t n = std::min<size_t>(m_equipCount, m_equips.size());
    // The segment's first and last element (YC or YX index).
    const uint32_t unit = type == kRtYC ? 4 : 1;
    // Example: a YC segment at byte 8 of 10 bytes gives begin 2 and end (8 + 10 + 3) / 4 = 5, so
    // points 2 to 4.
    const uint32_t begin = offset / unit;
    const uint32_t end = (offset + len + unit - 1) / unit;
    // Bases rise in list order: the first equipment whose points end after begin.
    const auto first = std::partition_point(m_equips.begin(), m_equips.begin() + static_cast<ptrdiff_t>(n),
                                            [&](const CEquip* e) {
                                                return type == kRtYC ? e->m_ycBase + e->m_yc.size() <= begin
                                                                     : e->m_yxBase + e->m_yx.size() <= begin;
                                            });
    for (auto it = first; it != m_equips.begin() + static_cast<ptrdiff_t>(n); ++it) {
        CEquip* e = *it;
        const uint32_t base = type == kRtYC ? e->m_ycBase : e->m_yxBase;
        if (base >= end)
            break;
        // Only the points of this kind that the segment carries; one the core cannot give
        // keeps the pass's value.
        const size_t size = type == kRtYC ? e->m_yc.size() : e->m_yx.size();
        const size_t to = std::min<size_t>(end - base, size);
        for (size_t k = std::max(begin, base) - base; k < to; ++k) {
            if (type == kRtYC) {
                CYCRcord* r = e->m_yc[k];
                if (r->RenewData(e->m_sta, e->m_equip) != 0)
                    m_ycValue[base + k] = r->m_value;
            } else {
                CYXRcord* r = e->m_yx[k];
                if (r->RenewData(e->m_sta, e->m_equip) != 0)
                    m_yxState[base + k] = static_cast<uint8_t>(r->m_state & 0xFF);
            }
        }
    }
}

uint32_t CRealTimeMng::SendImage(const SendFn& send, const std::function<bool(uint32_t)>& pause, uint32_t dataCycle)
{
    // The pause is worked out before locking; SegmentPause locks again, which the recursive mutex
    // allows.
    const uint32_t wait = SegmentPause(dataCycle);
    std::unique_lock<std::recursive_mutex> lock(m_equipLock);
    const uint32_t identity = m_uMemIdenti;
    std::vector<uint8_t> buf(kRtSegment + 256);
    uint32_t sent = 0;
    struct Part {
        uint32_t type;
        const uint8_t* data;
        uint32_t len;
    };
    // Status, YC and YX images go out in that order, each cut into segments of at most kRtSegment
    // bytes. Each segment's points are read anew from the core just before it is composed.
    const Part parts[] = {{kRtStatus, m_status.data(), m_equipCount},
                          {kRtYC, reinterpret_cast<const uint8_t*>(m_ycValue.data()), 4 * m_ycTotal},
                          {kRtYX, m_yxState.data(), m_yxTotal}};
    for (const Part& part : parts) {
        // After a configuration change the twin lays its arrays out anew too: no image meanwhile.
        if (Quiet(CReplicationState::Clock::now()))
            return sent;
        for (uint32_t off = 0; off < part.len; off += kRtSegment) {
            const uint32_t n = std::min(kRtSegment, part.len - off);
            RenewSegment(part.type, off, n);
            send(buf.data(), ComposeSegment(buf.data(), part.type, off, part.data + off, n));
            ++sent;
            // The lock is let go during the pause, so received datagrams and urgent work can run
            // between segments. A false from pause ends the image early.
            lock.unlock();
            const bool go_on = pause(wait);
            lock.lock();
            // A new layout leaves the old image unfinished: its arrays are gone.
            if (!go_on || identity != m_uMemIdenti)
                return sent;
        }
    }
    return sent;
}

// Only the first arming records a time, so SendUrgentData waits one second from the oldest unsent
// change, not the newest.
void CRealTimeMng::ArmUrgent(CReplicationState::Clock::time_point now)
{
    if (m_urgentPending.load() == 0)
        m_urgentSince.store(now.time_since_epoch().count());
    m_urgentPending.store(1);
}

// Only a Running gateway marks urgent data, and only when the identify yields at least two parts.
// The kind comes from flag bits 8 to 11, or from the identify when the flag has nothing beyond its
// low two bits: 1 is equipment, 2 a YC point, 3 a YX point.
void CRealTimeMng::AddUrgent(const CEventItem& ev, CReplicationState::Clock::time_point now)
{
    if (m_state.Role() != 1)
        return;
    unsigned sta = 0, equip = 0, point = 0;
    char first = 0;
    if (DistillEventIdentify(ev.identify, sta, equip, point, first) < 2)
        return;
    uint32_t kind = (ev.flag >> 8) & 0xF;
    if ((ev.flag & ~3u) == 0) {
        // No type in the flag word: the identify tells what the event is about.
        const int spot = ev.DistillSpot(sta, equip, point, first);
        kind = spot == EVT_SPOT_EQUIP && first == 'E' ? 1 : spot == EVT_SPOT_POINT && first == 'C' ? 2
             : spot == EVT_SPOT_POINT && first == 'X'                                      ? 3
                                                                                             : 0;
    }
    if (kind < 1 || kind > 3)
        return;
    std::lock_guard<std::recursive_mutex> lock(m_equipLock);
    int pos = 0;
    CEquip* e = _getEquip(sta, equip, pos);
    if (e == nullptr)
        return;
    if (kind == 1)
        UrgentFlagEquip(e, static_cast<uint32_t>(pos), now);
    else if (kind == 2)
        UrgentFlagYC(e, point, now);
    else
        UrgentFlagYX(e, point, now);
}

// The status is read anew from the core and marked only when it differs from the last imaged one.
void CRealTimeMng::UrgentFlagEquip(CEquip* e, uint32_t pos, CReplicationState::Clock::time_point now)
{
    if (exproc::fpUpGetEquipStatus == nullptr)
        return;
    e->m_status = static_cast<uint8_t>(exproc::fpUpGetEquipStatus(e->m_sta, e->m_equip));
    if (pos < m_equipCount && m_status[pos] != e->m_status) {
        e->m_urgentEquip = 1;
        ArmUrgent(now);
    }
}

// The YC point is marked only when its renewed value differs from the image. When it cannot be
// renewed, a usable equipment gets kEquipCommFault.
void CRealTimeMng::UrgentFlagYC(CEquip* e, uint32_t no, CReplicationState::Clock::time_point now)
{
    int k = 0;
    CYCRcord* r = e->GetYCRecord(no, k);
    if (r == nullptr)
        return;
    if (exproc::fpUpGetEquipStatus != nullptr)
        e->m_status = static_cast<uint8_t>(exproc::fpUpGetEquipStatus(e->m_sta, e->m_equip));
    if (r->RenewData(e->m_sta, e->m_equip) != 0) {
        const uint32_t at = e->m_ycBase + static_cast<uint32_t>(k);
        if (at < m_ycValue.size() && m_ycValue[at] != r->m_value) {
            r->m_urgent = 1;
            e->m_urgentYC = 1;
            ArmUrgent(now);
        }
    } else if (!Unusable(e->m_status)) {
        e->m_status |= kEquipCommFault;
    }
}

// Same as UrgentFlagYC for a YX point, comparing its state's low byte.
void CRealTimeMng::UrgentFlagYX(CEquip* e, uint32_t no, CReplicationState::Clock::time_point now)
{
    int k = 0;
    CYXRcord* r = e->GetYXRecord(no, k);
    if (r == nullptr)
        return;
    if (exproc::fpUpGetEquipStatus != nullptr)
        e->m_status = static_cast<uint8_t>(exproc::fpUpGetEquipStatus(e->m_sta, e->m_equip));
    if (r->RenewData(e->m_sta, e->m_equip) != 0) {
        const uint32_t at = e->m_yxBase + static_cast<uint32_t>(k);
        if (at < m_yxState.size() && m_yxState[at] != static_cast<uint8_t>(r->m_state)) {
            r->m_urgent = 1;
            e->m_urgentYX = 1;
            ArmUrgent(now);
        }
    } else if (!Unusable(e->m_status)) {
        e->m_status |= kEquipCommFault;
    }
}

// Waits one second after the first arming so changes go out together. Records are packed behind a
// 12-byte head. An equipment whose records do not all fit stays current; a zero-word answer from
// it sends the datagram and carries on in a new one. Pending is cleared at the end, and the return
// is the datagrams sent.
uint32_t CRealTimeMng::SendUrgentData(const SendFn& send, CReplicationState::Clock::time_point now)
{
    if (m_urgentPending.load() == 0 ||
        now.time_since_epoch().count() - m_urgentSince.load() < std::chrono::nanoseconds(std::chrono::seconds(1)).count())
        return 0;
    std::vector<uint8_t> buf(kRtSegment + 256);
    std::unique_lock<std::recursive_mutex> lock(m_equipLock);
    const size_t count = m_equips.size();
    const uint32_t identity = m_uMemIdenti;
    size_t i = 0;
    uint32_t sent = 0;
    while (i < count && identity == m_uMemIdenti) {
        uint8_t* p = buf.data() + 12;
        int room = static_cast<int>(kRtSegment) - 12;
        uint32_t words = 0;
        while (i < count && room > 4) {
            CEquip* e = m_equips[i];
            // m_dataValid is checked before RenewData is tried; the retry applies only within the
            // quiet time after a configuration change.
            if (e->m_dataValid.load() == 0 && e->RenewData() == 0 && Quiet(CReplicationState::Clock::now())) {
                // Just configured: its values are tried again shortly, without holding the list.
                lock.unlock();
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                lock.lock();
                if (identity != m_uMemIdenti)
                    break;
                continue;
            }
            int more = 0;
            const int w = e->PackUrgentData(p, room, more, &m_status[i], m_ycValue.data() + e->m_ycBase,
                                            m_yxState.data() + e->m_yxBase);
            p += 4 * w;
            room -= 4 * w;
            words += static_cast<uint32_t>(w);
            if (more == 0)
                ++i;
            else if (w == 0)
                break;  // no room left in this datagram for its next record
        }
        // A new layout meanwhile: the positions packed so far mean other points now.
        if (words == 0 || identity != m_uMemIdenti)
            continue;
        send(buf.data(), SealCounted(buf.data(), m_station, kRtUrgent, words, 4 * words));
        ++sent;
    }
    m_urgentPending.store(0);
    return sent;
}

// Nothing is locked or cleared unless urgent data was armed.
void CRealTimeMng::ClearUrgentDataPendSending()
{
    if (m_urgentPending.load() == 0)
        return;
    std::lock_guard<std::recursive_mutex> lock(m_equipLock);
    for (CEquip* e : m_equips)
        e->ClearUrgentData();
    m_urgentPending.store(0);
}

// Caller holds m_eventLock; the scan covers at most kTwinEventMemory entries.
bool CRealTimeMng::IsOwnEcho(const ReplicaEvent& e) const
{
    for (const auto& seen : m_fromTwin)
        if (seen.first == e.time && seen.second == e.text)
            return true;
    return false;
}

void CRealTimeMng::AddEvent(const ReplicaEvent& e)
{
    // Only a Running gateway forwards, and never what its twin sent it.
    if (m_state.Role() != 1)
        return;
    std::lock_guard<std::recursive_mutex> lock(m_eventLock);
    // A full queue drops the new event, not the oldest.
    if (m_events.size() >= kMaxEvents || IsOwnEcho(e))
        return;
    m_events.push_back(e);
}

// Urgent marks come first. The event is then queued with its times as 19-character texts.
void CRealTimeMng::AddEvent(const CEventItem& ev, CReplicationState::Clock::time_point now)
{
    AddUrgent(ev, now);
    const char* format = "%Y/%m/%d %H:%M:%S";
    AddEvent(ReplicaEvent{ev.level, ev.alarmscheme, ev.flag, static_cast<uint32_t>(ev.confirm), ev.time.Format(format),
                          ev.confirmtime.Format(format), ev.event});
}

void CRealTimeMng::DropEvents()
{
    std::lock_guard<std::recursive_mutex> lock(m_eventLock);
    m_events.clear();
}

size_t CRealTimeMng::QueuedEvents() const
{
    std::lock_guard<std::recursive_mutex> lock(m_eventLock);
    return m_events.size();
}

// Events are packed from the front up to kRtEventsPerDatagram and kRtSegment bytes. Empty texts
// are discarded; an event too long for any datagram is dropped with a warning, while one that only
// misses the room left waits for the next datagram. Returns 0 when nothing was packed.
uint32_t CRealTimeMng::ComposeEventDatagram(uint8_t* out)
{
    std::lock_guard<std::recursive_mutex> lock(m_eventLock);
    uint8_t* p = out + 12;
    uint32_t bytes = 0;
    uint32_t count = 0;
    while (!m_events.empty() && count < kRtEventsPerDatagram) {
        ReplicaEvent& e = m_events.front();
        if (e.text.empty()) {
            m_events.erase(m_events.begin());
            continue;
        }
        // Counted in 64 bits so a huge text cannot wrap the sum.
        const uint64_t need = e.text.size() + kRtEventOverhead;
        if (bytes + need > kRtSegment) {
            if (need > kRtSegment) {
                m_warn(string_format("event is too long to be sent: %s", e.text.c_str()));
                m_events.erase(m_events.begin());
            }
            break;
        }
        uint8_t* start = p;
        Put32(p, e.level);
        Put32(p, e.scheme);
        Put32(p, e.flags);
        Put32(p, e.confirm);
        PutText(p, e.time.substr(0, kMaxTimeText));
        PutText(p, e.confirmTime.substr(0, kMaxTimeText));
        PutText(p, e.text);
        bytes += static_cast<uint32_t>(p - start);
        m_events.erase(m_events.begin());
        ++count;
    }
    if (count == 0)
        return 0;
    return SealCounted(out, m_station, kRtEvents, count, bytes);
}

}  // namespace twinsync
