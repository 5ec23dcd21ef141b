// What an instance of the alarm plug-in leaves to the next one (alarm_carry.h): the kept
// records of its SMS and waiting alarms, written at its release, taken at the next start and
// marked stored in their files as each is done. A record "sms" holds an item's queue time,
// event time (seconds since the epoch), attempts, station, level, the administrator's id, name
// and mobile, the text, advice and sound, then the queue time's nanoseconds within its second
// (missing in files of earlier builds: the wait of an SMS counts from its queue time); a record
// "alarm" the time the event came and the event as the core's JSON.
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

// The nanoseconds of t beyond Seconds(t).
int64_t Fraction(const CTime& t)
{
    const auto since = t.GetTimePoint().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(since - std::chrono::seconds(t.GetTime())).count();
}

CTime FromSeconds(int64_t seconds, int64_t nanoseconds = 0)
{
    return CTime(std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(seconds) +
                                                                        std::chrono::nanoseconds(nanoseconds))));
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

CKeptSmsFile::CKeptSmsFile(std::unique_ptr<CKeptFile> file) : m_file(std::move(file)) {}

void CKeptSmsFile::Done(size_t index)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_file->MarkStored(index);
}

void CKeptSmsFile::Shorten()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_file->Shorten();
}

CKeptSmsRecord::CKeptSmsRecord(std::shared_ptr<CKeptSmsFile> file, size_t index, bool sms)
    : m_file(std::move(file)), m_index(index), m_sms(sms)
{
}

void CKeptSmsRecord::Done()
{
    if (--m_holders == 0)
        m_file->Done(m_index);
}

void WaitingAlarm::Done()
{
    if (kept)
        kept->Done();
    kept.reset();
}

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
                       item.admin.administrator, item.admin.mobile, item.text, item.advice, item.sound,
                       Fraction(item.queueTime)}};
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
    int64_t queued = 0, eventTime = 0, attempts = 0, station = 0, level = 0, fraction = 0;
    CAdminItem admin;
    std::string text, advice, sound;
    if (!in.Number(queued) || !in.Number(eventTime) || !in.Number(attempts) || !in.Number(station) ||
        !in.Number(level) || !in.Text(admin.adminId) || !in.Text(admin.administrator) || !in.Text(admin.mobile) ||
        !in.Text(text) || !in.Text(advice) || !in.Text(sound) || (!in.AtEnd() && !in.Number(fraction)) || !in.AtEnd())
        return false;
    if (attempts < 0 || station < 0 || station > UINT32_MAX || level < 0 || level > UINT8_MAX || admin.mobile.empty() ||
        fraction < 0 || fraction >= 1'000'000'000)
        return false;
    item = std::make_unique<CAlarmItem>(admin, static_cast<unsigned>(station), static_cast<uint8_t>(level),
                                        FromSeconds(eventTime), std::move(text), std::move(advice), std::move(sound),
                                        FromSeconds(queued, fraction));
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
    // What lives in memory only goes into the new file: SMS and alarms of this run, and SMS
    // routed from a kept alarm. Kept SMS and kept alarms not done yet stay in their files.
    std::vector<KeptRecord> records;
    std::vector<std::shared_ptr<CKeptSmsRecord>> routedFrom;
    size_t sms = 0, alarms = 0, stay = 0;
    for (const auto& item : items) {
        if (item->kept && item->kept->IsSms()) {
            ++stay;
            continue;
        }
        records.push_back(RecordOfItem(*item));
        ++sms;
        if (item->kept)
            routedFrom.push_back(item->kept);
    }
    for (const WaitingAlarm& alarm : waiting) {
        if (alarm.kept) {
            ++stay;
            continue;
        }
        records.push_back(RecordOfWaiting(alarm));
        ++alarms;
    }
    items.clear();
    waiting.clear();
    bool kept = true;
    if (!records.empty()) {
        kept = files.SaveOrLog(
            records,
            [&](const std::string&) {
                return string_format("%zu queued SMS and %zu alarms waiting for the duty roster kept in %s for the "
                                     "next start (files %s-*.kept)",
                                     sms, alarms, files.Folder().c_str(), files.Name().c_str());
            },
            string_format("%zu queued SMS and %zu alarms waiting for the duty roster cannot be kept; none of them "
                          "is sent, each on a line of its own",
                          sms, alarms),
            "not kept: ");
    }
    // Only once their SMS are safe in the new file are the kept alarms they came from done; the
    // files are then written again with what is left, which no SMS in memory stands for any more.
    if (kept)
        for (const auto& record : routedFrom)
            record->Done();
    routedFrom.clear();
    for (const auto& file : m_files)
        file->Shorten();
    m_files.clear();
    m_taken = false;
    if (stay > 0)
        log_warn("%zu SMS and alarms kept at an earlier stop and not sent yet stay in their files in %s for the next "
                 "start",
                 stay, files.Folder().c_str());
    return kept;
}

void CAlarmCarry::TakeKept(CKeptFiles& files)
{
    if (m_taken)
        return;  // taken by an earlier instance of this run: carried in memory
    m_taken = true;
    for (std::unique_ptr<CKeptFile>& opened : files.Open()) {
        const CKeptFile& read = *opened;  // the object stays where it is when the pointer moves
        auto file = std::make_shared<CKeptSmsFile>(std::move(opened));
        m_files.push_back(file);
        for (size_t i = 0; i < read.Records().size(); ++i) {
            if (read.IsStored(i))
                continue;
            const KeptRecord& record = read.Records()[i];
            std::unique_ptr<CAlarmItem> item;
            WaitingAlarm alarm;
            if (ItemOfRecord(record, item)) {
                item->kept = std::make_shared<CKeptSmsRecord>(file, i, true);
                items.push_back(std::move(item));
            } else if (WaitingOfRecord(record, alarm)) {
                alarm.kept = std::make_shared<CKeptSmsRecord>(file, i, false);
                waiting.push_back(std::move(alarm));
            } else {
                log_warn("a kept record that is no SMS of this plug-in is skipped: %s", DescribeRecord(record).c_str());
                file->Done(i);
            }
        }
    }
}

}  // namespace alertdial
