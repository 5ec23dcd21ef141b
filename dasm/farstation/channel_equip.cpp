// CCommunication: the channel's equipment (attach, look-ups, the station-address index,
// removal, initialisation) and its commands: accepting one for an equipment and running the
// queued ones on the scan thread (communication.h).
#include <algorithm>

#include "common/db_borrow.h"
#include "common/module_frame.h"
#include "common/msg_rtn.h"
#include "common/string_util.h"
#include "communication.h"
#include "dasm/common/driver_callbacks.h"
#include "driver_entry.h"
#include "equip_base.h"
#include "remote_station_mng.h"

namespace farstation {
namespace {

constexpr int kInitConnTimeoutMs = 1000;

uint64_t StaAddrKey(uint32_t sta, uint32_t remoteEquipNo)
{
    return static_cast<uint64_t>(sta) << 32 | remoteEquipNo;
}

}  // namespace

// ---- equipment ----

void CCommunication::EquipAttach(CEquipBase* equip, bool sort)
{
    if (equip == nullptr)
        return;
    std::lock_guard<std::recursive_mutex> lock(m_equips.Mutex());
    equip->SetStationMng(m_stations);
    m_equips.Attach(equip, sort);
}

size_t CCommunication::EquipCount()
{
    return m_equips.Count();
}

CEquipBase* CCommunication::GetEquip(size_t index)
{
    return m_equips.At(index);
}

CEquipBase* CCommunication::GetEquipByEquipNo(unsigned equipNo)
{
    return m_equips.ByNumber(equipNo);
}

CEquipBase* CCommunication::GetEquipByStaAddr(uint32_t sta, uint32_t remoteEquipNo)
{
    std::lock_guard<std::recursive_mutex> lock(m_equips.Mutex());
    auto it = m_byStaAddr.find(StaAddrKey(sta, remoteEquipNo));
    return it != m_byStaAddr.end() ? it->second : nullptr;
}

bool CCommunication::some(unsigned equipNo, const std::function<void(CEquipBase*)>& fn)
{
    std::lock_guard<std::recursive_mutex> lock(m_equips.Mutex());
    CEquipBase* equip = GetEquipByEquipNo(equipNo);
    if (equip == nullptr)
        return false;
    fn(equip);
    return true;
}

CEquipBase* CCommunication::rmvEquip(unsigned equipNo)
{
    std::lock_guard<std::recursive_mutex> lock(m_equips.Mutex());
    CEquipBase* equip = m_equips.Remove(equipNo);
    if (equip != nullptr)
        RebuildIndex();
    return equip;
}

bool CCommunication::isRemoving(unsigned equipNo)
{
    return m_equips.IsRemoving(equipNo);
}

// Later equipment of the same station and slot replace earlier ones.
void CCommunication::RebuildIndex()
{
    m_byStaAddr.clear();
    for (CEquipBase* equip : m_equips.Items())
        m_byStaAddr[StaAddrKey(equip->RemoteAddrNo(), equip->MirrorSlot())] = equip;
}

void CCommunication::InitEquips(const std::vector<CEquipBase*>* list)
{
    {
        std::lock_guard<std::recursive_mutex> lock(m_equips.Mutex());
        const std::vector<CEquipBase*>& equips = list != nullptr ? *list : m_equips.Items();
        if (std::all_of(equips.begin(), equips.end(),
                        [](const CEquipBase* e) { return e->Initialised(); }))
            return;  // nothing to load: no connection needed
    }
    // Borrowed before the lock: waiting for the pool never blocks the channel's look-ups.
    CBorrowedConnection conn(getDbHold(), kInitConnTimeoutMs);
    if (conn.get() == nullptr)
        return;  // tried again at the equipment's next visit
    CPendingDriverEvents failures;
    {
        std::lock_guard<std::recursive_mutex> lock(m_equips.Mutex());
        const std::vector<CEquipBase*>& equips = list != nullptr ? *list : m_equips.Items();
        for (CEquipBase* equip : equips) {
            if (equip->Initialised())
                continue;
            CMsgRtn msgs;
            if (equip->Initialize(conn.get(), &msgs))
                continue;
            for (int i = 0; i < msgs.MsgCount(); ++i)
                failures.Add(equip->GetStaNo(), equip->GetEquipNo(), kEvtInitError, msgs.GetMsg(i));
        }
        RebuildIndex();
    }
    // Raised without the lock: the core may come back into the driver from an event.
    failures.Raise();
}

// ---- commands ----

bool CCommunication::AddSetParm(unsigned equipNo, const std::string& main, const std::string& minor,
                                const std::string& value)
{
    std::string refusal;
    uint32_t sta = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(m_equips.Mutex());
        CEquipBase* equip = GetEquipByEquipNo(equipNo);
        if (equip == nullptr)
            return false;
        sta = equip->GetStaNo();
        if (iequals(main, "DEBUGON")) {
            equip->SetDebug(true);
        } else if (iequals(main, "DEBUGOFF")) {
            equip->SetDebug(false);
        } else if (iequals(main, "AsSyn")) {
            m_cmds.AddTail(new CSetParmNormal{equipNo, main, minor, value});
        } else if (main != "EQUIPCONF") {
            std::shared_ptr<CRemoteStation> station =
                m_stations != nullptr ? m_stations->GetStation(equip->RemoteStaNo(), false) : nullptr;
            if (station && iequals(main, "synchronization")) {
                if (station->DrawForceSynChrCmd(minor) == 0)
                    refusal = string_format("!!!Error SetParm, Command Not Support [%s] [%s]",
                                            main.c_str(), minor.c_str());
            } else if (station) {
                equip->OutputDebugMsg(string_format("SetParm down to remote station: %d, %s, %s, %s",
                                                    static_cast<int>(equipNo), main.c_str(),
                                                    minor.c_str(), value.c_str()));
                station->AddSetParm(equip->MirrorSlot(), main, minor, value, {});
            }
        } else {
            auto* cmd = new CSetParmNormal{equipNo, main, minor, value};
            if (isRunning()) {
                // A removal stops the refresh at once, before the command itself runs.
                if (minor == "RMV_EQUIP")
                    m_equips.MarkRemoving(equipNo);
                m_cmds.AddTail(cmd);
            } else {
                SetParm(cmd);
                delete cmd;
            }
        }
    }
    if (!refusal.empty() && RaiseDriverEvent(sta, equipNo, kEvtInitError, refusal.c_str()))
        log_warn("%s", refusal.c_str());
    return true;
}

bool CCommunication::SetParm()
{
    SendSetParmPacks();
    return m_cmds.RunOne([this](CSetParmNormal& cmd) { SetParm(&cmd); });
}

bool CCommunication::SetParm(CSetParmNormal* cmd)
{
    if (cmd->main != "EQUIPCONF") {
        // Only this thread deletes equipment while the channel runs, so the equipment found
        // stays while its command runs without the lock.
        if (CEquipBase* equip = GetEquipByEquipNo(cmd->equip))
            equip->SetParm(this, cmd->main, cmd->minor, cmd->value);
    } else if (cmd->minor == "RMV_EQUIP") {
        RemoveEquip(cmd->equip);
    } else if (cmd->minor == "UPDATE_EQUIP" && CEquipBase::configRelated(cmd->value)) {
        RebuildLinkEquip(this, m_equips, cmd->equip, cmd->value, &addEquip);
    }
    return true;
}

void CCommunication::RemoveEquip(unsigned equipNo)
{
    CEquipBase* equip = rmvEquip(equipNo);
    if (equip == nullptr)
        return;
    // The station whose count the equipment raised is the one that may now be without any.
    std::shared_ptr<CRemoteStation> counted = equip->CountedStation();
    delete equip;
    if (counted && counted->StaNo() != 0 && m_stations != nullptr)
        m_stations->rmvStationIfNoEquip(counted->StaNo());
}

}  // namespace farstation
