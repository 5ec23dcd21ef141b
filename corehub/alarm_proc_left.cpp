// What an alarm host leaves when it is deleted (alarm_proc.h): the events it had taken for the
// alarm plug-ins and not delivered yet. They wait in the core, which stays loaded across a full
// reload, for the next host, which puts them first in its queue; at the core's final release
// they are kept on disk in the gateway's folder of kept rows (common/kept_file.h), and the
// first host of the next start takes them. A record "event" holds the event's JSON as the
// plug-ins receive it. The queue itself and the host's lifecycle are elsewhere (alarm_proc.cpp,
// alarm_proc_host.cpp).
// Threads: the waiting events have a lock of their own; a host's destructor, TakeLeftEvents and
// KeepLeftEvents run on the core's lifecycle threads (core_entry.cpp), one at a time.
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/event_item.h"
#include "common/kept_file.h"
#include "common/module_frame.h"
#include "common/string_util.h"
#include "corehub/alarm_proc.h"
#include "corehub/core_app.h"

namespace {

constexpr const char* kKind = "event";

using Events = std::deque<std::unique_ptr<CEventItem>>;

struct LeftByHosts {
    std::mutex lock;
    Events events;  // oldest first
};

LeftByHosts& Left()
{
    static LeftByHosts left;
    return left;
}

Events TakeLeft()
{
    Events taken;
    LeftByHosts& left = Left();
    std::lock_guard<std::mutex> lock(left.lock);
    taken.swap(left.events);
    return taken;
}

KeptRecord RecordOf(const CEventItem& event)
{
    return {kKind, {event.toJsonText()}};
}

// The event of a record; null for a record of another kind or shape.
std::unique_ptr<CEventItem> EventOf(const KeptRecord& record)
{
    if (record.kind != kKind || record.values.size() != 1)
        return nullptr;
    const std::string* json = std::get_if<std::string>(&record.values[0]);
    return std::unique_ptr<CEventItem>(json != nullptr ? CEventItem::fromJson(*json) : nullptr);
}

}  // namespace

void CAlarmProc::LeaveEvents()
{
    Events events = m_queue.TakeAll();
    if (events.empty())
        return;
    LeftByHosts& left = Left();
    std::lock_guard<std::mutex> lock(left.lock);
    for (auto& event : events)
        left.events.push_back(std::move(event));
}

void CAlarmProc::TakeLeftEvents(CKeptFiles& kept)
{
    Events first;
    for (const KeptRecord& record : kept.Take()) {
        if (std::unique_ptr<CEventItem> event = EventOf(record))
            first.push_back(std::move(event));
        else
            log_warn("a kept record that is no event for the alarm plug-ins is skipped: %s",
                     DescribeRecord(record).c_str());
    }
    if (!first.empty())
        log_warn("the alarm plug-ins' events kept at the last stop (%zu) go to them once they have started, before "
                 "new ones",
                 first.size());
    Events left = TakeLeft();
    if (!left.empty())
        log_info("the alarm plug-ins' events not delivered before the reload (%zu) go to them once they have started",
                 left.size());
    for (auto& event : left)
        first.push_back(std::move(event));
    m_queue.PushFront(std::move(first));
}

void CAlarmProc::KeepLeftEvents(CKeptFiles& kept)
{
    const Events left = TakeLeft();
    if (left.empty())
        return;
    std::vector<KeptRecord> records;
    for (const auto& event : left)
        records.push_back(RecordOf(*event));
    kept.SaveOrLog(
        records,
        [&](const std::string& file) {
            return string_format("the alarm plug-ins' events not delivered before the stop (%zu) are kept in %s; they "
                                 "go to them once they have started after the next start",
                                 records.size(), file.c_str());
        },
        string_format("the alarm plug-ins' events not delivered before the stop (%zu) cannot be kept; each on a line "
                      "of its own",
                      records.size()),
        "not delivered to the alarm plug-ins: ");
}

CKeptFiles CAlarmProc::KeptEventFiles()
{
    return CKeptFiles(CKeptFiles::ConfiguredFolder(), CoreKeptName("alarms"));
}

size_t CAlarmProc::LeftEvents()
{
    LeftByHosts& left = Left();
    std::lock_guard<std::mutex> lock(left.lock);
    return left.events.size();
}
