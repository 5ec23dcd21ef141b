// The registry: look-ups by (station, equipment), also while the registry changes, the station
// and equipment status words, point reads of absent things, names, existence, the accessing
// counter and the package of standing alarms with its buffer rule.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "common/event_item.h"
#include "corehub/equip.h"
#include "corehub/equip_registry.h"
#include "support/equip_fixture.h"

using namespace kel::test;

namespace {

// An equipment with no points at station sta, number no; the caller or a RegistryScope takes
// ownership.
CEquip* Bare(uint32_t sta, uint32_t no, const std::string& name = "PUMP")
{
    MemEquipSource none;
    return LoadEquip(MakeEquipRow(sta, no, name), none);
}

}  // namespace

TEST(EquipRegistry, BisectionFindsEveryKeyAndNothingElse)
{
    {
        // The scope keeps EquipArray sorted by (station, number) whatever the insertion order:
        // (1,1), (1,5), (1,9), (1,20), (2,3).
        RegistryScope reg;
        // Added out of order: the scope sorts, (1, 20) before (2, 3).
        for (auto [s, n] : {std::pair{2u, 3u}, {1u, 9u}, {1u, 1u}, {1u, 5u}, {1u, 20u}}) {
            reg.Add(Bare(s, n));
        }
        // EquipArray and _getEquip are read under the read guard.
        EquipReadGuard lock;
        ASSERT_EQ(EquipArray.size(), 5u);
        EXPECT_TRUE(EquipArray[3]->IsEquip(1, 20));
        for (auto [s, n] : {std::pair{1u, 1u}, {1u, 5u}, {1u, 9u}, {2u, 3u}, {1u, 20u}}) {
            CEquip* e = _getEquip(s, n);
            ASSERT_NE(e, nullptr) << s << "/" << n;
            EXPECT_TRUE(e->IsEquip(s, n));
        }
        // Misses between keys, before the first, after the last and with number 0 must all give
        // nullptr, not a neighbour.
        for (auto [s, n] : {std::pair{1u, 6u}, {0u, 9u}, {3u, 0u}, {1u, 0u}, {2u, 4u}}) {
            EXPECT_EQ(_getEquip(s, n), nullptr) << s << "/" << n;
        }
    }
    // A one-element registry checks the bisection's edges: the key's neighbours on both sides must
    // miss.
    RegistryScope one;
    one.Add(Bare(1, 5));
    EquipReadGuard lock;
    EXPECT_NE(_getEquip(1, 5), nullptr);
    EXPECT_EQ(_getEquip(1, 4), nullptr);
    EXPECT_EQ(_getEquip(1, 6), nullptr);
}

// Look-ups remember where they last found an equipment; whatever moves in the registry, a
// look-up must still give the very equipment asked for, or nothing.
TEST(EquipRegistry, LookUpsStayRightWhileTheRegistryMoves)
{
    RegistryScope reg;
    // byNo is the expected answer for each number 1..13; absent numbers must give nullptr.
    std::map<uint32_t, CEquip*> byNo;
    auto expectAll = [&](const char* step) {
        EquipReadGuard lock;
        for (uint32_t no = 1; no <= 13; ++no) {
            auto it = byNo.find(no);
            EXPECT_EQ(_getEquip(1, no), it == byNo.end() ? nullptr : it->second) << step << ": " << no;
        }
    };
    for (uint32_t no = 2; no <= 12; no += 2) {
        byNo[no] = reg.Add(Bare(1, no));
    }
    expectAll("filled");
    // Number 1 sorts first, so every stored position shifts, invalidating any remembered index.
    byNo[1] = reg.Add(Bare(1, 1));  // everything moves one place up
    byNo[7] = reg.Add(Bare(1, 7));
    expectAll("inserted");
    CEquip* gone = nullptr;
    {
        // Removal takes the write guard; _rmvEquip returns the removed pointer without deleting
        // it.
        EquipWriteGuard lock;
        gone = _rmvEquip(1, 4);  // still deleted by the scope
    }
    EXPECT_EQ(gone, byNo[4]);
    byNo.erase(4);
    expectAll("removed");
    // A new object at the old position; the look-up must return it, never the removed pointer.
    byNo[4] = reg.Add(Bare(1, 4));  // a new record where the old one stood
    expectAll("replaced");
}

TEST(EquipRegistry, StatusWordsAndReadsOfAbsentThings)
{
    FakePointClock clock;
    EventCapture events;
    RegistryScope reg;
    MemEquipSource src;
    src.yc.push_back(MakeYC(1, 5));
    CEquip* a = reg.Add(LoadEquip(MakeEquipRow(1, 1), src));
    CEquip* b = reg.Add(Bare(1, 2));
    float v = 50;
    a->UpdateEquipYC(&v, 1);
    b->UpdateEquipStatus(kCommuFail, kCommuMask);
    b->GuardOn("E", "", 0);

    EXPECT_EQ(GetEquipStatus(1, 1), 0u);
    // b's communication failure and guard-off show as 0xA0.
    EXPECT_EQ(GetEquipStatus(1, 2), 0xA0u);
    // An equipment that does not exist reports 8.
    EXPECT_EQ(GetEquipStatus(1, 3), 8u);
    EXPECT_EQ(GetStaStatus(1), 0xA0u) << "communication failure and guard off ORed in";
    // Equipment number 0 asks for the whole station.
    EXPECT_EQ(GetEquipStatus(1, 0), GetStaStatus(1));
    v = 150;
    a->UpdateEquipYC(&v, 1);
    // The YC alarm adds 0x40 and 5 to the station word; the byte form for equipment 1 alone is
    // 0x45.
    EXPECT_EQ(GetStaStatus(1), 0xA0u | 0x40u | 5u);
    EXPECT_EQ(GetEquipStatus_BYTE(1, 1), 0x45);

    float value = -1;
    int state = -1;
    // An absent equipment, an absent YC and an absent YX all return 256 and leave the output
    // untouched.
    EXPECT_EQ(GetYCValue(1, 9, 1, value), 256);
    EXPECT_EQ(GetYCValue(1, 1, 2, value), 256);
    EXPECT_EQ(GetYXStatus(1, 1, 1, state), 256);
    EXPECT_EQ(value, -1);
    EXPECT_EQ(GetYCValue(1, 1, 1, value) & 0x400, 0x400);
    EXPECT_EQ(value, 150);
    EXPECT_EQ(GetEquipCount(1), 2);
    // Looked up by position: index 1 is the second equipment, number 2; index 2 is past the end
    // and gives 0.
    EXPECT_EQ(GetEquipNo(1, 1), 2u);
    EXPECT_EQ(GetEquipNo(1, 2), 0u);
}

TEST(EquipRegistry, NamesExistenceAndAccessCounter)
{
    RegistryScope reg;
    MemEquipSource src;
    YCConfig writable = MakeYC(3);
    // A nonzero set_no marks the YC writable; set_no_d does the same for the YX, as the existence
    // checks below report.
    writable.set_no = 4;
    src.yc.push_back(writable);
    YXConfig yx = MakeYX(2);
    yx.set_no_d = 1;
    src.yx.push_back(yx);
    reg.Add(LoadEquip(MakeEquipRow(1, 1, "ABCD"), src));
    reg.Add(Bare(1, 2, "ABCDE"));

    char buf[5];
    std::memset(buf, 'x', sizeof buf);
    // "ABCD" plus its terminator fills all 5 bytes.
    EXPECT_EQ(GetEquipName(1, 1, buf, 5), 1);
    EXPECT_STREQ(buf, "ABCD");
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(GetEquipName(1, 2, buf, 5), 0) << "a 5-byte name needs 6 bytes";
    EXPECT_EQ(buf[0], 'x');
    EXPECT_EQ(GetEquipName(1, 0, buf, 5), 0);

    int w = -1;
    EXPECT_EQ(YCExist(1, 1, 3, w), 1);
    EXPECT_EQ(w, 1);
    EXPECT_EQ(YXExist(1, 1, 2, w), 1);
    EXPECT_EQ(w, 1);
    w = -1;
    // A YC that does not exist returns 0 and leaves w as it was.
    EXPECT_EQ(YCExist(1, 1, 4, w), 0);
    EXPECT_EQ(w, -1);

    EXPECT_EQ(GetEquipByIndex(2), nullptr);
    // GetEquip counts an access; the one decAccessing below brings it back to none.
    CEquip* e = GetEquip(1, 2);
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(e->isAccessing(0));
    e->decAccessing();
    EXPECT_FALSE(e->isAccessing(0));
}

TEST(EquipRegistry, EventPackageListsStandingAlarmsWithTheBufferRule)
{
    FakePointClock clock;
    EventCapture events;
    RegistryScope reg;
    unsigned char buf[4096];
    unsigned len = sizeof buf;
    MemEquipSource src;
    src.yc.push_back(MakeYC(1, 5));
    CEquip* a = reg.Add(LoadEquip(MakeEquipRow(1, 1), src));
    // With nothing standing, the call returns 0 and does not touch len.
    EXPECT_EQ(GetEventPackage(0xFF, buf, len), 0);
    EXPECT_EQ(len, sizeof buf) << "nothing to report leaves the length";

    float v = 150;
    a->UpdateEquipYC(&v, 1);
    CEquip* b = reg.Add(Bare(1, 2));
    b->UpdateEquipStatus(kCommuFail, kCommuMask);
    // Mask 0x4 still lists the communication failure as E1_2 but leaves out the YC alarm C1_1_1.
    EXPECT_EQ(GetEventPackage(0x4, buf, len), 1) << "the failure is listed whatever the mask";
    std::string onlyFailure(reinterpret_cast<char*>(buf), len);
    EXPECT_NE(onlyFailure.find("\"identify\":\"E1_2\""), std::string::npos) << onlyFailure;
    EXPECT_EQ(onlyFailure.find("C1_1_1"), std::string::npos);

    len = sizeof buf;
    ASSERT_EQ(GetEventPackage(0x2, buf, len), 1);
    std::string text(reinterpret_cast<char*>(buf), len);
    EXPECT_EQ(text.front(), '[');
    EXPECT_NE(text.find("C1_1_1"), std::string::npos);
    // The text is NUL-terminated, and len excludes the terminator.
    EXPECT_EQ(buf[len], '\0');

    unsigned exact = len;
    std::memset(buf, 'x', sizeof buf);
    // With room for the text but not its terminator, the call returns 1, keeps the length and
    // writes nothing.
    EXPECT_EQ(GetEventPackage(0x2, buf, exact), 1);
    EXPECT_EQ(exact, len);
    EXPECT_EQ(buf[0], 'x') << "a buffer exactly as long as the text gets nothing";
    unsigned oneMore = len + 1;
    EXPECT_EQ(GetEventPackage(0x2, buf, oneMore), 1);
    EXPECT_EQ(buf[0], '[');
}
