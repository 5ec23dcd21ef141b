// The processor frame's parts that need no module and no database: the exit command run at
// unload (in a child process whose PATH holds only recording stand-ins), the detached start
// itself, texts cut for the message list, the unknown-command answer, and whether a "RELOAD"
// starts the processor (the core's Start and Stop against reloads that fail and load). The
// frame as a loaded module is tested through libwebface.so (exproc/webface/tests/).
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

#include "common/detached_command.h"
#include "common/exproc_app.h"
#include "common/msg_rtn.h"
#include "test_util.h"

namespace {

using namespace std::chrono_literals;

// A stand-in that records its arguments, its session and where its output goes, one line a run.
void WriteStandIn(const TempDir& dir, const std::string& name)
{
    const std::string record = dir.file("record");
    dir.write(name, "#!/bin/sh\n"
                    "args=\"$*\"\n"
                    "read stat < /proc/$$/stat\n"
                    "set -- $stat\n"
                    "out=other; [ /proc/$$/fd/1 -ef /dev/null ] && out=null\n"
                    "echo \"" + name + " $args sid=$6 out=$out\" >> " + record + "\n");
    chmod(dir.file(name).c_str(), 0755);
}

// Lines of the record once it has stopped growing (the stand-in runs detached).
std::string WaitForRecord(const TempDir& dir, int lines)
{
    std::string text;
    for (int i = 0; i < 300; ++i) {
        text = ReadFile(dir.file("record"));
        if (std::count(text.begin(), text.end(), '\n') >= lines)
            break;
        std::this_thread::sleep_for(10ms);
    }
    std::this_thread::sleep_for(200ms);  // a second run would show up by now
    return ReadFile(dir.file("record"));
}

// Deletes an application object holding command in a child whose PATH is only dir.
int UnloadInChild(const TempDir& dir, const std::string& command)
{
    pid_t pid = fork();
    if (pid == 0) {
        setenv("PATH", dir.path().c_str(), 1);
        auto* app = new CExProcApp();
        app->appendExitCmd(command);
        app->Release();  // runs the command and clears it ...
        delete app;      // ... so the destructor's Release runs nothing more
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ExProcFrame, ExitCommandRunsOnceDetachedWithoutAShell)
{
    TempDir dir;
    WriteStandIn(dir, "reboot");
    WriteStandIn(dir, "shutdown");

    ASSERT_EQ(UnloadInChild(dir, "reboot"), 0);
    std::string record = WaitForRecord(dir, 1);
    const std::string sid = " sid=" + std::to_string(getsid(0)) + " ";
    EXPECT_EQ(record.rfind("reboot  sid=", 0), 0u) << record;  // no arguments
    EXPECT_EQ(std::count(record.begin(), record.end(), '\n'), 1) << record;
    EXPECT_EQ(record.find(sid), std::string::npos) << "not in a session of its own: " << record;
    EXPECT_NE(record.find(" out=null"), std::string::npos) << record;

    std::remove(dir.file("record").c_str());
    ASSERT_EQ(UnloadInChild(dir, "shutdown"), 0);
    record = WaitForRecord(dir, 1);
    EXPECT_EQ(record.rfind("shutdown -P now sid=", 0), 0u) << record;
    EXPECT_EQ(std::count(record.begin(), record.end(), '\n'), 1) << record;

    std::remove(dir.file("record").c_str());
    ASSERT_EQ(UnloadInChild(dir, ""), 0);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(ReadFile(dir.file("record")), "");
}

TEST(ExProcFrame, ExitCommandIsClearedByTheRunAndKeptTillThen)
{
    CExProcApp app;
    EXPECT_EQ(app.GetExitCmd(), "");
    app.appendExitCmd("shutdown");
    app.appendExitCmd("reboot");
    EXPECT_EQ(app.GetExitCmd(), "reboot");
    app.appendExitCmd("");  // nothing to run at release
    EXPECT_EQ(app.GetExitCmd(), "");
}

TEST(ExProcFrame, DetachedStartReportsWhatCouldNotRun)
{
    TempDir dir;
    ScopedEnv path("PATH", dir.path());
    std::string why;
    EXPECT_FALSE(RunDetached({"no-such-program"}, &why));
    EXPECT_NE(why.find("no-such-program"), std::string::npos) << why;
    EXPECT_FALSE(RunDetached({}, &why));
    dir.write("plain", "not executable");
    EXPECT_FALSE(RunDetached({dir.file("plain")}, &why));
    EXPECT_NE(why.find("Permission denied"), std::string::npos) << why;
}

TEST(ExProcFrame, MessagesAreCutAtACharacterBoundary)
{
    CMsgRtn rtn;
    std::string text = "\"web\"不支持该命令:";
    while (text.size() < 200)
        text += "命";  // three bytes each
    AddMsgCut(&rtn, text);
    AddMsgCut(&rtn, "short");
    AddMsgCut(nullptr, "ignored");
    ASSERT_EQ(rtn.MsgCount(), 2);
    const std::string cut = rtn.GetMsg(0);
    EXPECT_LE(cut.size(), 127u);
    EXPECT_GE(cut.size(), 125u);
    EXPECT_EQ(text.compare(0, cut.size(), cut), 0);
    EXPECT_NE(static_cast<unsigned char>(text[cut.size()]) & 0xC0, 0x80);  // the next byte starts a character
    EXPECT_STREQ(rtn.GetMsg(1), "short");
}

class TextsApp : public CExProcApp {
public:
    TextsApp()
    {
        SetMessages({{105, "\"%s\"参数设置错误"}, {106, "\"%s\"不支持该命令:%s"}, {121, "%s 未载入"}, {122, "%s 缺接口"}});
    }
};

TEST(ExProcFrame, UnknownCommandAndTexts)
{
    TextsApp app;
    CMsgRtn rtn;
    EXPECT_EQ(app.SetParm("PING%s%n", "", "", &rtn), -1);  // outside text is an argument
    ASSERT_EQ(rtn.MsgCount(), 1);
    EXPECT_STREQ(rtn.GetMsg(0), "\"\"不支持该命令:PING%s%n");
    EXPECT_EQ(app.SetParm("debugon", "", "", &rtn), 0);
    EXPECT_TRUE(app.isDebug());
    EXPECT_EQ(app.SetParm("DebugOff", "", "", &rtn), 0);
    EXPECT_FALSE(app.isDebug());
    EXPECT_EQ(app.SetParm("EQUIPCONF", "ADD_EQUIP", "[]", &rtn), 0);  // no manager: nothing to change
    EXPECT_EQ(app.LoadString(999), "");
    EXPECT_EQ(app.Format(999, 1), "");
    EXPECT_EQ(app.msgLoadDLLfailed("libx.so"), "libx.so 未载入");
    EXPECT_EQ(app.msgLoadDLLSymbolFailed("libx.so"), "libx.so 缺接口");
}

// A manager whose load fails while the application says so, running from Start to Stop.
class FlakyManager : public CExProcManager {
public:
    explicit FlakyManager(bool fail) : m_fail(fail) {}
    int Initialize(unsigned, CMsgRtn*) override { return m_fail ? -1 : 0; }
    void Start(CMsgRtn*) override { m_running = true; }
    void Stop() override { m_running = false; }
    bool Started() const override { return m_running; }
    void ReleaseAll() override {}

private:
    bool m_fail;
    bool m_running = false;
};

// No pool client: a load that fails is the configuration's, never a wait for the database.
class FlakyApp : public CExProcApp {
public:
    bool failLoad = false;
    bool Running() const { return Manager() != nullptr && Manager()->Started(); }

protected:
    std::unique_ptr<CExProcManager> CreateManager() override { return std::make_unique<FlakyManager>(failLoad); }
};

// Steps, one letter each: S the core's Start, T the core's Stop, F a "RELOAD" whose load fails
// (a row the processor cannot use), R a "RELOAD" that loads. The core's Start is what a reload
// goes by, not what an earlier reload that failed left running.
TEST(ExProcFrame, AReloadStartsWhatTheCoreStartedAndOnlyLoadsTheRest)
{
    const struct {
        const char* steps;
        bool running;
    } cases[] = {
        {"SR", true},
        {"SFR", true},    // the row mended after a reload that failed
        {"SFFR", true},   // a failed reload's own Stop does not count as the core's
        {"FSR", true},    // started by the core while nothing was loaded
        {"R", false},     // never started by the core: loaded only
        {"FR", false},
        {"STR", false},   // stopped by the core (a standby's stopped processor)
        {"SFTR", false},
        {"STSR", true},
    };
    for (const auto& c : cases) {
        FlakyApp app;
        CMsgRtn rtn;
        ASSERT_EQ(app.Initialize(1, 5, &rtn), 0);
        for (const char* step = c.steps; *step != '\0'; ++step) {
            switch (*step) {
            case 'S':
                EXPECT_EQ(app.CoreStart(&rtn), 0);
                break;
            case 'T':
                EXPECT_EQ(app.CoreStop(), 0);
                break;
            default:
                app.failLoad = *step == 'F';
                EXPECT_EQ(app.SetParm("RELOAD", "", "", &rtn), app.failLoad ? -1 : 0) << c.steps;
                EXPECT_FALSE(app.AwaitingDatabase());
            }
        }
        EXPECT_EQ(app.Running(), c.running) << c.steps;
        EXPECT_EQ(app.StartedByCore(), c.running) << c.steps;
        EXPECT_EQ(app.CoreReleaseAll(), 0);
        EXPECT_FALSE(app.StartedByCore()) << "released";
    }
}

}  // namespace

namespace {

TEST(ExProcFrame, SettingFileFollowsThePathSetting)
{
    struct Case {
        const char* ini;
        const char* expect;
    } cases[] = {
        {"[PATH]\nSETTING=/opt/kel/conf\n", "/opt/kel/conf/setting.json"},
        {"[PATH]\nSETTING=/opt/kel/conf/\n", "/opt/kel/conf/setting.json"},
        {"[PATH]\nSETTING=\n", ""},
        {"[PARAMETER]\nX=1\n", ""},
    };
    for (const Case& c : cases) {
        TempDir dir;
        ScopedEnv env("KEL_CFG", dir.write("kel.cfg", std::string(c.ini) + "[LOG]\nDIR=" + dir.path() + "\nCONSOLE=0\n"));
        CExProcApp app;
        app.Init();
        EXPECT_EQ(app.getSettingFile(), c.expect) << c.ini;
    }
}

}  // namespace
