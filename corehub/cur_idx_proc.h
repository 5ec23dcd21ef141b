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
