// The history-engine manager: the store chosen by the DATABASE text, a TDengine store whose
// client library is missing or incomplete (no engine, no writers, no SQL store in its place),
// and the release-time cleanup.
#include "corehub/datarec/history_engine.h"

#include <gtest/gtest.h>

#include <memory>

#include "common/module_frame.h"
#include "corehub/datarec/tdeng_engine.h"
#include "corehub/datarec/tdeng_pool.h"

TEST(HistoryEngine, OnlyTheExactWordChoosesTDengine)
{
    struct Case {
        const char* token;
        bool tdengine;
    } cases[] = {{"TDENGINE", true}, {"tdengine", false}, {" TDENGINE", false},
                 {"TDENGINE ", false}, {"", false}, {"MYSQL", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.token);
        std::unique_ptr<CDBEngine> engine(CreateDBEngine(c.token));
        ASSERT_TRUE(engine);
        EXPECT_EQ(engine->needSchema(), c.tdengine);
        EXPECT_EQ(engine->isDayMinMaxRec(), !c.tdengine);
    }
}

TEST(HistoryEngine, TheSqlStoreHandsOutBothWritersAndCleansUpByDeleting)
{
    CCurRecordIntoDBManager mgr(CreateDBEngine(""));
    ASSERT_TRUE(mgr.hasEngine());
    EXPECT_FALSE(mgr.needSchema());
    EXPECT_TRUE(mgr.prepareSchema({{1, 1}}));
    EXPECT_TRUE(mgr.isDayMinMaxRec());
    mgr.cleanupDBEngine();
    EXPECT_FALSE(mgr.hasEngine());
    EXPECT_EQ(mgr.createCurRecordIntoDB(), nullptr);
}

TEST(HistoryEngine, TDengineWithoutItsClientLibraryRecordsNothing)
{
    for (const char* library : {"libtaos-not-installed.so", "liblog.so"}) {
        SCOPED_TRACE(library);
        TdengSettings settings;
        settings.library = library;
        CCurRecordIntoDBManager mgr(new CDBEngine_TDENG(settings));
        EXPECT_FALSE(mgr.hasEngine());
        EXPECT_EQ(mgr.createCurRecordIntoDB(), nullptr);
        EXPECT_EQ(mgr.createCurMinMaxIntoDB(), nullptr);
        EXPECT_FALSE(mgr.needSchema());
        EXPECT_FALSE(mgr.isDayMinMaxRec());
        EXPECT_FALSE(mgr.prepareSchema({{1, 1}}));
        mgr.cleanupDBEngine();
    }
}

TEST(HistoryEngine, TheBindingSaysWhatIsMissing)
{
    std::string error;
    CDbHold_TDENG missing("localhost", 0, "u", "p", "db", 400, "libtaos-not-installed.so");
    EXPECT_FALSE(missing.initialize(error));
    EXPECT_EQ(error, msgLoadDLLfailed("libtaos-not-installed.so"));
    EXPECT_EQ(missing.getConnection(10), nullptr);

    // A library that exists but is not the client: the first function is already missing.
    CDbHold_TDENG wrong("localhost", 0, "u", "p", "db", 400, "liblog.so");
    EXPECT_FALSE(wrong.initialize(error));
    EXPECT_EQ(error, msgLoadDLLSymbolFailed("liblog.so"));
}

TEST(HistoryEngine, TDengineStoreKeepsNoDailyStatistics)
{
    CCurRecordIntoDBManager mgr(new CDBEngine_TDENG(TdengSettings{}));
    ASSERT_TRUE(mgr.hasEngine());
    EXPECT_TRUE(mgr.needSchema());
    EXPECT_FALSE(mgr.isDayMinMaxRec());
    EXPECT_EQ(mgr.createCurMinMaxIntoDB(), nullptr);
    EXPECT_TRUE(mgr.prepareSchema({}));  // nothing to lay out
}
