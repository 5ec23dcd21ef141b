// The real-time manager's seam for the host services: the process CPU sampler, the daily
// resource supervision and the hardware probe. The manager creates one object through
// CreateHostWatch() at construction, calls RenewCPUUsage and supervise from its cycle, and
// answers "/sysinfo" and "/hwquery" through it. Until the host services are built the object
// is this base class, which samples nothing, supervises nothing and probes nothing.
// Threads: RenewCPUUsage and supervise on the cycle thread; getProcessCPULoad and probe on
// HTTP workers; an implementation guards what they share.
#pragma once

#include <memory>
#include <string>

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

// The host services of this build (defined in host_watch.cpp).
std::unique_ptr<CHostWatch> CreateHostWatch();

}  // namespace webface
