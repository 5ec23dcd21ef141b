// The processor test host (see processor_host.h): the exchange in the core's order and the
// entry wrappers.
#include "processor_host.h"

#include "common/msg_rtn.h"

namespace kel::test {

// If opening the module or finding Dispatch fails, m_error takes the loader's message and
// m_dispatch stays null, so loaded() is false. ProcEvent is optional and may stay null.
ProcessorHost::ProcessorHost(const std::string& path, const HostOptions& options)
{
    if (!m_module.Open(path)) {
        m_error = m_module.Error();
        return;
    }
    auto dispatch = m_module.Symbol<DispatchFn>(kel::kSymDispatch);
    if (dispatch == nullptr) {
        m_error = m_module.Error();
        return;
    }
    m_procEvent = m_module.Symbol<kel::ProcEventFn>(kel::kSymProcEvent);
    Exchange(dispatch, options);
}

// For a processor linked into the test itself, nothing is opened: the given Dispatch feeds the
// same exchange.
ProcessorHost::ProcessorHost(DispatchFn dispatch, kel::ProcEventFn procEvent, const HostOptions& options)
{
    if (dispatch == nullptr) {
        m_error = "no Dispatch";
        return;
    }
    m_procEvent = procEvent;
    Exchange(dispatch, options);
}

namespace {

// Hands fn in under Code, or a null pointer when the options withhold the code (a function
// the core does not provide).
template <auto Code>
void Give(DispatchFn dispatch, const HostOptions& options, kel::FnOf<Code> fn)
{
    // A code listed in options.withhold is handed in as null, so the processor sees that function
    // as not provided. Every other code gets ProcessorCore's static function.
    kel::handIn<Code>(dispatch, options.withhold.count(Code) != 0 ? nullptr : fn);
}

}  // namespace

void ProcessorHost::Exchange(DispatchFn dispatch, const HostOptions& options)
{
    using kel::ProcCode;
    // Code 1 is fetched only when code 0 is absent, and initialize() calls whichever of the two
    // was found.
    m_initialize = kel::fetch<ProcCode::Initialize>(dispatch);
    if (m_initialize == nullptr)
        m_initializeNoCode = kel::fetch<ProcCode::InitializeNoCode>(dispatch);
    m_initialized = kel::fetch<ProcCode::Initialized>(dispatch);
    m_start = kel::fetch<ProcCode::Start>(dispatch);
    m_stop = kel::fetch<ProcCode::Stop>(dispatch);
    m_setParm = kel::fetch<ProcCode::SetParm>(dispatch);
    m_releaseAll = kel::fetch<ProcCode::ReleaseAll>(dispatch);
    m_getValue = kel::fetch<ProcCode::GetValue>(dispatch);
    m_getServiceState = kel::fetch<ProcCode::GetServiceState>(dispatch);
    // The fetches and hand-ins run in the core's order given in the header. Code 28 is handed in
    // after fetching 27 and before fetching 16.
    Give<ProcCode::UpGetServiceState>(dispatch, options, &ProcessorCore::UpGetServiceState);
    m_downPassSetParm = kel::fetch<ProcCode::DownPassSetParm>(dispatch);
    Give<ProcCode::UpSetParam>(dispatch, options, &ProcessorCore::UpSetParam);
    Give<ProcCode::UpGetEquipStatus>(dispatch, options, &ProcessorCore::UpGetEquipStatus);
    Give<ProcCode::UpGetEquipStatusEx>(dispatch, options, &ProcessorCore::UpGetEquipStatusEx);
    Give<ProcCode::UpGetYCValue>(dispatch, options, &ProcessorCore::UpGetYCValue);
    Give<ProcCode::UpGetYXStatus>(dispatch, options, &ProcessorCore::UpGetYXStatus);
    Give<ProcCode::UpEvent>(dispatch, options, &ProcessorCore::UpEvent);
    Give<ProcCode::UpdateEquipYC>(dispatch, options, &ProcessorCore::UpdateEquipYC);
    Give<ProcCode::UpdateEquipYX>(dispatch, options, &ProcessorCore::UpdateEquipYX);
    Give<ProcCode::UpdateEquipStatus>(dispatch, options, &ProcessorCore::UpdateEquipStatus);
    Give<ProcCode::UpdateEquipEvent>(dispatch, options, &ProcessorCore::UpdateEquipEvent);
    Give<ProcCode::BeLegalUser>(dispatch, options, &ProcessorCore::BeLegalUser);
    Give<ProcCode::GetUserContext>(dispatch, options, &ProcessorCore::GetUserContext);
    Give<ProcCode::PermitRead>(dispatch, options, &ProcessorCore::PermitRead);
    Give<ProcCode::ModiPwd>(dispatch, options, &ProcessorCore::ModiPwd);
    Give<ProcCode::GetAuthFinger>(dispatch, options, &ProcessorCore::GetAuthFinger);
    Give<ProcCode::BeUser>(dispatch, options, &ProcessorCore::BeUser);
    Give<ProcCode::UpdateGateWorkMode>(dispatch, options, &ProcessorCore::UpdateGateWorkMode);
    Give<ProcCode::GetGateWorkMode>(dispatch, options, &ProcessorCore::GetGateWorkMode);
    // m_dispatch is set last, so loaded() turns true only once the whole exchange has run.
    m_dispatch = dispatch;
}

ProcessorHost::~ProcessorHost()
{
    // Destruction goes through close(), which clears the entries before the module is closed.
    close();
}

HostCall ProcessorHost::initialize(unsigned sta, unsigned procCode, bool withMessages)
{
    CMsgRtn msgs;
    HostCall out;
    // With withMessages false the processor gets a null list. The texts are then read from the
    // local list, which the processor never saw.
    CMsgRtn* list = withMessages ? &msgs : nullptr;
    if (m_initialize != nullptr)
        out.result = m_initialize(sta, procCode, list);
    else if (m_initializeNoCode != nullptr)
        out.result = m_initializeNoCode(sta, list);
    // The texts come from the list after the call, whatever the entry added to it.
    out.messages = MsgTexts(msgs);
    return out;
}

int ProcessorHost::initialized()
{
    return m_initialized != nullptr ? m_initialized() : 0;
}

HostCall ProcessorHost::start()
{
    CMsgRtn msgs;
    HostCall out;
    if (m_start != nullptr)
        out.result = m_start(&msgs);
    out.messages = MsgTexts(msgs);
    return out;
}

int ProcessorHost::stop()
{
    return m_stop != nullptr ? m_stop() : 0;
}

HostCall ProcessorHost::setParm(const std::string& main, const std::string& minor, const std::string& value)
{
    CMsgRtn msgs;
    HostCall out;
    if (m_setParm != nullptr)
        out.result = m_setParm(main.c_str(), minor.c_str(), value.c_str(), &msgs);
    out.messages = MsgTexts(msgs);
    return out;
}

int ProcessorHost::releaseAll()
{
    return m_releaseAll != nullptr ? m_releaseAll() : 0;
}

int ProcessorHost::procEvent(const std::string& json)
{
    if (m_procEvent == nullptr)
        return 0;
    // The size is narrowed to unsigned, and the string's data is passed without relying on a
    // terminator.
    return m_procEvent(json.data(), static_cast<unsigned>(json.size()));
}

void ProcessorHost::close()
{
    // Every entry is cleared before the module is closed. loaded() then turns false, and each
    // wrapper falls back to 0 instead of calling into the closed module.
    m_dispatch = nullptr;
    m_procEvent = nullptr;
    m_initialize = nullptr;
    m_initializeNoCode = nullptr;
    m_initialized = nullptr;
    m_start = nullptr;
    m_stop = nullptr;
    m_setParm = nullptr;
    m_releaseAll = nullptr;
    m_getValue = nullptr;
    m_getServiceState = nullptr;
    m_downPassSetParm = nullptr;
    // Closing the module runs its unload hook, except under the sanitizers, which keep closed
    // modules mapped.
    m_module.Close();
}

}  // namespace kel::test
