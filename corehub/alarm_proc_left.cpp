// What an alarm host leaves when it is deleted (alarm_proc.h): the events it had taken for the
// alarm plug-ins and not delivered yet. They wait in the core, which stays loaded across a full
// reload, for the next host, which puts them first in its queue; at the core's final release
// they are kept on disk in the gateway's folder of kept rows (common/kept_file.h). A host
// delivers the events of those files before any other, from the files themselves, and counts
// each in its file once delivered: a file stays on disk, across a full reload too, until every
// event of it is delivered. Each keeps the time it entered a host's queue, which the held-time
// bound counts from. A record "event" holds the event's JSON as the plug-ins receive it and
// that time (seconds since the epoch). The queue itself and the host's lifecycle are elsewhere
// (alarm_proc.cpp, alarm_proc_host.cpp).
// Threads: the waiting events have a lock of their own; a host's destructor, TakeLeftEvents and
// KeepLeftEvents run on the core's lifecycle threads (core_entry.cpp), one at a time; the kept
// files are read on the host's delivery thread (DeliverKept).
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "common/event_item.h"
#include "common/kept_file.h"
#include "common/module_frame.h"
#include "common/string_util.h"
#include "corehub/alarm_proc.h"
#include "corehub/core_app.h"

namespace {

constexpr const char* kKind = "event";

using Events = QueuedEventList;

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

KeptRecord RecordOf(const QueuedEvent& held)
{
    const int64_t since = std::chrono::duration_cast<std::chrono::seconds>(held.since.time_since_epoch()).count();
    return {kKind, {held.event->toJsonText(), since}};
}

// The event of a record with its time; no event for a record of another kind or shape.
QueuedEvent EventOf(const KeptRecord& record)
{
    QueuedEvent held;
    if (record.kind != kKind || record.values.size() != 2)
        return held;
    const std::string* json = std::get_if<std::string>(&record.values[0]);
    const int64_t* since = std::get_if<int64_t>(&record.values[1]);
    if (json == nullptr || since == nullptr)
        return held;
    held.event.reset(CEventItem::fromJson(*json));
    held.since = std::chrono::system_clock::time_point(std::chrono::seconds(*since));
    return held;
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

void CAlarmProc::TakeLeftEvents(CKeptFiles kept)
{
    // Only a look at the folder: a file is read when its events can be delivered.
    if (kept.Waiting()) {
        log_warn("the alarm plug-ins' events kept at the last stop go to them once they have started, before new "
                 "ones");
        std::lock_guard<std::mutex> turn(m_deliverLock);
        m_kept = std::make_unique<CKeptFiles>(std::move(kept));
    }
    Events left = TakeLeft();
    if (!left.empty())
        log_info("the alarm plug-ins' events not delivered before the reload (%zu) go to them once they have started",
                 left.size());
    // Those held too long by now (a long stop) are logged there, not delivered.
    m_queue.PushFront(std::move(left));
}

bool CAlarmProc::DeliverKept()
{
    while (m_kept) {
        if (!m_keptFile || m_keptFile->Finished()) {
            m_keptFile = m_kept->Next();
            if (m_keptFile)
                continue;
            m_kept.reset();
            if (m_keptDropped > 0)
                log_warn("the alarm plug-ins' events kept at the last stop are delivered (%zu; %zu more held too long, "
                         "logged instead)",
                         m_keptDelivered, m_keptDropped);
            else if (m_keptDelivered > 0)
                log_warn("the alarm plug-ins' events kept at the last stop are delivered (%zu)", m_keptDelivered);
            return false;
        }
        const size_t at = m_keptFile->Stored();
        const KeptRecord& record = m_keptFile->Records()[at];
        if (QueuedEvent held = EventOf(record); !held.event) {
            log_warn("a kept record that is no event for the alarm plug-ins is skipped: %s",
                     DescribeRecord(record).c_str());
        } else if (m_queue.DropIfTooOld(held)) {
            ++m_keptDropped;
        } else {
            DeliverToInstances(*held.event);
            ++m_keptDelivered;
        }
        // Done with: from here on a hard end does not deliver it again; the file goes with its
        // last event.
        m_keptFile->MarkStoredUpTo(at + 1);
        return true;
    }
    return false;
}

void CAlarmProc::KeepLeftEvents(CKeptFiles& kept)
{
    const Events left = TakeLeft();
    if (left.empty())
        return;
    std::vector<KeptRecord> records;
    for (const auto& held : left)
        records.push_back(RecordOf(held));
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
