// The simulation driver's application object and its message table. The table carries all
// fourteen texts of the driver family, also those this driver never formats, so that ids keep
// one meaning across the drivers.
#include "mockfeed_app.h"

#include <cstdarg>

#include "common/message_catalogue.h"

namespace {

const MessageTable& Messages()
{
    static const MessageTable table = {
        {kMsgLinkStartFailed, "%s未能正常启动"},
        {kMsgLinkFailedLost, "%s 通讯链路失败，导致%s等设备失联"},
        {kMsgLinkRestored, "%s 通讯链路恢复"},
        {kMsgOpenFailed, "%s 打开失败"},
        {kMsgNoSuchEquip, "控制命令错误，设备%d不存在"},
        {kMsgYCFromBuf, "错误:GetYCFromBuf %s %s"},
        {kMsgYXFromBuf, "错误:GetYXFromBuf %s %s"},
        {kMsgWrongAnswer, "错误应答，字节数%d"},
        {kMsgInvalidAnswer, "应答无效，设备地址%d 命令%s 地址%s"},
        {kMsgAnswerCheck, "应答校验错，设备地址%d 命令%d 地址%.4X"},
        {kMsgAnswerAddrHex, "%s 设备地址%d 命令%d 地址%.4X"},
        {kMsgAnswerAddrText, "%s 设备地址%d 命令%s 地址%s"},
        {kMsgAnswerBytes, "命令%s 应答%d字节"},
        {kMsgNoCommandMemory, "命令%s内存未初始化"},
    };
    return table;
}

}  // namespace

// The frame's load hook builds this module's object through this function.
CModuleApp* CreateModuleApp()
{
    // Filled here, before any other thread of the module exists.
    Messages();
    return new CMockFeedApp();
}

CMockFeedApp::CMockFeedApp() = default;

CMockFeedApp::~CMockFeedApp() = default;

std::string CMockFeedApp::LoadString(int id) const
{
    return CatalogueText(Messages(), id);
}

std::string CMockFeedApp::Format(int id, ...) const
{
    va_list args;
    va_start(args, id);
    std::string text = CatalogueFormat(Messages(), id, args);
    va_end(args);
    return text;
}

CMockFeedApp* mockfeedApp()
{
    return getAppAs<CMockFeedApp>();
}

std::string loadString(int id)
{
    CMockFeedApp* app = mockfeedApp();
    return app != nullptr ? app->LoadString(id) : std::string();
}
