// CCurIdxRecord: the curve-recording entry of one analog point (a YC with curve_rcd): where
// the point's live value lives, and its running minimum, maximum and time-weighted mean of
// the day. Created by the equipment loader; the current-value recording reads and folds it.
// Threads: the live value is the equipment's (read under its value lock by the recorder); the
// statistics are folded by one recording thread.
#pragma once

#include <cstdint>

#include "corehub/datarec/day_curve.h"

class CTime;

// One point of a stored day curve: second of the day, then the value (8 bytes, ascending).
using CurvePoint = DayCurvePoint;
static_assert(sizeof(CurvePoint) == 8, "a day-curve point is 8 bytes");

class CCurIdxRecord {
public:
    CCurIdxRecord() = default;
    virtual ~CCurIdxRecord() = default;

    // Stores both numbers; 1.
    int Initialize(uint32_t equip, uint32_t yc);
    uint32_t EquipNo() const { return m_equip; }
    uint32_t YCNo() const { return m_yc; }
    void SetValuePtr(float* value) { m_value = value; }
    // The live value; 0 when unbound.
    float Value() const { return m_value != nullptr ? *m_value : 0.0f; }
    float GetMin() const { return m_min; }
    float GetMax() const { return m_max; }
    float GetMean() const { return m_mean; }
    bool BeMinMaxValid() const { return m_valid != 0; }
    void SetMinMaxValid(int valid) { m_valid = valid; }
    int FirstSecond() const { return m_first; }
    int LastSecond() const { return m_last; }

    // Folds the live value in at the time's second of the day; restarts from it when not
    // valid or when the second is not later than the last (a new day). 1 when it restarted
    // with a value; an unbound entry only marks the start of the day's span.
    int MinMaxCalculate(const CTime& time);
    // Restarts from the block's first point and folds in the others; 0 for no point, else 1.
    int MinMaxCalculate(const CurvePoint* points, int count);

private:
    void Restart(int second, float value);
    void Fold(int second, float value);

    uint32_t m_equip = 0;
    uint32_t m_yc = 0;
    float* m_value = nullptr;  // the equipment's, not owned
    float m_min = 0;
    float m_max = 0;
    float m_mean = 0;
    int m_valid = 0;
    int m_first = 0;
    int m_last = 0;
};
