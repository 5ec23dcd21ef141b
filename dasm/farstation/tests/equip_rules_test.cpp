// The driver's rules that need no database: which change lists rebuild an equipment, names
// without the station's prefix, the point records' mapping and inversion, the option's debug
// switch, the equipment statements per dialect, a channel's period and socket from its time
// parameter (a busy port included) and the scan tick, the station's comparison flags through
// their round reset, and the forced-synchronisation request with the printable settings.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "communication.h"
#include "equip.h"
#include "equip_keys.h"
#include "equip_load.h"
#include "link_args.h"
#include "link_bench.h"
#include "point_record.h"

namespace farstation_test {
namespace {

using farstation::CCommunication;
using farstation::CEquipBase;
using farstation::CRemoteStation;

// configRelated reads a JSON change list and says whether it touches something that rebuilds the
// equipment. The cases show names, event texts, val_trait and attrib count, and so does an entry
// with no "update". Units, precision, wave files, pictures, addresses and null values do not
// count. The mixed list shows that one counting entry is enough. An empty array, a lone object and
// text that is not JSON all give false.
TEST(EquipRules, ChangeListsThatRebuildTheEquipment)
{
    const std::pair<const char*, bool> cases[] = {
        {R"([{"equip_no":3,"yc_no":1,"update":{"yc_nm":"x"}}])", true},
        {R"([{"equip_no":3,"yc_no":1,"update":{"unit":"V","precision":0.1}}])", false},
        {R"([{"equip_no":3,"yx_no":2,"update":{"evt_01":"x"}}])", true},
        {R"([{"equip_no":3,"yx_no":2,"update":{"wave_file":"a.wav"}}])", false},
        {R"([{"equip_no":3,"update":{"val_trait":1}}])", true},
        {R"([{"equip_no":3,"update":{"related_pic":"a.png","local_addr":"6001"}}])", false},
        {R"([{"equip_no":3,"update":{"equip_nm":null}}])", false},  // null is no change
        {R"([{"equip_no":3}])", true},                               // no update: always
        {R"([{"equip_no":3,"update":{"bms_area":""}},{"equip_no":3,"update":{"attrib":2}}])", true},
        {"[]", false},
        {R"({"equip_no":3,"update":{"val_trait":1}})", false},  // no array
        {"not json", false},
    };
    for (const auto& [list, related] : cases)
        EXPECT_EQ(CEquipBase::configRelated(list), related) << list;
}

// WipeOffSuffix drops the prefix only when the name starts with it. A name equal to the prefix
// becomes empty, and an empty prefix leaves the name as it is. NameKey therefore gives the same
// key for a prefixed name with its prefix as for the bare name with none.
TEST(EquipRules, PrefixMappingInversionAndDefaults)
{
    using farstation::WipeOffSuffix;
    EXPECT_EQ(WipeOffSuffix("S1_Pump", "S1_"), "Pump");
    EXPECT_EQ(WipeOffSuffix("S1_", "S1_"), "");
    EXPECT_EQ(WipeOffSuffix("Pump", "S1_"), "Pump");
    EXPECT_EQ(WipeOffSuffix("S1_Pump", ""), "S1_Pump");
    EXPECT_EQ(farstation::NameKey("S1_Pump", "S1_"), farstation::NameKey("Pump", ""));

    farstation::CYCRcord yc(1);
    // With the first argument 1, the span 0..100 maps linearly onto 0..10, so 50 becomes 5.
    yc.SetMapping(1, 0, 100, 0, 10);
    EXPECT_FLOAT_EQ(yc.YCToPhysic(50), 5);
    // Equal raw bounds (20, 20) leave no span to divide by, so the value passes through unchanged.
    yc.SetMapping(1, 20, 20, 0, 10);  // no raw range: unmapped
    EXPECT_FLOAT_EQ(yc.YCToPhysic(50), 50);
    // A first argument of 0 turns the mapping off even with a valid span.
    yc.SetMapping(0, 0, 100, 0, 10);
    EXPECT_FLOAT_EQ(yc.YCToPhysic(50), 50);
    // With the last argument 0, the default value is the midpoint of the alarm limits 10 and 30,
    // which is 20.
    yc.SetAlarmValue(30, 10, 0);
    EXPECT_FLOAT_EQ(yc.DefaultVal(), 20);
    yc.SetAlarmValue(30, 10, 1);
    EXPECT_FLOAT_EQ(yc.DefaultVal(), 50);
    // The mirror index comes from the leading digits of the minor instruction: "12x" gives 12, and
    // "x", which has no digits, gives 0.
    yc.SetInstruction("7", "12x");
    EXPECT_EQ(yc.MirrorIndex(), 12u);
    yc.SetInstruction("7", "x");
    EXPECT_EQ(yc.MirrorIndex(), 0u);

    // A second constructor argument of 1 inverts the state: the inverted record turns 0 into 1 and
    // 2 into 0, while the plain one passes 1 through.
    farstation::CYXRcord plain(1, 0), inverted(2, 1);
    EXPECT_EQ(plain.YXToPhysic(1), 1);
    EXPECT_EQ(inverted.YXToPhysic(0), 1);
    EXPECT_EQ(inverted.YXToPhysic(2), 0);

    // Only a JSON object whose "debug" member is the boolean true switches debugging on. The
    // string "true", the number 1, broken JSON, empty text and an array all leave it off.
    EXPECT_TRUE(farstation::CEquip::OptionDebug(R"({"debug":true})"));
    for (const char* option : {R"({"debug":"true"})", R"({"debug":1})", "not json", "", "[true]"})
        EXPECT_FALSE(farstation::CEquip::OptionDebug(option)) << option;
}

TEST(EquipRules, EquipmentStatementsPerDialect)
{
    using farstation::ChooseEquipDialect;
    using farstation::EquipDialect;
    // Either of the first two flags picks MySQL and either of the last two picks Gauss. With no
    // flag set, the choice falls back to Postgres.
    EXPECT_EQ(ChooseEquipDialect(true, false, false, false), EquipDialect::MySQL);
    EXPECT_EQ(ChooseEquipDialect(false, true, false, false), EquipDialect::MySQL);
    EXPECT_EQ(ChooseEquipDialect(false, false, true, false), EquipDialect::Gauss);
    EXPECT_EQ(ChooseEquipDialect(false, false, false, true), EquipDialect::Gauss);
    EXPECT_EQ(ChooseEquipDialect(false, false, false, false), EquipDialect::Postgres);

    // The column list is shared by every statement. Only the quoting of the option column differs:
    // backticks for MySQL, double quotes otherwise.
    const std::string head =
        "SELECT sta_n,equip_no,equip_nm,acc_cyc,local_addr,remote_addr,equip_addr,"
        "communication_param,communication_time_param,`option`,val_trait,proc_advice,"
        "out_of_contact,contacted,attrib,alarm_scheme,equiptype_id,equipsubtype_id,";
    // With the last argument false, the statement selects every equipment of a station and driver
    // in number order. isdoorguard is true when the option is valid JSON whose "type" is "door".
    EXPECT_EQ(farstation::EquipLoadStatement(EquipDialect::MySQL, "`option`", false),
              head + "IF(JSON_VALID(`option`) AND JSON_UNQUOTE(JSON_EXTRACT(`option`, "
                     "'$.type'))='door', true, false) AS isdoorguard FROM equip WHERE sta_n=? and "
                     "communication_drv=? GROUP BY sta_n,equip.equip_no ORDER BY "
                     "sta_n,equip.equip_no");
    const std::string pgHead =
        "SELECT sta_n,equip_no,equip_nm,acc_cyc,local_addr,remote_addr,equip_addr,"
        "communication_param,communication_time_param,\"option\",val_trait,proc_advice,"
        "out_of_contact,contacted,attrib,alarm_scheme,equiptype_id,equipsubtype_id,";
    // With true, the row is picked by both sta_n and equip_no. Gauss tests the JSON with
    // JSON_IS_JSON and Postgres with IS JSON; the rest of the text is the same.
    EXPECT_EQ(farstation::EquipLoadStatement(EquipDialect::Gauss, "\"option\"", true),
              pgHead + "(SELECT CASE WHEN JSON_IS_JSON(\"option\") AND "
                       "JSON_EXTRACT_PATH_TEXT(\"option\"::json, 'type')='door' THEN true ELSE "
                       "false END) AS isdoorguard FROM equip WHERE sta_n=? and equip_no=? GROUP BY "
                       "sta_n, equip_no");
    EXPECT_EQ(farstation::EquipLoadStatement(EquipDialect::Postgres, "\"option\"", true),
              pgHead + "(SELECT CASE WHEN (\"option\" IS JSON) AND "
                       "JSON_EXTRACT_PATH_TEXT(\"option\"::json, 'type')='door' THEN true ELSE "
                       "false END) AS isdoorguard FROM equip WHERE sta_n=? and equip_no=? GROUP BY "
                       "sta_n, equip_no");
}

TEST(EquipRules, PeriodSocketAndTickFromTheTimeParameter)
{
    farstation::CRemoteStationMng mng;
    const uint16_t port = freeUdpPort();
    // The time parameter has the form period/failures. Without a failure count, either with no
    // slash or with nothing after it, no socket opens and the scan period falls back to 400 ms.
    // "/3" opens one with period 0.
    struct Case {
        std::string local;
        const char* time;
        bool socket;
        unsigned period;
    } cases[] = {
        {std::to_string(port), "1000/3", true, 1000},
        {std::to_string(port), "1000", false, 400},
        {std::to_string(port), "1000/", false, 400},
        {std::to_string(port), "/3", true, 0},
        {"abc", "1000/3", true, 1000},  // port 0: a socket, bound to no port of ours
    };
    for (const Case& c : cases) {
        CCommunication channel(&mng);
        // Initialize returns whether the channel opened its own UDP socket. Each channel lives
        // only for its loop pass, so the next case can bind the same free port.
        EXPECT_EQ(channel.Initialize(c.local, "", c.time), c.socket) << c.local << " " << c.time;
        EXPECT_EQ(channel.HasSocket(), c.socket) << c.time;
        EXPECT_EQ(channel.ScanPeriodMs(), c.period) << c.time;
        // The channel answers to its local name whatever Initialize returned.
        EXPECT_TRUE(channel.BeLink(c.local));
    }
    // BeLink compares the whole name without regard to letter case, so "port-a" matches and
    // "Port-A1" does not.
    CCommunication named(&mng);
    named.Initialize("Port-A", "", "x");
    EXPECT_TRUE(named.BeLink("port-a"));
    EXPECT_FALSE(named.BeLink("Port-A1"));

    // A port another socket holds: the channel joins without a socket of its own.
    int holder = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    // The holder binds the port on every address first, so the channel's own bind must fail.
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    CCommunication busy(&mng);
    LogWatch log;
    EXPECT_FALSE(busy.Initialize(std::to_string(port), "", "1000/3"));
    EXPECT_FALSE(busy.HasSocket());
    // The failed bind is logged exactly once, naming the port.
    EXPECT_EQ(log.Count("fail binding udp port " + std::to_string(port)), 1u);
    ::close(holder);

    // Ticks: one equipment per tick below 32, never faster than 40 ms.
    EXPECT_EQ(CCommunication::TickPeriod(1000, 10), 100u);
    EXPECT_EQ(CCommunication::TickPeriod(1000, 100), 40u);  // 1000 / 33 = 30, raised
    EXPECT_EQ(CCommunication::TickPeriod(4000, 64), 125u);  // 64 / 2: two visits a tick
    // With no equipment, the tick is the whole period.
    EXPECT_EQ(CCommunication::TickPeriod(1000, 0), 1000u);
    // A zero period still ticks at the 40 ms floor.
    EXPECT_EQ(CCommunication::TickPeriod(0, 3), 40u);
}

TEST(EquipRules, ComparisonFlagsThroughTheRoundReset)
{
    LinkBench bench;
    CRemoteStation& st = *bench.station;
    // Without identity records there are no flags.
    st.CheckEquipSynchrTmp(4, 0);
    EXPECT_EQ(st.GetEquipSynchrTmp(-1), 0);
    // The identity pack builds the per-equipment table, even with no records in it.
    bench.Send("identity", J({{"equip_count", 2},
                              {"records", Json::Value(Json::arrayValue)}}));
    // Each call ORs the flags into one equipment's pending byte: 0x24 into slot 1 and 1 into slot
    // 0.
    st.CheckEquipSynchrTmp(0x24, 1);
    st.CheckEquipSynchrTmp(1, 0);
    st.CheckEquipSynchrTmp(8, 2560);  // beyond the table: nothing
    EXPECT_EQ(st.GetEquipSynchrTmp(1), 0x24);
    // Over the whole table: 0x24 | 0x01 = 0x25.
    EXPECT_EQ(st.GetEquipSynchrTmp(-1), 0x25);
    // BackupCfgChg copies the pending round into the current one, and InitCfgChgTmp then resets
    // the pending round. Slot 1 goes from 0x24 to 0x20, and slot 0 goes from 1 to 0.
    st.BackupCfgChg();
    st.InitCfgChgTmp();
    EXPECT_EQ(st.GetEquipSynchr(1), 0x24);
    EXPECT_EQ(st.GetEquipSynchrTmp(1), 0x20);  // bits 32-128 survive the reset
    st.ClrEquipSynchrAll(0x20, -1);  // only the bits named, in both rounds
    // The current round becomes 0x25 without 0x20, which is 0x05. The pending round becomes 0x20
    // without 0x20, which is 0.
    EXPECT_EQ(st.GetEquipSynchr(-1), 0x05);
    EXPECT_EQ(st.GetEquipSynchrTmp(-1), 0);

    // Sizes announce 2 equipment, none is local: after the round reset every pending byte is
    // 2, unless the last synchronisation is less than 20 s ago.
    bench.Send("sizes", J({{"equip_count", 2}, {"yc_total", 0}, {"yx_total", 0}}));
    // CompareEquipCount gives 2 here, where the sizes pack announces 2 equipment and none is
    // local.
    EXPECT_EQ(st.CompareEquipCount(), 2);
    st.InitCfgChgTmp();
    // Index 2559 is still inside the table, and 2560 was outside it, so the table holds 2560
    // slots.
    EXPECT_EQ(st.GetEquipSynchrTmp(2559), 2);
    // A synchronisation just now blocks the refill. Within the 20 s the pending bytes stay 0, and
    // even a check of flag 4 adds nothing.
    st.SetLastCfgSynchrTime(bench.clock.Now());
    st.InitCfgChgTmp();
    st.CheckEquipSynchrTmp(4, 0);
    EXPECT_EQ(st.GetEquipSynchrTmp(-1), 0);
    // After 20000 ms the reset fills every pending byte with 2 again.
    bench.clock.Advance(20000);
    st.InitCfgChgTmp();
    EXPECT_EQ(st.GetEquipSynchrTmp(0), 2);
}

TEST(EquipRules, ForcedSynchronisationAndPrintableSettings)
{
    farstation::StationSettings settings;
    // The mode is parsed exactly as written, so "up" is no mode and prints as an empty string.
    settings.cfgSynchrMode = farstation::ParseCfgSynchrMode("up");  // exact: none
    settings.cfgSynchrGrade = farstation::ParseCfgSynchrGrade("STRONG");
    CRemoteStation st(7, 1, settings);
    EXPECT_EQ(st.GetPrintableCfgSynchrMode(), "");
    EXPECT_EQ(st.GetPrintableCfgSynchrGrade(), "STRONG");
    // The forced command ignores letter case: "up" requests 1 and "Down" requests 2. Any other
    // text, such as "UPLOAD" or empty text, returns 0 and clears the request.
    EXPECT_EQ(st.DrawForceSynChrCmd("up"), 1);  // the command ignores letter case
    EXPECT_EQ(st.ForcedSynchr(), 1);
    EXPECT_EQ(st.DrawForceSynChrCmd("Down"), 1);
    EXPECT_EQ(st.ForcedSynchr(), 2);
    EXPECT_EQ(st.DrawForceSynChrCmd("UPLOAD"), 0);  // clears the request
    EXPECT_EQ(st.ForcedSynchr(), 0);
    EXPECT_EQ(st.DrawForceSynChrCmd(""), 0);

    // Each mode text is paired with how it prints. Lower-case "manual" is not recognised and
    // prints empty.
    const std::pair<const char*, const char*> modes[] = {
        {"UP", "UP"}, {"DOWN", "DOWN"}, {"DUAL", "DUAL"}, {"MANUAL", "MANUAL"}, {"manual", ""}};
    for (const auto& [text, printed] : modes) {
        farstation::StationSettings s;
        s.cfgSynchrMode = farstation::ParseCfgSynchrMode(text);
        s.cfgSynchrGrade = farstation::ParseCfgSynchrGrade(text);  // never a grade: weak
        CRemoteStation one(7, 1, s);
        EXPECT_EQ(one.GetPrintableCfgSynchrMode(), printed) << text;
        // A text that is no grade always prints as "WEAK".
        EXPECT_EQ(one.GetPrintableCfgSynchrGrade(), "WEAK") << text;
    }
}

}  // namespace
}  // namespace farstation_test
