// The web plug-in's system-event rows (see web_sys_evt.h).
#include "web_sys_evt.h"

#include <cppconn/connection.h>
#include <cppconn/exception.h>
#include <cppconn/prepared_statement.h>

#include <memory>

#include "common/db_borrow.h"
#include "common/module_frame.h"
#include "common/sysevt_row.h"
#include "common/time_value.h"

namespace webface {

int DumpSysEvt(uint32_t station, const std::string& event, const CTime* time, int level)
{
    CBorrowedConnection conn(getDbHold(), 8000);
    if (conn.get() == nullptr)
        return 0;
    try {
        std::unique_ptr<sql::PreparedStatement> st(conn.get()->prepareStatement(SysEvtInsertText(*conn.hold())));
        BindSysEvtRow(*st, station, event, time != nullptr ? *time : CTime::GetCurrentTime(), level);
        st->executeUpdate();
        return 1;
    } catch (const sql::SQLException& e) {
        printSqlError("exproc", "DumpSysEvt", 29, e, SqlCodeLabel::Database);
        try {
            if (e.getErrorCode() != 0 && conn.get()->isValid())
                conn.get()->close();
        } catch (const sql::SQLException&) {
        }
        return 0;
    }
}

}  // namespace webface
