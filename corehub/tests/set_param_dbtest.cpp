// The command entry against real accounts in the private MariaDB: the vocabulary as one table
// of (main, minor, value, equipment, flags, work mode, user) and what each command did (the
// recording driver, the delayed-command queue, the hosts and the runtime behind the entry's
// seams, the events raised, the work mode); then the loading mark of reloads, the handling
// record of an event stored with texts that must stay texts.
#include <gtest/gtest.h>
#include <json/value.h>

#include <regex>
#include <sstream>

#include "common/event_item.h"
#include "common/msg_rtn.h"
#include "corehub/alarm_proc.h"
#include "corehub/core_globals.h"
#include "corehub/equip.h"
#include "corehub/proc_mng.h"
#include "corehub/set_param.h"
#include "corehub/usermng/pwd_cipher.h"
#include "corehub/usermng/visit_mng.h"
#include "corehub/waiting_exec_proc.h"
#include "corehub/watch_proc.h"
#include "support/command_fixture.h"
#include "support/equip_fixture.h"
#include "support/stored_password.h"
#include "testsupport.h"

using namespace kel::test;

namespace {

// Each row of the vocabulary table runs under one of these words; after a command the loop
// compares the current work mode with the row's word to see whether the command changed it.
constexpr uint32_t N = CWorkMode::kInitialWord;                  // alone
constexpr uint32_t P = N | CWorkMode::kPrimSub;                  // pair mode
constexpr uint32_t PT = P | CWorkMode::kSetParmTrans;            // pair mode, commands to the twin
constexpr uint32_t T = N | CWorkMode::kSetParmTrans;             // the pass bit alone

// Fixture with three accounts (boss, writer, reader), a stopped delayed-command queue, a fresh
// process manager and alarm processor put in place of the globals, and seams that record each
// command leaving the entry instead of running it.
class SetParamDb : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The account tables are emptied first, so each test sees only the rows inserted below.
        for (const char* t : {"administrator", "admin_auth_group", "admin_auth_group_consist", "admin_equip_group",
                              "admin_equip_group_consist", "admin_feature_group"})
            db.exec(std::string("DELETE FROM ") + t);
        db.exec("INSERT INTO admin_auth_group VALUES (1, 'super', 3), (2, 'writers', 0), (3, 'readers', 0)");
        db.exec("INSERT INTO admin_equip_group VALUES (10), (11)");
        db.exec("INSERT INTO admin_equip_group_consist VALUES (10, 1, 1, 10), (11, 1, 1, 10)");
        // These rows give writer and reader different rights over equipment 5 of station 1, and
        // the table depends on that: writer's commands pass, and reader's equipment commands pass
        // only with kCmdNoRightCheck, and never for the point shortcuts.
        db.exec("INSERT INTO admin_auth_group_consist VALUES (2, 1, 10, 3), (3, 1, 11, 1)");
        int id = 0;
        // Ids are handed out in order, 1 to 3; every account shares the password "pw" and a
        // validity window around the time the tests run.
        for (auto [name, group] : {std::pair{"boss", 1}, {"writer", 2}, {"reader", 3}})
            db.exec("INSERT INTO administrator (admin_id, dept_id, administrator, pwd, auth_group_id, valid_bgn, "
                    "valid_end) VALUES (?, 1, ?, ?, ?, '2000-01-01 00:00:00', '2099-12-31 00:00:00')",
                    {std::to_string(++id), name, StoredPassword("pw"), std::to_string(group)});
        // The visit manager must take in the accounts just written; an ASSERT failure here stops
        // the test before any command runs.
        ASSERT_EQ(GetVisitMng()->LoadPassWordDoc(), 1);
        savedStation = uGlbStaNo;
        // Station 1 is the gateway's own station, so raised identifies read as S1_, E1_ or C1_.
        uGlbStaNo = 1;

        queue = new CWaitingExecProc(clock.Seam());
        // The queue is stopped so queued commands stay pending and can be read through Pending()
        // instead of running.
        queue->Stop();
        // Each exchange puts the test's object in the global and keeps the previous one for
        // TearDown to put back.
        savedQueue = pGlbWaitingExecProc.exchange(queue);
        savedProcs = pGlbProcMng.exchange(new CProcMng);
        savedAlarms = pGlbAlarmProc.exchange(new CAlarmProc);

        CommandSeams s;
        // Commands passed to the twin of a pair are recorded by their main name only; 1 is
        // returned as success.
        s.downPass = [this](const std::string&, unsigned, unsigned, const std::string& main, const std::string&,
                            const std::string&) {
            passed.push_back(main);
            return 1;
        };
        s.procSetParm = [this](const std::string& proc, const std::string& main, const std::string& minor,
                               const std::string& value, CMsgRtn* msgs) {
            procs.push_back(proc + "|" + main + "|" + minor + "|" + value);
            // "SAY" is the one processor command that returns a text, so the table can check which
            // texts become events (EXPROC 4 SAY raises S1_EXPROC40).
            if (main == "SAY")
                msgs->AddMsg("said");
            return 0;
        };
        // The alarm seam records the processor and the command, returns 1, and adds the same
        // "said" text for "SAY".
        s.alarmSetParm = [this](const std::string& proc, const std::string& command, CMsgRtn* msgs) {
            alarms.push_back(proc + "|" + command);
            if (command == "SAY")
                msgs->AddMsg("said");
            return 1;
        };
        // Reloads and equipment configuration are only recorded, so BACKGROUND commands can be
        // checked without running them.
        s.reload = [this](const std::string& minor, unsigned) { reloads.push_back(minor); };
        s.equipConf = [this](const std::string& minor, const std::string&) {
            confs.push_back(minor);
            return 1;
        };
        SetCommandSeams(s);
    }

    void TearDown() override
    {
        // Empty seams are installed so that no later test calls into this fixture's lambdas or
        // vectors after they are gone.
        SetCommandSeams({});
        uGlbStaNo = savedStation;
        // Deleting the exchanged-out pointer frees the test's object while the saved one goes back
        // in place.
        delete pGlbWaitingExecProc.exchange(savedQueue);
        delete pGlbProcMng.exchange(savedProcs);
        delete pGlbAlarmProc.exchange(savedAlarms);
        CProcMng::ClearEvents();
        ReleaseEventStore();
        // Deleting the visit manager also keeps later tests off these accounts after the rows are
        // gone.
        delete pGlbVisitMng.exchange(nullptr);  // the next test reads its own accounts
    }

    // Equipment 1/5 on the recording driver with valid values: YC 3 written by record 1, YX 2
    // driven by records 2 (to 1) and 3 (to 0), record 7 of type "E"; YC 1 has no command.
    CEquip* AddEquip(RegistryScope& reg)
    {
        MemEquipSource src;
        src.yc = {MakeYC(1), MakeYC(2), MakeYC(3)};
        // yc[2] is YC 3; record 1 writes it.
        src.yc[2].set_no = 1;
        src.yx = {MakeYX(1), MakeYX(2)};
        // yx[1] is YX 2; record 2 drives it to 1 and record 3 to 0.
        src.yx[1].set_no_r = 2;
        src.yx[1].set_no_d = 3;
        src.setparm = {MakeSetParm(1, 5, 1, "C", "SETYC", "3"), MakeSetParm(1, 5, 2, "X", "SETYX", "2", "1"),
                       MakeSetParm(1, 5, 3, "X", "SETYX", "2", "0"), MakeSetParm(1, 5, 7, "E", "RESET", "ALL")};
        CEquip* e = reg.Add(LoadEquip(MakeEquipRow(1, 5), src));
        // The recording driver's host receives every command that reaches the equipment.
        e->AttachDrv(driver.host());
        // All three YC points get 50 and both YX points 0, so every point holds a value before a
        // command runs.
        float yc[] = {50, 50, 50};
        e->UpdateEquipYC(yc, 3);
        unsigned char yx[] = {0, 0};
        e->UpdateEquipYX(yx, 2);
        return e;
    }

    // Everything the command did, one category after another.
    std::string Effects()
    {
        // Every list is drained as it is read, so the next row starts with nothing recorded; the
        // order of categories is fixed, and each expected string in the table follows it.
        std::vector<std::string> parts;
        auto add = [&](const char* tag, std::vector<std::string>& list) {
            for (const std::string& s : list)
                parts.push_back(std::string(tag) + ":" + s);
            list.clear();
        };
        add("pass", passed);
        add("proc", procs);
        add("alarm", alarms);
        add("reload", reloads);
        add("conf", confs);
        std::vector<std::string> received = driver.Received();
        driver.Clear();
        add("drv", received);
        std::vector<std::string> queued;
        for (const SetParmFields& f : queue->Pending())
            queued.push_back(f.main + "|" + f.minor + "|" + std::to_string(f.delayMs) + "|" + std::to_string(f.flags));
        // The three background kinds are removed so the next row sees an empty queue.
        queue->ClrProc("BACKGROUNDRELOADCONF");
        queue->ClrProc("BACKGROUNDLOADUAC");
        queue->ClrProc("BACKGROUNDEQUIPCONF");
        add("queue", queued);
        std::vector<std::string> raised;
        // Only the running number after an S station is masked: "S1_17_ALMTST" becomes
        // "S1_#_ALMTST", while "E1_5" and "S1_OUTMSG" stay as they are because they lack a number
        // followed by an underscore at that place.
        static const std::regex running(R"(^S(\d+)_\d+_)");
        for (const CapturedEvent& ev : events.Take())
            raised.push_back(std::regex_replace(ev.identify, running, "S$1_#_"));
        add("event", raised);
        std::ostringstream out;
        // Parts are joined with "; ", so an empty effect list gives the empty string.
        for (size_t i = 0; i < parts.size(); ++i)
            out << (i != 0 ? "; " : "") << parts[i];
        return out.str();
    }

    TestDb db;
    ManualClock clock;
    CmdDriver driver;
    EventCapture events;
    CWaitingExecProc* queue = nullptr;
    CWaitingExecProc* savedQueue = nullptr;
    CProcMng* savedProcs = nullptr;
    CAlarmProc* savedAlarms = nullptr;
    uint32_t savedStation = 0;
    std::vector<std::string> passed, procs, alarms, reloads, confs;
};

// One row of the table: the command, the equipment it names, the flags, the work mode it runs
// under, the user, the expected return value and the expected effects as Effects() writes them.
struct Command {
    std::string main, minor, value;
    unsigned equip;
    unsigned flags;
    uint32_t mode;
    std::string user;
    int result;
    std::string effects;
};

TEST_F(SetParamDb, VocabularyTable)
{
    // How to read a row: "setc 3 12.5" sends record 1's command, so the driver sees SETYC with
    // 12.500000, while minor 0 or kCmdResolved sends the command as given; in pair mode RELOADCONF
    // passes RELOADCONF-PAIR to the twin and queues itself with 500 ms, and a -PAIR form of
    // LOADUAC or EQUIPCONF queues with 3000 ms.
    const Command table[] = {
        // Point shortcuts: the command record decides what the driver receives.
        {"setc", "3", "12.5", 5, 0, N, "writer", 1, "drv:5|SETYC|3|12.500000"},
        {"SETC", "0", "12.5", 5, 0, N, "writer", 1, "drv:5|SETC|0|12.5"},
        {"SETC", "3", "12.5", 5, kCmdResolved, N, "writer", 1, "drv:5|SETC|3|12.5"},
        {"SETC", "1", "12.5", 5, 0, N, "writer", 0, ""},  // YC 1 has no command record
        {"SETX", "2", "5", 5, 0, N, "writer", 1, "drv:5|SETYX|2|1"},
        {"SETX", "2", "0", 5, 0, N, "writer", 1, "drv:5|SETYX|2|0"},
        {"SETE", "", "7", 5, 0, N, "writer", 1, "drv:5|RESET|ALL|"},
        {"SETE", "x", "7", 5, 0, N, "writer", 1, "drv:5|SETE|x|7"},
        // Write rights: always for the shortcuts, for other equipment commands unless flag 1.
        {"SETC", "3", "1", 5, 0, N, "reader", 0, ""},
        {"SETC", "3", "1", 5, kCmdNoRightCheck, N, "reader", 0, ""},
        {"RESET", "ALL", "", 5, 0, N, "reader", 0, ""},
        {"RESET", "ALL", "", 5, kCmdNoRightCheck, N, "reader", 1, "drv:5|RESET|ALL|"},
        {"RESET", "ALL", "", 5, 0, N, "boss", 1, "drv:5|RESET|ALL|"},
        {"RESET", "ALL", "", 9, kCmdNoRightCheck, N, "reader", 1, "event:E1_9_SetParm"},
        {"FAIL", "x", "y", 5, 0, N, "writer", 1, "drv:5|FAIL|x|y; event:E1_5_setparm; event:E1_5_setparm"},
        // Messages: no right needed.
        {"OUTPUT_MESSAGE", "E", "", 5, 0, N, "reader", 0, "event:E1_5"},
        {"OUTPUT_MESSAGE", "C3", "", 5, 0, N, "reader", 1, "event:C1_5_3"},
        {"OUTPUT_MESSAGE", "C9", "", 5, 0, N, "reader", 0, ""},
        {"OUTPUT_MESSAGE", "S", "", 0, 0, N, "reader", 0, "event:S1_OUTMSG"},
        {"OUTPUT_MESSAGE", "", "hello", 0, 0, N, "reader", 0, "event:S1_OUTMSG"},
        // Pair rules.
        {"AWAKEN", "E", "", 5, 0, P, "writer", 1, "pass:AWAKEN-PAIR; drv:5|AWAKEN|E|"},
        {"AWAKEN", "E", "", 5, 0, PT, "writer", 1, "pass:AWAKEN-PAIR"},
        {"RESET", "ALL", "", 5, 0, PT, "writer", 1, "pass:RESET"},
        {"AWAKEN-PAIR", "E", "", 5, 0, PT, "writer", 1, ""},
        {"GUARDON-PAIR", "E", "", 5, 0, N, "writer", 1, "drv:5|GUARDON-PAIR|E|"},
        {"RESET", "ALL", "", 5, 0, T, "writer", 1, ""},  // the pass bit without pair mode: no driver
        {"GUARDOFF", "E", "", 5, 0, N, "writer", 1, "event:E1_5"},
        {"GUARDON", "E", "", 5, 0, N, "writer", 1, ""},  // already guarded: nothing
        // Reloads, accounts and equipment configuration: queued, with pair forms.
        {"RELOADCONF", "", "", 0, 0, N, "reader", 1, "queue:BACKGROUNDRELOADCONF||0|0"},
        {"RELOADCONF", "", "", 0, 0, P, "reader", 1, "pass:RELOADCONF-PAIR; queue:BACKGROUNDRELOADCONF||500|0"},
        {"reloadconf-pair", "X", "", 0, 0, P, "reader", 1, "queue:BACKGROUNDRELOADCONF|X|0|0"},
        {"backgroundreloadconf", "", "", 0, 0, N, "reader", 0, ""},
        {"BACKGROUNDRELOADCONF", "", "", 0, 0, N, "reader", 1, "reload:"},
        {"BACKGROUNDRELOADCONF", "restart", "", 0, 0, N, "reader", 1, "reload:restart"},
        {"LOADUAC", "", "", 0, 0, N, "reader", 1, "queue:BACKGROUNDLOADUAC||0|0"},
        {"LOADUAC", "", "", 0, 0, P, "reader", 1, "pass:LOADUAC-PAIR; queue:BACKGROUNDLOADUAC||0|0"},
        {"LOADUAC-PAIR", "", "", 0, 0, P, "reader", 1, "queue:BACKGROUNDLOADUAC||3000|0"},
        {"BACKGROUNDLOADUAC", "", "", 0, 0, N, "reader", 1, "alarm:|LOADUAC"},
        {"EQUIPCONF", "ADD_EQUIP", "[]", 0, 0, P, "reader", 1,
         "pass:EQUIPCONF-PAIR; queue:BACKGROUNDEQUIPCONF|ADD_EQUIP|0|0"},
        {"EQUIPCONF-PAIR", "ADD_EQUIP", "[]", 0, 0, P, "reader", 1, "queue:BACKGROUNDEQUIPCONF|ADD_EQUIP|3000|0"},
        {"BACKGROUNDEQUIPCONF", "RMV_EQUIP", "[]", 0, 0, N, "reader", 1,
         "proc:|EQUIPCONF|RMV_EQUIP|[]; conf:RMV_EQUIP"},
        {"BACKGROUNDEQUIPCONF", "MOVE", "[]", 0, 0, N, "reader", 0, ""},
        // Test alarm.
        {"ALARMTEST", "6", "fire", 0, 0, N, "reader", 1, "event:S1_#_ALMTST"},
        {"ALARMTEST", "0", "fire", 0, 0, N, "reader", 0, ""},
        {"ALARMTEST", "6", "", 0, 0, N, "reader", 0, ""},
        // Alarm plug-ins and external processors.
        {"ALARMPROC", "3", "RELOAD", 0, 0, P, "reader", 1, "pass:ALARMPROC-PAIR; alarm:3|RELOAD"},
        {"ALARMPROC-PAIR", "3", "RELOAD", 0, 0, P, "reader", 1, "alarm:3|RELOAD"},
        {"EXPROC", "", "RELOAD", 0, 0, N, "reader", 1, "proc:|RELOAD||"},
        {"EXPROC", "4", "SAY", 0, 0, N, "reader", 0, "proc:4|SAY||; event:S1_EXPROC40"},
        {"EXPROC[3]", "STOP", "now", 0, 0, P, "reader", 1, "pass:EXPROC[3]-PAIR; proc:3|STOP|now|"},
        {"EXPROC[3]-PAIR", "STOP", "now", 0, 0, P, "reader", 1, "proc:3|STOP|now|"},
        {"EXPROC[03]", "STOP", "now", 0, 0, N, "reader", 0, ""},
        {"exproc[3]", "STOP", "now", 0, 0, N, "reader", 0, ""},
        // Event router, handling records, work mode and the unknown.
        {"EVENTPROC", "OTHER", "", 0, 0, T, "reader", 0, "pass:EVENTPROC"},
        {"EVTPROCDESCR", "x", "", 0, 0, N, "reader", 0, ""},
        {"EVTPROCDESCR", "", "a//b//c//d//e//f//g", 0, 0, N, "reader", 1, ""},
        {"SETWORKMODE", "", "2147484155", 0, 0, N, "reader", 1, "mode:2147484155"},
        {"setworkmode", "", "0", 0, 0, N, "reader", 0, ""},
        {"NOSUCH", "", "", 0, 0, N, "boss", 0, ""},
    };
    // Each row gets its own work mode and a fresh registry with equipment 5, so no row sees what
    // an earlier one changed.
    for (const Command& c : table) {
        ScopedWorkMode mode(c.mode);
        RegistryScope reg;
        AddEquip(reg);
        // Events raised while the equipment was being set up are dropped.
        events.Take();
        const std::string what = c.main + " " + c.minor + " " + c.value + " @" + std::to_string(c.equip);
        EXPECT_EQ(impSetParam(c.user, 1, c.equip, c.main, c.minor, c.value, c.flags), c.result) << what;
        std::string effects = Effects();
        // A command that changed the work mode adds "mode:<word>" as its last effect, e.g. the
        // SETWORKMODE row.
        if (mode.get()->GetWorkMode() != c.mode)
            effects += std::string(effects.empty() ? "" : "; ") + "mode:" + std::to_string(mode.get()->GetWorkMode());
        EXPECT_EQ(effects, c.effects) << what;
        // The reload row sets the loading mark; clearing it keeps the next rows from being queued
        // behind it.
        queue->ClrSysLoading();
    }
}

TEST_F(SetParamDb, ReloadWaitsWhileALoadRuns)
{
    ScopedWorkMode mode(N);
    // With the mark set, a reload is not started but queued with a 200 ms delay.
    queue->SetSysLoading();
    EXPECT_EQ(impSetParam("u", 1, 0, "BACKGROUNDRELOADCONF", "", "", 0), 1);
    EXPECT_EQ(Effects(), "queue:BACKGROUNDRELOADCONF||200|0");

    // Once the mark is clear the reload starts and sets it; its tail clears it again.
    queue->ClrSysLoading();
    // Once the mark is clear the reload runs at once and sets the mark itself; here the reload
    // seam only records it, so the mark stays set.
    EXPECT_EQ(impSetParam("u", 1, 0, "BACKGROUNDRELOADCONF", "RESTART", "", 0), 1);
    EXPECT_EQ(Effects(), "reload:RESTART");
    EXPECT_EQ(queue->BeSysLoading(), 1);

    // A second reload while one waits: covered when its minor instruction is not longer.
    queue->ClrSysLoading();
    // "ABC" queues a reload and returns 1; a later one is refused with 0 when its minor is no
    // longer than "ABC".
    EXPECT_EQ(impSetParam("u", 1, 0, "RELOADCONF", "ABC", "", 0), 1);
    EXPECT_EQ(impSetParam("u", 1, 0, "RELOADCONF", "", "", 0), 0);
    // SetParam trims its fields, so " XYZ " compares as "XYZ", three characters, no longer than
    // "ABC".
    EXPECT_EQ(SetParam(" u", 1, 0, "  RELOADCONF ", " XYZ ", nullptr), 0);  // trimmed: not longer
    // "RESTART" is longer, so it is queued as well, giving two pending entries.
    EXPECT_EQ(SetParam(" u", 1, 0, "RELOADCONF", "RESTART", nullptr), 1);
    EXPECT_EQ(queue->Count(), 2u);
}

TEST_F(SetParamDb, HandlingRecordIsRaisedAgainAndStoredWithItsTextsAsTexts)
{
    ScopedWorkMode mode(N);
    db.truncate({"sysevt", "ycyxevt"});
    db.exec("INSERT INTO sysevt (sta_n, `event`, `time`, lvl_level) VALUES (1, 'disk full', '2024-05-01 08:00:00', 3)");
    db.exec("INSERT INTO ycyxevt (sta_n, equip_no, ycyx_no, ycyx_type, `event`, `time`, lvl_level) "
            "VALUES (1, 5, 3, 'C', 'too hot', '2024-05-01 09:00:00', 4)");
    // Events left over from earlier tests are dropped, so TakeEvent below returns only the two
    // raised here.
    CProcMng::ClearEvents();

    // A duty text that would end a quoted SQL text, and a proc text that would be SQL.
    const std::string duty = "O'Brien \\";
    const std::string proc = "', proc_flag=99 -- ";
    // The JSON form of a handling record for the system event inserted above, matched by its event
    // text and time.
    Json::Value sys;
    sys["identify"] = "S1_17_DISK";
    sys["level"] = 3;
    sys["event"] = "disk full";
    sys["time"] = "2024-05-01 08:00:00";
    sys["procTime"] = "2024-05-01 08:30:00";
    sys["duty"] = duty;
    sys["proc"] = proc;
    sys["flag"] = 5;
    sys["alarmscheme"] = 3;
    EXPECT_EQ(impSetParam("boss", 1, 0, "EVTPROCDESCR", "", WriteCompactJson(sys), 0), 1);
    Rows r = db.query("SELECT administrator, proc_rec, timeproc, proc_flag FROM sysevt");
    ASSERT_EQ(r.size(), 1u);
    // Duty and proc are stored exactly as given, and proc_flag reads 5, the record's flag.
    EXPECT_EQ(r[0], Row({duty, proc, std::string("2024-05-01 08:30:00"), std::string("5")}));

    // The "//" form with 9 parts, for a point event.
    const std::string text = "C1_5_3//2024-05-01 09:00:00//4//too hot//3//" + duty + "//checked//" +
                             "2024-05-01 09:10:00//" + std::to_string(2 << 14);
    EXPECT_EQ(impSetParam("boss", 1, 0, "EVTPROCDESCR", "", text, 0), 1);
    r = db.query("SELECT administrator, proc_rec, timeproc, proc_sort FROM ycyxevt");
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0], Row({duty, std::string("checked"), std::string("2024-05-01 09:10:00"), std::string("2")}));

    // Both were raised again as confirmed events with their handling.
    std::unique_ptr<CEventItem> first = CProcMng::TakeEvent();
    std::unique_ptr<CEventItem> second = CProcMng::TakeEvent();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->identify, "S1_17_DISK");
    EXPECT_EQ(first->confirm, 1);
    EXPECT_EQ(first->handling, duty);
    EXPECT_EQ(first->handlingdesc, proc);
    EXPECT_EQ(first->alarmscheme, 3u);
    EXPECT_EQ(second->identify, "C1_5_3");
    EXPECT_EQ(second->level, 4);

    // The standby of a pair raises it but leaves the stored rows to the primary.
    mode.Set(P & ~CWorkMode::kPrimary);
    sys["duty"] = "standby";
    EXPECT_EQ(impSetParam("boss", 1, 0, "EVTPROCDESCR", "", WriteCompactJson(sys), 0), 1);
    EXPECT_EQ(db.scalar("SELECT administrator FROM sysevt").value_or(""), duty);
    // Times in another form: nothing at all.
    sys["time"] = "2024/05/01 08:00:00";
    CProcMng::ClearEvents();
    mode.Set(N);
    // A time in another form still returns 1, yet queues no event.
    EXPECT_EQ(impSetParam("boss", 1, 0, "EVTPROCDESCR", "", WriteCompactJson(sys), 0), 1);
    EXPECT_EQ(CProcMng::QueuedEvents(), 0u);
}

TEST_F(SetParamDb, PointCommandsAreRecordedAndWatchedEquipmentCommandsOnlyRecorded)
{
    ScopedWorkMode mode(N);
    db.truncate({"setevt"});
    // The test's own watch processor, stopped, counts the point commands handed to it.
    CWatchProc* watch = new CWatchProc(clock.Seam());
    watch->Stop();
    CWatchProc* savedWatch = pGlbWatchProc.exchange(watch);
    RegistryScope reg;
    MemEquipSource src;
    src.yc = {MakeYC(1), MakeYC(2), MakeYC(3)};
    src.yc[2].set_no = 1;
    src.yx = {MakeYX(1), MakeYX(2)};
    src.yx[1].set_no_r = 2;
    // Every record here carries true plus, for the two point records, a text; the point texts
    // appear in the stored event texts below.
    src.setparm = {MakeSetParm(1, 5, 1, "C", "SETYC", "3", "", true, "设置"),
                   MakeSetParm(1, 5, 2, "X", "SETYX", "2", "1", true, "打开/关闭"),
                   MakeSetParm(1, 5, 7, "E", "RESET", "ALL", "", true),
                   MakeSetParm(1, 5, 8, "E", "GUARDOFF", "E", "", true)};
    CEquip* e = reg.Add(LoadEquip(MakeEquipRow(1, 5), src));
    e->AttachDrv(driver.host());

    EXPECT_EQ(impSetParam("writer", 1, 5, "SETC", "3", "12.5", 0), 1);
    EXPECT_EQ(impSetParam("writer", 1, 5, "SETX", "2", "5", 0), 1);
    EXPECT_EQ(impSetParam("writer", 1, 5, "SETE", "", "7", 0), 1);
    EXPECT_EQ(impSetParam("writer", 1, 5, "GUARDOFF", "E", "", 0), 1);
    // Point shortcuts always check rights, so kCmdNoRightCheck does not let reader set YX 2.
    EXPECT_EQ(impSetParam("reader", 1, 5, "SETX", "2", "1", kCmdNoRightCheck), 0);
    // GUARDOFF does not reach the driver; only the three commands sent through records are
    // received.
    EXPECT_EQ(driver.Received(),
              std::vector<std::string>({"5|SETYC|3|12.500000", "5|SETYX|2|1", "5|RESET|ALL|"}));
    EXPECT_EQ(watch->Count(), 2u);  // the two point commands

    const char* sql = "SELECT ycyx_type, ycyx_no, `event`, `operator` FROM setevt ORDER BY ycyx_type, `event`";
    // The rows are written in the background, so the test waits up to 10 s for three of them.
    waitFor([&] { return db.query(sql).size() >= 3; }, 10s);
    Rows rows = db.query(sql);
    ASSERT_EQ(rows.size(), 3u);  // SETE is not recorded by the entry
    // The YC text ends with the value written to two decimals, 12.50.
    EXPECT_EQ(rows[0], Row({std::string("C"), std::string("3"), std::string("设置命令112.50"), std::string("writer")}));
    // The GUARDOFF record 8 is stored as an E row with point number 0.
    EXPECT_EQ(rows[1], Row({std::string("E"), std::string("0"), std::string("命令8"), std::string("writer")}));
    EXPECT_EQ(rows[2], Row({std::string("X"), std::string("2"), std::string("打开命令2"), std::string("writer")}));

    // The saved watch processor goes back in place and the test's one is deleted.
    delete pGlbWatchProc.exchange(savedWatch);
}

TEST_F(SetParamDb, RemovingAllAlarmsIsStoredAsASystemEventOfStationZero)
{
    ScopedWorkMode mode(N);
    db.truncate({"sysevt"});
    // Removing all alarms goes to the alarm processor with no processor number and returns 1.
    EXPECT_EQ(impSetParam("boss", 1, 0, "ALARMPROC", "", "REMOVEALARMS", 0), 1);
    EXPECT_EQ(Effects(), "alarm:|REMOVEALARMS");  // INFO_REMOVE_ALARMS is off: no test alarm
    // The system event is stored under station 0 at level 2, with the user's name at the start of
    // the text.
    EXPECT_TRUE(waitFor([&] {
        return db.scalar("SELECT COUNT(*) FROM sysevt WHERE sta_n=0 AND lvl_level=2 AND "
                         "`event`='boss取消正在进行的所有报警'").value_or("0") == "1";
    }, 10s));
}

// A plug-in's texts (a row it cannot use, at its "RELOAD") for a command that names no
// station, as the web API's system commands do, are events of the gateway's own station (their
// source, which the store files them under, and their identify); a command that names a
// station keeps it.
TEST_F(SetParamDb, ProcessorTextsOfACommandWithoutAStationAreTheGatewaysStations)
{
    ScopedWorkMode mode(N);
    // The gateway's own station is 4 here, different from both stations named by the commands
    // below.
    uGlbStaNo = 4;
    // Station 0 in the command means no station, so the text is raised under S4, while the next
    // call, naming station 2, raises it under S2.
    EXPECT_EQ(impSetParam("op", 0, 0, "EXPROC[31]", "SAY", "", 0), 0);
    EXPECT_EQ(impSetParam("op", 2, 0, "EXPROC[31]", "SAY", "", 0), 0);
    EXPECT_EQ(impSetParam("op", 0, 0, "ALARMPROC", "7", "SAY", 0), 1);
    std::vector<std::string> raised;
    for (const CapturedEvent& ev : events.Take()) {
        raised.push_back(ev.identify + " " + ev.source + std::to_string(ev.sourceSta));
        // Every processor text is raised at level 5.
        EXPECT_EQ(ev.level, 5u);
    }
    EXPECT_EQ(raised, (std::vector<std::string>{"S4_EXPROCSAY0 S4", "S2_EXPROCSAY0 S2", "S4_ALARMPROC70 S4"}));
}

TEST_F(SetParamDb, TestAlarmCarriesTheCoresOwnStationAndTheSchemeWithBitOne)
{
    ScopedWorkMode mode(N);
    uGlbStaNo = 4;
    // Minor "6" and text "fire drill" make a test alarm; the entry returns 1.
    EXPECT_EQ(impSetParam("boss", 1, 0, "ALARMTEST", "6", "fire drill", 0), 1);
    std::vector<CapturedEvent> got = events.Take();
    ASSERT_EQ(got.size(), 1u);
    // The identify starts with the core's station 4 and contains _ALMTST.
    EXPECT_TRUE(got[0].identify.rfind("S4_", 0) == 0 && got[0].identify.find("_ALMTST") != std::string::npos)
        << got[0].identify;
    EXPECT_EQ(got[0].level, 4u);
    // The row expects level 4 and scheme 7 for this alarm.
    EXPECT_EQ(got[0].scheme, 7u);
    EXPECT_EQ(got[0].text, "fire drill");
    EXPECT_EQ(got[0].source, "");  // not stored
}

}  // namespace
