// The envelope of received datagrams over real UDP: the length floor, the CRC, unknown
// stations, learning the reply endpoint (also from an unknown type) and a datagram longer
// than the receive buffer. Bad datagrams are dropped with their warning and take nothing
// from the mirror.
#include <gtest/gtest.h>

#include "link_bench.h"

namespace farstation_test {
namespace {

using namespace std::chrono_literals;

TEST(Envelope, CheckedBeforeAnythingIsLearnedOrStored)
{
    LinkBench bench;
    farstation::CRemoteStation& st = *bench.station;
    const int other = bench.sim.OpenSocket();
    LogWatch log;

    auto yx = [](uint32_t index, uint32_t state) {
        Json::Value a;
        a["first_index"] = index;
        a["states"] = UIntArray({state});
        return a;
    };
    // A YX value received twice before the table: no bad datagram may take it away.
    bench.Send("yx", yx(5, 1));
    bench.Send("yx", yx(5, 1));
    log.Take();

    struct Case {
        const char* what;
        Json::Value args;         // envelope options and payload of a "raw" datagram
        const char* warning;      // expected in the log, "" for none
        int endpointSocket;       // the simulator socket the station answers afterwards
    };
    auto raw = [](uint32_t type, int socket, Json::Value extra = Json::objectValue) {
        extra["type"] = type;
        extra["socket"] = socket;
        return extra;
    };
    Json::Value len16 = raw(42, other);
    len16["total"] = 16;
    Json::Value len17 = raw(42, 0);
    len17["total"] = 17;
    Json::Value badCrc = raw(42, other);
    badCrc["total"] = 17;
    badCrc["bad_crc"] = true;
    Json::Value unknown = raw(42, other);
    unknown["total"] = 17;
    unknown["sta"] = 99;
    Json::Value move = raw(42, other);
    move["total"] = 17;
    Json::Value tooLong = raw(2, 0);
    tooLong["total"] = 2049;
    Case cases[] = {
        {"16 bytes with a good CRC", len16, "received pack length too small, len=16", 0},
        {"17 bytes", len17, "", 0},
        {"bad CRC from a new port", badCrc, "received pack CRC error, packlen=17", 0},
        {"unknown station from a new port", unknown, "", 0},
        {"type 42 from a new port moves the endpoint", move, "", other},
        // Cut to the 2048-byte buffer, the CRC no longer matches.
        {"2049 bytes", tooLong, "received pack CRC error, packlen=2048", other},
    };
    // The first datagram above (the YX values) already taught the endpoint: socket 0.
    ASSERT_EQ(bench.EndpointSocket(st), 0);
    for (const Case& c : cases) {
        bench.Send("raw", c.args);
        const std::string logged = log.Take();
        if (*c.warning != '\0')
            EXPECT_NE(logged.find(c.warning), std::string::npos) << c.what << "\n" << logged;
        else
            EXPECT_EQ(logged.find("received pack"), std::string::npos) << c.what << "\n" << logged;
        EXPECT_EQ(bench.EndpointSocket(st), c.endpointSocket) << c.what;
    }
    EXPECT_EQ(bench.mng.GetStation(99, false), nullptr);  // a datagram never makes a station
    EXPECT_EQ(bench.mng.StationCount(), 1u);
    uint8_t state = 0;
    EXPECT_TRUE(st.GetYX(5, &state));
    EXPECT_EQ(state, 1);
}

}  // namespace
}  // namespace farstation_test
