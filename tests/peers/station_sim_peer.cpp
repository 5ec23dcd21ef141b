// Driving the station simulator through its JSON-line protocol (station_sim_peer.h).
#include "station_sim_peer.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace farstation_test {
namespace {

using namespace std::chrono_literals;

// Writes the value with no indentation, so every message is one line with no newline inside it, as
// the line protocol needs: readLine ends a message at the first newline.
std::string Compact(const Json::Value& v)
{
    Json::StreamWriterBuilder b;
    b["indentation"] = "";
    return Json::writeString(b, v);
}

std::vector<std::string> SimArgs(uint32_t sta)
{
    return {KEL_PYTHON3, std::string(KEL_SOURCE_DIR) + "/tests/peers/station_sim.py", "serve",
            "--sta", std::to_string(sta)};
}

}  // namespace

// The first message must be a "ready" event within 20 s; otherwise the constructor throws with the
// child's error output. Its "ports" array fills m_ports, so Port(0) is the socket opened at start.
StationSimPeer::StationSimPeer(uint32_t sta) : m_proc(SimArgs(sta))
{
    std::optional<Json::Value> ready = ReadMessage(20s);
    if (!ready || (*ready)["event"].asString() != "ready")
        throw std::runtime_error("station simulator did not start: " + m_proc.err());
    for (const Json::Value& p : (*ready)["ports"])
        m_ports.push_back(static_cast<uint16_t>(p.asUInt()));
}

// Waits up to 2 s for the simulator to leave, and only when the quit line could be written.
StationSimPeer::~StationSimPeer()
{
    Json::Value quit;
    quit["cmd"] = "quit";
    if (m_proc.write(Compact(quit) + "\n"))
        m_proc.wait(2s);  // else (or still running) the process object ends it
}

// Returns nullopt when no line arrives in time. A line that is not JSON throws, quoting the line.
std::optional<Json::Value> StationSimPeer::ReadMessage(std::chrono::milliseconds timeout)
{
    std::optional<std::string> line = m_proc.readLine(timeout);
    if (!line)
        return std::nullopt;
    Json::Value v;
    Json::CharReaderBuilder b;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(b.newCharReader());
    if (!reader->parse(line->data(), line->data() + line->size(), &v, &errors))
        throw std::runtime_error("station simulator wrote: " + *line);
    return v;
}

// Each command gets a fresh id from m_nextId, and a reply is matched by that id. Events that
// arrive first are queued for NextEvent instead of lost, and messages with another id are skipped.
// Each read waits up to 20 s, so a stream of stray messages can stretch the total wait.
Json::Value StationSimPeer::Call(Json::Value cmd)
{
    const int id = m_nextId++;
    cmd["id"] = id;
    if (!m_proc.write(Compact(cmd) + "\n"))
        throw std::runtime_error("the station simulator takes no input: " + m_proc.err());
    while (true) {
        std::optional<Json::Value> msg = ReadMessage(20s);
        if (!msg)
            throw std::runtime_error("no reply from the station simulator: " + m_proc.err());
        if (msg->isMember("event")) {
            m_events.push_back(*msg);
            continue;
        }
        if ((*msg)["id"].asInt() != id)
            continue;
        // The refusal is recorded as a test failure and also thrown, so the caller never goes on
        // with a missing reply.
        if (!(*msg)["ok"].asBool()) {
            ADD_FAILURE() << "station simulator refused " << Compact(cmd) << ": " << Compact(*msg);
            throw std::runtime_error("station simulator refused a command");
        }
        return *msg;
    }
}

int StationSimPeer::OpenSocket()
{
    Json::Value cmd;
    cmd["cmd"] = "open";
    Json::Value r = Call(cmd);
    // Ports are appended in the order sockets are opened, after those reported at start.
    m_ports.push_back(static_cast<uint16_t>(r["port"].asUInt()));
    return r["socket"].asInt();
}

// args is taken by value, so the caller's object is unchanged; "cmd", "kind" and "to" overwrite
// any members of those names.
int StationSimPeer::Send(const std::string& kind, uint16_t port, Json::Value args)
{
    args["cmd"] = "send";
    args["kind"] = kind;
    args["to"] = port;
    return Call(args)["length"].asInt();
}

// Queued events are handed out first without reading. Otherwise the time left is recomputed before
// each read, so the whole wait stays within timeout: with 500 ms, a reply after 200 ms leaves 300
// ms for the next read. Non-event messages read here are dropped.
std::optional<Json::Value> StationSimPeer::NextEvent(std::chrono::milliseconds timeout)
{
    if (m_events.empty()) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (m_events.empty()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return std::nullopt;
            std::optional<Json::Value> msg = ReadMessage(left);
            if (!msg)
                return std::nullopt;
            if (msg->isMember("event"))
                m_events.push_back(*msg);
        }
    }
    Json::Value e = m_events.front();
    m_events.pop_front();
    return e;
}

Json::Value UIntArray(const std::vector<uint32_t>& values)
{
    Json::Value a(Json::arrayValue);
    for (uint32_t v : values)
        a.append(v);
    return a;
}

// A key given twice keeps its later value.
Json::Value Obj(std::initializer_list<std::pair<const char*, Json::Value>> members)
{
    Json::Value v(Json::objectValue);
    for (const auto& m : members)
        v[m.first] = m.second;
    return v;
}

// An empty list gives an empty array, not a null value.
Json::Value Array(std::initializer_list<Json::Value> items)
{
    Json::Value a(Json::arrayValue);
    for (const Json::Value& i : items)
        a.append(i);
    return a;
}

}  // namespace farstation_test
