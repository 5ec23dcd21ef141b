// A small host for a built driver module (libmockfeed.so, libfarstation.so): it opens the
// module with CModuleHandle, performs the exchange through Dispatch in the order the core's
// driver host uses, hands in the recording callbacks (driver_recorder.h), including the
// complete-event (10) and command (12) functions, and calls the driver's entries as the core
// would, Talk (13) among them. Link target: kel_drvtesthost.
// Threads: the entries may be called from any thread, as the core does.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/module_loader.h"
#include "kel/dispatch_exchange.h"

namespace kel::test {

struct CommandResult {
    int result = 0;
    std::vector<std::string> messages;
};

class DriverHost {
public:
    // Opens the module at path and exchanges; check loaded().
    explicit DriverHost(const std::string& path);

    bool loaded() const { return m_dispatch != nullptr; }
    const std::string& error() const { return m_error; }
    DispatchFn dispatch() const { return m_dispatch; }
    // The driver's answer to the capability query (0 when it refused it).
    uint32_t capabilities() const { return m_capabilities; }

    int initialize(unsigned sta, bool withMessages = true);
    std::vector<std::string> lastMessages() const { return m_lastMessages; }
    int start();
    int stop();
    int releaseAll();
    bool hasEquip(unsigned equip);
    CommandResult setParm(unsigned equip, const char* main, const char* minor, const char* value);
    // The driver's Talk; -2 when the driver gave none.
    int talk(unsigned equip, const std::string& json, kel::TalkReply reply, kel::TalkFail fail);

private:
    CModuleHandle m_module;
    std::string m_error;
    DispatchFn m_dispatch = nullptr;
    uint32_t m_capabilities = 0;
    kel::FnOf<kel::DrvCode::Initialize> m_initialize = nullptr;
    kel::FnOf<kel::DrvCode::Start> m_start = nullptr;
    kel::FnOf<kel::DrvCode::Stop> m_stop = nullptr;
    kel::FnOf<kel::DrvCode::SetParm> m_setParm = nullptr;
    kel::FnOf<kel::DrvCode::ReleaseAll> m_releaseAll = nullptr;
    kel::FnOf<kel::DrvCode::Talk> m_talk = nullptr;
    kel::FnOf<kel::DrvCode::HasEquip> m_hasEquip = nullptr;
    std::vector<std::string> m_lastMessages;
};

}  // namespace kel::test
