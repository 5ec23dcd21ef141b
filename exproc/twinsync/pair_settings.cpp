// Reading the pair plug-in's proc_parm (pair_settings.h). The order of the steps matters: a
// wrong "ippair" stops the reading before any other key is read, a wrong "svrip" after the
// keys before it.
#include "pair_settings.h"

#include <json/value.h>

#include <algorithm>

#include "common/exproc_app.h"
#include "common/net_if.h"
#include "common/string_util.h"
#include "pair_text.h"

namespace twinsync {

bool CNetIfQuery::IPIf(const std::string& ip, std::string& ifName) const
{
    return GetIPIf(ip, ifName);
}

bool CNetIfQuery::MacIf(const unsigned char* mac, unsigned char len, std::string& ifName) const
{
    return GetMacIf(mac, len, ifName);
}

bool CNetIfQuery::IPMac(const std::string& ip, unsigned char* mac, unsigned char& len) const
{
    return GetIPMac(ip, mac, len);
}

uint32_t SwitchingLimit(uint32_t n)
{
    return n < 8 ? 4 : std::min<uint32_t>(n / 2, 32);
}

namespace {

// An interface name found on the system is used only when a command may take it.
bool FindIPIf(const CNetIfQuery& net, const std::string& ip, std::string& ifName)
{
    std::string name;
    if (!net.IPIf(ip, name) || !IsIfName(name))
        return false;
    ifName = name;
    return true;
}

// "ippair": exactly two objects, each with a string "ip" that is an IPv4 address.
bool ReadIpPair(const Json::Value& pair, PairSettings& s, const CNetIfQuery& net)
{
    if (!pair.isArray() || pair.size() != 2)
        return false;
    for (Json::ArrayIndex i = 0; i < 2; ++i) {
        if (!pair[i].isObject() || !pair[i]["ip"].isString() || !IsIPv4Text(pair[i]["ip"].asString()))
            return false;
    }
    std::string ifName;
    const bool firstLocal = net.IPIf(pair[0u]["ip"].asString(), ifName);
    const Json::Value& mine = firstLocal ? pair[0u] : pair[1u];
    const Json::Value& twin = firstLocal ? pair[1u] : pair[0u];
    // Compared exactly; a missing or non-string "ms" matches nothing.
    auto ms = [](const Json::Value& e) { return e["ms"].isString() ? e["ms"].asString() : std::string(); };
    if (ms(mine) == "m" && ms(twin) == "s")
        s.preference = PARALL_RUNNING;
    else if (ms(mine) == "s" && ms(twin) == "m")
        s.preference = PARALL_STANDBY;
    for (Json::ArrayIndex i = 0; i < 2; ++i) {
        const std::string ip = pair[i]["ip"].asString();
        (net.IPIf(ip, ifName) ? s.localIp : s.twinIp) = ip;
    }
    return true;
}

// "svrip": an object with a string "ip" (empty, or an IPv4 address) and a string "mask" (a
// contiguous mask of prefix 1 to 32 whenever there is an address).
bool ReadServiceAddress(const Json::Value& svr, PairSettings& s)
{
    if (!svr.isObject() || !svr["ip"].isString() || !svr["mask"].isString())
        return false;
    const std::string ip = svr["ip"].asString();
    const std::string mask = svr["mask"].asString();
    if (!ip.empty() && (!IsIPv4Text(ip) || MaskPrefix(mask) < 1))
        return false;
    s.svrIp = ip;
    s.svrMask = mask;
    return true;
}

void ReadServiceMac(const Json::Value& macs, PairSettings& s, const CNetIfQuery& net)
{
    if (!macs.isArray()) {
        s.svrMac.clear();
        s.svrIf.clear();
        return;
    }
    for (Json::ArrayIndex i = 0; i < 2 && i < macs.size(); ++i) {
        if (!macs[i].isString())
            continue;
        uint8_t mac[16];
        uint8_t count = 0;
        std::string ifName;
        if (ParseMacStr(macs[i].asString(), mac, &count, sizeof mac) && net.MacIf(mac, 6, ifName) &&
            IsIfName(ifName)) {
            s.svrIf = ifName;
            s.svrMac = GetMac(mac, 6);
        }
    }
}

uint16_t Port(uint32_t value)
{
    return static_cast<uint16_t>(value);
}

}  // namespace

ParmOutcome ReadPairParms(const std::string& parm, PairSettings& s, const CNetIfQuery& net)
{
    s.localIp.clear();
    s.twinIp.clear();
    s.localMac.clear();
    Json::Value parsed;
    if (CExProcApp::ParseParmObject(parm, parsed)) {
        const Json::Value& root = parsed;
        if (!ReadIpPair(root["ippair"], s, net))
            return ParmOutcome::BadShape;
        uint32_t value = s.dataPort;
        if (CExProcApp::ReadUnsignedKey(root, "dataport", value))
            s.dataPort = Port(value);
        value = s.talkPort;
        if (CExProcApp::ReadUnsignedKey(root, "talkport", value))
            s.talkPort = Port(value);
        CExProcApp::ReadUnsignedKey(root, "datacyc", s.dataCycMs, 200);
        CExProcApp::ReadUnsignedKey(root, "talkcyc", s.talkCycMs, 100);
        if (CExProcApp::ReadUnsignedKey(root, "switching", value))
            s.switching = SwitchingLimit(value);
        s.comPort = root["comport"].isString() ? trim(root["comport"].asString()) : std::string();
        s.comParm = root["comparm"].isString() ? root["comparm"].asString() : std::string();
        if (!ReadServiceAddress(root["svrip"], s))
            return ParmOutcome::BadShape;
        ReadServiceMac(root["svrmacpair"], s, net);
        value = s.guardPort;
        if (CExProcApp::ReadUnsignedKey(root, "svrredundport", value))
            s.guardPort = Port(value);
        CExProcApp::ReadBoolKey(root, "standbyvoice", s.standbyVoice);
        CExProcApp::ReadBoolKey(root, "debug", s.debug);
    }
    if (s.localIp.empty())
        return ParmOutcome::NoLocalAddress;
    unsigned char mac[16];
    unsigned char len = sizeof mac;
    if (net.IPMac(s.localIp, mac, len))
        s.localMac = GetMac(mac, len);
    std::string ifName;
    if (s.svrMac.empty() && s.svrIp != s.localIp && FindIPIf(net, s.localIp, ifName))
        s.svrIf = ifName;
    return ParmOutcome::Ok;
}

}  // namespace twinsync
