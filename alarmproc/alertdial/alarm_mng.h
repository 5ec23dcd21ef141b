// CAlarmMng, the alarm manager behind the plug-in's exports: for each event the core
// delivers it reads station and equipment from the identify, asks the duty roster who may
// receive it (the equipment's event-right holders first, else the system administrators),
// keeps those with a mobile number who are valid, on duty and whose acknowledgement level
// the event reaches, and queues one SMS each on its modem driver. It also forwards system
// SMS to the on-duty system administrators and starts and stops the driver's alarm thread.
// Events that come before any roster was read wait for one (bounded), and are routed once it
// is. What an instance leaves to the next (queued SMS, waiting alarms, the roster) it hands
// over through a CAlarmCarry (alarm_carry.h).
// Threads: ProcEvent on the core's delivery thread; InitAdminDoc on the entry thread in Start
// and on the alarm thread for a reload; TransmitSysSMS and the look-ups by mobile number on
// the alarm thread; the rest on the entry thread. A recursive lock guards the roster, the
// waiting alarms and every use of them; the queue's lock is taken inside it, never around it.
// A roster is read outside the lock and only put in place under it.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "admin_doc.h"
#include "alarm_carry.h"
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

    // Before Start: takes what the last instance left: its roster (read again at Start, kept
    // when that read fails) and whether its last read failed, its SMS back into the queue in
    // their order (one the queue has no room for is given up), its waiting alarms. carry is
    // empty afterwards, but for a roster when this manager has one already.
    void TakeOver(CAlarmCarry& carry);
    // After Stop: hands the queued SMS, the waiting alarms and the roster (with whether its last
    // read failed) to carry.
    void HandOver(CAlarmCarry& carry);
    // Alarms that wait for a first roster: at most kMaxWaiting, each at most kMaxAlarmAge;
    // beyond either an alarm is logged with its content and dropped.
    static constexpr size_t kMaxWaiting = 128;
    size_t WaitingAlarms();
    // What alarms wait for, as their log lines say it: notYet "no duty roster read yet",
    // forWhat "the duty roster".
    struct WaitFor {
        const char* notYet;
        const char* forWhat;
    };
    static constexpr WaitFor kForRoster{"no duty roster read yet", "the duty roster"};
    // Puts an alarm that cannot be routed yet at the end of waiting, within the bounds above:
    // those waiting longer than kMaxAlarmAge go first, one beyond kMaxWaiting is not put.
    // Every alarm dropped is logged with its content and done; procName names the instance.
    static void AddWaiting(std::deque<WaitingAlarm>& waiting, const CEventItem& event, const CTime& now,
                           const std::string& procName, const WaitFor& why);
    static void ExpireWaiting(std::deque<WaitingAlarm>& waiting, const CTime& now, const std::string& procName,
                              const WaitFor& why);

    // Asks the alarm thread to reload the roster on its next turn: 1.
    int LoadConfig(const std::string& command = std::string());
    // A reload was asked for and is due (a read that found the database away is tried again
    // kRosterRetry later).
    bool ReloadWanted() const;
    // Replaces the roster with a freshly read one and clears the reload request, then routes
    // the alarms that waited for a roster: true. When the database does not answer whole, a
    // roster read before (or carried over from the last instance) stays and the read is asked
    // again for kRosterRetry later: false. Without any roster the alarms go on waiting. The
    // first read that succeeds after a failed one (of this manager or of the one it took over
    // from) says so in the log.
    bool InitAdminDoc();
    static constexpr std::chrono::seconds kRosterRetry{10};
    void FreeAdminDoc();
    std::string AdminNameWithTheMobile(const std::string& mobile);
    // A copy of the administrator with exactly that (non-empty) mobile number, taken under the
    // lock: the roster may be replaced as soon as it is released.
    std::optional<CAdminItem> AdminWithTheMobile(const std::string& mobile);

    // "REMOVEALARMS" (exactly) empties the alarm queue: 1; anything else 0.
    int ProcInstruction(const std::string& command);
    // 1 when at least one SMS was queued for the event; nothing for the plug-in's own
    // reports. Before any roster was read the event waits for one: 0.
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
    // level) reaches theirs; then AddAlarmItem. Under m_lock. kept: the kept alarm routed.
    bool Offer(const CAdminItem& admin, const CEventItem& event, unsigned station, const CTime& now,
               const std::shared_ptr<CKeptSmsRecord>& kept);
    // The event to the administrators the roster gives: 1 when an SMS was queued. Under m_lock,
    // with a roster.
    int Route(const CEventItem& event, unsigned station, unsigned equip, const CTime& now,
              const std::shared_ptr<CKeptSmsRecord>& kept = nullptr);
    // Under m_lock: the event waits for a roster (or is logged and dropped beyond the bounds);
    // the waiting alarms older than kMaxAlarmAge are dropped and logged; with a roster, the
    // waiting alarms are routed.
    void Wait(const CEventItem& event, const CTime& now);
    void ExpireWaiting(const CTime& now);
    void RouteWaiting(const CTime& now);

    CAlarmProcApp& m_app;
    const AlarmClock& m_clock;
    std::recursive_mutex m_lock;
    std::shared_ptr<CAdminDoc> m_roster;  // null until one is read or taken over
    std::unique_ptr<CAlarmDrvBase> m_driver;
    std::deque<WaitingAlarm> m_waiting;  // under m_lock; until there is a roster
    std::atomic<unsigned> m_lastStation{0};
    std::atomic<int> m_reload{1};  // none loaded yet: Start loads it
    // No read before this (steady clock, since its epoch): set by a read that failed.
    std::atomic<std::chrono::steady_clock::rep> m_rosterRetryAt{0};
    bool m_rosterStale = false;  // under m_lock: the roster in use is older than a failed read
};

}  // namespace alertdial
