// Reading the pair plug-in's proc_parm against a machine of two interfaces (eth0 10.77.0.1,
// eth1 192.168.5.1): the pair addresses and preference, the clamps, the retry limit, the
// serial keys, the service hardware address with its fallback, the shapes and values refused,
// and a reading after another that keeps no address the new one lacks.
#include <gtest/gtest.h>

#include <functional>

#include "fake_interfaces.h"
#include "pair_settings.h"

namespace twinsync {
namespace {

using test::FakeInterfaces;

// The standard pair: the first address is eth0's in SetUp, so it is the local one and the second
// becomes the twin.
const char* const kPair = R"("ippair":[{"ip":"10.77.0.1"},{"ip":"10.77.0.2"}])";
// A service address held by neither fake interface, so with no "svrmacpair" the reading falls back
// to the local interface for it.
const char* const kSvr = R"("svrip":{"ip":"10.77.0.100","mask":"255.255.255.0"})";

class PairSettingsTest : public ::testing::Test {
protected:
    // Both hardware addresses are 12 uppercase hex digits, the form the reader stores in localMac
    // and svrMac.
    void SetUp() override
    {
        net.add("eth0", "10.77.0.1", "020000000A01");
        // eth1 holds an address outside the standard pair: it serves as the match for "svrmacpair"
        // and as the second local address in the both-addresses case.
        net.add("eth1", "192.168.5.1", "020000000B01");
    }
    // proc_parm from the standard pair and service address plus extra keys.
    static std::string Parm(const std::string& extra)
    {
        // Extra keys go after a comma before the closing brace, so Parm(R"("debug":true)") reads
        // {kPair,kSvr,"debug":true}.
        return std::string("{") + kPair + "," + kSvr + (extra.empty() ? "" : "," + extra) + "}";
    }
    // Each reading starts from a default PairSettings so one case's values cannot pass into the
    // next; the tests that keep earlier values call ReadPairParms directly.
    ParmOutcome Read(const std::string& parm)
    {
        s = PairSettings();
        return ReadPairParms(parm, s, net);
    }
    FakeInterfaces net;
    PairSettings s;
};

TEST_F(PairSettingsTest, DefaultsAndTheStandardPair)
{
    ASSERT_EQ(Read(Parm("")), ParmOutcome::Ok);
    EXPECT_EQ(s.localIp, "10.77.0.1");
    EXPECT_EQ(s.twinIp, "10.77.0.2");
    EXPECT_EQ(s.localMac, "020000000A01");
    EXPECT_EQ(s.svrIp, "10.77.0.100");
    EXPECT_EQ(s.svrMask, "255.255.255.0");
    // Empty because the reading has no "svrmacpair" key.
    EXPECT_EQ(s.svrMac, "");
    EXPECT_EQ(s.svrIf, "eth0");  // the local interface stands in
    EXPECT_EQ(s.dataPort, 1818);
    EXPECT_EQ(s.talkPort, 1828);
    EXPECT_EQ(s.guardPort, 1816);
    EXPECT_EQ(s.dataCycMs, 1000u);
    EXPECT_EQ(s.talkCycMs, 1000u);
    // The default retry limit, as the switching table below also shows for a value of the wrong
    // type.
    EXPECT_EQ(s.switching, 8u);
    EXPECT_EQ(s.preference, PARALL_NONE);
    EXPECT_FALSE(s.standbyVoice);
    EXPECT_FALSE(s.debug);

    // The local address second: the same slots.
    ASSERT_EQ(Read(R"({"ippair":[{"ip":"10.77.0.2"},{"ip":"10.77.0.1"}],)" + std::string(kSvr) + "}"), ParmOutcome::Ok);
    // The local slot follows which address the machine holds, not its place in the array.
    EXPECT_EQ(s.localIp, "10.77.0.1");
    EXPECT_EQ(s.twinIp, "10.77.0.2");
}

TEST_F(PairSettingsTest, Preference)
{
    const struct {
        const char* first;   // the local element
        const char* second;  // the twin's
        bool localFirst;
        ParallWorkMode want;
    } cases[] = {
        {R"("ms":"m")", R"("ms":"s")", true, PARALL_RUNNING},
        {R"("ms":"s")", R"("ms":"m")", true, PARALL_STANDBY},
        {R"("ms":"m")", R"("ms":"s")", false, PARALL_RUNNING},
        {R"("ms":"s")", R"("ms":"m")", false, PARALL_STANDBY},
        {R"("ms":"M")", R"("ms":"S")", true, PARALL_NONE},
        {R"("ms":"m")", R"("ms":"m")", true, PARALL_NONE},
        {R"("ms":"m")", R"("x":0)", true, PARALL_NONE},
        {R"("ms":1)", R"("ms":"s")", true, PARALL_NONE},
    };
    // Each case runs with the local element first and then second, so the preference follows the
    // element that holds the local address rather than array position.
    for (const auto& c : cases) {
        const std::string local = std::string(R"({"ip":"10.77.0.1",)") + c.first + "}";
        const std::string twin = std::string(R"({"ip":"10.77.0.2",)") + c.second + "}";
        const std::string pair = c.localFirst ? local + "," + twin : twin + "," + local;
        // Only a lowercase "m" or "s" on the local element opposite the other letter on the twin
        // sets a preference here; uppercase letters, equal letters, a missing key or a number all
        // leave PARALL_NONE.
        ASSERT_EQ(Read("{\"ippair\":[" + pair + "]," + kSvr + "}"), ParmOutcome::Ok) << pair;
        EXPECT_EQ(s.preference, c.want) << pair;
    }
}

TEST_F(PairSettingsTest, NumbersClampsAndSerialKeys)
{
    const struct {
        const char* extra;
        std::function<void(const PairSettings&)> check;
    } cases[] = {
        {R"("datacyc":50,"talkcyc":20)", [](const PairSettings& p) { EXPECT_EQ(p.dataCycMs, 200u); EXPECT_EQ(p.talkCycMs, 100u); }},
        {R"("datacyc":5000,"talkcyc":250)", [](const PairSettings& p) { EXPECT_EQ(p.dataCycMs, 5000u); EXPECT_EQ(p.talkCycMs, 250u); }},
        {R"("datacyc":"5000","talkcyc":-1)", [](const PairSettings& p) { EXPECT_EQ(p.dataCycMs, 1000u); EXPECT_EQ(p.talkCycMs, 1000u); }},
        {R"("dataport":70000,"talkport":2000,"svrredundport":1900)", [](const PairSettings& p) {
             // The port keeps only its low 16 bits: 70000 & 0xFFFF is 4464.
             EXPECT_EQ(p.dataPort, 70000 & 0xFFFF);
             EXPECT_EQ(p.talkPort, 2000);
             EXPECT_EQ(p.guardPort, 1900);
         }},
        {R"("comport":"  /dev/ttyS1 ","comparm":"9600/8/1/n")", [](const PairSettings& p) {
             EXPECT_EQ(p.comPort, "/dev/ttyS1");
             EXPECT_EQ(p.comParm, "9600/8/1/n");
         }},
        {R"("comport":5,"comparm":7)", [](const PairSettings& p) { EXPECT_EQ(p.comPort, ""); EXPECT_EQ(p.comParm, ""); }},
        {R"("standbyvoice":true,"debug":true)", [](const PairSettings& p) { EXPECT_TRUE(p.standbyVoice); EXPECT_TRUE(p.debug); }},
        {R"("standbyvoice":1,"debug":"yes")", [](const PairSettings& p) { EXPECT_FALSE(p.standbyVoice); EXPECT_FALSE(p.debug); }},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(Read(Parm(c.extra)), ParmOutcome::Ok) << c.extra;
        c.check(s);
    }

    const struct {
        const char* value;
        uint32_t limit;
    } switching[] = {{"0", 4}, {"7", 4}, {"8", 4}, {"9", 4}, {"10", 5}, {"64", 32}, {"1000", 32}, {"\"10\"", 8}, {"-3", 8}};
    for (const auto& c : switching) {
        ASSERT_EQ(Read(Parm(std::string("\"switching\":") + c.value)), ParmOutcome::Ok);
        EXPECT_EQ(s.switching, c.limit) << c.value;
    }
    // Absent: the value before the reading stays.
    s.switching = 17;
    // Called directly so that the 17 set just above survives into the reading.
    ASSERT_EQ(ReadPairParms(Parm(""), s, net), ParmOutcome::Ok);
    EXPECT_EQ(s.switching, 17u);
    // Unlike "switching", "comport" is cleared when the key is absent, as the next check shows.
    s.comPort = "/dev/ttyS9";
    ASSERT_EQ(ReadPairParms(Parm(""), s, net), ParmOutcome::Ok);
    EXPECT_EQ(s.comPort, "");  // an absent "comport" clears it
}

TEST_F(PairSettingsTest, ServiceHardwareAddress)
{
    const struct {
        const char* extra;
        const char* svrIf;
        const char* svrMac;
    } cases[] = {
        {R"("svrmacpair":["02:00:00:00:0b:01"])", "eth1", "020000000B01"},
        {R"("svrmacpair":["  02-00-00-00-0B-01 "])", "eth1", "020000000B01"},
        {R"("svrmacpair":["02:00:00:00:0a:01","02.00.00.00.0b.01"])", "eth1", "020000000B01"},  // the later match
        {R"("svrmacpair":["02_00_00_00_0b_01","02:00:00:00:ff:ff"])", "eth1", "020000000B01"},
        {R"("svrmacpair":["02:00:00:00:ff:ff",7])", "eth0", ""},       // foreign: the local interface
        {R"("svrmacpair":["02::00:00:00:0b:01"])", "eth0", ""},        // two separators
        {R"("svrmacpair":"02:00:00:00:0b:01")", "eth0", ""},           // not an array
    };
    for (const auto& c : cases) {
        ASSERT_EQ(Read(Parm(c.extra)), ParmOutcome::Ok) << c.extra;
        EXPECT_EQ(s.svrIf, c.svrIf) << c.extra;
        EXPECT_EQ(s.svrMac, c.svrMac) << c.extra;
    }

    // The service address is the local address: no fallback, the interface stays as it was.
    s = PairSettings();
    s.svrIf = "old0";
    // The service address equals the local address and "svrmacpair" is empty, so the interface set
    // just above is left alone.
    ASSERT_EQ(ReadPairParms(R"({"ippair":[{"ip":"10.77.0.1"},{"ip":"10.77.0.2"}],"svrip":{"ip":"10.77.0.1","mask":"255.255.255.0"},"svrmacpair":[]})",
                            s, net),
              ParmOutcome::Ok);
    EXPECT_EQ(s.svrIf, "old0");
}

TEST_F(PairSettingsTest, RefusedShapesAndValues)
{
    // Refused in turn: no "ippair", one element, three elements, a numeric ip, a bare string
    // element, an object instead of an array, an ip with trailing text, no "svrip", a string
    // "svrip", no mask, a service ip with trailing text, a non-contiguous mask, an all-zero mask,
    // a prefix-length mask and a mask with trailing text.
    const char* const cases[] = {
        R"({"svrip":{"ip":"10.77.0.100","mask":"255.255.255.0"}})",
        R"({"ippair":[{"ip":"10.77.0.1"}],"svrip":{"ip":"","mask":""}})",
        R"({"ippair":[{"ip":"10.77.0.1"},{"ip":"10.77.0.2"},{"ip":"10.77.0.3"}],"svrip":{"ip":"","mask":""}})",
        R"({"ippair":[{"ip":"10.77.0.1"},{"ip":167641090}],"svrip":{"ip":"","mask":""}})",
        R"({"ippair":[{"ip":"10.77.0.1"},"10.77.0.2"],"svrip":{"ip":"","mask":""}})",
        R"({"ippair":{"a":{"ip":"10.77.0.1"},"b":{"ip":"10.77.0.2"}},"svrip":{"ip":"","mask":""}})",
        R"({"ippair":[{"ip":"10.77.0.1"},{"ip":"10.77.0.2 ;reboot"}],"svrip":{"ip":"","mask":""}})",
        R"({"ippair":[{"ip":"10.77.0.1"},{"ip":"10.77.0.2"}]})",
        R"({"ippair":[{"ip":"10.77.0.1"},{"ip":"10.77.0.2"}],"svrip":"10.77.0.100"})",
        R"({"ippair":[{"ip":"10.77.0.1"},{"ip":"10.77.0.2"}],"svrip":{"ip":"10.77.0.100"}})",
        R"({"ippair":[{"ip":"10.77.0.1"},{"ip":"10.77.0.2"}],"svrip":{"ip":"10.77.0.100 ;touch /tmp/x","mask":"255.255.255.0"}})",
        R"({"ippair":[{"ip":"10.77.0.1"},{"ip":"10.77.0.2"}],"svrip":{"ip":"10.77.0.100","mask":"255.0.255.0"}})",
        R"({"ippair":[{"ip":"10.77.0.1"},{"ip":"10.77.0.2"}],"svrip":{"ip":"10.77.0.100","mask":"0.0.0.0"}})",
        R"({"ippair":[{"ip":"10.77.0.1"},{"ip":"10.77.0.2"}],"svrip":{"ip":"10.77.0.100","mask":"24"}})",
        R"({"ippair":[{"ip":"10.77.0.1"},{"ip":"10.77.0.2"}],"svrip":{"ip":"10.77.0.100","mask":"255.255.255.0 dev lo"}})",
    };
    for (const char* parm : cases)
        EXPECT_EQ(Read(parm), ParmOutcome::BadShape) << parm;

    // No floating address at all is a valid setting.
    ASSERT_EQ(Read(R"({"ippair":[{"ip":"10.77.0.1"},{"ip":"10.77.0.2"}],"svrip":{"ip":"","mask":""}})"), ParmOutcome::Ok);
    // An empty service address reads as empty rather than as a bad shape.
    EXPECT_EQ(s.svrIp, "");
}

TEST_F(PairSettingsTest, LocalAddressAndRepeatedReadings)
{
    // Neither address is this machine's.
    EXPECT_EQ(Read(R"({"ippair":[{"ip":"10.9.0.1"},{"ip":"10.9.0.2"}],"svrip":{"ip":"","mask":""}})"),
              ParmOutcome::NoLocalAddress);
    // When neither address is the machine's, the reading clears localIp.
    EXPECT_EQ(s.localIp, "");
    // Both are: the second is the local one and there is no twin.
    ASSERT_EQ(Read(R"({"ippair":[{"ip":"10.77.0.1"},{"ip":"192.168.5.1"}],"svrip":{"ip":"","mask":""}})"), ParmOutcome::Ok);
    // With both addresses on this machine, the later element wins the local slot and the twin
    // stays empty.
    EXPECT_EQ(s.localIp, "192.168.5.1");
    EXPECT_EQ(s.localMac, "020000000B01");
    EXPECT_EQ(s.twinIp, "");
    // Nothing to read.
    for (const char* parm : {"", "not json", "[1,2]"})
        EXPECT_EQ(Read(parm), ParmOutcome::NoLocalAddress) << parm;

    // A reading after a good one keeps none of its addresses that the new "ippair" lacks.
    s = PairSettings();
    // Direct calls from here on carry s from one reading into the next.
    ASSERT_EQ(ReadPairParms(Parm(""), s, net), ParmOutcome::Ok);
    EXPECT_EQ(ReadPairParms(R"({"ippair":[{"ip":"10.9.0.1"},{"ip":"10.9.0.2"}],"svrip":{"ip":"","mask":""}})", s, net),
              ParmOutcome::NoLocalAddress);
    EXPECT_EQ(s.localIp, "");
    EXPECT_EQ(s.localMac, "");
    // Even without a local address, the second element is still recorded as the twin.
    EXPECT_EQ(s.twinIp, "10.9.0.2");
    ASSERT_EQ(ReadPairParms(Parm(""), s, net), ParmOutcome::Ok);
    ASSERT_EQ(ReadPairParms(R"({"ippair":[{"ip":"10.77.0.1"},{"ip":"192.168.5.1"}],"svrip":{"ip":"","mask":""}})", s, net),
              ParmOutcome::Ok);
    EXPECT_EQ(s.twinIp, "");  // the twin of the reading before is gone
    // An empty proc_parm also clears the local address left by the reading before.
    EXPECT_EQ(ReadPairParms("", s, net), ParmOutcome::NoLocalAddress);
    EXPECT_EQ(s.localIp, "");
}

}  // namespace
}  // namespace twinsync
