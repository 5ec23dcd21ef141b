// What the role arbiter asks of the local database server: whether it answers (tested at most
// every 120 s, the last answer kept in between) and, when the talk interface comes back after
// a fault, a restart of the server's replication.
// The restart runs the MySQL client by fork/exec with the login of the INI file's [TWINSYNC]
// section, the password only in the child's MYSQL_PWD (never on a command line, in a log or
// in the gateway's own environment); it is started detached and not waited for.
// Threads: the arbiter's scan thread; the probe's state has its own lock.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>

class CDbhold;

namespace twinsync {

class CDatabaseProbe {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    using Clock = std::function<TimePoint()>;
    static constexpr std::chrono::seconds kInterval{120};

    explicit CDatabaseProbe(Clock clock = &std::chrono::steady_clock::now);

    // When 120 s or more passed since the last test (the first call counts as such): borrow a
    // connection (8000 ms) and run "SELECT equip_no,equip_nm FROM equip LIMIT 1"; the answer
    // is true when it ran. Otherwise the last answer, at the cost of a clock reading.
    bool Connectable(CDbhold* pool);

private:
    Clock m_clock;
    std::mutex m_lock;
    bool m_started = false;
    TimePoint m_last{};
    bool m_result = false;
};

// The module's one probe over its pool client, living as long as the module: 1 when the
// database answered the last test, else 0.
int DatabaseConnectable();

// The statements of a replication restart.
inline constexpr const char* kReplicationRestartSql = "stop slave;start slave;";
inline constexpr const char* kMysqlProgram = "/usr/bin/mysql";

// Starts "mysql -u<user> -Bse 'stop slave;start slave;'" detached, with MYSQL_PWD=password in
// its environment only. False when it could not be started (reason in *why).
bool RestartReplication(const std::string& user, const std::string& password, std::string* why = nullptr);

}  // namespace twinsync
