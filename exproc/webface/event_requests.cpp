// The event requests of a session: "/eventreq" (the session's pending events) and "/eventall"
// (the newest events of the cache the session may see). Both write the same answer:
// {"colevent":{"events":[{"event":{...the twelve members...}}]}}, with at most one meta event.
// Called under the event-cache lock and the session lock (real_time_mng.h, auth_mng.h).
#include <json/value.h>

#include <algorithm>

#include "common/event_item.h"
#include "usr_context.h"

namespace webface {

namespace {

constexpr size_t kMaxOrdinary = 1000;

}  // namespace

void CUsrContext::AckEventReq(const std::vector<CEventItem*>& list, std::string& answer)
{
    Json::Value events(Json::arrayValue);
    bool metaWritten = false;
    for (const CEventItem* e : list) {
        if (e == nullptr)
            continue;
        if (e->BeEvtTypeMeta()) {
            if (metaWritten)
                continue;
            metaWritten = true;
        }
        Json::Value item(Json::objectValue);
        item["event"] = e->toJson();
        events.append(std::move(item));
    }
    if (events.empty())
        return;
    Json::Value root(Json::objectValue);
    root["colevent"]["events"] = std::move(events);
    answer = WriteCompactJson(root);
}

void CUsrContext::AckEventReq(std::string& answer)
{
    Touch();
    AckEventReq(m_pending, answer);
    m_pending.clear();
}

void CUsrContext::AckEvent(const std::vector<CEventItem*>& cache, std::string& answer)
{
    Touch();
    std::vector<CEventItem*> selection;
    size_t ordinary = 0;
    bool metaTaken = false;
    for (auto it = cache.rbegin(); it != cache.rend() && ordinary < kMaxOrdinary; ++it) {
        CEventItem* e = *it;
        if (!Related(*e))
            continue;
        if (e->BeEvtTypeMeta()) {
            if (metaTaken)
                continue;
            metaTaken = true;
        } else {
            ++ordinary;
        }
        selection.push_back(e);
    }
    std::reverse(selection.begin(), selection.end());  // oldest first
    AckEventReq(selection, answer);
    m_pending.clear();
}

}  // namespace webface
