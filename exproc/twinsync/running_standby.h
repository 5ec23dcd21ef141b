// CRunningStandBy: the role arbiter of the pair. It owns the two talk channels (UDP always,
// serial when "comport" names a port), runs one scan thread that answers the twin's queries and
// claims, queries the twin's role every talk cycle, claims a role when the pair stands wrong,
// takes over when the twin is lost, hands the Running role over when the twin is healthier or
// this gateway is the designated standby, and publishes each role and link change as the gate
// work mode word. It also schedules taking the floating service address and checks the guard
// daemon.
// Its world comes in through three seams passed to the constructor: CArbiterHost (the plug-in:
// work mode, service address, guard daemon, database, replication times, texts and log),
// CArbiterTime (clock, waits on the stop signal, the answer-slice dice) and CTalkLinks (makes
// and initialises the channels). Tests give their own and drive the scan passes themselves.
// Word, role changes and hand-over rules: running_standby.cpp; the scan pass with queries,
// claims and answers: running_standby_talk.cpp.
// Threads: every field is the scan thread's; Start, Stop, Initialize and ReleaseAll touch them
// only while no scan thread runs (the plug-in calls them under its entry lock). The channels'
// receive threads only fill their queues.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "common/thread_sync.h"
#include "pair_settings.h"
#include "parall_cmd.h"
#include "udp_client.h"

namespace twinsync {

class CCommunication;
class CReplicationState;
class CRunningStandBy;

// What the arbiter needs of the plug-in around it.
class CArbiterHost {
public:
    virtual ~CArbiterHost() = default;
    virtual int UpdateGateWorkMode(uint32_t word) = 0;
    virtual bool StandbyVoice() = 0;
    // The floating service address and the guard daemons (service_address.cpp).
    virtual bool isSvrOnThis() = 0;
    virtual bool StartSvrOnThis() = 0;
    virtual void StopSvrOnThis() = 0;
    // Announces the service address bound here once more, with the same gratuitous ARP as a
    // binding sends; false when it is not bound here or the frame did not go out.
    virtual bool AnnounceSvrOnThis() = 0;
    virtual void StopPairSvrByPairWatch() = 0;
    virtual void SvrRedunProcSureActive() = 0;
    // True for a fault of the interface that carries this gateway's pair address.
    virtual bool DetectTalkNetIfFault() = 0;
    // The machine monitor's service-interface fault flag.
    virtual bool SvrNetIfFault() = 0;
    virtual bool DatabaseConnectable() = 0;
    virtual void RestartReplication() = 0;
    // The replication manager's shared state; null while there is none.
    virtual CReplicationState* Replication() = 0;
    // A text of the plug-in's message table.
    virtual std::string Text(int id) = 0;
    // Debug output (only while debug is on), warnings and errors in the plug-in's log.
    virtual void DebugMsg(const std::string& text) = 0;
    virtual void Warn(const std::string& text) = 0;
    virtual void Error(const std::string& text) = 0;
};

// The arbiter's clock, its waits and its dice; the defaults are the real ones.
class CArbiterTime {
public:
    using Clock = std::chrono::steady_clock;
    using TimePoint = Clock::time_point;
    virtual ~CArbiterTime() = default;
    virtual TimePoint Now();
    // Waits ms milliseconds, ending early when the stop signal is raised: true when it is.
    virtual bool Wait(CThreadSync<CRunningStandBy>& stop, unsigned ms);
    // The answer slice, 40 to 399 ms.
    virtual unsigned Slice();

private:
    std::mt19937 m_dice{std::random_device{}()};
};

// Makes (when absent) and initialises the talk channels; the defaults are the real channels.
class CTalkLinks {
public:
    virtual ~CTalkLinks() = default;
    virtual UdpBind InitNet(std::unique_ptr<CCommunication>& channel, const std::string& ip, int port,
                            unsigned cycle);
    // 1 when the parameter text is well formed, else 0.
    virtual int InitSerial(std::unique_ptr<CCommunication>& channel, const std::string& port,
                           const std::string& param, unsigned cycle);
};

class CRunningStandBy {
public:
    using TimePoint = CArbiterTime::TimePoint;

    // Link flags.
    static constexpr uint32_t kSerialOk = 0x1;
    static constexpr uint32_t kNetOk = 0x4;
    // Work mode words and their fault bits.
    static constexpr uint32_t kWordRunning = 0x800001FB;
    static constexpr uint32_t kWordStandBy = 0x80000104;
    static constexpr uint32_t kWordVoice = 0x200;
    static constexpr uint32_t kSerialFault = 0x01000000;
    static constexpr uint32_t kNetFault = 0x02000000;
    static constexpr uint32_t kDbFault = 0x04000000;
    static constexpr uint32_t kSerialPresent = 0x08000000;
    static constexpr uint32_t kSendFault = 0x10000000;
    static constexpr uint32_t kReceiveFault = 0x20000000;
    // Times (ms).
    static constexpr unsigned kAnswerWaitMs = 1600;
    static constexpr unsigned kRoleGuardMs = 8000;
    static constexpr unsigned kTrafficMs = 120000;
    static constexpr unsigned kHandoverCheckMs = 1000;
    static constexpr unsigned kGuardCheckMs = 2000;
    static constexpr unsigned kSvrStartDelayMs = 4000;
    static constexpr unsigned kSvrCheckAfterMs = 16000;
    static constexpr unsigned kSvrRecheckDelayMs = 8000;
    static constexpr unsigned kNetIfTestMs = 30001;
    static constexpr unsigned kEarlyRetryMs = 120000;
    static constexpr uint8_t kHealthMax = 112;

    // dbOk, netOk, serialOk: the starting conditions (the plug-in passes what the last word
    // showed). Null seams mean the real ones.
    CRunningStandBy(CArbiterHost& host, int dbOk, int netOk, int serialOk,
                    std::shared_ptr<CArbiterTime> time = nullptr, std::shared_ptr<CTalkLinks> links = nullptr);
    // Stops the scan thread (and with it a Running role), then deletes the channels.
    virtual ~CRunningStandBy();
    CRunningStandBy(const CRunningStandBy&) = delete;
    CRunningStandBy& operator=(const CRunningStandBy&) = delete;

    // Stores designation, talk cycle and switching; makes and initialises the serial channel
    // (deletes it for an empty port) and the UDP channel, logging 108 / 110 for its port.
    // 0 when the UDP channel failed, else the serial result (1 or 0).
    int Initialize(const std::string& twinIp, int talkPort, const std::string& comPort, const std::string& comParm,
                   unsigned talkCycle, unsigned switching, ParallWorkMode designation);
    // Stop, start time now, the channels (124, 125, 129, 130 as warnings), the scan thread:
    // 1 when every existing channel started.
    int Start();
    // Ends the scan thread, stops the channels; a Running gateway becomes StandBy. 1.
    int Stop();
    // Ends the scan thread (no role change) and deletes the channels; 0.
    int ReleaseAll();

    // ---- the scan thread's body, public so that tests step it under their own clock ---------
    // What the thread sets up before its first pass.
    void BeginScan();
    // One pass; false when the stop signal ended it.
    bool ScanPass();

    // ---- state (the scan thread's; read by tests between passes) -----------------------------
    RunningState Role() const { return m_role; }
    RunningState TwinRole() const { return m_twinRole; }
    uint32_t LinkFlags() const { return m_link; }
    uint32_t ShownWord() const { return m_shownWord; }
    uint8_t TwinHealth() const { return m_twinHealth; }
    uint8_t GetHealthRating();
    static uint8_t GetHealthRatingMax() { return kHealthMax; }
    // Retry limit: (switching & 63) * 4 during the first 120 s after Start, then switching & 255.
    unsigned GetTalkMaxRetry();
    bool SvrStartPending() const { return m_svrPending != 0; }
    bool Scanning() const { return m_thread != nullptr; }
    CCommunication* NetChannel() const { return m_net.get(); }
    CCommunication* SerialChannel() const { return m_serial.get(); }

    // ---- the steps of a scan pass: role, link and data-flow inputs, hand-over and service --
    //      start; public so that tests drive each one ------------------------------------------
    void SetRunningState(RunningState s);
    void SetPairRunningState(RunningState s);
    void SetSerialState(int good, int update);
    void SetNetState(int good, int update);
    void SetDBConnectable(uint32_t v);
    void SetRealDataSndOK(uint32_t v);
    void SetRealDataRcvOK(uint32_t v);
    // True when a hand-over is due (Running only); reason bit values 1 (P > R for 120 s), 2 (R + 3
    // < P for 32 s), 4 (sending bad for 120 s), 8 (designated standby, 32 s).
    bool SwitchToPairSuitable(uint32_t& reason);
    // Composes the word, publishes it and stores it as the shown word.
    void UpdateLnkState();
    void SureSvrOnThis(unsigned delay);
    void DelayStartSvrOnThis(unsigned delay);
    void WithdrawStartSvrCmd();
    void ProcScheduleTasks();

private:
    enum class NextAction { None, ClaimRunning, ClaimStandBy };
    static unsigned ThreadProc(void* sync);

    // running_standby.cpp
    uint32_t ComposeWord();
    void UpdateRunningState();
    void SetNetIfFault(uint32_t v);
    void DetectNetIfFault();
    bool CheckRealDataSnd();
    bool CheckRealDataRcv();
    long ElapsedMs(TimePoint since);
    void StopScan();

    // running_standby_talk.cpp
    bool Pause(unsigned ms);
    int AnswerTalk();
    int AnswerOn(CCommunication& channel);
    int AnswerClaims(uint8_t code, int refuse);
    int Claim(uint8_t code, uint32_t& inFlight);
    int WaitAnswer(CCommunication& channel, CParallCmd& cmd, unsigned limitMs);
    uint32_t AckForRunningState();
    bool AckViaSerial(CParallCmd& answer);
    bool AckViaNet(CParallCmd& answer);
    void RunPendingClaim();
    void TakeQueryResult(uint32_t result);

    CArbiterHost& m_host;
    std::shared_ptr<CArbiterTime> m_time;
    std::shared_ptr<CTalkLinks> m_links;
    std::thread* m_thread = nullptr;
    CThreadSync<CRunningStandBy> m_sync{this};

    RunningState m_role = RS_STANDBY;
    RunningState m_twinRole = RS_UNKNOWN;
    ParallWorkMode m_designation = PARALL_NONE;
    TimePoint m_toStandBy;
    TimePoint m_toRunning;
    TimePoint m_start;
    uint32_t m_link = 0;
    uint32_t m_shownWord = 0;
    uint32_t m_dbOk = 1;
    uint8_t m_twinHealth = kHealthMax;
    uint32_t m_netIfFault = 0;
    TimePoint m_lastNetIfTest;
    uint32_t m_sendOk = 1;
    uint32_t m_receiveOk = 1;
    uint8_t m_serialMiss = 0;
    uint8_t m_netMiss = 0;
    uint8_t m_lostCount = 0;
    uint32_t m_runningClaim = 0;
    uint32_t m_standbyClaim = 0;
    uint32_t m_svrPending = 0;
    // Set when this Running gateway accepted the twin's StandBy claim (both ran, the twin
    // yields): the address is announced again once the twin answers as StandBy, that is once
    // it has released its copy. Cleared by that and by any change of the own role.
    bool m_announcePending = false;
    TimePoint m_svrRequest;
    uint32_t m_svrDelay = 0;
    unsigned m_talkCycle = 100;
    unsigned m_switching = 8;
    CParallCmd m_pendingSerial;
    uint32_t m_pendingSerialWaits = 0;
    std::unique_ptr<CCommunication> m_serial;
    std::unique_ptr<CCommunication> m_net;

    // The scan thread's own pass state.
    unsigned m_scanCycle = 100;
    NextAction m_next = NextAction::None;
    uint32_t m_prevResult = RS_PAIRLOST;
    TimePoint m_lastQuery;
    TimePoint m_lastGuard;
    TimePoint m_lastHandover;
};

}  // namespace twinsync
