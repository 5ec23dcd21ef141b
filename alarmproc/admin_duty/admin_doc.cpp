// Loading the duty roster from the account and duty tables, its look-ups and the duty test
// (admin_doc.h). Every statement is prepared; the group id of the item query is bound.
#include "admin_doc.h"

#include <cppconn/connection.h>
#include <cppconn/exception.h>
#include <cppconn/prepared_statement.h>
#include <cppconn/resultset.h>

#include "common/db_borrow.h"
#include "common/time_text.h"

namespace alertdial {

namespace {

constexpr int kConnTimeoutMs = 8000;

constexpr char kAdminQuery[] =
    "SELECT dept_id,admin_id,administrator,telphone,mobile,email,imessage,acklevel,auth_group_id,duty_id,"
    "valid_bgn,valid_end FROM administrator ORDER BY dept_id,admin_id";
constexpr char kGroupQuery[] = "SELECT auth_group_id,auth_group_nm,admin_role FROM admin_auth_group ORDER BY auth_group_id";
constexpr char kGroupItemQuery[] =
    "SELECT auth_group_id,auth_item_attrib,admin_equip_group.equip_group_id,sta_n,equip_no_bgn,equip_no_end FROM "
    "admin_auth_group_consist,admin_equip_group,admin_equip_group_consist WHERE "
    "auth_item_id=admin_equip_group.equip_group_id And "
    "admin_equip_group.equip_group_id=admin_equip_group_consist.equip_group_id And auth_category=1 And "
    "auth_group_id=? ORDER BY admin_equip_group_consist.equip_group_id";
constexpr char kTimeGroupQuery[] = "SELECT tg_id,tg_name,tg_bgn,tg_end FROM admin_timeg ORDER BY tg_id";
constexpr char kWeekGroupQuery[] = "SELECT wg_id,wg_name,mon,tue,wed,thu,fri,sat,sun FROM admin_weekg ORDER BY wg_id";

// A date-time column as "Y-M-D h:m:s"; missing (NULL) or unreadable gives fallback.
CTime ReadTime(sql::ResultSet& rs, const char* column, const CTime& fallback)
{
    CTime t = fallback;
    if (!rs.isNull(column))
        strToTime(rs.getString(column), t);
    return t;
}

// Hours and minutes only, seconds dropped: 13:45:59 gives 13*60+45 = 825, in the 0 to 1439 range
// that the week windows use.
uint32_t MinuteOfDay(const CTime& t)
{
    return static_cast<uint32_t>(t.GetHour() * 60 + t.GetMinute());
}

// A time group, only while the week groups are read.
struct TimeGroup {
    uint8_t id = 0;
    uint32_t bgn = 0;
    uint32_t end = 0;
};

}  // namespace

bool CAdminDoc::Retrieve(CDbhold* pool, const CTime& now)
{
    m_admins.Clear();
    m_groups.Clear();
    m_weeks.Clear();
    // The three lists are already empty here, so a failed borrow returns false with an empty
    // roster; one connection serves all three reads.
    CBorrowedConnection conn(pool, kConnTimeoutMs);
    if (conn.get() == nullptr)
        return false;
    // The reads run in the order admins, groups, week groups. An SQL exception stops the reads
    // still to come and leaves the lists filled so far, including any rows already added from the
    // table being read. The exception is logged before false is returned.
    try {
        ReadAdmins(*conn.get(), now);
        ReadGroups(*conn.get());
        ReadWeekGroups(*conn.get(), now);
        return true;
    } catch (const sql::SQLException& e) {
        printSqlError("alarmproc/admin_duty/admindoc", "Retrieve", 150, e);
        return false;
    }
}

// Each row becomes a heap item moved into m_admins in dept_id, admin_id order. The casts narrow
// acklevel and duty_id to 8 bits. A NULL valid_end becomes the reading moment, so OnDuty rejects
// that administrator at any later time.
void CAdminDoc::ReadAdmins(sql::Connection& conn, const CTime& now)
{
    std::unique_ptr<sql::PreparedStatement> stmt(conn.prepareStatement(kAdminQuery));
    std::unique_ptr<sql::ResultSet> rs(stmt->executeQuery());
    while (rs->next()) {
        auto admin = std::make_unique<CAdminItem>();
        admin->adminId = rs->getString("admin_id");
        admin->administrator = rs->getString("administrator");
        admin->telphone = rs->getString("telphone");
        admin->mobile = rs->getString("mobile");
        admin->email = rs->getString("email");
        admin->imessage = rs->getString("imessage");
        admin->acklevel = static_cast<uint8_t>(rs->getUInt("acklevel"));
        admin->authGroupId = rs->getUInt("auth_group_id");
        admin->dutyId = static_cast<uint8_t>(rs->getUInt("duty_id"));
        admin->validBgn = ReadTime(*rs, "valid_bgn", now);
        admin->validEnd = ReadTime(*rs, "valid_end", now);
        m_admins.AddAdmin(std::move(admin));
    }
}

void CAdminDoc::ReadGroups(sql::Connection& conn)
{
    // The groups are collected first. Their statement and result set end with the inner block, so
    // the item queries below run on the same connection only after the group read has finished.
    std::vector<std::unique_ptr<CGroupAuthItem>> groups;
    {
        std::unique_ptr<sql::PreparedStatement> stmt(conn.prepareStatement(kGroupQuery));
        std::unique_ptr<sql::ResultSet> rs(stmt->executeQuery());
        while (rs->next())
            groups.push_back(std::make_unique<CGroupAuthItem>(rs->getUInt("auth_group_id"), rs->getString("auth_group_nm"),
                                                              rs->getUInt("admin_role")));
    }
    // Prepared once and rebound for each group: parameter 1 is the auth_group_id placeholder. Each
    // executeQuery returns that group's items in equip_group_id order, which is the order
    // GetEquipGItemForEquip searches.
    std::unique_ptr<sql::PreparedStatement> items(conn.prepareStatement(kGroupItemQuery));
    for (auto& group : groups) {
        items->setUInt(1, group->Id());
        std::unique_ptr<sql::ResultSet> rs(items->executeQuery());
        while (rs->next()) {
            CEquipGItem item;
            item.equipGroupId = rs->getUInt("equip_group_id");
            item.station = rs->getUInt("sta_n");
            item.equipBgn = rs->getUInt("equip_no_bgn");
            item.equipEnd = rs->getUInt("equip_no_end");
            item.rights = rs->getUInt("auth_item_attrib");
            group->AddEquipGItem(item);
        }
        m_groups.AddGroup(group);  // a repeated id is dropped with its unique_ptr
    }
}

// Each weekday column of a week group names a time group. The week group copies that time group's
// begin and end minutes, so it holds values, not references to the time groups.
void CAdminDoc::ReadWeekGroups(sql::Connection& conn, const CTime& now)
{
    std::vector<TimeGroup> times;
    {
        std::unique_ptr<sql::PreparedStatement> stmt(conn.prepareStatement(kTimeGroupQuery));
        std::unique_ptr<sql::ResultSet> rs(stmt->executeQuery());
        while (rs->next()) {
            TimeGroup t;
            // The cast keeps only the low 8 bits of tg_id.
            t.id = static_cast<uint8_t>(rs->getUInt("tg_id"));
            t.bgn = MinuteOfDay(ReadTime(*rs, "tg_bgn", now));
            t.end = MinuteOfDay(ReadTime(*rs, "tg_end", now));
            times.push_back(t);
        }
    }
    // The week group query is then not run, so m_weeks stays empty.
    if (times.empty())
        return;  // without time groups nobody is ever on duty
    // The column names are in the order of CWeekGItem::Day, kMon at 0 to kSun at 6, so d indexes
    // bgn and end directly.
    static const char* const kDays[CWeekGItem::kDays] = {"mon", "tue", "wed", "thu", "fri", "sat", "sun"};
    std::unique_ptr<sql::PreparedStatement> stmt(conn.prepareStatement(kWeekGroupQuery));
    std::unique_ptr<sql::ResultSet> rs(stmt->executeQuery());
    while (rs->next()) {
        CWeekGItem week;
        week.id = rs->getUInt("wg_id");
        week.name = rs->getString("wg_name");
        for (int d = 0; d < CWeekGItem::kDays; ++d) {
            // The day's value is compared as a whole number with the 8-bit ids, so a value
            // above 255 finds no time group; no time group leaves the day at 0 to 0.
            const uint32_t value = rs->getUInt(kDays[d]);
            // times is in tg_id order and the first match wins, so of two time groups with the
            // same 8-bit id, the earlier row is used.
            for (const TimeGroup& t : times) {
                if (t.id == value) {
                    week.bgn[d] = t.bgn;
                    week.end[d] = t.end;
                    break;
                }
            }
        }
        // Appended in wg_id order; CWeekGList::Get returns the first match, so a repeated wg_id
        // keeps its first row.
        m_weeks.Add(week);
    }
}

size_t CAdminDoc::AdminForEquipEventPush(std::vector<const CAdminItem*>& out, uint32_t sta, uint32_t equip) const
{
    // Passes this roster's groups, so administrators are chosen through their auth group's
    // equipment rights; out is appended to, not cleared.
    return m_admins.AdminForEquipEventPush(out, m_groups, sta, equip);
}

size_t CAdminDoc::AdminForSysEvent(std::vector<const CAdminItem*>& out) const
{
    return m_admins.AdminForSysEvt(out, m_groups);
}

const CAdminItem* CAdminDoc::AdminWithMobile(const std::string& mobile) const
{
    return m_admins.AdminWithMobile(mobile);
}

std::string CAdminDoc::AdminNameWithMobile(const std::string& mobile) const
{
    const CAdminItem* admin = AdminWithMobile(mobile);
    // An unknown mobile gives an empty name, the same result as an administrator whose name is
    // empty.
    return admin != nullptr ? admin->administrator : std::string();
}

bool CAdminDoc::OnDuty(const CAdminItem& admin, const CTime& now) const
{
    // Both validity ends are inclusive: now equal to validBgn or validEnd still passes.
    if (now < admin.validBgn || admin.validEnd < now)
        return false;
    const CWeekGItem* week = m_weeks.Get(admin.dutyId);
    if (week == nullptr)
        return false;
    // Example: a Monday at 23:30 gives day (2+5)%7 = 0, kMon, and minute 1410. With Monday's
    // window from 22:00 to 06:00, that is 1320 to 360; the end is below the begin, and 1410 >=
    // 1320, so the window covers it.
    return week->Covers(CWeekGItem::FromDayOfWeek(now.GetDayOfWeek()), MinuteOfDay(now));
}

}  // namespace alertdial
