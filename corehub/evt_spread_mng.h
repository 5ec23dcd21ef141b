// CEvtSpreadMng, event spreading: loads the cases of table evt_spread, holds back the events
// of outcome points that the router offers, and every 800 ms evaluates the causes, moves the
// outcome items' states and drops or passes on what they hold. One manager per router, which
// owns it. Cases are in evt_spread_case.h, outcome items in evt_spread_outcome.h.
// Threads: AddEvent runs on the raising threads under the router mutex; the spreading thread
// evaluates and pulses without it. Items and cases change only while no thread runs (loading
// happens before Start; the destructor stops the thread before deleting anything).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "common/thread_sync.h"
#include "corehub/evt_spread_outcome.h"

class CEvtSpreadItem;
class CEventProc;

// What spreading needs of the world; ModelSpreadSeams gives the real things.
struct SpreadSeams {
    // Exposed equipment status byte (0x20 communication failure, 0x40 has an alarm).
    std::function<uint8_t(uint32_t sta, uint32_t equip)> equipStatus;
    // Point status words (0x400 in alarm).
    std::function<int(uint32_t sta, uint32_t equip, uint32_t yc)> ycStatus;
    std::function<int(uint32_t sta, uint32_t equip, uint32_t yx)> yxStatus;
    // Monotonic milliseconds for hold and settle times.
    std::function<int64_t()> nowMs;
    // Where a held event goes when it is passed on (the router's fan-out).
    std::function<void(const CMonitorPoint* point, const CEventItem* event)> passOn;
    int cycleMs = 800;
};

// The equipment model's status reads, the steady clock, and the router's ProcEventImp.
SpreadSeams ModelSpreadSeams(CEventProc* router);

class CEvtSpreadMng {
public:
    explicit CEvtSpreadMng(SpreadSeams seams);
    // Stops the thread, deletes the cases, then the YX, YC and equipment items (each passes
    // on what it still holds).
    virtual ~CEvtSpreadMng();
    CEvtSpreadMng(const CEvtSpreadMng&) = delete;
    CEvtSpreadMng& operator=(const CEvtSpreadMng&) = delete;

    // Loads the cases, then starts the thread (also after a failure). 0 only when reading the
    // table raised a database error; without a pool client or connection nothing is loaded
    // and the result is 1.
    int Initialize();
    // Loads one case as a row of the table would (what Initialize does per row); false when
    // the case was dropped.
    bool AddCase(uint32_t caseId, const std::string& name, const std::string& cause,
                 const std::string& outcome);

    // 1 when an outcome item took a copy of the event (the router then does nothing more).
    int AddEvent(const CMonitorPoint* point, const CEventItem* event);
    // The outcome item of a term (found or created), null for a letter outside E, S, C, X.
    CEvtSpreadBase* AddEvtItem(char letter, uint32_t a, uint32_t b, uint32_t c);

    int Start();  // starts the thread (stop signal cleared); 1
    int Stop();   // signal, join, clear the signal; 1

    // One cycle of the thread: evaluate every case (LoopExec), then pulse every item.
    void Cycle();
    void LoopExec();
    void Pulse();

    const SpreadSeams& Seams() const { return m_seams; }
    size_t CaseCount() const { return m_cases.size(); }
    CEquipEvtArray& EquipItems() { return m_equips; }
    CYCEvtArray& YCItems() { return m_ycs; }
    CYXEvtArray& YXItems() { return m_yxs; }

private:
    friend class CEvtSpreadBase;  // registers and unregisters itself
    static unsigned EvtSpreadMngThread(void* sync);
    void Register(CEvtSpreadBase* item);
    void Unregister(CEvtSpreadBase* item);

    SpreadSeams m_seams;
    std::thread* m_thread = nullptr;
    CThreadSync<CEvtSpreadMng> m_sync{this};
    // Every outcome item of this manager in creation order: the order of Pulse.
    std::vector<CEvtSpreadBase*> m_registry;
    CEquipEvtArray m_equips;
    CYCEvtArray m_ycs;
    CYXEvtArray m_yxs;
    std::vector<std::unique_ptr<CEvtSpreadItem>> m_cases;  // load order
};
