// The alarm thread's turns and the sending of one queued item with its retries and outcome
// (CAlarmDrvBase, alarm_drv_base.h). Runs on the alarm thread only; the modem operations it
// calls are the derived driver's.
#include <algorithm>

#include "alarm_drv_base.h"
#include "alarm_mng.h"
#include "alarm_proc_app.h"
#include "common/module_frame.h"
#include "common/pending_rows.h"
#include "core_functions.h"

namespace alertdial {

namespace {

constexpr long kTurnMs = 100;
constexpr long kReadPauseMs = 1000;                  // between two received SMS
constexpr unsigned char kMaxUnread = 64;
constexpr int64_t kFirstPollBackSeconds = 16;         // the first turn polls at once
constexpr auto kStoreClearingPeriod = std::chrono::seconds(1020);
constexpr auto kFirstStoreClearingBack = std::chrono::seconds(8);
constexpr int kFailuresBeforeWarning = 8;             // the ninth failure in a row warns

}  // namespace

unsigned CAlarmDrvBase::AlarmThread(void* sync)
{
    static_cast<CThreadSync<CAlarmDrvBase>*>(sync)->instance()->RunTurns();
    return 0;
}

void CAlarmDrvBase::RunTurns()
{
    const AlarmSettings& settings = m_app.Settings();
    SetDebugging(settings.debug ? 1 : 0);
    CheckDevice();
    // The poll reference is wall-clock time (a clock set back delays the next poll); the
    // store clearing counts on the monotonic clock.
    CTime lastPoll = m_clock.Now() - CTimeSpan(kFirstPollBackSeconds);
    auto lastFullClear = m_clock.Steady() - kFirstStoreClearingBack;
    const StopTest stopping = [this] { return Stopping(); };

    while (!m_sync.waitSignal(kTurnMs)) {
        // Records kept while the database was away go first; their holder tries again only
        // every few seconds, so an outage costs this turn nothing in between.
        if (CPendingRows* rows = m_app.PendingRows())
            rows->Retry();
        if (m_mng.ReloadWanted())
            m_mng.InitAdminDoc();
        SetDebugging(settings.debug ? 1 : 0);  // "DEBUGON"/"DEBUGOFF" take effect within a turn

        if ((m_clock.Now() - lastPoll).GetTotalSeconds() < static_cast<int64_t>(settings.intermission / 1000)) {
            ClrElapsedSubscribe();
            continue;
        }
        unsigned char indices[kMaxUnread] = {};
        const unsigned char unread = std::min(GetUnReadIndex(indices, kMaxUnread), kMaxUnread);
        if (unread > 0) {
            for (unsigned char i = 0; i < unread; ++i) {
                if (i > 0 && PauseUnlessStopping(kReadPauseMs))
                    break;
                ReadMsg(indices[i]);
            }
            lastPoll = m_clock.Now();
            ClrElapsed(1);
            continue;
        }
        if (Alarm(stopping) != 0) {
            lastPoll = m_clock.Now();
            continue;
        }
        // Idle: the poll reference stays, so the modem is polled every turn from here on
        // until something is sent or read.
        if (recharge_isTimeQuery()) {
            recharge_query([this](const std::string& number, const std::string& text) {
                return OutMsg(number, text) != 0;
            });
            continue;
        }
        const auto steady = m_clock.Steady();
        if (steady - lastFullClear < kStoreClearingPeriod) {
            ClrElapsed(1);
        } else {
            ClrElapsed(0);
            lastFullClear = steady;
        }
    }
}

int CAlarmDrvBase::Alarm(const StopTest& stopping)
{
    std::unique_ptr<CAlarmItem> item = m_queue.TakeFront();
    if (!item)
        return 0;
    const AlarmSettings& settings = m_app.Settings();
    const std::string described = item->GetAlarmDescribe();
    const CTimeSpan waited = m_clock.Now() - item->queueTime;
    if (waited.GetTotalSeconds() > std::chrono::seconds(kMaxAlarmAge).count()) {
        // Kept over a long stop, say: too late to be of use, so recorded as failed.
        log_warn("%s: queued at %s, longer than %d min ago: not sent", m_app.GetProcName().c_str(),
                 item->queueTime.Format("%Y-%m-%d %H:%M:%S").c_str(), static_cast<int>(kMaxAlarmAge.count()));
        GiveUp(std::move(item));
        return 1;
    }
    m_app.OutputDebugMsg(m_app.Format(kMsgSending, described.c_str()));

    if (DoAlarm(item.get(), stopping) != 0) {
        m_failures = 0;
        const std::string text = m_app.Format(kMsgSendSucceeded, m_app.GetProcName().c_str(), described.c_str());
        if (settings.showsuccevt)
            Report(item->station, 1, text);
        m_app.OutputDebugMsg(text);
        RecAlarmed(item->admin.administrator, item->text, 1);
        sentCount();
        item->Done();
        return 1;
    }

    // Only a successful send resets the count, so one run of failures warns once.
    if (m_failures++ == kFailuresBeforeWarning && settings.showfailevt)
        Report(item->station, 6, m_app.LoadString(kMsgEightFailures));
    ++item->attempts;
    if (item->attempts < static_cast<unsigned>(std::max(settings.repeats, 1))) {
        // Back into its place with the queue time it had. An item the queue has no room for
        // now is given up like one after its last attempt, so its failure is still reported
        // and recorded.
        if (m_queue.AddItem(item) != 0)
            return 1;
    }
    GiveUp(std::move(item));
    return 1;
}

void CAlarmDrvBase::GiveUp(std::unique_ptr<CAlarmItem> item)
{
    const std::string text =
        m_app.Format(kMsgSendFailed, m_app.GetProcName().c_str(), item->GetAlarmDescribe().c_str());
    if (m_app.Settings().showfailevt)
        Report(item->station, 6, text);
    log_warn("%s", text.c_str());
    RecAlarmed(item->admin.administrator, item->text, 0);
    item->Done();
}

}  // namespace alertdial
