// The alarm plug-in's test rows (roster_rows.h).
#include "roster_rows.h"

namespace alertdial_test {

using kel::test::Value;

// Truncates every table the tests fill, alarmproc and alarmrec included, so the fixture's SetUp
// calls it before adding its own rows and each test starts from the same empty roster.
void RosterRows::clear()
{
    m_db.truncate({"administrator", "admin_auth_group", "admin_auth_group_consist", "admin_equip_group",
                   "admin_equip_group_consist", "admin_timeg", "admin_weekg", "alarmproc", "alarmrec"});
}

void RosterRows::alarmproc(unsigned code, const std::string& name, const std::string& module, const std::string& parm)
{
    // REPLACE rather than INSERT: a second call with a proc_code already present swaps that row
    // for the new one where proc_code is a unique key, so a test can rewrite a row's proc_parm by
    // calling this again.
    m_db.exec("REPLACE INTO alarmproc (proc_code, proc_name, proc_module, proc_parm) VALUES (?, ?, ?, ?)",
              {std::to_string(code), name, module, parm});
}

void RosterRows::admin(const AdminRow& row)
{
    // The numeric fields go in as decimal text, like every value bound in this file; validBgn and
    // validEnd default to a window wide enough that an admin is valid unless a test narrows it.
    m_db.exec("INSERT INTO administrator (admin_id, administrator, mobile, auth_group_id, duty_id, acklevel, "
              "valid_bgn, valid_end) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
              {row.id, row.name, row.mobile, std::to_string(row.group), std::to_string(row.duty), std::to_string(row.ack),
               row.validBgn, row.validEnd});
}

void RosterRows::group(unsigned id, unsigned role, const std::string& name)
{
    m_db.exec("INSERT INTO admin_auth_group (auth_group_id, auth_group_nm, admin_role) VALUES (?, ?, ?)",
              {std::to_string(id), name, std::to_string(role)});
}

void RosterRows::equipRight(unsigned group, unsigned equipGroup, unsigned sta, unsigned bgn, unsigned end,
                            unsigned rights)
{
    // INSERT IGNORE lets several calls share one equipment group: the group row is added once,
    // while each call still adds its own range row and its own grant below.
    m_db.exec("INSERT IGNORE INTO admin_equip_group (equip_group_id) VALUES (?)", {std::to_string(equipGroup)});
    m_db.exec("INSERT INTO admin_equip_group_consist (equip_group_id, sta_n, equip_no_bgn, equip_no_end) VALUES "
              "(?, ?, ?, ?)",
              {std::to_string(equipGroup), std::to_string(sta), std::to_string(bgn), std::to_string(end)});
    // auth_category is fixed at 1 and auth_item_id is the equipment group. For example,
    // equipRight(5, 7, 1, 100, 200, 3) gives authority group 5 the rights 3 over station 1,
    // equipment 100 to 200, through group 7.
    m_db.exec("INSERT INTO admin_auth_group_consist (auth_group_id, auth_category, auth_item_id, auth_item_attrib) "
              "VALUES (?, 1, ?, ?)",
              {std::to_string(group), std::to_string(equipGroup), std::to_string(rights)});
}

void RosterRows::timeGroup(unsigned id, const std::string& bgn, const std::string& end)
{
    // Only the time of day matters here: "08:30" is stored as "2000-01-01 08:30:00". The name is
    // "时段" followed by the id.
    m_db.exec("INSERT INTO admin_timeg (tg_id, tg_name, tg_bgn, tg_end) VALUES (?, ?, ?, ?)",
              {std::to_string(id), "时段" + std::to_string(id), "2000-01-01 " + bgn + ":00",
               "2000-01-01 " + end + ":00"});
}

void RosterRows::weekGroup(unsigned id, const std::array<unsigned, 7>& d)
{
    // The id and the name "周<id>" come first. The seven time group ids follow in array order,
    // which is the Monday-to-Sunday order of the column list.
    std::vector<Value> params = {std::to_string(id), "周" + std::to_string(id)};
    for (unsigned day : d)
        params.emplace_back(std::to_string(day));
    m_db.exec("INSERT INTO admin_weekg (wg_id, wg_name, mon, tue, wed, thu, fri, sat, sun) VALUES "
              "(?, ?, ?, ?, ?, ?, ?, ?, ?)",
              params);
}

void RosterRows::alwaysOnDuty(unsigned weekGroup)
{
    // INSERT IGNORE keeps a time group 200 that already exists, so several week groups can share
    // it or be set up one after another.
    m_db.exec("INSERT IGNORE INTO admin_timeg (tg_id, tg_name, tg_bgn, tg_end) VALUES "
              "(200, '全天', '2000-01-01 00:00:00', '2000-01-01 23:59:00')");
    this->weekGroup(weekGroup, {200, 200, 200, 200, 200, 200, 200});
}

std::vector<AlarmRecRow> RosterRows::alarmRecords()
{
    std::vector<AlarmRecRow> out;
    // Oldest first by `time`. A NULL column becomes an empty string, so a record without a comment
    // compares equal to "".
    for (const auto& r : m_db.query("SELECT proc_name, administrator, `event`, `comment` FROM alarmrec ORDER BY `time`"))
        out.push_back({r[0].value_or(""), r[1].value_or(""), r[2].value_or(""), r[3].value_or("")});
    return out;
}

}  // namespace alertdial_test
