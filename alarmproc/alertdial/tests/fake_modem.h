// The fake GSM modem of tests/peers/gsm_modem.py, run for a test: started on a pseudo-terminal
// of its own or behind a TCP listener on 127.0.0.1, told what to do through its JSON lines
// (store an SMS, script an answer, change the signal, close its end) and read back: every
// command line it got and every +CMGS body as it decoded it. The modem is the peer's own
// reading of TS 27.005/23.040; nothing here interprets the line itself.
// Threads: one test thread drives a FakeModem; reading what happened is safe meanwhile.
#pragma once

#include <json/value.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "testsupport.h"

namespace alertdial_test {

// One message body the modem took after +CMGS, as it decoded it.
struct SentSms {
    std::string mode;    // "pdu" or "text"
    std::string header;  // the "AT+CMGS=..." line
    std::string pdu;     // the body as written (PDU mode)
    bool ok = false;     // a well-formed SMS-SUBMIT whose length matched the header
    std::string error;   // why not
    std::string da;      // destination digits, without "+"
    int toa = 0;
    int dcs = -1;
    std::string vp;      // validity period as hexadecimal text
    int units = 0;       // UTF-16 units of the text
    std::string text;    // UTF-8 (an unpaired surrogate shows as U+FFFD)
    double t = 0;        // the modem's monotonic clock, seconds
};

class FakeModem {
public:
    enum class Line { Pty, Tcp };

    // Starts the modem; throws std::runtime_error when it does not come up.
    explicit FakeModem(Line line);
    ~FakeModem();
    FakeModem(const FakeModem&) = delete;
    FakeModem& operator=(const FakeModem&) = delete;

    // What the gateway's comport names: the pseudo-terminal's path or "127.0.0.1:<port>".
    const std::string& comport() const { return m_comport; }
    Line line() const { return m_line; }

    // A command of the serve protocol; its answer. Throws when the modem refuses it or does
    // not answer within 10 s.
    Json::Value call(Json::Value command);
    // Stores an SMS-DELIVER from the fields ("from", "text", "dcs", "udh", "sca", "stat",
    // "kind", "to", "pdu", "notify"); its place in the store.
    int deliver(const Json::Value& fields);
    int deliverText(const std::string& from, const std::string& text, const std::string& dcs = "ucs2");
    // The next times commands starting with match (the body of +CMGS is "<SMS>") are answered
    // by action: error, cms_error, silent, noecho, delay, close, cmti_first. times -1: always.
    void script(const std::string& match, const std::string& action, int times = -1, int delayMs = 0);
    void unscript();
    void setSignal(int strength);
    void closeLine();
    // The store: (place, stat) in order.
    std::vector<std::pair<int, int>> store();

    // The command lines received so far, in order.
    std::vector<std::string> commands() const;
    size_t count(const std::string& prefix) const;
    std::vector<SentSms> sent() const;
    // Waits until at least n command lines starting with prefix have arrived.
    bool waitCommands(const std::string& prefix, size_t n, std::chrono::milliseconds timeout) const;
    bool waitSent(size_t n, std::chrono::milliseconds timeout) const;
    // Everything the modem wrote on its control output and its error output (for failures).
    std::string transcript() const;

private:
    std::vector<Json::Value> lines() const;

    Line m_line;
    std::unique_ptr<kel::test::LiveProcess> m_process;
    std::string m_comport;
    int m_nextId = 1;
};

}  // namespace alertdial_test
