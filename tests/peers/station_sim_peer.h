// The station simulator (tests/peers/station_sim.py serve) as a test sees it: a child
// process driven by JSON lines. Call sends one command and returns its reply, keeping the
// datagrams the station reported meanwhile; NextEvent hands those out in order.
#pragma once

#include <json/json.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "testsupport.h"

namespace farstation_test {

class StationSimPeer {
public:
    explicit StationSimPeer(uint32_t sta);
    ~StationSimPeer();

    // The local port of the station's socket (0 is opened at start).
    uint16_t Port(int socket = 0) const { return m_ports.at(static_cast<size_t>(socket)); }
    // A further socket; its index.
    int OpenSocket();

    // The reply of one command (fails the test and throws on an error reply or none).
    Json::Value Call(Json::Value cmd);
    // One datagram of `kind` (see station_sim.py) to `port`; args carry the builder's
    // arguments and the envelope options. The datagram's length.
    int Send(const std::string& kind, uint16_t port, Json::Value args = Json::objectValue);
    // The next datagram the station received (a "setparm" or "bad" event), or none in time.
    std::optional<Json::Value> NextEvent(std::chrono::milliseconds timeout);

private:
    std::optional<Json::Value> ReadMessage(std::chrono::milliseconds timeout);

    kel::test::LiveProcess m_proc;
    std::vector<uint16_t> m_ports;
    std::deque<Json::Value> m_events;
    int m_nextId = 1;
};

// A JSON array of unsigned numbers, for the simulator's arguments.
Json::Value UIntArray(const std::vector<uint32_t>& values);
// A JSON object and a JSON array written in place, for the simulator's arguments:
// Obj({{"first_index", 0}, {"values", Array({40.0, 20.0})}}).
Json::Value Obj(std::initializer_list<std::pair<const char*, Json::Value>> members);
Json::Value Array(std::initializer_list<Json::Value> items);

}  // namespace farstation_test
