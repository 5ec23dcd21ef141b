// The refresh of a remote-station equipment and its communication state: a visit reads the
// equipment's values from its station's mirror, maps and inverts them and hands them to the
// core; the station's silence and the equipment's status byte at the station decide the
// failure, unknown and lost-link steps; the agreement flags add the mismatch bit to the
// reports. Runs on the channel's scan thread without the channel's lock (equip_base.h).
#include <string>

#include "common/module_frame.h"
#include "common/string_util.h"
#include "dasm/common/driver_callbacks.h"
#include "equip.h"
#include "farstation_app.h"
#include "remote_station.h"
#include "remote_station_mng.h"

namespace farstation {
namespace {

constexpr uint8_t kStationFailed = 0x20;
constexpr uint8_t kStationUnknown = 0x08;
// More silence checks than this, counted over all the station's equipment visits, lose the
// station's link.
constexpr uint32_t kSilentChecksBeforeLost = 8;

}  // namespace

// ---- reports and states ----

uint32_t CEquipBase::ReportCode() const
{
    uint32_t code = m_commState & 0xFF;
    if (GetYCMatching() == 0 || GetYXMatching() == 0 || GetCfgMatching() == 0)
        code |= kMismatchBit;
    return code;
}

void CEquipBase::Report(uint32_t code) const
{
    if (fpUpdateEquipStatus != nullptr)
        fpUpdateEquipStatus(m_staNo, m_equipNo, code);
}

void CEquipBase::UpdateCommuStat()
{
    if (m_failCount < m_failThreshold) {
        if (m_failCount == 3 && m_commState == kCommuOk)
            m_commState = kCommuUnstable;
        else if (m_failCount == 0 && m_commState != kCommuOk && m_refreshedOnce != 0)
            m_commState = kCommuOk;
    } else if (m_failCount == m_failThreshold) {
        m_commState = kCommuFailed;
    } else {
        m_failCount = m_failThreshold;
    }
    if (m_commState != kCommuInitial)
        Report(ReportCode());
}

void CEquipBase::Refreshed()
{
    m_refreshedOnce = 1;
    if (m_failCount > 2 || m_commState == kCommuFailed || m_commState == kCommuUnknown ||
        m_commState == kCommuInitial) {
        m_failCount = 0;
        m_commState = kCommuOk;
        Report(ReportCode());
    }
    m_failCount = 0;
    m_lastRefreshTime = CTime();
}

uint32_t CEquipBase::FailedAgain()
{
    StepFailure();
    return m_failCount;
}

// At most one failure per retry interval.
void CEquipBase::StepFailure()
{
    const SteadyTime now = Now();
    if (ElapsedMs(m_lastRetryTime, now) < static_cast<int64_t>(m_retryIntervalMs))
        return;
    m_lastRetryTime = now;
    ++m_failCount;
    if (m_failCount == m_failThreshold)
        UpdateCommuStat();
    else if (m_failCount > m_failThreshold)
        m_failCount = m_failThreshold;
    else if (m_failCount == 3 && m_commState == kCommuOk)
        UpdateCommuStat();
}

void CEquipBase::UpdateCommuiUnknow()
{
    if (fpUpdateEquipStatus == nullptr || m_commState == kCommuUnknown)
        return;
    m_commState = kCommuUnknown;
    m_failCount = 0;
    Report(kCommuUnknown);
}

void CEquipBase::UpdateCommuiOk()
{
    if (fpUpdateEquipStatus == nullptr || m_commState == kCommuOk)
        return;
    m_commState = kCommuOk;
    m_failCount = 0;
    Report(kCommuOk);
}

void CEquipBase::SetNoResponse()
{
    if (fpUpdateEquipStatus == nullptr)
        return;
    Report(kCommuFailed);
    m_commState = kCommuFailed;
}

// The station has been silent at least its maximum: the equipment is unknown, and the station
// counts a silence check; the check after the ninth loses its link (event 507).
void CEquipBase::StepSilent(CRemoteStation& station)
{
    const uint32_t ms = station.InactiveMSs();
    const uint32_t maxMs = station.Settings().maxSilentSec * 1000u;
    if (ms <= maxMs)
        return;  // exactly the maximum: nothing yet
    UpdateCommuiUnknow();
    if (station.LinkState() == CRemoteStation::kLinkLost)
        return;
    if (station.SilentCheckBeyond(kSilentChecksBeforeLost)) {
        log_warn("%s(sta_n=%d) lost communication for %ds", station.Settings().stationName.c_str(),
                 static_cast<int>(m_remoteStaNo), static_cast<int>(ms / 1000));
        station.SetCommuStatus(CRemoteStation::kLinkLost);
    }
}

// ---- the refresh ----

void CEquip::RefreshData(CCommunication*)
{
    if (m_initialised == 0)
        return;
    ++m_visitCount;
    if (static_cast<int32_t>(m_visitCount) < m_accCyc)
        return;
    m_visitCount = m_accCyc < 2 ? 0 : m_visitCount % static_cast<uint32_t>(m_accCyc);
    if (m_stations == nullptr) {
        StepFailure();
        return;
    }
    std::shared_ptr<CRemoteStation> station = m_stations->GetStation(m_remoteStaNo, false);
    if (!station)
        return;
    const uint32_t maxMs = station->Settings().maxSilentSec * 1000u;
    if (station->InactiveMSs() >= maxMs) {
        StepSilent(*station);
        return;
    }
    uint8_t status = 0;
    if (m_mirrorSlot >= CRemoteStation::kMaxEquip || !station->GetEquipStat(m_mirrorSlot, &status)) {
        UpdateCommuiUnknow();
        return;
    }
    if ((status & kStationFailed) != 0) {
        StepFailure();
        return;
    }
    if ((status & kStationUnknown) != 0) {
        UpdateCommuiUnknow();
        return;
    }

    // A point not yet fresh ends the reading of its kind: a partial set is never reported.
    bool ycDelivered = false;
    if (!m_ycValues.empty()) {
        bool all = true;
        for (size_t i = 0; i < m_ycRecords.size(); ++i) {
            const CYCRcord& rec = *m_ycRecords[i];
            float raw = 0;
            if (!station->GetYC(rec.MirrorIndex(), &raw)) {
                all = false;
                OutputDebugMsg(string_format("Error GetYC %s %s", rec.MainInstruction().c_str(),
                                             rec.MinorInstruction().c_str()));
                break;
            }
            m_ycValues[i] = rec.YCToPhysic(raw);
        }
        if (all && fpUpdateEquipYC != nullptr) {
            fpUpdateEquipYC(m_staNo, m_equipNo, m_ycValues.data(),
                            static_cast<unsigned>(m_ycValues.size()));
            ycDelivered = true;
        }
    }
    bool yxDelivered = false;
    if (!m_yxValues.empty()) {
        bool all = true;
        for (size_t i = 0; i < m_yxRecords.size(); ++i) {
            const CYXRcord& rec = *m_yxRecords[i];
            uint8_t raw = 0;
            if (!station->GetYX(rec.MirrorIndex(), &raw)) {
                all = false;
                OutputDebugMsg(string_format("Error GetYX %s %s", rec.MainInstruction().c_str(),
                                             rec.MinorInstruction().c_str()));
                break;
            }
            m_yxValues[i] = rec.YXToPhysic(raw);
        }
        if (all && fpUpdateEquipYX != nullptr) {
            fpUpdateEquipYX(m_staNo, m_equipNo, m_yxValues.data(),
                            static_cast<unsigned>(m_yxValues.size()));
            yxDelivered = true;
        }
    }
    if ((m_ycRecords.empty() || ycDelivered) && (m_yxRecords.empty() || yxDelivered)) {
        Refreshed();
    } else if (m_commState == kCommuUnknown && m_refreshedOnce != 0 &&
               fpUpdateEquipStatus != nullptr) {
        // Partly back after being unknown: communicating again, without the mismatch bit.
        m_commState = kCommuOk;
        m_failCount = 0;
        Report(kCommuOk);
    }
}

// ---- agreement flags ----

void CEquip::SetMatching(uint32_t& flag, int ok, int message, unsigned announced, size_t local)
{
    if (ok != 0 && flag == 0) {
        flag = 1;
        UpdateCommuStat();
    } else if (ok == 0 && flag == 1) {
        flag = 0;
        UpdateCommuStat();
        if (fpUpdateEquipEvent == nullptr)
            return;
        const std::string text =
            message == kMsgCfgDiffers
                ? FormatMsg(message, m_equipNm.c_str())
                : FormatMsg(message, m_equipNm.c_str(), static_cast<int>(announced),
                            static_cast<int>(local));
        RaiseDriverEvent(m_staNo, m_equipNo, kEvtCfgNotice, text.c_str());
        log_info("%s", text.c_str());
    }
}

void CEquip::SetYCMatching(int ok, unsigned announced)
{
    SetMatching(m_ycMatching, ok, kMsgYCCountDiffers, announced, m_ycRecords.size());
}

void CEquip::SetYXMatching(int ok, unsigned announced)
{
    SetMatching(m_yxMatching, ok, kMsgYXCountDiffers, announced, m_yxRecords.size());
}

void CEquip::SetCfgMatching(int ok)
{
    SetMatching(m_cfgMatching, ok, kMsgCfgDiffers, 0, 0);
}

}  // namespace farstation
