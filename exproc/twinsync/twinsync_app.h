// CTwinSyncApp: the hot-standby pair plug-in's application object on the processor frame
// (common/exproc_app.h): its message table, its settings (pair_settings.h), the gate work mode
// word it last reported, its own events, the guard client (guard_client.h), the machine
// monitor (machine_monitor.h) and the service-address operations the role arbiter calls
// (service_address.cpp). The entry points, in this plug-in's own form, are in
// twinsync_entries.cpp; dispatch.cpp exchanges them with the core.
//
// The workers:
//   - the replication manager (CRealTimeMng, realtime_mng.h) is the frame's manager:
//     CreateManager() returns it; Initialize creates it, Start/Stop/ReleaseAll drive it,
//     "EQUIPCONF" reaches its EquipConf, ProcEvent hands it text events (AddEvent) and the
//     other events (its urgent path); its state is what Replication() shows the arbiter;
//   - the role arbiter (CRunningStandBy, running_standby.h) is created by Initialize, started
//     before the replication manager and stopped and released before it; it reports its words
//     with UpdateGateWorkMode and starts from the link conditions GateMode() shows. It reaches
//     the application through a CArbiterHost kept here.
//
// Threads: the entry points run on the core's threads under the frame's entry lock; the
// settings are read and written under their own lock (copies handed out), the work mode word
// and the service-interface fault flag are atomics. Workers never take the entry lock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "common/exproc_app.h"
#include "pair_messages.h"
#include "pair_settings.h"

namespace twinsync {

class CArbiterHost;
class CArbiterTime;
class CCommandRelay;
class CMachineMonitor;
class CRedundantClient;
class CReplicationState;
class CRunningStandBy;
class CTalkLinks;


// Gate work mode words of this plug-in.
inline constexpr uint32_t kModeStandby = 0x80000104;   // hot-standby, pass commands to the pair
inline constexpr uint32_t kModeVoice = 0x200;          // "standbyvoice"
inline constexpr uint32_t kModeSerial = 0x08000000;    // a serial talk port is configured
inline constexpr uint32_t kModeHotStandby = 0x80000000;
inline constexpr uint32_t kModeRunning = 0x1;
inline constexpr uint32_t kModeLinkFaults = 0x07000000;
inline constexpr uint32_t kModeFullService = 0x1FB;

class CTwinSyncApp : public CExProcApp {
public:
    CTwinSyncApp();
    // Stops and deletes the workers, then Release().
    ~CTwinSyncApp() override;

    // Deletes the guard client, then the frame's pool client, INI document and logger; runs no
    // command (this plug-in has no exit command).
    void Release() override;

    // ---- entry points (twinsync_entries.cpp) ---------------------------------------------------
    int Initialize(unsigned sta, unsigned proc_code, CMsgRtn* rtn) override;
    // The standby word (kModeStandby, + kModeVoice, + kModeSerial) through UpdateGateWorkMode.
    int Initialized();
    int Start(CMsgRtn* rtn) override;
    int Stop() override;
    // "RELOAD" (the frame's: started again when the core has started the plug-in, also after
    // a "RELOAD" that failed; a row it cannot use hands full service back, and the next load
    // that succeeds reports the standby word again), "DEBUGON"/"DEBUGOFF", "EQUIPCONF";
    // anything else: message 103 and 0.
    int SetParm(const std::string& main, const std::string& minor, const std::string& value,
                CMsgRtn* rtn) override;
    // The release step with the work mode not kept: a machine that was standing by hands
    // full service back to the core.
    int ReleaseAll() override;
    // Confirmed events are dropped; text events go to the replication manager (1 when there
    // is one), the others to its urgent path (0).
    int OnEvent(const CEventItem& event) override;
    // A command the core passes to the twin (type and station unused): the replication
    // manager's relay queues it (CCommandRelay::DownPassSetParm); 0 without one. Takes the
    // relay's own lock, not the entry lock: a StandBy core may pass a command down from the
    // replication thread while a "RELOAD" joins that thread under the entry lock.
    int DownPassSetParm(unsigned type, const char* user, unsigned sta, unsigned equip, const char* main,
                        const char* minor, const char* value);
    // The relay of the replication manager now in place (null when there is none): set when a
    // manager is created, cleared before it is dropped. The relay itself stays with the
    // application and goes to the next manager with what it holds.
    void SetRelay(std::shared_ptr<CCommandRelay> relay);

    // ---- settings -------------------------------------------------------------------------------
    // What one reading of the settings came to: a row the plug-in uses, one it cannot use, or
    // none because the database did not answer (the settings then stay as they were).
    enum class SettingsRead { Used, Unusable, NoDatabase };
    // Stores proc_code, reads the row by proc_code and applies its proc_parm (ApplyPairParmText);
    // a row that could not be read while the database does not answer is not applied, so the
    // reading neither clears the pair nor logs message 112.
    SettingsRead ReadSettings(unsigned proc_code);
    // ReadSettings used the row.
    bool InitParms(unsigned proc_code) override;
    // One reading of a proc_parm text; the guard client is rebuilt after a good one and command
    // 1 sent to the local guard daemon. False for a wrong shape or no local address (message
    // 112 logged as a warning).
    bool ApplyPairParmText(const std::string& parm);
    PairSettings Settings() const;
    // The interface look-ups of the reading (tests set their own; the object must outlive
    // the application's use of it). Null restores the machine's own.
    void SetNetQuery(const CNetIfQuery* query);

    // ---- work mode, events ----------------------------------------------------------------------
    // With the core's function: stores the word, passes it on and returns the core's answer;
    // without it: 0 and nothing stored.
    int UpdateGateWorkMode(uint32_t word);
    // The last word sent to the core (kModeStandby at load; kept over a "RELOAD").
    uint32_t GateMode() const { return m_gateMode.load(); }
    // The plug-in's system event: identify "S<station>_<module>", "<proc name>:<text>", level 4,
    // alarmscheme 7, type 5; nothing without the core's UpEvent.
    void ReportEvent(unsigned station, const std::string& text) const;
    unsigned Station() const { return m_station.load(); }

    // ---- floating service address (service_address.cpp) ----------------------------------------
    bool isSvrOnThis() const;
    bool StartSvrOnThis();
    // The gratuitous ARP of a binding, once more, for the address bound here (on the service
    // interface when one is configured); false when it is not bound here or nothing went out.
    bool AnnounceSvrOnThis() const;
    void StopSvrOnThis();
    void StopPairSvrByPairWatch();
    void SvrRedunProcSureActive();
    bool DetectTalkNetIfFault();
    bool DetectSvrNetIfFault() const;
    static bool DetectNetIfFault(const std::string& macText);
    // Set by the machine monitor, read by the arbiter's health rating.
    uint32_t SvrNetIfFault() const { return m_svrNetIfFault.load(); }
    // For tests: the guard client (null when none was built).
    CRedundantClient* GuardClient() const;

    // ---- database -------------------------------------------------------------------------------
    // The replication restart with [TWINSYNC] REPLUSER / REPLPASSWORD (defaults "velmora",
    // "KWOSN3952"); started, not waited for. False when it could not be started.
    bool RestartReplication() const;

    // The monitor's period (tests shorten it); applies to monitors created afterwards.
    void SetMonitorPeriod(std::chrono::milliseconds period) { m_monitorPeriod = period; }
    CMachineMonitor* Monitor() const { return m_monitor.get(); }

    // ---- the role arbiter -------------------------------------------------------------------------
    // Initialize's last step: the old arbiter released and deleted (its thread first), a new one
    // made from the settings and initialised. Under the entry lock.
    void ReplaceArbiter();
    // Clock and channels of the arbiters created afterwards (tests; null: the real ones).
    void SetArbiterSeams(std::shared_ptr<CArbiterTime> time, std::shared_ptr<CTalkLinks> links);
    // The arbiter (null before Initialize and after the release). Under the entry lock.
    CRunningStandBy* Arbiter() const { return m_arbiter.get(); }
    // The replication manager's state shared with the arbiter (null without a manager).
    CReplicationState* Replication() const;

protected:
    std::unique_ptr<CExProcManager> CreateManager() override;

private:
    // Stop, then releases and deletes the workers; with keepMode false a standby machine's
    // word becomes full service.
    int ReleaseWorkers(bool keepMode);
    void RebuildGuardClient(const PairSettings& s);

    std::atomic<unsigned> m_station{1};
    // Full service was handed back by a "RELOAD" that failed: the next load reports the
    // standby word (Initialized) again.
    std::atomic<bool> m_standbyWordDue{false};
    std::atomic<uint32_t> m_gateMode{kModeStandby};
    std::atomic<uint32_t> m_svrNetIfFault{0};
    mutable std::mutex m_settingsLock;
    PairSettings m_settings;
    const CNetIfQuery* m_netQuery = nullptr;
    // The guard client is rebuilt by a settings reading while the arbiter's thread may use it.
    mutable std::mutex m_guardLock;
    std::unique_ptr<CRedundantClient> m_guard;
    std::unique_ptr<CMachineMonitor> m_monitor;
    std::chrono::milliseconds m_monitorPeriod;
    std::unique_ptr<CArbiterHost> m_arbiterHost;
    std::shared_ptr<CArbiterTime> m_arbiterTime;
    std::shared_ptr<CTalkLinks> m_talkLinks;
    std::unique_ptr<CRunningStandBy> m_arbiter;
    mutable std::mutex m_relayLock;
    std::shared_ptr<CCommandRelay> m_relay;
    // The relay every replication manager of this application takes (created with the first,
    // under the entry lock): its queue, numbering and memory outlive a "RELOAD".
    std::shared_ptr<CCommandRelay> m_keptRelay;
    // m_keptRelay, taken under the entry lock, or null.
    std::shared_ptr<CCommandRelay> TakeKeptRelay();
};

// The module's application object (null outside the module's lifetime).
CTwinSyncApp* twinApp();

}  // namespace twinsync
