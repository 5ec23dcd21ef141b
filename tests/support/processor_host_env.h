// One ProcessorHost (processor_host.h) for a whole test program, as the core loads a module:
// once, when the run starts, closed when it ends. A test program of one module registers it
//     const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(
//         new kel::test::ProcessorHostEnvironment("libtaskclock.so"));
// and its tests reach the host through ProcessorHostEnvironment::host(). The module is taken
// from the build's output folder (KEL_BIN_DIR, set for every test program).
// ExpectProcessorDispatch checks the exchange rules every processor's Dispatch follows.
// Threads: the test thread only.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "processor_host.h"

namespace kel::test {

class ProcessorHostEnvironment : public ::testing::Environment {
public:
    explicit ProcessorHostEnvironment(std::string module) : m_module(std::move(module)) {}
    void SetUp() override { s_host = std::make_unique<ProcessorHost>(std::string(KEL_BIN_DIR) + "/" + m_module); }
    void TearDown() override { s_host.reset(); }
    static ProcessorHost& host() { return *s_host; }

private:
    std::string m_module;
    inline static std::unique_ptr<ProcessorHost> s_host;
};

// The module's Dispatch answers -1 for a null record and a kind it does not serve, 0 with the
// data untouched for an unknown code; it hands out code 0, and code 1 and the ProcEvent export
// as told.
inline void ExpectProcessorDispatch(const ProcessorHost& host, bool codeOne, bool procEvent)
{
    DispatchFn dispatch = host.dispatch();
    ASSERT_NE(dispatch, nullptr);
    EXPECT_EQ(dispatch(nullptr), -1);
    DispatchRecord capability{kel::kCapability, 0, 0};
    EXPECT_EQ(dispatch(&capability), -1);
    DispatchRecord unknown{kel::kExchange, 40, 0x1234};
    EXPECT_EQ(dispatch(&unknown), 0);
    EXPECT_EQ(unknown.data, 0x1234u);
    EXPECT_NE(host.initializeFn(), nullptr);
    EXPECT_EQ(kel::fetch<kel::ProcCode::InitializeNoCode>(dispatch) != nullptr, codeOne);
    EXPECT_EQ(host.hasProcEvent(), procEvent);
}

}  // namespace kel::test
