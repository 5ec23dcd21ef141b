// The host clock services (see host_time.h). Every program gets its arguments as separate
// fields, so a client's text is one argument whatever it holds; dates, zones and servers are
// checked before anything runs. A clock setting counts when the clock then reads within 2 s
// of the request, either way; the clock state, the zone listing and a time-zone change count
// only when timedatectl ends with status 0.
#include "host_time.h"

#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <thread>

#include "common/detached_command.h"
#include "common/ini_doc.h"
#include "common/time_text.h"
#include "webface_app.h"

namespace webface {

namespace {

// A command whose exit status counts is given this long to end after its output was collected.
constexpr int kExitWaitMs = 5000;

// Callers that test the exit status pass kExitWaitMs; the others only read output or check that
// the program was launched.
CollectedRun Run(const std::vector<std::string>& argv, int waitExitMs = 0)
{
    return RunCollecting(argv, waitExitMs);
}

bool Started(const CollectedRun& run)
{
    return run.pid > 0;
}

// True when value follows the first key in text.
bool Follows(const std::string& text, const std::string& key, const std::string& value)
{
    // Only the first occurrence of key is tried. With key "service: " and value "active", the text
    // "NTP service: active" gives true; a later line with the same key is never looked at.
    const int at = match(key, text.data(), text.size());
    return at >= 0 && text.compare(static_cast<size_t>(at), value.size(), value) == 0;
}

// True when the clock text reads within 2 s of wanted, earlier or later.
bool ReadsClose(const std::string& clock, const CTime& wanted)
{
    std::string form;
    if (!NormaliseDateTime(clock, form))
        return false;
    // Example: if wanted is 12:00:00 and the clock reads 12:00:03, diff is 3 and the test fails;
    // 11:59:58 gives -2 and passes. Clock text that does not normalise fails at once.
    const long long diff = (CTimeFromStr(form) - wanted).GetTotalSeconds();
    return diff >= -2 && diff <= 2;
}

bool IsHostName(const std::string& name)
{
    if (name.empty() || name.size() > 253 || name.front() == '.' || name.front() == '-')
        return false;
    size_t label = 0;
    for (char c : name) {
        if (c == '.') {
            if (label == 0)
                return false;
            label = 0;
        } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '-') {
            if (++label > 63)
                return false;
        } else {
            return false;
        }
    }
    return true;
}

const CHostClock kDefaultClock;
// Atomic, so a Get that runs during a Set reads either the old pointer or the new one, never a
// mix.
std::atomic<const CHostClock*> gClock{&kDefaultClock};

}  // namespace

// Searches only the first length bytes, so text need not end in a null. Key "count: " in "Packet
// count: 3" gives 14, the index just after the key.
int match(const std::string& key, const char* text, size_t length)
{
    const std::string_view hay(text, length);
    const size_t at = hay.find(key);
    return at == std::string_view::npos ? -1 : static_cast<int>(at + key.size());
}

std::string getLocalTime(const std::string& output)
{
    // Skips the weekday word, then takes the date and the time up to the next blank or newline.
    // Without a weekday the date is skipped instead: "Local time: 2024-05-06 07:08:09 CST" yields
    // "07:08:09 CST", which is 12 characters, so the result is "".
    int at = match("Local time: ", output.data(), output.size());
    if (at < 0)
        return {};
    const size_t weekdayEnd = output.find(' ', static_cast<size_t>(at));
    if (weekdayEnd == std::string::npos)
        return {};
    const size_t start = weekdayEnd + 1;
    const size_t dateEnd = output.find(' ', start);
    if (dateEnd == std::string::npos)
        return {};
    size_t end = output.find_first_of(" \n", dateEnd + 1);
    if (end == std::string::npos)
        end = output.size();
    const std::string text = output.substr(start, end - start);
    return text.size() >= 17 && text.size() <= 19 ? text : std::string();
}

std::string getTimeZone(const std::string& output)
{
    // A three-letter name such as "UTC" is under 5 characters and gives "".
    const int at = match("Time zone: ", output.data(), output.size());
    if (at < 0)
        return {};
    size_t end = output.find_first_of(" \n", static_cast<size_t>(at));
    if (end == std::string::npos)
        end = output.size();
    const std::string text = output.substr(static_cast<size_t>(at), end - static_cast<size_t>(at));
    return text.size() >= 5 && text.size() <= 31 ? text : std::string();
}

bool NormaliseDateTime(const std::string& text, std::string& out)
{
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, used = -1;
    bool read = false;
    // %n stores the number of characters consumed, so a match must use the whole text ("2024-05-06
    // 07:08:09x" fails). used is reset so that a scan which stops early leaves -1, and the ||
    // skips later forms once one has matched.
    for (const char* form : {"%d/%d/%d %d:%d:%d%n", "%d-%d-%d %d:%d:%d%n"}) {
        used = -1;
        read = read || (std::sscanf(text.c_str(), form, &y, &mo, &d, &h, &mi, &s, &used) == 6 &&
                        used == static_cast<int>(text.size()));
    }
    // Date-only forms are tried only when no full form matched, and they set the time to midnight.
    // Each form uses one separator throughout, so "2024/05-06" matches none of them.
    for (const char* form : {"%d/%d/%d%n", "%d-%d-%d%n"}) {
        used = -1;
        if (!read && std::sscanf(text.c_str(), form, &y, &mo, &d, &used) == 3 &&
            used == static_cast<int>(text.size())) {
            h = mi = s = 0;
            read = true;
        }
    }
    // %d skips leading blanks by itself, so text that starts with a blank is refused here.
    if (!read || text.empty() || std::isspace(static_cast<unsigned char>(text.front())))
        return false;
    char form[32];
    // Pads every field, so "2024/5/6 7:8:9" becomes "2024-05-06 07:08:09".
    std::snprintf(form, sizeof form, "%04d-%02d-%02d %02d:%02d:%02d", y, mo, d, h, mi, s);
    // The system's reader checks the ranges; a date it moves (30 February) is not one.
    if (TimeToStr(CTimeFromStr(form)) != form)
        return false;
    out = form;
    return true;
}

// Words are split on any whitespace, yet tabs, carriage returns and newlines are refused at the
// end, so only spaces separate servers. Empty or all-blank text has no words and fails. buf holds
// the 16 bytes of an IPv6 address.
bool IsServerList(const std::string& text)
{
    std::istringstream words(text);
    std::string word;
    size_t count = 0;
    while (words >> word) {
        unsigned char buf[16];
        if (!IsHostName(word) && inet_pton(AF_INET6, word.c_str(), buf) != 1)
            return false;
        ++count;
    }
    return count > 0 && text.find_first_of("\t\r\n") == std::string::npos;
}

CHostClock::CHostClock(std::string confPath, int settleMs) : m_confPath(std::move(confPath)), m_settleMs(settleMs) {}

const CHostClock& CHostClock::Get()
{
    return *gClock.load();
}

void CHostClock::Set(const CHostClock* clock)
{
    gClock.store(clock != nullptr ? clock : &kDefaultClock);
}

// True when the character after "count: " is a digit 1 to 9: "Packet count: 0" gives false,
// "Packet count: 12" gives true. The index is checked against the size first, because the key may
// end the output.
bool CHostClock::isTimeSyncPolled() const
{
    const CollectedRun run = Run({"timedatectl", "timesync-status"});
    const int at = match("count: ", run.output.data(), run.output.size());
    return Started(run) && at >= 0 && static_cast<size_t>(at) < run.output.size() &&
           run.output[static_cast<size_t>(at)] >= '1' && run.output[static_cast<size_t>(at)] <= '9';
}

bool CHostClock::getTimeSync(TimeSyncStat& stat) const
{
    CIniDoc ini;
    if (ini.LoadFile(m_confPath.c_str()) < 0)
        return false;
    // The server is filled in before timedatectl runs, and the flags are cleared only after the
    // status check, so after a false result stat can be partly written.
    stat.server = ini.GetValue("Time", "NTP", "");
    // Only a state that ended with status 0 is one: a timedatectl that cannot reach systemd
    // prints its complaint instead, and that is no clock state.
    const CollectedRun run = Run({"timedatectl"}, kExitWaitMs);
    if (!Started(run) || run.status != 0 || run.output.empty())
        return false;
    const std::string& out = run.output;
    stat.enabled = stat.synchronized = false;
    if (out.find("Failed to query server") != std::string::npos || out.find("Failed to read RTC") != std::string::npos)
        return false;
    // Synchronised needs both the "yes" and a nonzero packet count. Enabled accepts any of three
    // labels, whichever this host's timedatectl prints.
    if (Follows(out, "synchronized: ", "yes"))
        stat.synchronized = isTimeSyncPolled();
    stat.enabled = Follows(out, "time on: ", "yes") || Follows(out, "active: ", "yes") || Follows(out, "service: ", "active");
    stat.localTime = getLocalTime(out);
    stat.timeZone = getTimeZone(out);
    return true;
}

bool CHostClock::setNTPServer(const std::string& server) const
{
    if (!server.empty() && !IsServerList(server))
        return false;
    CIniDoc ini;
    if (ini.LoadFile(m_confPath.c_str()) < 0)
        return false;
    // With "" and no NTP key there is nothing to change, so the file is not rewritten. A non-empty
    // server is written and saved even when it equals the stored one.
    bool changed = false;
    if (!server.empty())
        changed = ini.SetValue("Time", "NTP", server.c_str()) >= 0;
    else if (ini.GetValue("Time", "NTP") != nullptr)
        changed = ini.Delete("Time", "NTP");
    if (!changed)
        return true;
    const SI_Error rc = ini.SaveFile(m_confPath.c_str(), /*addSignature=*/true);
    if (rc < 0) {
        char text[512];
        std::snprintf(text, sizeof text, "Failed save file: %s, with error code: %d", m_confPath.c_str(), static_cast<int>(rc));
        LogWebWarning(text);
        return false;
    }
    return true;
}

bool CHostClock::setTimeSync(bool on, const std::string& server) const
{
    if (!server.empty() && !IsServerList(server))
        return false;
    TimeSyncStat stat;
    std::vector<std::string> command;
    // If the state already matches, nothing runs and the file is untouched. Otherwise the server
    // is written first, and then the command is chosen: on while enabled restarts the service so
    // it reads the new server; on while disabled switches it on; off while enabled switches it
    // off; off while disabled changes only the file, with no read-back.
    if (getTimeSync(stat)) {
        if (stat.enabled == on && stat.server == server)
            return true;
        if (!setNTPServer(server))
            return false;
        if (on)
            command = stat.enabled ? std::vector<std::string>{"systemctl", "restart", "systemd-timesyncd.service"}
                                   : std::vector<std::string>{"timedatectl", "set-ntp", "on"};
        else if (stat.enabled)
            command = {"timedatectl", "set-ntp", "off"};
    } else {
        LogWebWarning("Failed read datetime synchronization information");
        if (!setNTPServer(server))
            return false;
        // With the state unreadable, the command is set-ntp on or off, chosen without knowing the
        // current state.
        command = {"timedatectl", "set-ntp", on ? "on" : "off"};
    }
    if (command.empty())
        return true;
    if (!Started(Run(command))) {
        LogWebWarning("Failed execute command: " + command[0] + " " + command[1] + " " + command[2]);
        return false;
    }
    // The settle wait gives the service time to change before the read-back, which must show both
    // the switch and the server asked for.
    std::this_thread::sleep_for(std::chrono::milliseconds(m_settleMs));
    TimeSyncStat after;
    return getTimeSync(after) && after.enabled == on && after.server == server;
}

bool CHostClock::setDateTime(const std::string& text) const
{
    std::string when;
    if (!NormaliseDateTime(text, when))
        return false;
    const CTime wanted = CTimeFromStr(when);
    // If timedatectl launches but its time cannot then be read, the code falls through to date
    // without logging. Each attempt is judged by reading the clock back, so the time the commands
    // take counts against the 2 s window.
    if (Started(Run({"timedatectl", "set-time", when}))) {
        const std::string now = getLocalTime(Run({"timedatectl"}).output);
        if (!now.empty()) {
            if (ReadsClose(now, wanted))
                return true;
            LogWebWarning("Failed to set time by 'timedatectl' command");
        }
    }
    if (!Started(Run({"date", "-s", when}))) {
        LogWebWarning("Failed to set time by 'date' command: " + when);
        return false;
    }
    std::string back = Run({"date", "+%Y-%m-%d %H:%M:%S"}).output;
    while (!back.empty() && (back.back() == '\n' || back.back() == '\r'))
        back.pop_back();
    if (back.empty())
        return false;
    if (ReadsClose(back, wanted))
        return true;
    LogWebWarning("Failed to set time by 'date' command");
    return false;
}

bool CHostClock::setTimeZone(const std::string& zone) const
{
    if (zone.empty())
        return false;
    std::vector<std::string> zones;
    if (!listTimeZones(zones) || std::find(zones.begin(), zones.end(), zone) == zones.end())
        return false;
    return Run({"timedatectl", "set-timezone", zone}, kExitWaitMs).status == 0;
}

bool CHostClock::listTimeZones(std::vector<std::string>& list) const
{
    // Waits for the end, so a long listing is read whole. Only a listing that ended with
    // status 0 is one: a timedatectl that cannot reach systemd prints its complaint instead.
    const CollectedRun run = Run({"timedatectl", "list-timezones"}, kExitWaitMs);
    if (!Started(run) || run.status != 0)
        return false;
    std::istringstream lines(run.output);
    std::string line;
    // Appends without clearing list. Blank lines are skipped, and on failure nothing is appended.
    while (std::getline(lines, line))
        if (!line.empty())
            list.push_back(line);
    return true;
}

}  // namespace webface
