// CRealTimeMng: the web plug-in's state between Initialize and ReleaseAll, driven by the
// processor frame (CExProcManager). So far it owns the server thread (service_thread.h); the
// equipment view, the event cache, the sessions, the alarm groups and the cycle thread join it
// as they are built, behind the same Start/Stop/ReleaseAll.
// Threads: the frame calls it under its entry lock; Stop joins the threads it started, and
// the server thread joins the HTTP kit's workers, so no route handler runs after Stop.
#pragma once

#include <cstdint>
#include <thread>

#include "common/exproc_app.h"
#include "common/thread_sync.h"

namespace webface {

class CWebFaceApp;

class CRealTimeMng : public CExProcManager {
public:
    // Copies the cycle and the maintenance cycle from the application object.
    explicit CRealTimeMng(const CWebFaceApp& app);
    ~CRealTimeMng() override;

    int Initialize(unsigned sta, CMsgRtn* rtn) override;
    // Stops running threads, clears the stop signal and starts the server thread.
    void Start(CMsgRtn* rtn) override;
    // Sets the stop signal, joins and deletes the thread, clears the signal.
    void Stop() override;
    bool Started() const override;
    void ReleaseAll() override;

    uint32_t GetCycMs() const { return m_cycMs; }
    uint32_t GetMaintSynCycSec() const { return m_maintSynCycSec; }

private:
    uint32_t m_cycMs;
    uint32_t m_maintSynCycSec;
    std::thread* m_serverThread = nullptr;
    CThreadSync<CRealTimeMng> m_serverSync{this};
};

}  // namespace webface
