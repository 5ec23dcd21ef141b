// CCorehubManager: the daemon's binding of the core library. It opens "libcorehub.so" by its
// bare name (found beside the daemon through RUNPATH $ORIGIN), takes the four lifecycle
// functions through the core's Dispatch and hands it the two callbacks below. Every lifecycle
// call is skipped while unbound. Used on the daemon's main thread only; the callbacks run on
// core threads.
#pragma once

#include "common/module_loader.h"
#include "kel/boundary.h"

class CCorehubManager {
public:
    CCorehubManager() = default;
    // Stops and releases the core a second time (harmless: it finds nothing left), then
    // closes the library.
    virtual ~CCorehubManager();
    CCorehubManager(const CCorehubManager&) = delete;
    CCorehubManager& operator=(const CCorehubManager&) = delete;

    // Opens and binds the core; failures are printed and leave it unbound.
    void Initialize();
    // InitCoreHub(station), then StartService only when that returned 0.
    void StartAllCommucation(unsigned station);
    // StopService, then ReleaseAll.
    void StopAllCommucation();

private:
    kel::CoreInitCoreHubFn m_initCoreHub = nullptr;
    kel::CoreServiceFn m_startService = nullptr;
    kel::CoreServiceFn m_stopService = nullptr;
    kel::CoreServiceFn m_releaseAll = nullptr;
    CModuleHandle m_core;
};

// Code 120: prints one "[%H:%M:%S] " line per event, with the event's own time. Runs on
// whichever thread raised the event, concurrently; always 0.
int EventCallBack(const char* text, unsigned length);

// Code 121: the core asks the daemon to stop; sets the stop flag only.
void InnerSignalExit();
