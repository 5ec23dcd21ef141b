// CFarStationApp: the remote-station driver's application object (module name, logger front,
// pool client and settings from the common frame) and its message table, texts 101 to 126
// (104 is absent); the look-up and formatting are common/message_catalogue.h.
#pragma once

#include <string>

#include "common/module_app.h"

namespace farstation {

// Ids of the driver's message table.
enum FarStationMsg : int {
    kMsgChannelStartFailed = 101,  // "%s未能正常启动" (channel key)
    kMsgTimeFormat = 102,
    kMsgNoSuchEquip = 103,         // "控制命令错误，设备%d不存在"
    kMsgLinkLost = 105,            // "\"%s\"通讯中断" (station name)
    kMsgLinkRestored = 106,        // "\"%s\"通讯恢复" (station name)
    kMsgCfgDiffers = 107,
    kMsgEquipCountDiffers = 108,
    kMsgYCCountDiffers = 109,
    kMsgYXCountDiffers = 110,
    kMsgEquipNoDiffers = 111,
    kMsgCfgRequested = 112,
    kMsgCfgStoring = 113,
    kMsgSizeLimit = 114,           // station, equipment, YC and YX counts (%d each)
    kMsgCfgUploaded = 115,
    kMsgCfgDownloaded = 116,
    kMsgCfgUploadFailed = 117,
    kMsgTalkFailed = 118,
    kMsgEquipUploadFailed = 119,
    kMsgEquipsUpdated = 120,
    kMsgClockSynFailed = 121,
    kMsgClockSynDone = 122,
    kMsgRelayStartFailed = 123,
    kMsgRelayStarted = 124,
    kMsgConfirmMatched = 125,
    kMsgConfirmUnmatched = 126,
};

class CFarStationApp : public CModuleApp {
public:
    CFarStationApp();
    ~CFarStationApp() override;

    // The text of a message id; "" for an id the table does not hold.
    std::string LoadString(int id) const;
    // The text of id used as the printf format of the arguments (the table's own texts only).
    std::string Format(int id, ...) const;
};

// The module's application object; null outside the module's lifetime and in a program that
// links the driver's classes without the module (its tests).
CFarStationApp* farstationApp();

// The text of a message id from the driver's own table ("" for an id it does not hold), for
// the texts that are no printf format (the time format).
std::string LoadMsg(int id);

// Message id used as the printf format of the arguments; the text comes from the driver's own
// table even where no application object exists (tests of the classes).
std::string FormatMsg(int id, ...);

}  // namespace farstation
