// CDrvIf: the core's host of one driver module (one distinct communication_drv name, shared
// by all equipment that name it). It binds the module through Dispatch, runs the driver's
// lifecycle entries, passes commands and JSON requests down, and provides the core functions
// through which the driver pushes values, statuses, events and commands up. Those are static
// members and free functions: they find everything by station and equipment number.
// The module handle belongs to the application object's module cache (core_app.h), which
// opens each name once and keeps it open until the core unloads.
// Threads: the lifecycle members run under the service lock; SetParm and Talk on command and
// history threads, concurrently; the handed-in functions on the driver's threads, each taking
// the shared equipment lock for the length of the call.
#pragma once

#include <cstdint>
#include <string>

#include "kel/boundary.h"

class CMsgRtn;
class CTime;

class CDrvIf {
public:
    explicit CDrvIf(const std::string& name);
    virtual ~CDrvIf();
    CDrvIf(const CDrvIf&) = delete;
    CDrvIf& operator=(const CDrvIf&) = delete;

    std::string DrvName() const { return m_name; }
    unsigned StaNo() const { return m_sta; }
    int Started() const { return m_started; }
    // The module name equals name ignoring ASCII case.
    bool BeDrv(const std::string& name) const;
    bool HistoryCurRecSynchredible() const { return (m_flags & kel::kCapCurRecSync) != 0; }
    bool HistoryDayRecSynchredible() const { return (m_flags & kel::kCapDayRecSync) != 0; }
    bool HistoryEqpEvtSynchredible() const { return (m_flags & kel::kCapEqpEvtSync) != 0; }
    bool ConfigUpdatable() const { return (m_flags & kel::kCapConfigUpdatable) != 0; }

    // Binds the module and initialises the driver: 1 success, 0 failure (the opposite of the
    // driver's own convention). A driver without Initialize counts as initialised.
    int Initialize(unsigned sta, CMsgRtn* msgs);
    // 0 without a Start entry or when already started; otherwise calls it, marks the host
    // started whatever it returned (so it is never started twice) and gives 1 when it gave 0.
    int Start(CMsgRtn* msgs);
    // Calls Stop when started; 1 when the host is not started afterwards.
    int Stop();
    int SetParm(unsigned equip, const std::string& main, const std::string& minor,
                const std::string& value, CMsgRtn* msgs);
    int ReleaseAll();
    int Talk(unsigned equip, const std::string& json, kel::TalkReply reply, kel::TalkFail fail);
    bool hasEquip(unsigned equip);
    void addEquip(unsigned equip);
    void rmvEquip(unsigned equip);
    void updateEquipCfg(unsigned equip, const std::string& cfg);

    // ---- the core functions handed to the driver (codes 4, 5, 6, 7, 14, 10, 12) -----------
    static int UpdateEquipYC(unsigned sta, unsigned equip, float* values, unsigned count);
    static int UpdateEquipYX(unsigned sta, unsigned equip, unsigned char* states, unsigned count);
    static int UpdateEquipStatus(unsigned sta, unsigned equip, unsigned status);
    static int UpdateEquipEvent(unsigned sta, unsigned equip, unsigned flags, CTime* time,
                                const char* text);
    static int UpdateEquipEventEx(unsigned sta, unsigned equip, unsigned flags, CTime* time,
                                  const char* text, const char* extra);
    static int ProcExEquipEvent(unsigned sta, unsigned equip, unsigned level, CTime* time,
                                const char* event, const char* scene, const char* proc,
                                const char* code, unsigned alarmscheme);
    static int UpSetParam(unsigned type, const char* user, unsigned sta, unsigned target,
                          const char* main, const char* minor, const char* value);

private:
    DispatchFn m_dispatch = nullptr;
    kel::FnOf<kel::DrvCode::Initialize> m_initialize = nullptr;
    kel::FnOf<kel::DrvCode::Start> m_start = nullptr;
    kel::FnOf<kel::DrvCode::Stop> m_stop = nullptr;
    kel::FnOf<kel::DrvCode::SetParm> m_setParm = nullptr;
    kel::FnOf<kel::DrvCode::ReleaseAll> m_releaseAll = nullptr;
    kel::FnOf<kel::DrvCode::Talk> m_talk = nullptr;
    kel::FnOf<kel::DrvCode::HasEquip> m_hasEquip = nullptr;
    unsigned m_sta = 1;
    std::string m_name;
    int m_started = 0;
    uint32_t m_flags = 0;
};

// The identify of an event a plug-in raised about something the core does not know:
// "S%u_%s%u_%u" with the first two bytes of text, "S%u_%s%u" with its only byte, "S%u_%s"
// for a null or empty text.
std::string getDrvEventIdenti(const char* prefix, unsigned sta, const char* text);

// Driver code 28: type 1 asks the external processor whose proc_code is id for a value.
int GetValue(unsigned type, unsigned id, const char* key, brisko::Value& value);
