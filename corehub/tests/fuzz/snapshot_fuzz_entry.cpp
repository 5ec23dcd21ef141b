// The fuzz entry of the value snapshot reader (snapshot_fuzz_entry.h).
#include "snapshot_fuzz_entry.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <list>
#include <memory>
#include <string>

#include "common/crc16.h"
#include "corehub/drv_if.h"
#include "corehub/equip.h"
#include "corehub/equip_mem_map.h"
#include "support/equip_fixture.h"

namespace corehub_test {

namespace {

using kel::test::MemEquipSource;

void Check(bool promise, const char* what)
{
    if (promise)
        return;
    std::fprintf(stderr, "snapshot fuzz entry: %s\n", what);
    std::abort();
}

// What one input needs: the clock and event tap the equipment model reports to (installed
// while the input runs, so nothing else of the process is touched), a driver to bind to, and
// the file the input is written to.
struct Bench {
    kel::test::FakePointClock clock;
    kel::test::EventCapture events;
    CDrvIf drv{"libnothing.so"};
    std::string path = (std::filesystem::temp_directory_path() /
                        ("kel-snapfuzz-" + std::to_string(getpid()) + ".bin")).string();
    ~Bench()
    {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
};

// Fresh equipment: number 3 with 3 YC and 2 YX bound to the driver, number 4 without points,
// number 5 with one of each and unbound.
struct FuzzEquipment {
    explicit FuzzEquipment(Bench& bench) : m_bench(bench)
    {
        Make(3, 3, 2, true);
        Make(4, 0, 0, true);
        Make(5, 1, 1, false);
    }

    Bench& m_bench;
    std::list<MemEquipSource> sources;
    std::vector<std::unique_ptr<CEquip>> owned;

    CEquip* Make(uint32_t no, unsigned yc, unsigned yx, bool bound)
    {
        MemEquipSource& src = sources.emplace_back();
        for (unsigned i = 1; i <= yc; ++i)
            src.yc.push_back(kel::test::MakeYC(i));
        for (unsigned i = 1; i <= yx; ++i)
            src.yx.push_back(kel::test::MakeYX(i));
        CEquip* e = kel::test::LoadEquip(kel::test::MakeEquipRow(1, no), src);
        owned.emplace_back(e);
        if (bound)
            e->AttachDrv(&m_bench.drv);
        return e;
    }
    std::vector<CEquip*> List() const
    {
        std::vector<CEquip*> out;
        for (const auto& e : owned)
            out.push_back(e.get());
        return out;
    }
};

std::unique_ptr<CEquipMemMapMng> ReadBytes(const Bench& bench, const std::vector<unsigned char>& bytes)
{
    {
        std::ofstream out(bench.path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    return std::unique_ptr<CEquipMemMapMng>(CEquipMemMapMng::ReadFile(bench.path));
}

}  // namespace

int FuzzValueSnapshot(const uint8_t* data, size_t size)
{
    std::vector<unsigned char> bytes(data, data + size);
    bytes.resize(size + 2);
    AddCRC(bytes.data(), static_cast<unsigned>(size), false);
    Bench bench;
    const std::unique_ptr<CEquipMemMapMng> read = ReadBytes(bench, bytes);
    if (!read)
        return 0;
    // What was read encodes again, and reads back as the same records.
    std::vector<unsigned char> encoded;
    Check(read->Encode(encoded), "what was read does not encode");
    const std::unique_ptr<CEquipMemMapMng> again = ReadBytes(bench, encoded);
    Check(again != nullptr && again->size() == read->size(), "the encoded records do not read back");
    for (size_t i = 0; i < read->size(); ++i) {
        Check(again->at(i).Code() == read->at(i).Code(), "a fingerprint changed");
        Check(again->at(i).YCCount() == read->at(i).YCCount(), "a YC count changed");
        Check(again->at(i).YXStates() == read->at(i).YXStates(), "YX states changed");
    }
    FuzzEquipment equipment(bench);
    const int applied = read->RealizeEquipMemMap(equipment.List());
    Check(applied >= 0 && applied <= 3, "more applied than equipment");
    // The values as the services read them after a restore.
    for (CEquip* e : equipment.List()) {
        for (uint32_t no = 1; no <= 4; ++no) {
            float v = 0;
            int s = 0;
            e->GetYC(no, v);
            e->GetYX(no, s);
        }
    }
    return 0;
}

std::vector<uint8_t> FuzzSnapshotSeed()
{
    Bench bench;
    FuzzEquipment equipment(bench);
    CEquip* e = equipment.List()[0];
    const float yc[] = {1.5f, 50, 120};
    const unsigned char yx[] = {1, 0};
    e->UpdateEquipYC(yc, 3);
    e->UpdateEquipYX(yx, 2);
    const std::unique_ptr<CEquipMemMapMng> snap(CEquipMemMapMng::ConstrEquipMemMap(equipment.List()));
    std::vector<unsigned char> bytes;
    Check(snap != nullptr && snap->Encode(bytes) && bytes.size() > 2, "no seed");
    bytes.resize(bytes.size() - 2);  // the CRC
    return bytes;
}

}  // namespace corehub_test
