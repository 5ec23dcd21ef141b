// The host's clock, time zone and network time for the "/timedatectl" route: readers of the
// text `timedatectl` prints, the NTP server in "timesyncd.conf", and the setters, which run
// `timedatectl`, `systemctl` and `date` with argument vectors built field by field (never a
// shell) after checking every text that comes from a client. The route is in host_routes.cpp.
// Threads: HTTP workers, several at once; an object keeps no state after construction.
#pragma once

#include <string>
#include <vector>

namespace webface {

struct TimeSyncStat {
    bool enabled = false;       // network time switched on
    bool synchronized = false;  // clock synchronised and at least one packet exchanged
    std::string server;         // [Time] NTP of timesyncd.conf ("" when absent)
    std::string localTime;      // "YYYY-MM-DD hh:mm:ss" as timedatectl shows it, or ""
    std::string timeZone;       // the zone timedatectl shows, or ""
};

// The position just after the first key in the first length bytes of text, or -1.
int match(const std::string& key, const char* text, size_t length);
// "Local time: Mon 2024-05-06 07:08:09 CST" -> "2024-05-06 07:08:09" (17-19 characters, else "").
std::string getLocalTime(const std::string& output);
// "Time zone: Asia/Shanghai (CST, +0800)" -> "Asia/Shanghai" (5-31 characters, else "").
std::string getTimeZone(const std::string& output);

// A date and time in one of the forms year/month/day or year-month-day, with or without
// hour:minute:second, nothing else around it and a real date: true with out in the form
// "%Y-%m-%d %H:%M:%S".
bool NormaliseDateTime(const std::string& text, std::string& out);
// NTP servers as timesyncd.conf takes them: host names or IP addresses separated by blanks.
bool IsServerList(const std::string& text);

class CHostClock {
public:
    // confPath: the time-sync service's configuration; settleMs: the wait after switching
    // network time before its state is read back.
    explicit CHostClock(std::string confPath = "/etc/systemd/timesyncd.conf", int settleMs = 400);

    // The state from timesyncd.conf and `timedatectl`; false when the file cannot be read or
    // timedatectl does not end with status 0 (as on a host without systemd).
    bool getTimeSync(TimeSyncStat& stat) const;
    // Sets (or, for "", removes) [Time] NTP; true when the file is as asked afterwards.
    bool setNTPServer(const std::string& server) const;
    // Network time on or off with the given server; true when read back so.
    bool setTimeSync(bool on, const std::string& server) const;
    // True when the clock reads within 2 s of the text afterwards (timedatectl, else date).
    bool setDateTime(const std::string& text) const;
    // Only a zone of listTimeZones; true when timedatectl ended with status 0.
    bool setTimeZone(const std::string& zone) const;
    bool listTimeZones(std::vector<std::string>& list) const;

    // The object the routes use; Set replaces it (null brings the default back). Tests only,
    // while no request runs; the caller keeps the object alive.
    static const CHostClock& Get();
    static void Set(const CHostClock* clock);

private:
    bool isTimeSyncPolled() const;

    std::string m_confPath;
    int m_settleMs;
};

}  // namespace webface
