// The real-time manager's seam for the host services: the process CPU sampler, the daily
// resource supervision and the hardware probe. The manager creates one object through
// CreateHostWatch() at construction, calls RenewCPUUsage and supervise from its cycle, and
// answers "/sysinfo" and "/hwquery" through it. The base class samples, supervises and probes
// nothing; CreateHostWatch gives the real services, built from the parts below (defined in
// host_watch.cpp), which tests drive with their own sources.
// Threads: RenewCPUUsage and supervise on the cycle thread; getProcessCPULoad and probe on
// HTTP workers: the load is one atomic, the probe has its own lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host_info.h"
#include "web_clock.h"

namespace webface {

class CHostWatch {
public:
    virtual ~CHostWatch() = default;
    // One sample of the process CPU time (every cycle).
    virtual void RenewCPUUsage() {}
    // The resource check against the supervision limits (every cycle; it decides itself
    // whether a check is due).
    virtual void supervise() {}
    // The process CPU load in percent over the samples held; 0 without samples.
    virtual double getProcessCPULoad() const { return 0; }
    // Hands a request to the hardware probe; false with the reason in answer when there is
    // no probe.
    virtual bool probe(const std::string& request, std::string& answer)
    {
        (void)request;
        answer = "no hardware probe";
        return false;
    }
};

// One reading of the process's CPU time: clock ticks since an arbitrary start, system and user
// time in ticks, and the percent computed when it was taken.
struct CCPUSnap {
    long long tick = 0;
    long long system = 0;
    long long user = 0;
    float percent = 0;
};

// The process CPU load over a ring of snapshots (oldest first): a sample is taken once an
// interval has passed since the newest or (count x interval) since the oldest, and its percent
// is measured against the oldest; -1 when the clock or a time went backwards.
class CCPUUsage {
public:
    static CCPUSnap RealNow();
    CCPUUsage(unsigned intervalSeconds, unsigned snapshots, std::function<CCPUSnap()> now = &RealNow, int cpus = 0);
    virtual ~CCPUUsage() = default;
    void sample();
    float getCurrentValue() const { return m_current.load(); }

private:
    int m_cpus;
    long long m_interval;
    std::function<CCPUSnap()> m_now;
    std::vector<CCPUSnap> m_snaps;
    std::atomic<float> m_current{0};
};

// The limits of the "supervise" object of "setting.json", percent.
struct SuperviseLimits {
    unsigned cpuLoadMax = 90;
    unsigned memUsedMax = 80;
    unsigned diskUsedMax = 80;
};
// Nothing for a missing file, text that is not a JSON object or one without "supervise".
std::optional<SuperviseLimits> ReadSuperviseLimits(const std::string& path);

// The daily resource check: the first in the first cycle after at least 8 hours since the
// last-check time (which starts 24 hours before construction), then at 09:00-17:59 once 24
// hours have passed. Counts on the web clock (web_clock.h). Each source has a real default.
class CSupervisor {
public:
    struct Sources {
        std::function<std::optional<SuperviseLimits>()> limits;  // default: the process's, read once
        std::function<bool(SystemInfo&)> sysInfo;
        std::function<bool(uint64_t& capacity, uint64_t& available)> disk;  // MiB of "/"
        std::function<void(int msgId, double percent)> report;              // default: the core's event
    };
    explicit CSupervisor(Sources sources = {});
    virtual ~CSupervisor() = default;
    void supervise();

private:
    Sources m_sources;
    bool m_checked = false;
    CWebClock::time_point m_lastCheck;
};

// The hardware probe library, opened at construction (lazy binding) and closed at destruction;
// calls into it are serialised.
class CMIBProbe {
public:
    using ProbeFn = bool (*)(const std::string& request, std::string& answer);
    explicit CMIBProbe(std::string module = "libhwquery.so");
    virtual ~CMIBProbe();
    // The library's answer; without library or function false with "cannot load module '...'"
    // or "cannot load symbol '...'".
    bool probe(const std::string& request, std::string& answer);

private:
    struct Module;
    std::string m_moduleName;
    const char* m_functionName = "probe";
    std::unique_ptr<Module> m_module;
    ProbeFn m_probe = nullptr;
    std::mutex m_lock;
};

// The host services of this build (defined in host_watch.cpp).
std::unique_ptr<CHostWatch> CreateHostWatch();

}  // namespace webface
