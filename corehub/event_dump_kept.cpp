// The event store's head and its rows kept across a stop: what the store still holds in memory
// at its end (its queues, the drop report, the start event, an exit event that found no server)
// is kept on disk in the gateway's folder of kept rows (common/kept_file.h). The next store's
// writer stores those files first, oldest first, each taken once the database answers and
// stored from the file in its order, which counts each write as done; then the start event,
// then what is queued. A record is a row's bound values in the order of its statement
// (event_dump_sql.cpp), times as their text.
// The constructor and the destructor run while no writer thread does; in between only the
// writer touches the head.
#include <algorithm>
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
#include "corehub/pooled_connection.h"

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

// A record of kind, read against shape, as the row make builds; false when it is not one.
template <class Row, class Make>
bool AsRowOf(const KeptRecord& record, const char* kind, const char* shape, Row& row, Make make)
{
    if (record.kind != kind)
        return false;
    const Fields f(record, shape);
    if (f.Ok())
        row = make(f);
    return f.Ok();
}

// A record as a row of its table; false when it is not one of that table's rows.
bool AsRow(const KeptRecord& record, CDumpEvtSysItem& row)
{
    return AsRowOf(record, kSys, "ntTb", row, [](const Fields& f) {
        return CDumpEvtSysItem{f.N(0), f.Text(1), f.Time(2), static_cast<uint8_t>(f.N(3))};
    });
}

bool AsRow(const KeptRecord& record, CDumpEvtSetItem& row)
{
    return AsRowOf(record, kSet, "nnnttTt", row, [](const Fields& f) {
        return CDumpEvtSetItem{f.N(0), f.N(1), f.N(2), f.Text(3), f.Text(4), f.Time(5), f.Text(6)};
    });
}

bool AsRow(const KeptRecord& record, CDumpEvtYcYxItem& row)
{
    return AsRowOf(record, kYcYx, "nnnttTb", row, [](const Fields& f) {
        return CDumpEvtYcYxItem(f.Text(3), f.N(0), f.N(1), f.N(2), static_cast<uint8_t>(f.N(6)), f.Text(4), f.Time(5));
    });
}

bool AsRow(const KeptRecord& record, CDumpYXValue& row)
{
    return AsRowOf(record, kYxValue, "nnbT", row, [](const Fields& f) {
        return CDumpYXValue{f.N(0), f.N(1), static_cast<uint8_t>(f.N(2)), f.Time(3)};
    });
}

// The rows of a run of records of one table from records[from], at most max: where the run
// ends (from itself when records[from] is no such row).
template <class Row>
size_t RunOf(const std::vector<KeptRecord>& records, size_t from, size_t max, std::deque<Row>& rows)
{
    Row row;
    size_t end = from;
    while (end < records.size() && rows.size() < max && AsRow(records[end], row)) {
        rows.push_back(std::move(row));
        ++end;
    }
    return end;
}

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

CEventDump::HeadRows::HeadRows() = default;
CEventDump::HeadRows::~HeadRows() = default;
CEventDump::HeadRows& CEventDump::HeadRows::operator=(HeadRows&&) = default;

size_t CEventDump::HeadRows::Size() const
{
    return (file ? file->LeftCount() : 0) + start.size();
}

bool CEventDump::WriteKeptFile(int timeoutMs)
{
    CKeptFile& file = *m_head.file;
    const std::vector<KeptRecord>& records = file.Records();
    // A row refused for its own sake is gone, as a queued one would be (the statement reports
    // it), and counted with those written; a write that finds no server leaves its rows in the
    // file, and nothing behind them is tried.
    for (size_t next = file.Stored(); next < records.size();) {
        if (!GoesOn())
            return false;
        size_t done = next + 1;  // past the records this write took
        CDumpEvtSysItem sys;
        CDumpEvtSetItem set;
        std::deque<CDumpEvtYcYxItem> ycyx;
        std::deque<CDumpYXValue> yxValues;
        if (AsRow(records[next], sys)) {
            if (WriteSysEvt(sys.station, sys.event, sys.time, sys.level, timeoutMs) == RowWrite::Unreachable)
                return false;
        } else if (AsRow(records[next], set)) {
            if (WriteSetEvt(set, timeoutMs) == RowWrite::Unreachable)
                return false;
        } else if ((done = RunOf(records, next, kYcYxBatch, ycyx)) > next) {
            WriteYcYxRows(ycyx, timeoutMs, m_seams.batchRowHook);
            if (!ycyx.empty())
                return false;
        } else if ((done = RunOf(records, next, kYxValueBatch, yxValues)) > next) {
            WriteYxValueRows(yxValues, timeoutMs);
            if (!yxValues.empty())
                return false;
        } else {
            done = next + 1;
            log_warn("CEventDump: a kept row that is no event row is not stored: %s",
                     DescribeRecord(records[next]).c_str());
        }
        // Counted in the file before the next write: a hard end from here on repeats nothing
        // of this one.
        file.MarkStoredUpTo(done);
        next = done;
    }
    return true;
}

bool CEventDump::WriteHeadRows(int timeoutMs)
{
    while (!m_head.filesDone) {
        if (!m_head.file) {
            if (!m_seams.kept->Waiting()) {
                m_head.filesDone = true;
                break;
            }
            // A file is taken once its rows can be stored; until then it stays as it is.
            if (!PooledConnection(timeoutMs))
                return false;
            m_head.file = m_seams.kept->Next();
            const bool again = m_head.file && std::find(m_head.taken.begin(), m_head.taken.end(),
                                                        m_head.file->Path().string()) != m_head.taken.end();
            if (!m_head.file || again) {
                // (A file taken again is one whose stored rows could be counted neither in it
                // nor by its removal, as its warning said: its rows are not stored twice.)
                m_head.file.reset();
                m_head.filesDone = true;
                break;
            }
            m_head.taken.push_back(m_head.file->Path().string());
            m_head.fileRows = m_head.file->LeftCount();
            log_warn("CEventDump: %zu event rows kept at the last stop are stored first, before the start event and "
                     "new rows",
                     m_head.fileRows);
        }
        if (!WriteKeptFile(timeoutMs))
            return false;
        log_warn("CEventDump: the %zu event rows kept at the last stop are stored", m_head.fileRows);
        m_head.file.reset();
    }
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
    add(m_head.start);
    add(m_sys);
    if (m_dropped > 0)
        records.push_back(Record(DropReportLocked()));
    add(m_set);
    add(m_ycyx);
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
