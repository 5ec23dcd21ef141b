// The exchange rules, checked against real plug-in modules built with the shared answer
// helper (probe/): null record and unserved kinds give -1 and touch nothing, an unknown code
// gives 0 with data untouched, absent functions come back null, handed-in functions arrive
// and a repeated hand-in replaces the earlier one.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/module_loader.h"
#include "kel/dispatch_exchange.h"

namespace {

// Stored in data before each call, so finding it unchanged afterwards shows the module wrote
// nothing back.
constexpr std::uint64_t kUntouched = 0x5a5a5a5a5a5a5a5aULL;

// Loads lib<name>.so from the build's testplugins directory and looks up its dispatch symbol.
// SetUp stops the test when that lookup gave null.
struct Module {
    explicit Module(const std::string& name)
        : handle(std::string(KEL_BIN_DIR) + "/testplugins/lib" + name + ".so")
    {
        dispatch = handle.Symbol<DispatchFn>(kel::kSymDispatch);
    }
    // Wraps kind, code and data in a record and copies rec.data back, so the caller sees whatever
    // the module wrote.
    int call(std::int32_t kind, std::uint64_t code, std::uint64_t& data) const
    {
        DispatchRecord rec{kind, code, data};
        int result = dispatch(&rec);
        data = rec.data;
        return result;
    }
    CModuleHandle handle;
    DispatchFn dispatch = nullptr;
};

class Exchange : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The loader's error message explains a missing module or symbol.
        ASSERT_NE(drv.dispatch, nullptr) << drv.handle.Error();
        ASSERT_NE(proc.dispatch, nullptr) << proc.handle.Error();
    }
    Module drv{"probedrv"};
    Module proc{"probeproc"};
};

TEST_F(Exchange, NullRecordAndUnservedKindsAreRefusedUntouched)
{
    // A null record is refused by both modules before anything is read from it.
    EXPECT_EQ(drv.dispatch(nullptr), -1);
    EXPECT_EQ(proc.dispatch(nullptr), -1);

    struct Case {
        const Module* module;
        std::int32_t kind;
    };
    // The processor has no capabilities, so the capability query is just another unserved kind.
    for (const Case& c : {Case{&drv, 1}, Case{&drv, 3}, Case{&drv, -1}, Case{&proc, 1},
                          Case{&proc, kel::kCapability}, Case{&proc, 3}}) {
        std::uint64_t data = kUntouched;
        EXPECT_EQ(c.module->call(c.kind, 1, data), -1) << "kind " << c.kind;
        EXPECT_EQ(data, kUntouched) << "kind " << c.kind;
    }
}

TEST_F(Exchange, CapabilityQueryAnswersTheDriversBits)
{
    std::uint64_t data = kUntouched;
    // The driver answers the capability query with 0 and puts its bits in data. queryCapabilities
    // must give the same bits, 9, and 0 for the processor, which serves no capability kind.
    EXPECT_EQ(drv.call(kel::kCapability, 0, data), 0);
    EXPECT_EQ(data, kel::kCapCurRecSync | kel::kCapConfigUpdatable);
    EXPECT_EQ(kel::queryCapabilities(drv.dispatch), 9u);
    EXPECT_EQ(kel::queryCapabilities(proc.dispatch), 0u);
}

TEST_F(Exchange, UnknownCodeAnswersZeroAndLeavesDataUntouched)
{
    struct Case {
        const Module* module;
        std::uint64_t code;
    };
    // Codes of other tables or of functions the module does not have, and far-off numbers.
    for (const Case& c : {Case{&drv, 0}, Case{&drv, 13}, Case{&drv, 15}, Case{&drv, 28},
                          Case{&drv, 121}, Case{&drv, UINT64_MAX}, Case{&proc, 1},
                          Case{&proc, 2}, Case{&proc, 100}, Case{&proc, 6}}) {
        std::uint64_t data = kUntouched;
        // An unknown code under the exchange kind gives 0, unlike the -1 of an unserved kind, so
        // the two cases can be told apart.
        EXPECT_EQ(c.module->call(kel::kExchange, c.code, data), 0) << "code " << c.code;
        EXPECT_EQ(data, kUntouched) << "code " << c.code;
    }
}

TEST_F(Exchange, FetchGivesProvidedFunctionsAndNullForAbsentOnes)
{
    // fetch gives the module's function or null. The probe driver's Initialize accepts station 1
    // and refuses station 2.
    auto initialize = kel::fetch<kel::DrvCode::Initialize>(drv.dispatch);
    ASSERT_NE(initialize, nullptr);
    EXPECT_EQ(initialize(1, nullptr), 0);
    EXPECT_EQ(initialize(2, nullptr), -1);
    EXPECT_NE(kel::fetch<kel::DrvCode::Stop>(drv.dispatch), nullptr);
    EXPECT_EQ(kel::fetch<kel::DrvCode::Talk>(drv.dispatch), nullptr);
    EXPECT_EQ(kel::fetch<kel::DrvCode::HasEquip>(drv.dispatch), nullptr);
    EXPECT_EQ(kel::fetch<kel::DrvCode::SetParm>(drv.dispatch), nullptr);

    EXPECT_NE(kel::fetch<kel::ProcCode::Initialize>(proc.dispatch), nullptr);
    EXPECT_EQ(kel::fetch<kel::ProcCode::InitializeNoCode>(proc.dispatch), nullptr);
    EXPECT_EQ(kel::fetch<kel::ProcCode::Start>(proc.dispatch), nullptr);
    EXPECT_EQ(kel::fetch<kel::ProcCode::DownPassSetParm>(proc.dispatch), nullptr);
}

// What the plug-ins hand back through the functions handed in.
std::vector<std::string> g_calls;

// Records its arguments and the first value; std::to_string prints a float with six decimals, so
// 1.5 becomes "1.500000".
int firstYC(unsigned sta, unsigned equip, float* values, unsigned count)
{
    g_calls.push_back("first " + std::to_string(sta) + " " + std::to_string(equip) + " " +
                      std::to_string(count) + " " + std::to_string(values[0]));
    return 0;
}

int secondYC(unsigned, unsigned, float*, unsigned)
{
    g_calls.push_back("second");
    return 0;
}

// The text is not NUL-terminated, so len bounds it. The 1 returned here is what the test then
// expects the processor's Initialize to give back.
int upEvent(unsigned toSystem, unsigned char* json, unsigned len)
{
    g_calls.push_back(std::to_string(toSystem) + " " +
                      std::string(reinterpret_cast<const char*>(json), len));
    return 1;
}

TEST_F(Exchange, HandedInFunctionsArriveAndTheLastHandInWins)
{
    g_calls.clear();
    auto start = kel::fetch<kel::DrvCode::Start>(drv.dispatch);
    ASSERT_NE(start, nullptr);
    // Start gives -1 until an UpdateEquipYC function has been handed in. After that it reports
    // values for station 1, equipment 7, two values with the first 1.5.
    EXPECT_EQ(start(nullptr), -1) << "nothing handed in yet";

    EXPECT_EQ(kel::handIn<kel::DrvCode::UpdateEquipYC>(drv.dispatch, &firstYC), 0);
    EXPECT_EQ(start(nullptr), 0);
    EXPECT_EQ(kel::handIn<kel::DrvCode::UpdateEquipYC>(drv.dispatch, &secondYC), 0);
    EXPECT_EQ(start(nullptr), 0);
    // One entry from each function shows the second hand-in replaced the first rather than adding
    // to it.
    EXPECT_EQ(g_calls, (std::vector<std::string>{"first 1 7 2 1.500000", "second"}));

    g_calls.clear();
    auto init = kel::fetch<kel::ProcCode::Initialize>(proc.dispatch);
    ASSERT_NE(init, nullptr);
    EXPECT_EQ(init(1, 42, nullptr), -1) << "nothing handed in yet";
    EXPECT_EQ(kel::handIn<kel::ProcCode::UpEvent>(proc.dispatch, &upEvent), 0);
    // The processor's Initialize sends its identify event through upEvent, passing 42 on as
    // toSystem.
    EXPECT_EQ(init(1, 42, nullptr), 1);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"42 {\"identify\":\"S1\"}"}));
}

}  // namespace
