// CMsgProxy, the relay list of the GSM modem driver: an SMS "(<number>):<content>" from an
// administrator is sent on to that number, and for 91 s every SMS from that number goes back
// to the one who asked. This file keeps the requests and recognises one; sending is the SMS
// command service's (sms_command.cpp), expiry the alarm thread's turn.
// Threads: only the alarm thread uses it (the driver makes and deletes it while the thread
// does not run).
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace alertdial {

class CMsgProxy {
public:
    // How long the answers of a number asked through the relay go back to the requester.
    static constexpr std::chrono::seconds kLifetime{91};

    struct CProxyItem {
        CProxyItem(std::string t, std::string r, std::chrono::steady_clock::time_point c)
            : target(std::move(t)), requester(std::move(r)), created(c)
        {
        }
        virtual ~CProxyItem() = default;

        std::string target;     // the number the request was sent to
        std::string requester;  // the number it came from
        std::chrono::steady_clock::time_point created;
    };

    virtual ~CMsgProxy() = default;

    // "(<two or more digits>):<content>" after trimming the whole text, blanks allowed around
    // the parentheses' content and before the colon; the content is all after the first
    // colon as it stands. Fills both only when it is one.
    static bool IsProxyCommand(const std::string& text, std::string& target, std::string& content);

    void Add(const std::string& target, const std::string& requester, std::chrono::steady_clock::time_point now);
    // The requesters of the items asking number, newest first (one per item).
    std::vector<std::string> RequestersOf(const std::string& number) const;
    // Deletes the items created kLifetime ago or earlier, keeping the others' order.
    void Expire(std::chrono::steady_clock::time_point now);
    size_t Count() const { return m_items.size(); }

private:
    std::vector<std::unique_ptr<CProxyItem>> m_items;  // in the order of creation
};

}  // namespace alertdial
