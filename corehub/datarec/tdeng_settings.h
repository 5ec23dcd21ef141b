// The TDengine store's settings as the INI file gives them: server, retention and login.
// Apart from the engine (tdeng_engine.h) so that other modules reading the same store (the
// web plug-in) log in the same way; depends on common/ only.
#pragma once

#include <cstdint>
#include <string>

struct TdengSettings {
    std::string host = "localhost";  // [TDENGINE] host
    uint16_t port = 0;               // [TDENGINE] port; 0: the client's default
    unsigned keepDays = 1100;        // [PARAMETER] CURDATARECDAYS
    std::string user = "brisko";         // [TDENGINE] user
    std::string password = "QTmil@4027";  // [TDENGINE] password; never logged or shown
    std::string database = "tivra";
    std::string library = "libtaos.so";
};
// The settings as the INI file gives them (defaults above for what it leaves out).
TdengSettings ReadTdengSettings();
