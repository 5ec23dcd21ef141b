// The trace file of the host-probe plug-ins and the deadlock watchdog (host_probe.h).
#include "host_probe.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>


namespace kel::test {

// m_dir is declared before m_file, so the directory exists before its file name is taken; the path
// is exported with overwrite, so plug-ins loaded later write here.
PluginTrace::PluginTrace() : m_file(m_dir.file("trace.txt"))
{
    setenv("KEL_TEST_PLUGIN_TRACE", m_file.c_str(), 1);
}

PluginTrace::~PluginTrace()
{
    // Drops the variable, so plug-ins loaded after this trace ends are not pointed at its file.
    unsetenv("KEL_TEST_PLUGIN_TRACE");
}

std::vector<std::string> PluginTrace::Lines() const
{
    std::vector<std::string> lines;
    // A file no plug-in has written yet fails to open and yields no lines.
    std::ifstream in(m_file);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

size_t PluginTrace::Count(const std::string& line) const
{
    size_t n = 0;
    for (const std::string& l : Lines())
        n += l == line ? 1 : 0;
    return n;
}

std::vector<std::string> PluginTrace::Of(unsigned code) const
{
    const std::string prefix = std::to_string(code) + " ";
    std::vector<std::string> calls;
    for (const std::string& l : Lines()) {
        // The prefix keeps its space, so code 1 does not take the lines of code 12.
        if (l.compare(0, prefix.size(), prefix) == 0)
            calls.push_back(l.substr(prefix.size()));
    }
    return calls;
}

void PluginTrace::Clear()
{
    // The temporary stream truncates the file and closes at the end of the statement.
    std::ofstream(m_file, std::ios::trunc);
}

void RunWithin(std::chrono::seconds limit, const std::string& what, const std::function<void()>& call)
{
    std::packaged_task<void()> task(call);
    std::future<void> done = task.get_future();
    std::thread runner(std::move(task));
    if (done.wait_for(limit) != std::future_status::ready) {
        ADD_FAILURE() << what << " did not return within " << limit.count() << " s";
        std::fprintf(stderr, "watchdog: %s did not return within %lld s; ending the test program\n",
                     what.c_str(), static_cast<long long>(limit.count()));
        std::fflush(stderr);
        // _exit ends the process without unwinding, so the destructor of the still-joinable runner
        // is never reached.
        _exit(1);
    }
    runner.join();
    // get rethrows whatever call threw, after the thread has ended.
    done.get();
}

}  // namespace kel::test
