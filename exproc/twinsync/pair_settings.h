// The pair plug-in's settings from its proc_parm JSON: the fields with their initial values,
// the interface look-ups the reading needs (behind CNetIfQuery, so a test can stand in for the
// machine's interfaces), and the reading itself up to the service-interface fallback. The
// application object (twinsync_app.h) stores the result, logs the warning and rebuilds the
// guard client.
// Every address, mask and interface name that can reach a command is checked here: a reading
// that would carry a bad one fails like a wrong shape.
#pragma once

#include <cstdint>
#include <string>

namespace Json {
class Value;
}

namespace twinsync {

// Which machine of the pair prefers to run.
enum ParallWorkMode : uint32_t {
    PARALL_NONE = 0,
    PARALL_RUNNING = 1,  // this machine is the preferred running machine
    PARALL_STANDBY = 2,  // this machine is the preferred standby
};

struct PairSettings {
    uint32_t dataCycMs = 1000;     // "datacyc", at least 200
    bool debug = false;            // "debug"
    std::string localIp;           // the "ippair" address this machine carries
    std::string localMac;          // 12 upper-case hex digits of that interface, or ""
    std::string twinIp;            // the other "ippair" address
    uint16_t dataPort = 1818;      // "dataport"
    uint16_t talkPort = 1828;      // "talkport"
    std::string comPort;           // "comport", trimmed; "" means no serial talk
    std::string comParm;           // "comparm"
    std::string svrIp;             // "svrip" "ip": the floating service address, or ""
    std::string svrMask;           // "svrip" "mask", as written
    std::string svrMac;            // "svrmacpair": 12 upper-case hex digits, or ""
    std::string svrIf;             // interface that carries the service address, or ""
    uint16_t guardPort = 1816;     // "svrredundport"
    bool standbyVoice = false;     // "standbyvoice"
    std::string guardProgram;      // "pairwatch" after every reading
    uint32_t talkCycMs = 1000;     // "talkcyc", at least 100
    uint32_t switching = 8;        // "switching": talk retry limit
    ParallWorkMode preference = PARALL_NONE;  // "ippair" "ms"
};

// The machine's interfaces as the reading sees them: the real ones by default (net_if.h).
class CNetIfQuery {
public:
    virtual ~CNetIfQuery() = default;
    virtual bool IPIf(const std::string& ip, std::string& ifName) const;
    virtual bool MacIf(const unsigned char* mac, unsigned char len, std::string& ifName) const;
    virtual bool IPMac(const std::string& ip, unsigned char* mac, unsigned char& len) const;
};

enum class ParmOutcome {
    Ok,
    BadShape,        // "ippair" or "svrip" of a wrong shape, or a value no command may take
    NoLocalAddress,  // no "ippair" address belongs to this machine
};

// One reading of proc_parm (which may be empty or no JSON object: nothing is read then) into
// s, which holds the previous values. The local and twin addresses and the local hardware
// address are cleared first, so a reading keeps none that the new "ippair" lacks. BadShape
// returns at once, with the keys before the fault applied; NoLocalAddress once every key is
// read. On Ok the local hardware address is filled and the service interface falls back to
// the local one (no "svrmacpair" match and a service address other than the local address).
ParmOutcome ReadPairParms(const std::string& parm, PairSettings& s, const CNetIfQuery& net);

// "switching" n as the arbiter's retry limit: 4 for n < 8, else min(n / 2, 32).
uint32_t SwitchingLimit(uint32_t n);

}  // namespace twinsync
