// What an instance of the alarm plug-in leaves to the next one (alarm_carry.h): the kept
// records of its SMS and waiting alarms, written at its release and taken at the next start.
// A record "sms" holds an item's queue time, event time (seconds since the epoch), attempts,
// station, level, the administrator's id, name and mobile, the text, advice and sound; a
// record "alarm" the time the event came and the event as the core's JSON.
#include "alarm_carry.h"

#include "admin_doc.h"
#include "common/module_frame.h"
#include "common/string_util.h"

namespace alertdial {

namespace {

constexpr char kSmsKind[] = "sms";
constexpr char kAlarmKind[] = "alarm";

int64_t Seconds(const CTime& t)
{
    return t.GetTime();
}

CTime FromSeconds(int64_t seconds)
{
    return CTime(std::chrono::system_clock::time_point(std::chrono::seconds(seconds)));
}

// The values of a record, read in order with their expected type; false at the first that
// is missing or of the other type.
class ValueReader {
public:
    explicit ValueReader(const std::vector<RowValue>& values) : m_values(values) {}
    bool Number(int64_t& out) { return Next(out); }
    bool Text(std::string& out) { return Next(out); }
    bool AtEnd() const { return m_at == m_values.size(); }

private:
    template <class T>
    bool Next(T& out)
    {
        if (m_at >= m_values.size())
            return false;
        const T* value = std::get_if<T>(&m_values[m_at++]);
        if (value == nullptr)
            return false;
        out = *value;
        return true;
    }

    const std::vector<RowValue>& m_values;
    size_t m_at = 0;
};

}  // namespace

CAlarmCarry::CAlarmCarry() = default;

CAlarmCarry::~CAlarmCarry() = default;

std::string CAlarmCarry::KeptName(unsigned procCode)
{
    return "libalertdial.so-sms-" + std::to_string(procCode);
}

KeptRecord RecordOfItem(const CAlarmItem& item)
{
    return KeptRecord{kSmsKind,
                      {Seconds(item.queueTime), Seconds(item.eventTime), static_cast<int64_t>(item.attempts),
                       static_cast<int64_t>(item.station), static_cast<int64_t>(item.level), item.admin.adminId,
                       item.admin.administrator, item.admin.mobile, item.text, item.advice, item.sound}};
}

KeptRecord RecordOfWaiting(const WaitingAlarm& alarm)
{
    return KeptRecord{kAlarmKind, {Seconds(alarm.arrived), alarm.event.toJsonText()}};
}

bool ItemOfRecord(const KeptRecord& record, std::unique_ptr<CAlarmItem>& item)
{
    if (record.kind != kSmsKind)
        return false;
    ValueReader in(record.values);
    int64_t queued = 0, eventTime = 0, attempts = 0, station = 0, level = 0;
    CAdminItem admin;
    std::string text, advice, sound;
    if (!in.Number(queued) || !in.Number(eventTime) || !in.Number(attempts) || !in.Number(station) ||
        !in.Number(level) || !in.Text(admin.adminId) || !in.Text(admin.administrator) || !in.Text(admin.mobile) ||
        !in.Text(text) || !in.Text(advice) || !in.Text(sound) || !in.AtEnd())
        return false;
    if (attempts < 0 || station < 0 || station > UINT32_MAX || level < 0 || level > UINT8_MAX || admin.mobile.empty())
        return false;
    item = std::make_unique<CAlarmItem>(admin, static_cast<unsigned>(station), static_cast<uint8_t>(level),
                                        FromSeconds(eventTime), std::move(text), std::move(advice), std::move(sound),
                                        FromSeconds(queued));
    item->attempts = static_cast<unsigned>(std::min<int64_t>(attempts, UINT32_MAX));
    return true;
}

bool WaitingOfRecord(const KeptRecord& record, WaitingAlarm& alarm)
{
    if (record.kind != kAlarmKind)
        return false;
    ValueReader in(record.values);
    int64_t arrived = 0;
    std::string json;
    if (!in.Number(arrived) || !in.Text(json) || !in.AtEnd())
        return false;
    std::unique_ptr<CEventItem> event(CEventItem::fromJson(json));
    if (!event)
        return false;
    alarm.arrived = FromSeconds(arrived);
    alarm.event = *event;
    return true;
}

bool CAlarmCarry::Keep(CKeptFiles& files)
{
    std::vector<KeptRecord> records;
    for (const auto& item : items)
        records.push_back(RecordOfItem(*item));
    for (const WaitingAlarm& alarm : waiting)
        records.push_back(RecordOfWaiting(alarm));
    const size_t sms = items.size();
    const size_t alarms = waiting.size();
    items.clear();
    waiting.clear();
    if (records.empty())
        return true;
    return files.SaveOrLog(
        records,
        [&](const std::string&) {
            return string_format("%zu queued SMS and %zu alarms waiting for the duty roster kept in %s for the next "
                                 "start (files %s-*.kept)",
                                 sms, alarms, files.Folder().c_str(), files.Name().c_str());
        },
        string_format("%zu queued SMS and %zu alarms waiting for the duty roster cannot be kept; none of them is sent, "
                      "each on a line of its own",
                      sms, alarms),
        "not kept: ");
}

void CAlarmCarry::TakeKept(CKeptFiles& files)
{
    for (const KeptRecord& record : files.Take()) {
        std::unique_ptr<CAlarmItem> item;
        WaitingAlarm alarm;
        if (ItemOfRecord(record, item))
            items.push_back(std::move(item));
        else if (WaitingOfRecord(record, alarm))
            waiting.push_back(std::move(alarm));
        else
            log_warn("a kept record that is no SMS of this plug-in is skipped: %s", DescribeRecord(record).c_str());
    }
}

}  // namespace alertdial
