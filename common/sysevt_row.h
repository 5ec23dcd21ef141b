// The one statement that stores a system event as a sysevt row: its text (column names quoted
// by the connected server's rules) and its bound values. The core's event store writes its rows
// with it (corehub/event_dump_sql.cpp), and so do the processors that store events of their own
// (the web plug-in's logins, for instance) on their own pool.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/row_write.h"

class CDbhold;
class CTime;
namespace sql {
class PreparedStatement;
}

// "INSERT INTO sysevt (sta_n, <event>, <time>, lvl_level) VALUES (?, ?, ?, ?)"; the pool must
// have connected once (its quoting is learned then).
std::string SysEvtInsertText(const CDbhold& pool);
// The bound values: station, event text, the time as TimeToStr text, level.
std::vector<RowValue> SysEvtRowValues(uint32_t station, const std::string& event, const CTime& time, int level);
// Binds SysEvtRowValues.
void BindSysEvtRow(sql::PreparedStatement& stmt, uint32_t station, const std::string& event, const CTime& time,
                   int level);
