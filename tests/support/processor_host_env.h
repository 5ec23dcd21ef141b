// One ProcessorHost (processor_host.h) for a whole test program, as the core loads a module:
// once, when the run starts, closed when it ends. A test program of one module registers it
//     const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(
//         new kel::test::ProcessorHostEnvironment("libtaskclock.so"));
// and its tests reach the host through ProcessorHostEnvironment::host(). The module is taken
// from the build's output folder (KEL_BIN_DIR, set for every test program).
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

}  // namespace kel::test
