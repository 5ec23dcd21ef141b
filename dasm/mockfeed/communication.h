// CCommunication: one link of the simulation driver, standing for the communication path
// (local_addr, remote_addr) of its equip rows. It owns its equipment (sorted by number), a
// queue of commands (CSetParm in CSetParmMng) and one scan thread that visits the equipment
// in turn, lets each take one simulation step and runs the queued commands. The link manager
// is dasm/common/communic_manager.h; the entry functions that route commands here are
// driver_entry.cpp.
// Threads: the core's threads call AddSetParm, Start, Stop and the look-ups; the scan thread
// runs the steps and the queued commands. The equipment list's recursive mutex guards it and
// the removing set; the queue has its own mutex. Lock order: manager, link, queue.
#pragma once

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dasm/common/channel_cmd_queue.h"
#include "dasm/common/link_equipment.h"
#include "dasm/common/link_thread.h"

class CEquipBase;

// A queued command for an equipment of the link, and the link's queue of them.
using CSetParm = CChannelCmd;
using CSetParmMng = CChannelCmdQueue;

class CCommunication : public CLinkThread {
public:
    CCommunication();
    // Stops the link, deletes every equipment, then the queued commands.
    virtual ~CCommunication();
    CCommunication(const CCommunication&) = delete;
    CCommunication& operator=(const CCommunication&) = delete;

    // A new link for the address pair; null when it cannot be set up.
    static CCommunication* CreateCommunication(const std::string& localAddr,
                                               const std::string& remoteAddr,
                                               const std::string& commParam);
    // Stores the addresses (the simulator has no use for the parameter text).
    bool Initialize(const std::string& localAddr, const std::string& remoteAddr,
                    const std::string& commParam);

    // Both addresses equal the link's, ignoring case.
    bool BeLink(const std::string& localAddr, const std::string& remoteAddr) const;
    // "local<->remote", or the two joined when one is empty.
    std::string LinkId() const;
    const std::string& LocalAddr() const { return m_localAddr; }
    const std::string& RemoteAddr() const { return m_remoteAddr; }

    // Start, Stop, StopAsyn, isStarted and isRunning: the scan thread (CLinkThread).

    // Appends (null ignored); with sort, re-sorts the list by equipment number.
    void EquipAttach(CEquipBase* equip, bool sort);
    CEquipBase* GetEquipByEquipNo(unsigned no);
    bool HasEquip(unsigned no) { return GetEquipByEquipNo(no) != nullptr; }
    // The equipment at a list index, or null beyond the end.
    CEquipBase* GetEquip(size_t index);
    size_t EquipCount();
    // Takes the equipment out of the list (the caller deletes it); the number also leaves the
    // removing set. Null when the link does not hold it.
    CEquipBase* rmvEquip(unsigned no);
    bool isRemoving(unsigned no);

    // Accepts a command for an equipment of this link (false when it holds none of that
    // number). "DEBUGON"/"DEBUGOFF" act at once; with a running thread every other command
    // is queued for it; without one an "EQUIPCONF" command runs at once on this thread.
    bool AddSetParm(unsigned equip, const std::string& main, const std::string& minor,
                    const std::string& value);
    // Runs the oldest queued command; false when the queue was empty.
    bool SetParm();
    // Runs one command (the caller keeps it); true.
    bool SetParm(CSetParm* cmd);

    // Loads the listed equipment (all of the link for null) that are not loaded yet.
    void InitEquips(const std::vector<CEquipBase*>* list);

    // Milliseconds between ticks for n equipment: 1 above 800, 800 / n above 8, else 100.
    static int ScanPace(size_t n);
    // The pace the running scan thread fixed at its start (0 before).
    int CurrentPace() const { return m_pace; }

protected:
    void Scan() override;

private:
    std::string m_localAddr;
    std::string m_remoteAddr;
    CSetParmMng m_cmds;
    CLinkEquipment<CEquipBase> m_equips;
    std::atomic<int> m_pace{0};
};
