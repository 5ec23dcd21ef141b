// The station manager: lookups never create, the 1024-station limit, removal only without
// local equipment, settings read outside the map lock, stations kept alive by whoever holds
// them while datagrams keep arriving on two ports (run under AddressSanitizer too), and the
// admission limits of the queued dispatch.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "communication.h"
#include "link_args.h"
#include "link_bench.h"

namespace farstation_test {
namespace {

using namespace std::chrono_literals;
using farstation::CRemoteStation;
using farstation::CRemoteStationMng;
using farstation::StationSettings;

TEST(StationMng, LookupsCreationLimitAndRemoval)
{
    std::vector<uint32_t> asked;
    CRemoteStationMng mng(9, [&](uint32_t sta) {
        asked.push_back(sta);
        StationSettings s;
        s.stationName = "st" + std::to_string(sta);
        s.maxSilentSec = 30;
        return s;
    });
    EXPECT_EQ(mng.GetStation(5, false), nullptr);
    EXPECT_EQ(mng.StationCount(), 0u);
    auto five = mng.GetStation(5, true);
    ASSERT_NE(five, nullptr);
    EXPECT_EQ(mng.GetStation(5, true), five);
    EXPECT_EQ(asked, std::vector<uint32_t>{5});
    EXPECT_EQ(five->StaNo(), 5u);
    EXPECT_EQ(five->LocalStaNo(), 9u);
    EXPECT_EQ(five->Settings().stationName, "st5");
    EXPECT_EQ(five->Settings().maxSilentSec, 30u);
    EXPECT_EQ(five->Settings().synchrIntervalSec, 300u);  // a default the reader kept

    five->AddLocalEquip();
    EXPECT_FALSE(mng.rmvStationIfNoEquip(5));
    five->ReleaseLocalEquip();
    five->ReleaseLocalEquip();  // never below 0
    EXPECT_EQ(five->LocalEquipCount(), 0u);
    EXPECT_TRUE(mng.rmvStationIfNoEquip(5));
    EXPECT_FALSE(mng.rmvStationIfNoEquip(5));
    EXPECT_EQ(mng.GetStation(5, false), nullptr);

    for (uint32_t sta = 1; sta <= CRemoteStationMng::kMaxStations; ++sta)
        ASSERT_NE(mng.GetStation(sta, true), nullptr) << sta;
    EXPECT_EQ(mng.GetStation(5000, true), nullptr);
    EXPECT_EQ(mng.StationCount(), CRemoteStationMng::kMaxStations);
    std::vector<std::shared_ptr<CRemoteStation>> all = mng.Stations();
    ASSERT_EQ(all.size(), CRemoteStationMng::kMaxStations);
    EXPECT_EQ(all.front()->StaNo(), 1u);  // in station-number order
    EXPECT_EQ(all.back()->StaNo(), CRemoteStationMng::kMaxStations);
}

TEST(StationMng, SettingsAreReadOutsideTheMapLock)
{
    CRemoteStationMng* self = nullptr;
    CRemoteStationMng mng(1, [&](uint32_t sta) {
        // A reader that looks at the map itself would wait for ever under the map's lock.
        EXPECT_EQ(self->GetStation(sta + 1, false), nullptr);
        return StationSettings();
    });
    self = &mng;
    EXPECT_NE(mng.GetStation(1, true), nullptr);
}

TEST(StationMng, StationsRemovedWhileTwoPortsReceiveForThem)
{
    CRemoteStationMng mng;
    auto held = mng.GetStation(7, true);
    farstation::CCommunication a(&mng), b(&mng);
    ASSERT_TRUE(a.Initialize(std::to_string(freeUdpPort()), "", "100/3"));
    ASSERT_TRUE(b.Initialize(std::to_string(freeUdpPort()), "", "100/3"));
    a.StartRcv();
    b.StartRcv();
    std::atomic<bool> stop{false};
    std::thread churn([&] {
        while (!stop) {
            mng.rmvStationIfNoEquip(7);
            mng.GetStation(7, true);
        }
    });
    StationSimPeer sim(7);
    for (int round = 0; round < 5; ++round) {
        for (auto* ch : {&a, &b})
            sim.Call(J({{"cmd", "burst"}, {"to", ch->LocalPort()}, {"sockets", 2}, {"count", 200},
                        {"type", 3}}));
    }
    std::this_thread::sleep_for(100ms);
    stop = true;
    churn.join();
    a.StopRcv();
    b.StopRcv();
    // The station the test held was dropped from the map early on and is still whole.
    EXPECT_NE(mng.GetStation(7, false), held);
    held->RefreshReadBuf();
    EXPECT_EQ(held->StaNo(), 7u);
}

// A datagram as the simulator builds it, caught on a plain socket of the test.
std::vector<uint8_t> Capture(StationSimPeer& sim, const std::string& kind, Json::Value args)
{
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sim.Send(kind, ntohs(a.sin_port), std::move(args));
    std::vector<uint8_t> buf(4096);
    const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
    ::close(fd);
    buf.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return buf;
}

TEST(StationMng, QueuedDispatchKeepsRoomForAcknowledgements)
{
    CRemoteStationMng mng;
    auto st = mng.GetStation(7, true);
    std::atomic<bool> release{false};
    struct Release {
        std::atomic<bool>& flag;
        ~Release() { flag = true; }
    } guard{release};
    // The item's completion blocks its worker, holding the station's queue: every other
    // acknowledgement then waits for that queue too.
    const uint32_t serial = st->AddSetParm(1, "M", "m", "v", [&](bool) {
        while (!release)
            std::this_thread::sleep_for(1ms);
    });
    StationSimPeer sim(7);
    const std::vector<uint8_t> ack = Capture(sim, "ack", J({{"serials", UIntArray({serial})}}));
    const std::vector<uint8_t> yx = Capture(sim, "yx", J({{"first_index", 3}, {"states", UIntArray({1})}}));
    ASSERT_FALSE(ack.empty());
    ASSERT_FALSE(yx.empty());
    const farstation::UdpEndpoint from;
    const size_t workers = std::max<size_t>(4, std::thread::hardware_concurrency());
    for (size_t i = 0; i < workers; ++i)
        ASSERT_EQ(mng.ProcRcvedPack(from, 1, ack.data(), ack.size()), 1);
    ASSERT_TRUE(kel::test::waitFor([&] { return mng.QueuedPacks() == 0; }, 5s));  // all taken

    int taken = 0;
    while (mng.ProcRcvedPack(from, 1, yx.data(), yx.size()) == 1)
        ++taken;
    EXPECT_EQ(taken, 64);  // refused once more than 63 wait
    EXPECT_EQ(mng.ProcRcvedPack(from, 1, yx.data(), 5), 0);  // too short for a type: the same
    while (mng.ProcRcvedPack(from, 1, ack.data(), ack.size()) == 1)
        ++taken;
    EXPECT_EQ(taken, 256);  // acknowledgements up to 255 waiting
    EXPECT_EQ(mng.QueuedPacks(), 256u);

    release = true;
    ASSERT_TRUE(kel::test::waitFor([&] { return mng.QueuedPacks() == 0; }, 10s));
    uint8_t state = 0;
    ASSERT_TRUE(kel::test::waitFor([&] { return st->GetYX(3, &state); }, 5s));
    EXPECT_EQ(state, 1);
    EXPECT_EQ(st->SetParmQueue().Count(), 0u);
}

}  // namespace
}  // namespace farstation_test
