// The value snapshot without a database: the file's layout and size, a round trip of values,
// alarm flags, states and status words, files that must be refused (changed, one byte short,
// empty, missing) or give nothing (another version), records that do not decode, the strict
// and loose matching by fingerprint, and a write that fails leaving the old file whole. The
// periodic writer (snapshot_saver.h): a write only when the values changed, on its own thread.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <list>
#include <memory>
#include <thread>

#include "common/crc16.h"
#include "corehub/drv_if.h"
#include "corehub/equip.h"
#include "corehub/equip_mem_map.h"
#include "corehub/snapshot_saver.h"
#include "corehub/yc_record.h"
#include "support/equip_fixture.h"
#include "testsupport.h"

using namespace kel::test;
namespace fs = std::filesystem;

namespace {

// Reads the whole file as raw bytes; the tests compare these against encoder output and patch them
// to build damaged files.
std::vector<unsigned char> ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

// Truncates first, so a shorter planted file never keeps the tail of an older one at the same
// path.
void WriteBytes(const std::string& path, const std::vector<unsigned char>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Members are destroyed in reverse order, so the equipment in owned goes before sources and drv.
class Snapshot : public ::testing::Test {
protected:
    // Equipment no with YC 1..yc and YX 1..yx, bound to a driver host, values delivered.
    CEquip* Make(uint32_t no, unsigned yc, unsigned yx, bool bound = true)
    {
        // A std::list keeps earlier elements at their addresses when more are added, so each
        // source handed to LoadEquip stays put for the whole test.
        MemEquipSource& src = sources.emplace_back();
        for (unsigned i = 1; i <= yc; ++i) {
            src.yc.push_back(MakeYC(i));
        }
        for (unsigned i = 1; i <= yx; ++i) {
            src.yx.push_back(MakeYX(i));
        }
        // Station is always 1 here; only the equipment number varies, which is what the strict and
        // loose matching tests rely on.
        CEquip* e = LoadEquip(MakeEquipRow(1, no), src);
        owned.emplace_back(e);
        // Unbound equipment has no driver host; after a restore its communication state reads
        // unknown.
        if (bound) {
            e->AttachDrv(&drv);
        }
        return e;
    }
    // An empty vector skips that update entirely, so an equipment can receive YC without ever
    // receiving YX, as the partial case needs.
    void Deliver(CEquip* e, std::vector<float> yc, std::vector<unsigned char> yx)
    {
        if (!yc.empty()) {
            e->UpdateEquipYC(yc.data(), static_cast<unsigned>(yc.size()));
        }
        if (!yx.empty()) {
            e->UpdateEquipYX(yx.data(), static_cast<unsigned>(yx.size()));
        }
    }
    // Wraps the raw pointer from ConstrEquipMemMap so each snapshot is freed at scope end.
    std::unique_ptr<CEquipMemMapMng> Take(std::vector<CEquip*> list)
    {
        return std::unique_ptr<CEquipMemMapMng>(CEquipMemMapMng::ConstrEquipMemMap(list));
    }
    void TearDown() override { ReleaseEventStore(); }

    FakePointClock clock;
    EventCapture events;
    CDrvIf drv{"libnothing.so"};
    std::list<MemEquipSource> sources;
    std::vector<std::unique_ptr<CEquip>> owned;
    TempDir dir;
};

}  // namespace

TEST_F(Snapshot, FileLayoutAndSize)
{
    CEquip* a = Make(3, 3, 2);
    CEquip* b = Make(4, 0, 0);
    Deliver(a, {1.5f, 50, 120}, {0, 0});
    auto snap = Take({a, b});
    ASSERT_EQ(snap->size(), 2u);
    // Three YC and two YX give 71 bytes against 40 for an equipment with no points, so each point
    // adds to a fixed 40-byte record.
    EXPECT_EQ(snap->at(0).GetBufSize(), 16u + 27 + 4 + 24);
    EXPECT_EQ(snap->at(1).GetBufSize(), 40u);

    const std::string path = dir.file("memmap.bin");
    ASSERT_EQ(snap->WriteFile(path), 1);
    std::vector<unsigned char> bytes = ReadBytes(path);
    // The file is 8 header bytes, then for each record a 4-byte length word and its body, then a
    // 2-byte CRC: 8 + (4+71) + (4+40) + 2 = 129.
    ASSERT_EQ(bytes.size(), 129u);
    // The write goes through path + ".tmp" (the failed-write test blocks exactly that name), and a
    // good write leaves no temporary behind.
    EXPECT_FALSE(fs::exists(path + ".tmp"));
    // Little-endian words: version 2, record count 2, the first record's length 71, then its
    // fingerprint length 16.
    const std::vector<unsigned char> head = {2, 0, 0, 0, 2, 0, 0, 0, 71, 0, 0, 0, 16, 0, 0, 0};
    EXPECT_TRUE(std::equal(head.begin(), head.end(), bytes.begin()));
    EXPECT_EQ(bytes[18], 3) << "the equipment number in the fingerprint";
    EXPECT_EQ(bytes[22], 3) << "the YC count";
    EXPECT_EQ(bytes[24], 2) << "the YX count";
    EXPECT_EQ(bytes[8 + 4 + 4 + 16 + 12], 24) << "the YC length word counts 8 bytes a point";
    // The check runs over the whole file including its trailing CRC.
    EXPECT_TRUE(CheckCRC16(bytes.data(), static_cast<int>(bytes.size())));
}

TEST_F(Snapshot, RoundTripRestoresValuesAlarmsStatesAndStatus)
{
    CEquip* a = Make(3, 3, 2);
    // YX 1 set to 1 and YC 3 at 120 both raise alarms, so the round trip carries alarm flags as
    // well as values.
    Deliver(a, {1.5f, 50, 120}, {1, 0});
    ASSERT_FALSE(a->GetYC(3)->BeNormal());
    const std::string path = dir.file("memmap.bin");
    ASSERT_EQ(Take({a})->WriteFile(path), 1);

    CEquip* fresh = Make(3, 3, 2);
    std::unique_ptr<CEquipMemMapMng> read(CEquipMemMapMng::ReadFile(path));
    ASSERT_NE(read, nullptr);
    // Clears events raised by the deliveries so the count below sees only what the restore raises.
    events.Take();
    EXPECT_EQ(read->RealizeEquipMemMap({fresh}), 1);
    EXPECT_EQ(events.Count(), 0u) << "restoring raises nothing";
    EXPECT_EQ(fresh->GetCommuStat(), kCommuNormal);
    float v = 0;
    EXPECT_EQ(fresh->GetYC(1, v), 0);
    EXPECT_EQ(v, 1.5f);
    EXPECT_EQ(fresh->GetYC(3, v) & 0x400, 0x400) << "the alarm came back";
    EXPECT_EQ(v, 120);
    int s = -1;
    EXPECT_EQ(fresh->GetYX(1, s) & 0x400, 0x400);
    EXPECT_EQ(s, 1);
    EXPECT_EQ(fresh->GetInnerEquipStatus() & kStatusAlarm, kStatusAlarm);
}

TEST_F(Snapshot, CommunicationStatesAndGuardAsTheyComeBack)
{
    CEquip* failed = Make(1, 1, 0);
    Deliver(failed, {50}, {});
    failed->UpdateEquipStatus(kCommuFail, kCommuMask);
    // Only YC is delivered, so its communication comes back unknown, not normal.
    CEquip* partial = Make(2, 1, 1);  // its YC came, its YX never did
    Deliver(partial, {50}, {});
    CEquip* loose = Make(3, 1, 0, false);
    Deliver(loose, {50}, {});
    CEquip* guardOff = Make(4, 1, 0);
    Deliver(guardOff, {50}, {});
    // Called on a bound equipment whose values were already delivered; after restore the fresh
    // copy reports no guard and BeNoGuard.
    guardOff->GuardOn("E", "", 0);
    auto snap = Take({failed, partial, loose, guardOff});

    std::vector<CEquip*> fresh = {Make(1, 1, 0), Make(2, 1, 1), Make(3, 1, 0, false), Make(4, 1, 0)};
    EXPECT_EQ(snap->RealizeEquipMemMap(fresh), 4);
    EXPECT_EQ(fresh[0]->GetCommuStat(), kCommuFail);
    EXPECT_EQ(fresh[1]->GetCommuStat(), kCommuUnknown);
    EXPECT_EQ(fresh[2]->GetCommuStat(), kCommuUnknown) << "no driver host: always unknown";
    EXPECT_FALSE(fresh[3]->IsGuardOn());
    EXPECT_TRUE(fresh[3]->BeNoGuard()) << "a saved guard-off switches the whole equipment off";
}

TEST_F(Snapshot, StrictMatchFirstThenThePointLayoutAlone)
{
    CEquip* seven = Make(7, 2, 0);
    Deliver(seven, {11, 12}, {});
    CEquip* twelve = Make(12, 2, 0);
    Deliver(twelve, {21, 22}, {});
    // both holds records for 7 and 12; onlySeven holds only 7, so renumbered 12 can only find a
    // match by point layout.
    auto both = Take({seven, twelve});
    auto onlySeven = Take({seven});

    float v = 0;
    CEquip* renumbered = Make(12, 2, 0);
    EXPECT_EQ(onlySeven->RealizeEquipMemMap({renumbered}), 1);
    renumbered->GetYC(1, v);
    EXPECT_EQ(v, 11) << "the loose pass: values follow the renumbered equipment";

    CEquip* again = Make(12, 2, 0);
    EXPECT_EQ(both->RealizeEquipMemMap({again}), 1);
    again->GetYC(1, v);
    EXPECT_EQ(v, 21) << "the saved record numbered 12 wins in the strict pass";

    CEquip* otherLayout = Make(12, 3, 0);
    // Three YC cannot match any two-YC record in either pass, so nothing is applied.
    EXPECT_EQ(both->RealizeEquipMemMap({otherLayout}), 0);
}

TEST_F(Snapshot, ChangedPointRowsDecideWhetherValuesStay)
{
    CEquip* before = Make(5, 1, 0);
    Deliver(before, {33}, {});
    auto snap = Take({before});
    struct Case {
        const char* what;
        void (*change)(YCConfig&);
        int applied;
    };
    // Changing the name, main instruction or range stops values from being restored; unit, limit
    // and event text do not.
    const Case cases[] = {
        {"name", [](YCConfig& c) { c.yc_nm = "压力"; }, 0},
        {"main instruction", [](YCConfig& c) { c.main_instruction = "SET"; }, 0},
        {"range", [](YCConfig& c) { c.yc_max = 200; }, 0},
        {"unit", [](YCConfig& c) { c.unit = "kPa"; }, 1},
        {"limit", [](YCConfig& c) { c.val_max = 80; }, 1},
        {"event text", [](YCConfig& c) { c.outmax_evt = "太高"; }, 1},
    };
    // Each case builds a new equipment 5 with one YC row altered, and checks the unchanged
    // snapshot against it.
    for (const Case& c : cases) {
        MemEquipSource& src = sources.emplace_back();
        src.yc.push_back(MakeYC(1));
        c.change(src.yc[0]);
        CEquip* e = LoadEquip(MakeEquipRow(1, 5), src);
        owned.emplace_back(e);
        e->AttachDrv(&drv);
        EXPECT_EQ(snap->RealizeEquipMemMap({e}), c.applied) << c.what;
    }
}

TEST_F(Snapshot, FilesThatAreRefused)
{
    CEquip* a = Make(3, 3, 2);
    Deliver(a, {1, 2, 3}, {0, 0});
    const std::string path = dir.file("memmap.bin");
    ASSERT_EQ(Take({a})->WriteFile(path), 1);
    const std::vector<unsigned char> good = ReadBytes(path);

    std::vector<unsigned char> changed = good;
    // Flipping one bit of the CRC's high byte breaks the checksum.
    changed.back() ^= 0x01;
    std::vector<unsigned char> shortened(good.begin(), good.end() - 1);
    const std::string other = dir.file("other.bin");
    // A changed file, a file one byte short and an empty file are all refused with nullptr, just
    // as a missing file is.
    for (const auto& bytes : {changed, shortened, std::vector<unsigned char>{}}) {
        WriteBytes(other, bytes);
        EXPECT_EQ(CEquipMemMapMng::ReadFile(other), nullptr) << bytes.size();
    }
    EXPECT_EQ(CEquipMemMapMng::ReadFile(dir.file("missing.bin")), nullptr);

    // Another version with a correct CRC: read, but nothing in it.
    std::vector<unsigned char> v3(good.begin(), good.end() - 2);
    v3[0] = 3;
    const uint16_t crc = AccumulateCRC(0xFFFF, v3.data(), static_cast<int>(v3.size()));
    v3.push_back(static_cast<unsigned char>(crc));
    v3.push_back(static_cast<unsigned char>(crc >> 8));
    WriteBytes(other, v3);
    std::unique_ptr<CEquipMemMapMng> empty(CEquipMemMapMng::ReadFile(other));
    ASSERT_NE(empty, nullptr);
    // A valid file of another version is read, but yields no records.
    EXPECT_EQ(empty->size(), 0u);
}

TEST_F(Snapshot, ARecordThatDoesNotDecodeWholeIsSkipped)
{
    CEquip* a = Make(1, 1, 0);
    CEquip* b = Make(2, 2, 1);
    // Records are a (1 YC), b (2 YC, 1 YX) and c (1 YX), so a skipped b leaves c's YX count to
    // tell the records apart.
    CEquip* c = Make(3, 0, 1);
    std::vector<unsigned char> bytes;
    ASSERT_TRUE(Take({a, b, c})->Encode(bytes));
    // The second record's YC length word claims one point more than its bytes hold.
    const size_t second = 8 + 4 + 16 + 9 + 24 + 4;  // record 2 starts here
    // b's YC length word holds 16 for two points; 24 claims three.
    bytes[second + 4 + 16 + 12] = 24;
    // The CRC is rebuilt so the file passes the checksum and the damage is found only while
    // decoding the record.
    bytes.resize(bytes.size() - 2);
    const uint16_t crc = AccumulateCRC(0xFFFF, bytes.data(), static_cast<int>(bytes.size()));
    bytes.push_back(static_cast<unsigned char>(crc));
    bytes.push_back(static_cast<unsigned char>(crc >> 8));
    WriteBytes(dir.file("m.bin"), bytes);
    std::unique_ptr<CEquipMemMapMng> read(CEquipMemMapMng::ReadFile(dir.file("m.bin")));
    ASSERT_NE(read, nullptr);
    ASSERT_EQ(read->size(), 2u);
    EXPECT_EQ(read->at(0).YCCount(), 1u);
    EXPECT_EQ(read->at(1).YXCount(), 1u) << "the record after the bad one is read";
}

// Found by fuzzing: a record that stopped after its length word (or after any part) counted as
// a whole record without a fingerprint, and the next write of the snapshot then failed.
TEST_F(Snapshot, ACutRecordIsSkippedAndALongerFingerprintWritesBackWhole)
{
    std::vector<unsigned char> record;
    {
        std::vector<unsigned char> bytes;
        ASSERT_TRUE(Take({Make(1, 1, 1)})->Encode(bytes));
        // Skips the 8-byte file header and the 2-byte CRC, keeping record length word R and body.
        record.assign(bytes.begin() + 8, bytes.end() - 2);  // length word R and the record
    }
    // Rewrites R from the record's actual size, little-endian, under a header of version 2 with
    // one record, then adds a valid CRC; only the record's inner structure can then be wrong.
    auto file = [&](std::vector<unsigned char> rec) {
        const uint32_t r = static_cast<uint32_t>(rec.size() - 4);
        for (int i = 0; i < 4; ++i)
            rec[i] = static_cast<unsigned char>(r >> (8 * i));
        std::vector<unsigned char> bytes = {2, 0, 0, 0, 1, 0, 0, 0};
        bytes.insert(bytes.end(), rec.begin(), rec.end());
        const uint16_t crc = AccumulateCRC(0xFFFF, bytes.data(), static_cast<int>(bytes.size()));
        bytes.push_back(static_cast<unsigned char>(crc));
        bytes.push_back(static_cast<unsigned char>(crc >> 8));
        WriteBytes(dir.file("m.bin"), bytes);
        return std::unique_ptr<CEquipMemMapMng>(CEquipMemMapMng::ReadFile(dir.file("m.bin")));
    };
    // Cut after the length word, inside and after the fingerprint, after the state words,
    // after the YC values, after the YX count.
    for (size_t keep : {4u, 8u, 12u, 20u, 36u, 45u, 49u}) {
        // keep counts body bytes after R; every cut leaves a readable file with no records.
        auto read = file(std::vector<unsigned char>(record.begin(), record.begin() + 4 + keep));
        ASSERT_NE(read, nullptr) << keep;
        EXPECT_EQ(read->size(), 0u) << "a record cut after " << keep << " bytes";
    }
    // A fingerprint of 20 bytes: matched and kept by its first 16, so the snapshot writes whole.
    std::vector<unsigned char> longer(record.begin(), record.begin() + 8);
    // Offset 4 is the low byte of the fingerprint length word, right after R; 20 needs four extra
    // bytes, supplied as 0xEE after the original 16.
    longer[4] = 20;
    longer.insert(longer.end(), record.begin() + 8, record.begin() + 24);
    longer.insert(longer.end(), {0xEE, 0xEE, 0xEE, 0xEE});
    longer.insert(longer.end(), record.begin() + 24, record.end());
    auto read = file(longer);
    ASSERT_NE(read, nullptr);
    ASSERT_EQ(read->size(), 1u);
    // Only the first 16 fingerprint bytes are kept, so re-encoding gives a standard record and
    // matching still succeeds.
    EXPECT_EQ(read->at(0).Code().size(), 16u);
    std::vector<unsigned char> again;
    EXPECT_TRUE(read->Encode(again));
    EXPECT_EQ(read->RealizeEquipMemMap({Make(1, 1, 1)}), 1);
}

TEST_F(Snapshot, AFailedWriteIsReportedAndKeepsTheOldFile)
{
    CEquip* a = Make(3, 1, 0);
    Deliver(a, {42}, {});
    auto snap = Take({a});
    const std::string path = dir.file("memmap.bin");
    WriteBytes(path, {1, 2, 3});
    // A directory at the temporary name makes creating the new file fail before the old file is
    // touched.
    fs::create_directory(path + ".tmp");  // the new file cannot be made
    EXPECT_EQ(snap->WriteFile(path), 0);
    EXPECT_EQ(ReadBytes(path), (std::vector<unsigned char>{1, 2, 3}));
    EXPECT_EQ(snap->WriteFile(dir.file("no/such/folder/memmap.bin")), 0);

    fs::remove(path + ".tmp");
    EXPECT_EQ(snap->WriteFile(path), 1);
    // One record with a single YC: 8 header + 4 length word + 49 body + 2 CRC = 63.
    EXPECT_EQ(ReadBytes(path).size(), 8u + 4 + 16 + 9 + 24 + 2);
}

TEST_F(Snapshot, ThePeriodicWriterWritesOnlyWhenValuesChanged)
{
    CEquip* a = Make(3, 2, 1);
    Deliver(a, {20, 30}, {0});
    const std::string path = dir.file("memmap.bin");
    std::vector<CEquip*> registry;  // empty until loaded: nothing to save yet
    // An hour-long period keeps the thread out of it; passes are driven by hand. The factory is
    // called at each pass, so changing registry changes what gets saved.
    CSnapshotSaver saver(path, std::chrono::hours(1), [&] {
        return std::unique_ptr<CEquipMemMapMng>(CEquipMemMapMng::ConstrEquipMemMap(registry));
    });
    // No equipment means no snapshot content, so no file is created.
    EXPECT_EQ(saver.SaveIfChanged(), CSnapshotSaver::Pass::Nothing);
    EXPECT_FALSE(fs::exists(path));

    registry = {a};
    EXPECT_EQ(saver.SaveIfChanged(), CSnapshotSaver::Pass::Written);
    std::vector<unsigned char> expected;
    ASSERT_TRUE(Take({a})->Encode(expected));
    // The saver's file is byte for byte what Encode produces, with CRC.
    EXPECT_EQ(ReadBytes(path), expected) << "the file the release would write";
    EXPECT_FALSE(fs::exists(path + ".tmp"));
    EXPECT_EQ(saver.SaveIfChanged(), CSnapshotSaver::Pass::Unchanged);

    Deliver(a, {20, 120}, {0});  // YC 2 goes into alarm
    EXPECT_EQ(saver.SaveIfChanged(), CSnapshotSaver::Pass::Written);
    std::unique_ptr<CEquipMemMapMng> read(CEquipMemMapMng::ReadFile(path));
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->at(0).YCValues()[1], 120);
    EXPECT_EQ(read->at(0).YCAlarms()[1], 1);

    fs::create_directory(path + ".tmp");  // a write that fails is tried again at the next pass
    Deliver(a, {21, 120}, {0});
    // The value 21 never reached the file, so the next pass still sees a change and writes it.
    EXPECT_EQ(saver.SaveIfChanged(), CSnapshotSaver::Pass::Failed);
    fs::remove(path + ".tmp");
    EXPECT_EQ(saver.SaveIfChanged(), CSnapshotSaver::Pass::Written);
}

TEST_F(Snapshot, ThePeriodicWriterRunsOnItsOwnThreadUntilStopped)
{
    CEquip* a = Make(3, 1, 0);
    Deliver(a, {20}, {});
    const std::string path = dir.file("memmap.bin");
    std::atomic<int> passes{0};
    // The 10 ms period lets several passes run quickly; passes counts factory calls, one per pass.
    CSnapshotSaver saver(path, std::chrono::milliseconds(10), [&] {
        ++passes;
        return std::unique_ptr<CEquipMemMapMng>(CEquipMemMapMng::ConstrEquipMemMap({a}));
    });
    saver.Start();
    EXPECT_TRUE(waitFor([&] { return passes >= 3; }, 5s));
    EXPECT_TRUE(fs::exists(path));
    saver.Stop();
    const int stopped = passes;
    // A wait well beyond several periods with the count unchanged shows the thread has stopped.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(passes, stopped);
}
