// Fixtures of the history tests: a history store held in memory (day curves that take
// samples the way add_cur_rec does, a second already stored being replaced; day rows; purges;
// a switch that makes the store fail its test), a clock a test moves by hand with the seams of
// a recording run bound to it, equipment with curve points, and the history-keeping test
// driver (tests/plugins/histdrv) bound to a driver host.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "common/time_value.h"
#include "corehub/cur_record_run.h"
#include "core_folder.h"
#include "corehub/drv_if.h"
#include "equip_fixture.h"
#include "corehub/datarec/history_engine.h"

namespace kel::test {

struct MemHistoryStore {
    struct Row {
        float min = 0, max = 0, mean = 0;
    };
    using CurveKey = std::tuple<unsigned, unsigned, unsigned, int64_t>;  // sta, equip, yc, day
    using RowKey = std::tuple<int64_t, unsigned, unsigned, unsigned>;    // day, sta, equip, yc

    std::mutex lock;
    bool available = true;  // false: test() fails
    bool readFails = false;   // reads of day curves fail as on a store error
    bool writeFails = false;  // whole-day writes fail
    std::map<CurveKey, std::vector<DayCurvePoint>> curves;
    std::map<RowKey, Row> rows;
    std::vector<std::string> samples;  // "%Y-%m-%d %H:%M:%S e<equip> c<yc>" of every sample
    std::vector<std::string> purges;   // "cur_rec <cut>" / "cur_data_day <cut>"
    int wholeDays = 0;                 // whole-day writes

    static CurveKey Key(const CTime& day, unsigned sta, unsigned equip, unsigned yc);
    void SetCurve(const CTime& day, unsigned sta, unsigned equip, unsigned yc, std::vector<DayCurvePoint> points);
    std::vector<DayCurvePoint> Curve(const CTime& day, unsigned sta, unsigned equip, unsigned yc);
    bool HasRow(const CTime& day, unsigned sta, unsigned equip, unsigned yc, Row* row = nullptr);
};

class MemCurveWriter : public CCurRecordIntoDB {
public:
    explicit MemCurveWriter(MemHistoryStore& store) : m_store(store) {}
    bool CurRecordIntoDB(CTime* time, unsigned sta, unsigned equip, unsigned yc, float value) override;
    bool clearPrevData(CTime& before) override;
    bool retrieve(CTime* day, unsigned sta, unsigned equip, unsigned yc, unsigned char* buf, unsigned long size,
                  unsigned& len) override;
    DayCurveRead retrieveDay(CTime* day, unsigned sta, unsigned equip, unsigned yc, unsigned char* buf,
                             unsigned long size, unsigned& len) override;
    bool CurRecordIntoDB(CTime* day, unsigned sta, unsigned equip, unsigned yc, const unsigned char* record,
                         unsigned len) override;
    bool test() override;

private:
    MemHistoryStore& m_store;
};

class MemRowWriter : public CCurMinMaxIntoDB {
public:
    explicit MemRowWriter(MemHistoryStore& store) : m_store(store) {}
    bool CurMinMaxDelete(CTime* day, unsigned sta, unsigned equip) override;
    bool CurMinMaxInsert(CTime* day, unsigned sta, unsigned equip, unsigned yc, float min, float max,
                         float average) override;
    bool clearPrevData(CTime& before) override;
    bool update(CTime* day, unsigned sta, unsigned equip, unsigned yc, float min, float max, float average) override;

private:
    MemHistoryStore& m_store;
};

// The SQL engine's shape (no schema, day statistics on) over a MemHistoryStore.
class MemEngine : public CDBEngine {
public:
    explicit MemEngine(MemHistoryStore& store) : m_store(store) {}
    bool initialize() override { return true; }
    void cleanup() override {}
    CCurRecordIntoDB* createCurRecordIntoDB() override { return new MemCurveWriter(m_store); }
    CCurMinMaxIntoDB* createCurMinMaxIntoDB() override { return new MemRowWriter(m_store); }
    bool needSchema() override { return false; }
    bool prepareSchema(const EquipYcList&) override { return true; }
    bool isDayMinMaxRec() override { return true; }

private:
    MemHistoryStore& m_store;
};

// Wall and steady time that move only when told; every steady reading moves on by
// steadyStep (a pass that "takes" that long).
struct FakeRecordClock {
    CTime wall;
    std::chrono::steady_clock::time_point steady{std::chrono::hours(1000)};
    std::chrono::seconds steadyStep{0};
    std::vector<std::string> raised;  // "<tag> <level> <scheme>" of every recorder event

    // Seams of a run bound to this clock, recording events in raised; data acquisition and
    // the engine manager as given.
    CurRecordSeams Seams(std::function<CCurRecordIntoDBManager*()> makeManager,
                         std::function<bool()> dataAcquisition = [] { return true; });
};

// Equipment (station 1, number no) with YC 1..ycs in the registry, those listed in curves
// recorded as curves; its communication is normal (its values reliable) unless told otherwise.
CEquip* AddCurveEquip(RegistryScope& reg, uint32_t no, unsigned ycs, const std::vector<uint32_t>& curves,
                      bool reliable = true);

// The history-keeping test driver, copied into a scratch core folder under name and bound to
// a driver host, with its answers reset to whole curves of 600 s spacing and every request it
// receives logged. The module stays open for the rest of the process under that name, so
// each test resets what it changes. The destructor waits for the driver's answering threads.
class HistoryDriver {
public:
    explicit HistoryDriver(const std::string& name);
    ~HistoryDriver();
    HistoryDriver(const HistoryDriver&) = delete;
    HistoryDriver& operator=(const HistoryDriver&) = delete;

    CDrvIf* host() const { return m_drv.get(); }
    // A command of the driver (see tests/plugins/histdrv): "MODE", "RELEASE", "JOIN", ...
    void Send(const char* main, const std::string& value = "");
    // The logged requests whose text holds command, in order.
    std::vector<std::string> Requests(const char* command) const;

private:
    ScopedCoreFolder m_folder;
    std::string m_log;
    std::unique_ptr<CDrvIf> m_drv;
};

// Ticks the run once a second from clock.wall up to end (inclusive).
void TickUntil(CCurRecordRun& run, FakeRecordClock& clock, const CTime& end);

}  // namespace kel::test
