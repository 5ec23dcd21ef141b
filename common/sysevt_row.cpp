// The sysevt row statement (see sysevt_row.h).
#include "common/sysevt_row.h"

#include <cppconn/prepared_statement.h>

#include "common/dbhold_client.h"
#include "common/time_text.h"

// Builds the statement text for the pool's server; it matches SysEvtRowValues, which supplies the
// four placeholders in the same order.
std::string SysEvtInsertText(const CDbhold& pool)
{
    // Only the event and time column names go through escapeId; sta_n and lvl_level are written
    // bare.
    return "INSERT INTO sysevt (sta_n, " + pool.escapeId("event") + ", " + pool.escapeId("time") +
           ", lvl_level) VALUES (?, ?, ?, ?)";
}

std::vector<RowValue> SysEvtRowValues(uint32_t station, const std::string& event, const CTime& time, int level)
{
    // Station and level widen to int64_t, so a station up to 4294967295 keeps its value.
    return {int64_t{station}, event, TimeToStr(time), int64_t{level}};
}

void BindSysEvtRow(sql::PreparedStatement& stmt, uint32_t station, const std::string& event, const CTime& time,
                   int level)
{
    // Builds the values and binds them in one call, in the same order as the other form.
    BindRowValues(stmt, SysEvtRowValues(station, event, time, level));
}
