// The TDengine sample writer on the stand-in client: row packing (NULL before a missing
// column, every row filled to its last column, a new row on a step back), the flush before a
// statement would pass 4096 values, value texts, the day-curve read-back and whole-day writes,
// and a writer that does not wait for ever on a slow server.
#include "corehub/datarec/tdeng_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/thread_sync.h"
#include "common/time_text.h"
#include "common/time_value.h"
#include "corehub/datarec/equip_cluster.h"
#include "corehub/datarec/tdeng_engine.h"
#include "tdeng_test_support.h"

using namespace tdengtest;

namespace {

// An engine on a database of its own with the schema of list laid out.
struct Store {
    CDBEngine_TDENG engine;

    Store(const std::string& database, const EquipYcList& list) : engine(settings(database))
    {
        EXPECT_TRUE(engine.initialize());
        EXPECT_TRUE(engine.prepareSchema(list));
    }
    std::unique_ptr<CCurRecordIntoDB_TDENG> writer()
    {
        return std::unique_ptr<CCurRecordIntoDB_TDENG>(
            static_cast<CCurRecordIntoDB_TDENG*>(engine.createCurRecordIntoDB()));
    }
    CDbHold_TDENG& pool() { return *engine.pool(); }

    static TdengSettings settings(const std::string& database)
    {
        TdengSettings s;
        s.database = database;
        return s;
    }
};

EquipYcList Equipment(unsigned equip, std::vector<unsigned> ycs)
{
    EquipYcList list;
    for (unsigned yc : ycs)
        list.emplace_back(equip, yc);
    return list;
}

EquipYcList operator+(EquipYcList a, const EquipYcList& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

TEST(TdengWriter, SamplesOfOneSlotArePackedIntoRows)
{
    Trace trace;
    Store store("drw_rows", Equipment(1, {1, 2, 3, 4}) + Equipment(2, {1, 2, 3, 4}));
    const std::string d = calcClusterDigest({1, 2, 3, 4});
    CTime t(2024, 5, 6, 10, 20, 0);
    const std::string ts = "'" + TimeToStr(t) + "'";
    {
        auto w = store.writer();
        EXPECT_TRUE(w->CurRecordIntoDB(&t, 1, 1, 1, 1.5f));
        EXPECT_TRUE(w->CurRecordIntoDB(&t, 1, 1, 2, 0.1f));
        EXPECT_TRUE(w->CurRecordIntoDB(&t, 1, 1, 4, 4.0f));
        EXPECT_EQ(w->pendingStatement(),
                  "INSERT INTO t1_" + d + " VALUES (" + ts + ", 1.5, 0.10000000149, NULL, 4");
        EXPECT_TRUE(w->CurRecordIntoDB(&t, 1, 1, 2, 2.0f));  // back to an earlier column
        EXPECT_TRUE(w->CurRecordIntoDB(&t, 1, 2, 1, NAN));   // no text for it: NULL
        EXPECT_TRUE(w->CurRecordIntoDB(&t, 1, 2, 9, 9.0f));  // no column anywhere: dropped
    }
    // Rows missing their last columns are filled up, so the server takes the statement.
    EXPECT_EQ(trace.starting("INSERT INTO"),
              (std::vector<std::string>{"INSERT INTO t1_" + d + " VALUES (" + ts + ", 1.5, 0.10000000149, NULL, 4) t1_" +
                                        d + " VALUES (" + ts + ", NULL, 2, NULL, NULL) t2_" + d + " VALUES (" + ts +
                                        ", NULL, NULL, NULL, NULL)"}));
    EXPECT_EQ(tdengtest::Rows(store.pool(), "SELECT COUNT(*) FROM t2_" + d), (std::vector<std::string>{"1"}));
}

TEST(TdengWriter, AStatementIsSentBeforeItWouldPass4096Values)
{
    Trace trace;
    std::vector<unsigned> ten{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    EquipYcList list;
    for (unsigned e = 1; e <= 410; ++e)
        list = list + Equipment(e, ten);
    Store store("drw_flush", list);
    CTime t(2024, 5, 6, 10, 30, 0);
    {
        auto w = store.writer();
        for (unsigned e = 1; e <= 410; ++e)
            for (unsigned yc : ten)
                w->CurRecordIntoDB(&t, 1, e, yc, static_cast<float>(e));
    }
    const std::vector<std::string> inserts = trace.starting("INSERT INTO");
    ASSERT_EQ(inserts.size(), 2u);
    std::vector<size_t> rows{tdengtest::Occurrences(inserts[0], " VALUES ("), tdengtest::Occurrences(inserts[1], " VALUES (")};
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, (std::vector<size_t>{1, 409}));  // 4090 values, then the row of 10
    const std::string d = calcClusterDigest(ten);
    EXPECT_EQ(tdengtest::Rows(store.pool(), "SELECT c10 FROM t410_" + d), (std::vector<std::string>{"410"}));
}

TEST(TdengWriter, DayCurvesReadBackAsSecondsOfTheDay)
{
    const std::string d = calcClusterDigest({1, 2, 3});
    Store store("drw_read", Equipment(5, {1, 2, 3}));
    for (int minute : {10, 20, 30}) {
        CTime t(2024, 5, 6, 0, minute, 0);
        auto w = store.writer();
        w->CurRecordIntoDB(&t, 1, 5, 1, static_cast<float>(minute));
        if (minute != 20)
            w->CurRecordIntoDB(&t, 1, 5, 3, 0.5f);
    }
    CTime other(2024, 5, 7, 0, 10, 0);
    store.writer()->CurRecordIntoDB(&other, 1, 5, 1, 99.0f);

    auto w = store.writer();
    CTime noon(2024, 5, 6, 12, 0, 0);
    unsigned char buf[64];
    unsigned len = 0;
    ASSERT_TRUE(w->retrieve(&noon, 1, 5, 1, buf, sizeof buf, len));
    ASSERT_EQ(len, 24u);
    for (int i = 0; i < 3; ++i) {
        const DayCurvePoint p = GetDayCurvePoint(buf + 8 * i);
        EXPECT_EQ(p.second, 600 * (i + 1));
        EXPECT_EQ(p.value, 10.0f * (i + 1));
    }
    ASSERT_TRUE(w->retrieve(&noon, 1, 5, 3, buf, sizeof buf, len));
    EXPECT_EQ(len, 16u);  // the slot without a sample is NULL and left out
    ASSERT_TRUE(w->retrieve(&noon, 1, 5, 1, buf, 16, len));
    EXPECT_EQ(len, 16u);
    CTime empty(2024, 5, 1, 0, 0, 0);
    ASSERT_TRUE(w->retrieve(&empty, 1, 5, 1, buf, sizeof buf, len));
    EXPECT_EQ(len, 0u);
    EXPECT_FALSE(w->retrieve(&noon, 1, 5, 2 + 5, buf, sizeof buf, len));  // not recorded
}

TEST(TdengWriter, WholeDaysAreWrittenAndKeepTheOtherColumns)
{
    const std::string d = calcClusterDigest({1, 2});
    Store store("drw_day", Equipment(6, {1, 2}));
    CTime day(2024, 5, 6, 0, 0, 0);
    CTime slot(2024, 5, 6, 0, 10, 0);
    store.writer()->CurRecordIntoDB(&slot, 1, 6, 1, 1.0f);

    auto w = store.writer();
    unsigned char curve[16];
    PutDayCurvePoint(curve, {600, 12.34f});
    PutDayCurvePoint(curve + 8, {1200, 5.0f});
    EXPECT_FALSE(w->CurRecordIntoDB(&day, 1, 6, 2, curve, 7));
    ASSERT_TRUE(w->CurRecordIntoDB(&day, 1, 6, 2, curve, 16));
    EXPECT_EQ(tdengtest::Rows(store.pool(), "SELECT c1, c2 FROM t6_" + d),
              (std::vector<std::string>{"1|12.34", "NULL|5"}));

    // A whole day of one-second samples goes out in statements the server accepts.
    std::vector<unsigned char> full(kDayCurveMaxBytes);
    for (int s = 0; s < 86400; ++s)
        PutDayCurvePoint(full.data() + 8 * s, {s, static_cast<float>(s % 100)});
    CTime next(2024, 5, 7, 0, 0, 0);
    ASSERT_TRUE(w->CurRecordIntoDB(&next, 1, 6, 1, full.data(), kDayCurveMaxBytes));
    std::vector<unsigned char> back(kDayCurveMaxBytes);
    unsigned len = 0;
    ASSERT_TRUE(w->retrieve(&next, 1, 6, 1, back.data(), back.size(), len));
    EXPECT_EQ(len, kDayCurveMaxBytes);
    EXPECT_EQ(back, full);

    // Values come back as the very floats written (six digits would give 1234.57).
    PutDayCurvePoint(curve, {600, 1234.567f});
    PutDayCurvePoint(curve + 8, {1200, 0.1f + 1e-7f});
    ASSERT_TRUE(w->CurRecordIntoDB(&day, 1, 6, 2, curve, 16));
    ASSERT_TRUE(w->retrieve(&day, 1, 6, 2, back.data(), back.size(), len));
    ASSERT_EQ(len, 16u);
    EXPECT_EQ(0, std::memcmp(back.data(), curve, 16));
}

TEST(TdengWriter, TheEndOfAWriterDoesNotWaitForeverOnASlowServer)
{
    Store store("drw_slow", Equipment(7, {1}));
    CTime t(2024, 5, 6, 0, 10, 0);
    // Connections made from here on answer every statement after half a second.
    EnvVar delay("TAOSMEM_QUERY_DELAY_MS", "500");
    std::shared_ptr<CDbHold_TDENG> slow = MakePool("drw_slow");
    auto w = std::make_unique<CCurRecordIntoDB_TDENG>();
    w->setDbHold(slow);
    w->setEquipClusterMng(store.engine.clusterMng());
    w->setWaits(8000, std::chrono::milliseconds(20));
    ASSERT_TRUE(w->test());  // the connection is made (slowly) before the clock matters
    w->CurRecordIntoDB(&t, 1, 7, 1, 3.0f);
    w.reset();
    // The writer has gone while its statement still runs; it finishes on its own.
    EXPECT_EQ(slow->busyCount(), 1u);
    EXPECT_TRUE(kel::test::waitFor([&] { return slow->busyCount() == 0; }, std::chrono::seconds(20)));
    EXPECT_EQ(tdengtest::Rows(store.pool(), "SELECT c1 FROM t7_" + calcClusterDigest({1})),
              (std::vector<std::string>{"3"}));
}

TEST(TdengWriter, WithoutATableSamplesAreDropped)
{
    Trace trace;
    Store store("drw_none", Equipment(8, {1}));
    auto w = std::make_unique<CCurRecordIntoDB_TDENG>();
    CTime t;
    EXPECT_FALSE(w->CurRecordIntoDB(&t, 1, 8, 1, 1.0f));  // no pool
    w->setDbHold(store.engine.pool());
    EXPECT_TRUE(w->CurRecordIntoDB(&t, 1, 8, 1, 1.0f));   // no cluster manager
    unsigned char buf[8];
    unsigned len = 0;
    EXPECT_FALSE(w->retrieve(&t, 1, 8, 1, buf, 8, len));
    EXPECT_TRUE(w->clearPrevData(t));
    w.reset();
    EXPECT_TRUE(trace.starting("INSERT").empty());
}
