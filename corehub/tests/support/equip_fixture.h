// Test fixtures of the equipment model: a hand-moved point clock, a capture of the events the
// model raises (through its tap, instead of the router), equipment built from rows held in
// memory, and a scope that puts equipment into the registry and takes them out again.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "corehub/equip.h"
#include "corehub/point_clock.h"
#include "corehub/setparm_record.h"
#include "corehub/trigger_record.h"
#include "corehub/yc_record.h"
#include "corehub/yx_record.h"

namespace kel::test {

// A point clock that moves only when told; installed while the object lives.
class FakePointClock : public CPointClock {
public:
    FakePointClock();
    ~FakePointClock() override;
    time_point Now() const override { return time_point(time_point::duration(m_ticks.load())); }
    int MinuteOfDay() const override { return m_minute.load(); }
    void Advance(std::chrono::nanoseconds d) { m_ticks += d.count(); }
    void AdvanceSeconds(long long s) { Advance(std::chrono::seconds(s)); }
    void SetMinuteOfDay(int hour, int minute) { m_minute = hour * 60 + minute; }

private:
    std::atomic<int64_t> m_ticks{1'000'000'000'000};  // far from zero, so going back is possible
    std::atomic<int> m_minute{12 * 60};
};

struct CapturedEvent {
    std::string identify;
    unsigned level = 0;
    std::string text;
    std::string scene;
    std::string proc;
    uint32_t scheme = 0;
    uint32_t flag = 0;
    std::string source;  // the source's type ("S", "E", "C", "X"), "" without one
    uint32_t sourceSta = 0;  // the source's station (what the store files the event under)
    std::vector<std::string> expected;  // expected values of the attached command items
    bool hasTime = false;
};

// Receives every event of the model while it lives.
class EventCapture {
public:
    EventCapture();
    ~EventCapture();
    std::vector<CapturedEvent> Take();  // the events so far, emptied
    size_t Count();

private:
    std::mutex m_lock;
    std::vector<CapturedEvent> m_events;
};

// The rows of one equipment held in memory; a table named in failTable cannot be read.
class MemEquipSource : public CEquipConfigSource {
public:
    std::vector<YCConfig> yc;
    std::vector<YXConfig> yx;
    std::vector<SetParmRow> setparm;
    std::vector<TriggerRow> triggers;
    std::string failTable;  // "ycp", "yxp", "setparm" or "triggers"

    bool ForEachYC(uint32_t, uint32_t, const std::function<void(const YCConfig&)>& fn, std::string& error) override;
    bool ForEachYX(uint32_t, uint32_t, const std::function<void(const YXConfig&)>& fn, std::string& error) override;
    bool ForEachSetParm(uint32_t, uint32_t, const std::function<void(const SetParmRow&)>& fn,
                        std::string& error) override;
    bool ForEachTrigger(uint32_t, uint32_t, const std::function<void(const TriggerRow&)>& fn,
                        std::string& error) override;
};

// A YC row with limits 0..100, restore limits 10..90, level 3 and upper/lower texts.
YCConfig MakeYC(uint32_t no, uint32_t level = 3);
// A YX row with level_d 0 and level_r 5 (state 1 is the alarm).
YXConfig MakeYX(uint32_t no, uint32_t levelD = 0, uint32_t levelR = 5);
EquipRow MakeEquipRow(uint32_t sta, uint32_t no, const std::string& name = "PUMP");

// Deletes the event store that YX value records created on first use (its writer thread must
// not outlive the test).
void ReleaseEventStore();

// Equipment loaded from memory (create), owned by the caller.
CEquip* LoadEquip(const EquipRow& row, MemEquipSource& source, CMsgRtn* msgs = nullptr);

// Puts equipment into the registry (sorted) and takes them out and deletes them at the end.
class RegistryScope {
public:
    RegistryScope() = default;
    ~RegistryScope();
    CEquip* Add(CEquip* e);
    // Takes out at the end an equipment that is already in the registry.
    CEquip* Adopt(CEquip* e)
    {
        m_added.push_back(e);
        return e;
    }

private:
    std::vector<CEquip*> m_added;
};

}  // namespace kel::test
