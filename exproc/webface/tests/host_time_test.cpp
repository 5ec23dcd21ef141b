// The host clock services against recording stand-ins of timedatectl, date and systemctl
// (host_standins.h): the readers of old and new timedatectl texts, a state read only from a
// timedatectl that ends with status 0, network time on and off with the server in a private
// timesyncd.conf, the 2 s rule of a clock setting both ways, the exit status of the zone
// setting and of the zone listing, and client texts that would add arguments or lines, which
// run nothing.
#include <gtest/gtest.h>

#include "host_standins.h"
#include "host_time.h"

namespace webface {
namespace {

using test::HostStandIns;

const char* const kNewStatus =
    "               Local time: Mon 2024-05-06 07:08:09 CST\n"
    "           Universal time: Sun 2024-05-05 23:08:09 UTC\n"
    "                Time zone: Asia/Shanghai (CST, +0800)\n"
    "System clock synchronized: yes\n"
    "              NTP service: active\n";
const char* const kOldStatus =
    "      Local time: Mon 2016-05-06 07:08:09 CST\n"
    "       Time zone: Asia/Shanghai (CST, +0800)\n"
    " Network time on: yes\n"
    "NTP synchronized: yes\n";
const char* const kOffStatus =
    "               Local time: Mon 2024-05-06 07:08:09 CST\n"
    "                Time zone: Asia/Shanghai (CST, +0800)\n"
    "System clock synchronized: no\n"
    "              NTP service: inactive\n";

class HostTime : public ::testing::Test {
protected:
    void SetUp() override
    {
        bin.write("timesyncd.conf", "[Time]\nNTP=a.example\n");
        bin.write("timesync", "       Server: 1.2.3.4\n Packet count: 0\n");
        bin.write("zones", "Asia/Shanghai\nEurope/Berlin\nUTC\n");
        bin.write("status", kNewStatus);
    }
    HostStandIns bin;
    CHostClock clock{bin.file("timesyncd.conf"), 0};
};

TEST_F(HostTime, ReadersOfOldAndNewTexts)
{
    struct Case {
        const char* status;
        const char* timesync;
        bool ok, enabled, synchronized;
        int rc = 0;  // timedatectl's exit status
    } cases[] = {
        // Synchronised, but no packet exchanged yet.
        {kNewStatus, " Packet count: 0\n", true, true, false},
        {kNewStatus, " Packet count: 12\n", true, true, true},
        {kOldStatus, "", true, true, false},
        {kOffStatus, " Packet count: 3\n", true, false, false},
        {"Failed to query server: no such service\n", "", false, false, false},
        {"", "", false, false, false},
        // A host without systemd: the complaint and status 1 are no clock state; nor is a
        // state text that ends with a failing status.
        {"System has not been booted with systemd as init system (PID 1). Can't operate.\n"
         "Failed to connect to bus: Host is down\n",
         "", false, false, false, 1},
        {kNewStatus, " Packet count: 12\n", false, false, false, 1},
    };
    for (const Case& c : cases) {
        bin.write("status", c.status);
        bin.write("status-rc", std::to_string(c.rc));
        bin.write("timesync", c.timesync);
        TimeSyncStat stat;
        EXPECT_EQ(clock.getTimeSync(stat), c.ok) << c.status;
        if (!c.ok)
            continue;
        EXPECT_EQ(stat.enabled, c.enabled) << c.status;
        EXPECT_EQ(stat.synchronized, c.synchronized) << c.status << c.timesync;
        EXPECT_EQ(stat.server, "a.example");
        EXPECT_EQ(stat.timeZone, "Asia/Shanghai");
        EXPECT_EQ(stat.localTime.substr(4), "-05-06 07:08:09");
    }
    TimeSyncStat stat;
    EXPECT_FALSE(CHostClock(bin.file("missing.conf"), 0).getTimeSync(stat));
    EXPECT_EQ(getLocalTime("Local time: Mon 2024-05-06 7:8:9 CST\n"), "");  // 15 characters
    EXPECT_EQ(getTimeZone("Time zone: UTC (UTC, +0000)\n"), "");             // under 5
}

TEST_F(HostTime, NetworkTimeAndItsServer)
{
    // Already on with that server: nothing runs but the readers.
    EXPECT_TRUE(clock.setTimeSync(true, "a.example"));
    EXPECT_EQ(bin.calls().find("set-ntp"), std::string::npos);
    EXPECT_EQ(bin.calls().find("systemctl"), std::string::npos);

    // Another server: the file gets it and the service restarts; read back, it holds.
    bin.clearCalls();
    EXPECT_TRUE(clock.setTimeSync(true, "b.example 10.0.0.1"));
    EXPECT_NE(HostStandIns::Read(bin.file("timesyncd.conf")).find("NTP = b.example 10.0.0.1"), std::string::npos)
        << HostStandIns::Read(bin.file("timesyncd.conf"));
    EXPECT_NE(bin.calls().find("systemctl[restart][systemd-timesyncd.service]\n"), std::string::npos);

    // Off: set-ntp off, and the state the stand-in keeps reporting (on) makes it false.
    bin.clearCalls();
    EXPECT_FALSE(clock.setTimeSync(false, ""));
    EXPECT_NE(bin.calls().find("timedatectl[set-ntp][off]\n"), std::string::npos);
    bin.write("status", kOffStatus);
    EXPECT_TRUE(clock.setTimeSync(false, ""));

    // An empty server on a file without NTP leaves the file untouched.
    bin.write("timesyncd.conf", "[Time]\n#NTP=\n");
    EXPECT_TRUE(clock.setNTPServer(""));
    EXPECT_EQ(HostStandIns::Read(bin.file("timesyncd.conf")), "[Time]\n#NTP=\n");
}

TEST_F(HostTime, AClockSettingCountsWithin2SecondsEitherWay)
{
    struct Case {
        const char* clockAfter;  // what timedatectl shows after set-time
        const char* dateAfter;   // what date shows after date -s
        bool ok;
        bool triedDate;
    } cases[] = {
        {"Mon 2024-05-06 07:08:08", "", true, false},                     // 1 s before
        {"Mon 2024-05-06 07:08:12", "2024-05-06 07:08:10\n", true, true},  // 3 s after; date holds
        // 10 s behind the request: not set (a signed difference would have counted it).
        {"Mon 2024-05-06 07:07:59", "2024-05-06 07:07:59\n", false, true},
        {"Mon 2024-05-06 07:08:12", "", false, true},  // date prints nothing
    };
    for (const Case& c : cases) {
        bin.clearCalls();
        bin.write("status", std::string("Local time: ") + c.clockAfter + " CST\n");
        bin.write("date", c.dateAfter);
        EXPECT_EQ(clock.setDateTime("2024/5/6 7:8:9"), c.ok) << c.clockAfter;
        const std::string calls = bin.calls();
        EXPECT_NE(calls.find("timedatectl[set-time][2024-05-06 07:08:09]\n"), std::string::npos) << calls;
        EXPECT_EQ(calls.find("date[-s][2024-05-06 07:08:09]\n") != std::string::npos, c.triedDate) << calls;
    }
}

TEST_F(HostTime, TimeZoneCountsOnlyOnStatusZero)
{
    EXPECT_TRUE(clock.setTimeZone("Europe/Berlin"));
    EXPECT_NE(bin.calls().find("timedatectl[set-timezone][Europe/Berlin]\n"), std::string::npos);
    bin.write("zone-rc", "1");
    EXPECT_FALSE(clock.setTimeZone("Europe/Berlin"));

    std::vector<std::string> zones;
    EXPECT_TRUE(clock.listTimeZones(zones));
    EXPECT_EQ(zones, (std::vector<std::string>{"Asia/Shanghai", "Europe/Berlin", "UTC"}));

    // A host without systemd: timedatectl prints its complaint and fails. That is no listing,
    // and no zone of it can be set.
    bin.write("zones", "System has not been booted with systemd as init system (PID 1). Can't operate.\n"
                       "Failed to connect to bus: Host is down\n");
    bin.write("zones-rc", "1");
    bin.write("zone-rc", "0");
    zones.clear();
    EXPECT_FALSE(clock.listTimeZones(zones));
    EXPECT_FALSE(clock.setTimeZone("Failed to connect to bus: Host is down"));
}

TEST_F(HostTime, ClientTextsThatWouldAddArgumentsRunNothing)
{
    const std::string conf = HostStandIns::Read(bin.file("timesyncd.conf"));
    bin.clearCalls();
    EXPECT_FALSE(clock.setDateTime("2024-05-06 07:08:09|--adjust-system-clock"));
    EXPECT_FALSE(clock.setDateTime("2024-05-06 07:08:09 now"));
    EXPECT_FALSE(clock.setDateTime(""));
    EXPECT_FALSE(clock.setTimeZone("Europe/Berlin|UTC"));
    EXPECT_FALSE(clock.setTimeZone("../../etc/passwd"));
    // Anything but "list-timezones" and the readers.
    std::string calls = bin.calls();
    for (const char* ran : {"set-time", "date[", "set-timezone"})
        EXPECT_EQ(calls.find(ran), std::string::npos) << calls;

    for (const char* server : {"b.example\nFallbackNTP=evil", "b.example;reboot", "-b.example", "b..example"}) {
        EXPECT_FALSE(clock.setNTPServer(server)) << server;
        EXPECT_FALSE(clock.setTimeSync(true, server)) << server;
    }
    EXPECT_EQ(HostStandIns::Read(bin.file("timesyncd.conf")), conf);
    EXPECT_EQ(bin.calls().find("set-ntp"), std::string::npos);
}

TEST(HostTimeText, DateFormsAreCheckedAndNormalised)
{
    struct Case {
        const char* text;
        const char* form;  // "" refused
    } cases[] = {
        {"2024/5/6 7:8:9", "2024-05-06 07:08:09"},
        {"2024-05-06 07:08:09", "2024-05-06 07:08:09"},
        {"2024-05-06", "2024-05-06 00:00:00"},
        {"2024-02-30 00:00:00", ""},
        {"2024-05-06 24:00:00", ""},
        {" 2024-05-06 07:08:09", ""},
        {"2024-05-06 07:08:09 ", ""},
        {"2024-05-06T07:08:09", ""},
        {"tomorrow", ""},
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(NormaliseDateTime(c.text, out), *c.form != '\0') << c.text;
        if (*c.form != '\0') {
            EXPECT_EQ(out, c.form) << c.text;
        }
    }
    EXPECT_TRUE(IsServerList("pool.ntp.org 192.168.1.1 fe80::1"));
    EXPECT_FALSE(IsServerList(""));
    EXPECT_FALSE(IsServerList("a.example\tb"));
}

}  // namespace
}  // namespace webface
