// CAlarmCarry: what one instance of the alarm plug-in leaves to the next instance of its row:
// the SMS still queued, the alarms that wait for a first duty roster, the roster last read, and
// the files of kept rows those came from. The application object owns it, so it outlives the
// instance: "ALARMPROC" "RELOAD" and a stop and start of the services hand it over in memory.
// SMS and alarms kept by an earlier release stay in their files (common/kept_file.h) until each
// is done; CKeptSmsFile and CKeptSmsRecord mark them as they are, so that a hard end loses none.
// The release of the instance (hubd's stop, a full reload, "REMOVE") writes what lives in memory
// only into a new file and shortens the files taken to what is left; the roster is never
// written, a start reads it anew. Filling and emptying it is the alarm manager's (alarm_mng.h).
// Threads: the carry is used on the plug-in's entry thread, under its entry lock, while no alarm
// thread runs; a record is marked done on whichever thread ends its SMS (CKeptSmsFile locks).
#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "alarm_item.h"
#include "common/event_item.h"
#include "common/kept_file.h"

namespace alertdial {

class CAdminDoc;

// One file of kept SMS and alarms taken by an instance, shared by the SMS and alarms that came
// from it and by the carry. Any thread.
class CKeptSmsFile {
public:
    explicit CKeptSmsFile(std::unique_ptr<CKeptFile> file);
    // Record index is done: marked stored in the file (which goes once all are).
    void Done(size_t index);
    // Writes the file again with only the records not done (common/kept_file.h): at a release,
    // when nothing of it is used any more.
    void Shorten();

private:
    std::mutex m_mutex;
    std::unique_ptr<CKeptFile> m_file;
};

// A record of a kept file and what stands for it: a kept SMS is its one queued item; a kept
// alarm is the alarm while it waits, then each SMS routed from it. The record is done once the
// last of them is done (sent, given up, removed; an alarm dropped or routed to nobody).
class CKeptSmsRecord {
public:
    CKeptSmsRecord(std::shared_ptr<CKeptSmsFile> file, size_t index, bool sms);
    // One more stands for the record (an SMS routed from a kept alarm), before it is queued.
    void Hold() { ++m_holders; }
    // One fewer; the last marks the record stored.
    void Done();
    // A kept SMS (its item stands for it), not a kept alarm.
    bool IsSms() const { return m_sms; }

private:
    std::shared_ptr<CKeptSmsFile> m_file;
    size_t m_index;
    bool m_sms;
    std::atomic<size_t> m_holders{1};
};

// An event that found no duty roster to route it, and when it came.
struct WaitingAlarm {
    CTime arrived;
    CEventItem event;
    std::shared_ptr<CKeptSmsRecord> kept;  // the kept record it came from; null: memory only
    // Done with the alarm (dropped, or routed and its SMS queued): its kept record counts it.
    void Done();
};

class CAlarmCarry {
public:
    CAlarmCarry();
    ~CAlarmCarry();
    CAlarmCarry(const CAlarmCarry&) = delete;
    CAlarmCarry& operator=(const CAlarmCarry&) = delete;

    // The name of the kept files of the instance of the alarmproc row procCode: two rows never
    // take each other's SMS.
    static std::string KeptName(unsigned procCode);

    // At the release: writes the items and waiting alarms that live in memory only (SMS routed
    // from a kept alarm among them) into a new file of files, then shortens the files taken to
    // what is left in them, so that nothing is kept twice; empties the carry but for the roster.
    // A crash between the two steps may keep an SMS twice, never lose one. When the new file
    // cannot be written (a full disk, a folder that cannot be made), each of its records is
    // logged with its content instead (a kept alarm whose SMS they are stays in its file). False
    // then.
    bool Keep(CKeptFiles& files);
    // Appends what the files of files hold and has not been done, oldest file first; once only
    // until the next Keep (a "RELOAD" carries what was taken in memory). The files stay until
    // each record is done. A record that is no SMS and no alarm of this plug-in is logged with
    // its content, skipped and counted done.
    void TakeKept(CKeptFiles& files);

    bool Empty() const { return items.empty() && waiting.empty(); }

    std::shared_ptr<CAdminDoc> roster;  // null until a roster was read
    bool rosterStale = false;           // the last read of the roster failed
    std::vector<std::unique_ptr<CAlarmItem>> items;
    std::deque<WaitingAlarm> waiting;

private:
    std::vector<std::shared_ptr<CKeptSmsFile>> m_files;  // taken since the last Keep
    bool m_taken = false;
};

// One item or waiting alarm as a kept record, and back (false for a record of another shape).
KeptRecord RecordOfItem(const CAlarmItem& item);
KeptRecord RecordOfWaiting(const WaitingAlarm& alarm);
bool ItemOfRecord(const KeptRecord& record, std::unique_ptr<CAlarmItem>& item);
bool WaitingOfRecord(const KeptRecord& record, WaitingAlarm& alarm);

}  // namespace alertdial
