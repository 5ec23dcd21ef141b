// CAlarmDrvBase's queueing, thread start and stop, the modem's reported state and the alarm
// records (alarm_drv_base.h), which the module's holder of kept rows (common/pending_rows.h)
// writes, or keeps while the database is away. The thread's turns and the sending of one item
// are in alarm_thread.cpp.
#include "alarm_drv_base.h"

#include "alarm_carry.h"
#include "alarm_proc_app.h"
#include "common/module_frame.h"
#include "common/pending_rows.h"
#include "core_functions.h"

namespace alertdial {

namespace {

constexpr int kWeakSignal = 15;  // strengths below are weak (the modem reports 0 to 31)

std::string AlarmRecInsertText(const CDbhold& pool)
{
    return "INSERT INTO alarmrec (proc_name, " + pool.escapeId("administrator") + ", " + pool.escapeId("event") +
           ", " + pool.escapeId("time") + ", " + pool.escapeId("comment") + ") VALUES (?, ?, ?, ?, ?)";
}

// Bound: proc name, administrator, SMS text, the outcome's time, "报警成功" or "报警失败".
const RowStatement kAlarmRecRow{"alarmrec", "alarmset", "RecAlarmed", SqlCodeLabel::MySQL, &AlarmRecInsertText};

}  // namespace

CAlarmDrvBase::CAlarmDrvBase(CAlarmProcApp& app, CAlarmMng& mng, const AlarmClock& clock)
    : m_app(app), m_mng(mng), m_clock(clock), m_waveDir(app.getCfgString("PATH", "WAVES"))
{
    if (!m_waveDir.empty() && m_waveDir.back() != '/')
        m_waveDir += '/';
}

CAlarmDrvBase::~CAlarmDrvBase()
{
    Stop();
}

int CAlarmDrvBase::AddAlarmItem(const CAdminItem* admin, unsigned station, int confirm, uint8_t level,
                                const CTime* time, const std::string& text, const std::string& advice,
                                const std::string& sound, const std::shared_ptr<CKeptSmsRecord>& kept)
{
    if (confirm != 0 || level <= 1)
        return 0;  // confirmed events and levels 0 and 1 are never sent
    const CAdminItem who = admin != nullptr ? *admin : CAdminItem();
    if (who.mobile.empty())
        return 0;
    const CTime now = m_clock.Now();
    std::string sms = time != nullptr ? CTime(*time).Format("%H:%M") + "  " + text : text;
    auto item = std::make_unique<CAlarmItem>(who, station, level, time != nullptr ? *time : now, std::move(sms), advice,
                                             sound.empty() ? std::string() : m_waveDir + sound, now);
    if (kept) {
        kept->Hold();  // before the alarm thread can take the item and be done with it
        item->kept = kept;
    }
    if (m_queue.AddItem(item) != 0)
        return 1;
    // Dropped unseen, the person on duty would never hear of this alarm.
    log_warn("the alarm queue is full (%zu SMS): this one is not queued", CAlarmItemSortableArray::kCapacity);
    GiveUp(std::move(item));
    return 0;
}

int CAlarmDrvBase::AddAlarmItem(std::unique_ptr<CAlarmItem>& item)
{
    return m_queue.AddItem(item);
}

unsigned CAlarmDrvBase::RemoveAlarms()
{
    // The operator's choice, so no failure is recorded; but each SMS that will never go out is
    // named, so the log says who was not told of what.
    const std::vector<std::unique_ptr<CAlarmItem>> removed = m_queue.TakeAll();
    if (!removed.empty())
        log_warn("%s: \"REMOVEALARMS\" removed %zu queued SMS, not sent:", m_app.GetProcName().c_str(), removed.size());
    for (const auto& item : removed) {
        log_warn("removed unsent: %s", item->GetAlarmDescribe().c_str());
        item->Done();
    }
    return static_cast<unsigned>(removed.size());
}

int CAlarmDrvBase::Start()
{
    StopWorkerThread(m_thread, m_sync);
    StartWorkerThread(m_thread, m_sync, &CAlarmDrvBase::AlarmThread);
    return 1;
}

int CAlarmDrvBase::Stop()
{
    StopWorkerThread(m_thread, m_sync);
    return 1;
}

void CAlarmDrvBase::Report(unsigned station, unsigned level, const std::string& text) const
{
    if (fpUpdateEvent == nullptr)
        return;
    CTime now = m_clock.Now();
    fpUpdateEvent(station, level, &now, text.c_str());
}

void CAlarmDrvBase::SetDeviceState(int state)
{
    const int was = m_deviceState.exchange(state);
    std::string text;
    if (state != 0 && was == 0) {
        text = m_app.Format(kMsgDeviceBack, m_app.GetProcName().c_str());
        log_info("%s", text.c_str());
    } else if (state == 0 && was != 0) {
        text = m_app.Format(kMsgNoDevice, m_app.GetProcName().c_str());
        log_warn("%s", text.c_str());
    }
    if (!text.empty())
        Report(0, 3, text);
}

void CAlarmDrvBase::SetSignalIntensity(int strength)
{
    const int strong = strength >= kWeakSignal ? 1 : 0;
    const int was = m_signalState.exchange(strong);
    std::string text;
    if (strong == 0 && was == 1) {
        text = m_app.Format(kMsgWeakSignal, m_app.GetProcName().c_str(), strength);
        log_warn("%s", text.c_str());
    } else if (strong == 1 && was == 0) {
        text = m_app.Format(kMsgSignalBack, m_app.GetProcName().c_str(), strength);
        log_info("%s", text.c_str());
    }
    if (!text.empty())
        Report(0, 3, text);
}

bool CAlarmDrvBase::RecAlarmed(const std::string& admin, const std::string& text, int sent)
{
    // Kept through a database outage by the module's holder, with the time of the outcome.
    CPendingRows* rows = m_app.PendingRows();
    if (rows == nullptr)
        return false;
    PendingRow row{&kAlarmRecRow,
                   {m_app.GetProcName(), admin, text, m_clock.Now().Format("%Y-%m-%d %H:%M:%S"),
                    m_app.LoadString(sent != 0 ? kMsgAlarmSucceeded : kMsgAlarmFailed)}};
    return rows->Write(std::move(row));
}

}  // namespace alertdial
