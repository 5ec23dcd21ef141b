// The delayed-command queue: its commands, the queue under its lock, the thread that runs what
// fell due, and the covering rule that keeps one configuration reload from queuing twice.
#include "corehub/waiting_exec_proc.h"

#include "common/event_item.h"
#include "common/module_frame.h"
#include "common/msg_rtn.h"
#include "common/string_util.h"
#include "corehub/core_app.h"
#include "corehub/drv_if.h"
#include "corehub/equip.h"
#include "corehub/equip_registry.h"
#include "corehub/plugin_commands.h"
#include "corehub/set_param.h"
#include "corehub/watch_proc.h"

// ---- SetParmFields, CSetParm ---------------------------------------------------------------

SetParmFields SetParmFields::Entry(const std::string& user, unsigned sta, unsigned equip, const std::string& main,
                                   const std::string& minor, const std::string& value)
{
    // Defaults stay as declared, so direct is false and delayMs is 0. sendValue starts as a copy
    // of value; AddProc overwrites it afterwards.
    SetParmFields f;
    f.user = user;
    f.sta = sta;
    f.equip = equip;
    f.main = main;
    f.minor = minor;
    f.value = value;
    f.sendValue = value;
    return f;
}

// The command keeps its own CSetParmItem built from item, so the caller's item stays the caller's
// and may be freed at once.
CSetParm::CSetParm(SetParmFields fields, const CSetParmItem* item, time_point created)
    : m_fields(std::move(fields)), m_item(item != nullptr ? new CSetParmItem(item) : nullptr), m_created(created)
{
}

CSetParm::~CSetParm() = default;

bool CSetParm::IsTimed(time_point now) const
{
    // duration_cast truncates to whole milliseconds and the test is strict. With delayMs 500,
    // 500.9 ms gives 500, which is not due, so the command waits for the next pass about 100 ms
    // later. With delayMs 0 it is due from 1 ms on.
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - m_created).count();
    return elapsed > static_cast<long long>(m_fields.delayMs);
}

void CSetParm::Exec() const
{
    const SetParmFields& f = m_fields;
    if (!StillAddressed(f))
        return;  // the instance it was sent for went meanwhile (logged there)
    // Processor commands skip both the driver and the command entry.
    if (f.toProcessor) {
        RunProcessorCommand(f);
        return;
    }
    bool sent = false;
    if (f.direct) {
        // If the equipment is missing or has no driver, sent stays false and the command falls
        // back to the command entry below.
        forEquip(f.sta, f.equip, [&](CEquip* e) {
            CDrvIf* drv = e != nullptr ? e->GetDrvIf() : nullptr;
            if (drv == nullptr) {
                return;
            }
            CMsgRtn msgs;  // what the driver says back is not reported
            drv->SetParm(f.equip, f.main, f.minor, f.sendValue, &msgs);
            CWatchProc* watch = GetWatchProc();
            // A watch is added only when the driver returned no messages, a watch processor exists
            // and the command was queued with an item.
            if (msgs.MsgCount() == 0 && watch != nullptr && m_item != nullptr) {
                watch->AddWatch(m_item.get(), f.user);
            }
            // The command counts as sent even when the driver returned messages, so it is not
            // retried through the entry.
            sent = true;
        });
    }
    if (!sent) {
        // The entry may queue it again (the equipment lock still held by a reload).
        impSetParam(f.user, f.sta, f.equip, f.main, f.minor, f.sendValue, f.flags);
    }
}

bool CSetParm::Cover(const CSetParm& n) const
{
    // The main instruction is compared with exact case, unlike ClrSetParmCmd, and the station is
    // not compared. If the queued minor is "ab", a new "a" is covered but a new "abc" is not.
    return n.m_fields.main == "BACKGROUNDRELOADCONF" && m_fields.equip == n.m_fields.equip &&
           m_fields.main == n.m_fields.main && m_fields.minor.size() >= n.m_fields.minor.size();
}

// ---- CSetParmMng ------------------------------------------------------------------------

CSetParmMng::~CSetParmMng()
{
    // Commands still queued are deleted without running.
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    for (CSetParm* cmd : m_cmds) {
        delete cmd;
    }
    m_cmds.clear();
}

int CSetParmMng::AddTail(CSetParm* cmd)
{
    // A null command is refused with 0 and nothing is queued.
    if (cmd == nullptr) {
        return 0;
    }
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_cmds.push_back(cmd);
    return 1;
}

CSetParm* CSetParmMng::RemoveTimed(CSetParm::time_point now)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // The search stops at the first due command in arrival order. Returning right after erase
    // means the invalidated iterator is never used again.
    for (auto it = m_cmds.begin(); it != m_cmds.end(); ++it) {
        if ((*it)->IsTimed(now)) {
            CSetParm* cmd = *it;
            m_cmds.erase(it);
            return cmd;
        }
    }
    return nullptr;
}

bool CSetParmMng::Cover(const CSetParm& n)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    for (const CSetParm* cmd : m_cmds) {
        if (cmd->Cover(n)) {
            return true;
        }
    }
    return false;
}

void CSetParmMng::ClrSetParmCmd(const std::string& main)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    for (auto it = m_cmds.begin(); it != m_cmds.end();) {
        // erase returns the next iterator, so the loop advances only when nothing was removed.
        if (iequals((*it)->Fields().main, main)) {
            delete *it;
            it = m_cmds.erase(it);
        } else {
            ++it;
        }
    }
}

unsigned CSetParmMng::Count()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return static_cast<unsigned>(m_cmds.size());
}

std::vector<SetParmFields> CSetParmMng::Pending()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    std::vector<SetParmFields> out;
    for (const CSetParm* cmd : m_cmds) {
        // Copies of the fields are returned, so the caller can read them after the lock is
        // released.
        out.push_back(cmd->Fields());
    }
    return out;
}

// ---- CWaitingExecProc -------------------------------------------------------------------

CWaitingExecProc::CWaitingExecProc(Clock clock)
    : m_clock(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); }))
{
    // Because the constructor calls Start, the thread runs as soon as the object exists.
    Start();
}

CWaitingExecProc::~CWaitingExecProc()
{
    Stop();
}

int CWaitingExecProc::Start()
{
    // Stopping first keeps a repeated Start from leaving two threads on one object.
    Stop();
    StartWorkerThread(m_thread, m_sync, &CWaitingExecProc::ProcDispatchProc);
    return 1;
}

int CWaitingExecProc::Stop()
{
    StopWorkerThread(m_thread, m_sync);
    return 1;
}

unsigned CWaitingExecProc::ProcDispatchProc(void* sync)
{
    auto* s = static_cast<CThreadSync<CWaitingExecProc>*>(sync);
    trace("CWaitingExecProc::ProcDispatchProc, thread=%u", CurrentThreadId());
    // Each wait lasts up to kPassMs. A pass runs each time waitSignal returns false.
    while (!s->waitSignal(kPassMs)) {
        s->instance()->TimerProc();
    }
    return 0;
}

void CWaitingExecProc::TimerProc()
{
    // This keeps a test's TimerProc and the thread's pass from overlapping. The queue's own lock
    // is not held while commands run, because RemoveTimed has already released it.
    std::lock_guard<std::mutex> pass(m_passLock);
    // A command queued again while it runs is not due yet, so the pass ends.
    while (CSetParm* cmd = m_queue.RemoveTimed(m_clock())) {
        // The command is deleted after Exec returns.
        std::unique_ptr<CSetParm> owned(cmd);
        owned->Exec();
    }
}

int CWaitingExecProc::AddProc(const std::string& user, bool direct, unsigned sta, unsigned equip,
                              const std::string& main, const std::string& minor, const std::string& value,
                              const std::string& sendValue, unsigned delayMs, unsigned flags,
                              const CSetParmItem* item)
{
    SetParmFields f = SetParmFields::Entry(user, sta, equip, main, minor, value);
    f.direct = direct;
    f.sendValue = sendValue;
    f.delayMs = delayMs;
    f.flags = flags;
    return AddCommand(std::move(f), item);
}

int CWaitingExecProc::AddCommand(SetParmFields fields, const CSetParmItem* item)
{
    // Only a "BACKGROUNDRELOADCONF" command, compared with exact case, is checked for covering.
    // Every other command is always queued.
    const bool reload = fields.main == "BACKGROUNDRELOADCONF";
    auto cmd = std::make_unique<CSetParm>(std::move(fields), item, m_clock());
    if (reload && m_queue.Cover(*cmd)) {
        // A covered command is freed here by its unique_ptr.
        return 0;
    }
    // Ownership passes to the queue, and AddTail returns 1.
    return m_queue.AddTail(cmd.release());
}

void CWaitingExecProc::ClrProc(const std::string& main)
{
    m_queue.ClrSetParmCmd(main);
}
