// The alarm plug-in's settings: what its alarmproc row gives (name, code and the proc_parm
// JSON keys) with their defaults, and the balance-watch configuration. ApplyProcParm is the
// one reader of proc_parm; reading the row itself is CAlarmProcApp's (alarm_proc_app.h).
// Threads: written only while the alarm thread does not run (initialisation, "RELOAD" after
// the stop), except debug, which "DEBUGON"/"DEBUGOFF" switch while it runs.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace alertdial {

// The balance watch's configuration, from the "recharge" object; kept only when the service
// number, the query and the filter are all non-empty.
struct CRechargeCfg {
    std::string servicenumber;
    std::string query;
    std::string filter;  // ECMAScript expression that finds the balance in the answer
    int minimum = 0;
};

struct AlarmSettings {
    std::string procName;  // used in messages and alarm records
    unsigned procCode = 0;
    std::string comport = "/dev/ttyS0";  // the modem's link and its parameters
    std::string comparm = "9600/8/1/no";
    unsigned intermission = 3000;  // ms between the modem's periodic work; at least 1000
    int repeats = 4;               // send attempts per alarm; at least 2
    std::string countryCode;       // digits put before national numbers; "" for none
    std::vector<std::string> serviceNumbers;  // senders whose SMS are system SMS
    std::string filter;                       // which system SMS are forwarded ("" all)
    std::unique_ptr<CRechargeCfg> recharge;   // null: no balance watch
    bool showsuccevt = true;  // report sent alarms to the core as events
    bool showfailevt = true;  // report failed ones
    std::atomic<bool> debug{false};
};

// Applies the keys of a proc_parm text to settings. A key that is absent or of another type
// leaves its value, except "country" and "recharge", whose absence clears the country code
// and the balance watch. A text that is not a JSON object changes nothing: false.
bool ApplyProcParm(const std::string& text, AlarmSettings& settings);

}  // namespace alertdial
