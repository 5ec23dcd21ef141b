// Test fixtures of the command side: command records as rows, a work mode whose switches touch
// no services, the recording test driver (tests/plugins/cmddrv) bound through a real driver
// host, and a clock for the delayed-command queue and the watch that moves only when told.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core_folder.h"
#include "corehub/setparm_record.h"
#include "corehub/work_mode.h"

class CDrvIf;

namespace kel::test {

// One setparm row: type "C", "X" or "E"; record flag off unless asked.
SetParmRow MakeSetParm(uint32_t sta, uint32_t equip, uint32_t setNo, const std::string& type,
                       const std::string& main, const std::string& minor, const std::string& value = "",
                       bool record = false, const std::string& action = "", uint32_t reactive = 8);

// A work mode with the given word whose service switches and events do nothing; installed as
// the core's work mode while it lives (the previous one comes back).
class ScopedWorkMode {
public:
    explicit ScopedWorkMode(uint32_t word = CWorkMode::kInitialWord);
    ~ScopedWorkMode();
    ScopedWorkMode(const ScopedWorkMode&) = delete;
    ScopedWorkMode& operator=(const ScopedWorkMode&) = delete;
    void Set(uint32_t word);
    CWorkMode* get() const { return m_mode; }

private:
    CWorkMode* m_mode;
    CWorkMode* m_saved;
};

// A steady clock that moves only when told.
class ManualClock {
public:
    std::chrono::steady_clock::time_point operator()() const
    {
        return std::chrono::steady_clock::time_point(std::chrono::milliseconds(m_ms.load()));
    }
    void Advance(long long ms) { m_ms += ms; }
    // The clock as the queue's and the watch's seam (the object must outlive them).
    std::function<std::chrono::steady_clock::time_point()> Seam()
    {
        return [this] { return (*this)(); };
    }

private:
    std::atomic<long long> m_ms{1'000'000};
};

// The record of the recording driver libcmddrv.so, read through the module the core has open
// (it stays in the core's cache, so the record outlives every host of it). Received() gives
// each command as "equip|main|minor|value" and the calls of Start, Stop and ReleaseAll by
// their names, oldest first. Throws when the module is not open or lacks its record.
class CmdDrvRecord {
public:
    CmdDrvRecord();
    std::vector<std::string> Received() const;
    void Clear() const;

private:
    int (*m_count)() = nullptr;
    int (*m_get)(int, char*, unsigned) = nullptr;
    void (*m_clear)() = nullptr;
};

// The recording driver, copied into a scratch core folder as libcmddrv.so and bound through a
// driver host initialised for station 1; its record starts empty.
class CmdDriver {
public:
    CmdDriver();
    ~CmdDriver();
    CmdDriver(const CmdDriver&) = delete;
    CmdDriver& operator=(const CmdDriver&) = delete;
    CDrvIf* host() const { return m_host.get(); }
    std::vector<std::string> Received() { return m_record->Received(); }
    void Clear() { m_record->Clear(); }

private:
    ScopedCoreFolder m_folder;
    std::unique_ptr<CDrvIf> m_host;
    std::unique_ptr<CmdDrvRecord> m_record;
};

}  // namespace kel::test
