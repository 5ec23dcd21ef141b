// The role arbiter's life and state (running_standby.h): construction from the starting link
// conditions, the channels' set-up, start and stop, the gate work mode word, role changes, the
// health rating, the hand-over test, the link and traffic flags and the service-address
// schedule. The scan pass itself (queries, claims, answers) is running_standby_talk.cpp.
#include "running_standby.h"

#include "common/string_util.h"
#include "communication.h"
#include "net_communication.h"
#include "pair_messages.h"
#include "replication_state.h"
#include "serial_communication.h"

namespace twinsync {

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// The starting miss count of a link that starts as not good: the limit of the first 120 s
// with the initial "switching" of 8.
constexpr uint8_t kInitialMissLimit = (8 & 63) * 4;

}  // namespace

// ---- the default seams ----------------------------------------------------------------------

CArbiterTime::TimePoint CArbiterTime::Now()
{
    return Clock::now();
}

bool CArbiterTime::Wait(CThreadSync<CRunningStandBy>& stop, unsigned ms)
{
    // The millisecond count is passed on as a long to the stop signal's wait.
    return stop.waitSignal(static_cast<long>(ms));
}

unsigned CArbiterTime::Slice()
{
    // Both bounds are inclusive, so every value from 40 to 399 can come up.
    return std::uniform_int_distribution<unsigned>(40, 399)(m_dice);
}

UdpBind CTalkLinks::InitNet(std::unique_ptr<CCommunication>& channel, const std::string& ip, int port, unsigned cycle)
{
    // A channel is created only when none exists; an existing one is assumed to be a
    // CNetCommunication for the cast below.
    if (channel == nullptr)
        channel = std::make_unique<CNetCommunication>();
    return static_cast<CNetCommunication&>(*channel).Initialize(ip, port, cycle);
}

int CTalkLinks::InitSerial(std::unique_ptr<CCommunication>& channel, const std::string& port, const std::string& param,
                           unsigned cycle)
{
    if (channel == nullptr)
        channel = std::make_unique<CSerialCommunication>();
    return static_cast<CSerialCommunication&>(*channel).Initialize(port, param, cycle);
}

// ---- life -----------------------------------------------------------------------------------

CRunningStandBy::CRunningStandBy(CArbiterHost& host, int dbOk, int netOk, int serialOk,
                                 std::shared_ptr<CArbiterTime> time, std::shared_ptr<CTalkLinks> links)
    : m_host(host),
      m_time(time != nullptr ? std::move(time) : std::make_shared<CArbiterTime>()),
      m_links(links != nullptr ? std::move(links) : std::make_shared<CTalkLinks>())
{
    const TimePoint now = m_time->Now();
    // No time guard holds back a first decision.
    m_toStandBy = now - seconds(600);
    // With the test time 600 s back, the first DetectNetIfFault runs its test at once, since
    // 600000 ms is more than 30001 ms.
    m_toRunning = now - seconds(600);
    m_lastNetIfTest = now - seconds(600);
    // A request time 600 s back matches what WithdrawStartSvrCmd leaves behind.
    m_svrRequest = now - seconds(600);
    m_start = now;
    // Any non-zero value is stored as 1, so later comparisons with SetDBConnectable see 0 or 1.
    m_dbOk = dbOk != 0 ? 1 : 0;
    // A link that starts bad begins with its miss count at the limit: (8 & 63) * 4 = 32, the early
    // retry limit for the default switching of 8.
    if (netOk != 0)
        m_link |= kNetOk;
    else
        m_netMiss = kInitialMissLimit;
    if (serialOk != 0)
        m_link |= kSerialOk;
    else
        m_serialMiss = kInitialMissLimit;
    // The query, guard and hand-over timers count from construction.
    m_lastQuery = m_lastGuard = m_lastHandover = now;
}

CRunningStandBy::~CRunningStandBy()
{
    // The scan thread uses the channels: it ends before they go (Initialize may replace a
    // running arbiter, and a joinable thread must not be destroyed).
    Stop();
    ReleaseAll();
}

int CRunningStandBy::Initialize(const std::string& twinIp, int talkPort, const std::string& comPort,
                                const std::string& comParm, unsigned talkCycle, unsigned switching,
                                ParallWorkMode designation)
{
    m_designation = designation;
    m_talkCycle = talkCycle;
    m_switching = switching;
    // Without a serial port the serial side counts as success, so the UDP result alone decides.
    int serialResult = 1;
    if (!comPort.empty())
        serialResult = m_links->InitSerial(m_serial, comPort, comParm, talkCycle);
    else
        m_serial.reset();
    const UdpBind bound = m_links->InitNet(m_net, twinIp, talkPort, talkCycle);
    // A shared port is only a warning. A failed bind returns 0 whatever the serial result was.
    if (bound == UdpBind::Shared)
        m_host.Warn(string_format(m_host.Text(kMsgPortShared).c_str(), talkPort));
    if (bound == UdpBind::Failed) {
        m_host.Error(string_format(m_host.Text(kMsgPortFailed).c_str(), talkPort));
        return 0;
    }
    return serialResult;
}

int CRunningStandBy::Start()
{
    // Ends any running scan thread and stops the channels first; a Running gateway becomes StandBy
    // before the restart.
    Stop();
    // Restarts the early window of GetTalkMaxRetry.
    m_start = m_time->Now();
    int result = 1;
    if (m_serial != nullptr) {
        // A serial channel that fails to start clears its link flag and makes the result 0. A
        // missing serial channel only warns and leaves the result at 1.
        if (m_serial->Start() == 0) {
            m_link &= ~kSerialOk;
            m_host.Warn(m_host.Text(kMsgSerialStartFailed));
            result = 0;
        }
    } else {
        m_host.Warn(m_host.Text(kMsgSerialConfig));
    }
    if (m_net == nullptr) {
        m_host.Warn(m_host.Text(kMsgNetConfig));
    } else if (m_net->Start() == 0) {
        m_link &= ~kNetOk;
        m_host.Warn(m_host.Text(kMsgNetStartFailed));
        result = 0;
    }
    // The scan thread starts even when a channel failed to start.
    StartWorkerThread(m_thread, m_sync, &CRunningStandBy::ThreadProc);
    return result;
}

void CRunningStandBy::StopScan()
{
    StopWorkerThread(m_thread, m_sync);
}

int CRunningStandBy::Stop()
{
    // The thread is stopped before the channels, so a scan pass never runs on a stopped channel.
    StopScan();
    int result = 1;
    if (m_serial != nullptr)
        result &= m_serial->Stop();
    if (m_net != nullptr)
        result &= m_net->Stop();
    // The demotion runs after the thread has ended. UpdateRunningState publishes the StandBy word
    // and withdraws the service address.
    if (m_role == RS_RUNNING) {
        m_host.DebugMsg(m_host.Text(kMsgToStandby));
        SetRunningState(RS_STANDBY);
    }
    return result;
}

int CRunningStandBy::ReleaseAll()
{
    // Unlike Stop, the channels are not stopped and the role is left as it is.
    StopScan();
    m_serial.reset();
    m_net.reset();
    return 0;
}

unsigned CRunningStandBy::ThreadProc(void* sync)
{
    auto* s = static_cast<CThreadSync<CRunningStandBy>*>(sync);
    CRunningStandBy* self = s->instance();
    // BeginScan runs once, then passes repeat until the stop signal is raised or a pass returns
    // false.
    self->BeginScan();
    while (!s->isSignal()) {
        if (!self->ScanPass())
            break;
    }
    return 0;
}

// ---- word, role, health ---------------------------------------------------------------------

long CRunningStandBy::ElapsedMs(TimePoint since)
{
    // Measured on the seam's clock, so tests control every interval below.
    return static_cast<long>(std::chrono::duration_cast<milliseconds>(m_time->Now() - since).count());
}

uint8_t CRunningStandBy::GetHealthRating()
{
    // The base is 100 plus 4 for each of three good conditions, so at most 112. For example, a
    // database fault alone gives 108.
    unsigned rating = 100;
    if (m_netIfFault == 0)
        rating += 4;
    if (!m_host.SvrNetIfFault())
        rating += 4;
    if (m_dbOk != 0)
        rating += 4;
    return static_cast<uint8_t>(rating > kHealthMax ? kHealthMax : rating);
}

unsigned CRunningStandBy::GetTalkMaxRetry()
{
    // With switching 8 the limit is 32 for the first 120 s after Start and 8 after that. With
    // switching 100 it is (100 & 63) * 4 = 144, then 100.
    if (ElapsedMs(m_start) < static_cast<long>(kEarlyRetryMs))
        return (m_switching & 63) * 4;
    return m_switching & 255;
}

uint32_t CRunningStandBy::ComposeWord()
{
    uint32_t word = m_role == RS_RUNNING ? kWordRunning : kWordStandBy;
    if (m_host.StandbyVoice())
        word |= kWordVoice;
    // The serial bits appear only when a serial channel exists. Without one, the serial link is
    // never reported as faulty.
    if (m_serial != nullptr) {
        word |= kSerialPresent;
        if ((m_link & kSerialOk) == 0)
            word |= kSerialFault;
    }
    if ((m_link & kNetOk) == 0)
        word |= kNetFault;
    if (m_dbOk == 0)
        word |= kDbFault;
    CReplicationState* repl = m_host.Replication();
    // The send fault shows on any non-Running gateway whose sending is bad. A Running one shows it
    // only when its last send is 120000 ms or more old, and never while there is no replication
    // state.
    if (m_sendOk == 0 &&
        (m_role != RS_RUNNING || (repl != nullptr && ElapsedMs(repl->LastSend()) > static_cast<long>(kTrafficMs) - 1)))
        word |= kSendFault;
    // The receive fault is the mirror case: always when not StandBy, and for StandBy only after
    // 120000 ms without receiving.
    if (m_receiveOk == 0 &&
        (m_role != RS_STANDBY || (repl != nullptr && ElapsedMs(repl->LastReceive()) > static_cast<long>(kTrafficMs) - 1)))
        word |= kReceiveFault;
    return word;
}

void CRunningStandBy::UpdateRunningState()
{
    CReplicationState* repl = m_host.Replication();
    if (m_role != RS_RUNNING) {
        // Outside Running, any scheduled address start is cancelled and the address is released
        // here.
        WithdrawStartSvrCmd();
        m_host.StopSvrOnThis();
        if (m_role == RS_STANDBY && repl != nullptr && repl->Role() != 0) {
            // The time is stamped before the role, so the 120 s receive check counts from the role
            // change and not from an old datagram.
            repl->StampReceive(m_time->Now());
            repl->SetRole(0);
        }
    }
    if (m_role == RS_RUNNING && repl != nullptr && repl->Role() != 1) {
        // For the same reason, the send time is restamped before the replication role becomes 1.
        repl->StampSend(m_time->Now());
        repl->SetRole(1);
    }
    // Published here without storing m_shownWord, unlike UpdateLnkState.
    m_host.UpdateGateWorkMode(ComposeWord());
    // A new Running gateway takes the service address only after 4000 ms.
    if (m_role == RS_RUNNING)
        DelayStartSvrOnThis(kSvrStartDelayMs);
}

void CRunningStandBy::UpdateLnkState()
{
    m_shownWord = ComposeWord();
    m_host.UpdateGateWorkMode(m_shownWord);
}

void CRunningStandBy::SetRunningState(RunningState s)
{
    // A repeated role keeps its change time and any pending announcement.
    if (s == m_role)
        return;
    m_role = s;
    m_announcePending = false;
    UpdateRunningState();
    // The change times are set after UpdateRunningState, for the role just entered.
    if (s == RS_STANDBY)
        m_toStandBy = m_time->Now();
    else if (s == RS_RUNNING)
        m_toRunning = m_time->Now();
}

void CRunningStandBy::SetPairRunningState(RunningState s)
{
    // The twin's service is stopped only on the step into PAIRLOST, not again while it stays lost.
    if (s == RS_PAIRLOST && m_twinRole != RS_PAIRLOST)
        m_host.StopPairSvrByPairWatch();
    m_twinRole = s;
}

void CRunningStandBy::SetSerialState(int good, int update)
{
    if (good != 0)
        m_link |= kSerialOk;
    else
        m_link &= ~kSerialOk;
    // Callers that set several flags can publish the word once, at the end.
    if (update != 0)
        UpdateLnkState();
}

void CRunningStandBy::SetNetState(int good, int update)
{
    if (good != 0)
        m_link |= kNetOk;
    else
        m_link &= ~kNetOk;
    if (update != 0)
        UpdateLnkState();
}

void CRunningStandBy::SetDBConnectable(uint32_t v)
{
    // The word is republished only when the value changes; the same holds for the two traffic
    // setters below.
    if (v == m_dbOk)
        return;
    m_dbOk = v;
    UpdateLnkState();
}

void CRunningStandBy::SetRealDataSndOK(uint32_t v)
{
    if (v == m_sendOk)
        return;
    m_sendOk = v;
    UpdateLnkState();
}

void CRunningStandBy::SetRealDataRcvOK(uint32_t v)
{
    if (v == m_receiveOk)
        return;
    m_receiveOk = v;
    UpdateLnkState();
}

bool CRunningStandBy::CheckRealDataSnd()
{
    CReplicationState* repl = m_host.Replication();
    // With no replication state, traffic counts as good. Otherwise the last send must be under
    // 120000 ms old.
    return repl == nullptr || ElapsedMs(repl->LastSend()) < static_cast<long>(kTrafficMs);
}

bool CRunningStandBy::CheckRealDataRcv()
{
    CReplicationState* repl = m_host.Replication();
    return repl == nullptr || ElapsedMs(repl->LastReceive()) < static_cast<long>(kTrafficMs);
}

void CRunningStandBy::SetNetIfFault(uint32_t v)
{
    // The talk interface is back: the database servers' replication starts again.
    if (m_netIfFault != 0 && v == 0)
        m_host.RestartReplication();
    m_netIfFault = v;
}

void CRunningStandBy::DetectNetIfFault()
{
    // The interface is tested at most once every 30001 ms. The time is stamped after the test, so
    // a slow test pushes the next one back.
    if (ElapsedMs(m_lastNetIfTest) < static_cast<long>(kNetIfTestMs))
        return;
    SetNetIfFault(m_host.DetectTalkNetIfFault() ? 1 : 0);
    m_lastNetIfTest = m_time->Now();
}

bool CRunningStandBy::SwitchToPairSuitable(uint32_t& reason)
{
    reason = 0;
    if (m_role != RS_RUNNING)
        return false;
    // Running for t: both changes lie at least t back.
    const long running = std::min(ElapsedMs(m_toRunning), ElapsedMs(m_toStandBy));
    // A gateway designated Running never hands over.
    if (m_designation == PARALL_RUNNING)
        return false;
    if (m_designation == PARALL_STANDBY) {
        // A designated standby hands over 32 s after its later role change, whatever the health
        // ratings are.
        if (running >= 32000)
            reason = 8;
        return reason != 0;
    }
    const unsigned own = GetHealthRating();
    const unsigned twin = m_twinHealth;
    // Example: own 108 and twin 112. Bit 1 is set once 120 s have passed, and bit 2 already at 32
    // s, since 108 + 3 = 111 < 112. Equal ratings set neither bit.
    if (twin > own && running >= 120000)
        reason |= 1;
    if (own + 3 < twin && running >= 32000)
        reason |= 2;
    // The 120 s count from the later role change, not from the moment sending went bad.
    if (m_sendOk == 0 && running >= 120000)
        reason |= 4;
    return reason != 0;
}

// ---- the service address --------------------------------------------------------------------

void CRunningStandBy::SureSvrOnThis(unsigned delay)
{
    // An existing request is not restarted, so repeated calls keep the first delay.
    if (!m_host.isSvrOnThis() && m_svrPending == 0)
        DelayStartSvrOnThis(delay);
}

void CRunningStandBy::DelayStartSvrOnThis(unsigned delay)
{
    // Any pending request is replaced, and its delay restarts from now.
    m_svrPending = 1;
    m_svrRequest = m_time->Now();
    m_svrDelay = delay;
}

void CRunningStandBy::WithdrawStartSvrCmd()
{
    m_svrPending = 0;
    m_svrDelay = 0;
    // The request time is pushed 600 s back, matching the constructor's start value.
    m_svrRequest = m_time->Now() - seconds(600);
}

void CRunningStandBy::ProcScheduleTasks()
{
    // The address is taken on the first pass after more than the delay has passed. Withdrawing the
    // request afterwards makes one request start it only once.
    if (m_svrPending != 0 && ElapsedMs(m_svrRequest) > static_cast<long>(m_svrDelay)) {
        m_host.StartSvrOnThis();
        WithdrawStartSvrCmd();
    }
}

}  // namespace twinsync
