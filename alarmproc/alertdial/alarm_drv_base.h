// CAlarmDrvBase: the alarm queue and the plug-in's one worker, the alarm thread, which alone
// talks to the modem: each 100 ms turn it reloads the roster when asked, polls for received
// SMS, sends one queued alarm with retries, records every outcome in alarmrec and reports
// sends, failures and the modem's state to the core as events; it also writes the records that
// waited for the database (each turn, paced by their holder). The modem operations are
// virtual: the GSM modem driver CAlarmDrv (alarm_drv.h) implements them, tests script them.
// The turns are in alarm_thread.cpp; queueing, states and records here.
// Threads: AddAlarmItem, RemoveAlarms and GiveUp on any thread (the queue has its own mutex, taken
// after the manager's lock, never while the modem is used); Start, Stop and TakeQueued on the
// plug-in's entry thread; everything else, and every modem operation, on the alarm thread.
// alarmrec rows go through the module's holder of kept rows, which keeps them in order
// whichever thread writes: mostly the alarm thread, an SMS the full queue refuses on the
// caller's.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "alarm_clock.h"
#include "alarm_item.h"
#include "common/thread_sync.h"

namespace alertdial {

class CAlarmMng;
class CAlarmProcApp;

class CAlarmDrvBase {
public:
    using StopTest = std::function<bool()>;
    using Sender = std::function<bool(const std::string& number, const std::string& text)>;

    CAlarmDrvBase(CAlarmProcApp& app, CAlarmMng& mng, const AlarmClock& clock);
    // Stops the thread and deletes the queued items. A derived class stops the thread in its
    // own destructor first, so the thread never calls into a half-destroyed object.
    virtual ~CAlarmDrvBase();
    CAlarmDrvBase(const CAlarmDrvBase&) = delete;
    CAlarmDrvBase& operator=(const CAlarmDrvBase&) = delete;

    // ---- the modem operations (alarm thread) ---------------------------------------------
    // Sends the item to its administrator: 1 sent. stopping answers whether Stop was asked.
    virtual int DoAlarm(CAlarmItem* item, const StopTest& stopping) = 0;
    // Sends text to number: 1 sent.
    virtual int OutMsg(const std::string& number, const std::string& text) = 0;
    // Fills indices with the storage places of unread SMS (at most capacity); how many.
    virtual unsigned char GetUnReadIndex(unsigned char* indices, unsigned char capacity) = 0;
    // Deletes from the modem's store the read and sent SMS (non-zero) or all of them (0).
    virtual bool ClrElapsed(int readAndSent) = 0;
    // Reads and handles the received SMS at that place: 1 when one was decoded and handed on.
    virtual int ReadMsg(int index) = 0;
    // Drops relay requests that have expired.
    virtual void ClrElapsedSubscribe() = 0;
    // Tests the modem and its signal (SetDeviceState, SetSignalIntensity); 1 answering.
    virtual int CheckDevice() = 0;
    // Whether a balance query is due, and sending it through send (send's answer, false when
    // none was due).
    virtual bool recharge_isTimeQuery() = 0;
    virtual bool recharge_query(const Sender& send) = 0;
    // Counts one sent SMS for the balance watch.
    virtual void sentCount() = 0;
    // Switches the link's traffic trace.
    virtual void SetDebugging(int on) = 0;

    // ---- the queue (any thread) ------------------------------------------------------------
    // Queues one SMS for admin: 0 for a confirmed event, a level of 1 or below, no mobile
    // number or a full queue; else 1. The text is "HH:MM  " (of time) and text, or text
    // alone without a time; a sound name gets the wave folder in front. An SMS the full queue
    // refuses is given up as one that failed (GiveUp), so it is reported and recorded. kept:
    // the kept alarm the SMS is routed from, which then waits for this SMS too.
    int AddAlarmItem(const CAdminItem* admin, unsigned station, int confirm, uint8_t level, const CTime* time,
                     const std::string& text, const std::string& advice, const std::string& sound,
                     const std::shared_ptr<CKeptSmsRecord>& kept = nullptr);
    // Queues a ready item: 1, or 0 with the item left to the caller (null, queue full).
    int AddAlarmItem(std::unique_ptr<CAlarmItem>& item);
    // Deletes every queued item, each named in a warning of the log and counted done (a kept
    // one is not sent at a later start either); how many there were.
    unsigned RemoveAlarms();
    // Every queued item, taken out (the queue is empty afterwards): what a reload or a stop
    // carries on (alarm_carry.h). Only while the alarm thread does not run.
    std::vector<std::unique_ptr<CAlarmItem>> TakeQueued() { return m_queue.TakeAll(); }
    size_t QueuedAlarms() { return m_queue.Count(); }
    // Gives up an item: message 112 reported (showfailevt), a warning, an "报警失败" record; the
    // item is done.
    // Any thread: the report goes through the core's event function, the record through the
    // module's holder of kept rows.
    void GiveUp(std::unique_ptr<CAlarmItem> item);

    // ---- the thread (entry thread) ---------------------------------------------------------
    // Starts the alarm thread, stopping a running one first: 1.
    int Start();
    // Stops the thread and waits for it: 1.
    int Stop();
    bool IsRunning() const { return m_thread != nullptr; }

    // ---- one send and its outcome (alarm thread) ---------------------------------------------
    // Takes the front item and sends it: sent, put back for another attempt, or given up
    // after repeats attempts; an item queued longer than kMaxAlarmAge ago is given up unsent.
    // 0 when the queue was empty, else 1.
    int Alarm(const StopTest& stopping);
    // Record the modem's answering (0 / non-zero) and signal strength (0-31) and report
    // changes (messages 114 to 117) as events of station 0, level 3.
    void SetDeviceState(int state);
    void SetSignalIntensity(int strength);
    int DeviceState() const { return m_deviceState; }
    int SignalState() const { return m_signalState; }
    // One alarmrec row: sent (non-zero) "报警成功" or given up "报警失败", with the time of now.
    // True when written at once; a row the database cannot take now is kept by the module's
    // holder (common/pending_rows.h) and written once it answers, on a later turn.
    bool RecAlarmed(const std::string& admin, const std::string& text, int sent);

    const std::string& WaveDir() const { return m_waveDir; }

protected:
    CAlarmProcApp& App() const { return m_app; }
    CAlarmMng& Manager() const { return m_mng; }
    const AlarmClock& Clock() const { return m_clock; }
    // Waits up to ms; true when Stop was asked (the wait then ends at once).
    bool PauseUnlessStopping(long ms) { return m_sync.waitSignal(ms); }
    bool Stopping() { return m_sync.isSignal(); }
    // An event of the plug-in through the core (when the core handed the function in).
    void Report(unsigned station, unsigned level, const std::string& text) const;

private:
    static unsigned AlarmThread(void* sync);
    void RunTurns();

    CAlarmProcApp& m_app;
    CAlarmMng& m_mng;
    const AlarmClock& m_clock;
    std::string m_waveDir;  // [PATH] WAVES with a final "/", or ""
    CAlarmItemSortableArray m_queue;
    int m_failures = 0;  // failed attempts since the last successful send
    std::atomic<int> m_deviceState{1};
    std::atomic<int> m_signalState{1};
    std::thread* m_thread = nullptr;
    CThreadSync<CAlarmDrvBase> m_sync{this};
};

}  // namespace alertdial
