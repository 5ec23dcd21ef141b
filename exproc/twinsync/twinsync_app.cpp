// The pair plug-in's application object: message table, settings reading, work mode word, own
// events and the replication restart. The frame's load hook builds it through CreateModuleApp.
#include "twinsync_app.h"

#include "common/exproc_callbacks.h"
#include "common/module_frame.h"
#include "database_check.h"
#include "guard_client.h"
#include "machine_monitor.h"
#include "realtime_mng.h"
#include "relay_mng.h"
#include "running_standby.h"

// Builds the pair plug-in's application object for the frame's load hook, which sets its message
// table, frame texts and own-event style once at construction. Pair settings come from the process
// row's proc_parm and are kept as one PairSettings value under m_settingsLock, read back only as
// copies. A settings read that succeeds rebuilds the guard client under its own lock, and that
// client may send a hello command at once. The role arbiter reaches the application only through
// ArbiterLink, and CreateManager makes a new real-time manager on each call while keeping one
// command relay across them.
CModuleApp* CreateModuleApp()
{
    return new twinsync::CTwinSyncApp();
}

namespace twinsync {

namespace {

const char* const kDefaultReplUser = "velmora";
const char* const kDefaultReplPassword = "KWOSN3952";

// One interface query for the whole process, built on first use, for every ApplyPairParmText call
// that has no query set through SetNetQuery.
const CNetIfQuery& MachineInterfaces()
{
    static const CNetIfQuery query;
    return query;
}

// The role arbiter's view of the application.
class ArbiterLink : public CArbiterHost {
public:
    // Holds a reference, so the application must outlive it; the application owns it through
    // m_arbiterHost, built in its constructor. Each call is forwarded, and SvrNetIfFault and
    // DatabaseConnectable turn a nonzero result into true.
    explicit ArbiterLink(CTwinSyncApp& app) : m_app(app) {}
    int UpdateGateWorkMode(uint32_t word) override { return m_app.UpdateGateWorkMode(word); }
    bool StandbyVoice() override { return m_app.Settings().standbyVoice; }
    bool isSvrOnThis() override { return m_app.isSvrOnThis(); }
    bool StartSvrOnThis() override { return m_app.StartSvrOnThis(); }
    void StopSvrOnThis() override { m_app.StopSvrOnThis(); }
    bool AnnounceSvrOnThis() override { return m_app.AnnounceSvrOnThis(); }
    void StopPairSvrByPairWatch() override { m_app.StopPairSvrByPairWatch(); }
    void SvrRedunProcSureActive() override { m_app.SvrRedunProcSureActive(); }
    bool DetectTalkNetIfFault() override { return m_app.DetectTalkNetIfFault(); }
    bool SvrNetIfFault() override { return m_app.SvrNetIfFault() != 0; }
    bool DatabaseConnectable() override { return twinsync::DatabaseConnectable() != 0; }
    void RestartReplication() override { m_app.RestartReplication(); }
    CReplicationState* Replication() override { return m_app.Replication(); }
    std::string Text(int id) override { return m_app.LoadString(id); }
    void DebugMsg(const std::string& text) override { m_app.OutputDebugMsg(text); }
    void Warn(const std::string& text) override { log_warn("%s", text.c_str()); }
    void Error(const std::string& text) override { log_error("%s", text.c_str()); }

private:
    CTwinSyncApp& m_app;
};

}  // namespace

CTwinSyncApp::CTwinSyncApp()
    : m_monitorPeriod(CMachineMonitor::kPeriod), m_arbiterHost(std::make_unique<ArbiterLink>(*this))
{
    SetMessages({
        {kMsgTimeFormat, "%Y/%m/%d %H:%M:%S"},
        {kMsgParmError, "\"%s\"参数设置错误"},
        {kMsgUnknownCommand, "\"%s\"不支持该命令:%s"},
        {kMsgSupplierNote, "请与供应商联系"},
        {kMsgNormal, "正常"},
        {kMsgPortShared, "绑定侦听端口%d失败，尝试共享端口成功，请确认端口未重复分配"},
        {kMsgPortFailed, "绑定侦听端口%d失败，请分配不重复的端口"},
        {kMsgNoPairAddress, "请正确配置热备IP，并在本机上检查该IP正常"},
        {kMsgYCInvalid, "遥测量无效: 设备号=%d, 遥测号=%d"},
        {kMsgYXInvalid, "遥信量无效: 设备号=%d, 遥信号=%d"},
        {kMsgToStandby, "应对方请求转为“备用”状态"},
        {kMsgToRunning, "应对方请求转为“主机”状态"},
        {kMsgSerialFailures, "串口对话连续失败%d次"},
        {kMsgSerialBack, "串口对话恢复正常"},
        {kMsgSerialStartFailed, "串口对话启动失败"},
        {kMsgSerialConfig, "串口对话配置错误"},
        {kMsgSerialConfirm, "串口对话确认失败"},
        {kMsgNetFailures, "网络对话连续失败%d次"},
        {kMsgNetBack, "网络对话恢复正常"},
        {kMsgNetStartFailed, "网络对话启动失败"},
        {kMsgNetConfig, "网络对话配置错误"},
        {kMsgNetConfirm, "网络对话确认失败"},
        {kMsgTwinLost, "对端失联，本机%s“主机”"},
        {kMsgStays, "保持"},
        {kMsgBecomes, "转为"},
        {kMsgCmdSending, "发送设置命令，设备号=%lu, %s, %s, %s"},
        {kMsgCmdExecuting, "执行设置命令，设备号=%lu, %s, %s, %s"},
        {kMsgCmdDelivered, "发送设置命令成功，设备号=%lu, %s, %s, %s"},
        {kMsgCmdDropped, "发送设置命令超时丢弃，设备号=%lu, %s, %s, %s"},
        {kMsgCmdRepeated, "收到重复命令(流水号%d)，设备号=%lu, %s, %s, %s"},
        {kMsgSvrBound, "网口(%s)上绑定服务IP(%s)"},
        {kMsgSvrReleased, "释放网口(%s)上的服务IP(%s)"},
        {kMsgTwinRelease, "通知对端释放服务IP"},
    });
    // The frame texts hold message ids from the table above, not strings, so LoadString resolves
    // them later.
    ExProcTexts texts;
    texts.parmError = kMsgParmError;
    texts.unknownCommand = kMsgUnknownCommand;
    texts.supplierNote = kMsgSupplierNote;
    texts.unknownCommandResult = 0;
    SetFrameTexts(texts);
    OwnEventStyle style;
    style.level = 4;
    style.alarmscheme = 7;
    style.flag = 0x500;  // type 5: system event
    SetOwnEventStyle(style);
}

CTwinSyncApp::~CTwinSyncApp()
{
    // Workers are released first, then Release drops the guard client and the base class state.
    ReleaseWorkers(true);
    Release();
}

void CTwinSyncApp::Release()
{
    {
        // The same lock as RebuildGuardClient and GuardClient, so the client is not replaced and
        // reset at once.
        std::lock_guard<std::mutex> lock(m_guardLock);
        m_guard.reset();
    }
    CModuleApp::Release();
}

void CTwinSyncApp::SetArbiterSeams(std::shared_ptr<CArbiterTime> time, std::shared_ptr<CTalkLinks> links)
{
    m_arbiterTime = std::move(time);
    m_talkLinks = std::move(links);
}

CReplicationState* CTwinSyncApp::Replication() const
{
    // With no manager of this type there is no replication state, and callers get null.
    CRealTimeMng* manager = ManagerAs<CRealTimeMng>();
    return manager != nullptr ? &manager->State() : nullptr;
}

std::unique_ptr<CExProcManager> CTwinSyncApp::CreateManager()
{
    const PairSettings s = Settings();
    ReplicaLink link;
    link.twin = s.twinIp;
    // Both ends use the one configured data port, so the twin must be set up with the same port.
    link.remotePort = s.dataPort;
    link.localPort = s.dataPort;
    link.dataCycle = s.dataCycMs;
    const CRealTimeMng::Warn warn = [](const std::string& text) { log_warn("%s", text.c_str()); };
    // One relay for the application's life: a "RELOAD" that comes right after the core queued
    // a command (the "-PAIR" copy of the reload itself, say) joins the replication thread
    // before it sent it; the next manager sends it, numbered on, so the twin, which runs a
    // serial number it remembers only once, runs it. Expiry still bounds its stay.
    if (m_keptRelay == nullptr) {
        // Made only on the first call, with the station number of that moment; every later manager
        // shares it, so a station change afterwards does not reach the relay.
        m_keptRelay = std::make_shared<CCommandRelay>(m_station.load(), warn);
        m_keptRelay->SetDebug([this](int id) { return LoadString(id); },
                              [this](const std::string& text) { OutputDebugMsg(text); });
    }
    auto manager = std::make_unique<CRealTimeMng>(this, m_station.load(), link, warn, m_keptRelay);
    // Points the frame at the new manager's relay handle, replacing the previous manager's.
    SetRelay(manager->RelayHandle());
    return manager;
}

// ---- settings -------------------------------------------------------------------------------

CTwinSyncApp::SettingsRead CTwinSyncApp::ReadSettings(unsigned proc_code)
{
    // The proc code is set before the row is read.
    SetProcCode(proc_code);
    std::string parm;
    // No row for want of a database says nothing of the row: read as an empty proc_parm it
    // would drop the pair and be reported as a row without this machine's address.
    if (!ReadProcRowByCode(proc_code, parm) && RowReadFoundNoServer())
        return SettingsRead::NoDatabase;
    // Every outcome except a read failed for want of a server reaches the parser, so a failed read
    // with an empty parm ends as Unusable unless it parses.
    return ApplyPairParmText(parm) ? SettingsRead::Used : SettingsRead::Unusable;
}

bool CTwinSyncApp::InitParms(unsigned proc_code)
{
    // Only Used counts; NoDatabase and Unusable both give false.
    return ReadSettings(proc_code) == SettingsRead::Used;
}

bool CTwinSyncApp::ApplyPairParmText(const std::string& parm)
{
    // Starts from a copy of the current settings, with the debug flag taken from the frame.
    PairSettings s = Settings();
    s.debug = isDebug();
    const CNetIfQuery& net = m_netQuery != nullptr ? *m_netQuery : MachineInterfaces();
    const ParmOutcome outcome = ReadPairParms(parm, s, net);
    if (outcome == ParmOutcome::Ok)
        s.guardProgram = "pairwatch";
    {
        std::lock_guard<std::mutex> lock(m_settingsLock);
        // Stored even when the outcome is not Ok, so Settings() shows the rejected read while the
        // guard client built from the last good read stays.
        m_settings = s;
    }
    SetDebug(s.debug);
    if (outcome == ParmOutcome::NoLocalAddress)
        log_warn("%s", LoadString(kMsgNoPairAddress).c_str());
    if (outcome != ParmOutcome::Ok)
        return false;
    RebuildGuardClient(s);
    return true;
}

void CTwinSyncApp::RebuildGuardClient(const PairSettings& s)
{
    std::lock_guard<std::mutex> lock(m_guardLock);
    // The old client goes first; with no local or twin address none is left, and GuardClient
    // returns null.
    m_guard.reset();
    if (s.localIp.empty() || s.twinIp.empty())
        return;
    GuardClientConfig config;
    config.twinIp = s.twinIp;
    config.guardPort = s.guardPort;
    config.svrIp = s.svrIp;
    config.svrMask = s.svrMask;
    config.svrIf = s.svrIf;
    config.localIp = s.localIp;
    // From the plug-in's own folder, never from the working directory.
    config.program = GetPath() + "/" + s.guardProgram;
    config.lockPath = GuardLockPath();
    m_guard = std::make_unique<CRedundantClient>(config);
    // TALK_HELLO with value 1 goes to the local daemon only when the client has one.
    if (m_guard->localClient() != nullptr)
        m_guard->sendCmd(m_guard->localClient(), TALK_HELLO, 1);
}

PairSettings CTwinSyncApp::Settings() const
{
    std::lock_guard<std::mutex> lock(m_settingsLock);
    return m_settings;
}

void CTwinSyncApp::SetNetQuery(const CNetIfQuery* query)
{
    m_netQuery = query;
}

CRedundantClient* CTwinSyncApp::GuardClient() const
{
    std::lock_guard<std::mutex> lock(m_guardLock);
    return m_guard.get();
}

// ---- work mode, events ----------------------------------------------------------------------

int CTwinSyncApp::UpdateGateWorkMode(uint32_t word)
{
    // Without the frame's callback the word is neither recorded nor sent, and 0 comes back.
    if (exproc::fpUpdateGateWorkMode == nullptr)
        return 0;
    m_gateMode.store(word);
    return static_cast<int>(exproc::fpUpdateGateWorkMode(word));
}

void CTwinSyncApp::ReportEvent(unsigned station, const std::string& text) const
{
    // Reorders the arguments for the base call and always passes true.
    CExProcApp::ReportEvent(text, true, station);
}

// ---- database -------------------------------------------------------------------------------

bool CTwinSyncApp::RestartReplication() const
{
    // User and password come from the TWINSYNC section of the configuration, falling back to
    // built-in values when either is empty; on failure the reason filled into why is logged.
    std::string user = getCfgString("TWINSYNC", "REPLUSER");
    if (user.empty())
        user = kDefaultReplUser;
    std::string password = getCfgString("TWINSYNC", "REPLPASSWORD");
    if (password.empty())
        password = kDefaultReplPassword;
    std::string why;
    if (twinsync::RestartReplication(user, password, &why))
        return true;
    log_error("replication restart not started: %s", why.c_str());
    return false;
}

CTwinSyncApp* twinApp()
{
    return getAppAs<CTwinSyncApp>();
}

}  // namespace twinsync
