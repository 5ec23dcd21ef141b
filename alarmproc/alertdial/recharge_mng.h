// CRechargeMng, the balance watch of the SIM: it decides when the configured query SMS goes to
// the operator's service number, recognises the operator's answer with the configured
// expression and has the administrators warned when the balance is below the minimum. Sending
// the query and warning are its callers' (the alarm thread's sender, the command service's
// forwarding to TransmitSysSMS). Its state lives in memory only.
// Threads: the alarm thread alone (made and deleted with the driver while it does not run).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "alarm_clock.h"
#include "alarm_settings.h"

namespace alertdial {

class CAlarmProcApp;

class CRechargeMng {
public:
    using Sender = std::function<bool(const std::string& number, const std::string& text)>;
    using Forward = std::function<bool(const std::string& text)>;

    // The least spacing of two queries, and how long after a query its answer is taken.
    static constexpr std::chrono::seconds kWindow{16};
    static constexpr std::chrono::hours kUnansweredPeriod{8};
    static constexpr std::chrono::hours kAnsweredPeriod{24};
    static constexpr int kDailyHour = 9;
    static constexpr uint32_t kSentLimit = 100;  // more alarm SMS than this call for a query

    // The first query is due at once: the last one counts as a day ago.
    CRechargeMng(const CRechargeCfg& cfg, const CAlarmProcApp& app, const AlarmClock& clock);
    virtual ~CRechargeMng() = default;

    // Not within kWindow of the last query; then unanswered for kUnansweredPeriod, or a day
    // after the last query from kDailyHour on, or more than kSentLimit alarm SMS counted.
    bool isTimeQuery() const;
    // When due, the query through send; a query that went out restarts the window and the
    // count of alarm SMS. send's answer, false when nothing was due.
    bool query(const Sender& send);
    // One alarm SMS sent.
    void countSent() { ++m_sentCount; }
    // Within kWindow of the last query.
    bool awaitingAnswer() const;
    // The operator's answer: within the window, from the service number exactly, and the
    // expression's first group reads wholly as a number. A balance below the minimum is
    // handed to forward as message 152. True when recognised (the SMS is then consumed).
    bool isWaitingMsg(const std::string& sender, const std::string& text, const Forward& forward);

    bool replyReceived() const { return m_replyReceived; }
    uint32_t sentCount() const { return m_sentCount; }
    const CRechargeCfg& Cfg() const { return m_cfg; }

private:
    // The debug line of message 151 with the filter: the balance could not be read.
    void Unreadable() const;

    CRechargeCfg m_cfg;
    const CAlarmProcApp& m_app;
    const AlarmClock& m_clock;
    bool m_replyReceived = false;
    std::chrono::steady_clock::time_point m_lastQuery;
    uint32_t m_sentCount = 0;
};

}  // namespace alertdial
