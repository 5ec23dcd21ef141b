// The remote-station driver's application object and its message table.
#include "farstation_app.h"

#include <cstdarg>

#include "common/message_catalogue.h"

namespace farstation {
namespace {

// A function-local static, built once on the first call; C++ makes that first construction
// thread-safe, and CreateModuleApp calls it before other module threads exist.
const MessageTable& Messages()
{
    // Keyed by the FarStationMsg ids; the %s and %d conversions fix the argument types and order a
    // caller of Format or FormatMsg must pass, such as a C string then two ints for the YC and YX
    // count texts.
    static const MessageTable table = {
        {kMsgChannelStartFailed, "%s未能正常启动"},
        {kMsgTimeFormat, "%Y/%m/%d %H:%M:%S"},
        {kMsgNoSuchEquip, "控制命令错误，设备%d不存在"},
        {kMsgLinkLost, "\"%s\"通讯中断"},
        {kMsgLinkRestored, "\"%s\"通讯恢复"},
        {kMsgCfgDiffers, "\"%s\"远程站配置与本站配置有差异"},
        {kMsgEquipCountDiffers, "\"%s\"远程站设备数与本站不一致，本站设备数%d，远程站设备数%d"},
        {kMsgYCCountDiffers, "\"%s\"远程站遥测数%d不等于本站配置的遥测数%d"},
        {kMsgYXCountDiffers, "\"%s\"远程站遥信数%d不等于本站配置的遥信数%d"},
        {kMsgEquipNoDiffers, "\"%s\"远程站设备号有与本站不一致"},
        {kMsgCfgRequested, "请求\"%s\"远程站配置..."},
        {kMsgCfgStoring, "获得\"%s\"远程站配置并入库..."},
        {kMsgSizeLimit, "%d远程站设备数%d，遥测数%d，遥信数%d超出配置限制"},
        {kMsgCfgUploaded, "\"%s\"配置已同步上载更新"},
        {kMsgCfgDownloaded, "\"%s\"配置已同步下载更新"},
        {kMsgCfgUploadFailed, "\"%s\"配置同步上载更新失败"},
        {kMsgTalkFailed, "与\"%s\"远程站对话(%s)失败"},
        {kMsgEquipUploadFailed, "\"%s\"远程站，设备号%s，设备名%s，上载更新失败"},
        {kMsgEquipsUpdated, "\"%s\"远程站，更新成功设备数%d(设备总数%d)"},
        {kMsgClockSynFailed, "\"%s\"远程站时钟同步失败"},
        {kMsgClockSynDone, "\"%s\"远程站时钟同步完成(%s)"},
        {kMsgRelayStartFailed, "网络服务启动失败，可能是端口（%d）配置有误"},
        {kMsgRelayStarted, "启动WEB服务(%d)"},
        {kMsgConfirmMatched, "\"%s\"确认\"%s\"，其时间%s匹配本站%s"},
        {kMsgConfirmUnmatched, "\"%s\"确认\"%s\"，%d秒内无相关待确认事件"},
    };
    return table;
}

}  // namespace

CFarStationApp::CFarStationApp() = default;

CFarStationApp::~CFarStationApp() = default;

std::string CFarStationApp::LoadString(int id) const
{
    return CatalogueText(Messages(), id);
}

// The variadic list starts after id and is handed to CatalogueFormat as a va_list; va_end runs
// before the text is returned.
std::string CFarStationApp::Format(int id, ...) const
{
    va_list args;
    va_start(args, id);
    std::string text = CatalogueFormat(Messages(), id, args);
    va_end(args);
    return text;
}

CFarStationApp* farstationApp()
{
    // Null when getApp() gives null or an application object of another class.
    return dynamic_cast<CFarStationApp*>(getApp());
}

std::string LoadMsg(int id)
{
    // Reads the same table as CFarStationApp::LoadString, so the text needs no application object.
    return CatalogueText(Messages(), id);
}

std::string FormatMsg(int id, ...)
{
    va_list args;
    va_start(args, id);
    std::string text = CatalogueFormat(Messages(), id, args);
    va_end(args);
    return text;
}

}  // namespace farstation

// The frame's load hook builds this module's object through this function.
CModuleApp* CreateModuleApp()
{
    // Filled here, before any other thread of the module exists.
    farstation::Messages();
    // Returned through its CModuleApp base to the frame's load hook.
    return new farstation::CFarStationApp();
}
