// The core's message catalogue: the table of numbered texts and its readers. The table is a
// sorted constant array (no static initialiser), so a lookup works from the first moment the
// library is mapped, also inside the load hook, and from any thread without a lock.
// The texts are part of the system's output (events shown to operators, SMS, logs): they are
// kept byte for byte, and numbers that are absent here have no text.
#include "corehub/catalogue.h"

#include <algorithm>
#include <iterator>

#include "common/string_util.h"

namespace {

struct CatalogueEntry {
    int id;
    const char* text;
};

// In ascending number order (checked below), so a lookup is a binary search.
constexpr CatalogueEntry kCatalogue[] = {
    {103, "%Y/%m/%d %H:%M:%S"},  // time format used when times are turned into text for CRC accumulation and event synchronisation
    {111, "重载系统配置..."},  // reloading the system configuration
    {112, "重载系统配置完成"},  // system configuration reloaded
    {113, "正常"},  // normal
    {114, "通讯故障"},  // communication failure
    {115, "未知"},  // unknown
    {116, "一般报警"},  // general alarm
    {117, "重要报警"},  // important alarm
    {118, "严重报警"},  // serious alarm
    {119, "灾难报警"},  // disaster alarm
    {120, "%s 监控站%s"},  // monitoring station
    {122, "%s加载未成功"},  // a named module failed to load
    {123, "启动监控"},  // monitoring started
    {124, "启动监控(%s)"},  // monitoring started, with a qualifier
    {125, "退出监控"},  // monitoring ended
    {126, "退出监控(%s)"},  // monitoring ended, with a qualifier
    {127, "联动"},  // linkage
    {128, "%s设防"},  // guard on
    {129, "%s撤防"},  // guard off
    {130, "%s取消正在进行的所有报警"},  // someone cancelled all running alarms
    {131, "双机热备串口通讯失败"},  // pair serial talk link failed
    {132, "双机热备串口通讯恢复"},  // pair serial talk link restored
    {133, "双机热备网络通讯失败"},  // pair network talk link failed
    {134, "双机热备网络通讯恢复"},  // pair network talk link restored
    {135, "双机热备系统数据库联结失败"},  // pair database connection failed
    {136, "双机热备系统数据库联结恢复"},  // pair database connection restored
    {137, "请检查"},  // please check
    {138, "%s连接成功"},  // connected
    {139, "%s断开连接"},  // disconnected
    {140, "%s在%d秒内未成功"},  // did not succeed within a number of seconds
    {141, "恢复正常"},  // back to normal
    {142, "，当前值："},  // current value (a suffix)
    {143, "%s  %s不确知(%.1f)，请关注"},  // a point's value is uncertain (number)
    {144, "再次报警：%s"},  // repeated alarm
    {145, "%s  %s不确知(%s)，请关注"},  // a point's value is uncertain (text)
    {146, "故障"},  // fault
    {147, "通讯状态改变"},  // communication state changed
    {148, "测点可信状态改变"},  // point reliability changed
    {149, "历史数据记录负载过大，可能会引起数据丢失，设定记录周期%d秒，实际用时%d秒"},  // history recording overloaded: configured period and time taken
    {150, "历史数据记录数据表cur_rec打开失败"},  // history table cur_rec failed to open
    {151, "历史数据记录负载过大，可能引起数据丢失，历时%d秒尚未完成%d项的导入，请建立索引并提高数据库服务器性能"},  // history import overloaded: seconds and items left
    {152, "最大最小数据记录负载过大，可能引起数据丢失，历时%d秒尚未完成%d项的导入，请建立索引并提高数据库服务器性能"},  // daily minimum/maximum import overloaded: seconds and items left
    {153, "\"%s\"有模拟量不可信"},  // an equipment has unreliable analog points
    {154, "%s遥测刷新，遥测数不一致，主框架遥测数%d，刷新遥测数%d"},  // YC count differs between model and refresh
    {155, "%s遥信刷新，遥信数不一致，主框架遥信数%d，刷新遥信数%d"},  // YX count differs between model and refresh
    {156, "历史数据记录数据表cur_rec打开成功"},  // history table cur_rec opened
    {157, "双机热备发送数据超时"},  // pair sending timed out
    {158, "双机热备发送数据恢复"},  // pair sending restored
    {159, "双机热备接收数据超时"},  // pair receiving timed out
    {160, "双机热备接收数据恢复"},  // pair receiving restored
    {161, "%s远程注销登录"},  // a user was logged out remotely
    {162, "数据库中的站点号（%d）与配置文件的设置（%d）不一致"},  // station number of the database differs from the configured one
    {163, "管理员组"},  // administrators group
    {165, "%s加载接口函数失败"},  // a named module lacks an interface function
    {166, "%s表达式%s错误：%s"},  // expression error
    {167, "值无效"},  // value not valid
    {168, "设备%d遥测%d设置命令的值表达式'%s'错误：%s"},  // YC command value expression error
    {169, "设备%d遥信%d控制命令的值表达式'%s'错误：%s"},  // YX command value expression error
    {170, "设备%d控制命令的值表达式'%s'错误：%s"},  // equipment command value expression error
    {171, "控制命令'%s'中引用的测点'%s'不存在"},  // a command refers to a point that does not exist
    {172, "控制命令中引用的测点状态未知"},  // a command refers to a point whose state is unknown
    {173, "控制命令未授权给\"%s\":  %d, %s, %s, %s"},  // a command is not granted to a user
    {174, "\"%s\"设置%d号设备%d号遥测量，无权限"},  // no right to set a YC point
    {175, "\"%s\"设置%d号设备%d号遥信量，无权限"},  // no right to set a YX point
    {176, "\"%s\"设置%d号设备，无权限"},  // no right to command an equipment
    {177, "大量突发事件，为保护系统稳定，丢弃%d条事件记录"},  // event burst: records dropped
    {178, "数据库连接失败，请检查数据库驱动是否已安装，数据库服务是否已安装并启动，数据库(tivra)是否已安装"},  // database connection failed: check driver, service and database
    {179, "历史数据同步开始，共有%d条历史数据需要同步"},  // history synchronisation started with a count
    {180, "历史数据同步完成"},  // history synchronisation finished
    {182, "加载告警溯源失败"},  // loading the event-spreading cases failed
    {184, "加载告警溯源成功"},  // event-spreading cases loaded
    {185, "命令\"%s\"应同步等级限制，未向子站传播"},  // command not passed to substations because of the synchronisation level
    {186, "命令\"%s\"因本机为备机，未向子站传播"},  // command not passed to substations because this machine is the standby
};

constexpr bool IsAscending()
{
    for (size_t i = 1; i < std::size(kCatalogue); ++i) {
        if (kCatalogue[i - 1].id >= kCatalogue[i].id)
            return false;
    }
    return true;
}
static_assert(IsAscending(), "catalogue numbers must ascend");

}  // namespace

const char* findCatalogueText(int id)
{
    const CatalogueEntry* end = std::end(kCatalogue);
    const CatalogueEntry* at = std::lower_bound(
        std::begin(kCatalogue), end, id,
        [](const CatalogueEntry& entry, int wanted) { return entry.id < wanted; });
    return at != end && at->id == id ? at->text : nullptr;
}

std::string loadString(int id)
{
    const char* text = findCatalogueText(id);
    return text != nullptr ? std::string(text) : std::string();
}

std::string vformatCatalogue(int id, va_list args)
{
    const char* text = findCatalogueText(id);
    if (text == nullptr)
        return std::string();
    // The format is one of the fixed texts above, never outside text.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    return string_vformat(text, args);
#pragma GCC diagnostic pop
}

std::string formatCatalogue(int id, ...)
{
    va_list args;
    va_start(args, id);
    std::string text = vformatCatalogue(id, args);
    va_end(args);
    return text;
}
