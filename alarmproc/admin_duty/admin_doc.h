// CAdminDoc, the alarm plug-in's duty roster: who may receive alarm SMS and when, loaded in
// one pass from the account and duty tables (Retrieve), and the duty test the routing applies
// to each candidate. The records themselves are in admin_item.h.
// No lock of its own: the alarm manager holds its lock around every use and replacement.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "admin_item.h"

class CDbhold;
namespace sql {
class Connection;
}  // namespace sql

namespace alertdial {

class CAdminDoc {
public:
    // Clears the roster and loads it again through pool (null: the roster stays empty). A
    // validity date that is missing or unreadable counts as now, the moment of reading. A
    // database error keeps what was read before it. true when every table was read.
    bool Retrieve(CDbhold* pool, const CTime& now);

    const CAdminList& GetAdminList() const { return m_admins; }
    const CGroupList& GetGroupList() const { return m_groups; }
    const CWeekGList& GetWeekGList() const { return m_weeks; }

    // Append the administrators whose group receives the equipment's events, or system
    // events (role bit 1 or 2); return out's size.
    size_t AdminForEquipEventPush(std::vector<const CAdminItem*>& out, uint32_t sta, uint32_t equip) const;
    size_t AdminForSysEvent(std::vector<const CAdminItem*>& out) const;
    // The first administrator with exactly that mobile number, or null / "".
    const CAdminItem* AdminWithMobile(const std::string& mobile) const;
    std::string AdminNameWithMobile(const std::string& mobile) const;

    // Whether the administrator is valid at now and now falls into today's window of the
    // week group named by their duty id (seconds do not count). Without that week group,
    // nobody is on duty.
    bool OnDuty(const CAdminItem& admin, const CTime& now) const;

private:
    void ReadAdmins(sql::Connection& conn, const CTime& now);
    void ReadGroups(sql::Connection& conn);
    void ReadWeekGroups(sql::Connection& conn, const CTime& now);

    CAdminList m_admins;
    CGroupList m_groups;
    CWeekGList m_weeks;
};

}  // namespace alertdial
