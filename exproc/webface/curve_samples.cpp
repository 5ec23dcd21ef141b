// The sample walk and result writer of the curve engine (curve_samples.h).
#include "curve_samples.h"

#include <cstring>

#include "common/module_frame.h"
#include "common/time_text.h"
#include "corehub/datarec/day_curve.h"
#include "webface_app.h"

namespace webface {

// Owns rs from here on; a null rs yields no samples.
CurveSamples::CurveSamples(CDateCurResultSet* rs, const CTime& base) : m_rs(rs), m_base(base) {}

bool CurveSamples::fill()
{
    // Loops so that a day with no points is passed over; after a failed read the result set is
    // released, so every later call returns false at once. The division drops a trailing partial
    // point.
    while (m_pos >= m_points) {
        if (!m_rs)
            return false;
        if (m_buf.empty())
            m_buf.resize(kDayCurveMaxBytes);
        unsigned len = 0;
        // A whole day at once: the day curve holds at most 86400 points.
        if (!m_rs->next(&m_day, m_buf.data(), m_buf.size(), len)) {
            m_rs.reset();
            return false;
        }
        m_points = len / kDayCurvePointBytes;
        m_pos = 0;
        m_dayOffset = (m_day - m_base).GetTotalSeconds();
    }
    return true;
}

bool CurveSamples::next(int64_t& t, float& v)
{
    if (!fill())
        return false;
    const unsigned index = m_pos++;
    const DayCurvePoint p = GetDayCurvePoint(m_buf.data() + index * kDayCurvePointBytes);
    m_second = p.second;
    // A second outside 0-86399 is reported with its day and index, then clamped to 86399, so its t
    // still falls within its day.
    if (p.second < 0 || p.second > 86399) {
        const std::string day = m_day.Format("%Y-%m-%d %H:%M:%S");
        CWebFaceApp* app = webApp();
        const std::string text = app != nullptr ? app->Format(kMsgCurveSecond, day.c_str(), static_cast<int>(index),
                                                              static_cast<int>(p.second))
                                                : std::string();
        outMsg(text);
        if (app != nullptr)
            app->OutputDebugMsg(text);
        m_second = 86399;
    }
    t = m_dayOffset + m_second;
    v = p.value;
    return true;
}

bool CurveSamples::nextDay(std::vector<std::pair<int, float>>& day)
{
    day.clear();
    // Moving the position to the end makes fill load the next day, and the loop below stops at
    // that day's end.
    m_pos = m_points;  // what is left of the current day is passed over
    int64_t t = 0;
    float v = 0;
    if (!next(t, v))
        return false;
    day.emplace_back(m_second, v);
    while (m_pos < m_points && next(t, v))
        day.emplace_back(m_second, v);
    return true;
}

// Type 5 points take four floats instead of two, so half as many fit.
CurveOut::CurveOut(HistoryCurSeri& rec)
    : m_rec(rec), m_limit(rec.type == 5 ? CCurveDataBuf::GetBufSize() / 2 : CCurveDataBuf::GetBufSize())
{
}

void CurveOut::put(int64_t t, float v, float avg, float max, float min)
{
    if (full() || m_rec.buffer == nullptr)
        return;
    // t is truncated to int32, and its bits, not its value, go into the first float.
    const int32_t at = static_cast<int32_t>(t);
    const bool wide = m_rec.type == 5;
    float* slot = m_rec.buffer + (wide ? 4 : 2) * m_rec.count;
    std::memcpy(slot, &at, sizeof at);
    if (wide) {
        slot[1] = avg;
        slot[2] = max;
        slot[3] = min;
    } else {
        slot[1] = v;
    }
    ++m_rec.count;
}

void CurveOut::putTyped(int64_t t, float value, float avg, float max, float min)
{
    // Indexed by type: 0 and 4 take value, 1 average, 2 maximum, 3 minimum; for type 5, put writes
    // all three and ignores v.
    const float chosen[] = {value, avg, max, min, value, avg};
    const int type = m_rec.type;
    if (type >= 0 && type <= 5)
        put(t, chosen[type], avg, max, min);
}

void CurveSlot::write(CurveOut& out, int64_t end, float last) const
{
    const int64_t length = end - start;
    // Time-weighted mean: a slot opened at 0 with 10 and closed at 600 with 12 holds sum 6000, so
    // average 10 and difference 12 - 10 = 2; a zero-length slot takes last.
    const float avg = length > 0 ? static_cast<float>(sum / static_cast<double>(length)) : last;
    out.putTyped(start, last - base, avg, max, min);
}

}  // namespace webface
