// CAlarmProcItem: binding one alarm plug-in instance through Dispatch and its named exports,
// its lifecycle and commands, and the event function handed to alarm plug-ins.
#include "corehub/alarm_proc_item.h"

#include <type_traits>

#include "common/event_item.h"
#include "common/module_frame.h"
#include "common/msg_rtn.h"
#include "common/string_util.h"
#include "corehub/drv_if.h"
#include "corehub/equip_registry.h"
#include "corehub/event_proc.h"
#include "corehub/monitor_point.h"
#include "corehub/plugin_commands.h"
#include "corehub/plugin_module.h"
#include "corehub/plugin_rows.h"
#include "kel/dispatch_exchange.h"

namespace {

// Every message path in this file may run with a null msgs, so texts go through here and are
// dropped when no sink is given.
void AddText(CMsgRtn* msgs, const std::string& text)
{
    if (msgs != nullptr)
        msgs->AddMsg(text.c_str());
}

}  // namespace

CAlarmProcItem::CAlarmProcItem() = default;

CAlarmProcItem::~CAlarmProcItem()
{
    // Unload clears each entry, so Release runs at most once even when the host's Dispose has
    // already unloaded the instance.
    Unload();
}

int CAlarmProcItem::InitProcItem(const PluginRow& row, bool copy, CMsgRtn* msgs)
{
    // Name and code are set before the module is opened, so an inert instance still answers
    // IsProcItem and ProcName.
    m_name = row.name;
    m_procCode = row.code;
    if (!m_module.IsOpen() && !OpenPluginModule(row.module, row.code, copy, m_module)) {
        AddText(msgs, msgLoadDLLfailed(row.module));
        return 1;  // kept in the host's list, inert
    }
    // Clearing the error first makes the check after dlsym report only this lookup; a symbol found
    // with a null value is no error and leaves m_dispatch null.
    dlerror();
    m_dispatch = reinterpret_cast<DispatchFn>(dlsym(m_module.Native(), kel::kSymDispatch));
    if (dlerror() != nullptr) {
        m_dispatch = nullptr;
        AddText(msgs, msgLoadDLLSymbolFailed(row.name));
        // The exports are not looked up, so every entry stays null and the instance stays inert.
        return 0;
    }
    if (m_dispatch != nullptr) {
        using kel::AlarmCode;
        // A code-0 Initialize from Dispatch takes precedence over the named Initialize export;
        // only that one also receives the proc_code.
        m_initializeCode0 = kel::fetch<AlarmCode::Initialize>(m_dispatch);
        kel::handIn<AlarmCode::UpdateEvent>(m_dispatch, &CAlarmProcItem::UpdateEvent);
        kel::handIn<AlarmCode::GetEquipStatus_BYTE>(m_dispatch, &GetEquipStatus_BYTE);
        kel::handIn<AlarmCode::GetYXStatus>(m_dispatch, &GetYXStatus);
        kel::handIn<AlarmCode::GetYCValue>(m_dispatch, &GetYCValue);
        kel::handIn<AlarmCode::SetParam>(m_dispatch, &PluginSetParam);
        kel::handIn<AlarmCode::GetEventPackage>(m_dispatch, &GetEventPackage);
    }
    // The plug-in reports its own problems through msgs; its result is not examined.
    if (m_initializeCode0 != nullptr) {
        m_initializeCode0(m_procCode, msgs);
    } else {
        m_initialize = m_module.Symbol<kel::AlarmExportInitializeFn>(kel::kSymAlarmInitialize);
        if (m_initialize != nullptr)
            m_initialize(msgs);
        else
            AddText(msgs, row.module + " Initialize function not found");
    }
    // Each missing export leaves that operation absent, with one text.
    auto look = [&](const char* name, auto& entry) {
        // The pointer type to look up is taken from the member itself, so each export is read with
        // its own signature.
        entry = m_module.Symbol<std::remove_reference_t<decltype(entry)>>(name);
        if (entry == nullptr)
            AddText(msgs, row.module + " " + name + " function not found");
    };
    look(kel::kSymAlarmStart, m_start);
    look(kel::kSymAlarmStop, m_stop);
    look(kel::kSymAlarmProcEvent, m_procEvent);
    look(kel::kSymAlarmSetParm, m_setParm);
    look(kel::kSymAlarmRelease, m_release);
    return 1;
}

int CAlarmProcItem::ProcEvent(const CEventItem* event)
{
    // Mask example: alarmscheme 5 with proc_code 4 shares bit 4 and is delivered; with proc_code 2
    // it returns 0.
    if (event == nullptr || (event->alarmscheme & m_procCode) == 0 || m_procEvent == nullptr)
        return 0;
    const std::string json = event->toJsonText();
    if (json.empty())
        return 0;
    // The length is passed explicitly, so the plug-in gets exactly the JSON bytes.
    return m_procEvent(json.data(), static_cast<unsigned>(json.size()));
}

int CAlarmProcItem::Start(CMsgRtn* msgs)
{
    // Without the export the flag never becomes 1, so the host's Start reports a failure each time
    // for this instance.
    if (m_start == nullptr)
        return m_started.load();
    m_started = m_start(msgs) != 0 ? 1 : 0;
    return m_started;
}

int CAlarmProcItem::Stop()
{
    if (m_stop == nullptr)
        return 0;
    m_stop();
    // The flag is cleared only after the plug-in's Stop returned; without the export it keeps its
    // value.
    m_started = 0;
    return 1;
}

int CAlarmProcItem::SetParm(const std::string& command, CMsgRtn* msgs)
{
    if (command.empty())
        return 0;
    if (m_setParm == nullptr)
        return 1;
    return m_setParm(str_toupper(command).c_str(), msgs);
}

void CAlarmProcItem::Unload()
{
    // Release comes before Close because the function lives in the module being closed.
    if (m_release != nullptr)
        m_release();
    m_initializeCode0 = nullptr;
    m_initialize = nullptr;
    m_start = nullptr;
    m_stop = nullptr;
    m_procEvent = nullptr;
    m_setParm = nullptr;
    m_release = nullptr;
    m_dispatch = nullptr;
    m_module.Close();
}

int CAlarmProcItem::UpdateEvent(unsigned sta, unsigned level, CTime* time, const char* text)
{
    if (text == nullptr)
        return 0;
    uint32_t flag = 0;
    CEventItem::SetEvtTypeTxt(flag);
    CMonitorPoint station(sta);  // stored as an event of the station
    // level & 7 keeps the level in 0..7, so a level of 9 is stored as 1.
    GetEventProc()->ProcEvent(&station, getDrvEventIdenti("ALM", sta, text), static_cast<uint8_t>(level & 7),
                              time, text, "", "", "", 3, 0, 0, nullptr, "", flag, "", nullptr);
    return 1;
}
