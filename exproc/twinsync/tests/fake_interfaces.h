// A machine's interfaces as the pair plug-in's settings reading sees them, for tests that
// need no network namespace: addresses, hardware addresses and interface names set by hand.
#pragma once

#include <cstring>
#include <map>
#include <string>

#include "pair_settings.h"
#include "pair_text.h"

namespace twinsync::test {

class FakeInterfaces : public CNetIfQuery {
public:
    // An interface with one address and a 6-byte hardware address as 12 hex digits.
    void add(const std::string& ifName, const std::string& ip, const std::string& mac12)
    {
        m_ifOf[ip] = ifName;
        m_macOf[ifName] = mac12;
    }
    bool IPIf(const std::string& ip, std::string& ifName) const override
    {
        auto it = m_ifOf.find(ip);
        if (it == m_ifOf.end())
            return false;
        ifName = it->second;
        return true;
    }
    bool MacIf(const unsigned char* mac, unsigned char len, std::string& ifName) const override
    {
        const std::string text = GetMac(mac, len);
        for (const auto& [name, m] : m_macOf)
            if (m == text) {
                ifName = name;
                return true;
            }
        return false;
    }
    bool IPMac(const std::string& ip, unsigned char* mac, unsigned char& len) const override
    {
        std::string ifName;
        if (!IPIf(ip, ifName) || len < 6)
            return false;
        ParseMacHex12(m_macOf.at(ifName), mac);
        len = 6;
        return true;
    }

private:
    std::map<std::string, std::string> m_ifOf;
    std::map<std::string, std::string> m_macOf;
};

}  // namespace twinsync::test
