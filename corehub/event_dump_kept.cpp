// The event store's head and its rows kept across a stop: what the store still holds at its end
// (its queues, the drop report, an exit event that found no server) is kept on disk in the
// gateway's folder of kept rows (common/kept_file.h), and the next store takes it back into its
// head, which the writer stores before the start event and before anything queued. A record is
// a row's bound values in the order of its statement (event_dump_sql.cpp), times as their text.
// The constructor and the destructor run while no writer thread does; in between only the
// writer touches the head.
#include <cstdint>
#include <cstring>
#include <filesystem>

#include "common/kept_file.h"
#include "common/module_frame.h"
#include "common/string_util.h"
#include "common/sysevt_row.h"
#include "common/time_text.h"
#include "corehub/core_app.h"
#include "corehub/event_dump.h"

namespace {

// The records' kinds: the tables the rows go to.
constexpr const char* kSys = "sysevt";
constexpr const char* kSet = "setevt";
constexpr const char* kYcYx = "ycyxevt";
constexpr const char* kYxValue = "yx_rec";

int64_t Number(uint32_t value)
{
    return static_cast<int64_t>(value);
}

KeptRecord Record(const CDumpEvtSysItem& row)
{
    return {kSys, SysEvtRowValues(row.station, row.event, row.time, row.level)};
}

KeptRecord Record(const CDumpEvtSetItem& row)
{
    return {kSet, {Number(row.station), Number(row.equip), Number(row.point), row.type, row.event,
                   TimeToStr(row.time), row.oper}};
}

KeptRecord Record(const CDumpEvtYcYxItem& row)
{
    return {kYcYx, {Number(row.station), Number(row.equip), Number(row.point), std::string(row.type), row.event,
                    TimeToStr(row.time), int64_t{row.level}}};
}

KeptRecord Record(const CDumpYXValue& row)
{
    return {kYxValue, {Number(row.equip), Number(row.yx), int64_t{row.value}, TimeToStr(row.time)}};
}

// Reads a record's values against the shape its kind has: 'n' a number of the range of
// uint32_t, 'b' of a byte, 't' a text, 'T' a time text.
class Fields {
public:
    Fields(const KeptRecord& record, const char* shape) : m_values(record.values)
    {
        m_ok = m_values.size() == strlen(shape);
        for (size_t i = 0; m_ok && shape[i] != 0; ++i) {
            const int64_t* number = std::get_if<int64_t>(&m_values[i]);
            const std::string* text = std::get_if<std::string>(&m_values[i]);
            CTime time;
            switch (shape[i]) {
            case 'n': m_ok = number != nullptr && *number >= 0 && *number <= UINT32_MAX; break;
            case 'b': m_ok = number != nullptr && *number >= 0 && *number <= 255; break;
            case 't': m_ok = text != nullptr; break;
            default: m_ok = text != nullptr && strToTime(*text, time); break;
            }
        }
    }
    bool Ok() const { return m_ok; }
    uint32_t N(size_t i) const { return static_cast<uint32_t>(std::get<int64_t>(m_values[i])); }
    const std::string& Text(size_t i) const { return std::get<std::string>(m_values[i]); }
    CTime Time(size_t i) const
    {
        CTime time;
        strToTime(Text(i), time);
        return time;
    }

private:
    const std::vector<RowValue>& m_values;
    bool m_ok = false;
};

}  // namespace

void CEventDump::TakeKept()
{
    if (!m_seams.kept)
        m_seams.kept = std::make_shared<CKeptFiles>(CKeptFiles::ConfiguredFolder(), CoreKeptName("events"));
    for (const KeptRecord& record : m_seams.kept->Take()) {
        bool taken = false;
        if (record.kind == kSys) {
            if (Fields f(record, "ntTb"); (taken = f.Ok()))
                m_head.sys.push_back({f.N(0), f.Text(1), f.Time(2), static_cast<uint8_t>(f.N(3))});
        } else if (record.kind == kSet) {
            if (Fields f(record, "nnnttTt"); (taken = f.Ok()))
                m_head.set.push_back({f.N(0), f.N(1), f.N(2), f.Text(3), f.Text(4), f.Time(5), f.Text(6)});
        } else if (record.kind == kYcYx) {
            if (Fields f(record, "nnnttTb"); (taken = f.Ok()))
                m_head.ycyx.emplace_back(f.Text(3), f.N(0), f.N(1), f.N(2), static_cast<uint8_t>(f.N(6)), f.Text(4),
                                         f.Time(5));
        } else if (record.kind == kYxValue) {
            if (Fields f(record, "nnbT"); (taken = f.Ok()))
                m_head.yxValues.push_back({f.N(0), f.N(1), static_cast<uint8_t>(f.N(2)), f.Time(3)});
        }
        if (taken)
            ++m_head.kept;
        else
            log_warn("CEventDump: a kept row that is no event row is not stored: %s", DescribeRecord(record).c_str());
    }
    if (m_head.kept > 0)
        log_warn("CEventDump: %zu event rows kept at the last stop are stored first, before the start event and "
                 "new rows",
                 m_head.kept);
}

namespace {

// Writes system rows from the front; false when one found no server (it stays).
bool WriteSysRowsOf(std::deque<CDumpEvtSysItem>& rows, int timeoutMs)
{
    while (!rows.empty()) {
        const CDumpEvtSysItem& row = rows.front();
        if (WriteSysEvt(row.station, row.event, row.time, row.level, timeoutMs) == RowWrite::Unreachable)
            return false;
        rows.pop_front();
    }
    return true;
}

}  // namespace

bool CEventDump::WriteHeadRows(int timeoutMs)
{
    const size_t before = m_head.Size();
    // A row refused for its own sake is gone, as a queued one would be (the statement reports
    // it); one that finds no server stays at the front, and nothing behind it is tried.
    if (!WriteSysRowsOf(m_head.sys, timeoutMs))
        return false;
    while (!m_head.set.empty()) {
        if (WriteSetEvt(m_head.set.front(), timeoutMs) == RowWrite::Unreachable)
            return false;
        m_head.set.pop_front();
    }
    while (!m_head.ycyx.empty()) {
        const size_t waiting = m_head.ycyx.size();
        WriteYcYxRows(m_head.ycyx, timeoutMs);
        if (m_head.ycyx.size() == waiting)
            return false;
    }
    while (!m_head.yxValues.empty()) {
        const size_t waiting = m_head.yxValues.size();
        WriteYxValueRows(m_head.yxValues, timeoutMs);
        if (m_head.yxValues.size() == waiting)
            return false;
    }
    if (m_head.kept > 0 && before > m_head.start.size())
        log_warn("CEventDump: the %zu event rows kept at the last stop are stored", m_head.kept);
    return WriteSysRowsOf(m_head.start, timeoutMs);
}

std::vector<KeptRecord> CEventDump::LeftRecords()
{
    std::vector<KeptRecord> records;
    auto add = [&records](const auto& rows) {
        for (const auto& row : rows)
            records.push_back(Record(row));
    };
    std::lock_guard<std::mutex> lock(m_mutex);
    add(m_head.sys);
    add(m_head.start);
    add(m_sys);
    if (m_dropped > 0)
        records.push_back(Record(DropReportLocked()));
    add(m_head.set);
    add(m_set);
    add(m_head.ycyx);
    add(m_ycyx);
    add(m_head.yxValues);
    add(m_yxValues);
    m_head = HeadRows{};
    m_sys.clear();
    m_set.clear();
    m_ycyx.clear();
    m_yxValues.clear();
    return records;
}

void CEventDump::KeepLeft()
{
    const std::vector<KeptRecord> records = LeftRecords();
    if (records.empty())
        return;
    m_seams.kept->SaveOrLog(
        records,
        [&](const std::string& file) {
            return string_format("CEventDump: %zu event rows could not be written before the stop; kept in %s, stored "
                                 "at the next start",
                                 records.size(), file.c_str());
        },
        string_format("CEventDump: %zu event rows could not be written before the stop, nor kept; each on a line of "
                      "its own",
                      records.size()),
        "CEventDump: not written: ");
}
