// Link strings to links: which kind CreateCommunication makes for which strings in both forms,
// the registry's labels, and the TCP address tail reached through the factory directly.
#include <gtest/gtest.h>

#include <memory>

#include "communication_client.h"
#include "communication_com.h"
#include "communication_factory.h"
#include "link_test_kit.h"

using namespace linklayer;

namespace linkprobe_test {
namespace {

// One row: the link string and remote string given to CreateCommunication, whether a TCP client
// must come back, and the link name the result must report.
struct LinkStringCase {
    std::string link, remote;
    bool tcp;
    std::string name;  // the link name, also the port or the address
};

TEST(CreateCommunication, ChoosesTcpOnlyForAnAnchoredIPv4AddressAndPort)
{
    // A port far beyond 16 bits still has the accepted shape, so the check counts digits and does
    // not test the value.
    const std::string thirtyDigits(30, '9');
    const LinkStringCase cases[] = {
        {"", "192.168.1.10:502", true, "192.168.1.10:502"},
        {"", "192.168.1.10:" + thirtyDigits, true, "192.168.1.10:" + thirtyDigits},
        {"", "010.0.0.1:1", true, "010.0.0.1:1"},
        {"/dev/ttyS1", "192.168.1.10:502", true, "192.168.1.10:502"},  // both given: TCP wins
        {"", "192.168.1.10:0502", false, ""},
        {"", "256.1.1.1:80", false, ""},
        {"", "host:80", false, ""},
        {"", "localhost:502", false, ""},
        {"", "192.168.1.10:502/?DCN=3", false, ""},
        {"", " 192.168.1.10:502", false, ""},
        {"", "[::1]:502", false, ""},
        {"/dev/ttyS1", "", false, "/dev/ttyS1"},
    };
    for (const LinkStringCase& c : cases) {
        SCOPED_TRACE(c.link + " | " + c.remote);
        // The four-argument call is the probe form; the last argument is the gap, and the link is
        // owned here.
        std::unique_ptr<CCommunication> link(CreateCommunication(c.link, c.remote, "", 20));
        ASSERT_NE(link, nullptr);
        // A remote-only string that fails the shape yields a serial link named by the empty link
        // string, hence the expected "".
        EXPECT_EQ(link->GetLinkName(), c.name);
        EXPECT_EQ(link->GetForm(), LinkForm::Probe);
        if (c.tcp) {
            auto* client = dynamic_cast<CCommunicationClient*>(link.get());
            ASSERT_NE(client, nullptr);
            EXPECT_EQ(client->GetHost(), c.remote.substr(0, c.remote.find(':')));
        } else {
            auto* com = dynamic_cast<CCommunicationCom*>(link.get());
            ASSERT_NE(com, nullptr);
            // For every serial row the port is the link string itself, empty included.
            EXPECT_EQ(com->GetPort(), c.link);
        }
    }
}

// The port is read as a number and cut to its low 16 bits: 65538 - 65536 = 2.
TEST(CreateCommunication, ReadsThePortAndCutsItToSixteenBits)
{
    std::unique_ptr<CCommunication> link(CreateCommunication("", "192.168.1.10:502", "", 0));
    EXPECT_EQ(dynamic_cast<CCommunicationClient&>(*link).GetPort(), 502);
    link.reset(CreateCommunication("", "192.168.1.10:65538", "", 0));
    EXPECT_EQ(dynamic_cast<CCommunicationClient&>(*link).GetPort(), 2);
}

TEST(CreateCommunication, AnUnusableSerialLinkIsStillMadeAndFailsToStart)
{
    // The leading zero in "0502" fails the TCP shape, so a serial link with an empty port is made
    // and not rejected.
    std::unique_ptr<CCommunication> link(CreateCommunication("", "192.168.1.10:0502", "", 20));
    ASSERT_NE(link, nullptr);
    EXPECT_FALSE(link->Start());
    EXPECT_FALSE(link->isOpen());
    EXPECT_EQ(link->GetOpenFlag(), 0);
}

// In the probe form the gap of 20 takes effect only together with a parameter string, and there is
// no first-byte wait.
TEST(CreateCommunication, SerialDefaultsAndTheGapOfTheProbeForm)
{
    std::unique_ptr<CCommunication> link(CreateCommunication("/dev/ttyS1", "", "9600/8/1/no", 20));
    auto& com = dynamic_cast<CCommunicationCom&>(*link);
    EXPECT_EQ(com.GetGap(), 20u);
    EXPECT_EQ(com.GetFirstByteWait(), 0u);

    // An empty parameter string keeps every default and the gap 0.
    link.reset(CreateCommunication("/dev/ttyS1", "", "", 20));
    auto& bare = dynamic_cast<CCommunicationCom&>(*link);
    EXPECT_EQ(bare.GetBaudRate(), 9600u);
    EXPECT_EQ(bare.GetByteSize(), 8u);
    EXPECT_EQ(bare.GetStopBits(), unsigned(CCommunicationCom::kStopOne));
    EXPECT_EQ(bare.GetParity(), unsigned(CCommunicationCom::kParityNone));
    EXPECT_EQ(bare.GetGap(), 0u);
}

// The three-argument call with a hook is the Modem form. It names a TCP link by its address and
// gives a serial link a gap of 20 and a first-byte wait of 500, whatever gap the caller might
// mean.
TEST(CreateCommunication, TheModemFormTakesOneLinkStringAndItsOwnTiming)
{
    RecordingHook hook;
    std::unique_ptr<CCommunication> link(CreateCommunication("192.168.1.20:5000", "", &hook));
    auto* client = dynamic_cast<CCommunicationClient*>(link.get());
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(client->GetForm(), LinkForm::Modem);
    EXPECT_EQ(client->GetLinkName(), "192.168.1.20:5000");
    EXPECT_EQ(client->GetPort(), 5000);

    link.reset(CreateCommunication("/dev/ttyUSB0", "115200/8/1/no", &hook));
    auto* com = dynamic_cast<CCommunicationCom*>(link.get());
    ASSERT_NE(com, nullptr);
    EXPECT_EQ(com->GetPort(), "/dev/ttyUSB0");
    EXPECT_EQ(com->GetBaudRate(), 115200u);
    EXPECT_EQ(com->GetGap(), 20u);
    EXPECT_EQ(com->GetFirstByteWait(), 500u);

    // "localhost" is no IPv4 address, so this too becomes a serial link.
    link.reset(CreateCommunication("localhost:5000", "", &hook));
    EXPECT_NE(dynamic_cast<CCommunicationCom*>(link.get()), nullptr);
}

// Lookups match the label exactly: "serial" and "" find nothing.
TEST(FactoryRegistry, KeepsTheFirstFactoryOfALabel)
{
    CCommunicationFactoryBase* serial = CCommunicationFactoryBase::GetCommunicationFactory("SERIAL");
    CCommunicationFactoryBase* client = CCommunicationFactoryBase::GetCommunicationFactory("CLIENT");
    ASSERT_NE(serial, nullptr);
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(CCommunicationFactoryBase::GetCommunicationFactory(""), nullptr);
    EXPECT_EQ(CCommunicationFactoryBase::GetCommunicationFactory("serial"), nullptr);
    {
        // This factory's label is taken, so the lookup keeps returning the first one, and
        // destroying this one does not remove that entry.
        CCommunicationComFactory second;  // registers itself under a label already taken
        EXPECT_EQ(CCommunicationFactoryBase::GetCommunicationFactory("SERIAL"), serial);
    }
    EXPECT_EQ(CCommunicationFactoryBase::GetCommunicationFactory("SERIAL"), serial);

    class OtherFactory : public CCommunicationFactoryBase {
    public:
        OtherFactory() : CCommunicationFactoryBase("OTHER") {}
    };
    {
        OtherFactory other;
        // A factory of a new label is found only after an explicit Register.
        other.Register();
        EXPECT_EQ(CCommunicationFactoryBase::GetCommunicationFactory("OTHER"), &other);
        // The base's CreateObject makes no link.
        EXPECT_EQ(other.CreateObject("a", "b", "c", {}), nullptr);
    }
    // Destroying the registered factory removes its label from the registry.
    EXPECT_EQ(CCommunicationFactoryBase::GetCommunicationFactory("OTHER"), nullptr);
}

// The client factory reads a "/?" tail after the port. A DCN key in any letter case with spaces
// around "=" is read, and other pairs are skipped. A tail without a DCN key, "dcn=1", a
// non-numeric value, a second "=" or a path before "?" all leave the DCN at 4. Host and port come
// from the text before the tail, and the link name is the first argument, not the address.
TEST(FactoryRegistry, TheTcpAddressTailSetsDcnThroughTheFactory)
{
    const struct {
        std::string remote;
        int dcn;
    } cases[] = {
        {"192.168.1.10:502", 4},
        {"192.168.1.10:502/?dcn=1", 4},
        {"192.168.1.10:502/?DCN = 6", 6},
        {"192.168.1.10:502/?a=1&Dcn=7&b", 7},
        {"192.168.1.10:502/?DCN=abc", 4},
        {"192.168.1.10:502/x?", 4},
        {"192.168.1.10:502/?DCN=3=4", 4},
    };
    CCommunicationFactoryBase* factory = CCommunicationFactoryBase::GetCommunicationFactory("CLIENT");
    ASSERT_NE(factory, nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.remote);
        std::unique_ptr<CCommunication> link(factory->CreateObject("modem", c.remote, "", {}));
        auto& client = dynamic_cast<CCommunicationClient&>(*link);
        EXPECT_EQ(client.GetDCN(), c.dcn);
        EXPECT_EQ(client.GetHost(), "192.168.1.10");
        EXPECT_EQ(client.GetPort(), 502);
        EXPECT_EQ(client.GetLinkName(), "modem");
    }
}

// A failed Initialize returns false and leaves the host and port of the previous successful call
// in place. The failing cases are a missing port, a second colon and an empty string.
TEST(FactoryRegistry, AnAddressOfAnotherShapeKeepsHostAndPort)
{
    CCommunicationClient client;
    EXPECT_TRUE(client.Initialize("a", "10.0.0.5:502", "", 0));
    for (const char* bad : {"10.0.0.5", "10.0.0.5:502:1", ""}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(client.Initialize("a", bad, "", 0));
        EXPECT_EQ(client.GetHost(), "10.0.0.5");
        EXPECT_EQ(client.GetPort(), 502);
    }
}

}  // namespace
}  // namespace linkprobe_test
