// The status-report processor's pieces that need neither database nor core: how a command
// splits into verb and mask, and the fixed-width fields that never cut a character in half.
#include <gtest/gtest.h>

#include <string>

#include "real_time_mng.h"

namespace briefcast {
namespace {

TEST(ReportCommand, VerbAndMask)
{
    struct Case {
        const char* cmd;
        const char* verb;
        long mask;
    } cases[] = {
        {"PRINT", "PRINT", 0},       {"PRINT(3)", "PRINT", 3},   {"PRINT(0)", "PRINT", 0},
        {"PRINT()", "PRINT", 0},     {"PRINT(x)", "PRINT", 0},   {"PRINT(12abc)", "PRINT", 12},
        {"PRINT(", "PRINT(", 0},     {"PRINT (3)", "PRINT ", 3}, {"SMS(8)", "SMS", 8},
        {"PRINT(3", "PRINT", 0},     // the last character is dropped, whatever it is
        {"PRINT(34", "PRINT", 3},    {"(5)", "", 5},             {"", "", 0},
    };
    for (const Case& c : cases) {
        const ReportCommand got = SplitReportCommand(c.cmd);
        EXPECT_EQ(got.verb, c.verb) << c.cmd;
        EXPECT_EQ(got.mask, c.mask) << c.cmd;
    }
}

TEST(ReportText, FieldsAreCutAtACharacterAndPadded)
{
    EXPECT_EQ(PadCut("abc", 48, 50), "abc" + std::string(47, ' '));
    EXPECT_EQ(PadCut(std::string(60, 'x'), 48, 50), std::string(48, 'x') + "  ");
    // 47 ASCII bytes and a three-byte character: the character does not fit in 48 bytes.
    const std::string name = std::string(47, 'a') + "温度";
    EXPECT_EQ(PadCut(name, 48, 50), std::string(47, 'a') + "   ");
    // Sixteen three-byte characters: 48 bytes exactly fit; one byte more of room changes nothing.
    std::string wide;
    for (int i = 0; i < 17; ++i)
        wide += "测";
    const std::string cut = PadCut(wide, 48, 50);
    EXPECT_EQ(cut.substr(0, 48), wide.substr(0, 48));
    EXPECT_EQ(cut.size(), 50u);
    // Mixed widths: 2 + 3 + 4 byte characters cut at 16 bytes keep only whole characters.
    const std::string mixed = "é温😀é温😀é温😀";  // 9 bytes a group
    EXPECT_EQ(PadCut(mixed, 16, 18), "é温😀é温" + std::string(4, ' '));
    EXPECT_EQ(PadCut("", 16, 18), std::string(18, ' '));
}

}  // namespace
}  // namespace briefcast
