// The simulation step of one equipment (CEquipBase::RefreshData): pacing by acc_cyc, the
// communication-state sequence while the simulated communication is off, random YC values
// around the middle of each point's limits, rare alarm values on important YC points, rare
// toggles of important YX points, and what is pushed to the core after each step.
// Runs on the link's scan thread without the link mutex (communication.cpp).
#include <cstdlib>

#include "sim_settings.h"
#include "equip_base.h"

void CEquipBase::ReportStatus(unsigned status)
{
    if (fpUpdateEquipStatus != nullptr)
        fpUpdateEquipStatus(m_staNo, m_equipNo, status);
}

void CEquipBase::RefreshData(CCommunication*)
{
    if (!m_inited)
        return;
    ++m_visit;
    if (static_cast<int>(m_visit) < m_accCyc)
        return;
    m_visit = m_accCyc >= 2 ? m_visit % static_cast<unsigned>(m_accCyc) : 0;

    if (m_commuSwitch == 0) {
        FailedAgain();
        return;
    }

    const SimSettings& sim = simSettings();
    if (!m_ycVal.empty()) {
        if (!m_ycChanged && m_randYC) {
            bool tick = std::rand() % static_cast<int>(sim.ycAlarmOdds) == 0;
            int k = CImportantYCCount::Instance().get();
            if (k <= 0)
                k = 1;
            for (size_t i = 0; i < m_ycRecs.size(); ++i) {
                CYCRcord* rec = m_ycRecs[i];
                if (!rec->BeRandVal())
                    continue;
                int r = std::rand();
                if (rec->BeImportant()) {
                    if (!rec->BeRandAlarm() && tick && r % k == 0) {
                        m_ycVal[i] = rec->RandAlarmValue(r);
                        rec->SetRandAlarm(1);
                        m_ycChanged = 1;
                    } else if (rec->BeRandAlarm() && tick && r % 2 == 0) {
                        rec->SetRandAlarm(0);
                    }
                }
                if (!rec->BeRandAlarm()) {
                    m_ycVal[i] = rec->RandValue(r);
                    m_ycChanged = 1;
                }
            }
        }
        if (fpUpdateEquipYC != nullptr && (m_ycChanged || m_commuState == kCommuInitial))
            fpUpdateEquipYC(m_staNo, m_equipNo, m_ycVal.data(), static_cast<unsigned>(m_ycVal.size()));
        m_ycChanged = 0;
    }

    if (!m_yxVal.empty()) {
        if (m_randYX) {
            bool tick = std::rand() % static_cast<int>(sim.yxToggleOdds) == 0;
            int k = CImportantYXCount::Instance().get();
            if (k <= 0)
                k = 1;
            for (size_t i = 0; i < m_yxRecs.size(); ++i) {
                CYXRcord* rec = m_yxRecs[i];
                if (rec->BeHoldVal() || !rec->BeImportant())
                    continue;
                int r = std::rand();
                // Away from the start state seldom, back to it more readily.
                bool flip = m_yxVal[i] == rec->DefaultVal() ? (tick && r % k == 0)
                                                            : (tick && r % 3 == 0);
                if (flip)
                    m_yxVal[i] = m_yxVal[i] == 0 ? 1 : 0;
            }
        }
        if (fpUpdateEquipYX != nullptr)
            fpUpdateEquipYX(m_staNo, m_equipNo, m_yxVal.data(), static_cast<unsigned>(m_yxVal.size()));
    }

    Refreshed();
}

void CEquipBase::FailedAgain()
{
    ++m_failCount;
    if (m_failCount < m_failLimit) {
        if (m_failCount == 3 && m_commuState == kCommuOk) {
            ReportStatus(kCommuUnstable);
            m_commuState = kCommuUnstable;
        }
    } else if (m_failCount == m_failLimit) {
        ReportStatus(kCommuNoResponse);
        m_commuState = kCommuNoResponse;
    } else {
        m_failCount = m_failLimit;
    }
}

void CEquipBase::Refreshed()
{
    // One or two failed visits leave no trace; the first visit and a recovery are reported.
    if (m_failCount < 3 && m_failCount < m_failLimit && m_commuState != kCommuNoResponse &&
        m_commuState != kCommuDrvFailed && m_commuState != kCommuInitial) {
        m_failCount = 0;
        return;
    }
    ReportStatus(kCommuOk);
    m_commuState = kCommuOk;
    m_failCount = 0;
}

void CEquipBase::SetNoResponse()
{
    ReportStatus(kCommuNoResponse);
    m_commuState = kCommuNoResponse;
}
