// The numbers of the pair plug-in's message table (the texts are filled by the application
// object, twinsync_app.cpp); every text is a printf format of the numbers and texts noted.
#pragma once

namespace twinsync {

// Ids of the plug-in's message table.
enum TwinSyncMsg : int {
    kMsgTimeFormat = 101,
    kMsgParmError = 102,          // proc name
    kMsgUnknownCommand = 103,     // proc name, command
    kMsgSupplierNote = 104,
    kMsgNormal = 105,
    kMsgPortShared = 108,         // port
    kMsgPortFailed = 110,         // port
    kMsgNoPairAddress = 112,
    kMsgYCInvalid = 113,          // equipment, YC
    kMsgYXInvalid = 114,          // equipment, YX
    kMsgToStandby = 120,
    kMsgToRunning = 121,
    kMsgSerialFailures = 122,     // count
    kMsgSerialBack = 123,
    kMsgSerialStartFailed = 124,
    kMsgSerialConfig = 125,
    kMsgSerialConfirm = 126,
    kMsgNetFailures = 127,        // count
    kMsgNetBack = 128,
    kMsgNetStartFailed = 129,
    kMsgNetConfig = 130,
    kMsgNetConfirm = 131,
    kMsgTwinLost = 132,           // 133 or 134
    kMsgStays = 133,
    kMsgBecomes = 134,
    kMsgCmdSending = 135,         // equipment, main, minor, value
    kMsgCmdExecuting = 136,
    kMsgCmdDelivered = 137,
    kMsgCmdDropped = 138,
    kMsgCmdRepeated = 139,        // serial, equipment, main, minor, value
    kMsgSvrBound = 140,           // interface, address
    kMsgSvrReleased = 141,        // interface, address
    kMsgTwinRelease = 142,
};

}  // namespace twinsync
