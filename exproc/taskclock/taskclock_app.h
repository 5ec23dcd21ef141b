// CTaskClockApp: the timed-task scheduler's application object on the processor frame
// (common/exproc_app.h). Its own variant: a logger and a pool client but no INI document, the
// user in whose name tasks run ("user" of proc_parm), messages 104 and 105, and its own
// SetParm. The scheduler itself is CTimeTableMng (time_table_mng.h); dispatch.cpp exchanges
// the entry points with the core.
// Threads: the user is written by InitParms (an entry, or the timer's own reload) and read on
// the timer thread, so it sits behind a mutex.
#pragma once

#include <mutex>
#include <string>

#include "common/exproc_app.h"
#include "time_table_mng.h"

namespace taskclock {

enum TaskClockMsg : int {
    kMsgUnknownCommand = 104,  // proc name, command
    kMsgNotInitialised = 105,  // proc name
};

class CTaskClockApp : public CExProcApp {
public:
    CTaskClockApp();

    // The logger front and the pool client; no INI document.
    void Init() override;
    // "user" when a string, "debug" when a boolean; anything else leaves the value.
    void ApplyParms(const Json::Value& parms) override;
    // The command trimmed, then compared without regard to case: "RELOAD" (message 105
    // without a scheduler; the timer's own reload while it runs; else the frame's Reload);
    // the frame's "DEBUGON"/"DEBUGOFF" and "EQUIPCONF" (nothing); anything else message 104.
    // Result 0, or that of the reload.
    int SetParm(const std::string& main, const std::string& minor, const std::string& value,
                CMsgRtn* rtn) override;

    std::string GetUsr() const;
    // The clock of schedulers created from now on (tests inject theirs).
    void SetTimerClock(TimerClock clock);

protected:
    std::unique_ptr<CExProcManager> CreateManager() override;

private:
    mutable std::mutex m_lock;  // user and clock
    std::string m_user;
    TimerClock m_clock;
};

// The module's application object (null outside the module's lifetime).
CTaskClockApp* clockApp();

}  // namespace taskclock
