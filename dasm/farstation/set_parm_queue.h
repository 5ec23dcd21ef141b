// CSetParm and CSetParmMng: the queue of set-parameter items of one remote station. Items are
// packed into type-4 datagrams (station_datagram.h) by the sending pass of the channels
// (communication.cpp), resent every 800 ms until the station acknowledges their serial
// numbers (type 5), and given up 4000 ms after they were queued. The station mirror owns one
// queue (remote_station.h) and makes the items (CRemoteStation::AddSetParm).
//
// Item layout on the wire: u32 serial, u32 remote equipment number, then main, minor and value
// each as u32 length + bytes (no terminator, cut to 320 bytes). A datagram carries at most 16
// items; items are packed while the bytes already packed plus the next item's (uncut) texts
// stay within 1439, so the packed items never exceed 1459 bytes.
//
// Threads: items are added on the core's, the scan and the relay threads, packed on the scan
// threads and acknowledged on the receive threads; every member takes the queue's recursive
// lock. Completion callbacks run under that lock (a callback may queue a new item of the same
// station), exactly once per item: true when acknowledged, false when it expires or the queue
// is destroyed.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "link_clock.h"

namespace farstation {

struct CSetParm {
    uint32_t serial = 0;
    // The station's equipment number (the local equipment's equip_addr); 0 for a request of
    // the command relay.
    uint32_t equipNo = 0;
    std::string main;
    std::string minor;
    std::string value;
    bool delivered = false;
    unsigned tries = 0;  // how many times it was packed
    std::function<void(bool)> done;  // may be empty
    SteadyTime queuedAt{};
    SteadyTime lastPackedAt{};
};

class CSetParmMng {
public:
    static constexpr int64_t kResendMs = 800;
    static constexpr int64_t kExpiryMs = 4000;
    static constexpr int64_t kComposePaceMs = 200;
    static constexpr unsigned kMaxItemsPerPack = 16;
    static constexpr size_t kPackTextLimit = 1439;  // bytes packed + the next item's texts
    static constexpr size_t kTextCut = 320;         // a longer text is sent cut to this

    // Serial numbers start at the seconds from 2020-01-01 00:00:00 local time to now.
    explicit CSetParmMng(SteadyClock clock = {});
    // Every item left gets its callback with false.
    virtual ~CSetParmMng();
    CSetParmMng(const CSetParmMng&) = delete;
    CSetParmMng& operator=(const CSetParmMng&) = delete;

    // The next serial number; atomic, so two items never share one.
    uint32_t GetNextSetSeriNo();
    // Appends the item (the queue owns it); false for null.
    bool AddTail(CSetParm* item);
    // Removes each item whose serial is among the given ones (a serial named twice counts
    // once), marks it delivered, calls its callback with true and deletes it. Returns how
    // many were removed.
    unsigned ItemsDelivered(const uint32_t* serials, unsigned count);

    // One compose: first the expiry (items queued more than 4000 ms ago are logged, get
    // false and go), then the packing of the items due (never packed, or packed at least
    // 800 ms ago) into `packed` (replaced). Returns the number of items packed (0: `packed`
    // is empty). Each packed item counts a try and remembers the time.
    unsigned ComposeSendBuf(std::vector<uint8_t>& packed);
    // The expiry step alone, for a sending pass that does not send this station's items.
    // Returns how many items expired.
    unsigned ExpireItems();

    // The 200 ms pacing shared by every channel: true (and the compose time set to now)
    // when at least 200 ms passed since the last compose; false otherwise.
    bool TakeComposeTurn();
    // Milliseconds since the last compose (0 when that lies in the future).
    int64_t TickSendElapse();

    size_t Count();
    SteadyTime Now() const { return ReadClock(m_clock); }

private:
    unsigned ExpireLocked(SteadyTime now);
    void PackItem(CSetParm& item, std::vector<uint8_t>& out);

    SteadyClock m_clock;
    std::recursive_mutex m_mutex;
    std::vector<std::unique_ptr<CSetParm>> m_items;  // queue order
    std::atomic<uint32_t> m_nextSerial;
    SteadyTime m_lastCompose;
};

}  // namespace farstation
