// CMockFeedApp: the simulation driver's application object (module name, logger front, pool
// client and settings come from the common frame) and its message table. The entry functions
// are in driver_entry.cpp, the exchange with the core in dispatch.cpp.
// The table is filled before the module's first call and only read afterwards, so any thread
// may read it.
#pragma once

#include <string>

#include "common/module_app.h"
#include "common/string_util.h"

// Ids of the driver's message table.
enum MockFeedMsg : int {
    kMsgLinkStartFailed = 100,   // "%s未能正常启动" (link id)
    kMsgLinkFailedLost = 101,
    kMsgLinkRestored = 102,
    kMsgOpenFailed = 103,
    kMsgNoSuchEquip = 104,       // "控制命令错误，设备%d不存在" (equipment number)
    kMsgYCFromBuf = 105,
    kMsgYXFromBuf = 106,
    kMsgWrongAnswer = 113,
    kMsgInvalidAnswer = 114,
    kMsgAnswerCheck = 115,
    kMsgAnswerAddrHex = 116,
    kMsgAnswerAddrText = 117,
    kMsgAnswerBytes = 118,
    kMsgNoCommandMemory = 119,
};

class CMockFeedApp : public CModuleApp {
public:
    CMockFeedApp();
    ~CMockFeedApp() override;

    // The text of a message id; "" for an id the table does not hold.
    std::string LoadString(int id) const;
    // The text of id used as the printf format of the arguments (the table's own texts only).
    std::string Format(int id, ...) const;
};

// The module's application object (null outside the module's lifetime).
CMockFeedApp* mockfeedApp();

// The calling module's message text, "" for an unknown id.
std::string loadString(int id);
