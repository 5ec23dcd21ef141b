// The history side of CEquip: its curve points and their values for the recorder, the running
// daily minimum, maximum and mean, their recomputation from stored day curves and the day
// rows; and the day-curve checks of equip_history.h. The driver dialogues are
// equip_synchr.cpp; the recorder that calls all this is cur_record_run.cpp.
// Runs on the recorder's thread. The value lock guards the curve entries and the live values;
// it is never held while a store is read or written.
#include "corehub/equip_history.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "common/time_value.h"
#include "corehub/cur_idx_record.h"
#include "corehub/datarec/history_engine.h"
#include "corehub/equip.h"

// ---- stored day curves --------------------------------------------------------------------

DayCurveRead ReadStoredDayCurve(CCurRecordIntoDB* curves, const CTime& day, unsigned sta, unsigned equip,
                                unsigned yc, std::vector<DayCurvePoint>& points)
{
    points.clear();
    if (curves == nullptr)
        return DayCurveRead::Failed;
    // A whole day: a short period (or a curve filled in by a driver) may store many more
    // points than a fixed buffer would hold, and a cut curve would look incomplete forever.
    // One point more tells a curve longer than a day from one that fills it.
    constexpr unsigned long kRoom = kDayCurveMaxBytes + kDayCurvePointBytes;
    std::unique_ptr<unsigned char[]> buf(new unsigned char[kRoom]);
    unsigned len = 0;
    CTime at(day);
    const DayCurveRead read = curves->retrieveDay(&at, sta, equip, yc, buf.get(), kRoom, len);
    if (read != DayCurveRead::Read)
        return read;
    if (len % kDayCurvePointBytes != 0 || len > kDayCurveMaxBytes)
        return DayCurveRead::Malformed;
    points.resize(len / kDayCurvePointBytes);
    for (size_t i = 0; i < points.size(); ++i)
        points[i] = GetDayCurvePoint(buf.get() + i * kDayCurvePointBytes);
    return DayCurveRead::Read;
}

bool ReadDayCurve(CCurRecordIntoDB* curves, const CTime& day, unsigned sta, unsigned equip, unsigned yc,
                  std::vector<DayCurvePoint>& points)
{
    return ReadStoredDayCurve(curves, day, sta, equip, yc, points) == DayCurveRead::Read;
}

namespace {

bool SameDayOfMonth(const CTime& a, const CTime& b)
{
    return a.GetDay() == b.GetDay();
}

// The last slot second of a day that counts: the end of a past day, or the given second for
// today; rounded down to the period.
int LastSlot(int second, int period)
{
    return period > 0 ? second - second % period : 0;
}

// The first point of curve at or after *cursor that lies within 9 s of t; the cursor moves
// past points that are too early for t and for every later slot.
const DayCurvePoint* PointNear(const std::vector<DayCurvePoint>& curve, size_t& cursor, int t)
{
    constexpr int kWindow = 9;
    while (cursor < curve.size() && curve[cursor].second < t - kWindow)
        ++cursor;
    if (cursor < curve.size() && curve[cursor].second <= t + kWindow)
        return &curve[cursor];
    return nullptr;
}

}  // namespace

int BeCurRecordIntegrity(const CTime& day, unsigned sta, unsigned equip, unsigned yc, int period,
                         CCurRecordIntoDB* curves, const CTime& now)
{
    std::vector<DayCurvePoint> points;
    if (!ReadDayCurve(curves, day, sta, equip, yc, points))
        return 0;
    const int last = LastSlot(SameDayOfMonth(day, now) ? SecondOfDay(day) : 86399, period);
    const size_t slots = period > 0 ? static_cast<size_t>(last / period) : 0;
    if (slots >= points.size())
        return 0;  // fewer points than slots
    // From the last point backwards, each must sit within 5 s of its slot; a surplus point
    // meets a slot before 0 and fails there.
    int slot = last;
    for (size_t i = points.size(); i-- > 0; slot -= period) {
        if (std::abs(points[i].second - slot) > 5)
            return 0;
    }
    return 1;
}

int CurRecordIntegrity(const CTime& day, unsigned sta, unsigned equip, unsigned yc, int period, unsigned len,
                       const unsigned char* received, CCurRecordIntoDB* curves, int& first, int& next,
                       const CTime& now)
{
    if (curves == nullptr || received == nullptr || len < kDayCurvePointBytes || len % kDayCurvePointBytes != 0)
        return 0;
    std::vector<DayCurvePoint> got(len / kDayCurvePointBytes);
    for (size_t i = 0; i < got.size(); ++i)
        got[i] = GetDayCurvePoint(received + i * kDayCurvePointBytes);
    std::vector<DayCurvePoint> stored;
    // Absent or malformed counts as empty, and a malformed curve is written over. A read
    // that failed says nothing of what is stored: writing the received points alone would
    // replace the day's stored points.
    if (ReadStoredDayCurve(curves, day, sta, equip, yc, stored) == DayCurveRead::Failed)
        return -1;

    const int last = LastSlot(SameDayOfMonth(day, now) ? SecondOfDay(now) : 86399, period);
    const int slots = period > 0 ? last / period + 1 : 1;
    std::vector<DayCurvePoint> merged;
    merged.reserve(static_cast<size_t>(slots));
    bool changed = false;
    size_t storedAt = 0, gotAt = 0;
    for (int j = 0; j < slots; ++j) {
        const int t = j * period;
        if (const DayCurvePoint* p = PointNear(stored, storedAt, t)) {
            merged.push_back({t, p->value});  // a stored point always wins
            continue;
        }
        const DayCurvePoint* p = PointNear(got, gotAt, t);
        if (p == nullptr)
            continue;
        merged.push_back({t, p->value});
        changed = true;
        if (first < 0)
            first = p->second >= period ? p->second - period : p->second;
        next = p->second + period > 86399 ? p->second : p->second + period;
    }
    if (changed) {
        std::vector<unsigned char> bytes(merged.size() * kDayCurvePointBytes);
        for (size_t i = 0; i < merged.size(); ++i)
            PutDayCurvePoint(bytes.data() + i * kDayCurvePointBytes, merged[i]);
        CTime at(day);
        if (!curves->CurRecordIntoDB(&at, sta, equip, yc, bytes.data(), static_cast<unsigned>(bytes.size())))
            return -1;
    }
    return 1;
}

// ---- the curve points of an equipment -----------------------------------------------------

unsigned CEquip::GetCurCount()
{
    std::lock_guard<std::recursive_mutex> lock(m_valueLock);
    return static_cast<unsigned>(m_curves.size());
}

bool CEquip::GetCurYCs(std::vector<uint32_t>& ycs)
{
    ycs.clear();
    std::lock_guard<std::recursive_mutex> lock(m_valueLock);
    for (const CCurIdxRecord* r : m_curves)
        ycs.push_back(r->YCNo());
    return !ycs.empty();
}

bool CEquip::GetCurYCValues(std::vector<uint32_t>& ycs, std::vector<float>& values)
{
    ycs.clear();
    values.clear();
    if (!StatusReliable())
        return false;
    std::lock_guard<std::recursive_mutex> lock(m_valueLock);
    for (const CCurIdxRecord* r : m_curves) {
        ycs.push_back(r->YCNo());
        values.push_back(r->Value());
    }
    return !ycs.empty();
}

// ---- day statistics -----------------------------------------------------------------------

int CEquip::CurMinMaxCalculate(const CTime& time)
{
    const int second = SecondOfDay(time);
    int result = 0;
    std::lock_guard<std::recursive_mutex> lock(m_valueLock);
    if (StatusReliable()) {
        for (CCurIdxRecord* r : m_curves)
            r->MinMaxCalculate(time);
        result = m_curves.empty() ? 0 : 1;
    } else if (static_cast<uint32_t>(second) < m_curveDay) {
        // The day turned while the values could not be trusted: yesterday's statistics must
        // not be carried into today.
        for (CCurIdxRecord* r : m_curves)
            r->SetMinMaxValid(0);
    }
    m_curveDay = static_cast<uint32_t>(second);
    return result;
}

int CEquip::CurMinMaxCalculate(const CTime& time, uint32_t yc, CCurRecordIntoDB* curves)
{
    std::vector<DayCurvePoint> points;
    if (!ReadDayCurve(curves, time, m_sta, m_no, yc, points) || points.empty())
        return 0;
    std::lock_guard<std::recursive_mutex> lock(m_valueLock);
    for (CCurIdxRecord* r : m_curves) {
        if (r->YCNo() == yc) {
            r->MinMaxCalculate(points.data(), static_cast<int>(points.size()));
            break;
        }
    }
    return 1;  // also when no entry has that number
}

int CEquip::CurMinMaxCalculate(const CTime& time, CCurRecordIntoDB* curves)
{
    if (curves == nullptr)
        return 0;
    std::vector<uint32_t> ycs;
    GetCurYCs(ycs);
    for (uint32_t yc : ycs) {
        if (CurMinMaxCalculate(time, yc, curves) == 0)
            return 0;
    }
    return 1;
}

int CEquip::DumpCurMinMaxIntoDB(const CTime& time, CCurMinMaxIntoDB* rows)
{
    if (rows == nullptr || !StatusReliable() || GetCurCount() == 0)
        return 0;
    CTime day = DayStart(time);
    if (!rows->CurMinMaxDelete(&day, m_sta, m_no))
        return 0;
    struct Row {
        uint32_t yc;
        float min, max, mean;
    };
    std::vector<Row> valid;
    {
        std::lock_guard<std::recursive_mutex> lock(m_valueLock);
        for (const CCurIdxRecord* r : m_curves) {
            if (r->BeMinMaxValid())
                valid.push_back({r->YCNo(), r->GetMin(), r->GetMax(), r->GetMean()});
        }
    }
    for (const Row& r : valid)
        rows->CurMinMaxInsert(&day, m_sta, m_no, r.yc, r.min, r.max, r.mean);
    return 1;
}

int CEquip::DumpCurMinMaxIntoDB(const CTime& time, uint32_t yc, CCurRecordIntoDB* curves, CCurMinMaxIntoDB* rows)
{
    std::vector<DayCurvePoint> points;
    if (!ReadDayCurve(curves, time, m_sta, m_no, yc, points) || points.empty() || rows == nullptr)
        return 0;
    float min = points[0].value, max = points[0].value;
    double sum = 0;
    for (const DayCurvePoint& p : points) {
        min = std::min(min, p.value);
        max = std::max(max, p.value);
        sum += p.value;
    }
    CTime at(time);
    return rows->update(&at, m_sta, m_no, yc, min, max, static_cast<float>(sum / static_cast<double>(points.size())))
               ? 1
               : 0;
}
