// What the modem's byte link borrows from the alarm plug-in (link_hook.h): its catalogue's
// texts 106 to 108, its debug switch and its log. The link writes finished lines; they go to
// the module's logger as texts, never as formats (a trace line holds the modem's bytes).
// Threads: called on the alarm thread, which alone uses the link; the application object
// outlives the driver that owns both the hook and the link.
#pragma once

#include <string>

#include "alarm_proc_app.h"
#include "common/log_front.h"
#include "link_hook.h"

namespace alertdial {

class CModemLinkHook : public linklayer::CLinkHook {
public:
    explicit CModemLinkHook(const CAlarmProcApp& app) : m_app(app) {}

    std::string LinkText(int id) const override { return m_app.LoadString(id); }
    bool Debugging() const override { return m_app.Debugging(); }
    void LogDebug(const std::string& text) override { Log(KEL_LOG_DEBUG, text); }
    void LogWarning(const std::string& text) override { Log(KEL_LOG_WARN, text); }

private:
    void Log(int level, const std::string& text) const
    {
        if (m_app.getLog() != nullptr)
            m_app.getLog()->logText(level, text);
    }

    const CAlarmProcApp& m_app;
};

}  // namespace alertdial
