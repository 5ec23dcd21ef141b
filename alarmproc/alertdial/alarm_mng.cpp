// The alarm manager (alarm_mng.h): routing events to the administrators on duty, forwarding
// system SMS, the roster's replacement and the alarm thread's start and stop. The modem
// driver it makes by default is alarm_drv.cpp's.
#include "alarm_mng.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <vector>

#include "alarm_drv.h"
#include "alarm_proc_app.h"
#include "common/event_item.h"
#include "common/module_frame.h"
#include "common/string_util.h"

namespace alertdial {

namespace {

bool IsAlnum(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) != 0;
}

// The decimal value of the text's leading digits as a signed 32-bit number (0 without any).
int32_t DecimalValue(const std::string& text)
{
    return static_cast<int32_t>(std::strtoll(text.c_str(), nullptr, 10));
}

unsigned StationOfSystemIdentify(const std::string& identify)
{
    if (identify.compare(0, 3, "STA") == 0) {
        const std::string rest = identify.substr(3);
        if (!std::all_of(rest.begin(), rest.end(), IsAlnum))
            return 0;
        return static_cast<unsigned>(DecimalValue(rest));
    }
    auto begin = std::find_if(identify.begin() + 1, identify.end(), IsAlnum);
    auto end = std::find_if_not(begin, identify.end(), IsAlnum);
    return static_cast<unsigned>(DecimalValue(std::string(begin, end)));
}

}  // namespace

bool RouteOfIdentify(const std::string& identify, unsigned& station, unsigned& equip)
{
    if (identify.size() < 4)
        return false;
    station = 0;
    equip = 0;
    switch (identify[0]) {
    case 'C':
    case 'X':
    case 'E': {
        const std::string rest = identify.substr(1);
        if (!std::all_of(rest.begin(), rest.end(), [](char c) { return IsAlnum(c) || c == '_'; }))
            return false;
        std::vector<std::string> pieces;
        if (SplitString(rest, "_", pieces) < 2)
            return false;
        const int32_t sta = DecimalValue(pieces[0]);
        const int32_t eq = DecimalValue(pieces[1]);
        if (sta < 0 || eq < 0)
            return false;
        station = static_cast<unsigned>(sta);
        equip = static_cast<unsigned>(eq);
        return true;
    }
    case 'S':
        station = StationOfSystemIdentify(identify);
        return true;
    default:
        return true;
    }
}

bool IsOwnReport(const std::string& identify)
{
    // "S", the station's digits, "_ALM": the form of every event raised through the alarm
    // plug-ins' event function.
    if (identify.size() < 2 || identify[0] != 'S' || !std::isdigit(static_cast<unsigned char>(identify[1])))
        return false;
    size_t i = 1;
    while (i < identify.size() && std::isdigit(static_cast<unsigned char>(identify[i])))
        ++i;
    return identify.compare(i, 4, "_ALM") == 0;
}

CAlarmMng::CAlarmMng(CAlarmProcApp& app, CMsgRtn* msgs) : CAlarmMng(app, msgs, AlarmClock::Real(), DriverFactory()) {}

CAlarmMng::CAlarmMng(CAlarmProcApp& app, CMsgRtn* msgs, const AlarmClock& clock, const DriverFactory& makeDriver)
    : m_app(app), m_clock(clock)
{
    m_driver = makeDriver ? makeDriver(*this, msgs) : MakeModemDriver(app, *this, clock, msgs);
}

CAlarmMng::~CAlarmMng()
{
    // The thread goes first: it may be reloading the roster right now.
    Stop();
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        m_roster.reset();
        m_waiting.clear();
    }
    m_driver.reset();
}

void CAlarmMng::TakeOver(CAlarmCarry& carry)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (!m_roster && carry.roster)
        m_roster = std::move(carry.roster);
    // A read that failed before the hand-over is followed by its "read again" line here.
    m_rosterStale = m_rosterStale || carry.rosterStale;
    carry.rosterStale = false;
    if (m_driver) {
        for (auto& item : carry.items) {
            if (m_driver->AddAlarmItem(item) == 0 && item) {
                log_warn("the alarm queue is full (%zu SMS): an SMS of the last instance is not queued again",
                         CAlarmItemSortableArray::kCapacity);
                m_driver->GiveUp(std::move(item));
            }
        }
    }
    carry.items.clear();
    const CTime now = m_clock.Now();
    for (WaitingAlarm& alarm : carry.waiting) {
        if (m_waiting.size() < kMaxWaiting) {
            m_waiting.push_back(std::move(alarm));
            continue;
        }
        log_warn("%s: %zu alarms wait for the duty roster already; not sent: %s (%s, level %u)",
                 m_app.GetProcName().c_str(), m_waiting.size(), alarm.event.event.c_str(),
                 alarm.event.identify.c_str(), static_cast<unsigned>(alarm.event.level));
        alarm.Done();
    }
    carry.waiting.clear();
    ExpireWaiting(now);
}

void CAlarmMng::HandOver(CAlarmCarry& carry)
{
    if (m_driver) {
        for (auto& item : m_driver->TakeQueued())
            carry.items.push_back(std::move(item));
    }
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    for (WaitingAlarm& alarm : m_waiting)
        carry.waiting.push_back(std::move(alarm));
    m_waiting.clear();
    if (m_roster)
        carry.roster = m_roster;
    carry.rosterStale = m_rosterStale;
}

size_t CAlarmMng::WaitingAlarms()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_waiting.size();
}

int CAlarmMng::Start()
{
    if (!m_driver)
        return 0;
    // The roster before the first event: the core delivers events as soon as this returns,
    // while the alarm thread still checks the modem. Those are the alarms present at start,
    // after a power cut the ones that matter most; routed to nobody they would be lost.
    if (ReloadWanted())
        InitAdminDoc();
    if (!m_driver->IsRunning())
        m_driver->Start();
    return 1;
}

int CAlarmMng::Stop()
{
    if (m_driver && m_driver->IsRunning())
        m_driver->Stop();
    return 1;
}

int CAlarmMng::LoadConfig(const std::string&)
{
    m_rosterRetryAt = 0;
    m_reload = 1;
    return 1;
}

bool CAlarmMng::ReloadWanted() const
{
    return m_reload.load() != 0 && m_clock.Steady().time_since_epoch().count() >= m_rosterRetryAt.load();
}

bool CAlarmMng::InitAdminDoc()
{
    // Read outside the lock: a read that waits for an absent database must not hold up the
    // routing of events meanwhile. Only this manager's one reader (Start, then the alarm
    // thread) reads.
    m_reload = 0;
    auto roster = std::make_shared<CAdminDoc>();
    const bool read = roster->Retrieve(m_app.getDbHold(), m_clock.Now());
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (read) {
        if (m_rosterStale)
            log_info("%s: the duty roster is read again", m_app.GetProcName().c_str());
        m_rosterStale = false;
        m_roster = std::move(roster);
    } else {
        // A "LOADUAC", a reload or a start while the database is away: a half-read roster
        // would route the alarms to nobody until someone thinks of "LOADUAC" again. A roster
        // read before stays, also one the last instance left; without any, the alarms wait.
        if (!m_rosterStale) {
            if (m_roster)
                log_warn("%s: the duty roster could not be read; the one read before stays, tried again every %d s",
                         m_app.GetProcName().c_str(), static_cast<int>(kRosterRetry.count()));
            else
                log_warn("%s: the duty roster could not be read; alarms wait for it (at most %zu, each at most %d "
                         "min), tried again every %d s",
                         m_app.GetProcName().c_str(), kMaxWaiting, static_cast<int>(kMaxAlarmAge.count()),
                         static_cast<int>(kRosterRetry.count()));
        }
        m_rosterStale = true;
        m_rosterRetryAt = (m_clock.Steady() + kRosterRetry).time_since_epoch().count();
        m_reload = 1;
    }
    const CTime now = m_clock.Now();
    if (m_roster)
        RouteWaiting(now);
    else
        ExpireWaiting(now);
    return read;
}

void CAlarmMng::FreeAdminDoc()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_roster.reset();
}

std::string CAlarmMng::AdminNameWithTheMobile(const std::string& mobile)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_roster ? m_roster->AdminNameWithMobile(mobile) : std::string();
}

std::optional<CAdminItem> CAlarmMng::AdminWithTheMobile(const std::string& mobile)
{
    if (mobile.empty())
        return std::nullopt;  // would find an administrator without a mobile number
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    const CAdminItem* admin = m_roster ? m_roster->AdminWithMobile(mobile) : nullptr;
    if (admin == nullptr)
        return std::nullopt;
    return *admin;
}

int CAlarmMng::ProcInstruction(const std::string& command)
{
    if (command != "REMOVEALARMS" || !m_driver)
        return 0;
    m_driver->RemoveAlarms();
    return 1;
}

int CAlarmMng::ProcEvent(const CEventItem* event)
{
    if (event == nullptr || IsOwnReport(event->identify))
        return 0;
    unsigned station = 0;
    unsigned equip = 0;
    if (!RouteOfIdentify(event->identify, station, equip))
        return 0;
    m_lastStation = station;

    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (!m_driver)
        return 0;
    const CTime now = m_clock.Now();
    if (!m_roster) {
        Wait(*event, now);
        return 0;
    }
    return Route(*event, station, equip, now);
}

int CAlarmMng::Route(const CEventItem& event, unsigned station, unsigned equip, const CTime& now,
                     const std::shared_ptr<CKeptSmsRecord>& kept)
{
    int queued = 0;
    std::vector<const CAdminItem*> admins;
    if (equip != 0) {
        m_roster->AdminForEquipEventPush(admins, station, equip);
        for (const CAdminItem* admin : admins)
            if (Offer(*admin, event, station, now, kept))
                queued = 1;
        if (queued != 0)
            return 1;
        admins.clear();
    }
    // Equipment 0, or nobody with event rights took it: the system administrators.
    m_roster->AdminForSysEvent(admins);
    for (const CAdminItem* admin : admins)
        if (Offer(*admin, event, station, now, kept))
            queued = 1;
    return queued;
}

void CAlarmMng::Wait(const CEventItem& event, const CTime& now)
{
    AddWaiting(m_waiting, event, now, m_app.GetProcName(), kForRoster);
}

void CAlarmMng::ExpireWaiting(const CTime& now)
{
    ExpireWaiting(m_waiting, now, m_app.GetProcName(), kForRoster);
}

void CAlarmMng::AddWaiting(std::deque<WaitingAlarm>& waiting, const CEventItem& event, const CTime& now,
                           const std::string& procName, const WaitFor& why)
{
    ExpireWaiting(waiting, now, procName, why);
    if (waiting.size() >= kMaxWaiting) {
        log_warn("%s: %s and %zu alarms wait for it already; not sent: %s (%s, level %u)", procName.c_str(),
                 why.notYet, waiting.size(), event.event.c_str(), event.identify.c_str(),
                 static_cast<unsigned>(event.level));
        return;
    }
    waiting.push_back(WaitingAlarm{now, event, nullptr});
    log_info("%s: %s; the alarm waits for it: %s (%s, level %u)", procName.c_str(), why.notYet, event.event.c_str(),
             event.identify.c_str(), static_cast<unsigned>(event.level));
}

void CAlarmMng::ExpireWaiting(std::deque<WaitingAlarm>& waiting, const CTime& now, const std::string& procName,
                              const WaitFor& why)
{
    // Every one is looked at: alarms kept over a stop and a wall clock set back need not come
    // in the order of their times.
    for (auto it = waiting.begin(); it != waiting.end();) {
        if ((now - it->arrived).GetTotalSeconds() <= std::chrono::seconds(kMaxAlarmAge).count()) {
            ++it;
            continue;
        }
        log_warn("%s: waited longer than %d min for %s; not sent: %s (%s, level %u)", procName.c_str(),
                 static_cast<int>(kMaxAlarmAge.count()), why.forWhat, it->event.event.c_str(),
                 it->event.identify.c_str(), static_cast<unsigned>(it->event.level));
        it->Done();
        it = waiting.erase(it);
    }
}

void CAlarmMng::RouteWaiting(const CTime& now)
{
    ExpireWaiting(now);
    if (m_waiting.empty() || !m_driver)
        return;
    size_t queued = 0;
    for (WaitingAlarm& alarm : m_waiting) {
        unsigned station = 0;
        unsigned equip = 0;
        if (RouteOfIdentify(alarm.event.identify, station, equip))
            queued += static_cast<size_t>(Route(alarm.event, station, equip, now, alarm.kept));
        // A kept alarm is done once the SMS queued for it are (each holds its record).
        alarm.Done();
    }
    log_info("%s: the duty roster is read; %zu alarms that waited for it are routed, %zu of them to somebody",
             m_app.GetProcName().c_str(), m_waiting.size(), queued);
    m_waiting.clear();
}

bool CAlarmMng::Offer(const CAdminItem& admin, const CEventItem& event, unsigned station, const CTime& now,
                      const std::shared_ptr<CKeptSmsRecord>& kept)
{
    if (admin.mobile.empty() || !m_roster->OnDuty(admin, now))
        return false;
    const uint8_t effective = std::max(event.level, event.GetLevelH());
    if (effective < admin.acklevel)
        return false;
    return m_driver->AddAlarmItem(&admin, station, event.confirm, event.level, &event.time, event.event, event.proc,
                                  event.sound, kept) == 1;
}

void CAlarmMng::TransmitSysSMS(const std::string& text)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (!m_roster || !m_driver)
        return;
    const CTime now = m_clock.Now();
    std::vector<const CAdminItem*> admins;
    m_roster->AdminForSysEvent(admins);
    for (const CAdminItem* admin : admins)
        if (m_roster->OnDuty(*admin, now) && admin->acklevel <= 3)
            m_driver->AddAlarmItem(admin, m_lastStation.load(), 0, 3, nullptr, text, "", "");
}

}  // namespace alertdial
