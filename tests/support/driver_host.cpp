// The test host of a built driver module (driver_host.h).
#include "driver_host.h"

#include "driver_recorder.h"
#include "common/msg_rtn.h"

namespace kel::test {

DriverHost::DriverHost(const std::string& path)
{
    // On failure the module's error text is kept and m_dispatch stays null, so loaded() reports
    // false.
    if (!m_module.Open(path)) {
        m_error = m_module.Error();
        return;
    }
    // A library that loads but exports no Dispatch ends here, again with the module's error text.
    auto dispatch = m_module.Symbol<DispatchFn>(kel::kSymDispatch);
    if (dispatch == nullptr) {
        m_error = m_module.Error();
        return;
    }
    using kel::DrvCode;
    // The exchange runs in a fixed order: capabilities first, then the driver's entries are
    // fetched, then the recording callbacks are handed in.
    m_capabilities = kel::queryCapabilities(dispatch);
    m_initialize = kel::fetch<DrvCode::Initialize>(dispatch);
    m_start = kel::fetch<DrvCode::Start>(dispatch);
    m_stop = kel::fetch<DrvCode::Stop>(dispatch);
    m_setParm = kel::fetch<DrvCode::SetParm>(dispatch);
    m_releaseAll = kel::fetch<DrvCode::ReleaseAll>(dispatch);
    m_talk = kel::fetch<DrvCode::Talk>(dispatch);
    m_hasEquip = kel::fetch<DrvCode::HasEquip>(dispatch);
    kel::handIn<DrvCode::UpdateEquipYC>(dispatch, &Recorder::UpdateEquipYC);
    kel::handIn<DrvCode::UpdateEquipYX>(dispatch, &Recorder::UpdateEquipYX);
    kel::handIn<DrvCode::UpdateEquipStatus>(dispatch, &Recorder::UpdateEquipStatus);
    kel::handIn<DrvCode::UpdateEquipEvent>(dispatch, &Recorder::UpdateEquipEvent);
    kel::handIn<DrvCode::ProcExEquipEvent>(dispatch, &Recorder::ProcExEquipEvent);
    kel::handIn<DrvCode::UpSetParam>(dispatch, &Recorder::UpSetParam);
    // Set only after the whole exchange has run, so loaded() is never true for a half-exchanged
    // module.
    m_dispatch = dispatch;
}

int DriverHost::initialize(unsigned sta, bool withMessages)
{
    CMsgRtn msgs;
    // With withMessages false the driver gets a null message object, which exercises its own null
    // check; m_lastMessages then comes from an object nothing was passed to.
    int rc = m_initialize(sta, withMessages ? &msgs : nullptr);
    m_lastMessages = MsgTexts(msgs);
    return rc;
}

int DriverHost::start()
{
    CMsgRtn msgs;
    int rc = m_start(&msgs);
    m_lastMessages = MsgTexts(msgs);
    return rc;
}

int DriverHost::stop()
{
    return m_stop();
}

int DriverHost::releaseAll()
{
    return m_releaseAll();
}

bool DriverHost::hasEquip(unsigned equip)
{
    return m_hasEquip(equip);
}

CommandResult DriverHost::setParm(unsigned equip, const char* main, const char* minor,
                                  const char* value)
{
    CMsgRtn msgs;
    CommandResult out;
    // Messages are returned with the result and do not replace m_lastMessages, which only
    // initialize and start update.
    out.result = m_setParm(equip, main, minor, value, &msgs);
    out.messages = MsgTexts(msgs);
    return out;
}

int DriverHost::talk(unsigned equip, const std::string& json, kel::TalkReply reply,
                     kel::TalkFail fail)
{
    if (m_talk == nullptr)
        return -2;
    return m_talk(equip, json.c_str(), std::move(reply), std::move(fail));
}

}  // namespace kel::test
