// CBriefCastApp: the status-report processor's application object on the processor frame
// (common/exproc_app.h). Its own variant: only a pool client (no logger, no INI document),
// the report title ("title" of proc_parm), messages 103-117, and its own SetParm. The report
// manager is CRealTimeMng (real_time_mng.h); dispatch.cpp exchanges the entry points.
// Threads: the title is written by InitParms and read while a report is built, so it sits
// behind a mutex.
#pragma once

#include <mutex>
#include <string>

#include "common/exproc_app.h"

namespace briefcast {

enum BriefCastMsg : int {
    kMsgNotInitialised = 103,  // proc name
    kMsgUnknownCommand = 104,  // proc name, command
    kMsgAlarm = 105,
    kMsgNormal = 106,
    kMsgAbnormalShort = 107,
    kMsgCommNormal = 108,
    kMsgCommAbnormal = 109,
    kMsgCommFailed = 110,
    kMsgReportHead = 111,      // title, time
    kMsgSummary = 112,         // title, state
    kMsgSmsCommFailure = 113,
    kMsgSmsLevel3 = 114,
    kMsgSmsLevel4 = 115,
    kMsgSmsLevel5 = 116,
    kMsgSmsLevel6 = 117,       // levels 6 and 7
};

class CBriefCastApp : public CExProcApp {
public:
    CBriefCastApp();

    // Only the pool client.
    void Init() override;
    // "title" when a string, "debug" when a boolean; anything else leaves the value.
    void ApplyParms(const Json::Value& parms) override;
    // After the frame's four, under the entry lock, a report command: message 103 without a
    // manager or while its load waits for the database, message 104 when the manager does not
    // serve it. Result 0.
    int OtherCommand(const std::string& main, const std::string& minor, const std::string& value,
                     CMsgRtn* rtn) override;

    std::string GetTitle() const;

protected:
    std::unique_ptr<CExProcManager> CreateManager() override;

private:
    mutable std::mutex m_titleLock;
    std::string m_title;
};

// The module's application object (null outside the module's lifetime).
CBriefCastApp* castApp();

}  // namespace briefcast
