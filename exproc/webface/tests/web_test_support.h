// What the web plug-in's in-process tests share: the plug-in's own Dispatch exchanged with the
// processor test host's recording core (so the classes under test call the core functions the
// test sets), a hand-moved clock for web_clock.h, a recording stand-in for the session
// manager, and event and database fixtures.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "common/event_item.h"
#include "common/exproc_dispatch.h"
#include "common/json_text.h"
#include "processor_host.h"
#include "session_hooks.h"
#include "testsupport.h"
#include "web_clock.h"
#include "webface_app.h"

namespace webface::test {

// The plug-in's exchange in this process: the module's functions are the test binary's own.
inline int InProcessDispatch(DispatchRecord* rec)
{
    return AnswerExProcDispatch(rec);
}

// A host over the in-process Dispatch and ProcEvent with the recording core's functions handed
// in (those in withhold as null). The core's answers are reset.
inline std::unique_ptr<kel::test::ProcessorHost> MakeInProcessHost(std::set<kel::ProcCode> withhold = {})
{
    kel::test::ProcessorCore::instance().clear();
    kel::test::HostOptions options;
    options.withhold = std::move(withhold);
    return std::make_unique<kel::test::ProcessorHost>(&InProcessDispatch, &ExProcEventEntry, options);
}

// Steady and wall time moved by hand; installed for the object's lifetime.
class FakeClock : public CWebClock {
public:
    FakeClock() : m_steady(std::chrono::steady_clock::now()), m_wall(CTime::GetCurrentTime().GetTimePoint())
    {
        CWebClock::Set(this);
    }
    ~FakeClock() override { CWebClock::Set(nullptr); }

    time_point SteadyNow() const override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_steady;
    }
    CTime WallNow() const override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return CTime(m_wall);
    }
    // Moves both clocks.
    void advance(std::chrono::milliseconds by)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_steady += by;
        m_wall += by;
    }
    // Sets the wall clock alone.
    void setWall(const CTime& t)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_wall = t.GetTimePoint();
    }
    CTime wallAgo(std::chrono::seconds ago) const { return CTime(WallNow().GetTimePoint() - ago); }

private:
    mutable std::mutex m_lock;
    time_point m_steady;
    std::chrono::system_clock::time_point m_wall;
};

// Records what the manager and the event cache ask of the session manager; keeps the pointers
// it was offered and forgets those taken back, so a test sees whether a session would still
// hold a freed event.
class RecordingSessions : public CSessionHooks {
public:
    void AddEvent(CEventItem* event) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_live.push_back(event);
        ++m_added;
    }
    void RmvEvent(CEventItem* event) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_live.erase(std::remove(m_live.begin(), m_live.end(), event), m_live.end());
        m_removed.push_back(event);
    }
    void AuthVerVerify() override { ++m_verified; }
    void ClearExpired() override { ++m_cleared; }

    std::vector<CEventItem*> live()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_live;
    }
    std::vector<CEventItem*> removed()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_removed;
    }
    size_t added()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_added;
    }
    int verified() const { return m_verified; }
    int cleared() const { return m_cleared; }

private:
    std::mutex m_lock;
    std::vector<CEventItem*> m_live;
    std::vector<CEventItem*> m_removed;
    size_t m_added = 0;
    int m_verified = 0;
    int m_cleared = 0;
};

// An answer read back as JSON (null for text that is not JSON).
inline Json::Value Parse(const std::string& text)
{
    Json::Value v;
    ParseJsonText(text, v);
    return v;
}

// An event with the fields the cache looks at.
inline CEventItem MakeEvent(const std::string& identify, uint32_t flag, const CTime& time,
                            const std::string& text = "告警")
{
    CEventItem e;
    e.identify = identify;
    e.flag = flag;
    e.time = time;
    e.confirmtime = time;
    e.event = text;
    e.alarmscheme = 1;
    return e;
}

// The plug-in's settings with extra INI text appended to the test configuration, for the
// object's lifetime: the in-process application object reads its INI file again.
class AppSettings {
public:
    explicit AppSettings(const std::string& extra)
    {
        const char* old = std::getenv("KEL_CFG");
        m_old = old != nullptr ? old : "";
        std::stringstream base;
        base << std::ifstream(m_old).rdbuf();
        m_path = m_dir.file("kel.cfg");
        std::ofstream(m_path) << base.str() << "\n" << extra << "\n";
        Apply(m_path);
    }
    ~AppSettings() { Apply(m_old); }
    AppSettings(const AppSettings&) = delete;
    AppSettings& operator=(const AppSettings&) = delete;
    const std::string& dir() const { return m_dir.path(); }

private:
    static void Apply(const std::string& path)
    {
        setenv("KEL_CFG", path.c_str(), 1);
        webApp()->Release();
        webApp()->Init();
    }
    kel::test::TempDir m_dir;
    std::string m_path;
    std::string m_old;
};

// Rows of the equipment tables in the private database.
class EquipRows {
public:
    explicit EquipRows(kel::test::TestDb& db) : m_db(db)
    {
        m_db.truncate({"equip", "ycp", "yxp", "om_maintenance"});
    }
    void equip(unsigned sta, unsigned no, const std::string& name, const std::string& option = "")
    {
        m_db.exec("INSERT INTO equip (sta_n, equip_no, equip_nm, `option`) VALUES (?, ?, ?, ?)",
                  {std::to_string(sta), std::to_string(no), name, option});
    }
    void yc(unsigned sta, unsigned equip, unsigned no, const std::string& name, bool curve = false,
            unsigned setNo = 0, const std::string& unit = "", double prec = 0.1)
    {
        m_db.exec("INSERT INTO ycp (sta_n, equip_no, yc_no, yc_nm, unit, val_min, val_max, `precision`, "
                  "enumerate, lvl_level, set_no, curve_rcd) VALUES (?, ?, ?, ?, ?, -10, 50.5, ?, ?, 259, ?, ?)",
                  {std::to_string(sta), std::to_string(equip), std::to_string(no), name, unit,
                   std::to_string(prec), R"({"0":"关","1":"开"})", std::to_string(setNo), curve ? "1" : "0"});
    }
    void yx(unsigned sta, unsigned equip, unsigned no, const std::string& name, unsigned levelD = 0,
            unsigned levelR = 0)
    {
        m_db.exec("INSERT INTO yxp (sta_n, equip_no, yx_no, yx_nm, level_d, level_r, evt_01, evt_10, set_no_r, "
                  "set_no_d) VALUES (?, ?, ?, ?, ?, ?, '打开', '关闭', 4, 0)",
                  {std::to_string(sta), std::to_string(equip), std::to_string(no), name, std::to_string(levelD),
                   std::to_string(levelR)});
    }

private:
    kel::test::TestDb& m_db;
};

}  // namespace webface::test
