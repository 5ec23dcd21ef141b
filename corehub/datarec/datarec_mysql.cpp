// The SQL history writers: CCurRecordIntoDB_MYSQL (cur_rec), CCurMinMaxIntoDB_MYSQL
// (cur_data_day) and the batch they share. Texts come from sql_history_text.cpp, the
// connection from sql_history_session.cpp. A writer and its batch belong to one thread.
#include "corehub/datarec/datarec_mysql.h"

#include "common/module_frame.h"
#include "common/time_text.h"
#include "common/time_value.h"
#include "corehub/cur_idx_proc.h"

namespace {

// InnoDB's "deadlock found": the server rolled the whole transaction back.
constexpr int kMySqlDeadlock = 1213;

}  // namespace

// ---- CSqlHistoryBatch -------------------------------------------------------------------

CSqlHistoryBatch::CSqlHistoryBatch(CSqlHistorySession& session, unsigned limit, int overTimeMs,
                                   int reportSeconds, SqlWriterHooks hooks)
    : m_session(session),
      m_limit(limit),
      m_overTimeMs(overTimeMs),
      m_reportSeconds(reportSeconds),
      m_hooks(std::move(hooks))
{
}

// A hook clock lets the flush's overtime measurement run on a controlled time.
std::chrono::steady_clock::time_point CSqlHistoryBatch::now() const
{
    return m_hooks.now ? m_hooks.now() : std::chrono::steady_clock::now();
}

// The forms are cached only once a connection exists; until then the stored default forms are
// returned and the session is asked again on the next call.
SqlHistoryForms CSqlHistoryBatch::forms()
{
    if (!m_haveForms && m_session.hasConnection()) {
        m_forms = m_session.forms();
        m_haveForms = true;
    }
    return m_forms;
}

// A counted statement. After a failure inside the transaction, where the server dropped what was
// sent, earlier statements are resent by replay. The check below runs after successes and failures
// alike, so a limit of 100 commits at the hundredth counted statement still standing.
bool CSqlHistoryBatch::add(const std::string& sql, const char* op, bool quietWithoutCode)
{
    if (!m_session.openBatch(op))
        return false;
    // Statements are remembered for replay only when autocommit could be switched off; otherwise
    // each one stands alone and nothing is kept.
    if (m_session.setAutoCommit(false, op))
        m_inTransaction = true;
    const CSqlHistorySession::Outcome o = m_session.execute(sql, op, quietWithoutCode);
    if (o.ok) {
        ++m_count;
        if (m_inTransaction)
            m_sent.push_back({sql, true});
    } else if (m_inTransaction && (forms().failureAbortsTransaction || o.code == kMySqlDeadlock)) {
        replay(op);
    }
    // The statement that failed is not counted and is not sent again; the batch goes on.
    if (m_count >= m_limit)
        flush();
    return o.ok;
}

// Statements sent here never count toward the limit, so they never cause a flush themselves; they
// are committed with the next flush.
bool CSqlHistoryBatch::run(const std::string& sql, const char* op)
{
    if (!m_session.openBatch(op))
        return false;
    const CSqlHistorySession::Outcome o = m_session.execute(sql, op, false);
    if (o.ok) {
        // Not counted, but part of the open transaction: sent again with it.
        if (m_inTransaction)
            m_sent.push_back({sql, false});
    } else if (m_inTransaction && (forms().failureAbortsTransaction || o.code == kMySqlDeadlock)) {
        replay(op);
    }
    return o.ok;
}

// The remembered list is rolled back and executed again in order, and the count is rebuilt only
// from counted entries. For example, three statements of which two were counted give a count of 2.
bool CSqlHistoryBatch::replay(const char* op)
{
    std::vector<Sent> again;
    again.swap(m_sent);
    m_count = 0;
    // Without a valid session or a successful rollback, the remembered statements are dropped and
    // the count stays 0.
    if (!m_session.isValid() || !m_session.rollback(op))
        return false;
    for (Sent& sent : again) {
        // A single failure during the replay drops the whole batch; nothing is left to resend.
        if (!m_session.execute(sent.sql, op, false).ok) {
            // Failing again: the batch cannot be rebuilt on this connection.
            m_session.rollback(op);
            m_sent.clear();
            m_count = 0;
            return false;
        }
        if (sent.counted)
            ++m_count;
        m_sent.push_back(std::move(sent));
    }
    return true;
}

void CSqlHistoryBatch::flush()
{
    // There is a commit only when counted statements are pending; a batch of run-only statements
    // reaches the autocommit switch without a commit.
    if (m_session.hasConnection() && m_session.hasBatch()) {
        const auto start = now();
        bool closed = false;
        if (m_count > 0) {
            const CSqlHistorySession::Outcome o = m_session.commit("Flush");
            // A connection that failed its commit is not handed to anyone else.
            if (!o.ok && o.code != 0 && m_session.isValid()) {
                m_session.closeConnection();
                closed = true;
            }
        }
        if (!closed)
            m_session.setAutoCommit(true, "Flush");
        m_session.closeBatch();
        const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(now() - start);
        // A slow flush is reported at most once over the life of the batch.
        if (spent.count() > m_overTimeMs && !m_reported) {
            m_reported = true;
            if (m_hooks.reportOverTime)
                m_hooks.reportOverTime(m_reportSeconds, static_cast<int>(m_limit));
        }
    }
    // The state is reset even without a connection, so the next add starts a fresh batch.
    m_count = 0;
    m_sent.clear();
    m_inTransaction = false;
}

// ---- CCurRecordIntoDB_MYSQL -------------------------------------------------------------

namespace {

// A report hook the caller supplies wins; each writer fills in only its own default.
SqlWriterHooks withDefaultReport(SqlWriterHooks hooks, SqlWriterHooks::Report report)
{
    if (!hooks.reportOverTime)
        hooks.reportOverTime = std::move(report);
    return hooks;
}

}  // namespace

CCurRecordIntoDB_MYSQL::CCurRecordIntoDB_MYSQL()
    : CCurRecordIntoDB_MYSQL(std::make_unique<CDbholdHistorySession>(getDbHold()), SqlWriterHooks{})
{
}

CCurRecordIntoDB_MYSQL::CCurRecordIntoDB_MYSQL(std::unique_ptr<CSqlHistorySession> session,
                                               SqlWriterHooks hooks)
    : m_session(std::move(session)),
      m_batch(*m_session, kBatchLimit, kOverTimeMs, kOverTimeMs / 1000,
              withDefaultReport(std::move(hooks), reportCurRecBatchOverTime))
{
}

CCurRecordIntoDB_MYSQL::~CCurRecordIntoDB_MYSQL()
{
    // Statements still open in the batch are committed or closed before the session goes away.
    if (m_session->hasBatch())
        Flush();
}

void CCurRecordIntoDB_MYSQL::Flush()
{
    m_batch.flush();
}

bool CCurRecordIntoDB_MYSQL::test()
{
    return m_session->probe("test");
}

bool CCurRecordIntoDB_MYSQL::CurRecordIntoDB(CTime* time, unsigned sta, unsigned equip,
                                             unsigned yc, float value)
{
    if (time == nullptr || !m_session->hasConnection() || !m_session->isValid())
        return false;
    // The sample is keyed by the start of its day and carries its second within that day, e.g.
    // 14:30:00 becomes 52200 in that day's row.
    const DayCurvePoint point{SecondOfDay(*time), value};
    const std::string sql =
        SampleCallSql(m_batch.forms(), sta, equip, yc, TimeToStr(DayStart(*time)), point);
    // Counted, so samples drive the batch commits.
    return m_batch.add(sql, "CurRecordIntoDB", true);
}

bool CCurRecordIntoDB_MYSQL::clearPrevData(CTime& before)
{
    if (!m_session->hasConnection())
        return false;
    return m_batch.run(CurRecPurgeSql(TimeToStr(before)), "clearPrevData");
}

bool CCurRecordIntoDB_MYSQL::retrieve(CTime* day, unsigned sta, unsigned equip, unsigned yc,
                                      unsigned char* buf, unsigned long size, unsigned& len)
{
    // Both a missing row and a failure become false; retrieveDay keeps them apart.
    return retrieveDay(day, sta, equip, yc, buf, size, len) == DayCurveRead::Read;
}

DayCurveRead CCurRecordIntoDB_MYSQL::retrieveDay(CTime* day, unsigned sta, unsigned equip, unsigned yc,
                                                 unsigned char* buf, unsigned long size, unsigned& len)
{
    // len is cleared first, so a caller sees 0 on any early return.
    len = 0;
    // A null buffer is accepted only with size 0.
    if (day == nullptr || (buf == nullptr && size > 0) || !m_session->hasConnection())
        return DayCurveRead::Failed;
    const std::string sql = CurRecSelectSql(TimeToStr(DayStart(*day)), sta, equip, yc);
    switch (m_session->readBlob(sql, buf, size, len, "retrieve")) {
    case CSqlHistorySession::BlobRead::Read:
        return DayCurveRead::Read;
    case CSqlHistorySession::BlobRead::NoRow:
        return DayCurveRead::Absent;
    case CSqlHistorySession::BlobRead::Error:
        break;
    }
    return DayCurveRead::Failed;
}

bool CCurRecordIntoDB_MYSQL::CurRecordIntoDB(CTime* day, unsigned sta, unsigned equip,
                                             unsigned yc, const unsigned char* record,
                                             unsigned len)
{
    // A null record is accepted only with len 0.
    if (day == nullptr || (record == nullptr && len > 0) || !m_session->hasConnection())
        return false;
    const std::string sql = DayCurveUpsertSql(m_batch.forms(), m_session->quoteId("data"), sta,
                                              equip, yc, TimeToStr(DayStart(*day)), record, len);
    return m_batch.run(sql, "CurRecordIntoDB");
}

// ---- CCurMinMaxIntoDB_MYSQL -------------------------------------------------------------

CCurMinMaxIntoDB_MYSQL::CCurMinMaxIntoDB_MYSQL()
    : CCurMinMaxIntoDB_MYSQL(std::make_unique<CDbholdHistorySession>(getDbHold()), SqlWriterHooks{})
{
}

CCurMinMaxIntoDB_MYSQL::CCurMinMaxIntoDB_MYSQL(std::unique_ptr<CSqlHistorySession> session,
                                               SqlWriterHooks hooks)
    : m_session(std::move(session)),
      m_batch(*m_session, kBatchLimit, kOverTimeMs, kOverTimeMs / 1000,
              withDefaultReport(std::move(hooks), reportCurMinMaxBatchOverTime))
{
}

CCurMinMaxIntoDB_MYSQL::~CCurMinMaxIntoDB_MYSQL()
{
    if (m_session->hasConnection() && m_session->hasBatch())
        Flush();
}

void CCurMinMaxIntoDB_MYSQL::Flush()
{
    m_batch.flush();
}

MinMaxColumns CCurMinMaxIntoDB_MYSQL::columns()
{
    // The column names go through the session's identifier quoting.
    return {m_session->quoteId("min"), m_session->quoteId("max"), m_session->quoteId("average")};
}

bool CCurMinMaxIntoDB_MYSQL::CurMinMaxDelete(CTime* day, unsigned sta, unsigned equip)
{
    if (day == nullptr || !m_session->hasConnection())
        return false;
    // Uses add, so deletions count toward the batch limit like insertions.
    return m_batch.add(MinMaxDeleteEquipSql(TimeToStr(*day), sta, equip), "CurMinMaxDelete", false);
}

bool CCurMinMaxIntoDB_MYSQL::CurMinMaxInsert(CTime* day, unsigned sta, unsigned equip, unsigned yc,
                                             float min, float max, float average)
{
    if (day == nullptr || !m_session->hasConnection())
        return false;
    return m_batch.add(MinMaxInsertSql(columns(), TimeToStr(*day), sta, equip, yc, min, max, average),
                       "CurMinMaxInsert", false);
}

bool CCurMinMaxIntoDB_MYSQL::clearPrevData(CTime& before)
{
    if (!m_session->hasConnection())
        return false;
    return m_batch.run(MinMaxPurgeSql(TimeToStr(before)), "clearPrevData");
}

bool CCurMinMaxIntoDB_MYSQL::update(CTime* day, unsigned sta, unsigned equip, unsigned yc,
                                    float min, float max, float average)
{
    if (day == nullptr || !m_session->hasConnection())
        return false;
    // Both statements use the same day-start text, so the deletion and the insertion address the
    // same day.
    const std::string dayText = TimeToStr(DayStart(*day));
    // A failed deletion does not hold the insertion back.
    m_batch.run(MinMaxDeleteOneSql(dayText, sta, equip, yc), "update");
    return m_batch.run(MinMaxInsertOneSql(columns(), dayText, sta, equip, yc, min, max, average),
                       "update");
}
