// The in-memory history store and the hand-moved recording clock (mem_history.h).
#include "history_fixture.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "common/msg_rtn.h"
#include "common/time_text.h"
#include "corehub/datarec/day_curve.h"

namespace kel::test {

MemHistoryStore::CurveKey MemHistoryStore::Key(const CTime& day, unsigned sta, unsigned equip, unsigned yc)
{
    // Any time within a day maps to that day's start, so 10:30 and 23:59 of the same day share a
    // curve. Curve keys put the day last, while row keys (HasRow, CurMinMaxInsert) put it first.
    return {sta, equip, yc, DayStart(day).GetTime()};
}

void MemHistoryStore::SetCurve(const CTime& day, unsigned sta, unsigned equip, unsigned yc,
                               std::vector<DayCurvePoint> points)
{
    std::lock_guard<std::mutex> guard(lock);
    // Replaces the stored points as given, with no sorting or merging.
    curves[Key(day, sta, equip, yc)] = std::move(points);
}

std::vector<DayCurvePoint> MemHistoryStore::Curve(const CTime& day, unsigned sta, unsigned equip, unsigned yc)
{
    std::lock_guard<std::mutex> guard(lock);
    auto at = curves.find(Key(day, sta, equip, yc));
    // Returns a copy; a missing curve and an empty one both come back empty.
    return at == curves.end() ? std::vector<DayCurvePoint>{} : at->second;
}

bool MemHistoryStore::HasRow(const CTime& day, unsigned sta, unsigned equip, unsigned yc, Row* row)
{
    std::lock_guard<std::mutex> guard(lock);
    auto at = rows.find({DayStart(day).GetTime(), sta, equip, yc});
    if (at == rows.end())
        return false;
    // row is optional: pass nullptr to test only for presence.
    if (row != nullptr)
        *row = at->second;
    return true;
}

bool MemCurveWriter::test()
{
    std::lock_guard<std::mutex> guard(m_store.lock);
    return m_store.available;
}

bool MemCurveWriter::CurRecordIntoDB(CTime* time, unsigned sta, unsigned equip, unsigned yc, float value)
{
    std::lock_guard<std::mutex> guard(m_store.lock);
    // An unavailable store refuses the sample, which leaves no point and no log line.
    if (!m_store.available)
        return false;
    auto& curve = m_store.curves[MemHistoryStore::Key(*time, sta, equip, yc)];
    const int second = SecondOfDay(*time);
    // Keeps the curve sorted by second. lower_bound finds the first point not earlier; a point at
    // the same second has its value overwritten, otherwise the new one goes in before it. Example:
    // with points at 0 and 600, a sample at 00:05:00 (300) goes between them.
    auto at = std::lower_bound(curve.begin(), curve.end(), second,
                               [](const DayCurvePoint& p, int s) { return p.second < s; });
    if (at != curve.end() && at->second == second)
        at->value = value;
    else
        curve.insert(at, {second, value});
    // Logs "date time eEQUIP cYC" for each accepted sample; the station is not part of the line.
    m_store.samples.push_back(time->Format("%Y-%m-%d %H:%M:%S") + " e" + std::to_string(equip) + " c" +
                              std::to_string(yc));
    return true;
}

// Only logs the purge as "cur_rec" plus the time; no curve is removed, and availability is not
// checked.
bool MemCurveWriter::clearPrevData(CTime& before)
{
    std::lock_guard<std::mutex> guard(m_store.lock);
    m_store.purges.push_back("cur_rec " + TimeToStr(before));
    return true;
}

bool MemCurveWriter::retrieve(CTime* day, unsigned sta, unsigned equip, unsigned yc, unsigned char* buf,
                              unsigned long size, unsigned& len)
{
    // Absent and Failed both give false, so only the day-level call tells a missing day from a
    // failed read.
    return retrieveDay(day, sta, equip, yc, buf, size, len) == DayCurveRead::Read;
}

DayCurveRead MemCurveWriter::retrieveDay(CTime* day, unsigned sta, unsigned equip, unsigned yc, unsigned char* buf,
                                         unsigned long size, unsigned& len)
{
    // len is reset before any early return, so it is 0 for Failed and Absent.
    len = 0;
    std::lock_guard<std::mutex> guard(m_store.lock);
    if (!m_store.available || m_store.readFails)
        return DayCurveRead::Failed;
    auto at = m_store.curves.find(MemHistoryStore::Key(*day, sta, equip, yc));
    if (at == m_store.curves.end())
        return DayCurveRead::Absent;
    // Writes 8 bytes per point while the next one still fits. Later points are dropped and the
    // result is still Read. For example, size 20 takes two points and len ends at 16.
    for (const DayCurvePoint& p : at->second) {
        if (len + 8 > size)
            break;
        PutDayCurvePoint(buf + len, p);
        len += 8;
    }
    return DayCurveRead::Read;
}

bool MemCurveWriter::CurRecordIntoDB(CTime* day, unsigned sta, unsigned equip, unsigned yc,
                                     const unsigned char* record, unsigned len)
{
    // len/8 whole points are decoded before locking, and trailing bytes short of a point are
    // ignored (len 20 gives two points). Only writeFails is checked, not available. A success
    // replaces the day's curve and counts one whole-day write.
    std::vector<DayCurvePoint> points(len / 8);
    for (size_t i = 0; i < points.size(); ++i)
        points[i] = GetDayCurvePoint(record + i * 8);
    std::lock_guard<std::mutex> guard(m_store.lock);
    if (m_store.writeFails)
        return false;
    m_store.curves[MemHistoryStore::Key(*day, sta, equip, yc)] = std::move(points);
    ++m_store.wholeDays;
    return true;
}

bool MemRowWriter::CurMinMaxDelete(CTime* day, unsigned sta, unsigned equip)
{
    std::lock_guard<std::mutex> guard(m_store.lock);
    const int64_t key = DayStart(*day).GetTime();
    // Removes the rows of every yc of that station and equipment on that day. erase returns the
    // next position, so the loop advances only when nothing was erased.
    for (auto at = m_store.rows.begin(); at != m_store.rows.end();) {
        if (std::get<0>(at->first) == key && std::get<1>(at->first) == sta && std::get<2>(at->first) == equip)
            at = m_store.rows.erase(at);
        else
            ++at;
    }
    return true;
}

bool MemRowWriter::CurMinMaxInsert(CTime* day, unsigned sta, unsigned equip, unsigned yc, float min, float max,
                                   float average)
{
    std::lock_guard<std::mutex> guard(m_store.lock);
    // A second insert for the same day, station, equipment and yc overwrites the first.
    m_store.rows[{DayStart(*day).GetTime(), sta, equip, yc}] = {min, max, average};
    return true;
}

bool MemRowWriter::clearPrevData(CTime& before)
{
    std::lock_guard<std::mutex> guard(m_store.lock);
    // Logs only, as "cur_data_day" plus the time; no row is removed.
    m_store.purges.push_back("cur_data_day " + TimeToStr(before));
    return true;
}

bool MemRowWriter::update(CTime* day, unsigned sta, unsigned equip, unsigned yc, float min, float max,
                          float average)
{
    // Same as an insert, overwriting any existing row.
    return CurMinMaxInsert(day, sta, equip, yc, min, max, average);
}

CurRecordSeams FakeRecordClock::Seams(std::function<CCurRecordIntoDBManager*()> makeManager,
                                      std::function<bool()> dataAcquisition)
{
    CurRecordSeams s;
    // Each read of now returns the current wall value. Each read of steady returns the current
    // value and then moves it on by steadyStep, so step 5 from 0 yields 0, 5, 10.
    s.now = [this] { return wall; };
    s.steady = [this] {
        auto t = steady;
        steady += steadyStep;
        return t;
    };
    s.dataAcquisition = std::move(dataAcquisition);
    // Records "tag level scheme"; the fourth argument is dropped.
    s.raise = [this](const std::string& tag, uint8_t level, uint32_t scheme, const std::string&) {
        raised.push_back(tag + " " + std::to_string(level) + " " + std::to_string(scheme));
    };
    s.makeManager = std::move(makeManager);
    return s;
}

CEquip* AddCurveEquip(RegistryScope& reg, uint32_t no, unsigned ycs, const std::vector<uint32_t>& curves,
                      bool reliable)
{
    MemEquipSource src;
    // yc numbers run 1..ycs, and curve recording is set for those listed in curves; listed numbers
    // outside that range have no effect. The equipment is on station 1 and named "EQ" plus its
    // number.
    for (unsigned i = 1; i <= ycs; ++i) {
        YCConfig c = MakeYC(i);
        c.curve_rcd = std::find(curves.begin(), curves.end(), i) != curves.end();
        src.yc.push_back(c);
    }
    CEquip* e = reg.Add(LoadEquip(MakeEquipRow(1, no, "EQ" + std::to_string(no)), src));
    // Marks communication normal, so the equipment starts reliable.
    if (reliable)
        e->UpdateEquipStatus(kCommuNormal, kCommuMask);
    return e;
}

HistoryDriver::HistoryDriver(const std::string& name) : m_log(m_folder.file("requests.log"))
{
    // The test driver is copied in under the caller's name; Initialize for station 1 must return
    // exactly 1. The settings then go out one by one in this fixed order, with LOG pointing at
    // requests.log in the scratch folder.
    m_folder.Add("testplugins/libhistdrv.so", name);
    m_drv = std::make_unique<CDrvIf>(name);
    CMsgRtn msgs;
    if (m_drv->Initialize(1, &msgs) != 1)
        throw std::runtime_error("the history test driver did not initialise: " + name);
    for (const auto& [main, value] : std::vector<std::pair<const char*, std::string>>{
             {"MODE", "answer"}, {"PERIOD", "600"}, {"UNTIL", "86399"}, {"LOG", m_log}, {"GRADE", ""}, {"EVENTS", "{}"}, {"TEXT", ""}})
        Send(main, value);
}

HistoryDriver::~HistoryDriver()
{
    // JOIN is sent before the members are destroyed, while the driver is still bound.
    Send("JOIN");
}

void HistoryDriver::Send(const char* main, const std::string& value)
{
    // Fresh messages are used for each call; both they and the SetParm result are discarded.
    CMsgRtn msgs;
    m_drv->SetParm(0, main, "", value, &msgs);
}

std::vector<std::string> HistoryDriver::Requests(const char* command) const
{
    std::vector<std::string> out;
    // The log is read again on every call. Any line containing command anywhere in it is returned,
    // and a missing file gives an empty list.
    std::ifstream in(m_log);
    for (std::string line; std::getline(in, line);) {
        if (line.find(command) != std::string::npos)
            out.push_back(line);
    }
    return out;
}

void TickUntil(CCurRecordRun& run, FakeRecordClock& clock, const CTime& end)
{
    // Ticks at least once, even if wall is already past end. It then steps wall by one second per
    // tick, and the last tick runs at the first time not before end. Example: from 10:00:00 to
    // 10:00:02 it ticks at :00, :01 and :02.
    for (;;) {
        run.Tick();
        if (clock.wall >= end)
            return;
        clock.wall += CTimeSpan(1);
    }
}

}  // namespace kel::test
