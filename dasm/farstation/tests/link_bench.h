// What the station link's tests share: a clock the test moves by hand, a free UDP port, a
// view of the new lines of the test program's log, a recorder of the events the stations
// raise through the core's event function, and LinkBench: a station manager whose
// dispatcher receives on a real UDP port (counting what it handled) and a station simulator
// that sends to it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "link_clock.h"
#include "rcv_processor.h"
#include "remote_station_mng.h"
#include "station_sim_peer.h"

class CTime;

namespace farstation_test {

using farstation::SteadyTime;

class ManualClock {
public:
    farstation::SteadyClock fn()
    {
        return [this] { return Now(); };
    }
    SteadyTime Now() const { return m_base + std::chrono::milliseconds(m_ms.load()); }
    void Advance(int64_t ms) { m_ms += ms; }

private:
    const SteadyTime m_base = std::chrono::steady_clock::now();
    std::atomic<int64_t> m_ms{0};
};

// A UDP port that nothing on this machine had bound a moment ago (testsupport.h).
using kel::test::freeUdpPort;

// The lines the test program logged since construction (or the last Take).
class LogWatch {
public:
    LogWatch();
    // Everything new since the last call.
    std::string Take();
    // Number of times text occurs in what is new; consumes it.
    size_t Count(const std::string& text);

private:
    std::string m_path;
    size_t m_offset = 0;
};

struct RaisedEvent {
    unsigned sta = 0;
    unsigned equip = 0;
    unsigned code = 0;
    std::string text;
};

// Records what reaches fpUpdateEquipEvent while an object lives (one at a time).
class EventRecorder {
public:
    EventRecorder();
    ~EventRecorder();
    std::vector<RaisedEvent> Take();

private:
    static int Record(unsigned sta, unsigned equip, unsigned code, CTime* time, const char* text);
    static std::mutex s_mutex;
    static std::vector<RaisedEvent> s_events;
};

// A manager (local station 1, the hand-moved clock) receiving on a free port, and a
// simulated station 7 that the manager knows (with the reader's settings; the defaults for
// none).
class LinkBench {
public:
    static constexpr uint32_t kSta = 7;

    explicit LinkBench(farstation::CRemoteStationMng::SettingsReader reader = {});
    ~LinkBench();

    // Sends one datagram from the simulator to the bench's port and waits until the
    // dispatcher has handled it.
    void Send(const std::string& kind, Json::Value args = Json::objectValue);
    // The simulator's socket whose port the station learned as reply endpoint; -1 for none.
    int EndpointSocket(farstation::CRemoteStation& station);

    ManualClock clock;
    farstation::CRemoteStationMng mng;
    std::shared_ptr<farstation::CRemoteStation> station;
    std::atomic<int> handled{0};
    farstation::CRcvProcessor rcv;
    uint16_t port = 0;
    StationSimPeer sim;
};

}  // namespace farstation_test
