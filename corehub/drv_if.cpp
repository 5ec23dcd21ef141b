// CDrvIf: binding a driver module through Dispatch, the driver's lifecycle and command
// entries, and the core functions handed to drivers (values, statuses, events, commands).
#include "corehub/drv_if.h"

#include <dlfcn.h>

#include "common/event_item.h"
#include "common/module_frame.h"
#include "common/msg_rtn.h"
#include "common/string_util.h"
#include "corehub/core_app.h"
#include "corehub/equip.h"
#include "corehub/equip_event.h"
#include "corehub/equip_registry.h"
#include "corehub/monitor_point.h"
#include "corehub/plugin_commands.h"
#include "corehub/proc_mng.h"
#include "corehub/work_mode.h"
#include "kel/dispatch_exchange.h"

namespace {

// Null texts become empty so they can build strings and be passed on to drivers and events.
const char* OrEmpty(const char* text)
{
    return text != nullptr ? text : "";
}

bool DataAcquisition()
{
    // Value and status updates from drivers are dropped unless the work mode reports data
    // acquisition; events are not held back by this.
    return GetWorkMode()->BeDataAqu();
}

// A text event a driver raised about an equipment the core does not know: a station event,
// stored when the scheme has bit value 2.
void RaiseStationTextEvent(unsigned sta, const std::string& text, unsigned level, unsigned scheme, CTime* time)
{
    uint32_t flag = 0;
    CEventItem::SetEvtTypeTxt(flag);
    CMonitorPoint station(sta);
    EquipEvent ev;
    ev.identify = getDrvEventIdenti("DRV", sta, text.c_str());
    ev.level = static_cast<uint8_t>(level);
    ev.scheme = scheme;
    ev.flag = flag;
    ev.text = text;
    ev.time = time;
    // The station is the event's source only when scheme has bit 2 set. It lives on this stack
    // frame, so the pointer is valid only during RaiseEquipEvent.
    ev.source = (scheme & 2) != 0 ? &station : nullptr;
    RaiseEquipEvent(ev);
}

}  // namespace

std::string getDrvEventIdenti(const char* prefix, unsigned sta, const char* text)
{
    const char* p = OrEmpty(prefix);
    // The identifier uses the station, the prefix and at most the first two bytes of the text as
    // numbers. With sta 5 and prefix "DRV", "AB" gives S5_DRV65_66, "A" gives S5_DRV65 and an
    // empty text gives S5_DRV. Texts that share their first two bytes share an identifier.
    if (text == nullptr || text[0] == '\0') {
        return string_format("S%u_%s", sta, p);
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    if (bytes[1] == '\0') {
        return string_format("S%u_%s%u", sta, p, static_cast<unsigned>(bytes[0]));
    }
    return string_format("S%u_%s%u_%u", sta, p, static_cast<unsigned>(bytes[0]), static_cast<unsigned>(bytes[1]));
}

int GetValue(unsigned type, unsigned id, const char* key, brisko::Value& value)
{
    CProcMng* processors = GetProcMng();
    // Only type 1 is answered; any other type, or no processor manager, gives 0.
    if (type != 1 || processors == nullptr)
        return 0;
    return processors->GetValue(id, key, value);
}

CDrvIf::CDrvIf(const std::string& name) : m_name(name) {}

CDrvIf::~CDrvIf() = default;

bool CDrvIf::BeDrv(const std::string& name) const
{
    // Driver names are compared without regard to case.
    return iequals(m_name, name);
}

int CDrvIf::Initialize(unsigned sta, CMsgRtn* msgs)
{
    // Without a module name nothing is bound and 0 (failure) is returned.
    if (m_name.empty()) {
        return 0;
    }
    m_sta = sta;
    void* handle = getCoreHubApp()->LoadLibrary(m_name);
    if (handle == nullptr) {
        if (msgs != nullptr) {
            msgs->AddMsg(msgLoadDLLfailed(m_name).c_str());
        }
        return 0;
    }
    // The error is cleared first so the check after dlsym sees only dlsym's own error. A symbol
    // that resolves to null without an error is caught separately below.
    dlerror();
    m_dispatch = reinterpret_cast<DispatchFn>(dlsym(handle, kel::kSymDispatch));
    if (dlerror() != nullptr) {
        m_dispatch = nullptr;
        if (msgs != nullptr) {
            msgs->AddMsg(msgLoadDLLSymbolFailed(m_name).c_str());
        }
        return 0;
    }
    if (m_dispatch == nullptr) {
        return 0;
    }
    // Each entry may be missing. Every wrapper below checks its pointer and returns 0 or false
    // when the driver lacks that entry.
    m_flags = kel::queryCapabilities(m_dispatch);
    using kel::DrvCode;
    m_initialize = kel::fetch<DrvCode::Initialize>(m_dispatch);
    m_start = kel::fetch<DrvCode::Start>(m_dispatch);
    m_stop = kel::fetch<DrvCode::Stop>(m_dispatch);
    m_setParm = kel::fetch<DrvCode::SetParm>(m_dispatch);
    m_releaseAll = kel::fetch<DrvCode::ReleaseAll>(m_dispatch);
    m_talk = kel::fetch<DrvCode::Talk>(m_dispatch);
    m_hasEquip = kel::fetch<DrvCode::HasEquip>(m_dispatch);
    // The core's functions are handed in before the driver's own initialize runs, so the driver
    // can already call back during it.
    kel::handIn<DrvCode::UpdateEquipYC>(m_dispatch, &CDrvIf::UpdateEquipYC);
    kel::handIn<DrvCode::UpdateEquipYX>(m_dispatch, &CDrvIf::UpdateEquipYX);
    kel::handIn<DrvCode::UpdateEquipStatus>(m_dispatch, &CDrvIf::UpdateEquipStatus);
    kel::handIn<DrvCode::UpdateEquipEvent>(m_dispatch, &CDrvIf::UpdateEquipEvent);
    kel::handIn<DrvCode::UpdateEquipEventEx>(m_dispatch, &CDrvIf::UpdateEquipEventEx);
    kel::handIn<DrvCode::ProcExEquipEvent>(m_dispatch, &CDrvIf::ProcExEquipEvent);
    kel::handIn<DrvCode::UpSetParam>(m_dispatch, &CDrvIf::UpSetParam);
    kel::handIn<DrvCode::GetEquipStatus_BYTE>(m_dispatch, &GetEquipStatus_BYTE);
    kel::handIn<DrvCode::GetYXStatus>(m_dispatch, &GetYXStatus);
    kel::handIn<DrvCode::GetYCValue>(m_dispatch, &GetYCValue);
    kel::handIn<DrvCode::GetEquipCount>(m_dispatch, &GetEquipCount);
    kel::handIn<DrvCode::GetEquipNo>(m_dispatch, &GetEquipNo);
    kel::handIn<DrvCode::GetEquipName>(m_dispatch, &GetEquipName);
    kel::handIn<DrvCode::GetValue>(m_dispatch, &GetValue);
    if (m_initialize != nullptr) {
        // The driver reports success as 0, while this method reports success as 1, so the result
        // is inverted.
        return m_initialize(sta, msgs) != 0 ? 0 : 1;
    }
    return 1;
}

int CDrvIf::Start(CMsgRtn* msgs)
{
    if (m_start == nullptr || m_started != 0) {
        return 0;
    }
    int result = m_start(msgs);
    m_started = 1;  // also after a failure, so the lifecycle never starts it twice
    // As with initialize, the driver's 0 becomes 1.
    return result == 0 ? 1 : 0;
}

int CDrvIf::Stop()
{
    // Returns 1 once the driver is not running. A started driver with no stop entry stays started
    // and reports 0.
    if (m_stop != nullptr && m_started != 0) {
        m_stop();
        m_started = 0;
    }
    return m_started == 0 ? 1 : 0;
}

int CDrvIf::SetParm(unsigned equip, const std::string& main, const std::string& minor, const std::string& value,
                    CMsgRtn* msgs)
{
    // The strings reach the driver as C strings that are valid only for the duration of the call.
    return m_setParm != nullptr ? m_setParm(equip, main.c_str(), minor.c_str(), value.c_str(), msgs) : 0;
}

int CDrvIf::ReleaseAll()
{
    return m_releaseAll != nullptr ? m_releaseAll() : 0;
}

int CDrvIf::Talk(unsigned equip, const std::string& json, kel::TalkReply reply, kel::TalkFail fail)
{
    return m_talk != nullptr ? m_talk(equip, json.c_str(), reply, fail) : 0;
}

bool CDrvIf::hasEquip(unsigned equip)
{
    return m_hasEquip != nullptr && m_hasEquip(equip);
}

void CDrvIf::addEquip(unsigned equip)
{
    // SetParm's messages go to a local list that is then dropped, and its result is not passed on.
    // The three equipment changes differ only in the minor key and the value.
    CMsgRtn msgs;
    SetParm(equip, "EQUIPCONF", "ADD_EQUIP", "", &msgs);
}

void CDrvIf::rmvEquip(unsigned equip)
{
    CMsgRtn msgs;
    SetParm(equip, "EQUIPCONF", "RMV_EQUIP", "", &msgs);
}

void CDrvIf::updateEquipCfg(unsigned equip, const std::string& cfg)
{
    CMsgRtn msgs;
    SetParm(equip, "EQUIPCONF", "UPDATE_EQUIP", cfg, &msgs);
}

// ---- core functions handed to the driver ---------------------------------------------------

int CDrvIf::UpdateEquipYC(unsigned sta, unsigned equip, float* values, unsigned count)
{
    if (DataAcquisition()) {
        // Null equipments handed over by forEquip are skipped, so an update for an unknown
        // equipment has no effect.
        forEquip(sta, equip, [&](CEquip* e) {
            if (e != nullptr) {
                e->UpdateEquipYC(values, count);
            }
        });
    }
    return 0;
}

int CDrvIf::UpdateEquipYX(unsigned sta, unsigned equip, unsigned char* states, unsigned count)
{
    if (DataAcquisition()) {
        forEquip(sta, equip, [&](CEquip* e) {
            if (e != nullptr) {
                e->UpdateEquipYX(states, count);
            }
        });
    }
    return 0;
}

int CDrvIf::UpdateEquipStatus(unsigned sta, unsigned equip, unsigned status)
{
    if (DataAcquisition()) {
        forEquip(sta, equip, [&](CEquip* e) {
            if (e != nullptr) {
                e->asynCheckSynchrGrade();
                e->UpdateEquipStatus(status, kCommuMask);  // a driver changes only the communication bits
            }
        });
    }
    return 0;
}

int CDrvIf::UpdateEquipEvent(unsigned sta, unsigned equip, unsigned flags, CTime* time, const char* text)
{
    return UpdateEquipEventEx(sta, equip, flags, time, text, nullptr);
}

int CDrvIf::UpdateEquipEventEx(unsigned sta, unsigned equip, unsigned flags, CTime* time, const char* text,
                               const char* extra)
{
    // Copied once so the lambda and the station fallback share the same text.
    const std::string body = OrEmpty(text);
    bool known = false;
    forEquip(sta, equip, [&](CEquip* e) {
        if (e != nullptr) {
            known = true;
            // Only the low byte of flags reaches the equipment; the station fallback reads level
            // and scheme from the same flags.
            e->UpdateEquipEvent(static_cast<unsigned char>(flags & 0xFF), time, body, OrEmpty(extra));
        }
    });
    if (!known) {
        // Bits 0-2 are the level and bits 3-7 the scheme. Flags 19 gives level 3 and scheme 2, so
        // the station event is stored with the station as its source.
        RaiseStationTextEvent(sta, body, flags & 7, (flags >> 3) & 31, time);
    }
    return 0;
}

int CDrvIf::ProcExEquipEvent(unsigned sta, unsigned equip, unsigned level, CTime* time, const char* event,
                             const char* scene, const char* proc, const char* code, unsigned alarmscheme)
{
    const std::string text = OrEmpty(event);
    bool known = false;
    forEquip(sta, equip, [&](CEquip* e) {
        if (e == nullptr) {
            return;
        }
        known = true;
        uint32_t scheme = alarmscheme;
        uint32_t flag = 0;
        // A text turns bit 2 of the scheme on and marks an equipment event; no text clears bit 2
        // and leaves flag 0. For example, alarmscheme 5 gives 7 with a text and 5 without.
        if (!text.empty()) {
            scheme |= 2;
            CEventItem::SetEvtTypeEquip(flag);
        } else {
            scheme &= ~2u;
        }
        // Lives inside the lambda, so ev.source is valid only for the RaiseEquipEvent call.
        CMonitorPoint self(e);
        EquipEvent ev;
        ev.identify = e->GetEventIdentif(OrEmpty(code));
        ev.level = static_cast<uint8_t>(level & 255);
        ev.time = time;
        ev.text = text;
        ev.scene = OrEmpty(scene);
        ev.proc = OrEmpty(proc);
        ev.scheme = scheme;
        ev.flag = flag;
        ev.source = (scheme & 2) != 0 ? &self : nullptr;
        RaiseEquipEvent(ev);
    });
    if (!known) {
        RaiseStationTextEvent(sta, text, level & 255, 3, time);  // always stored
    }
    return 0;
}

int CDrvIf::UpSetParam(unsigned type, const char* user, unsigned sta, unsigned target, const char* main,
                       const char* minor, const char* value)
{
    if (type == 0) {
        // Never run on the driver's thread: the delayed-command thread takes it through the
        // command entry (target 0 is a system command, queued all the same).
        return QueuePluginCommand(OrEmpty(user), sta, target, OrEmpty(main), OrEmpty(minor), OrEmpty(value));
    }
    if (type == 1) {
        // The external processor whose proc_code is target ("RELOAD" and "REMOVE" queued).
        return PluginProcessorCommand(target, OrEmpty(main), OrEmpty(minor), OrEmpty(value));
    }
    // Any other type is ignored and gives 0.
    return 0;
}
