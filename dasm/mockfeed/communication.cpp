// CCommunication: the link's equipment list, its command queue, the scan thread with its
// pacing, lazy loading of equipment and the link's side of equipment-configuration commands.
#include "communication.h"

#include <algorithm>
#include <chrono>

#include "common/msg_rtn.h"
#include "common/module_frame.h"
#include "common/string_util.h"
#include "common/db_borrow.h"
#include "sim_settings.h"
#include "driver_entry.h"
#include "equip_base.h"
#include "equip_conf.h"

namespace {

constexpr int kLoadConnTimeoutMs = 1000;

bool ByEquipNo(const CEquipBase* a, const CEquipBase* b)
{
    return a->GetEquipNo() < b->GetEquipNo();
}

}  // namespace

// ---- CCommunication: set-up and life cycle ----

CCommunication::CCommunication() : m_sync(this) {}

CCommunication::~CCommunication()
{
    Stop();
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    for (CEquipBase* equip : m_equips)
        delete equip;
    m_equips.clear();
}

CCommunication* CCommunication::CreateCommunication(const std::string& localAddr,
                                                    const std::string& remoteAddr,
                                                    const std::string& commParam)
{
    auto* link = new CCommunication();
    if (!link->Initialize(localAddr, remoteAddr, commParam)) {
        delete link;
        return nullptr;
    }
    return link;
}

bool CCommunication::Initialize(const std::string& localAddr, const std::string& remoteAddr,
                                const std::string&)
{
    m_localAddr = localAddr;
    m_remoteAddr = remoteAddr;
    return true;
}

bool CCommunication::BeLink(const std::string& localAddr, const std::string& remoteAddr) const
{
    return iequals(m_localAddr, localAddr) && iequals(m_remoteAddr, remoteAddr);
}

std::string CCommunication::LinkId() const
{
    if (!m_localAddr.empty() && !m_remoteAddr.empty())
        return m_localAddr + "<->" + m_remoteAddr;
    return m_localAddr + m_remoteAddr;
}

bool CCommunication::Start()
{
    Stop();
    std::lock_guard<std::mutex> life(m_lifeMutex);
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_started = true;
    return StartWorkerThread(m_thread, m_sync, &CCommunication::ScanThread);
}

bool CCommunication::Stop()
{
    std::lock_guard<std::mutex> life(m_lifeMutex);
    std::thread* thread;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        thread = m_thread;
    }
    // The join happens without the link mutex: the scan thread takes it for every tick.
    if (thread != nullptr) {
        m_sync.setSignal(true);
        if (thread->joinable()) {
            if (thread->get_id() == std::this_thread::get_id())
                thread->detach();
            else
                thread->join();
        }
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        delete m_thread;
        m_thread = nullptr;
    }
    m_sync.setSignal(false);
    m_started = false;
    return true;
}

void CCommunication::StopAsyn()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_thread != nullptr)
        m_sync.setSignal(true);
}

bool CCommunication::isRunning()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_thread != nullptr;
}

// ---- equipment list ----

void CCommunication::EquipAttach(CEquipBase* equip, bool sort)
{
    if (equip == nullptr)
        return;
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_equips.push_back(equip);
    if (sort)
        std::stable_sort(m_equips.begin(), m_equips.end(), ByEquipNo);
}

CEquipBase* CCommunication::GetEquipByEquipNo(unsigned no)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    auto it = std::lower_bound(m_equips.begin(), m_equips.end(), no,
                               [](const CEquipBase* e, unsigned n) { return e->GetEquipNo() < n; });
    return it != m_equips.end() && (*it)->GetEquipNo() == no ? *it : nullptr;
}

CEquipBase* CCommunication::GetEquip(size_t index)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return index < m_equips.size() ? m_equips[index] : nullptr;
}

size_t CCommunication::EquipCount()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_equips.size();
}

CEquipBase* CCommunication::rmvEquip(unsigned no)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_removing.erase(no);
    for (auto it = m_equips.begin(); it != m_equips.end(); ++it) {
        if ((*it)->GetEquipNo() == no) {
            CEquipBase* equip = *it;
            m_equips.erase(it);
            return equip;
        }
    }
    return nullptr;
}

bool CCommunication::isRemoving(unsigned no)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_removing.count(no) != 0;
}

// ---- loading ----

void CCommunication::InitEquips(const std::vector<CEquipBase*>* list)
{
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        const std::vector<CEquipBase*>& equips = list != nullptr ? *list : m_equips;
        if (std::all_of(equips.begin(), equips.end(),
                        [](const CEquipBase* e) { return e->GetInited(); }))
            return;  // nothing to load: no connection needed
    }
    CBorrowedConnection conn(getDbHold(), kLoadConnTimeoutMs);
    if (conn.get() == nullptr)
        return;  // tried again at the equipment's next turn
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const std::vector<CEquipBase*>& equips = list != nullptr ? *list : m_equips;
    for (CEquipBase* equip : equips) {
        if (equip->GetInited())
            continue;
        CMsgRtn msgs;
        if (equip->Initialize(conn.get(), &msgs) != 0)
            continue;
        for (int i = 0; i < msgs.MsgCount(); ++i)
            RaiseDriverEvent(equip->GetStaNo(), equip->GetEquipNo(), kEvtInitError, msgs.GetMsg(i));
    }
}

// ---- commands ----

bool CCommunication::AddSetParm(unsigned equip, const std::string& main, const std::string& minor,
                                const std::string& value)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    CEquipBase* target = GetEquipByEquipNo(equip);
    if (target == nullptr)
        return false;
    if (iequals(main, "DEBUGON") || iequals(main, "DEBUGOFF")) {
        target->SetDebugging(iequals(main, "DEBUGON") ? 1 : 0);
        return true;
    }
    auto* cmd = new CSetParm{equip, main, minor, value};
    if (m_thread != nullptr || main != "EQUIPCONF") {
        // A removal stops the equipment's steps at once, before the command itself runs.
        if (main == "EQUIPCONF" && minor == "RMV_EQUIP")
            m_removing.insert(equip);
        m_cmds.AddTail(cmd);
    } else {
        SetParm(cmd);
        delete cmd;
    }
    return true;
}

bool CCommunication::SetParm()
{
    CSetParm* cmd = m_cmds.RemoveHead();
    if (cmd == nullptr)
        return false;
    SetParm(cmd);
    delete cmd;
    return true;
}

bool CCommunication::SetParm(CSetParm* cmd)
{
    if (cmd->main != "EQUIPCONF") {
        if (CEquipBase* equip = GetEquipByEquipNo(cmd->equip))
            equip->SetParm(this, cmd->main, cmd->minor, cmd->value);
    } else if (cmd->minor == "RMV_EQUIP") {
        delete rmvEquip(cmd->equip);
    } else if (cmd->minor == "UPDATE_EQUIP" && CEquipBase::configRelated(cmd->value)) {
        RebuildEquip(*cmd);
    }
    return true;
}

// The equipment is read again from its row and takes over the run-time state of the one it
// replaces. Values are carried only when the point counts agree.
void CCommunication::RebuildEquip(const CSetParm& cmd)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    unsigned newNo = getEquipConfUpdateEquipNo(cmd.value);
    if (newNo == 0)
        newNo = cmd.equip;
    CEquipBase* old = rmvEquip(cmd.equip);
    CEquipBase* fresh = addEquip(newNo, this);
    if (fresh != nullptr) {
        std::vector<CEquipBase*> one{fresh};
        InitEquips(&one);
        if (old != nullptr)
            fresh->copyRTValue(*old);
    }
    delete old;
}

// ---- scan thread ----

int CCommunication::ScanPace(size_t n)
{
    if (n > 800)
        return 1;
    if (n > 8)
        return static_cast<int>(800 / n);
    return 100;
}

unsigned CCommunication::ScanThread(void* sync)
{
    static_cast<CThreadSync<CCommunication>*>(sync)->instance()->Scan();
    return 0;
}

void CCommunication::Scan()
{
    using Clock = std::chrono::steady_clock;
    InitEquips(nullptr);
    // Fixed once from the count at start; equipment added later does not change it.
    int pace = simSettings().scanPaceMs > 0 ? simSettings().scanPaceMs : ScanPace(EquipCount());
    m_pace = pace;
    size_t index = 0;
    Clock::time_point tickStart = Clock::now();
    while (!m_sync.isSignal()) {
        auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - tickStart).count();
        if (elapsed >= 0 && elapsed < pace)
            m_sync.waitSignal(static_cast<long>(pace - elapsed));  // the tick still runs once
        tickStart = Clock::now();

        CEquipBase* equip = nullptr;
        {
            std::lock_guard<std::recursive_mutex> lock(m_mutex);
            size_t count = m_equips.size();
            if (count > 0) {
                equip = GetEquip(index);
                index = (index + 1) % count;
            }
        }
        // Only this thread removes equipment while it runs, so the pointer stays valid for
        // the step, which runs without the link mutex.
        if (equip != nullptr) {
            if (!equip->GetInited()) {
                std::vector<CEquipBase*> one{equip};
                InitEquips(&one);
            }
            if (!isRemoving(equip->GetEquipNo()))
                equip->RefreshData(this);
        }
        while (SetParm()) {
        }
    }
}
