// The fuzz entry of the station link's receive side (station_fuzz_entry.h).
#include "station_fuzz_entry.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "common/crc16.h"
#include "remote_station_mng.h"
#include "station_datagram.h"

namespace farstation_test {

namespace {

using farstation::CRemoteStation;

void Check(bool promise)
{
    if (!promise)
        std::abort();
}

// The read side as the scan pass and the relay use it, over every slot the station announced
// and the values those slots would read.
void WalkReadSide(CRemoteStation& station)
{
    station.RefreshReadBuf();
    const uint32_t slots = std::min(station.RemoteEquipCount(), CRemoteStation::kMaxEquip + 1);
    uint64_t yc = 0;
    uint64_t yx = 0;
    for (uint32_t slot = 0; slot < slots; ++slot) {
        uint8_t status = 0;
        station.GetEquipStat(slot, &status);
        station.EquipYCCountValid(slot);
        station.EquipYXCountValid(slot);
        yc += station.GetEquipYCCount(slot);
        yx += station.GetEquipYXCount(slot);
        uint8_t record[24];
        const int copied = station.GetEquipDistinguishCode(slot, record, sizeof record);
        Check(copied == 0 || copied == 24);
        Check(station.GetEquipDistinguishCode(slot, record, 23) == 0);
    }
    // The first values the announced counts reach, and those around the tables' ends.
    auto indices = [](uint64_t counted, uint32_t size) {
        std::vector<uint32_t> out;
        for (uint64_t i = 0; i < std::min<uint64_t>(counted, 256); ++i)
            out.push_back(static_cast<uint32_t>(i));
        for (uint32_t i = size - 2; i < size + 2; ++i)
            out.push_back(i);
        return out;
    };
    for (uint32_t i : indices(yc, CRemoteStation::kMaxYc)) {
        float value = 0;
        station.GetYC(i, &value);
    }
    for (uint32_t i : indices(yx, CRemoteStation::kMaxYx)) {
        uint8_t state = 0;
        station.GetYX(i, &state);
    }
    uint32_t urgent[CRemoteStation::kMaxUrgentEquip];
    const int dumped = station.DumpUrgentEquip(urgent, CRemoteStation::kMaxUrgentEquip);
    Check(dumped >= 0 && dumped <= static_cast<int>(CRemoteStation::kMaxUrgentEquip));
}

}  // namespace

int FuzzStationDatagrams(const uint8_t* data, size_t size)
{
    // One manager for the process (it runs a worker pool); a fresh mirror for every input.
    static farstation::CRemoteStationMng mng(1);
    const farstation::UdpEndpoint sender(boost::asio::ip::make_address_v4("127.0.0.1"), 5000);
    auto station = mng.GetStation(kFuzzStation, true);
    Check(station != nullptr);
    // Items waiting for an acknowledgement, serials 1 and 2.
    station->AddSetParm(1, "main", "minor", "1", {});
    station->AddSetParm(2, "main", "minor", "2", {});

    mng._ProcRcvedPack(sender, 1830, data, std::min(size, farstation::kReceiveBufferSize));
    std::vector<uint8_t> datagram;
    for (size_t at = 0; at + 2 <= size;) {
        const size_t stated = data[at] | size_t{data[at + 1]} << 8;
        at += 2;
        const size_t n = std::min({stated, size - at, farstation::kReceiveBufferSize - 2});
        datagram.assign(data + at, data + at + n);
        at += n;
        datagram.resize(n + 2);
        AddCRC(datagram.data(), static_cast<unsigned>(n), false);
        // An exact copy: a read past the datagram is a read past its allocation.
        std::unique_ptr<uint8_t[]> exact(new uint8_t[datagram.size()]);
        std::copy(datagram.begin(), datagram.end(), exact.get());
        mng._ProcRcvedPack(sender, 1830, exact.get(), datagram.size());
    }
    WalkReadSide(*station);
    station.reset();
    Check(mng.rmvStationIfNoEquip(kFuzzStation));
    return 0;
}

}  // namespace farstation_test
