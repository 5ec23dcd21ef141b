// The balance watch (recharge_mng.h): the query schedule and the operator's answer.
#include "recharge_mng.h"

#include <charconv>
#include <regex>

#include "alarm_proc_app.h"

namespace alertdial {

namespace {

// The whole text is one floating-point number.
bool ReadNumber(const std::string& text, double& value)
{
    const char* end = text.data() + text.size();
    const auto [at, ec] = std::from_chars(text.data(), end, value);
    return !text.empty() && ec == std::errc() && at == end;
}

}  // namespace

CRechargeMng::CRechargeMng(const CRechargeCfg& cfg, const CAlarmProcApp& app, const AlarmClock& clock)
    : m_cfg(cfg), m_app(app), m_clock(clock), m_lastQuery(clock.Steady() - kAnsweredPeriod)
{
}

bool CRechargeMng::isTimeQuery() const
{
    const auto elapsed = m_clock.Steady() - m_lastQuery;
    if (elapsed < kWindow)
        return false;
    if (!m_replyReceived && elapsed >= kUnansweredPeriod)
        return true;
    return (m_clock.Now().GetHour() >= kDailyHour && elapsed >= kAnsweredPeriod) || m_sentCount > kSentLimit;
}

bool CRechargeMng::query(const Sender& send)
{
    if (!isTimeQuery() || !send(m_cfg.servicenumber, m_cfg.query))
        return false;  // a query that did not go out is tried again on the next idle turn
    m_lastQuery = m_clock.Steady();
    // Each query restarts the count: without an answer the next one waits for the period or
    // for as many alarm SMS again, rather than going out on every idle turn.
    m_sentCount = 0;
    return true;
}

bool CRechargeMng::awaitingAnswer() const
{
    return m_clock.Steady() - m_lastQuery < kWindow;
}

bool CRechargeMng::isWaitingMsg(const std::string& sender, const std::string& text, const Forward& forward)
{
    if (!awaitingAnswer() || sender != m_cfg.servicenumber)
        return false;
    std::string balance;
    try {
        const std::regex filter(m_cfg.filter, std::regex::ECMAScript);
        std::smatch found;
        if (!std::regex_search(text, found, filter) || found.length(0) <= 1)
            return false;
        if (found.size() > 1 && found[1].matched)
            balance = found[1].str();
    } catch (const std::exception&) {
        Unreadable();  // no valid expression (or the matcher ran out of room)
        return false;
    }
    double value = 0;
    if (!ReadNumber(balance, value)) {
        Unreadable();
        return false;
    }
    if (m_cfg.minimum > value && forward)
        forward(m_app.Format(kMsgBalanceLow, balance.c_str(), m_cfg.minimum));
    m_replyReceived = true;
    m_sentCount = 0;
    return true;
}

void CRechargeMng::Unreadable() const
{
    m_app.OutputDebugMsg(m_app.Format(kMsgBalanceUnreadable, m_cfg.filter.c_str()));
}

}  // namespace alertdial
