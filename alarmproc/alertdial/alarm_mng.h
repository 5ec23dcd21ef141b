// CAlarmMng, the alarm manager behind the plug-in's exports: for each event the core
// delivers it reads station and equipment from the identify, asks the duty roster who may
// receive it (the equipment's event-right holders first, else the system administrators),
// keeps those with a mobile number who are valid, on duty and whose acknowledgement level
// the event reaches, and queues one SMS each on its modem driver. It also forwards system
// SMS to the on-duty system administrators and starts and stops the driver's alarm thread.
// Threads: ProcEvent on the core's delivery thread; InitAdminDoc on the entry thread in Start
// and on the alarm thread for a reload; TransmitSysSMS and the look-ups by mobile number on
// the alarm thread; the rest on the entry thread. A recursive lock
// guards the roster and every use of it; the queue's lock is taken inside it, never around it.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "admin_doc.h"
#include "alarm_clock.h"
#include "alarm_drv_base.h"

class CEventItem;
class CMsgRtn;

namespace alertdial {

class CAlarmProcApp;

// Station and equipment of an event identify as the routing reads them; false when the
// identify routes nowhere (too short, a C/X/E identify with other characters than letters,
// digits and "_", fewer than two numbers or a negative one). S identifies and any other
// first letter give equipment 0.
bool RouteOfIdentify(const std::string& identify, unsigned& station, unsigned& equip);
// The identify of an event this plug-in raised itself ("S<station>_ALM…", through the core's
// event function): routing it again would send the plug-in's own reports as SMS.
bool IsOwnReport(const std::string& identify);

class CAlarmMng {
public:
    // Makes the manager's driver; msgs takes the driver's start-up texts.
    using DriverFactory = std::function<std::unique_ptr<CAlarmDrvBase>(CAlarmMng&, CMsgRtn*)>;

    // The GSM modem driver on the real clocks.
    CAlarmMng(CAlarmProcApp& app, CMsgRtn* msgs);
    CAlarmMng(CAlarmProcApp& app, CMsgRtn* msgs, const AlarmClock& clock, const DriverFactory& makeDriver);
    // Stops the alarm thread, then deletes the roster and the driver with its queue.
    ~CAlarmMng();
    CAlarmMng(const CAlarmMng&) = delete;
    CAlarmMng& operator=(const CAlarmMng&) = delete;

    // Loads the roster when none is loaded or a reload is wanted, then starts the alarm
    // thread unless it runs: 1 (0 without a driver).
    int Start();
    // Stops the alarm thread and waits for it: 1.
    int Stop();
    bool IsRunning() const { return m_driver && m_driver->IsRunning(); }

    // Asks the alarm thread to reload the roster on its next turn: 1.
    int LoadConfig(const std::string& command = std::string());
    // A reload was asked for and is due (a read that found the database away is tried again
    // kRosterRetry later).
    bool ReloadWanted() const;
    // Replaces the roster with a freshly read one and clears the reload request: true. When the
    // database does not answer whole, a roster read before stays and the read is asked again
    // for kRosterRetry later: false (the first read takes what it got).
    bool InitAdminDoc();
    static constexpr std::chrono::seconds kRosterRetry{10};
    void FreeAdminDoc();
    std::string AdminNameWithTheMobile(const std::string& mobile);
    // A copy of the administrator with exactly that (non-empty) mobile number, taken under the
    // lock: the roster may be replaced as soon as it is released.
    std::optional<CAdminItem> AdminWithTheMobile(const std::string& mobile);

    // "REMOVEALARMS" (exactly) empties the alarm queue: 1; anything else 0.
    int ProcInstruction(const std::string& command);
    // 1 when at least one SMS was queued for the event. Nothing before the roster's first
    // load, nothing for the plug-in's own reports.
    int ProcEvent(const CEventItem* event);
    // Queues text (level 3, now) for each system administrator on duty whose acknowledgement
    // level is 3 or lower.
    void TransmitSysSMS(const std::string& text);

    CAlarmDrvBase* GetDriver() const { return m_driver.get(); }
    CAlarmProcApp& App() const { return m_app; }
    // The station the last routed event came from: forwarded system SMS are attributed to it.
    unsigned LastStation() const { return m_lastStation.load(); }

private:
    // One administrator: has a mobile number, is on duty, the event's level (or its high
    // level) reaches theirs; then AddAlarmItem. Under m_lock.
    bool Offer(const CAdminItem& admin, const CEventItem& event, unsigned station, const CTime& now);

    CAlarmProcApp& m_app;
    const AlarmClock& m_clock;
    std::recursive_mutex m_lock;
    std::unique_ptr<CAdminDoc> m_roster;  // null until Start
    std::unique_ptr<CAlarmDrvBase> m_driver;
    std::atomic<unsigned> m_lastStation{0};
    std::atomic<int> m_reload{1};  // none loaded yet: Start loads it
    // No read before this (steady clock, since its epoch): set by a read that failed.
    std::atomic<std::chrono::steady_clock::rep> m_rosterRetryAt{0};
    bool m_rosterStale = false;  // under m_lock: the roster in use is older than a failed read
};

}  // namespace alertdial
