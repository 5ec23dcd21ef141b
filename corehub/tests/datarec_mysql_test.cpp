// The SQL history writers' batching over a recording connection double: commits at the
// batch limit, failures that neither count nor cost the rest of the batch (also where a
// failure aborts the whole transaction), the once-per-writer overload report and the
// connection closed after a failed commit. The real server forms are datarec_mysql_dbtest.cpp.
#include "corehub/datarec/datarec_mysql.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "common/time_value.h"

namespace {

// What the writer did, kept by the test: it outlives the writer and its session.
struct Record {
    std::vector<std::string> log;        // "OPEN", "EXEC <sql>", "COMMIT", ...
    std::vector<std::string> committed;  // statements of committed transactions
    std::vector<std::string> open;       // statements of the open transaction
};

// A connection double that fails the statements a test names.
class RecordingSession : public CSqlHistorySession {
public:
    RecordingSession(ServerKind kind, Record* record)
        : m_kind(kind), m_log(record->log), committed(record->committed), open(record->open)
    {
    }

    std::function<int(const std::string&)> failCode;  // non-zero: the statement fails so
    int commitCode = -1;                              // -1: commits succeed
    bool connected = true;
    bool closed = false;

    bool hasConnection() const override { return connected; }
    bool isValid() override { return connected && !closed; }
    void closeConnection() override
    {
        closed = true;
        m_log.push_back("CLOSE");
        m_batch = false;
    }
    SqlHistoryForms forms() override { return ChooseSqlHistoryForms(m_kind); }
    std::string quoteId(const std::string& id) override { return "`" + id + "`"; }
    bool probe(const char*) override { return connected && !closed; }
    bool hasBatch() const override { return m_batch; }
    bool openBatch(const char*) override
    {
        if (!connected || closed)
            return false;
        if (!m_batch)
            m_log.push_back("OPEN");
        m_batch = true;
        return true;
    }
    void closeBatch() override { m_batch = false; }
    bool setAutoCommit(bool on, const char*) override
    {
        if (m_autoCommit != on) {
            m_log.push_back(on ? "AUTOCOMMIT 1" : "AUTOCOMMIT 0");
            if (on)
                commitOpen();
        }
        m_autoCommit = on;
        return true;
    }
    Outcome execute(const std::string& sql, const char*, bool) override
    {
        m_log.push_back("EXEC " + sql);
        const int code = failCode ? failCode(sql) : 0;
        if (code != 0) {
            if (forms().failureAbortsTransaction)
                m_aborted = true;
            return {false, code};
        }
        if (m_aborted)
            return {false, 25};  // the server refuses everything until a rollback
        (m_autoCommit ? committed : open).push_back(sql);
        return {true, 0};
    }
    Outcome commit(const char*) override
    {
        m_log.push_back("COMMIT");
        if (commitCode >= 0)
            return {false, commitCode};
        if (m_aborted)
            open.clear();  // a commit of an aborted transaction is a rollback
        commitOpen();
        return {true, 0};
    }
    bool rollback(const char*) override
    {
        m_log.push_back("ROLLBACK");
        open.clear();
        m_aborted = false;
        return true;
    }
    BlobRead readBlob(const std::string&, unsigned char*, unsigned long, unsigned& len,
                      const char*) override
    {
        len = 0;
        return BlobRead::NoRow;
    }

private:
    void commitOpen()
    {
        committed.insert(committed.end(), open.begin(), open.end());
        open.clear();
    }

    ServerKind m_kind;
    std::vector<std::string>& m_log;
    std::vector<std::string>& committed;
    std::vector<std::string>& open;
    bool m_batch = false;
    bool m_autoCommit = true;
    bool m_aborted = false;
};

ServerKind MySql()
{
    ServerKind k;
    k.mysql = true;
    return k;
}

ServerKind PostgreSql()
{
    ServerKind k;
    k.postgresql = true;
    return k;
}

struct Writer {
    Record rec;
    std::vector<std::string>& log = rec.log;
    RecordingSession* session;  // owned by the writer
    std::unique_ptr<CCurRecordIntoDB_MYSQL> writer;
    int reports = 0;
    std::chrono::steady_clock::time_point clock{};

    explicit Writer(ServerKind kind, std::chrono::seconds commitTakes = std::chrono::seconds(0))
    {
        auto s = std::make_unique<RecordingSession>(kind, &rec);
        session = s.get();
        SqlWriterHooks hooks;
        // Every reading of the clock moves it on, so a commit "takes" commitTakes.
        hooks.now = [this, commitTakes] { return clock += commitTakes; };
        hooks.reportOverTime = [this](int seconds, int count) {
            EXPECT_EQ(seconds, 300);
            EXPECT_EQ(count, 4096);
            ++reports;
        };
        writer = std::make_unique<CCurRecordIntoDB_MYSQL>(std::move(s), std::move(hooks));
    }
};

size_t Count(const std::vector<std::string>& log, const std::string& line)
{
    return static_cast<size_t>(std::count(log.begin(), log.end(), line));
}

// The call's YC number as it stands in the statement text.
bool CallFor(const std::string& sql, unsigned yc)
{
    return sql.find("add_cur_rec(1,7," + std::to_string(yc) + ",") != std::string::npos;
}

}  // namespace

TEST(SqlHistoryWriter, CommitsAtTheLimitAndCountsOnlySuccesses)
{
    Writer w(MySql());
    w.session->failCode = [](const std::string& sql) { return CallFor(sql, 5) ? 1644 : 0; };
    CTime t(2024, 5, 6, 1, 2, 3);
    unsigned ok = 0;
    for (unsigned yc = 1; yc <= 4097; ++yc)
        ok += w.writer->CurRecordIntoDB(&t, 1, 7, yc, 1.5f) ? 1 : 0;
    // The failed call returns false, is not counted, and the connection stays: the 4096th
    // success (YC 4097) commits.
    EXPECT_EQ(ok, 4096u);
    EXPECT_EQ(Count(w.log, "COMMIT"), 1u);
    EXPECT_EQ(w.log.back(), "AUTOCOMMIT 1");
    EXPECT_EQ(Count(w.log, "CLOSE"), 0u);
    EXPECT_EQ(w.rec.committed.size(), 4096u);
    EXPECT_EQ(w.log.front(), "OPEN");
}

TEST(SqlHistoryWriter, AFailureThatAbortsTheTransactionKeepsTheRestOfTheBatch)
{
    Writer w(PostgreSql());
    w.session->failCode = [](const std::string& sql) { return CallFor(sql, 3) ? 23505 : 0; };
    CTime t(2024, 5, 6, 1, 2, 3);
    std::vector<bool> results;
    for (unsigned yc = 1; yc <= 5; ++yc)
        results.push_back(w.writer->CurRecordIntoDB(&t, 1, 7, yc, 2.0f));
    EXPECT_EQ(results, (std::vector<bool>{true, true, false, true, true}));
    EXPECT_EQ(Count(w.log, "ROLLBACK"), 1u);
    w.writer.reset();  // the writer's end commits
    ASSERT_EQ(w.rec.committed.size(), 4u);
    EXPECT_TRUE(CallFor(w.rec.committed[0], 1));
    EXPECT_TRUE(CallFor(w.rec.committed[1], 2));
    EXPECT_TRUE(CallFor(w.rec.committed[2], 4));
    EXPECT_TRUE(CallFor(w.rec.committed[3], 5));
    EXPECT_NE(w.rec.committed[0].find(",'\\x"), std::string::npos);
}

TEST(SqlHistoryWriter, AWholeDayWrittenInsideABatchSurvivesARollback)
{
    Writer w(PostgreSql());
    w.session->failCode = [](const std::string& sql) { return CallFor(sql, 9) ? 1 : 0; };
    CTime t(2024, 5, 6, 1, 2, 3);
    EXPECT_TRUE(w.writer->CurRecordIntoDB(&t, 1, 7, 1, 1.0f));
    unsigned char curve[8];
    PutDayCurvePoint(curve, {60, 3.0f});
    EXPECT_TRUE(w.writer->CurRecordIntoDB(&t, 1, 7, 2, curve, 8));
    EXPECT_FALSE(w.writer->CurRecordIntoDB(&t, 1, 7, 9, 1.0f));
    w.writer.reset();
    ASSERT_EQ(w.rec.committed.size(), 2u);
    EXPECT_EQ(w.rec.committed[1].rfind("MERGE INTO cur_rec", 0), 0u);
}

TEST(SqlHistoryWriter, SlowCommitsAreReportedOncePerWriter)
{
    Writer w(MySql(), std::chrono::seconds(301));
    CTime t(2024, 5, 6, 1, 2, 3);
    for (unsigned yc = 1; yc <= 2 * 4096; ++yc)
        w.writer->CurRecordIntoDB(&t, 1, 7, yc, 1.0f);
    EXPECT_EQ(Count(w.log, "COMMIT"), 2u);
    EXPECT_EQ(w.reports, 1);

    Writer fast(MySql(), std::chrono::seconds(299));
    for (unsigned yc = 1; yc <= 4096; ++yc)
        fast.writer->CurRecordIntoDB(&t, 1, 7, yc, 1.0f);
    EXPECT_EQ(fast.reports, 0);
}

TEST(SqlHistoryWriter, AFailedCommitClosesTheConnection)
{
    Writer w(MySql());
    w.session->commitCode = 2013;
    CTime t(2024, 5, 6, 1, 2, 3);
    EXPECT_TRUE(w.writer->CurRecordIntoDB(&t, 1, 7, 1, 1.0f));
    w.writer->Flush();
    EXPECT_EQ(Count(w.log, "CLOSE"), 1u);
    // The pool discards it when it comes back; this writer writes nothing more.
    EXPECT_FALSE(w.writer->CurRecordIntoDB(&t, 1, 7, 2, 1.0f));
}

TEST(SqlHistoryWriter, WithoutAConnectionNothingIsDone)
{
    Record rec;
    auto session = std::make_unique<RecordingSession>(MySql(), &rec);
    session->connected = false;
    CCurRecordIntoDB_MYSQL samples(std::move(session), SqlWriterHooks{});
    CTime t;
    unsigned char buf[8];
    unsigned len = 1;
    EXPECT_FALSE(samples.test());
    EXPECT_FALSE(samples.CurRecordIntoDB(&t, 1, 1, 1, 1.0f));
    EXPECT_FALSE(samples.CurRecordIntoDB(&t, 1, 1, 1, buf, 8));
    EXPECT_FALSE(samples.retrieve(&t, 1, 1, 1, buf, 8, len));
    EXPECT_EQ(len, 0u);
    EXPECT_FALSE(samples.clearPrevData(t));

    auto s2 = std::make_unique<RecordingSession>(MySql(), &rec);
    s2->connected = false;
    CCurMinMaxIntoDB_MYSQL stats(std::move(s2), SqlWriterHooks{});
    EXPECT_FALSE(stats.CurMinMaxDelete(&t, 1, 1));
    EXPECT_FALSE(stats.CurMinMaxInsert(&t, 1, 1, 1, 0, 1, 0.5f));
    EXPECT_FALSE(stats.update(&t, 1, 1, 1, 0, 1, 0.5f));
    EXPECT_FALSE(stats.clearPrevData(t));
    EXPECT_TRUE(rec.log.empty());
}
