// The host services of the real-time cycle: the CPU sampler's ring with a clock of our own, the
// supervision's timing with an injected clock and low limits, the limits read from
// "setting.json", and the hardware probe library present, missing and without its function.
#include <gtest/gtest.h>

#include <fstream>

#include "host_watch.h"
#include "web_test_support.h"

namespace webface {
namespace {

TEST(HostWatch, CpuSamplesAgainstTheOldestSnapshot)
{
    CCPUSnap now{1000, 0, 0, 0};
    const long long tck = sysconf(_SC_CLK_TCK);
    CCPUUsage cpu(1, 8, [&] { return now; }, 2);
    // Half a second of both processors busy over one second: 50 percent.
    now = {1000 + tck, tck / 4, tck / 4 * 3, 0};
    cpu.sample();
    EXPECT_FLOAT_EQ(cpu.getCurrentValue(), 50.0f);
    // Less than an interval since the newest: no sample.
    now = {1000 + tck + tck / 2, tck * 2, tck * 2, 0};
    cpu.sample();
    EXPECT_FLOAT_EQ(cpu.getCurrentValue(), 50.0f);
    // The oldest stays until the ring has turned: two seconds later, still against it.
    now = {1000 + tck * 3, tck, tck, 0};
    cpu.sample();
    EXPECT_FLOAT_EQ(cpu.getCurrentValue(), 100.0f / 3);
    // A time that went backwards gives -1.
    now = {1000, tck, tck, 0};
    CCPUUsage back(1, 8, [&] { return now; }, 2);
    now = {1000 + tck, tck, 0, 0};
    back.sample();
    EXPECT_FLOAT_EQ(back.getCurrentValue(), -1.0f);
}

TEST(HostWatch, SupervisionLimitsFromTheSettingsFile)
{
    kel::test::TempDir dir;
    struct Case {
        const char* text;  // nullptr: no file
        bool on;
        unsigned cpu, mem, disk;
    } cases[] = {
        {nullptr, false, 0, 0, 0},
        {"not json", false, 0, 0, 0},
        {R"({"user_access_max":8})", false, 0, 0, 0},
        {R"({"supervise":{}})", true, 90, 80, 80},
        {R"({"supervise":{"cpu_load_max":50,"disk_used_max":"x"}})", true, 50, 80, 80},
    };
    for (const Case& c : cases) {
        const std::string path = dir.file("setting.json");
        std::remove(path.c_str());
        if (c.text != nullptr)
            std::ofstream(path) << c.text;
        const std::optional<SuperviseLimits> limits = ReadSuperviseLimits(path);
        ASSERT_EQ(limits.has_value(), c.on) << (c.text ? c.text : "(none)");
        if (c.on) {
            EXPECT_EQ(limits->cpuLoadMax, c.cpu);
            EXPECT_EQ(limits->memUsedMax, c.mem);
            EXPECT_EQ(limits->diskUsedMax, c.disk);
        }
    }
}

TEST(HostWatch, SupervisionOnceADayInWorkingHours)
{
    test::FakeClock clock;
    clock.setWall(CTime(2024, 5, 6, 20, 0, 0));
    std::vector<std::pair<int, double>> reports;
    std::optional<SuperviseLimits> limits = SuperviseLimits{50, 70, 80};
    CSupervisor s({[&] { return limits; },
                   [](SystemInfo& info) {
                       info.load[0] = 60;
                       info.totalRam = 1000;
                       info.availableRam = 250;  // 75 percent used
                       return true;
                   },
                   [](uint64_t& capacity, uint64_t& available) {
                       capacity = 100;
                       available = 50;
                       return true;
                   },
                   [&](int id, double percent) { reports.emplace_back(id, percent); }});
    // The first cycle checks, whatever the hour.
    s.supervise();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0], std::make_pair(int(kMsgCpuLoad), 60.0));
    EXPECT_EQ(reports[1].first, kMsgMemoryLow);
    EXPECT_DOUBLE_EQ(reports[1].second, 25.0);
    s.supervise();
    // A day later, but at 20:59: no check; at 09:00 the next day: one.
    clock.advance(std::chrono::hours(24) + std::chrono::minutes(59));
    s.supervise();
    EXPECT_EQ(reports.size(), 2u);
    clock.advance(std::chrono::hours(12));
    clock.setWall(CTime(2024, 5, 8, 9, 0, 0));
    s.supervise();
    EXPECT_EQ(reports.size(), 4u);

    // Without a "supervise" object nothing is ever checked.
    reports.clear();
    limits.reset();
    CSupervisor off({[&] { return limits; }, nullptr, nullptr, [&](int id, double p) { reports.emplace_back(id, p); }});
    off.supervise();
    EXPECT_TRUE(reports.empty());
}

TEST(HostWatch, ProbeLibraryPresentMissingAndWithoutItsFunction)
{
    std::string answer;
    CMIBProbe probe;  // libhwquery.so beside this program
    ASSERT_TRUE(probe.probe("kernel", answer)) << answer;
    Json::Value v;
    ASSERT_TRUE(ParseJsonText(answer, v));
    EXPECT_FALSE(v["release"].asString().empty());
    ASSERT_TRUE(probe.probe("memory", answer));
    // A request is a query word, never a path.
    EXPECT_FALSE(probe.probe("/etc/passwd", answer));
    EXPECT_EQ(answer.find("root"), std::string::npos);

    EXPECT_FALSE(CMIBProbe("libno-such-probe.so").probe("kernel", answer));
    EXPECT_EQ(answer, "cannot load module 'libno-such-probe.so'");
    EXPECT_FALSE(CMIBProbe("liblog.so").probe("kernel", answer));
    EXPECT_EQ(answer, "cannot load symbol 'probe'");
}

}  // namespace
}  // namespace webface
