// Recording stand-ins for the host programs the clock services run (`timedatectl`, `date`,
// `systemctl`), put first on PATH for the object's lifetime. Each call appends one line to
// "calls": the program and each argument in brackets, so a text that would split into more
// arguments shows. What they print comes from files the test writes: "status" (timedatectl
// alone), "timesync" (timesync-status), "zones" (list-timezones), "date" (date +FORMAT); the
// exit status of timedatectl alone from "status-rc", of set-timezone from "zone-rc", of
// list-timezones from "zones-rc". The changing calls print "ok", so that the collecting runner
// takes their output at once.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "testsupport.h"

namespace webface::test {

class HostStandIns {
public:
    HostStandIns() : m_oldPath(getenv("PATH") != nullptr ? getenv("PATH") : "")
    {
        mkdir(m_dir.file("bin").c_str(), 0755);
        const std::string record = "#!/bin/sh\nd=" + m_dir.path() +
                                   "\n{ printf '%s' \"$(basename \"$0\")\"; for a in \"$@\"; do printf '[%s]' \"$a\"; done;"
                                   " echo; } >> \"$d/calls\"\n";
        Script("timedatectl", record +
                                  "case \"$1\" in\n"
                                  "'') cat \"$d/status\"; exit $(cat \"$d/status-rc\" 2>/dev/null || echo 0) ;;\n"
                                  "timesync-status) cat \"$d/timesync\" ;;\n"
                                  "list-timezones) cat \"$d/zones\"; exit $(cat \"$d/zones-rc\" 2>/dev/null || echo 0) ;;\n"
                                  "set-timezone) echo ok; exit $(cat \"$d/zone-rc\" 2>/dev/null || echo 0) ;;\n"
                                  "*) echo ok ;;\n"
                                  "esac\n");
        Script("date", record + "case \"$1\" in\n+*) cat \"$d/date\" ;;\n*) echo ok ;;\nesac\n");
        Script("systemctl", record + "echo ok\n");
        setenv("PATH", (m_dir.file("bin") + ":" + m_oldPath).c_str(), 1);
    }
    ~HostStandIns() { setenv("PATH", m_oldPath.c_str(), 1); }

    void write(const std::string& name, const std::string& text) const { std::ofstream(m_dir.file(name)) << text; }
    std::string calls() const { return Read(m_dir.file("calls")); }
    // A file's whole text ("" when it is missing).
    static std::string Read(const std::string& path)
    {
        std::ostringstream text;
        text << std::ifstream(path).rdbuf();
        return text.str();
    }
    void clearCalls() const { std::remove(m_dir.file("calls").c_str()); }
    std::string file(const std::string& name) const { return m_dir.file(name); }

private:
    void Script(const std::string& name, const std::string& text) const
    {
        const std::string path = m_dir.file("bin/" + name);
        std::ofstream(path) << text;
        chmod(path.c_str(), 0755);
    }

    kel::test::TempDir m_dir;
    std::string m_oldPath;
};

}  // namespace webface::test
