// CWatchProc: the command watch, which checks on its own thread that a commanded point
// follows its command within the command's reactive time and stores a command event when it
// does not. One object per process, created by InnerInitCoreHub and deleted by
// InnerReleaseAll (pGlbWatchProc, core_globals.h). The watch itself is built with the command
// subsystem; until then it watches nothing.
#pragma once

#include <string>

class CSetParmItem;

class CWatchProc {
public:
    CWatchProc();
    virtual ~CWatchProc();
    CWatchProc(const CWatchProc&) = delete;
    CWatchProc& operator=(const CWatchProc&) = delete;

    int Start();
    int Stop();
    // Watches a copy of item for user; 1 when added.
    int AddWatch(const CSetParmItem* item, const std::string& user);
};
