// The pair plug-in's entry points in its own form: Initialize replaces the workers (machine
// monitor, replication manager, role arbiter), Initialized reports the standby word, Start and
// Stop drive the workers in the arbiter-replication-monitor order, the release hands full
// service back from a standing-by machine unless a "RELOAD" keeps the word, ProcEvent feeds
// the replication, DownPassSetParm hands commands to its relay. The object, settings and
// events are in twinsync_app.cpp.
// Every step that touches a worker holds the frame's entry lock (recursive: "RELOAD" runs
// Stop, the release, Initialize and Start inside it); Stop joins the workers' threads under
// it, so no worker may take it.
#include <memory>

#include "common/event_item.h"
#include "common/msg_rtn.h"
#include "common/string_util.h"
#include "machine_monitor.h"
#include "realtime_mng.h"
#include "relay_mng.h"
#include "running_standby.h"
#include "twinsync_app.h"

namespace twinsync {

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

constexpr uint32_t kEventTypeText = 0x400;
constexpr uint32_t kEventTypeMask = 0xF00;

}  // namespace

int CTwinSyncApp::Initialize(unsigned sta, unsigned proc_code, CMsgRtn* rtn)
{
    m_station.store(sta);
    if (rtn == nullptr)
        return -1;
    rtn->Clear();
    const SettingsRead read = ReadSettings(proc_code);
    if (read != SettingsRead::Used) {
        // Without the database the frame waits for it and loads once it answers: no fault of the
        // row to report.
        if (read == SettingsRead::Unusable)
            AddMsgCut(rtn, Format(kMsgParmError, GetProcName().c_str()));
        return -1;
    }
    Lock lock(EntryLock());
    // The machine monitor: the old one stops with its deletion; the new one is not started.
    m_monitor.reset();
    m_monitor = std::make_unique<CMachineMonitor>([this] { return DetectSvrNetIfFault(); }, m_svrNetIfFault,
                                                  m_monitorPeriod);
    // The old arbiter reads the replication manager's state from its thread: it goes first.
    if (m_arbiter != nullptr) {
        m_arbiter->ReleaseAll();
        m_arbiter.reset();
    }
    // The replication manager (the frame's manager); it loads the mirror once started. Its
    // relay leaves DownPassSetParm's reach before it goes; CreateManager hands the same relay,
    // with what it still holds, to the new one.
    SetRelay(nullptr);
    ReplaceManager(sta, rtn);
    ReplaceArbiter();
    // A "RELOAD" whose row the plug-in could not use handed full service back: the pair takes
    // up again from the standby word, as at a start.
    if (m_standbyWordDue.exchange(false))
        Initialized();
    return 0;
}

void CTwinSyncApp::ReplaceArbiter()
{
    Lock lock(EntryLock());
    if (m_arbiter != nullptr) {
        m_arbiter->ReleaseAll();
        m_arbiter.reset();
    }
    // The new arbiter starts from the link conditions the last word showed, so that a "RELOAD"
    // keeps a fault that was showing.
    const uint32_t mode = m_gateMode.load();
    m_arbiter = std::make_unique<CRunningStandBy>(*m_arbiterHost, (mode & CRunningStandBy::kDbFault) == 0,
                                                  (mode & CRunningStandBy::kNetFault) == 0,
                                                  (mode & CRunningStandBy::kSerialFault) == 0, m_arbiterTime,
                                                  m_talkLinks);
    const PairSettings s = Settings();
    m_arbiter->Initialize(s.twinIp, s.talkPort, s.comPort, s.comParm, s.talkCycMs, s.switching, s.preference);
}

int CTwinSyncApp::Initialized()
{
    const PairSettings s = Settings();
    uint32_t word = kModeStandby;
    if (s.standbyVoice)
        word |= kModeVoice;
    if (!s.comPort.empty())
        word |= kModeSerial;
    UpdateGateWorkMode(word);
    return 0;
}

int CTwinSyncApp::Start(CMsgRtn* rtn)
{
    Lock lock(EntryLock());
    if (m_arbiter != nullptr)
        m_arbiter->Start();
    CExProcApp::Start(rtn);
    if (m_monitor != nullptr)
        m_monitor->Start();
    return 0;
}

int CTwinSyncApp::Stop()
{
    Lock lock(EntryLock());
    // A Running gateway becomes StandBy here and publishes its standby word.
    if (m_arbiter != nullptr)
        m_arbiter->Stop();
    CExProcApp::Stop();
    if (m_monitor != nullptr)
        m_monitor->Stop();
    return 0;
}

int CTwinSyncApp::ReleaseWorkers(bool keepMode)
{
    Lock lock(EntryLock());
    Stop();
    if (m_arbiter != nullptr) {
        m_arbiter->ReleaseAll();
        m_arbiter.reset();
    }
    SetRelay(nullptr);
    DropManager();
    if (m_monitor != nullptr) {
        m_monitor->Stop();
        m_monitor.reset();
    }
    const uint32_t mode = m_gateMode.load();
    if (!keepMode && (mode & kModeHotStandby) != 0 && (mode & kModeRunning) == 0)
        UpdateGateWorkMode((mode & kModeLinkFaults) | kModeFullService);
    return 0;
}

int CTwinSyncApp::ReleaseAll()
{
    const int result = ReleaseWorkers(false);
    // The module goes next (a full reload or the gateway's stop), and with it the relay: what
    // the twin has not acknowledged yet (the "-PAIR" copy of the "RELOADCONF" that brought
    // this release, say, when the twin was slow) is reported, not lost unseen. Outside the
    // entry lock: the report calls into the core.
    if (const std::shared_ptr<CCommandRelay> relay = TakeKeptRelay())
        relay->DropUnacknowledged();
    return result;
}

std::shared_ptr<CCommandRelay> CTwinSyncApp::TakeKeptRelay()
{
    Lock lock(EntryLock());
    return std::move(m_keptRelay);
}

int CTwinSyncApp::SetParm(const std::string& main, const std::string& minor, const std::string& value,
                          CMsgRtn* rtn)
{
    if (iequals(main, "RELOAD")) {
        Lock lock(EntryLock());
        // The frame's reload (a load that finds no database waits for it; started again when
        // the core has started the plug-in), with the workers' release that keeps the
        // work-mode word.
        const int result = ReloadWith(rtn, m_station.load(), [this] { ReleaseWorkers(true); });
        // A row it cannot use leaves no pair, and the kept word would hold the gateway standing
        // by for good: it serves alone, as after a start with that row. A load that waits for
        // the database keeps the word (the twin takes over meanwhile).
        if (result != 0 && !AwaitingDatabase()) {
            ReleaseWorkers(false);
            m_standbyWordDue.store(true);
        }
        return result;
    }
    // "DEBUGON", "DEBUGOFF", "EQUIPCONF" and the unknown-command answer are the frame's.
    return CExProcApp::SetParm(main, minor, value, rtn);
}

int CTwinSyncApp::OnEvent(const CEventItem& event)
{
    if (event.confirm != 0)
        return 0;
    Lock lock(EntryLock());
    CExProcManager* manager = Manager();
    if (manager == nullptr)
        return 0;
    if ((event.flag & kEventTypeMask) == kEventTypeText) {
        manager->AddEvent(event);
        return 1;
    }
    // Any other type: its equipment or point goes to the twin at once when it changed.
    static_cast<CRealTimeMng*>(manager)->AddUrgent(event, CReplicationState::Clock::now());
    return 0;
}

void CTwinSyncApp::SetRelay(std::shared_ptr<CCommandRelay> relay)
{
    std::lock_guard<std::mutex> lock(m_relayLock);
    m_relay = std::move(relay);
}

int CTwinSyncApp::DownPassSetParm(unsigned, const char* user, unsigned, unsigned equip, const char* main,
                                  const char* minor, const char* value)
{
    std::shared_ptr<CCommandRelay> relay;
    {
        std::lock_guard<std::mutex> lock(m_relayLock);
        relay = m_relay;
    }
    return relay != nullptr ? relay->DownPassSetParm(equip, user, main, minor, value) : 0;
}

}  // namespace twinsync
