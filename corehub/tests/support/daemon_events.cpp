// The capture of the core's events for the daemon (daemon_events.h). A text that does not parse
// as an event is dropped: the tests count events, and the daemon would show nothing for it.
#include "daemon_events.h"

#include <memory>
#include <mutex>

#include "common/string_util.h"
#include "corehub/core_globals.h"

namespace kel::test {

namespace {

std::mutex g_lock;
std::vector<CEventItem> g_events;

int Capture(const char* text, unsigned length)
{
    std::unique_ptr<CEventItem> event(CEventItem::fromJson(std::string(text, length)));
    if (event) {
        std::lock_guard<std::mutex> lock(g_lock);
        g_events.push_back(*event);
    }
    return 0;
}

}  // namespace

DaemonEvents::DaemonEvents()
{
    Clear();
    fpEventCallBack = &Capture;
}

DaemonEvents::~DaemonEvents()
{
    fpEventCallBack = nullptr;
}

std::vector<CEventItem> DaemonEvents::All() const
{
    std::lock_guard<std::mutex> lock(g_lock);
    return g_events;
}

std::vector<CEventItem> DaemonEvents::Take()
{
    std::lock_guard<std::mutex> lock(g_lock);
    std::vector<CEventItem> events;
    events.swap(g_events);
    return events;
}

void DaemonEvents::Clear()
{
    std::lock_guard<std::mutex> lock(g_lock);
    g_events.clear();
}

std::vector<CEventItem> DaemonEvents::Where(const std::function<bool(const CEventItem&)>& match) const
{
    std::lock_guard<std::mutex> lock(g_lock);
    std::vector<CEventItem> out;
    for (const CEventItem& e : g_events) {
        if (match(e))
            out.push_back(e);
    }
    return out;
}

std::vector<CEventItem> DaemonEvents::WithText(const std::string& part) const
{
    return Where([&part](const CEventItem& e) { return e.event.find(part) != std::string::npos; });
}

std::vector<CEventItem> DaemonEvents::EndingWith(const std::string& tail) const
{
    return Where([&tail](const CEventItem& e) { return endsWith(e.identify, tail); });
}

}  // namespace kel::test
