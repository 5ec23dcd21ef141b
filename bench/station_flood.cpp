// Remote stations sending YC and YX datagrams as fast as the sender can, or at a set pace:
// the load of the station road (bench/station_road.sh). Written from the station datagram's
// wire format alone (u32 station, u32 type, payload, CRC-16/MODBUS low byte first), sharing
// no code with the driver; tests/peers/station_sim.py is the station peer of the tests and
// announces the stations here, this program only adds the rate python cannot reach.
//
//   station_flood frame                     one YC datagram in hex (checked by station_sim.py)
//   station_flood send PORT SECONDS RATE    flood 127.0.0.1:PORT (RATE datagrams/s, 0 = flat out)
//   station_flood bare SECONDS              flood a recvmmsg loop of its own, nothing parsed
//                                           (a 4 MiB receive buffer, as the driver asks)
// Stations: STATION_FLOOD_STATIONS (default 8) numbered from STATION_FLOOD_FIRST (101), each
// with 256 YC and 256 YX: a round is 4 YC datagrams of 64 values and one YX datagram of 256
// states. Prints "sent N received M seconds S" (received: bare only).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kTypeYc = 2;
constexpr uint32_t kTypeYx = 3;
constexpr unsigned kYcPerStation = 256;
constexpr unsigned kYxPerStation = 256;
constexpr unsigned kYcPerDatagram = 64;
constexpr unsigned kBatch = 32;
constexpr unsigned kSenders = 2;

uint16_t Crc16Modbus(const uint8_t* data, size_t length)
{
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) != 0 ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
    }
    return crc;
}

void PutWord(Bytes& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

Bytes Frame(uint32_t station, uint32_t type, const Bytes& payload)
{
    Bytes out;
    PutWord(out, station);
    PutWord(out, type);
    out.insert(out.end(), payload.begin(), payload.end());
    const uint16_t crc = Crc16Modbus(out.data(), out.size());
    out.push_back(static_cast<uint8_t>(crc & 0xFF));
    out.push_back(static_cast<uint8_t>(crc >> 8));
    return out;
}

// Type 2: byte offset, byte count, float32 values of consecutive YC indices.
Bytes YcFrame(uint32_t station, unsigned first, unsigned count, float base)
{
    Bytes payload;
    PutWord(payload, first * 4);
    PutWord(payload, count * 4);
    for (unsigned i = 0; i < count; ++i) {
        const float v = base + static_cast<float>((first + i) % 7);
        uint32_t bits;
        std::memcpy(&bits, &v, 4);
        PutWord(payload, bits);
    }
    return Frame(station, kTypeYc, payload);
}

// Type 3: first index, count, one state byte per YX.
Bytes YxFrame(uint32_t station, unsigned count, uint8_t state)
{
    Bytes payload;
    PutWord(payload, 0);
    PutWord(payload, count);
    payload.insert(payload.end(), count, state);
    return Frame(station, kTypeYx, payload);
}

unsigned EnvNumber(const char* name, unsigned fallback)
{
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0' ? static_cast<unsigned>(std::strtoul(v, nullptr, 10)) : fallback;
}

// Every station's round, twice with other values, so values change between rounds.
std::vector<Bytes> Datagrams()
{
    const unsigned stations = EnvNumber("STATION_FLOOD_STATIONS", 8);
    const unsigned first = EnvNumber("STATION_FLOOD_FIRST", 101);
    std::vector<Bytes> out;
    for (int variant = 0; variant < 2; ++variant)
        for (unsigned s = 0; s < stations; ++s) {
            for (unsigned i = 0; i < kYcPerStation; i += kYcPerDatagram)
                out.push_back(YcFrame(first + s, i, kYcPerDatagram, variant == 0 ? 20.0f : 21.5f));
            out.push_back(YxFrame(first + s, kYxPerStation, static_cast<uint8_t>(variant)));
        }
    return out;
}

sockaddr_in Loopback(uint16_t port)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return to;
}

// Sends the datagrams in turn to `to` until `end`, `rate` datagrams/s (0: flat out);
// the count sent.
uint64_t Flood(const std::vector<Bytes>& datagrams, sockaddr_in to, Clock::time_point end, double rate)
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return 0;
    std::vector<mmsghdr> msgs(kBatch);
    std::vector<iovec> iov(kBatch);
    uint64_t sent = 0;
    size_t next = 0;
    const Clock::time_point start = Clock::now();
    while (true) {
        const Clock::time_point now = Clock::now();
        if (now >= end)
            break;
        if (rate > 0) {
            const double due = std::chrono::duration<double>(now - start).count() * rate;
            if (static_cast<double>(sent) >= due) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                continue;
            }
        }
        for (unsigned i = 0; i < kBatch; ++i) {
            const Bytes& d = datagrams[next];
            next = (next + 1) % datagrams.size();
            iov[i] = {const_cast<uint8_t*>(d.data()), d.size()};
            msgs[i] = {};
            msgs[i].msg_hdr.msg_name = &to;
            msgs[i].msg_hdr.msg_namelen = sizeof to;
            msgs[i].msg_hdr.msg_iov = &iov[i];
            msgs[i].msg_hdr.msg_iovlen = 1;
        }
        const int n = sendmmsg(fd, msgs.data(), kBatch, 0);
        if (n > 0)
            sent += static_cast<uint64_t>(n);
    }
    close(fd);
    return sent;
}

// kSenders threads flooding `to`; the total sent.
uint64_t FloodAll(const std::vector<Bytes>& datagrams, sockaddr_in to, double seconds, double rate)
{
    const Clock::time_point end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                      std::chrono::duration<double>(seconds));
    std::atomic<uint64_t> total{0};
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < kSenders; ++t)
        threads.emplace_back([&] { total += Flood(datagrams, to, end, rate / kSenders); });
    for (std::thread& t : threads)
        t.join();
    return total;
}

int Bare(const std::vector<Bytes>& datagrams, double seconds)
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in at = Loopback(0);
    socklen_t len = sizeof at;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&at), &len) != 0) {
        std::perror("station_flood: bare socket");
        return 1;
    }
    timeval tick{0, 100000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tick, sizeof tick);
    // The receive buffer the driver's socket asks for, so both lose the same to a pause.
    const int bytes = 4 * 1024 * 1024;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> received{0};
    std::thread loop([&] {
        constexpr unsigned kDepth = 64;
        std::vector<uint8_t> buffers(kDepth * 2048);
        std::vector<iovec> iov(kDepth);
        std::vector<mmsghdr> msgs(kDepth);
        for (unsigned i = 0; i < kDepth; ++i) {
            iov[i] = {buffers.data() + i * 2048, 2048};
            msgs[i] = {};
            msgs[i].msg_hdr.msg_iov = &iov[i];
            msgs[i].msg_hdr.msg_iovlen = 1;
        }
        while (!stop) {
            const int n = recvmmsg(fd, msgs.data(), kDepth, 0, nullptr);
            if (n > 0)
                received += static_cast<uint64_t>(n);
        }
    });
    const uint64_t sent = FloodAll(datagrams, at, seconds, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // what is queued is read
    stop = true;
    loop.join();
    close(fd);
    std::printf("sent %llu received %llu seconds %.3f\n", static_cast<unsigned long long>(sent),
                static_cast<unsigned long long>(received.load()), seconds);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    const std::vector<Bytes> datagrams = Datagrams();
    if (mode == "frame") {
        for (uint8_t b : datagrams[0])
            std::printf("%02x", b);
        std::printf("\n");
        return 0;
    }
    if (mode == "bare" && argc == 3)
        return Bare(datagrams, std::atof(argv[2]));
    if (mode == "send" && argc == 5) {
        const double seconds = std::atof(argv[3]);
        const uint64_t sent = FloodAll(datagrams, Loopback(static_cast<uint16_t>(std::atoi(argv[2]))), seconds,
                                       std::atof(argv[4]));
        std::printf("sent %llu received 0 seconds %.3f\n", static_cast<unsigned long long>(sent), seconds);
        return 0;
    }
    std::fprintf(stderr, "usage: station_flood frame | send PORT SECONDS RATE | bare SECONDS\n");
    return 2;
}
