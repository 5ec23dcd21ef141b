// CAlarmProcApp: the alarm plug-in's application object over the common module frame
// (module name, logger front, pool client, INI document from KEL_CFG), with its settings
// (alarm_settings.h) read from its alarmproc row, its message catalogue (alarm_messages.cpp),
// the debug trace, the system-SMS checks, and what one instance leaves to the next
// (alarm_carry.h). The exports that drive it are in alarm_entry.cpp; the work behind them is
// the alarm manager's (alarm_mng.h).
// Threads: settings are written while the alarm thread does not run, except the debug flag
// (atomic); the catalogue is filled at load and only read; the carry is used on the entry
// thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "alarm_settings.h"
#include "common/message_catalogue.h"
#include "common/module_app.h"
#include "common/string_util.h"

namespace sql {
class PreparedStatement;
}  // namespace sql

namespace alertdial {

// Numbers of the catalogue's texts that the plug-in formats by name.
enum AlarmMsg : int {
    kMsgInitParmsFailed = 101,
    kMsgAlarmSucceeded = 102,   // "报警成功", the comment of a sent alarm's record
    kMsgAlarmFailed = 103,      // "报警失败"
    kMsgNoLinkObject = 104,
    kMsgLinkNotStarted = 105,
    kMsgLinkFailed = 106,
    kMsgLinkRestored = 107,
    kMsgLinkBroken = 108,
    kMsgSending = 109,          // "正在发送短信报警%s" (item description)
    kMsgSendingPart = 110,      // "正在发送分段:%s" (the part)
    kMsgEightFailures = 111,    // "短信报警连续8次失败，请检查！"
    kMsgSendFailed = 112,       // "%s失败%s" (proc_name, item description)
    kMsgSendSucceeded = 113,    // "%s成功%s"
    kMsgNoDevice = 114,         // "%s未检测到设备…" (proc_name)
    kMsgDeviceBack = 115,       // "%s设备已正常连接"
    kMsgWeakSignal = 116,       // (proc_name, strength)
    kMsgSignalBack = 117,       // (proc_name, strength)
    kMsgUnreadable = 118,       // "短信格式不可识别，文件名：%s" (dump file)
    kMsgNoOk = 119,             // "命令\"%s\"应回复\"...OK\"" (the command)
    kMsgSystemStatus = 120,     // "系统状态", the name that asks for the open events
    kMsgAnswered = 121,         // "回应短信(%s)：%s=%s" (sender, name, value)
    kMsgAnswerFailed = 122,     // "回应短信(%s),发送失败：%s=%s"
    kMsgUnknownFrom = 123,      // "未知变量(%s)：%s" (sender, text)
    kMsgUnknownName = 124,      // "未知变量：%s" (name), the reply
    kMsgDiscarded = 125,        // "收到无效短信(%s)：%s；短信丢弃" (sender, text)
    kMsgRequestAnswered = 126,  // "回应短信(%s)：%s；内容：%s" (sender, request, reply)
    kMsgRequestFailed = 127,    // "回应短信(%s)：%s；发送失败；内容：%s"
    kMsgInvalidTask = 129,      // "无效短信：%s" (a request line's task)
    kMsgForwarded = 130,        // "监控系统转发消息(来源：%s)，内容：%s" (sender, text)
    kMsgUndecodable = 131,      // "包含非法字符，解码失败"
    kMsgWapMessage = 132,       // "收到WAP格式短信，丢弃"
    kMsgNoContent = 133,        // "短信无问询内容(%s)" (sender)
    kMsgCommandDone = 134,      // "命令执行成功：%s" (text)
    kMsgCommandRefused = 135,   // "无权限执行，短信未处理：%s" (text)
    kMsgCommandInvalid = 136,   // "命令无效，短信未处理：%s" (text)
    kMsgNoRight = 137,          // "无权限执行，短信未处理(%s)：%s" (sender, text)
    kMsgCommFault = 138,        // "通讯故障"; 139 to 142 the alarm levels 3 to 6 (and 7)
    kMsgAlarmLevel3 = 139,
    kMsgGuardOff = 143,         // "撤防状态"
    kMsgWorkingNormally = 144,  // "工作正常"
    kMsgUnknownValue = 145,     // "未知"
    kMsgAbsent = 146,           // "不存在"
    kMsgExecuted = 147,         // "执行命令：%s=%s" (task, value)
    kMsgAlarmCount = 148,       // "报警总数%d件"
    kMsgQueued = 149,           // "加入短信告警序列：“%s”" (event text)
    kMsgNobodyMatched = 150,    // "未匹配到短信接收人：“%s”"
    kMsgBalanceUnreadable = 151,  // "余额提取格式有误：“%s”" (the filter)
    kMsgBalanceLow = 152,         // "目前短信余额：%s，已小于设定下限(%d)，请尽快缴费"
};

// The catalogue itself (alarm_messages.cpp), for code that has no application object at hand.
const MessageTable& AlarmMessages();

class CAlarmCarry;

// How a reading of the instance's alarmproc row went.
enum class RowRead {
    Read,        // applied
    NoRow,       // the database holds no such row
    NoDatabase,  // no connection, or the server went away during the query: worth another try
    Failed,      // no pool client, or the query failed for its own sake (logged)
};

// The row's values as read, before they are applied.
struct AlarmRow {
    std::string name;
    unsigned code = 0;
    std::string parm;
};

class CAlarmProcApp : public CModuleApp {
public:
    CAlarmProcApp();
    ~CAlarmProcApp() override;

    // What the last instance left to the next one (queued SMS, waiting alarms, the roster);
    // it lives as long as the module.
    CAlarmCarry& Carry() { return *m_carry; }

    AlarmSettings& Settings() { return m_settings; }
    const AlarmSettings& Settings() const { return m_settings; }
    const std::string& GetProcName() const { return m_settings.procName; }
    unsigned GetProcCode() const { return m_settings.procCode; }

    // Read the alarmproc row and apply its proc_parm: by this module's file name (the first
    // row in proc_code order), or by proc_code, the row of this very instance (a second
    // instance runs from a copy of the module whose file name matches no row). No pool
    // client, no connection, no row, an error or a proc_parm that is no JSON object keep
    // the settings as they are.
    RowRead InitParms();
    RowRead InitParmsByCode(unsigned procCode);
    // The reading alone (by proc_code, or by module name without one), and applying what it
    // read: the reading made once the database answers again (alarm_entry.cpp) reads first
    // and stops the instance only for a row it has.
    RowRead FetchRow(const unsigned* procCode, AlarmRow& row);
    void ApplyRow(const AlarmRow& row);

    // The catalogue's text of id, "" for an id it does not hold; the text used as the printf
    // format of the arguments (only the catalogue's own texts are ever formats).
    std::string LoadString(int id) const;
    std::string Format(int id, ...) const;

    bool Debugging() const { return m_settings.debug; }
    void SetDebug(bool on) { m_settings.debug = on; }
    // With debug on, writes a non-empty text as it stands at debug level.
    void OutputDebugMsg(const std::string& text) const;

    // The trimmed number equals a listed service number (never with an empty list).
    bool BeSysSMSSrc(const std::string& number) const;
    // The filter finds a match in text (ECMAScript search); a filter that is no valid
    // expression is looked for as plain text; an empty filter passes every text.
    bool BeSysSMSForward(const std::string& text) const;

protected:
    // The warning "Open config file failed", without the path.
    void LogIniLoadFailure(const std::string& path) const override;

private:
    RowRead ReadRow(const char* query, const std::function<void(sql::PreparedStatement&)>& bind, AlarmRow& row);

    AlarmSettings m_settings;
    std::unique_ptr<CAlarmCarry> m_carry;
};

// The module's application object (getApp() as CAlarmProcApp); null outside its lifetime.
CAlarmProcApp* getAlarmApp();

}  // namespace alertdial
