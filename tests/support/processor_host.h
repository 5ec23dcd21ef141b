// ProcessorHost: loads a built external processor (.so) as the core's processor host does and
// calls it as the core would, so a test drives the real module through its Dispatch.
//
//   ProcessorHost host(std::string(KEL_BIN_DIR) + "/libwebface.so");
//   ASSERT_TRUE(host.loaded()) << host.error();
//   HostCall init = host.initialize(1, 7);   // station 1, proc_code 7; result and texts
//   host.start(); host.setParm("RELOAD", "", ""); host.stop(); host.releaseAll();
//   host.procEvent(R"({"identify":"S1_x",...})");
//
// The exchange follows the core's order (kel/boundary.h): fetch 0 (1 only when 0 is absent),
// 100, 2, 3, 4, 5, 35, 27; hand in 28; fetch 16; hand in the core functions. The core functions
// are ProcessorCore's (processor_core.h): the test sets their answers and reads their records
// there. Functions ProcessorCore does not play yet are not handed in (the processor sees them
// as not provided).
// A test that links a processor's classes directly hands the host that module's Dispatch (and
// ProcEvent) instead of a path: the same exchange then runs in the test's own process, where the
// test can also reach the processor's objects. HostOptions withholds codes from the exchange, so
// the processor sees them as not provided.
// The module stays open until close() or destruction; dlclose then runs its unload hook (the
// sanitizers keep closed modules mapped, so no unload hook runs under them).
// Threads: one test thread drives a host; the processor's threads call ProcessorCore.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "common/module_loader.h"
#include "kel/dispatch_exchange.h"
#include "processor_core.h"

namespace kel::test {

// An entry point's result and the texts it added to the message list.
struct HostCall {
    int result = 0;
    std::vector<std::string> messages;
};

struct HostOptions {
    std::set<kel::ProcCode> withhold;  // core functions handed in as null (not provided)
};

class ProcessorHost {
public:
    explicit ProcessorHost(const std::string& path, const HostOptions& options = {});
    // The processor linked into this process: its Dispatch and ProcEvent (may be null).
    ProcessorHost(DispatchFn dispatch, kel::ProcEventFn procEvent, const HostOptions& options = {});
    ~ProcessorHost();
    ProcessorHost(const ProcessorHost&) = delete;
    ProcessorHost& operator=(const ProcessorHost&) = delete;

    bool loaded() const { return m_dispatch != nullptr; }
    const std::string& error() const { return m_error; }
    DispatchFn dispatch() const { return m_dispatch; }
    bool hasProcEvent() const { return m_procEvent != nullptr; }

    // Code 0 (or 1); withMessages false passes a null message list. An absent entry gives 0.
    HostCall initialize(unsigned sta, unsigned procCode, bool withMessages = true);
    int initialized();
    HostCall start();
    int stop();
    HostCall setParm(const std::string& main, const std::string& minor, const std::string& value);
    int releaseAll();
    // The event JSON to the "ProcEvent" export, not terminated, with its length; 0 without it.
    int procEvent(const std::string& json);
    // Closes the module now (its unload hook runs); every entry is forgotten.
    void close();

    // The fetched entries, for cases the wrappers above do not cover (null when absent).
    kel::FnOf<kel::ProcCode::Initialize> initializeFn() const { return m_initialize; }
    kel::FnOf<kel::ProcCode::SetParm> setParmFn() const { return m_setParm; }

private:
    void Exchange(DispatchFn dispatch, const HostOptions& options);

    CModuleHandle m_module;
    std::string m_error;
    DispatchFn m_dispatch = nullptr;
    kel::ProcEventFn m_procEvent = nullptr;
    kel::FnOf<kel::ProcCode::Initialize> m_initialize = nullptr;
    kel::FnOf<kel::ProcCode::InitializeNoCode> m_initializeNoCode = nullptr;
    kel::FnOf<kel::ProcCode::Initialized> m_initialized = nullptr;
    kel::FnOf<kel::ProcCode::Start> m_start = nullptr;
    kel::FnOf<kel::ProcCode::Stop> m_stop = nullptr;
    kel::FnOf<kel::ProcCode::SetParm> m_setParm = nullptr;
    kel::FnOf<kel::ProcCode::ReleaseAll> m_releaseAll = nullptr;
    kel::FnOf<kel::ProcCode::GetValue> m_getValue = nullptr;
    kel::FnOf<kel::ProcCode::GetServiceState> m_getServiceState = nullptr;
    kel::FnOf<kel::ProcCode::DownPassSetParm> m_downPassSetParm = nullptr;
};

}  // namespace kel::test
