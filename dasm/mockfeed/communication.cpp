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

}  // namespace

// ---- CCommunication: set-up and life cycle ----

CCommunication::CCommunication() = default;

CCommunication::~CCommunication()
{
    Stop();  // before the equipment goes: the scan thread uses it
    m_equips.Clear();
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

// ---- equipment list ----

void CCommunication::EquipAttach(CEquipBase* equip, bool sort)
{
    m_equips.Attach(equip, sort);
}

CEquipBase* CCommunication::GetEquipByEquipNo(unsigned no)
{
    return m_equips.ByNumber(no);
}

CEquipBase* CCommunication::GetEquip(size_t index)
{
    return m_equips.At(index);
}

size_t CCommunication::EquipCount()
{
    return m_equips.Count();
}

CEquipBase* CCommunication::rmvEquip(unsigned no)
{
    return m_equips.Remove(no);
}

bool CCommunication::isRemoving(unsigned no)
{
    return m_equips.IsRemoving(no);
}

// ---- loading ----

void CCommunication::InitEquips(const std::vector<CEquipBase*>* list)
{
    {
        std::lock_guard<std::recursive_mutex> lock(m_equips.Mutex());
        const std::vector<CEquipBase*>& equips = list != nullptr ? *list : m_equips.Items();
        if (std::all_of(equips.begin(), equips.end(),
                        [](const CEquipBase* e) { return e->GetInited(); }))
            return;  // nothing to load: no connection needed
    }
    CBorrowedConnection conn(getDbHold(), kLoadConnTimeoutMs);
    if (conn.get() == nullptr)
        return;  // tried again at the equipment's next turn
    CPendingDriverEvents failures;
    {
        std::lock_guard<std::recursive_mutex> lock(m_equips.Mutex());
        const std::vector<CEquipBase*>& equips = list != nullptr ? *list : m_equips.Items();
        for (CEquipBase* equip : equips) {
            if (equip->GetInited())
                continue;
            CMsgRtn msgs;
            if (equip->Initialize(conn.get(), &msgs) != 0)
                continue;
            for (int i = 0; i < msgs.MsgCount(); ++i)
                failures.Add(equip->GetStaNo(), equip->GetEquipNo(), kEvtInitError, msgs.GetMsg(i));
        }
    }
    // Raised without the lock: the core may come back into the driver from an event.
    failures.Raise();
}

// ---- commands ----

bool CCommunication::AddSetParm(unsigned equip, const std::string& main, const std::string& minor,
                                const std::string& value)
{
    std::lock_guard<std::recursive_mutex> lock(m_equips.Mutex());
    CEquipBase* target = GetEquipByEquipNo(equip);
    if (target == nullptr)
        return false;
    if (iequals(main, "DEBUGON") || iequals(main, "DEBUGOFF")) {
        target->SetDebugging(iequals(main, "DEBUGON") ? 1 : 0);
        return true;
    }
    auto* cmd = new CSetParm{equip, main, minor, value};
    if (isRunning() || main != "EQUIPCONF") {
        // A removal stops the equipment's steps at once, before the command itself runs.
        if (main == "EQUIPCONF" && minor == "RMV_EQUIP")
            m_equips.MarkRemoving(equip);
        m_cmds.AddTail(cmd);
    } else {
        SetParm(cmd);
        delete cmd;
    }
    return true;
}

bool CCommunication::SetParm()
{
    return m_cmds.RunOne([this](CSetParm& cmd) { SetParm(&cmd); });
}

bool CCommunication::SetParm(CSetParm* cmd)
{
    if (cmd->main != "EQUIPCONF") {
        if (CEquipBase* equip = GetEquipByEquipNo(cmd->equip))
            equip->SetParm(this, cmd->main, cmd->minor, cmd->value);
    } else if (cmd->minor == "RMV_EQUIP") {
        delete rmvEquip(cmd->equip);
    } else if (cmd->minor == "UPDATE_EQUIP" && CEquipBase::configRelated(cmd->value)) {
        // Values are carried only when the point counts agree.
        RebuildLinkEquip(this, m_equips, cmd->equip, cmd->value, &addEquip);
    }
    return true;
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

void CCommunication::Scan()
{
    using Clock = std::chrono::steady_clock;
    InitEquips(nullptr);
    // Fixed once from the count at start; equipment added later does not change it.
    int pace = simSettings().scanPaceMs > 0 ? simSettings().scanPaceMs : ScanPace(EquipCount());
    m_pace = pace;
    size_t index = 0;
    Clock::time_point tickStart = Clock::now();
    while (!StopRequested()) {
        auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - tickStart).count();
        if (elapsed >= 0 && elapsed < pace)
            WaitStop(static_cast<long>(pace - elapsed));  // the tick still runs once
        tickStart = Clock::now();

        CEquipBase* equip = nullptr;
        {
            std::lock_guard<std::recursive_mutex> lock(m_equips.Mutex());
            size_t count = m_equips.Items().size();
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
