// The test host of libalertdial.so (alarm_host.h).
#include "alarm_host.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "common/msg_rtn.h"
#include "common/string_util.h"
#include "core_recorder.h"

namespace alertdial_test {

namespace {

// As the core does: a copy in a fresh folder beside the module (a place that may map code),
// opened and removed at once.
bool OpenCopy(const std::string& source, unsigned procCode, CModuleHandle& module, std::string& error)
{
    // mkdtemp fills in the trailing XXXXXX in place, so pattern then names the new folder, which
    // sits in the module's own directory.
    const std::filesystem::path from(source);
    std::string pattern = from.parent_path().string() + "/.alarm-host-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        error = "no folder for the copy";
        return false;
    }
    // The copy is named after the module file plus the proc_code, so proc_code 2 gives
    // "libalertdial.so.2", the name moduleName later reports.
    const std::string copy = pattern + "/" + from.filename().string() + "." + std::to_string(procCode);
    std::error_code ec;
    // Only copy_file sets ec, so a clear ec after a failure means Open failed and the handle's own
    // error text is used.
    bool opened = std::filesystem::copy_file(source, copy, ec) && module.Open(copy);
    if (!opened)
        error = ec ? ec.message() : module.Error();
    // The file and folder are removed whether or not Open succeeded; an opened module stays loaded
    // after its file is unlinked.
    unlink(copy.c_str());
    rmdir(pattern.c_str());
    return opened;
}

}  // namespace

AlarmHost::AlarmHost(unsigned copyFor, const std::string& path)
{
    const bool opened = copyFor != 0 ? OpenCopy(path, copyFor, m_module, m_error) : m_module.Open(path);
    if (!opened) {
        // OpenCopy writes its own error, while a direct Open leaves m_error empty, so the handle's
        // text fills it in.
        if (m_error.empty())
            m_error = m_module.Error();
        return;
    }
    auto dispatch = m_module.Symbol<DispatchFn>(kel::kSymDispatch);
    if (dispatch == nullptr) {
        m_error = m_module.Error();
        return;
    }
    using kel::AlarmCode;
    // Code 0 is fetched first, then the core functions are handed in, in the order the header
    // gives.
    m_initializeCode0 = kel::fetch<AlarmCode::Initialize>(dispatch);
    kel::handIn<AlarmCode::UpdateEvent>(dispatch, &CoreRecorder::UpdateEvent);
    kel::handIn<AlarmCode::GetEquipStatus_BYTE>(dispatch, &CoreRecorder::GetEquipStatus);
    kel::handIn<AlarmCode::GetYXStatus>(dispatch, &CoreRecorder::GetYXStatus);
    kel::handIn<AlarmCode::GetYCValue>(dispatch, &CoreRecorder::GetYCValue);
    kel::handIn<AlarmCode::SetParam>(dispatch, &CoreRecorder::SetParam);
    kel::handIn<AlarmCode::GetEventPackage>(dispatch, &CoreRecorder::GetEventPackage);
    m_initialize = m_module.Symbol<kel::AlarmExportInitializeFn>(kel::kSymAlarmInitialize);
    m_start = m_module.Symbol<kel::AlarmExportStartFn>(kel::kSymAlarmStart);
    m_stop = m_module.Symbol<kel::AlarmExportStopFn>(kel::kSymAlarmStop);
    m_procEvent = m_module.Symbol<kel::ProcEventFn>(kel::kSymAlarmProcEvent);
    m_setParm = m_module.Symbol<kel::AlarmExportSetParmFn>(kel::kSymAlarmSetParm);
    m_release = m_module.Symbol<kel::AlarmExportReleaseFn>(kel::kSymAlarmRelease);
    if (!m_initialize || !m_start || !m_stop || !m_procEvent || !m_setParm || !m_release) {
        m_error = "an export is missing: " + m_module.Error();
        return;
    }
    // m_dispatch is set only here, so loaded() is true only when the dispatch symbol and all six
    // exports were found.
    m_dispatch = dispatch;
}

AlarmHost::~AlarmHost()
{
    // A stop() without release() does not prevent this second Stop.
    if (loaded() && !m_released) {
        m_stop();
        m_release();
    }
}

std::string AlarmHost::moduleName() const
{
    return std::filesystem::path(m_module.Path()).filename().string();
}

int AlarmHost::initialize(unsigned procCode)
{
    CMsgRtn msgs;
    const int rc = m_initializeCode0(procCode, &msgs);
    // Only calls that pass a message list replace lastMessages; stop and procEvent leave the
    // previous texts.
    m_lastMessages = MsgTexts(msgs);
    return rc;
}

int AlarmHost::initializeByExport()
{
    CMsgRtn msgs;
    const int rc = m_initialize(&msgs);
    m_lastMessages = MsgTexts(msgs);
    return rc;
}

int AlarmHost::start()
{
    CMsgRtn msgs;
    const int rc = m_start(&msgs);
    m_lastMessages = MsgTexts(msgs);
    return rc;
}

int AlarmHost::stop()
{
    return m_stop();
}

int AlarmHost::release()
{
    // The flag is set before the call, so the destructor never releases a second time.
    m_released = true;
    return m_release();
}

int AlarmHost::procEvent(const std::string& json)
{
    // The bytes and their count are passed, not a terminated string.
    return m_procEvent(json.data(), static_cast<unsigned>(json.size()));
}

int AlarmHost::setParm(const std::string& command)
{
    CMsgRtn msgs;
    const int rc = m_setParm(command.c_str(), &msgs);
    m_lastMessages = MsgTexts(msgs);
    return rc;
}

int AlarmHost::setParmAsCore(const std::string& command)
{
    return setParm(str_toupper(command));
}

}  // namespace alertdial_test
