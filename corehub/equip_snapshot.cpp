// The equipment's side of the value snapshot (equip_mem_map.h): its fingerprint, the state
// words as a snapshot keeps them, and copies of its value arrays out and back in.
// Threads: taken under the shared equipment lock (at release, by the crash handler, before a
// full reload) and given back under the shared lock while the services are not running.
#include <cstring>

#include "corehub/equip.h"
#include "corehub/yc_record.h"
#include "corehub/yx_record.h"

namespace {

void PutU16(unsigned char* at, uint32_t v)
{
    at[0] = static_cast<unsigned char>(v);
    at[1] = static_cast<unsigned char>(v >> 8);
}

uint16_t GetU16(const unsigned char* at)
{
    return static_cast<uint16_t>(at[0] | at[1] << 8);
}

}  // namespace

unsigned CEquip::GetDistinguishCode(unsigned char* buffer, unsigned size) const
{
    if (buffer == nullptr || size < LenDistinguishCode()) {
        return 0;
    }
    PutU16(buffer, 0);
    PutU16(buffer + 2, m_no);
    PutU16(buffer + 4, m_equipCrc);
    PutU16(buffer + 6, GetYCCount());
    PutU16(buffer + 8, GetYXCount());
    PutU16(buffer + 10, m_ycCrc);
    PutU16(buffer + 12, m_yxCrc);
    PutU16(buffer + 14, 0);
    return LenDistinguishCode();
}

int CEquip::BeSameDistinguishCode(const unsigned char* code, unsigned size, int strict) const
{
    if (code == nullptr || size < LenDistinguishCode()) {
        return 0;
    }
    // The equipment checksum takes no part: a renamed equipment keeps its values.
    if (GetU16(code + 6) != static_cast<uint16_t>(GetYCCount()) ||
        GetU16(code + 8) != static_cast<uint16_t>(GetYXCount()) || GetU16(code + 10) != m_ycCrc ||
        GetU16(code + 12) != m_yxCrc) {
        return 0;
    }
    if (strict != 0 && GetU16(code + 2) != static_cast<uint16_t>(m_no)) {
        return 0;
    }
    return 1;
}

void CEquip::GetState(uint32_t& status, uint32_t& saved, uint32_t& third) const
{
    status = m_status.load(std::memory_order_relaxed);
    // Values that were not all received, or not received at all, come back as unknown; a
    // failure comes back as a failure.
    if ((status & kCommuMask) != kCommuFail && !(YCComplete() && YXComplete())) {
        status = (status & ~uint32_t(kCommuMask)) | kCommuUnknown;
    }
    saved = m_savedStatus.load(std::memory_order_relaxed);
    third = m_thirdStatus.load(std::memory_order_relaxed);
}

void CEquip::SetState(uint32_t status, uint32_t saved, uint32_t third)
{
    m_status.store(status, std::memory_order_relaxed);
    m_savedStatus.store(saved, std::memory_order_relaxed);
    m_thirdStatus.store(third, std::memory_order_relaxed);
    if ((status & kStatusGuardOff) != 0) {
        GuardOn("E", "", 0);
    }
}

unsigned CEquip::GetYCMemMap(std::vector<float>& values, std::vector<uint32_t>& starts,
                             std::vector<unsigned char>& alarms)
{
    std::lock_guard<std::recursive_mutex> lock(m_valueLock);
    if (m_ycCount == 0 || !m_ycValues) {
        return 0;
    }
    values.assign(m_ycValues.get(), m_ycValues.get() + m_ycCount);
    starts.assign(m_ycSecond.get(), m_ycSecond.get() + m_ycCount);
    alarms.assign(m_ycCount, 0);
    for (uint32_t i = 0; i < m_ycCount && i < m_ycRecs.size(); ++i) {
        alarms[i] = m_ycRecs[i]->BeNormal() ? 0 : 1;
    }
    return m_ycCount;
}

unsigned CEquip::GetYXMemMap(std::vector<unsigned char>& states, std::vector<unsigned char>& starts) const
{
    if (m_yxCount == 0 || !m_yxStates) {
        return 0;
    }
    states.resize(m_yxCount);
    for (uint32_t i = 0; i < m_yxCount; ++i) {
        states[i] = m_yxStates[i].load(std::memory_order_relaxed);
    }
    starts.assign(m_yxSecond.get(), m_yxSecond.get() + m_yxCount);
    return m_yxCount;
}

int CEquip::SetYCMemMap(unsigned count, const float* values, const uint32_t* starts, const unsigned char* alarms)
{
    std::lock_guard<std::recursive_mutex> lock(m_valueLock);
    if (count != m_ycCount || count == 0 || !m_ycValues || values == nullptr || starts == nullptr ||
        alarms == nullptr) {
        return 0;
    }
    std::memcpy(m_ycValues.get(), values, count * sizeof(float));
    std::memcpy(m_ycSecond.get(), starts, count * sizeof(uint32_t));
    m_ycComplete.store(1, std::memory_order_relaxed);
    for (uint32_t i = 0; i < count && i < m_ycRecs.size(); ++i) {
        CYCRcord* r = m_ycRecs[i];
        r->SetValue(values[i]);
        if (alarms[i] != 0) {
            r->SetAlarm(1, 1);
        }
        r->setReliable(true);
    }
    return 1;
}

int CEquip::SetYXMemMap(unsigned count, const unsigned char* states, const unsigned char* starts)
{
    if (count != m_yxCount || count == 0 || !m_yxStates || states == nullptr || starts == nullptr) {
        return 0;
    }
    for (uint32_t i = 0; i < count; ++i) {
        m_yxStates[i].store(states[i], std::memory_order_relaxed);
    }
    std::memcpy(m_yxSecond.get(), starts, count);
    m_yxComplete.store(1, std::memory_order_relaxed);
    for (uint32_t i = 0; i < count && i < m_yxRecs.size(); ++i) {
        m_yxRecs[i]->SetValue(states[i]);
    }
    return 1;
}
