// The station link tests' shared pieces (link_bench.h).
#include "link_bench.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "common/module_app.h"
#include "dasm/common/driver_callbacks.h"

namespace farstation_test {

using namespace std::chrono_literals;

// ---- LogWatch ----

LogWatch::LogWatch()
{
    // The logger writes <[LOG] DIR>/<module name>.log; DIR as the test program's settings
    // name it (the configuration without a database puts it beside the build's bin folder).
    std::string name = getApp() != nullptr ? getApp()->GetModuleName() : "farstation_tests";
    std::string dir = getCfgString("LOG", "DIR");
    if (dir.empty())
        dir = std::string(KEL_BIN_DIR) + "/../test-logs";
    m_path = dir + "/" + name + ".log";
    // Reading once here moves m_offset to the current end of the log, so the first Take or Count
    // reports only what was logged after construction.
    Take();
}

std::string LogWatch::Take()
{
    std::ifstream in(m_path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    std::string text = all.str();
    if (text.size() < m_offset)
        m_offset = 0;  // the file was rotated
    std::string fresh = text.substr(m_offset);
    m_offset = text.size();
    return fresh;
}

size_t LogWatch::Count(const std::string& text)
{
    std::string fresh = Take();
    size_t n = 0;
    // Each search restarts one character past the last match, so overlapping matches count: "aa"
    // in "aaaa" gives 3.
    for (size_t at = fresh.find(text); at != std::string::npos; at = fresh.find(text, at + 1))
        ++n;
    return n;
}

// ---- EventRecorder ----

std::mutex EventRecorder::s_mutex;
std::vector<RaisedEvent> EventRecorder::s_events;

EventRecorder::EventRecorder()
{
    // Clears events left in the shared static store by earlier recorders, so Take returns only
    // what arrives while this object lives.
    Take();
    fpUpdateEquipEvent = &EventRecorder::Record;
}

EventRecorder::~EventRecorder()
{
    fpUpdateEquipEvent = nullptr;
}

int EventRecorder::Record(unsigned sta, unsigned equip, unsigned code, CTime*, const char* text)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    // A null text is kept as an empty string so RaisedEvent always holds a valid std::string.
    s_events.push_back({sta, equip, code, text != nullptr ? text : ""});
    return 0;
}

std::vector<RaisedEvent> EventRecorder::Take()
{
    std::lock_guard<std::mutex> lock(s_mutex);
    std::vector<RaisedEvent> out;
    // Swapping leaves the shared store empty, so each recorded event is returned by exactly one
    // Take.
    out.swap(s_events);
    return out;
}

// ---- LinkBench ----

LinkBench::LinkBench(farstation::CRemoteStationMng::SettingsReader reader)
    : mng(1, std::move(reader), clock.fn()),
      station(mng.GetStation(kSta, true)),
      rcv([this](const farstation::UdpEndpoint& sender, uint16_t localPort, const uint8_t* data,
                 size_t length) {
          mng._ProcRcvedPack(sender, localPort, data, length);
          // The count rises only after _ProcRcvedPack has returned, so a waiter that sees it
          // change knows the datagram was fully processed.
          ++handled;
      }),
      sim(kSta)
{
    // Another program may take the free port before we bind it: try a few.
    for (int attempt = 0; attempt < 5 && port == 0; ++attempt) {
        uint16_t candidate = kel::test::freeUdpPort();
        if (rcv.init(candidate))
            port = candidate;
    }
    if (port == 0)
        throw std::runtime_error("cannot bind a UDP port for the bench");
    rcv.Start();
}

LinkBench::~LinkBench()
{
    rcv.Stop();
}

void LinkBench::Send(const std::string& kind, Json::Value args)
{
    // The count is read before sending, so only a handling that happens after this send can
    // satisfy the wait.
    const int before = handled.load();
    sim.Send(kind, port, std::move(args));
    ASSERT_TRUE(kel::test::waitFor([&] { return handled.load() > before; }, 5s))
        << "the datagram of kind " << kind << " was not handled";
}

int LinkBench::EndpointSocket(farstation::CRemoteStation& s)
{
    farstation::UdpEndpoint ep;
    uint16_t local = 0;
    // -1 when the station has not yet learned where to reply.
    if (!s.GetReplyEndpoint(ep, local))
        return -1;
    // Simulator sockets are tried by index; Port throwing out_of_range means there are no more,
    // and the search ends with -2.
    for (int i = 0; i < 8; ++i) {
        try {
            if (sim.Port(i) == ep.port())
                return i;
        } catch (const std::out_of_range&) {
            break;
        }
    }
    return -2;  // an endpoint the simulator does not own
}

}  // namespace farstation_test
