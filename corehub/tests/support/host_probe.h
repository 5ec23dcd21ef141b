// Helpers of the plug-in host tests: the trace file through which the host-probe plug-ins
// (tests/plugins/hostprobe) report every call the core made into them and a watchdog that ends the test program when a call does not return, so a deadlock
// fails the test instead of hanging it. The events the core hands the daemon are captured by
// DaemonEvents (daemon_events.h).
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "testsupport.h"

namespace kel::test {

// Names a fresh trace file in KEL_TEST_PLUGIN_TRACE while it lives.
class PluginTrace {
public:
    PluginTrace();
    ~PluginTrace();
    PluginTrace(const PluginTrace&) = delete;
    PluginTrace& operator=(const PluginTrace&) = delete;

    // Every line so far, "<proc_code> <call>", in the order written.
    std::vector<std::string> Lines() const;
    // How many lines equal line; whether one does.
    size_t Count(const std::string& line) const;
    bool Has(const std::string& line) const { return Count(line) > 0; }
    // The lines of one instance without the code, in order.
    std::vector<std::string> Of(unsigned code) const;
    void Clear();

private:
    TempDir m_dir;
    std::string m_file;
};

// Runs call on a thread of its own; when it has not returned within limit, reports what hung
// and ends the program with status 1 (a deadlocked thread cannot be taken back).
void RunWithin(std::chrono::seconds limit, const std::string& what, const std::function<void()>& call);

}  // namespace kel::test
