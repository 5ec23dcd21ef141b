// The alarm queue: CAlarmItem (one SMS for one administrator) and CAlarmItemSortableArray
// (at most 128 items, highest level first, then the earliest queued, then the fewest
// attempts). Who fills it and who empties it is CAlarmDrvBase's (alarm_drv_base.h); what
// carries the items over a reload and a stop, and the kept record an item may stand for, is
// alarm_carry.h.
// Threads: the queue's own mutex guards every change; it is never held while the modem is
// used. An item taken out belongs to the one thread that took it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "admin_item.h"
#include "common/time_value.h"

namespace alertdial {

class CKeptSmsRecord;

// How long an alarm may wait to go out: an SMS queued longer ago (kept over a stop, say) is
// given up instead of sent, and an alarm that waited this long for a first duty roster is
// dropped: an alarm hours old would send the person on duty to a state long past.
constexpr std::chrono::minutes kMaxAlarmAge{60};

class CAlarmItem {
public:
    CAlarmItem(const CAdminItem& admin, unsigned station, uint8_t level, const CTime& eventTime, std::string text,
               std::string advice, std::string sound, const CTime& queued);

    // "(name-mobile)：text" with the full-width colon; every message about an item uses it.
    std::string GetAlarmDescribe() const;
    // The item is through: sent, given up or removed. The kept record it stands for (if any)
    // counts it done. An item deleted otherwise (an instance dropped without its release) leaves
    // its record to be sent by the next instance.
    void Done();

    unsigned attempts = 0;  // failed send attempts so far
    CAdminItem admin;       // a copy taken when the item was made
    unsigned station = 0;   // the event's station, also that of the outcome's events
    uint8_t level = 0;
    CTime eventTime;
    std::string text;    // the SMS text
    std::string advice;  // carried, not sent
    std::string sound;   // the wave folder and the event's sound name; carried, not sent
    CTime queueTime;     // when queued; again after a successful send
    std::shared_ptr<CKeptSmsRecord> kept;  // the kept record it stands for; null: memory only
};

class CAlarmItemSortableArray {
public:
    static constexpr size_t kCapacity = 128;

    // True when a goes before b: higher level, then earlier queue time, then fewer attempts.
    static bool compare(const CAlarmItem* a, const CAlarmItem* b);

    // Takes the item and puts it in its place: 1. A full queue leaves it with the caller: 0.
    int AddItem(std::unique_ptr<CAlarmItem>& item);
    // The front item, taken out; null when the queue is empty.
    std::unique_ptr<CAlarmItem> TakeFront();
    // Every item, taken out in queue order; the queue is empty afterwards.
    std::vector<std::unique_ptr<CAlarmItem>> TakeAll();
    size_t Count();

private:
    std::mutex m_mutex;
    std::vector<std::unique_ptr<CAlarmItem>> m_items;  // the front is the next to send
};

}  // namespace alertdial
