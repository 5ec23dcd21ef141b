// Value look-ups of the SMS command service (CAlarmDrv, alarm_drv.h): a name is found as an
// equipment, an analog point or a digital point (in that order, the first row of each), of
// one station when it reads "<station>_<point>", and answered from the core's current state;
// "系统状态" gives a summary of the open events. What the service does with the answers is
// sms_command.cpp. Runs on the alarm thread only.
#include <cppconn/connection.h>
#include <cppconn/exception.h>
#include <cppconn/prepared_statement.h>
#include <cppconn/resultset.h>
#include <json/value.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "alarm_drv.h"
#include "alarm_proc_app.h"
#include "common/db_borrow.h"
#include "common/event_item.h"
#include "common/string_util.h"
#include "core_functions.h"

namespace alertdial {

namespace {

constexpr int kConnTimeoutMs = 8000;

// Each kind of name with and without a station. The digital points are looked for among the
// stations of workstation even without one.
struct NameQuery {
    const char* plain;
    const char* ofStation;
};
constexpr NameQuery kEquipQuery = {
    "SELECT sta_n,equip_no,equip_nm FROM equip WHERE equip_nm=?",
    "SELECT equip.sta_n,equip_no,equip_nm FROM workstation,equip WHERE workstation.sta_n = equip.sta_n And sta_nm=? "
    "And equip_nm=?"};
constexpr NameQuery kYcQuery = {
    "SELECT sta_n,equip_no,yc_no,yc_nm FROM ycp WHERE yc_nm=?",
    "SELECT ycp.sta_n,equip_no,yc_no,yc_nm FROM workstation,ycp WHERE workstation.sta_n = ycp.sta_n And sta_nm=? "
    "And yc_nm=?"};
constexpr NameQuery kYxQuery = {
    "SELECT yxp.sta_n,equip_no,yx_no,yx_nm,evt_01,evt_10 FROM workstation,yxp WHERE workstation.sta_n = yxp.sta_n "
    "And yx_nm=?",
    "SELECT yxp.sta_n,equip_no,yx_no,yx_nm,evt_01,evt_10 FROM workstation,yxp WHERE workstation.sta_n = yxp.sta_n "
    "And sta_nm=? And yx_nm=?"};

constexpr unsigned kPointUnknown = 0x300;  // no such point, or its value is not valid
constexpr unsigned char kCommFault = 0x20;
constexpr unsigned char kAlarmPresent = 0x40;
constexpr unsigned char kGuardOff = 0x80;

constexpr unsigned kPackageStart = 1024;
constexpr int kPackageTries = 8;  // the events may grow between two asks
constexpr size_t kSummaryBytes = 255;

// The name as the look-ups take it: "<station>_<point>" or "<point>"; any other number of
// "_" names nothing (an empty point).
struct PointName {
    bool ofStation = false;
    std::string station;
    std::string point;
};

PointName SplitName(const std::string& name)
{
    std::vector<std::string> parts;
    SplitString(name, "_", parts);
    PointName out;
    if (parts.size() == 2) {
        out.ofStation = true;
        out.station = parts[0];
        out.point = parts[1];
    } else if (parts.size() == 1) {
        out.point = parts[0];
    }
    return out;
}

// The first row of the query for the name, or null.
std::unique_ptr<sql::ResultSet> FirstRow(sql::Connection& conn, const NameQuery& query, const PointName& name)
{
    std::unique_ptr<sql::PreparedStatement> stmt(conn.prepareStatement(name.ofStation ? query.ofStation : query.plain));
    if (name.ofStation) {
        stmt->setString(1, name.station);
        stmt->setString(2, name.point);
    } else {
        stmt->setString(1, name.point);
    }
    std::unique_ptr<sql::ResultSet> rs(stmt->executeQuery());
    return rs && rs->next() ? std::move(rs) : nullptr;
}

bool EndsWithStop(const std::string& text)
{
    for (const char* stop : {":", ";", ".", "：", "；", "。"})
        if (endsWith(text, stop))
            return true;
    return false;
}

}  // namespace

int CAlarmDrv::GetValue(const std::string& name, std::string& value)
{
    value.clear();
    if (name.empty())
        return 0;
    if (name == App().LoadString(kMsgSystemStatus))
        return GetEventPackage(value);

    const PointName point = SplitName(name);
    if (!point.point.empty()) {
        CBorrowedConnection conn(App().getDbHold(), kConnTimeoutMs);
        if (conn.get() != nullptr) {
            try {
                if (auto row = FirstRow(*conn.get(), kEquipQuery, point)) {
                    const unsigned char status =
                        fpGetEquipStatus != nullptr ? fpGetEquipStatus(row->getUInt(1), row->getUInt(2)) : 0;
                    const unsigned level = status & 7u;
                    if ((status & kCommFault) != 0)
                        value = App().LoadString(kMsgCommFault);
                    else if ((status & kAlarmPresent) != 0 && level >= 3)
                        value = App().LoadString(kMsgAlarmLevel3 + static_cast<int>(std::min(level, 6u) - 3));
                    else if ((status & kGuardOff) != 0)
                        value = App().LoadString(kMsgGuardOff);
                    else
                        value = App().LoadString(kMsgWorkingNormally);
                    return 1;
                }
                if (auto row = FirstRow(*conn.get(), kYcQuery, point)) {
                    if (fpGetYCValue == nullptr)
                        return 0;
                    float v = 0;
                    const int status = fpGetYCValue(row->getUInt(1), row->getUInt(2), row->getUInt(3), v);
                    value = (status & kPointUnknown) != 0 ? App().LoadString(kMsgUnknownValue) : string_format("%.2f", v);
                    return 1;
                }
                if (auto row = FirstRow(*conn.get(), kYxQuery, point)) {
                    if (fpGetYXStatus == nullptr)
                        return 0;
                    int state = 0;
                    const int status = fpGetYXStatus(row->getUInt(1), row->getUInt(2), row->getUInt(3), state);
                    if ((status & kPointUnknown) != 0)
                        value = App().LoadString(kMsgUnknownValue);
                    else
                        value = row->getString(state != 0 ? 5 : 6);
                    return 1;
                }
            } catch (const sql::SQLException& e) {
                printSqlError("alarmeng", "GetValue", __LINE__, e);
                value.clear();
                return 0;
            }
        }
    }
    value = App().LoadString(kMsgAbsent);
    return 0;
}

int CAlarmDrv::GetEventPackage(std::string& summary)
{
    summary.clear();
    if (fpGetEventPackage == nullptr) {
        summary = App().LoadString(kMsgWorkingNormally);
        return 1;
    }
    // The core copies the text only when it is shorter than the room it is given, and says
    // how long it is either way: a text as long as the room or longer is asked for again.
    std::vector<unsigned char> buffer(kPackageStart, 0);
    unsigned length = static_cast<unsigned>(buffer.size());
    int result = fpGetEventPackage(static_cast<long>(App().GetProcCode()), buffer.data(), length);
    for (int tries = 1; result != 0 && length >= buffer.size(); ++tries) {
        if (tries == kPackageTries)
            return 0;
        buffer.assign((length & ~0xFFu) + 264u, 0);
        length = static_cast<unsigned>(buffer.size());
        result = fpGetEventPackage(static_cast<long>(App().GetProcCode()), buffer.data(), length);
    }
    const std::string text = result != 0 ? std::string(reinterpret_cast<const char*>(buffer.data()), length) : "";
    if (text.empty()) {
        summary = App().LoadString(kMsgWorkingNormally);
        return 1;
    }

    Json::Value events;
    if (!ParseJsonText(text, events) || !events.isArray())
        return 0;
    if (events.size() > 1)
        summary = App().Format(kMsgAlarmCount, static_cast<int>(events.size()));
    bool cut = false;
    for (const Json::Value& element : events) {
        if (!element.isObject())
            continue;
        const std::unique_ptr<CEventItem> event(CEventItem::fromJson(element));
        if (!event || event->event.empty())
            continue;
        if (summary.size() > kSummaryBytes) {
            cut = true;
            continue;
        }
        if (summary.size() > 1 && !EndsWithStop(summary))
            summary += ";";
        summary += event->event;
    }
    if (cut)
        summary += "...";
    return 1;
}

}  // namespace alertdial
