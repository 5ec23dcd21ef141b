// The running day statistics of one curve point: minimum, maximum and a mean weighted by the
// seconds each value stood.
#include "corehub/cur_idx_record.h"

#include "common/time_value.h"

int CCurIdxRecord::Initialize(uint32_t equip, uint32_t yc)
{
    m_equip = equip;
    m_yc = yc;
    return 1;
}

void CCurIdxRecord::Restart(int second, float value)
{
    m_first = m_last = second;
    m_min = m_max = m_mean = value;
    m_valid = 1;
}

void CCurIdxRecord::Fold(int second, float value)
{
    if (value < m_min) {
        m_min = value;
    }
    if (value > m_max) {
        m_max = value;
    }
    // The value stood from the last second to this one; the mean so far covers first..last.
    m_mean = (static_cast<float>(second - m_last) * value + m_mean * static_cast<float>(m_last - m_first)) /
             static_cast<float>(second - m_first);
    m_last = second;
}

int CCurIdxRecord::MinMaxCalculate(const CTime& time)
{
    const int second = time.GetHour() * 3600 + time.GetMinute() * 60 + time.GetSecond();
    if (m_valid != 0 && second > m_last) {
        if (m_value != nullptr)
            Fold(second, *m_value);
        return 0;
    }
    if (m_value == nullptr) {
        // Without a value there is nothing to count: only the day's span starts here.
        m_first = m_last = second;
        m_valid = 1;
        return 0;
    }
    Restart(second, *m_value);
    return 1;
}

int CCurIdxRecord::MinMaxCalculate(const CurvePoint* points, int count)
{
    if (points == nullptr || count <= 0) {
        return 0;
    }
    Restart(points[0].second, points[0].value);
    for (int i = 1; i < count; ++i) {
        if (points[i].second > m_last) {
            Fold(points[i].second, points[i].value);
        }
    }
    return 1;
}
