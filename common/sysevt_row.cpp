// The sysevt row statement (see sysevt_row.h).
#include "common/sysevt_row.h"

#include <cppconn/prepared_statement.h>

#include "common/dbhold_client.h"
#include "common/time_text.h"

std::string SysEvtInsertText(const CDbhold& pool)
{
    return "INSERT INTO sysevt (sta_n, " + pool.escapeId("event") + ", " + pool.escapeId("time") +
           ", lvl_level) VALUES (?, ?, ?, ?)";
}

void BindSysEvtRow(sql::PreparedStatement& stmt, uint32_t station, const std::string& event, const CTime& time,
                   int level)
{
    stmt.setUInt(1, station);
    stmt.setString(2, event);
    stmt.setString(3, TimeToStr(time));
    stmt.setInt(4, level);
}
