// A private PostgreSQL 15 server for tests of the statement texts of other server kinds: its
// own data folder and Unix socket (no TCP listener), started by start() and stopped by the
// destructor; start() says why when PostgreSQL 15 is not installed. Scripts run through psql.
#pragma once

#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testsupport.h"

namespace kel::test {

inline const std::string kPgBin = "/usr/lib/postgresql/15/bin/";

// Runs a server program, as the "postgres" account when the test runs as root (the server
// refuses root).
inline ProcessResult RunPg(std::vector<std::string> argv, std::chrono::milliseconds timeout = 60s)
{
    if (::geteuid() == 0)
        argv.insert(argv.begin(), {"runuser", "-u", "postgres", "--"});
    return runProcess(argv, timeout);
}

class PrivatePostgres {
public:
    bool start(std::string& why)
    {
        if (!std::filesystem::exists(kPgBin + "postgres") || !std::filesystem::exists(kPgBin + "psql")) {
            why = "PostgreSQL 15 is not installed";
            return false;
        }
        if (::geteuid() == 0) {
            const passwd* pw = ::getpwnam("postgres");
            if (pw == nullptr) {
                why = "no postgres account to run the server";
                return false;
            }
            if (::chown(m_dir.path().c_str(), pw->pw_uid, pw->pw_gid) != 0) {
                why = "cannot hand the folder to postgres";
                return false;
            }
        }
        ProcessResult init = RunPg({kPgBin + "initdb", "-D", data(), "-A", "trust", "-U",
                                    "postgres", "--no-sync", "-E", "UTF8"});
        if (init.exitCode != 0) {
            why = "initdb: " + init.err;
            return false;
        }
        ProcessResult up = RunPg({kPgBin + "pg_ctl", "-D", data(), "-w", "-l", m_dir.file("log"),
                                  "-o", "-k " + m_dir.path() + " -c listen_addresses= -p 54329",
                                  "start"});
        if (up.exitCode != 0) {
            why = "pg_ctl start: " + up.err + up.out;
            return false;
        }
        m_running = true;
        return true;
    }

    ~PrivatePostgres()
    {
        if (m_running)
            RunPg({kPgBin + "pg_ctl", "-D", data(), "-m", "immediate", "stop"});
    }

    ProcessResult psql(const std::string& script)
    {
        const std::string file = m_dir.file("script.sql");
        std::ofstream(file, std::ios::binary) << script;
        return runProcess({kPgBin + "psql", "-h", m_dir.path(), "-p", "54329", "-U", "postgres",
                           "-d", "postgres", "-X", "-q", "-At", "-v", "ON_ERROR_STOP=1", "-f", file});
    }

private:
    std::string data() const { return m_dir.path() + "/data"; }

    TempDir m_dir;
    bool m_running = false;
};

}  // namespace kel::test
