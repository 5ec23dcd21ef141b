// The web plug-in's application object: message table, proc_parm keys and the manager it
// creates. The frame's load hook builds it through CreateModuleApp below.
#include "webface_app.h"

#include <json/value.h>

#include "common/log_front.h"
#include "real_time_mng.h"

// The frame's load hook builds this module's object through this function.
CModuleApp* CreateModuleApp()
{
    return new webface::CWebFaceApp();
}

namespace webface {

CWebFaceApp::CWebFaceApp()
{
    // Each id maps to a format text, and the placeholders must match the arguments that the enum's
    // comments list: kMsgServerStarted, for example, takes the port as its one %d.
    SetMessages({
        {kMsgTimeFormat, "%Y/%m/%d %H:%M:%S"},
        {kMsgServerFailed, "启动失败，可能是服务端口（%d）配置有误"},
        {kMsgServerStarted, "启动WEB服务(%d)"},
        {kMsgSupplierNote, "请与供应商联系"},
        {kMsgParmError, "\"%s\"参数设置错误"},
        {kMsgUnknownCommand, "\"%s\"不支持该命令:%s"},
        {kMsgNoServiceState, "获取服务状态接口未初始化"},
        {kMsgServiceStateTooLong, "获取服务状态字节数%d，大于设定缓冲区%d，该信息丢弃"},
        {kMsgLogin, "\"%s\"登录系统，源自:%s"},
        {kMsgLogout, "\"%s\"注销登录"},
        {kMsgPowerOff, "\"%s\"关闭主机"},
        {kMsgReboot, "\"%s\"重启主机"},
        {kMsgLoginFlood, "\"%s\"自\"%s\"频繁尝试登录"},
        {kMsgCpuLoad, "CPU负载过高(%.1f%%)"},
        {kMsgMemoryLow, "可用内存不足(%.1f%%)"},
        {kMsgDiskLow, "硬盘空间不足(%.1f%%)"},
        {kMsgLoadFailed, "%s加载未成功"},
        {kMsgSymbolFailed, "%s加载接口函数失败"},
        {kMsgCurveSecond, "获取历史数据，%s的第%d个测点的秒数异常，其指为:%d"},
    });
    // These point the generic frame at this module's own parameter-error, unknown-command and
    // supplier-note messages, and an unknown command is answered with -1.
    ExProcTexts texts;
    texts.parmError = kMsgParmError;
    texts.unknownCommand = kMsgUnknownCommand;
    texts.supplierNote = kMsgSupplierNote;
    texts.unknownCommandResult = -1;
    SetFrameTexts(texts);
    // Events the module raises itself carry level 4 and alarm scheme 15.
    OwnEventStyle style;
    style.level = 4;
    style.alarmscheme = 15;
    SetOwnEventStyle(style);
}

void CWebFaceApp::ApplyParms(const Json::Value& parms)
{
    // The base class reads "debug" first.
    CExProcApp::ApplyParms(parms);  // "debug"
    // Each key starts from the field's current value, so a missing or mistyped key leaves the
    // field as it was.
    uint32_t port = m_servicePort.load();
    if (ReadUnsignedKey(parms, "serviceport", port))
        m_servicePort.store(static_cast<uint16_t>(port));
    uint32_t cyc = m_cycMs.load();
    // A value below kMinCycMs is raised to it, so "cyc": 200 stores 500.
    if (ReadUnsignedKey(parms, "cyc", cyc, kMinCycMs))
        m_cycMs.store(cyc);
    uint32_t maint = m_maintSynCycSec.load();
    if (ReadUnsignedKey(parms, "maint_syncyc", maint, kMinMaintSynCycSec))
        m_maintSynCycSec.store(maint);
}

std::unique_ptr<CExProcManager> CWebFaceApp::CreateManager()
{
    // The manager receives this application object by reference.
    return std::make_unique<CRealTimeMng>(*this);
}

CWebFaceApp* webApp()
{
    return getAppAs<CWebFaceApp>();
}

void LogWebWarning(const std::string& text)
{
    CWebFaceApp* app = webApp();
    // Both checks are needed because webApp() is null outside the module's lifetime, so the
    // warning is dropped without a logger.
    if (app != nullptr && app->getLog() != nullptr)
        app->getLog()->logText(KEL_LOG_WARN, text);
}

}  // namespace webface
