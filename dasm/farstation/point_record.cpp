// The point records of a remote-station equipment (point_record.h).
#include "point_record.h"

#include <cmath>
#include <cstdlib>

namespace farstation {

uint32_t DecimalOf(const std::string& text)
{
    // For example "12abc" gives 12 and "x5" gives 0; strtoul skips leading blanks before the
    // digits.
    return static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 10));
}

float CYCRcord::YCToPhysic(float raw) const
{
    // Example: raw 4..20 mapped to 0..100 turns raw 12 into 100 * 8 / 16 + 0 = 50; a raw range of
    // 1e-5 or less returns raw unchanged, avoiding a division by it.
    if (m_mapping != 0 && std::fabs(m_rawHigh - m_rawLow) > 1e-5f)
        return (m_physHigh - m_physLow) * (raw - m_rawLow) / (m_rawHigh - m_rawLow) + m_physLow;
    return raw;
}

void CYCRcord::SetMapping(int flag, float rawLow, float rawHigh, float physLow, float physHigh)
{
    m_mapping = static_cast<uint32_t>(flag);
    m_rawLow = rawLow;
    m_rawHigh = rawHigh;
    m_physLow = physLow;
    m_physHigh = physHigh;
}

void CYCRcord::SetAlarmValue(float valMax, float valMin, unsigned valTrait)
{
    m_valMax = valMax;
    m_valMin = valMin;
    m_valTrait = valTrait;
}

float CYCRcord::DefaultVal() const
{
    // Example: valMax 10 and valMin 2 give 6, or 16 when valTrait is non-zero.
    float value = (m_valMax + m_valMin) * 0.5f;
    if (m_valTrait != 0)
        value += m_valMax;
    return value;
}

void CYCRcord::SetInstruction(const std::string& main, const std::string& minor)
{
    m_main = main;
    m_minor = minor;
    // The index is recomputed whenever the instruction is set, and RefreshData reads the station's
    // YC table at it.
    m_mirrorIndex = DecimalOf(minor);
}

uint8_t CYXRcord::YXToPhysic(uint8_t state) const
{
    if (m_inversion != 0)
        return state == 0 ? 1 : 0;
    return state;
}

void CYXRcord::SetLevel(unsigned levelD, unsigned levelR)
{
    m_levelD = levelD;
    m_levelR = levelR;
}

void CYXRcord::SetInstruction(const std::string& main, const std::string& minor)
{
    m_main = main;
    m_minor = minor;
    m_mirrorIndex = DecimalOf(minor);
}

}  // namespace farstation
