// Rows of the alarm plug-in's tables in the private test database: its alarmproc rows, the
// duty roster (administrators, authority groups with equipment rights, time and week groups)
// and the alarmrec records it writes. Written and read through kel::test::TestDb, never
// through the plug-in's own code.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "testsupport.h"

namespace alertdial_test {

struct AdminRow {
    std::string id;
    std::string name;
    std::string mobile;
    unsigned group = 0;
    unsigned duty = 0;  // week group
    unsigned ack = 0;   // acknowledgement level
    std::optional<std::string> validBgn = "2000-01-01 00:00:00";
    std::optional<std::string> validEnd = "2099-12-31 23:59:59";
};

struct AlarmRecRow {
    std::string procName;
    std::string administrator;
    std::string event;
    std::string comment;
};

class RosterRows {
public:
    explicit RosterRows(kel::test::TestDb& db) : m_db(db) {}

    // Empties the roster tables, alarmproc and alarmrec.
    void clear();
    void alarmproc(unsigned code, const std::string& name, const std::string& module, const std::string& parm);
    void admin(const AdminRow& row);
    void group(unsigned id, unsigned role, const std::string& name = "组");
    // An equipment group of one range, given to the authority group with those rights.
    void equipRight(unsigned group, unsigned equipGroup, unsigned sta, unsigned bgn, unsigned end, unsigned rights);
    // hh:mm texts.
    void timeGroup(unsigned id, const std::string& bgn, const std::string& end);
    // Time group ids from Monday to Sunday.
    void weekGroup(unsigned id, const std::array<unsigned, 7>& days);
    // Week group id on duty around the clock every day (time group 200, 00:00 to 23:59).
    void alwaysOnDuty(unsigned weekGroup);

    std::vector<AlarmRecRow> alarmRecords();

private:
    kel::test::TestDb& m_db;
};

}  // namespace alertdial_test
