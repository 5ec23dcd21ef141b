// The host services the real-time manager gets (see host_watch.h): the process CPU sampler,
// the daily resource supervision against the limits of "setting.json" and the hardware probe
// library "libhwquery.so" (opened by name beside the plug-in). The collectors they read are in
// host_info.cpp.
#include "host_watch.h"

#include <sys/times.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <mutex>

#include <json/value.h>

#include "common/json_text.h"
#include "common/module_loader.h"
#include "web_clock.h"
#include "webface_app.h"

namespace webface {

// ---- CCPUUsage ------------------------------------------------------------------------------

CCPUSnap CCPUUsage::RealNow()
{
    struct tms t {};
    // times returns clock ticks since an arbitrary point and fills in this process's system and
    // user CPU ticks.
    const clock_t now = times(&t);
    return CCPUSnap{static_cast<long long>(now), static_cast<long long>(t.tms_stime), static_cast<long long>(t.tms_utime), 0};
}

// A cpus value of 0 or less means the online processor count. The interval is kept in clock ticks:
// 1 s at 100 ticks per second is 100.
CCPUUsage::CCPUUsage(unsigned intervalSeconds, unsigned snapshots, std::function<CCPUSnap()> now, int cpus)
    : m_cpus(cpus > 0 ? cpus : static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN))),
      m_interval(static_cast<long long>(intervalSeconds) * sysconf(_SC_CLK_TCK)),
      m_now(std::move(now))
{
    // At least two snapshots, all copies of the first reading, so the first computed percent has a
    // baseline.
    m_snaps.assign(snapshots < 2 ? 2 : snapshots, m_now());
    for (CCPUSnap& s : m_snaps)
        s.percent = 0;
}

void CCPUUsage::sample()
{
    CCPUSnap now = m_now();
    // Samples only when the newest snapshot is an interval old or the oldest is a whole window
    // old; otherwise the call does nothing, so callers may call it more often than the interval.
    if (now.tick - m_snaps.back().tick < m_interval &&
        now.tick - m_snaps.front().tick < m_interval * static_cast<long long>(m_snaps.size()))
        return;
    m_snaps.erase(m_snaps.begin());
    const CCPUSnap& oldest = m_snaps.front();
    // The load spans from the oldest kept snapshot to now and is shared among the CPUs. For
    // example, 350 CPU ticks over 700 ticks on 2 CPUs gives 25%. A tick count that did not
    // advance, or CPU counters that went back, give -1.
    if (oldest.tick < now.tick && now.system >= oldest.system && now.user >= oldest.user)
        now.percent = static_cast<float>(static_cast<double>((now.system + now.user) - (oldest.system + oldest.user)) /
                                         static_cast<double>(now.tick - oldest.tick) / m_cpus * 100.0);
    else
        now.percent = -1;
    m_snaps.push_back(now);
    m_current.store(now.percent);
}

// ---- supervision settings -------------------------------------------------------------------

std::optional<SuperviseLimits> ReadSuperviseLimits(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // An empty path, an unreadable file, or JSON without a "supervise" object gives no limits, and
    // then supervise does nothing. A key that is missing or not an unsigned integer keeps the
    // SuperviseLimits default.
    if (path.empty() || !in)
        return std::nullopt;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Json::Value root;
    if (!ParseJsonText(text, root) || !root.isObject() || !root["supervise"].isObject())
        return std::nullopt;
    const Json::Value& s = root["supervise"];
    SuperviseLimits limits;
    if (s["cpu_load_max"].isUInt())
        limits.cpuLoadMax = s["cpu_load_max"].asUInt();
    if (s["mem_used_max"].isUInt())
        limits.memUsedMax = s["mem_used_max"].asUInt();
    if (s["disk_used_max"].isUInt())
        limits.diskUsedMax = s["disk_used_max"].asUInt();
    return limits;
}

namespace {

// Read once per process, at the first supervision.
const std::optional<SuperviseLimits>& ProcessLimits()
{
    // A function-local static is initialised once, even across threads, so later edits to the
    // settings file are not seen in this process.
    static const std::optional<SuperviseLimits> limits = [] {
        CWebFaceApp* app = webApp();
        return ReadSuperviseLimits(app != nullptr ? app->getSettingFile() : std::string());
    }();
    return limits;
}

void ReportToCore(int id, double percent)
{
    CWebFaceApp* app = webApp();
    if (app != nullptr)
        app->ReportEvent(app->Format(id, percent), false);
}

int LocalHour(const CTime& t)
{
    const time_t seconds = static_cast<time_t>(t.GetTime());
    struct tm local {};
    localtime_r(&seconds, &local);
    return local.tm_hour;
}

}  // namespace

// ---- CSupervisor ----------------------------------------------------------------------------

CSupervisor::CSupervisor(Sources sources)
    : m_sources(std::move(sources)),
      // The first check is due in the first cycle.
      m_lastCheck(CWebClock::Get().SteadyNow() - std::chrono::hours(24))
{
    if (!m_sources.limits)
        m_sources.limits = [] { return ProcessLimits(); };
    if (!m_sources.sysInfo)
        m_sources.sysInfo = [](SystemInfo& info) { return getSysInfo(info); };
    // The disk source reports the root filesystem; getDiskInfo's free count is discarded in favour
    // of the available count.
    if (!m_sources.disk)
        m_sources.disk = [](uint64_t& capacity, uint64_t& available) {
            uint64_t free = 0;
            return getDiskInfo("/", capacity, free, available);
        };
    if (!m_sources.report)
        m_sources.report = &ReportToCore;
}

void CSupervisor::supervise()
{
    const std::optional<SuperviseLimits> limits = m_sources.limits();
    if (!limits)
        return;
    const CWebClock& clock = CWebClock::Get();
    const long long hours = std::chrono::duration_cast<std::chrono::hours>(clock.SteadyNow() - m_lastCheck).count();
    const int hour = LocalHour(clock.WallNow());
    // While m_checked is false, 8 hours since m_lastCheck are enough, and the constructor's value
    // makes this true at once. After that, a check needs 24 hours and a local hour from 9 to 17,
    // so a check made at 17:30 is next due at 17:30 the following day, or at 9:00 the day after
    // that if no call comes before 18:00.
    const bool due = (!m_checked && hours >= 8) || (hour >= 9 && hour <= 17 && hours >= 24);
    if (!due)
        return;
    SystemInfo info;
    if (m_sources.sysInfo(info)) {
        if (info.load[0] > static_cast<float>(limits->cpuLoadMax))
            m_sources.report(kMsgCpuLoad, info.load[0]);
        if (info.totalRam != 0) {
            // The free share is reported. For example, total 1000 with 150 available gives 85
            // used, so with a limit of 80 the report carries 15. A zero total skips the check, and
            // disk use follows the same rule.
            const double used = static_cast<double>(info.totalRam - info.availableRam) * 100.0 / static_cast<double>(info.totalRam);
            if (used > limits->memUsedMax)
                m_sources.report(kMsgMemoryLow, 100.0 - used);
        }
    }
    uint64_t capacity = 0, available = 0;
    if (m_sources.disk(capacity, available) && capacity != 0) {
        const double used = static_cast<double>(capacity - available) * 100.0 / static_cast<double>(capacity);
        if (used > limits->diskUsedMax)
            m_sources.report(kMsgDiskLow, 100.0 - used);
    }
    m_checked = true;
    // The check time moves on even when a source failed, so a failed reading waits for the next
    // due time.
    m_lastCheck = clock.SteadyNow();
}

// ---- CMIBProbe ------------------------------------------------------------------------------

struct CMIBProbe::Module {
    CModuleHandle handle;
};

CMIBProbe::CMIBProbe(std::string module) : m_moduleName(std::move(module)), m_module(std::make_unique<Module>())
{
    // Failing to open the module or to find the symbol is printed here; probe then answers with
    // the matching failure text.
    if (!m_module->handle.Open(m_moduleName, RTLD_LAZY)) {
        std::printf("%s\n", m_module->handle.LoaderError().c_str());
        return;
    }
    m_probe = m_module->handle.Symbol<ProbeFn>(m_functionName);
    if (m_probe == nullptr)
        std::printf("cannot load symbol '%s': %s\n", m_functionName, m_module->handle.LoaderError().c_str());
}

// Defined here, where Module is a complete type, because the unique_ptr needs the full type to
// delete it.
CMIBProbe::~CMIBProbe() = default;

bool CMIBProbe::probe(const std::string& request, std::string& answer)
{
    // Lets only one call at a time into the library from the HTTP workers.
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_module->handle.IsOpen() && m_probe != nullptr)
        return m_probe(request, answer);
    answer = m_module->handle.IsOpen() ? "cannot load symbol '" + std::string(m_functionName) + "'"
                                       : "cannot load module '" + m_moduleName + "'";
    return false;
}

// ---- the manager's host services ------------------------------------------------------------

namespace {

class CHostServices : public CHostWatch {
public:
    // A 1 s interval with 8 snapshots, so the reported load spans about 7 seconds.
    CHostServices() : m_cpu(1, 8) {}
    void RenewCPUUsage() override { m_cpu.sample(); }
    void supervise() override { m_supervisor.supervise(); }
    double getProcessCPULoad() const override { return m_cpu.getCurrentValue(); }
    bool probe(const std::string& request, std::string& answer) override { return m_probe.probe(request, answer); }

private:
    CCPUUsage m_cpu;
    CSupervisor m_supervisor;
    CMIBProbe m_probe;
};

}  // namespace

std::unique_ptr<CHostWatch> CreateHostWatch()
{
    return std::make_unique<CHostServices>();
}

}  // namespace webface
