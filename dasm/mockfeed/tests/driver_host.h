// A small host for the built libmockfeed.so: it opens the module with CModuleHandle, performs
// the exchange through Dispatch in the order the core's driver host uses, hands in the
// recording callbacks (callback_recorder.h) and calls the driver's entries as the core would.
#pragma once

#include <string>
#include <vector>

#include "common/module_loader.h"
#include "kel/dispatch_exchange.h"

namespace mockfeed_test {

struct CommandResult {
    int result = 0;
    std::vector<std::string> messages;
};

class DriverHost {
public:
    // Opens path (build/bin/libmockfeed.so by default) and exchanges; check loaded().
    explicit DriverHost(const std::string& path = std::string(KEL_BIN_DIR) + "/libmockfeed.so");

    bool loaded() const { return m_dispatch != nullptr; }
    const std::string& error() const { return m_error; }
    DispatchFn dispatch() const { return m_dispatch; }

    int initialize(unsigned sta, bool withMessages = true);
    std::vector<std::string> lastMessages() const { return m_lastMessages; }
    int start();
    int stop();
    int releaseAll();
    bool hasEquip(unsigned equip);
    CommandResult setParm(unsigned equip, const char* main, const char* minor, const char* value);

private:
    CModuleHandle m_module;
    std::string m_error;
    DispatchFn m_dispatch = nullptr;
    kel::FnOf<kel::DrvCode::Initialize> m_initialize = nullptr;
    kel::FnOf<kel::DrvCode::Start> m_start = nullptr;
    kel::FnOf<kel::DrvCode::Stop> m_stop = nullptr;
    kel::FnOf<kel::DrvCode::SetParm> m_setParm = nullptr;
    kel::FnOf<kel::DrvCode::ReleaseAll> m_releaseAll = nullptr;
    kel::FnOf<kel::DrvCode::Talk> m_talk = nullptr;
    kel::FnOf<kel::DrvCode::HasEquip> m_hasEquip = nullptr;
    std::vector<std::string> m_lastMessages;
};

}  // namespace mockfeed_test
