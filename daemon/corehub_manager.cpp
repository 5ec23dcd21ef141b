// Binding the core: open, look up Dispatch, take codes 1-4 and hand in codes 120 and 121;
// then the lifecycle calls, each skipped while its function is missing. Also the two
// callbacks the core calls back on its own threads. The console texts are the daemon's own.
#include "daemon/corehub_manager.h"

#include <iostream>
#include <memory>
#include <string>

#include "common/event_item.h"
#include "common/time_text.h"
#include "daemon/stop_flag.h"
#include "kel/dispatch_exchange.h"

namespace {
constexpr const char* kCoreLibrary = "libcorehub.so";
}

CCorehubManager::~CCorehubManager()
{
    // The second stop and release find nothing left in the core; they make the stop safe
    // even when StopAllCommucation was never reached.
    if (m_stopService != nullptr) {
        m_stopService();
    }
    if (m_releaseAll != nullptr) {
        m_releaseAll();
    }
    m_core.Close();
}

void CCorehubManager::Initialize()
{
    if (!m_core.IsOpen()) {
        // The loader's text is not shown: the one line below is what an operator sees.
        if (!m_core.Open(kCoreLibrary, RTLD_LAZY)) {
            std::cout << "Opening libcorehub.so failed" << std::endl;
            return;
        }
    }
    auto dispatch = m_core.Symbol<DispatchFn>(kel::kSymDispatch);
    if (dispatch == nullptr) {
        std::cout << "Cannot load symbol 'Dispatch' of libcorehub.so" << std::endl;
        return;
    }
    m_initCoreHub = kel::fetch<kel::CoreCode::InitCoreHub>(dispatch);
    m_startService = kel::fetch<kel::CoreCode::StartService>(dispatch);
    m_stopService = kel::fetch<kel::CoreCode::StopService>(dispatch);
    m_releaseAll = kel::fetch<kel::CoreCode::ReleaseAll>(dispatch);
    kel::handIn<kel::CoreCode::EventCallBack>(dispatch, &EventCallBack);
    kel::handIn<kel::CoreCode::SignalExit>(dispatch, &InnerSignalExit);
}

void CCorehubManager::StartAllCommucation(unsigned station)
{
    if (m_initCoreHub == nullptr || m_initCoreHub(station) != 0) {
        return;
    }
    if (m_startService != nullptr) {
        m_startService();
    }
}

void CCorehubManager::StopAllCommucation()
{
    if (m_stopService != nullptr) {
        m_stopService();
    }
    if (m_releaseAll != nullptr) {
        m_releaseAll();
    }
}

int EventCallBack(const char* text, unsigned length)
{
    if (text == nullptr || length == 0) {
        return 0;
    }
    // Exactly length bytes: the core's text needs no terminator.
    std::unique_ptr<CEventItem> event(CEventItem::fromJson(std::string(text, length)));
    if (event == nullptr) {
        return 0;
    }
    // The event's own time, not the time of printing; outMsg writes the whole line at once,
    // so lines of concurrent callers never interleave.
    const CTime when = event->GetTime();
    outMsg(event->event, &when);
    return 0;
}

void InnerSignalExit()
{
    s_interrupted.store(1);
}
