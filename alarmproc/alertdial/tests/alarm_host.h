// A small host for the built libalertdial.so, binding one instance as the core's alarm host
// does: it opens the module (a second instance from a private copy named
// "<module>.<proc_code>"), fetches code 0, hands in the recording core functions
// (core_recorder.h) in the core's order 14, 6, 9, 7, 10, 15, looks up the named exports and
// calls them as the core would (commands upper-cased unless a test says otherwise).
// Threads: one host object per thread; several hosts may drive their instances at once.
#pragma once

#include <string>
#include <vector>

#include "common/module_loader.h"
#include "kel/dispatch_exchange.h"

namespace alertdial_test {

class AlarmHost {
public:
    // Opens path; with copyFor other than 0, a private copy of it named after that
    // proc_code, as the core opens a module's second row. Check loaded().
    explicit AlarmHost(unsigned copyFor = 0, const std::string& path = std::string(KEL_BIN_DIR) + "/libalertdial.so");
    // Stop and Release, as the core does before it closes the module.
    ~AlarmHost();
    AlarmHost(const AlarmHost&) = delete;
    AlarmHost& operator=(const AlarmHost&) = delete;

    bool loaded() const { return m_dispatch != nullptr; }
    const std::string& error() const { return m_error; }
    DispatchFn dispatch() const { return m_dispatch; }
    bool hasCode0() const { return m_initializeCode0 != nullptr; }
    // The module's file name as the plug-in sees it.
    std::string moduleName() const;

    // The code-0 Initialize with the row's proc_code, or the export "Initialize".
    int initialize(unsigned procCode);
    int initializeByExport();
    int start();
    int stop();
    int release();
    int procEvent(const std::string& json);
    // The command as it stands; setParmAsCore upper-cases it first, as the core does.
    int setParm(const std::string& command);
    int setParmAsCore(const std::string& command);
    // Texts the plug-in left in the message list of the last initialize, start or command.
    const std::vector<std::string>& lastMessages() const { return m_lastMessages; }

private:
    CModuleHandle m_module;
    std::string m_error;
    DispatchFn m_dispatch = nullptr;
    kel::FnOf<kel::AlarmCode::Initialize> m_initializeCode0 = nullptr;
    kel::AlarmExportInitializeFn m_initialize = nullptr;
    kel::AlarmExportStartFn m_start = nullptr;
    kel::AlarmExportStopFn m_stop = nullptr;
    kel::ProcEventFn m_procEvent = nullptr;
    kel::AlarmExportSetParmFn m_setParm = nullptr;
    kel::AlarmExportReleaseFn m_release = nullptr;
    bool m_released = false;
    std::vector<std::string> m_lastMessages;
};

}  // namespace alertdial_test
