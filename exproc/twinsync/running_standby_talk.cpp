// The role arbiter's scan pass (running_standby.h): a pending claim, the answer slice, the state
// query of the twin over the serial and the UDP channel, the link and traffic checks, the
// hand-over test, the guard check and the service address. Everything here runs on the scan
// thread (or on a test's thread that steps the passes).
#include <algorithm>

#include "common/string_util.h"
#include "communication.h"
#include "pair_messages.h"
#include "running_standby.h"

namespace twinsync {

namespace {

constexpr unsigned kSliceStepMs = 40;

}  // namespace

bool CRunningStandBy::Pause(unsigned ms)
{
    return m_time->Wait(m_sync, ms);
}

void CRunningStandBy::BeginScan()
{
    m_scanCycle = m_talkCycle;
    m_next = NextAction::None;
    m_prevResult = RS_PAIRLOST;
    const TimePoint now = m_time->Now();
    m_lastQuery = m_lastGuard = m_lastHandover = now;
}

bool CRunningStandBy::ScanPass()
{
    // 1. A claim decided by the last pass.
    RunPendingClaim();
    if (m_sync.isSignal())
        return false;

    // 2. The answer slice: the twin's requests are answered in a random rhythm, so that two
    //    gateways that start together do not claim at the same moment.
    const unsigned slice = m_time->Slice();
    const TimePoint sliceStart = m_time->Now();
    while (ElapsedMs(sliceStart) < static_cast<long>(slice)) {
        AnswerTalk();
        if (Pause(kSliceStepMs))
            return false;
    }

    // 3. The state query, acted on when two results in a row agree.
    m_next = NextAction::None;
    if (ElapsedMs(m_lastQuery) >= static_cast<long>(m_scanCycle)) {
        m_lastQuery = m_time->Now();
        const uint32_t result = AckForRunningState();
        if (m_sync.isSignal())
            return false;
        TakeQueryResult(result);
    }

    // 4. Link health: while the UDP talk is bad, the database and the talk interface.
    if ((m_link & kNetOk) == 0) {
        SetDBConnectable(m_host.DatabaseConnectable() ? 1 : 0);
        DetectNetIfFault();
    } else {
        SetNetIfFault(0);
    }

    // 5. Replication traffic seen within 120 s.
    if (m_role == RS_RUNNING)
        SetRealDataSndOK(CheckRealDataSnd() ? 1 : 0);
    else if (m_role == RS_STANDBY)
        SetRealDataRcvOK(CheckRealDataRcv() ? 1 : 0);

    // 6. Hand-over.
    uint32_t reason = 0;
    if (m_role == RS_RUNNING && ElapsedMs(m_lastHandover) >= static_cast<long>(kHandoverCheckMs) &&
        SwitchToPairSuitable(reason)) {
        m_lastHandover = m_time->Now();
        m_next = NextAction::ClaimStandBy;
    }

    // 7. The guard daemon.
    if (ElapsedMs(m_lastGuard) >= static_cast<long>(kGuardCheckMs)) {
        m_host.SvrRedunProcSureActive();
        m_lastGuard = m_time->Now();
    }

    // 8. The service address: a Running gateway that lost it takes it again.
    if (m_role == RS_RUNNING && ElapsedMs(m_toRunning) >= static_cast<long>(kSvrCheckAfterMs) &&
        m_next != NextAction::ClaimStandBy && m_svrPending == 0 && !m_host.isSvrOnThis())
        DelayStartSvrOnThis(kSvrRecheckDelayMs);
    ProcScheduleTasks();
    return true;
}

void CRunningStandBy::RunPendingClaim()
{
    if (m_next == NextAction::ClaimRunning) {
        if (AnswerClaims(CParallCmd::kRunning, 0) > 0) {
            m_host.DebugMsg("Both claim running, keep 'StandBy' state");
            SetRunningState(RS_STANDBY);
        } else if (Claim(CParallCmd::kRunning, m_runningClaim) != 0 && AnswerClaims(CParallCmd::kRunning, 0) == 0) {
            m_host.DebugMsg("Claim and to be 'Running' state");
            SetRunningState(RS_RUNNING);
        }
    } else if (m_next == NextAction::ClaimStandBy) {
        if (AnswerClaims(CParallCmd::kStandBy, 0) > 0) {
            m_host.DebugMsg("Both claim standby, keep 'StandBy' state");
            SetRunningState(RS_STANDBY);
        } else if (Claim(CParallCmd::kStandBy, m_standbyClaim) != 0 && AnswerClaims(CParallCmd::kStandBy, 0) == 0) {
            m_host.DebugMsg("Claim and to be 'StandBy' state");
            SetRunningState(RS_STANDBY);
        }
    }
}

void CRunningStandBy::TakeQueryResult(uint32_t result)
{
    // The twin answers StandBy after it changed its role, and it releases the address in that
    // change: announcing now cannot be overtaken by the twin's copy.
    if (m_announcePending && m_role == RS_RUNNING && result == RS_STANDBY) {
        m_announcePending = false;
        m_host.DebugMsg("Twin yielded, service address announced again");
        m_host.AnnounceSvrOnThis();
    }
    if (result == m_prevResult) {
        if (result == RS_RUNNING) {
            if (m_role == RS_RUNNING && ElapsedMs(m_toRunning) >= static_cast<long>(kRoleGuardMs))
                m_next = NextAction::ClaimStandBy;
        } else if (result == RS_STANDBY) {
            if (m_role == RS_STANDBY && ElapsedMs(m_toStandBy) >= static_cast<long>(kRoleGuardMs))
                m_next = NextAction::ClaimRunning;
        } else if (result == RS_PAIRLOST) {
            const std::string how = m_host.Text(m_role == RS_RUNNING ? kMsgStays : kMsgBecomes);
            m_host.Warn(string_format(m_host.Text(kMsgTwinLost).c_str(), how.c_str()));
            SetPairRunningState(RS_PAIRLOST);
            SetRunningState(RS_RUNNING);
        }
        SetPairRunningState(static_cast<RunningState>(result));
    }
    m_prevResult = result;
}

// ---- answering the twin ---------------------------------------------------------------------

int CRunningStandBy::AnswerTalk()
{
    int n = 0;
    if (m_net != nullptr)
        n += AnswerOn(*m_net);
    if (m_serial != nullptr)
        n += AnswerOn(*m_serial);
    return n;
}

int CRunningStandBy::AnswerOn(CCommunication& channel)
{
    int n = 0;
    while (std::unique_ptr<CParallCmd> req = channel.RemoveRequireCmd()) {
        int refuse = 0;
        if (req->BeRunning()) {
            // A role reached less than 8001 ms ago, or an own claim of the kind in flight, wins.
            if (m_runningClaim != 0 || ElapsedMs(m_toRunning) <= static_cast<long>(kRoleGuardMs)) {
                refuse = 1;
            } else if (m_role == RS_RUNNING) {
                m_host.DebugMsg(m_host.Text(kMsgToStandby));
                SetRunningState(RS_STANDBY);
            }
        } else if (req->BeStandBy()) {
            if (m_standbyClaim != 0 || ElapsedMs(m_toStandBy) <= static_cast<long>(kRoleGuardMs)) {
                refuse = 1;
            } else if (m_role == RS_STANDBY) {
                m_host.DebugMsg(m_host.Text(kMsgToRunning));
                SetRunningState(RS_RUNNING);
            } else if (m_role == RS_RUNNING) {
                // Both ran (a split that healed) and the twin yields. Clients that last
                // reached the address at the twin keep its hardware address until told
                // otherwise: this gateway says so again once the twin has released it.
                m_announcePending = true;
            }
        }
        req->ComposeAnswer(refuse, m_role, GetHealthRating());
        channel.WriteFrame(req.get());
        ++n;
    }
    return n;
}

int CRunningStandBy::AnswerClaims(uint8_t code, int refuse)
{
    int n = 0;
    for (CCommunication* channel : {m_net.get(), m_serial.get()}) {
        if (channel == nullptr)
            continue;
        for (;;) {
            std::unique_ptr<CParallCmd> req =
                code == CParallCmd::kRunning ? channel->RemoveRunningClaim() : channel->RemoveStandByClaim();
            if (req == nullptr)
                break;
            req->ComposeAnswer(refuse, m_role, GetHealthRating());
            channel->WriteFrame(req.get());
            ++n;
        }
    }
    return n;
}

// ---- own claims and queries -----------------------------------------------------------------

int CRunningStandBy::WaitAnswer(CCommunication& channel, CParallCmd& cmd, unsigned limitMs)
{
    const TimePoint begin = m_time->Now();
    while (ElapsedMs(begin) < static_cast<long>(limitMs)) {
        // The twin's requests are answered while this gateway waits.
        AnswerTalk();
        if (channel.WaitAnswer(&cmd) != 0)
            return 1;
        // Nothing listens at the twin's talk port: no answer is coming, the query ends now
        // and counts as unanswered like one that timed out.
        if (channel.Refused())
            return 0;
        if (Pause(kSliceStepMs))
            return 0;
    }
    return 0;
}

int CRunningStandBy::Claim(uint8_t code, uint32_t& inFlight)
{
    inFlight = 1;
    int result = 0;
    bool answered = false;
    if ((m_link & kNetOk) != 0 && m_net != nullptr) {
        CParallCmd cmd;
        cmd.Compose(code, m_role, GetHealthRating());
        if (m_net->WriteFrame(&cmd) != 0 && WaitAnswer(*m_net, cmd, kAnswerWaitMs) != 0) {
            answered = true;
            result = cmd.BeNegative() ? 0 : 1;
        }
    }
    if (!answered && (m_link & kSerialOk) != 0 && m_serial != nullptr) {
        CParallCmd cmd;
        cmd.Compose(code, m_role, GetHealthRating());
        if (m_serial->WriteFrame(&cmd) != 0 && WaitAnswer(*m_serial, cmd, kAnswerWaitMs) != 0)
            result = cmd.BeNegative() ? 0 : 1;
    }
    inFlight = 0;
    return result;
}

bool CRunningStandBy::AckViaSerial(CParallCmd& answer)
{
    CParallCmd query;
    query.ComposeAck(m_role, GetHealthRating());
    const bool written = m_serial->WriteFrame(&query) != 0;
    bool got = false;
    // The answer looked for is the previous query's: a late answer still counts.
    if (written && m_pendingSerialWaits != 0 && WaitAnswer(*m_serial, m_pendingSerial, kAnswerWaitMs) != 0) {
        answer.TakeFields(m_pendingSerial);
        got = true;
    }
    m_pendingSerial.TakeFields(query);
    m_pendingSerialWaits = written ? 1 : 0;
    return got;
}

bool CRunningStandBy::AckViaNet(CParallCmd& answer)
{
    CParallCmd query;
    query.ComposeAck(m_role, GetHealthRating());
    if (m_net->WriteFrame(&query) == 0 || WaitAnswer(*m_net, query, kAnswerWaitMs) == 0)
        return false;
    answer.TakeFields(query);
    return true;
}

uint32_t CRunningStandBy::AckForRunningState()
{
    const unsigned limit = GetTalkMaxRetry();
    CParallCmd serialAnswer;
    bool gotSerial = false;
    if (m_serial != nullptr) {
        gotSerial = AckViaSerial(serialAnswer);
        if (gotSerial) {
            m_serialMiss = 0;
            m_lostCount = 0;
            if ((m_link & kSerialOk) == 0) {
                m_host.DebugMsg(m_host.Text(kMsgSerialBack));
                m_link |= kSerialOk;
                UpdateLnkState();
            } else if ((m_shownWord & kSerialFault) != 0) {
                UpdateLnkState();
            }
        } else {
            if (m_serialMiss < 255)
                ++m_serialMiss;
            if ((m_link & kSerialOk) != 0)
                m_host.DebugMsg(string_format(m_host.Text(kMsgSerialFailures).c_str(), static_cast<int>(m_serialMiss)));
            if (m_serialMiss >= limit) {
                m_serialMiss = static_cast<uint8_t>(limit);
                if ((m_link & kSerialOk) != 0) {
                    m_host.DebugMsg(m_host.Text(kMsgSerialConfirm));
                    m_link &= ~kSerialOk;
                    UpdateLnkState();
                } else if ((m_shownWord & kSerialFault) == 0) {
                    UpdateLnkState();
                }
            }
        }
    }

    CParallCmd netAnswer;
    const bool gotNet = m_net != nullptr && AckViaNet(netAnswer);
    if (gotNet) {
        m_netMiss = 0;
        m_lostCount = 0;
        if ((m_link & kNetOk) == 0) {
            m_host.DebugMsg(m_host.Text(kMsgNetBack));
            m_link |= kNetOk;
            UpdateLnkState();
        } else if ((m_shownWord & kNetFault) != 0) {
            UpdateLnkState();
        }
    } else {
        if (m_netMiss < 255)
            ++m_netMiss;
        if ((m_link & kNetOk) != 0)
            m_host.DebugMsg(string_format(m_host.Text(kMsgNetFailures).c_str(), static_cast<int>(m_netMiss)));
        if (m_netMiss >= limit) {
            m_netMiss = static_cast<uint8_t>(limit);
            if ((m_link & kNetOk) != 0) {
                m_host.DebugMsg(m_host.Text(kMsgNetConfirm));
                m_link &= ~kNetOk;
                UpdateLnkState();
            } else if ((m_shownWord & kNetFault) == 0) {
                UpdateLnkState();
            }
        }
    }

    if (gotNet) {
        m_twinHealth = netAnswer.GetHealthRating();
        return netAnswer.GetRunningState();
    }
    if (gotSerial) {
        m_twinHealth = serialAnswer.GetHealthRating();
        return serialAnswer.GetRunningState();
    }
    if (m_lostCount < 255)
        ++m_lostCount;
    if (m_lostCount >= limit) {
        m_lostCount = static_cast<uint8_t>(limit);
        return RS_PAIRLOST;
    }
    return RS_UNKNOWN;
}

}  // namespace twinsync
