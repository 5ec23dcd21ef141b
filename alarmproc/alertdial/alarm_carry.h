// CAlarmCarry: what one instance of the alarm plug-in leaves to the next instance of its row:
// the SMS still queued, the alarms that wait for a first duty roster, and the roster last read.
// The application object owns it, so it outlives the instance: "ALARMPROC" "RELOAD" and a stop
// and start of the services hand it over in memory. The release of the instance (hubd's stop, a
// full reload, "REMOVE") writes the SMS and the waiting alarms into the gateway's folder of kept
// rows (common/kept_file.h), and the next start of the row takes them back; the roster is never
// written, a start reads it anew. Filling and emptying it is the alarm manager's (alarm_mng.h).
// Threads: used on the plug-in's entry thread, under its entry lock, while no alarm thread runs.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "alarm_item.h"
#include "common/event_item.h"
#include "common/kept_file.h"

namespace alertdial {

class CAdminDoc;

// An event that found no duty roster to route it, and when it came.
struct WaitingAlarm {
    CTime arrived;
    CEventItem event;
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

    // Writes the items and the waiting alarms into a new file of files and empties both. When
    // the file cannot be written (a full disk, a folder that cannot be made), each of them is
    // logged with its content instead. False then.
    bool Keep(CKeptFiles& files);
    // Appends what the files of files hold (each file taken once, oldest first). A record that
    // is no SMS and no alarm of this plug-in is logged with its content and skipped.
    void TakeKept(CKeptFiles& files);

    bool Empty() const { return items.empty() && waiting.empty(); }

    std::shared_ptr<CAdminDoc> roster;  // null until a roster was read
    std::vector<std::unique_ptr<CAlarmItem>> items;
    std::deque<WaitingAlarm> waiting;
};

// One item or waiting alarm as a kept record, and back (false for a record of another shape).
KeptRecord RecordOfItem(const CAlarmItem& item);
KeptRecord RecordOfWaiting(const WaitingAlarm& alarm);
bool ItemOfRecord(const KeptRecord& record, std::unique_ptr<CAlarmItem>& item);
bool WaitingOfRecord(const KeptRecord& record, WaitingAlarm& alarm);

}  // namespace alertdial
