// A driver plug-in for the tests of the core's run-time changes (guard, snapshot, reload,
// equipment configuration, crash): it records what the core asks of it, serves the equipment
// it is told to serve, pushes values on request and issues commands up into the core.
//   SetParm "EQUIPCONF" ADD_EQUIP / RMV_EQUIP adds / drops the equipment it serves; every
//     SetParm and lifecycle call is recorded as a line "<main> <minor> <equip> <value>".
//   SetParm "SERVE" value "1,2": the equipment it serves (HasEquip); "YC" / "YX" / "STATUS"
//     with a value list push into the core at once.
//   Talk "log" answers the recorded lines (one per line); "clear" forgets them.
// With RTPROBE_DIR set, it also answers datagrams on 127.0.0.1 (its port is written to
// "$RTPROBE_DIR/<module file name>.port") from Initialize to ReleaseAll, one command a datagram:
//   "YC <equip> 1.5,2"  "YX <equip> 0,1"  "STATUS <equip> 0"  "SERVE 1,2"  "LOG"
//   "GETYC <equip> <count>" / "GETYX <equip> <count>" -> "<status word>:<value> ..." per point
//   "EQSTAT <equip>" -> the low byte of the equipment status word; "NAME <equip>" -> its name
//   "CMD <equip>\t<main>\t<minor>\t<value>" -> UpSetParam type 0 as user "admin"
//   "EVENT <level> <scheme> <text>" -> a station text event (equipment 0) raised now
//   "PUSH <equip> <count>" -> while started, a thread pushes normal YC values of that many points
//   "STREAM <first> <count> <points> <per second>" / "WATCH <first> <count> <points> <period ms>"
//     -> the value streams of probe_value_stream.h; "STREAMDUMP <path>" -> "ok <lines>"
//   With RTPROBE_DIR set, every recorded line is also appended to "$RTPROBE_DIR/<module>.log",
//   which outlives a kill of the daemon.
//   "SEGV" -> a fault on the control thread
// A file name containing "cfgupd" reports that it takes run-time configuration changes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/msg_rtn.h"
#include "common/time_value.h"
#include "driver_kit.h"
#include "probe_value_stream.h"

namespace {

using kel::testdrv::core;
using kel::testdrv::NumberList;
using kel::testdrv::OwnFileName;

std::atomic<unsigned> g_sta{1};
std::mutex g_lock;  // the served set and the log
std::set<unsigned> g_served;
std::vector<std::string> g_log;

std::mutex g_threadLock;  // the threads below start and stop only under it
std::thread g_control;
std::atomic<bool> g_controlStop{false};
std::thread g_pusher;
std::atomic<bool> g_pushStop{false};
std::atomic<unsigned> g_pushEquip{0};
std::atomic<unsigned> g_pushCount{0};

void Record(const std::string& line)
{
    std::lock_guard<std::mutex> lock(g_lock);
    g_log.push_back(line);
    if (const char* dir = std::getenv("RTPROBE_DIR"); dir != nullptr) {
        std::ofstream(std::string(dir) + "/" + OwnFileName() + ".log", std::ios::app) << line << "\n";
    }
}

int Push(const std::string& kind, unsigned equip, const std::string& value)
{
    return kel::testdrv::PushToCore(kind, g_sta, equip, value);
}

void Serve(const std::string& value)
{
    std::vector<double> list = NumberList(value);
    std::lock_guard<std::mutex> lock(g_lock);
    g_served.clear();
    for (double n : list) {
        g_served.insert(static_cast<unsigned>(n));
    }
}

std::string LogText()
{
    std::lock_guard<std::mutex> lock(g_lock);
    std::string text;
    for (const std::string& line : g_log) {
        text += line + "\n";
    }
    return text;
}

// ---- the datagram control ------------------------------------------------------------------

std::string Points(bool yc, unsigned equip, unsigned count)
{
    std::string out;
    for (unsigned n = 1; n <= count; ++n) {
        std::string item;
        if (yc && core.getYC != nullptr) {
            float v = 0;
            int status = core.getYC(g_sta, equip, n, v);
            item = std::to_string(status) + ":" + std::to_string(v);
        } else if (!yc && core.getYX != nullptr) {
            int s = 0;
            int status = core.getYX(g_sta, equip, n, s);
            item = std::to_string(status) + ":" + std::to_string(s);
        }
        out += (out.empty() ? "" : " ") + item;
    }
    return out;
}

std::string Answer(const std::string& request)
{
    std::stringstream in(request);
    std::string verb;
    unsigned equip = 0;
    in >> verb;
    if (verb == "LOG") {
        return LogText();
    }
    if (verb == "STREAMDUMP") {
        std::string path;
        in >> path;
        return "ok " + std::to_string(kel::testdrv::DumpValueStreams(path));
    }
    if (verb == "SERVE") {
        std::string list;
        in >> list;
        Serve(list);
        return "ok";
    }
    if (verb == "SEGV") {
        int* volatile nowhere = nullptr;
        *nowhere = 1;
    }
    if (verb == "CMD") {
        // "CMD <equip>\t<main>\t<minor>\t<value>"
        std::vector<std::string> parts;
        std::stringstream fields(request.substr(4));
        for (std::string f; std::getline(fields, f, '\t');) {
            parts.push_back(f);
        }
        parts.resize(4);
        equip = static_cast<unsigned>(std::strtoul(parts[0].c_str(), nullptr, 10));
        int r = core.upSetParam != nullptr ? core.upSetParam(0, "admin", g_sta, equip, parts[1].c_str(),
                                                             parts[2].c_str(), parts[3].c_str())
                                           : -1;
        return "ok " + std::to_string(r);
    }
    if (verb == "EVENT") {
        unsigned level = 0, scheme = 0;
        in >> level >> scheme;
        std::string text;
        std::getline(in >> std::ws, text);
        CTime now;
        const int r = core.updateEvent != nullptr ? core.updateEvent(g_sta, 0, (level & 7) | (scheme & 31) << 3, &now,
                                                                     text.c_str())
                                                  : -1;
        return "ok " + std::to_string(r);
    }
    in >> equip;
    std::string rest;
    in >> rest;
    if (verb == "YC" || verb == "YX" || verb == "STATUS") {
        return "ok " + std::to_string(Push(verb, equip, rest));
    }
    const unsigned count = static_cast<unsigned>(std::strtoul(rest.c_str(), nullptr, 10));
    if (verb == "GETYC" || verb == "GETYX") {
        return Points(verb == "GETYC", equip, count);
    }
    if (verb == "EQSTAT" && core.statusByte != nullptr) {
        return std::to_string(core.statusByte(g_sta, equip));
    }
    if (verb == "NAME" && core.equipName != nullptr) {
        char name[256] = {};
        return core.equipName(g_sta, equip, name, sizeof name) > 0 ? std::string(name) : std::string();
    }
    if (verb == "STREAM" || verb == "WATCH") {
        unsigned points = 0, rate = 0;
        in >> points >> rate;
        const bool ok = verb == "STREAM" ? kel::testdrv::StartValuePush(g_sta, equip, count, points, rate)
                                         : kel::testdrv::StartValueWatch(g_sta, equip, count, points, rate);
        return ok ? "ok" : "refused";
    }
    if (verb == "PUSH") {
        g_pushCount = count;
        g_pushEquip = equip;
        return "ok";
    }
    return "unknown";
}

void ControlLoop(int fd)
{
    char buf[2048];
    while (!g_controlStop) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) {
            continue;
        }
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        ssize_t n = ::recvfrom(fd, buf, sizeof buf - 1, 0, reinterpret_cast<sockaddr*>(&peer), &len);
        if (n <= 0) {
            continue;
        }
        std::string reply = Answer(std::string(buf, static_cast<size_t>(n)));
        ::sendto(fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&peer), len);
    }
    ::close(fd);
}

void StartControl()
{
    const char* dir = std::getenv("RTPROBE_DIR");
    if (dir == nullptr || g_control.joinable()) {
        return;
    }
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        return;
    }
    const std::string file = std::string(dir) + "/" + OwnFileName() + ".port";
    {
        std::ofstream out(file + ".new");
        out << ntohs(addr.sin_port) << "\n";
    }
    std::rename((file + ".new").c_str(), file.c_str());
    g_controlStop = false;
    g_control = std::thread(ControlLoop, fd);
}

void StopControl()
{
    if (g_control.joinable()) {
        g_controlStop = true;
        g_control.join();
    }
}

// Values of the points of one equipment, one update a millisecond, all inside 0..100.
void PushLoop()
{
    unsigned round = 0;
    while (!g_pushStop) {
        const unsigned equip = g_pushEquip, count = g_pushCount;
        if (equip != 0 && count != 0 && core.updateYC != nullptr) {
            std::vector<float> values(count);
            for (unsigned i = 0; i < count; ++i) {
                values[i] = static_cast<float>(40 + (round + i) % 20);
            }
            core.updateYC(g_sta, equip, values.data(), count);
            ++round;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// ---- driver entries ------------------------------------------------------------------------

int Initialize(unsigned sta, CMsgRtn*)
{
    g_sta = sta;
    Record("Initialize");
    std::lock_guard<std::mutex> lock(g_threadLock);
    StartControl();
    return 0;
}

int Start(CMsgRtn*)
{
    Record("Start");
    std::lock_guard<std::mutex> lock(g_threadLock);
    if (!g_pusher.joinable()) {
        g_pushStop = false;
        g_pusher = std::thread(PushLoop);
    }
    return 0;
}

void StopPusher()
{
    if (g_pusher.joinable()) {
        g_pushStop = true;
        g_pusher.join();
    }
}

int Stop()
{
    Record("Stop");
    kel::testdrv::StopValueStreams();
    std::lock_guard<std::mutex> lock(g_threadLock);
    StopPusher();
    return 0;
}

int ReleaseAll()
{
    Record("ReleaseAll");
    kel::testdrv::StopValueStreams();
    std::lock_guard<std::mutex> lock(g_threadLock);
    StopPusher();
    StopControl();
    return 0;
}

int SetParm(unsigned equip, const char* main, const char* minor, const char* value, CMsgRtn*)
{
    const std::string m = main != nullptr ? main : "";
    const std::string n = minor != nullptr ? minor : "";
    const std::string v = value != nullptr ? value : "";
    if (m == "SERVE") {
        Serve(v);
        return 1;
    }
    if (m == "YC" || m == "YX" || m == "STATUS") {
        return Push(m, equip, v);
    }
    Record(m + " " + n + " " + std::to_string(equip) + " " + v);
    if (m == "EQUIPCONF") {
        std::lock_guard<std::mutex> lock(g_lock);
        if (n == "ADD_EQUIP") {
            g_served.insert(equip);
        } else if (n == "RMV_EQUIP") {
            g_served.erase(equip);
        }
    }
    return 1;
}

int Talk(unsigned, const char* json, kel::TalkReply reply, kel::TalkFail)
{
    const std::string request = json != nullptr ? json : "";
    if (request == "clear") {
        std::lock_guard<std::mutex> lock(g_lock);
        g_log.clear();
    }
    if (reply) {
        reply(request == "log" ? LogText() : std::string());
    }
    return 0;
}

bool HasEquip(unsigned equip)
{
    std::lock_guard<std::mutex> lock(g_lock);
    return g_served.count(equip) != 0;
}

}  // namespace

extern "C" KEL_EXPORT int Dispatch(DispatchRecord* rec)
{
    static const kel::testdrv::DriverEntries entries{&Initialize, &Start,   &Stop,    &SetParm,
                                                     &ReleaseAll, &Talk, &HasEquip};
    const bool updatable = OwnFileName().find("cfgupd") != std::string::npos;
    return kel::testdrv::AnswerDispatch(rec, entries, updatable ? kel::kCapConfigUpdatable : 0u);
}
