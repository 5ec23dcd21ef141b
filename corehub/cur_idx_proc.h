// Current-value recording (CCurIdxProc, pGlbCurIdxProc in core_globals.h): the recording
// thread that samples the curve points and hands the samples to the history engine
// (datarec/history_engine.h). For now this header holds only the overload reports that the
// SQL history writers raise; the recorder itself is built with the recording subsystem.
#pragma once

// A batch of sample writes whose commit took longer than its limit: system event
// "S%u_%u_CURREC" (level 4, alarmscheme 2, message 151 with seconds and count).
void reportCurRecBatchOverTime(int seconds, int count);
// The same for the daily statistics writer: "S%u_%u_CURMINMAX" (level 4, alarmscheme 3,
// message 152).
void reportCurMinMaxBatchOverTime(int seconds, int count);

// The recorder as the core's lifecycle drives it: created by InnerInitCoreHub, started by
// StartService in data-acquisition mode, stopped by StopService, deleted by InnerReleaseAll.
// Its thread and samples are built with the recording subsystem.
class CCurIdxProc {
public:
    CCurIdxProc();
    virtual ~CCurIdxProc();  // Stop()
    CCurIdxProc(const CCurIdxProc&) = delete;
    CCurIdxProc& operator=(const CCurIdxProc&) = delete;

    // Stops a recording thread that still runs, then starts a new one; 1.
    int Start();
    // Stops and joins the recording thread (nothing when none runs); 1.
    int Stop();
    // True while the recording thread runs with a history store whose schema is built from
    // the equipment and YC list.
    bool isEquipYcBound() const;
};
