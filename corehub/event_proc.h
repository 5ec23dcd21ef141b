// CEventProc, the event router: every event of the core passes through it on the caller's
// thread. It marks events raised in pair mode, lets event spreading (evt_spread_mng.h) hold
// consequent events back, and fans the others out, in this order, to the daemon's console
// callback, the event store (event_dump.h), the alarm plug-in host and the processor host.
// The router mutex guards only the spreading manager; storage and delivery are only queued,
// so no caller waits for the database or a plug-in. The running number of system-event
// identifies is GetNextSysEventId (event_dump.h).
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

class CEventItem;
class CSetParmItem;
class CMonitorPoint;
class CTime;
class CEvtSpreadMng;

class CEventProc {
public:
    // Builds the spreading manager for a router; the default reads the equipment model and
    // the steady clock. Tests hand in one with their own state readers and clock.
    using SpreadFactory = std::function<CEvtSpreadMng*(CEventProc* router)>;

    // Sets up spreading and keeps it only when its cases loaded.
    CEventProc();
    explicit CEventProc(SpreadFactory makeSpread);
    // Deletes spreading, which passes on every event it still holds.
    virtual ~CEventProc();
    CEventProc(const CEventProc&) = delete;
    CEventProc& operator=(const CEventProc&) = delete;

    // Field form, for every producer in the core. Builds one event (a null time or confirm
    // time means now), moves the items of a non-null command list into it (the list is left
    // empty), routes it with the event form and deletes it. A null point means the event is
    // routed but never stored. `sound` and `extra` ride in the record but are never written
    // to its JSON.
    int ProcEvent(const CMonitorPoint* point, const std::string& identify, uint8_t level,
                  const CTime* time, const std::string& event, const std::string& scene,
                  const std::string& proc, const std::string& sound, uint32_t alarmscheme,
                  int32_t extra, int32_t confirm, const CTime* confirmtime,
                  const std::string& handling, uint32_t flag, const std::string& handlingdesc,
                  std::vector<CSetParmItem*>* setParms);
    // Event form: the caller keeps its event and point; everything behind works on copies.
    // In pair mode the caller's event gets the redundant mark (flag bit 31) first. Returns 1.
    int ProcEvent(const CMonitorPoint* point, CEventItem* event);
    // The fan-out without spreading; also what spreading calls for an event it passes on.
    // 1 for an event, 0 for null.
    int ProcEventImp(const CMonitorPoint* point, const CEventItem* event);
    // The router's command entry ("EVENTPROC"): minor "RELOADEVTSPREAD" (any case) rebuilds
    // spreading after passing on every held event; 1 when the new cases loaded, else 0 and
    // spreading stays off. Any other minor: 0. The value is not used.
    int SetParm(const std::string& minor, const std::string& value);

    // Whether spreading is on (its cases loaded).
    bool HasSpreading();
    // The number of spreading cases loaded; 0 without spreading.
    size_t SpreadingCases();

private:
    void BuildSpreading();

    SpreadFactory m_makeSpread;
    std::mutex m_mutex;  // guards m_spread: every offer to spreading and every rebuild
    CEvtSpreadMng* m_spread = nullptr;
};
