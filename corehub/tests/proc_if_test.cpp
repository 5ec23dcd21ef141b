// The processor host, one instance at a time, with real plug-in modules: the exchange and its
// absent entries, module names that are refused, private copies with their own globals and no
// file left behind (a planted file of the copy's name is never opened), service states, and
// the core functions' answers that need no database.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "common/module_frame.h"
#include "common/msg_rtn.h"
#include "corehub/core_globals.h"
#include "corehub/equip_registry.h"
#include "corehub/proc_if.h"
#include "corehub/proc_mng.h"
#include "corehub/usermng/visit_mng.h"
#include "corehub/waiting_exec_proc.h"
#include "corehub/work_mode.h"
#include "support/core_folder.h"
#include "support/equip_fixture.h"
#include "support/host_probe.h"

using namespace kel::test;
namespace fs = std::filesystem;

namespace {

std::string ValueOf(CProcIf& proc, const char* key)
{
    brisko::Value value;
    if (proc.GetValue(key, value) == 0)
        return "<none>";
    return value.isString() ? value.asString() : value.toStyledString().substr(0, value.toStyledString().size() - 1);
}

std::vector<std::string> FilesIn(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class ProcIfTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder.Add("testplugins/libtestproc.so", "libtestproc.so");
        folder.Add("testplugins/libtestproc.so", "libtestproc_code1.so");
        folder.Add("testplugins/libtestproc.so", "libtestproc_array.so");
        folder.Add("testplugins/libprobeproc.so", "libprobe.so");
        folder.Add("nodispatch/libcorehub.so", "libnodispatch.so");
    }

    ScopedCoreFolder folder;
    PluginTrace trace;
};

}  // namespace

TEST_F(ProcIfTest, BindsEveryEntryAndInitialisesWithItsProcCode)
{
    CProcIf proc;
    CMsgRtn msgs;
    ASSERT_EQ(proc.Initialize(1, 7, "seven", "libtestproc.so", 2, false, &msgs), 1);
    EXPECT_EQ(proc.ProcName(), "seven");
    EXPECT_TRUE(proc.BeProc(7u));
    EXPECT_TRUE(proc.BeProc("seven"));
    EXPECT_FALSE(proc.BeProc(""));
    EXPECT_TRUE(proc.isLoadStandBy());
    EXPECT_EQ(ValueOf(proc, "proc_code"), "7");

    EXPECT_EQ(proc.Start(&msgs), 1);
    EXPECT_EQ(proc.Started(), 1);
    EXPECT_EQ(proc.SetParm("MSG", "", "hello", &msgs), 0);
    EXPECT_EQ(MsgTexts(msgs), std::vector<std::string>{"hello"});
    EXPECT_EQ(proc.DownPassSetParm(0, "u", 1, 3, "GUARDON-PAIR", "", ""), 7);
    EXPECT_EQ(proc.Stop(), 1);
    EXPECT_EQ(proc.Started(), 0);
    EXPECT_EQ(proc.ReleaseAll(), 0);
    // Released: every entry is forgotten and the module closed.
    EXPECT_EQ(ValueOf(proc, "proc_code"), "<none>");
    EXPECT_EQ(proc.Start(&msgs), 0);
    EXPECT_EQ(trace.Of(7), (std::vector<std::string>{"init", "start", "setparm MSG||hello", "downpass GUARDON-PAIR",
                                                     "stop", "release"}));

    // Without the code-0 form the code-1 form initialises, without a proc_code.
    CProcIf code1;
    ASSERT_EQ(code1.Initialize(1, 8, "eight", "libtestproc_code1.so", 0, false, &msgs), 1);
    EXPECT_EQ(ValueOf(code1, "proc_code"), "0");
    EXPECT_TRUE(trace.Has("0 init-code1"));
    code1.ReleaseAll();
}

TEST_F(ProcIfTest, AbsentEntriesAreSkippedWithTheHostsDefaults)
{
    // The probe processor gives only the code-0 Initialize and Stop.
    CProcIf proc;
    CMsgRtn msgs;
    ASSERT_EQ(proc.Initialize(1, 3, "probe", "libprobe.so", 0, false, &msgs), 1);
    EXPECT_EQ(proc.Initialized(), 0);
    EXPECT_EQ(proc.Start(&msgs), 0);
    EXPECT_EQ(proc.Started(), 0);
    EXPECT_EQ(proc.SetParm("X", "", "", &msgs), 0);
    brisko::Value value;
    EXPECT_EQ(proc.GetValue("k", value), 0);
    CEventItem event;
    event.identify = "S1_1_X";
    EXPECT_EQ(proc.ProcEvent(&event), 0);
    EXPECT_FALSE(proc.HasDownPassSetParm());
    std::string state;
    EXPECT_TRUE(proc.GetServiceState(state));
    EXPECT_EQ(state, R"({"name":"probe","state":"stop"})");
    EXPECT_EQ(proc.Stop(), 1);
    EXPECT_EQ(proc.ReleaseAll(), 0);
    EXPECT_EQ(msgs.MsgCount(), 0);
}

TEST_F(ProcIfTest, ModulesThatCannotBeUsedFailWithTheirText)
{
    // A name from the database is a plain file name in the core's folder, nothing else.
    fs::create_directories(folder.file("sub"));
    fs::copy_file(folder.file("libtestproc.so"), folder.file("sub/libtestproc.so"));
    struct Case {
        const char* name;
        std::string module;
        std::string text;  // empty: no text
    };
    const Case cases[] = {
        {"", "libtestproc.so", ""},
        {"missing", "libmissing.so", msgLoadDLLfailed("libmissing.so")},
        {"relative", "sub/libtestproc.so", msgLoadDLLfailed("sub/libtestproc.so")},
        {"absolute", folder.file("libtestproc.so"), msgLoadDLLfailed(folder.file("libtestproc.so"))},
        {"up", "..", msgLoadDLLfailed("..")},
        {"nodisp", "libnodispatch.so", msgLoadDLLSymbolFailed("nodisp")},
    };
    for (const Case& c : cases) {
        CProcIf proc;
        CMsgRtn msgs;
        EXPECT_EQ(proc.Initialize(1, 5, c.name, c.module, 0, false, &msgs), 0) << c.module;
        EXPECT_EQ(MsgTexts(msgs), c.text.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.text})
            << c.module;
        proc.ReleaseAll();
    }
    EXPECT_TRUE(trace.Lines().empty()) << "no refused module ran";

    // A failing initialisation gives 0 with the processor's own text.
    CProcIf refused;
    CMsgRtn msgs;
    EXPECT_EQ(refused.Initialize(1, 900, "big", "libtestproc.so", 0, false, &msgs), 0);
    EXPECT_EQ(MsgTexts(msgs), std::vector<std::string>{"testproc: proc_code 900 refused"});
    refused.ReleaseAll();
}

TEST_F(ProcIfTest, PrivateCopiesHaveTheirOwnGlobalsAndLeaveNoFileBehind)
{
    // Files of the copy's name planted beside the module and in the working directory: a
    // different processor, so using one would show.
    fs::copy_file(folder.file("libprobe.so"), folder.file("libtestproc.so.7"));
    const fs::path cwdPlant = fs::current_path() / "libtestproc.so.8";
    fs::copy_file(folder.file("libprobe.so"), cwdPlant, fs::copy_options::overwrite_existing);
    const std::vector<std::string> before = FilesIn(folder.path());

    CMsgRtn msgs;
    CProcIf first, second, third;
    ASSERT_EQ(first.Initialize(1, 1, "first", "libtestproc.so", 0, false, &msgs), 1);
    ASSERT_EQ(second.Initialize(1, 7, "second", "libtestproc.so", 0, true, &msgs), 1);
    ASSERT_EQ(third.Initialize(1, 8, "third", "libtestproc.so", 0, true, &msgs), 1);

    // Each instance initialised its own globals once.
    for (CProcIf* p : {&first, &second, &third})
        EXPECT_EQ(ValueOf(*p, "globals"), "1") << p->ProcName();
    EXPECT_EQ(ValueOf(second, "proc_code"), "7");
    EXPECT_EQ(ValueOf(third, "proc_code"), "8");

    EXPECT_EQ(fs::canonical(ValueOf(first, "file")), fs::canonical(folder.file("libtestproc.so")));
    for (auto [p, name] : {std::pair{&second, "libtestproc.so.7"}, {&third, "libtestproc.so.8"}}) {
        const fs::path file = ValueOf(*p, "file");
        EXPECT_EQ(file.filename(), name);
        EXPECT_FALSE(fs::exists(file)) << "the copy is removed right after the open";
        EXPECT_NE(fs::weakly_canonical(file.parent_path()), fs::canonical(folder.path()));
    }
    // Nothing was added to the core's folder, no private folder left, the plants untouched.
    EXPECT_EQ(FilesIn(folder.path()), before);
    EXPECT_TRUE(fs::exists(cwdPlant));

    for (CProcIf* p : {&first, &second, &third})
        p->ReleaseAll();
    EXPECT_EQ(trace.Count("7 release") + trace.Count("8 release") + trace.Count("1 release"), 3u);
    fs::remove(cwdPlant);
}

TEST_F(ProcIfTest, ServiceStateIsTheProcessorsObjectOrTheDefault)
{
    CMsgRtn msgs;
    CProcIf own, array;
    ASSERT_EQ(own.Initialize(1, 4, "own", "libtestproc.so", 0, false, &msgs), 1);
    ASSERT_EQ(array.Initialize(1, 5, "arr", "libtestproc_array.so", 0, false, &msgs), 1);
    array.Start(&msgs);
    std::string state;
    own.GetServiceState(state);
    EXPECT_EQ(state, R"({"proc":4,"mode":"probe"})") << "exactly as the processor wrote it";
    array.GetServiceState(state);
    EXPECT_EQ(state, R"({"name":"arr","state":"running"})") << "an array is not an object";
    own.ReleaseAll();
    array.ReleaseAll();

    // The array of all processors through the handed-in function: copied only when it fits
    // with its terminator; the length is returned either way.
    char buf[8];
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(CProcIf::UpGetServiceState(buf, sizeof buf), 0u) << "no manager: an empty text";
    auto* manager = new CProcMng();
    pGlbProcMng = manager;
    EXPECT_EQ(CProcIf::UpGetServiceState(buf, 2), 2u);
    EXPECT_EQ(buf[0], 'x') << "\"[]\" does not fit into 2 bytes";
    EXPECT_EQ(CProcIf::UpGetServiceState(buf, 3), 2u);
    EXPECT_STREQ(buf, "[]");
    pGlbProcMng = nullptr;
    delete manager;
}

TEST(ProcIfCallbacks, ReadWritableChecksPointBeforeRights)
{
    FakePointClock clock;
    RegistryScope reg;
    MemEquipSource src;
    src.yc.push_back(MakeYC(1));
    src.yc.push_back(MakeYC(2));
    src.yc.back().set_no = 4;
    src.yx.push_back(MakeYX(1));
    const uint32_t savedStation = uGlbStaNo;
    uGlbStaNo = 1;
    reg.Add(LoadEquip(MakeEquipRow(1, 3), src));

    struct Case {
        unsigned equip, point, write, yc, yx;
    };
    // yc / yx: the answers for a YC and for a YX of that number. Nobody has rights here.
    const Case cases[] = {
        {9, 1, 0, 1, 1},  // no such equipment
        {3, 5, 0, 1, 1},  // no such point
        {3, 1, 1, 2, 2},  // writing a point without a command
        {3, 2, 1, 8, 1},  // a YC with a command: the write right decides
        {3, 1, 0, 4, 4},  // reading: the read right decides
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CProcIf::UpYCReadWritable(" nobody ", c.equip, c.point, c.write), c.yc)
            << c.equip << "/" << c.point << "/" << c.write;
        EXPECT_EQ(CProcIf::UpYXReadWritable(nullptr, c.equip, c.point, c.write), c.yx)
            << c.equip << "/" << c.point << "/" << c.write;
    }
    uGlbStaNo = savedStation;
    delete pGlbVisitMng.exchange(nullptr);
}

TEST(ProcIfCallbacks, SystemCommandsAndWorkModesWaitForTheDelayedCommandThread)
{
    auto* queue = new CWaitingExecProc();
    queue->Stop();  // its passes run by hand here
    pGlbWaitingExecProc = queue;
    CWorkMode* mode = GetWorkMode();
    mode->InitWorkMode();
    const auto runQueue = [&] {
        return waitFor([&] {
            queue->TimerProc();  // a command is due once its delay has passed, by a tick at least
            return queue->Count() == 0;
        }, std::chrono::seconds(5));
    };

    // Outside pair mode as in it, the word is queued; the word in force comes back, unchanged
    // until the queue ran (the switch may stop the very processor asking).
    const uint32_t pair = CWorkMode::kInitialWord | CWorkMode::kPrimSub;
    EXPECT_EQ(CProcIf::UpdateGateWorkMode(pair), CWorkMode::kInitialWord);
    EXPECT_EQ(CProcIf::GetGateWorkMode(), CWorkMode::kInitialWord);
    // A system command is queued too (trimmed), never run on the processor's thread.
    EXPECT_EQ(CProcIf::UpSetParam(0, " op ", 1, 0, " NOSUCHWORD ", " a ", " b "), 1);
    const std::vector<SetParmFields> pending = queue->Pending();
    ASSERT_EQ(pending.size(), 2u);
    EXPECT_EQ(pending[0].main, "SETWORKMODE");
    EXPECT_EQ(pending[0].sendValue, std::to_string(pair));
    EXPECT_EQ(pending[0].sta, 0u);
    EXPECT_EQ(pending[1].user, "op");
    EXPECT_EQ(pending[1].main, "NOSUCHWORD");
    EXPECT_EQ(pending[1].minor, "a");
    EXPECT_EQ(pending[1].sendValue, "b");
    ASSERT_TRUE(runQueue());
    EXPECT_EQ(mode->GetWorkMode(), pair);

    EXPECT_EQ(CProcIf::UpdateGateWorkMode(CWorkMode::kInitialWord), pair);
    EXPECT_EQ(mode->GetWorkMode(), pair);
    ASSERT_TRUE(runQueue());
    EXPECT_EQ(mode->GetWorkMode(), CWorkMode::kInitialWord);

    pGlbWaitingExecProc = nullptr;
    delete queue;
    mode->InitWorkMode();
}

TEST(ProcIfCallbacks, UpEventAndUpSetParamRefuseWhatTheyCannotUse)
{
    unsigned char junk[] = "{not json";
    EXPECT_EQ(CProcIf::UpEvent(1, nullptr, 5), 0);
    EXPECT_EQ(CProcIf::UpEvent(1, junk, 0), 0);
    EXPECT_EQ(CProcIf::UpEvent(1, junk, sizeof junk - 1), 0);
    // Not terminated: only len bytes count. Without an alarm host the event goes nowhere.
    unsigned char event[] = R"({"identify":"S1_2_X","event":"e","time":"2024/01/02 03:04:05","level":2,"flag":0}TRAILING)";
    EXPECT_EQ(CProcIf::UpEvent(0, event, sizeof event - 1 - 8), 1);

    EXPECT_EQ(CProcIf::UpSetParam(1, "u", 1, 7, "X", "", ""), 0) << "no processor manager";
    EXPECT_EQ(CProcIf::UpSetParam(2, "u", 1, 7, "X", "", ""), 0) << "an unknown type";
}
