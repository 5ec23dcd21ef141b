// CProcIf: binding one processor instance, its entry wrappers and service state. The core
// functions handed to processors are in proc_if_up.cpp.
#include "corehub/proc_if.h"

#include <json/reader.h>
#include <json/value.h>

#include <memory>
#include <vector>

#include "common/event_item.h"
#include "common/module_frame.h"
#include "common/msg_rtn.h"
#include "corehub/plugin_module.h"
#include "corehub/usermng/access_entry.h"
#include "kel/dispatch_exchange.h"

namespace {

// Size of the buffer offered to the processor's service-state entry. A reported length of this
// size or more is treated as no answer.
constexpr unsigned kServiceStateSize = 4096;

void AddText(CMsgRtn* msgs, const std::string& text)
{
    if (msgs != nullptr)
        msgs->AddMsg(text.c_str());
}

// A text that parses as a JSON object with at least one member.
bool IsFilledObject(const char* text, size_t length)
{
    // Parses the given range, so the text needs no terminator. "{}", arrays, scalars and malformed
    // text all give false.
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value value;
    std::string errors;
    if (!reader->parse(text, text + length, &value, &errors))
        return false;
    return value.isObject() && !value.empty();
}

}  // namespace

CProcIf::CProcIf() = default;

CProcIf::~CProcIf() = default;

int CProcIf::Initialize(unsigned sta, unsigned proc_code, const std::string& proc_name,
                        const std::string& proc_module, unsigned required, bool copy, CMsgRtn* msgs)
{
    // An empty name returns before any member changes.
    if (proc_name.empty())
        return 0;
    m_sta = sta;
    m_procCode = proc_code;
    m_name = proc_name;
    m_required = required;

    // A module that is already open stays in use; OpenPluginModule runs only when none is open.
    if (!m_module.IsOpen() && !OpenPluginModule(proc_module, proc_code, copy, m_module)) {
        AddText(msgs, msgLoadDLLfailed(proc_module));
        return 0;
    }
    // Clears any earlier error first, so that the check below reports this lookup only; the
    // returned pointer alone cannot tell a failed lookup.
    dlerror();
    m_dispatch = reinterpret_cast<DispatchFn>(dlsym(m_module.Native(), kel::kSymDispatch));
    if (dlerror() != nullptr) {
        m_dispatch = nullptr;
        AddText(msgs, msgLoadDLLSymbolFailed(proc_name));
        return 0;
    }
    // Optional: a processor without it simply receives no events.
    m_procEvent = m_module.Symbol<kel::ProcEventFn>(kel::kSymProcEvent);
    // The symbol exists but holds null: this fails without a message.
    if (m_dispatch == nullptr)
        return 0;

    using kel::ProcCode;
    // The entry that takes the processor code is preferred; the form without it is fetched only
    // when that one is absent.
    m_initialize = kel::fetch<ProcCode::Initialize>(m_dispatch);
    if (m_initialize == nullptr)
        m_initializeNoCode = kel::fetch<ProcCode::InitializeNoCode>(m_dispatch);
    m_initialized = kel::fetch<ProcCode::Initialized>(m_dispatch);
    m_start = kel::fetch<ProcCode::Start>(m_dispatch);
    m_stop = kel::fetch<ProcCode::Stop>(m_dispatch);
    m_setParm = kel::fetch<ProcCode::SetParm>(m_dispatch);
    m_releaseAll = kel::fetch<ProcCode::ReleaseAll>(m_dispatch);
    m_getValue = kel::fetch<ProcCode::GetValue>(m_dispatch);
    m_getServiceState = kel::fetch<ProcCode::GetServiceState>(m_dispatch);
    // handIn gives the processor the core functions. All of them are handed in before its
    // initialize entry runs below, so it can call back while initialising.
    kel::handIn<ProcCode::UpGetServiceState>(m_dispatch, &CProcIf::UpGetServiceState);
    m_downPassSetParm = kel::fetch<ProcCode::DownPassSetParm>(m_dispatch);
    kel::handIn<ProcCode::UpSetParam>(m_dispatch, &CProcIf::UpSetParam);
    kel::handIn<ProcCode::UpGetEquipStatus>(m_dispatch, &CProcIf::UpGetEquipStatus);
    kel::handIn<ProcCode::UpGetEquipStatusEx>(m_dispatch, &CProcIf::UpGetEquipStatusEx);
    kel::handIn<ProcCode::UpGetYCValue>(m_dispatch, &CProcIf::UpGetYCValue);
    kel::handIn<ProcCode::UpGetYXStatus>(m_dispatch, &CProcIf::UpGetYXStatus);
    kel::handIn<ProcCode::UpEvent>(m_dispatch, &CProcIf::UpEvent);
    kel::handIn<ProcCode::BeLegalUser>(m_dispatch, &BeLegalUser);
    kel::handIn<ProcCode::GetUserContext>(m_dispatch, &GetUserContext);
    kel::handIn<ProcCode::PermitRead>(m_dispatch, &PermitRead);
    kel::handIn<ProcCode::ModiPwd>(m_dispatch, &ModiPwd);
    kel::handIn<ProcCode::GetAuthFinger>(m_dispatch, &GetAuthFinger);
    kel::handIn<ProcCode::BeUser>(m_dispatch, &BeUser);
    kel::handIn<ProcCode::UpYCReadWritable>(m_dispatch, &CProcIf::UpYCReadWritable);
    kel::handIn<ProcCode::UpYXReadWritable>(m_dispatch, &CProcIf::UpYXReadWritable);
    kel::handIn<ProcCode::UpdateEquipYC>(m_dispatch, &CProcIf::UpdateEquipYC);
    kel::handIn<ProcCode::UpdateEquipYX>(m_dispatch, &CProcIf::UpdateEquipYX);
    kel::handIn<ProcCode::UpdateEquipStatus>(m_dispatch, &CProcIf::UpdateEquipStatus);
    kel::handIn<ProcCode::UpdateEquipEvent>(m_dispatch, &CProcIf::UpdateEquipEvent);
    kel::handIn<ProcCode::UpdateGateWorkMode>(m_dispatch, &CProcIf::UpdateGateWorkMode);
    kel::handIn<ProcCode::GetGateWorkMode>(m_dispatch, &CProcIf::GetGateWorkMode);

    // The processor reports success as 0, and Initialize reports it as 1. A processor with neither
    // initialize entry counts as initialised.
    if (m_initialize != nullptr)
        return m_initialize(sta, proc_code, msgs) != 0 ? 0 : 1;
    if (m_initializeNoCode != nullptr)
        return m_initializeNoCode(sta, msgs) != 0 ? 0 : 1;
    return 1;
}

// Per thread: true only while this thread is inside a processor's Initialized entry, so code on
// the same thread can see that it runs within that call.
thread_local bool CProcIf::t_inInitialized = false;

int CProcIf::Initialized()
{
    if (m_initialized == nullptr)
        return 0;
    t_inInitialized = true;
    const int result = m_initialized();
    t_inInitialized = false;
    return result;
}

int CProcIf::ProcEvent(const CEventItem* event)
{
    if (event == nullptr || m_procEvent == nullptr)
        return 0;
    // An event that gives empty JSON is not passed on, and 0 is returned, as for a processor
    // without the entry.
    const std::string json = event->toJsonText();
    if (json.empty())
        return 0;
    // Not terminated for the callee: the length is part of the call.
    return m_procEvent(json.data(), static_cast<unsigned>(json.size()));
}

int CProcIf::Start(CMsgRtn* msgs)
{
    if (m_start == nullptr)
        return 0;
    // A 0 from the processor means started. m_started records the outcome for DefaultServiceState,
    // which reads it through load().
    const bool ok = m_start(msgs) == 0;
    m_started = ok ? 1 : 0;
    return ok ? 1 : 0;
}

int CProcIf::Stop()
{
    if (m_stop == nullptr)
        return 0;
    // The processor's result is not looked at. Whenever the entry exists, the instance counts as
    // stopped and 1 is returned.
    m_stop();
    m_started = 0;
    return 1;
}

int CProcIf::SetParm(const std::string& main, const std::string& minor, const std::string& value,
                     CMsgRtn* msgs)
{
    if (m_setParm == nullptr)
        return 0;
    // The c_str pointers are valid only for the duration of this call.
    return m_setParm(main.c_str(), minor.c_str(), value.c_str(), msgs);
}

int CProcIf::ReleaseAll()
{
    // The entries are cleared before the module closes, so no pointer into unloaded code remains.
    // The module closes even without a release entry, and 0 is then returned.
    const int result = m_releaseAll != nullptr ? m_releaseAll() : 0;
    ForgetEntries();
    m_module.Close();
    return result;
}

void CProcIf::ForgetEntries()
{
    m_dispatch = nullptr;
    m_procEvent = nullptr;
    m_initializeNoCode = nullptr;
    m_initialize = nullptr;
    m_initialized = nullptr;
    m_start = nullptr;
    m_stop = nullptr;
    m_setParm = nullptr;
    m_releaseAll = nullptr;
    m_getValue = nullptr;
    m_getServiceState = nullptr;
    m_downPassSetParm = nullptr;
}

int CProcIf::GetValue(const char* key, brisko::Value& value)
{
    return m_getValue != nullptr ? m_getValue(key, value) : 0;
}

bool CProcIf::GetServiceState(std::string& out)
{
    if (m_getServiceState != nullptr) {
        // A zero-filled buffer of fixed size; the entry's return value is taken as the length of
        // the text it wrote.
        std::vector<char> buffer(kServiceStateSize, '\0');
        const unsigned length = m_getServiceState(buffer.data(), kServiceStateSize);
        // The reply is accepted only below the buffer size and as a non-empty object, so a reply
        // "{}" of length 2 falls back to the default. The function therefore always returns true.
        if (length < kServiceStateSize && IsFilledObject(buffer.data(), length)) {
            out.assign(buffer.data(), length);
            return true;
        }
    }
    out = DefaultServiceState();
    return true;
}

std::string CProcIf::DefaultServiceState() const
{
    // Compact JSON with the instance name and "running" or "stop" taken from m_started, such as
    // {"name":"x","state":"stop"}.
    Json::Value state(Json::objectValue);
    state["name"] = m_name;
    state["state"] = m_started.load() != 0 ? "running" : "stop";
    return WriteCompactJson(state);
}

int CProcIf::DownPassSetParm(unsigned type, const char* user, unsigned sta, unsigned equip,
                             const char* main, const char* minor, const char* value)
{
    // Passed through unchanged; 0 when the processor has no such entry.
    if (m_downPassSetParm == nullptr)
        return 0;
    return m_downPassSetParm(type, user, sta, equip, main, minor, value);
}
