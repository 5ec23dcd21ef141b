// The event record: identify grammar, flag word, copies and the event JSON both ways.
#include <gtest/gtest.h>

#include <json/json.h>

#include <memory>

#include "common/event_item.h"
#include "common/time_text.h"
#include "test_util.h"

namespace {

// Holds DistillSpot's out-parameters next to its return value, so one table row can check all of
// them.
struct Spot {
    int kind;
    unsigned station, equipment, point;
    char first;
};

Spot Distill(const std::string& identify)
{
    // A fresh item on each call, because an item keeps its first parse (see
    // ParseIsCachedAndAssignmentCarriesItOver).
    CEventItem e;
    e.identify = identify;
    Spot s{};
    s.kind = e.DistillSpot(s.station, s.equipment, s.point, s.first);
    return s;
}

TEST(EventIdentify, DistillSpotTable)
{
    // Kind 1 is S, 2 is E and 3 is C or X. Trailing text after the last expected number gives kind
    // 0, but the numbers read so far stay written, so "S1x" leaves station 1. An empty field reads
    // as 0, as in "X2__7". A suffix after an underscore, as in "S1_12_RLD", is accepted.
    struct Case { const char* id; int kind; unsigned sta, eq, pt; } cases[] = {
        {"S1", 1, 1, 0, 0},        {"S1_12_RLD", 1, 1, 0, 0}, {"S1x", 0, 1, 0, 0},
        {"S", 1, 0, 0, 0},         {"E2_15", 2, 2, 15, 0},   {"E2_15_Comm", 2, 2, 15, 0},
        {"E2", 0, 2, 0, 0},        {"E2_15x", 0, 2, 15, 0},  {"C2_15_3", 3, 2, 15, 3},
        {"X2_15_3", 3, 2, 15, 3},  {"C2_15_3_", 0, 2, 15, 3}, {"C2_15", 0, 2, 15, 0},
        {"X2__7", 3, 2, 0, 7},     {"P1_2_3", 0, 0, 0, 0},   {"", 0, 0, 0, 0},
        {"S4294967297", 1, 1, 0, 0},  // digits wrap in 32 bits
    };
    for (const auto& c : cases) {
        Spot s = Distill(c.id);
        EXPECT_EQ(s.kind, c.kind) << c.id;
        EXPECT_EQ(s.station, c.sta) << c.id;
        EXPECT_EQ(s.equipment, c.eq) << c.id;
        EXPECT_EQ(s.point, c.pt) << c.id;
        // first is the identify's first character even when the kind is 0, and '\0' for "".
        EXPECT_EQ(s.first, c.id[0]) << c.id;
    }
}

TEST(EventIdentify, DistillEventIdentifyTable)
{
    // The result counts the numbers read. Outputs it never reaches keep their earlier values.
    // Unlike DistillSpot, "S1_12_RLD" reads three numbers here, the third as 0.
    struct Case { const char* id; int n; unsigned sta, eq, pt; char first; } cases[] = {
        {"C2_15_3", 3, 2, 15, 3, 'C'},   {"C2__3", 3, 2, 0, 3, 'C'},
        {"S12", 1, 12, 99, 99, 'S'},     {"S1_12_RLD", 3, 1, 12, 0, 'S'},
        {"Sx", 0, 99, 99, 99, 'S'},      {"P1_2_3", 0, 99, 99, 99, '?'},
        {"", 0, 99, 99, 99, '?'},        {"E3_4_", 2, 3, 4, 99, 'E'},
    };
    for (const auto& c : cases) {
        // The sentinels 99 and '?' show which outputs were written. An unknown letter or an empty
        // identify leaves even first untouched.
        unsigned sta = 99, eq = 99, pt = 99;
        char first = '?';
        EXPECT_EQ(DistillEventIdentify(c.id, sta, eq, pt, first), c.n) << c.id;
        EXPECT_EQ(sta, c.sta) << c.id;
        EXPECT_EQ(eq, c.eq) << c.id;
        EXPECT_EQ(pt, c.pt) << c.id;
        EXPECT_EQ(first, c.first) << c.id;
    }
}

TEST(EventIdentify, ParseIsCachedAndAssignmentCarriesItOver)
{
    CEventItem a;
    a.identify = "C2_15_3";
    Spot s{};
    EXPECT_EQ(a.DistillSpot(s.station, s.equipment, s.point, s.first), 3);
    a.identify = "S9";  // changed after parsing: the old parse still answers
    // The first DistillSpot stores its parse, so changing identify later does not change the
    // answer.
    EXPECT_EQ(a.DistillSpot(s.station, s.equipment, s.point, s.first), 3);

    CEventItem b;
    b.identify = "E7_8";
    EXPECT_EQ(b.DistillSpot(s.station, s.equipment, s.point, s.first), 2);
    b = a;  // takes a's cache whole
    EXPECT_EQ(b.DistillSpot(s.station, s.equipment, s.point, s.first), 3);
    EXPECT_EQ(s.point, 3u);
    // NudeEvt drops the stored parse, so the next call reads the new identify.
    b.NudeEvt();
    b.identify = "E7_8";
    EXPECT_EQ(b.DistillSpot(s.station, s.equipment, s.point, s.first), 2);
}

TEST(EventFlags, SettersKeepTheOtherBits)
{
    uint32_t w = 0xFFFFFFFFu;
    // 0x0D keeps only its low 3 bits: 0x0D & 7 = 5.
    CEventItem::SetLevelH(w, 0x0D);  // only the low 3 bits count
    EXPECT_EQ(ExtractMaskedPart(w, EVT_FLAG_LEVEL_H), 5u);
    // With every bit set beforehand, no bit outside the level field may have been cleared.
    EXPECT_EQ(w | EVT_FLAG_LEVEL_H, 0xFFFFFFFFu);
    CEventItem::SetEvtTypeYX(w);
    EXPECT_EQ(w & EVT_FLAG_TYPE, 0x300u);
    CEventItem::SetPhaseEvt(w, 0);
    CEventItem::SetEvtOpen(w, 0);
    CEventItem::SetSysRedundant(w, 0);
    // Each setter rewrites only its own field, so the word stays all ones apart from the zero bits
    // those fields now hold.
    EXPECT_EQ(w, 0x7FFFC3F7u);
    w = 0;
    CEventItem::SetProcSort(w, 0x0F);
    // Only 3 bits are kept: 0x0F becomes 7.
    EXPECT_EQ(GetProcSort(w), 7);

    // A zero mask names no field, so merging changes nothing and extracting gives 0.
    EXPECT_EQ(MergeInMaskedPart(0x12345678u, 0xAB, 0), 0x12345678u);
    EXPECT_EQ(ExtractMaskedPart(0x12345678u, 0), 0u);
    // The value is shifted to the mask's lowest bit and cut to the mask: 0xF << 4 = 0xF0, and 0xF0
    // & 0x30 = 0x30.
    EXPECT_EQ(MergeInMaskedPart(0, 0xF, 0x30), 0x30u);

    CEventItem e;
    e.SetLevelL(2);
    e.SetEvtTypeMeta();
    e.SetEvtOpen(1);
    // Level L 2 sits at bit 5 (0x40), the meta type is 0x700, and open is 0x2000.
    EXPECT_EQ(e.flag, (2u << 5) | 0x700u | 0x2000u);
    EXPECT_TRUE(e.BeEvtTypeMeta());
    EXPECT_FALSE(e.BeEvtTypeYC());
}

TEST(EventFlags, ProcessingMessagesTakeTheirTypeFromTheIdentify)
{
    CEventItem e;
    e.identify = "C2_15_3";
    e.flag = 0;
    EXPECT_FALSE(e.BeEvtTypeYC());  // no type, and not a processing message
    // A flag with only bits 0-1 set marks a processing message, whose type comes from the
    // identify's letter: C counts as YC.
    e.flag = 2;
    EXPECT_TRUE(e.BeNetEventProcMsg());
    EXPECT_TRUE(e.BeEvtTypeYC());
    EXPECT_FALSE(e.BeEvtTypeYX());
    EXPECT_FALSE(e.BeEvtTypeEquip());
    e.flag = 2 | 0x100;  // more than bits 0-1: its own type counts
    EXPECT_FALSE(e.BeNetEventProcMsg());
    EXPECT_TRUE(e.BeEvtTypeEquip());
    EXPECT_FALSE(e.BeEvtTypeYC());
}

TEST(EventRecord, CopiesOwnTheirCommandsAndSelfAssignmentIsSafe)
{
    CEventItem a;
    // The default constructor starts level and alarmscheme at 1 and sets confirmtime equal to
    // time.
    EXPECT_EQ(a.level, 1);
    EXPECT_EQ(a.alarmscheme, 1u);
    EXPECT_EQ(a.confirmtime, a.time);
    EXPECT_EQ(a.AddSetParm(new CSetParmItem("open", "1", 1, 2, 3, "X", nullptr, 5)), 0u);
    // A null command is not stored, so the next one still gets index 1.
    EXPECT_EQ(a.AddSetParm(nullptr), 0u);
    EXPECT_EQ(a.AddSetParm(new CSetParmItem()), 1u);
    // A default-built command has reactionTime 8.
    EXPECT_EQ(a.GetSetParm(1)->reactionTime, 8);
    EXPECT_EQ(a.GetSetParm(2), nullptr);
    a.sound = "bell.wav";
    a.extra = -3;

    CEventItem b(a);
    CEventItem c(&a);
    CEventItem d;
    d = a;
    // The copy constructor, the constructor taking a pointer and assignment each give the copy its
    // own command objects.
    for (CEventItem* copy : {&b, &c, &d}) {
        ASSERT_EQ(copy->GetParmCount(), 2u);
        EXPECT_NE(copy->GetSetParm(0), a.GetSetParm(0));  // a deep copy
        EXPECT_EQ(copy->GetSetParm(0)->text, "open");
        EXPECT_EQ(copy->GetSetParm(0)->picture, "");
        EXPECT_EQ(copy->sound, "bell.wav");
        EXPECT_EQ(copy->extra, -3);
    }
    CEventItem& self = a;
    // Assigning an item to itself keeps its commands intact.
    a = self;
    ASSERT_EQ(a.GetParmCount(), 2u);
    EXPECT_EQ(a.GetSetParm(0)->expected, "1");

    // Building from a null pointer gives level 0 and alarmscheme 0, unlike the default
    // constructor.
    CEventItem nude(static_cast<const CEventItem*>(nullptr));
    EXPECT_EQ(nude.level, 0);
    EXPECT_EQ(nude.alarmscheme, 0u);
    a.NudeEvt();
    EXPECT_EQ(a.GetParmCount(), 2u);  // NudeEvt leaves the commands
    EXPECT_EQ(a.sound, "");
}

TEST(EventJson, RoundTripKeepsTheTwelveMembers)
{
    ScopedTZ zone("Asia/Shanghai");
    CEventItem e;
    e.identify = "X1_2_3";
    e.level = 200;
    e.alarmscheme = 0x80000001u;
    e.time = CTime(std::chrono::system_clock::time_point(std::chrono::milliseconds(1700000000700)));
    e.event = "门禁打开 {\"quoted\"} 50%";
    e.scene = "scene";
    e.proc = "check";
    e.confirm = 1;
    e.confirmtime = CTimeFromStr("2024-02-03 04:05:06");
    e.handling = "h";
    e.handlingdesc = "hd";
    e.flag = 0x80002314u;
    e.sound = "not sent";
    e.AddSetParm(new CSetParmItem());

    Json::Value v = e.toJson();
    // sound and the commands are not among the twelve members written.
    EXPECT_EQ(v.getMemberNames().size(), 12u);
    // The time is written in local time with slashes: 1700000000 s is 2023-11-14 22:13:20 UTC,
    // which is 06:13:20 the next day at UTC+8.
    EXPECT_EQ(v["time"].asString(), "2023/11/15 06:13:20");
    std::string text = e.toJsonText();
    EXPECT_EQ(text.find('\n'), std::string::npos);
    // The text is compact: no line breaks and no space after a colon.
    EXPECT_EQ(text.find(": "), std::string::npos);

    std::unique_ptr<CEventItem> back(CEventItem::fromJson(text));
    ASSERT_NE(back, nullptr);
    // Reading back gives the same twelve members. Time keeps whole seconds, and the commands and
    // sound are not restored.
    EXPECT_EQ(back->toJson(), v);
    EXPECT_EQ(back->time.GetTime(), 1700000000);  // the fraction is lost
    EXPECT_EQ(back->GetParmCount(), 0u);
    EXPECT_EQ(back->sound, "");
}

TEST(EventJson, ReaderRefusesMissingOrMistypedMembers)
{
    // identify, event, time, level and flag are required. A missing one, or one with the wrong
    // JSON type, a negative or fractional level, or a flag above 32 bits refuses the whole text,
    // as does text that is null, empty, not JSON or not an object.
    const char* refused[] = {
        nullptr,
        "",
        "{",
        "[1,2]",
        "\"text\"",
        R"({"identify":"S1","event":"e","level":1,"flag":0})",                     // no time
        R"({"identify":"S1","event":"e","time":"2024-1-1","level":-1,"flag":0})",
        R"({"identify":"S1","event":"e","time":"2024-1-1","level":1.5,"flag":0})",
        R"({"identify":"S1","event":"e","time":"2024-1-1","level":1,"flag":"0"})",
        R"({"identify":1,"event":"e","time":"2024-1-1","level":1,"flag":0})",
        R"({"identify":"S1","event":null,"time":"2024-1-1","level":1,"flag":0})",
        R"({"identify":"S1","event":"e","time":20240101,"level":1,"flag":0})",
        R"({"identify":"S1","event":"e","time":"2024-1-1","level":1,"flag":4294967296})",
    };
    for (const char* text : refused) {
        std::unique_ptr<CEventItem> e(CEventItem::fromJson(text));
        EXPECT_EQ(e, nullptr) << (text != nullptr ? text : "null");
    }
}

TEST(EventJson, ReaderTakesOptionalMembersOnlyWithTheirTypes)
{
    ScopedTZ zone("Europe/Berlin");
    std::unique_ptr<CEventItem> e(CEventItem::fromJson(
        R"({"identify":"S1","event":"e","time":"2023-02-30 10:00:00","level":300,"flag":7,)"
        R"("confirm":true,"alarmscheme":"5","proc":3,"scene":"s","confirmtime":"never",)"
        R"("handling":"h","unknown":1})"));
    ASSERT_NE(e, nullptr);
    // level keeps 8 bits: 300 - 256 = 44.
    EXPECT_EQ(e->level, 44);
    // The nonexistent 30 February rolls over into March, two days on.
    EXPECT_EQ(TimeToStr(e->time), "2023-03-02 10:00:00");
    EXPECT_EQ(e->confirm, 1);
    // alarmscheme and proc are skipped when mistyped, and the unknown member is ignored.
    EXPECT_EQ(e->alarmscheme, 1u);  // wrong type: default kept
    EXPECT_EQ(e->proc, "");
    EXPECT_EQ(e->scene, "s");
    // confirmtime text that cannot be read becomes 2000-01-01 00:00:00 rather than refusing the
    // event.
    EXPECT_EQ(TimeToStr(e->confirmtime), "2000-01-01 00:00:00");
    EXPECT_EQ(e->handling, "h");

    std::unique_ptr<CEventItem> f(CEventItem::fromJson(
        R"({"identify":"S1","event":"e","time":"garbage","level":1,"flag":0,"confirm":2})"));
    ASSERT_NE(f, nullptr);
    // A time that is a string but cannot be read falls back to 2000-01-01 00:00:00; only a missing
    // or non-string time is refused.
    EXPECT_EQ(TimeToStr(f->time), "2000-01-01 00:00:00");
    // A numeric confirm is taken as it stands.
    EXPECT_EQ(f->confirm, 2);
}

}  // namespace
