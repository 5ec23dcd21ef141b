// CWebFaceApp: the web plug-in's application object on the processor frame (common/
// exproc_app.h): its message table, its proc_parm keys ("serviceport", "cyc",
// "maint_syncyc", "debug") and its manager, the real-time manager (real_time_mng.h).
// The entry points are the frame's reference form; dispatch.cpp exchanges them with the core.
// Threads: the settings are written by InitParms under the frame's entry lock (or on the
// loading thread) and read from any thread, so they are atomics.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "common/exproc_app.h"

namespace webface {

// Ids of the plug-in's message table.
enum WebFaceMsg : int {
    kMsgTimeFormat = 101,
    kMsgServerFailed = 102,        // port
    kMsgServerStarted = 103,       // port
    kMsgSupplierNote = 104,
    kMsgParmError = 105,           // proc name
    kMsgUnknownCommand = 106,      // proc name, instruction
    kMsgNoServiceState = 107,
    kMsgServiceStateTooLong = 108, // length, buffer size
    kMsgLogin = 111,               // user, client address
    kMsgLogout = 112,              // user
    kMsgPowerOff = 113,            // user
    kMsgReboot = 114,              // user
    kMsgLoginFlood = 116,          // user, client address
    kMsgCpuLoad = 118,             // percent
    kMsgMemoryLow = 119,           // percent
    kMsgDiskLow = 120,             // percent
    kMsgLoadFailed = 121,          // library
    kMsgSymbolFailed = 122,        // library
    kMsgCurveSecond = 123,         // equipment text, point index, second
};

class CWebFaceApp : public CExProcApp {
public:
    static constexpr uint16_t kDefaultPort = 10080;
    static constexpr uint32_t kDefaultCycMs = 2000;
    static constexpr uint32_t kMinCycMs = 500;
    static constexpr uint32_t kDefaultMaintSynCycSec = 300;
    static constexpr uint32_t kMinMaintSynCycSec = 4;

    CWebFaceApp();

    // "serviceport" (unsigned, kept in 16 bits), "cyc" (0-499 become 500), "maint_syncyc"
    // (0-3 become 4), "debug": each only when present with that JSON type; otherwise the
    // field keeps its value (the initial one at the first load, the previous one on a reload).
    void ApplyParms(const Json::Value& parms) override;

    uint16_t GetServicePort() const { return m_servicePort.load(); }
    uint32_t GetCycMs() const { return m_cycMs.load(); }
    uint32_t GetMaintSynCycSec() const { return m_maintSynCycSec.load(); }

protected:
    std::unique_ptr<CExProcManager> CreateManager() override;

private:
    std::atomic<uint16_t> m_servicePort{kDefaultPort};
    std::atomic<uint32_t> m_cycMs{kDefaultCycMs};
    std::atomic<uint32_t> m_maintSynCycSec{kDefaultMaintSynCycSec};
};

// The module's application object (null outside the module's lifetime).
CWebFaceApp* webApp();
// The text as a warning in the module's log (nothing without a logger).
void LogWebWarning(const std::string& text);

}  // namespace webface
