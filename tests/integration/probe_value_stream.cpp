// The pusher and the watcher of probe_value_stream.h. The pusher keeps one value array per
// equipment and pushes the whole array of each equipment it touched in a tick of 1 ms; the
// core takes only the points whose value changed. The watcher reads every point through the
// core's getYC, so what it adds to a measured lag is at most its period plus one sweep.
#include "probe_value_stream.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

#include "driver_kit.h"

namespace kel::testdrv {

namespace {

struct Record {
    unsigned point;
    float value;
    unsigned ms;
};

std::mutex g_lock;  // the threads and the records
std::thread g_push;
std::thread g_watch;
std::atomic<bool> g_stop{false};
std::vector<Record> g_pushed;
std::vector<Record> g_seen;

bool InRange(unsigned count, unsigned points, unsigned rate)
{
    return count > 0 && count <= 1000 && points > 0 && points <= 10000 && rate > 0 && rate <= 1000000;
}

void PushLoop(unsigned sta, unsigned first, unsigned count, unsigned points, unsigned perSecond)
{
    // Every point starts at the start's time (not a change noted): a stream started again
    // moves each point past the values of the one before.
    std::vector<std::vector<float>> values(count, std::vector<float>(points, static_cast<float>(StreamClockMs())));
    std::vector<bool> touched(count, true);
    std::vector<Record> pushed;
    pushed.reserve(static_cast<size_t>(perSecond) * 120);
    const unsigned total = count * points;
    const auto t0 = std::chrono::steady_clock::now();
    unsigned long long done = 0;  // changes made since t0
    unsigned next = 0;            // the next point in turn
    for (unsigned long long tick = 1; !g_stop; ++tick) {
        std::this_thread::sleep_until(t0 + std::chrono::milliseconds(tick));
        // Changes due by now: a late tick catches up, so the rate holds on average.
        const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);
        const unsigned long long due = static_cast<unsigned long long>(elapsed.count()) * perSecond / 1000000;
        if (due <= done)
            continue;
        const unsigned ms = StreamClockMs();
        for (; done < due; ++done) {
            const unsigned p = next;
            next = (next + 1) % total;
            values[p / points][p % points] = static_cast<float>(ms);
            touched[p / points] = true;
            pushed.push_back({p, static_cast<float>(ms), ms});
        }
        for (unsigned e = 0; e < count; ++e) {
            if (touched[e] && core.updateYC != nullptr)
                core.updateYC(sta, first + e, values[e].data(), points);
            touched[e] = false;
        }
    }
    std::lock_guard<std::mutex> lock(g_lock);
    g_pushed.insert(g_pushed.end(), pushed.begin(), pushed.end());
}

void WatchLoop(unsigned sta, unsigned first, unsigned count, unsigned points, unsigned periodMs)
{
    const unsigned total = count * points;
    std::vector<float> last(total, -1.0f);
    std::vector<Record> seen;
    seen.reserve(1 << 20);
    while (!g_stop) {
        for (unsigned p = 0; p < total && core.getYC != nullptr; ++p) {
            float v = 0;
            if ((core.getYC(sta, first + p / points, p % points + 1, v) & 0x300) != 0 || v == last[p])
                continue;
            last[p] = v;
            seen.push_back({p, v, StreamClockMs()});
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(periodMs));
    }
    std::lock_guard<std::mutex> lock(g_lock);
    g_seen.insert(g_seen.end(), seen.begin(), seen.end());
}

void JoinAll()
{
    std::thread push, watch;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        g_stop = true;
        push.swap(g_push);
        watch.swap(g_watch);
    }
    if (push.joinable())
        push.join();
    if (watch.joinable())
        watch.join();
    g_stop = false;
}

}  // namespace

unsigned StreamClockMs()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const unsigned long long ms = static_cast<unsigned long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
    return static_cast<unsigned>(ms % 10000000);
}

bool StartValuePush(unsigned sta, unsigned first, unsigned count, unsigned points, unsigned perSecond)
{
    std::lock_guard<std::mutex> lock(g_lock);
    if (g_push.joinable() || !InRange(count, points, perSecond))
        return false;
    g_push = std::thread(PushLoop, sta, first, count, points, perSecond);
    return true;
}

bool StartValueWatch(unsigned sta, unsigned first, unsigned count, unsigned points, unsigned periodMs)
{
    std::lock_guard<std::mutex> lock(g_lock);
    if (g_watch.joinable() || !InRange(count, points, 1) || periodMs > 10000)
        return false;
    g_watch = std::thread(WatchLoop, sta, first, count, points, periodMs);
    return true;
}

long DumpValueStreams(const std::string& path)
{
    JoinAll();
    std::vector<Record> pushed, seen;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        pushed.swap(g_pushed);
        seen.swap(g_seen);
    }
    FILE* out = std::fopen(path.c_str(), "w");
    if (out == nullptr)
        return -1;
    for (const Record& r : pushed)
        std::fprintf(out, "P %u %u\n", r.point, r.ms);
    for (const Record& r : seen)
        std::fprintf(out, "W %u %.0f %u\n", r.point, static_cast<double>(r.value), r.ms);
    const bool ok = std::fclose(out) == 0;
    return ok ? static_cast<long>(pushed.size() + seen.size()) : -1;
}

void StopValueStreams()
{
    JoinAll();
    std::lock_guard<std::mutex> lock(g_lock);
    g_pushed.clear();
    g_seen.clear();
}

}  // namespace kel::testdrv
