// Building commands from command records: the value templates with point references, "[V]"
// and "median", literal templates, the mapping of an empty YC template, and the refusals (a
// point that does not exist, a point without a valid value, an expression the parser rejects).
#include <gtest/gtest.h>

#include "common/event_item.h"
#include "corehub/equip.h"
#include "corehub/setparm_record.h"
#include "support/command_fixture.h"
#include "support/equip_fixture.h"

using namespace kel::test;

namespace {

enum class Builder { YC, YX, Record, Number };

class CommandTemplateTest : public ::testing::Test {
protected:
    void TearDown() override { ReleaseEventStore(); }

    // Equipment 1/5: YC 1 (level 2), YC 2, YC 3 (written by record 1), YX 1, YX 2 (driven by
    // records 2 and 3), record 7 of type "E". tmpl goes into the record the builder uses.
    std::unique_ptr<CEquip> Make(Builder b, const std::string& tmpl, bool mapping = false)
    {
        MemEquipSource src;
        src.yc = {MakeYC(1, 2), MakeYC(2), MakeYC(3)};
        src.yc[2].set_no = 1;
        if (mapping) {
            src.yc[2].mapping = true;
            src.yc[2].yc_min = 0;
            src.yc[2].yc_max = 100;
            src.yc[2].physic_min = 0;
            src.yc[2].physic_max = 10;
        }
        src.yx = {MakeYX(1), MakeYX(2)};
        src.yx[1].set_no_r = 2;
        src.yx[1].set_no_d = 3;
        src.setparm = {MakeSetParm(1, 5, 1, "C", "SETYC", "3", b == Builder::YC ? tmpl : ""),
                       MakeSetParm(1, 5, 2, "X", "SETYX", "2", b == Builder::YX ? tmpl : ""),
                       MakeSetParm(1, 5, 3, "X", "SETYX", "2"),
                       MakeSetParm(1, 5, 7, "E", "RESET", "ALL",
                                   b == Builder::Record || b == Builder::Number ? tmpl : "")};
        return std::unique_ptr<CEquip>(LoadEquip(MakeEquipRow(1, 5), src));
    }
    // Valid values: YC 10, 30, 20 and YX 0, 1.
    void Feed(CEquip& e)
    {
        float yc[] = {10, 30, 20};
        e.UpdateEquipYC(yc, 3);
        unsigned char yx[] = {0, 1};
        e.UpdateEquipYX(yx, 2);
        events.Take();
    }
    // Runs the builder; the value sent, or "<refused>".
    static std::string Build(CEquip& e, Builder b, const std::string& requested)
    {
        std::string main, minor, tmpl, out;
        int ok = 0;
        switch (b) {
        case Builder::YC:
            ok = e.GetYCSetParmCmd(3, std::stof(requested), main, minor, tmpl, out);
            break;
        case Builder::YX:
            ok = e.GetYXSetParmCmd(2, static_cast<unsigned>(std::stoul(requested)), main, minor, tmpl, out);
            break;
        case Builder::Record:
            ok = e.GetSetParmCmd(e.GetSetParm(7), requested, main, minor, out);
            break;
        case Builder::Number:
            ok = e.GetSetParmCmd(7, main, minor, out);
            break;
        }
        return ok != 0 ? out : "<refused>";
    }

    FakePointClock pointClock;
    EventCapture events;
    // Nothing is stored: the YX values of Feed would wait for a database.
    ScopedWorkMode mode{CWorkMode::kInitialWord & ~CWorkMode::kEventDump};
};

struct TemplateCase {
    Builder builder;
    std::string tmpl;
    std::string requested;
    std::string sent;
};

TEST_F(CommandTemplateTest, TemplatesGiveTheValueSent)
{
    const TemplateCase cases[] = {
        {Builder::YC, "[V]*2", "12.5", "25.000000"},
        {Builder::YX, "[V]*2", "1", "2"},
        {Builder::YC, "C(3)+1", "0", "21.000000"},
        // Each reference is replaced where it stands: SC(3) is not rewritten by C(3).
        {Builder::YC, "C(3)+SC(3)", "0", "20.000000"},
        {Builder::YC, "SC(3)+C( 3 )*2", "0", "40.000000"},
        {Builder::YC, "median(C(1),C(2),C(3))", "0", "20.000000"},
        {Builder::YX, "X(2)+X(1)*7", "1", "1"},
        {Builder::YX, "[V]*7/2", "1", "3"},  // truncated toward zero
        // Neither a reference nor "[V]": sent as written.
        {Builder::YC, "100", "5", "100"},
        {Builder::YC, "1+2", "5", "1+2"},
        {Builder::Record, "[V]+1", "4", "5.000000"},
        // Empty templates.
        {Builder::YC, "", "12.5", "12.500000"},
        {Builder::YX, "", "1", ""},
        {Builder::Record, "", "on", "on"},
        {Builder::Number, "", "", ""},
        {Builder::Number, "[V]7", "", "7.000000"},  // "[V]" is empty when a command is run by number
    };
    for (const TemplateCase& c : cases) {
        auto e = Make(c.builder, c.tmpl);
        Feed(*e);
        EXPECT_EQ(Build(*e, c.builder, c.requested), c.sent) << "template " << c.tmpl;
        EXPECT_EQ(events.Count(), 0u) << "template " << c.tmpl;
    }
}

TEST_F(CommandTemplateTest, StatusWordReferenceAndMapping)
{
    auto e = Make(Builder::YX, "SX( 2 )");
    Feed(*e);
    int state = 0;
    const uint16_t word = e->GetYX(2, state);
    ASSERT_NE(word & 0x400, 0);  // YX 2 is in alarm: a word worth reading
    EXPECT_EQ(Build(*e, Builder::YX, "1"), std::to_string(word));

    // An empty template of a mapped YC sends the requested physical value in YC units.
    auto mapped = Make(Builder::YC, "", true);
    Feed(*mapped);
    EXPECT_EQ(Build(*mapped, Builder::YC, "2.5"), "25.000000");
    // "[V]" takes the requested value itself, not mapped.
    auto placeholder = Make(Builder::YC, "[V]", true);
    Feed(*placeholder);
    EXPECT_EQ(Build(*placeholder, Builder::YC, "2.5"), "2.500000");
}

TEST_F(CommandTemplateTest, ReferencesWithoutAValueRefuseTheCommandSilently)
{
    // A point that does not exist.
    auto e = Make(Builder::YC, "C(99)+1");
    Feed(*e);
    EXPECT_EQ(Build(*e, Builder::YC, "1"), "<refused>");

    // Before any value arrived YC 1 (level 2) reads 512 and YC 3 (level 3, guarded) 1536:
    // both mean "no valid value", and neither may be computed from.
    for (const char* tmpl : {"C(1)+1", "C(3)+1", "SC(3)"}) {
        auto fresh = Make(Builder::YC, tmpl);
        EXPECT_EQ(Build(*fresh, Builder::YC, "1"), "<refused>") << tmpl;
    }
    EXPECT_EQ(events.Count(), 0u);
}

TEST_F(CommandTemplateTest, RejectedExpressionRaisesOneEventPerBuilder)
{
    struct Rejected {
        Builder builder;
        std::string tmpl;
        std::string identify;
    };
    const Rejected cases[] = {
        {Builder::YC, "C(3)+", "C1_5_3_SETC"},
        {Builder::YX, "[V]+*", "X1_5_2_SETX"},
        {Builder::YX, "[V]/0", "X1_5_2_SETX"},  // no state can be sent for an infinite result
        {Builder::Record, "[V]+", "P1_5_7"},
    };
    for (const Rejected& c : cases) {
        auto e = Make(c.builder, c.tmpl);
        Feed(*e);
        EXPECT_EQ(Build(*e, c.builder, "1"), "<refused>") << c.tmpl;
        std::vector<CapturedEvent> got = events.Take();
        ASSERT_EQ(got.size(), 1u) << c.tmpl;
        EXPECT_EQ(got[0].identify, c.identify);
        EXPECT_EQ(got[0].level, 2u);
        EXPECT_EQ(got[0].scheme, 3u);
        EXPECT_EQ(got[0].source, "");
        EXPECT_FALSE(got[0].text.empty());
    }
}

TEST_F(CommandTemplateTest, BuildersWithoutARecordLeaveTheOutputs)
{
    auto e = Make(Builder::YC, "");
    Feed(*e);
    std::string main = "m", minor = "n", tmpl = "t", out = "o";
    EXPECT_EQ(e->GetYCSetParmCmd(1, 1, main, minor, tmpl, out), 0);  // YC 1 has no command
    EXPECT_EQ(e->GetYXSetParmCmd(1, 1, main, minor, tmpl, out), 0);
    EXPECT_EQ(e->GetYXSetParmCmd(9, 0, main, minor, tmpl, out), 0);
    EXPECT_EQ(e->GetSetParmCmd(8, main, minor, out), 0);
    EXPECT_EQ(e->GetSetParmCmd(nullptr, "x", main, minor, out), 0);
    EXPECT_EQ(main + minor + tmpl + out, "mnto");
    // State 0 uses the state-0 record.
    ASSERT_EQ(e->GetYXSetParmCmd(2, 0, main, minor, tmpl, out), 1);
    EXPECT_EQ(main + "|" + minor, "SETYX|2");
}

TEST_F(CommandTemplateTest, RecordsMatchTheirCommandAndNameItsEventAndItem)
{
    MemEquipSource src;
    src.yc = {MakeYC(1)};
    src.yc[0].set_no = 1;
    src.yx = {MakeYX(1)};
    src.yx[0].set_no_r = 2;
    src.yx[0].set_no_d = 3;
    src.setparm = {MakeSetParm(1, 5, 1, "C", "SETYC", "1", "", true, "设"),
                   MakeSetParm(1, 5, 2, "X", "SETYX", "1", "1", true, "开/关"),
                   MakeSetParm(1, 5, 3, "x", "setyx", "1", "0", true, "开/关"),
                   MakeSetParm(1, 5, 4, "C", "FREE", "", "", true, "调"),
                   MakeSetParm(1, 5, 5, "E", "RESET", "", "", true, "复位")};
    std::unique_ptr<CEquip> e(LoadEquip(MakeEquipRow(1, 5), src));
    const CSetParmRecord* on = e->GetSetParm(2);
    const CSetParmRecord* off = e->GetSetParm(3);
    // The two state commands of one YX differ only by their template.
    EXPECT_TRUE(off->Is("SETYX", "1", "0"));
    EXPECT_FALSE(on->Is("SETYX", "1", "0"));
    EXPECT_TRUE(on->Is("setyx", "1", ""));  // without a template main and minor decide
    EXPECT_EQ(on->GetEventIdentif(e.get()), "P1_5_2");
    EXPECT_EQ(on->GetEventIdentif(nullptr), "P2");

    struct Text {
        uint32_t set;
        std::string value, event, item, expected, kind;
    };
    const Text cases[] = {
        {1, "12.50", "设命令112.50", "设命令1:12.50", "12.50", "C"},
        {2, "5", "开命令2", "开命令2", "1", "X"},
        {3, "0", "关命令3", "关命令3", "0", "X"},
        {4, "", "调命令4", "调命令4", "", ""},  // no point bound, no value: no ":"
        {4, "3", "调命令43", "调命令4:3", "", ""},
        {5, "9", "命令5", "命令5", "", ""},
    };
    for (const Text& c : cases) {
        const CSetParmRecord* r = e->GetSetParm(c.set);
        EXPECT_EQ(r->GetEvent(c.value), c.event) << c.set;
        std::unique_ptr<CSetParmItem> item(r->ComposeSetParmItem(c.value));
        EXPECT_EQ(item->text, c.item) << c.set;
        EXPECT_EQ(item->expected, c.expected) << c.set;
        EXPECT_EQ(item->pointType, c.kind) << c.set;
        EXPECT_EQ(item->reactionTime, 8);
    }
}

}  // namespace
