// CPendingRows, the writing of one kept row and the module's list of its row statements
// (pending_rows.h). The log lines name the rows' tables and, for a row that is lost after all
// (refused, beyond the bound, left at the stop where nothing can be kept on disk), its whole
// content, so that nothing goes without a trace.
#include "common/pending_rows.h"

#include <cppconn/connection.h>
#include <cppconn/exception.h>
#include <cppconn/prepared_statement.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "common/db_borrow.h"
#include "common/module_frame.h"

namespace {

// "1 row", "3 kept rows".
std::string Rows(size_t n, const std::string& before = "")
{
    return std::to_string(n) + " " + before + (n == 1 ? "row" : "rows");
}

std::string Joined(const std::vector<std::string>& names)
{
    std::string out;
    for (const std::string& name : names)
        out += (out.empty() ? "" : ", ") + name;
    return out;
}

void AddName(std::vector<std::string>& names, const char* name)
{
    if (std::find(names.begin(), names.end(), name) == names.end())
        names.emplace_back(name);
}

// The module's statements. They make themselves known while the module's static objects are
// made, which is after the module's application object (and its holder) is: a row of the
// last stop finds its statement only when it is written. Never freed, so that a holder
// released late at the unload still finds the list.
struct Statements {
    std::mutex lock;
    std::vector<const RowStatement*> all;
};

Statements& KnownStatements()
{
    static Statements* statements = new Statements;
    return *statements;
}

}  // namespace

RowStatement::RowStatement(const char* table_, const char* unit_, const char* function_, SqlCodeLabel label_,
                           std::string (*text_)(const CDbhold& pool))
    : table(table_), unit(unit_), function(function_), label(label_), text(text_)
{
    Statements& known = KnownStatements();
    std::lock_guard<std::mutex> lock(known.lock);
    known.all.push_back(this);
}

const RowStatement* FindRowStatement(const std::string& table)
{
    Statements& known = KnownStatements();
    std::lock_guard<std::mutex> lock(known.lock);
    for (const RowStatement* statement : known.all) {
        if (table == statement->table)
            return statement;
    }
    return nullptr;
}

std::string DescribeRow(const PendingRow& row)
{
    return DescribeValues(row.statement != nullptr ? row.statement->table : "?", row.values);
}

RowWrite WriteRow(CDbhold* pool, const PendingRow& row, int timeoutMs)
{
    if (row.statement == nullptr)
        return RowWrite::Rejected;
    CBorrowedConnection conn(pool, timeoutMs);
    if (conn.get() == nullptr)
        return RowWrite::Unreachable;
    std::string text;
    try {
        text = row.statement->text(*pool);
    } catch (const sql::SQLException&) {
        return RowWrite::Unreachable;  // the server's quoting is not learned yet
    }
    try {
        std::unique_ptr<sql::PreparedStatement> st(conn.get()->prepareStatement(text));
        BindRowValues(*st, row.values);
        st->executeUpdate();
        return RowWrite::Written;
    } catch (const sql::SQLException& e) {
        printSqlError(row.statement->unit, row.statement->function, __LINE__, e, row.statement->label);
        const bool server = ServerAtFault(*conn.get(), e);
        CloseFailedConnection(*conn.get(), e);
        return server ? RowWrite::Unreachable : RowWrite::Rejected;
    }
}

CPendingRows::CPendingRows(CDbhold* pool, Seams seams) : m_seams(std::move(seams))
{
    if (!m_seams.write)
        m_seams.write = [pool](const PendingRow& row) { return WriteRow(pool, row, kConnectMs); };
    if (!m_seams.now)
        m_seams.now = [] { return Clock::now(); };
    if (!m_seams.warn)
        m_seams.warn = [](const std::string& text) { log_warn("%s", text.c_str()); };
    // Only a look at the folder: the files are read at the first try, when their rows can be
    // written.
    m_keptWaiting = m_seams.kept && m_seams.kept->Waiting();
}

CPendingRows::~CPendingRows()
{
    Finish();
}

void CPendingRows::Warn(const std::string& text) const
{
    m_seams.warn(text);
}

bool CPendingRows::Waiting() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_keptWaiting || !m_rows.empty();
}

bool CPendingRows::Write(PendingRow row)
{
    // Nothing waits: the row goes at once, beside the rows other threads write at the same
    // moment (logins on the web's threads), as it would without the holder. Only a row that
    // finds no server starts the ordered road below.
    if (!Waiting()) {
        const RowWrite done = m_seams.write(row);
        if (done == RowWrite::Written)
            return true;
        if (done == RowWrite::Rejected) {
            Warn("the database refused a row, which is dropped: " + DescribeRow(row));
            return false;
        }
        std::string warning;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            // Only rows that failed the same way since can wait already.
            if (m_rows.size() < kMaxRows) {
                m_rows.push_back({m_nextSeq++, std::move(row)});
                warning = NoteAwayLocked(m_rows.back().row);
            } else {
                warning = NotKept(row);
            }
        }
        if (!warning.empty())
            Warn(warning);
        return false;
    }
    std::lock_guard<std::mutex> writing(m_writing);
    auto full = [this] {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_rows.size() >= kMaxRows;
    };
    // A full holder first tries to make room, when a try is due.
    if (full())
        FlushLocked(true);
    uint64_t seq = 0;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_rows.size() < kMaxRows) {
            seq = m_nextSeq++;
            m_rows.push_back({seq, std::move(row)});
        }
    }
    if (seq == 0) {
        Warn(NotKept(row));
        return false;
    }
    RowWrite result = RowWrite::Unreachable;
    FlushLocked(true, seq, &result);
    return result == RowWrite::Written;
}

void CPendingRows::Retry()
{
    if (!Waiting())
        return;
    std::lock_guard<std::mutex> writing(m_writing);
    FlushLocked(true);
}

CKeptFile* CPendingRows::KeptFileLocked()
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (!m_keptWaiting)
            return nullptr;
    }
    if (!m_keptOpened) {
        m_keptOpened = true;
        size_t count = 0;
        std::vector<std::string> tables;
        for (std::unique_ptr<CKeptFile>& file : m_seams.kept->Open()) {
            for (const KeptRecord& record : file->Left())
                AddName(tables, record.kind.c_str());
            count += file->LeftCount();
            m_kept.push_back(std::move(file));
        }
        if (count > 0) {
            {
                std::lock_guard<std::mutex> lock(m_lock);
                // Said once, here: they wait as rows of an outage do, and the return says so.
                m_away = true;
            }
            Warn(Rows(count, "kept ") + " of the last stop " + (count == 1 ? "waits" : "wait") + " (" +
                 Joined(tables) + "); written in order, before new rows, once the database answers");
        }
    }
    // A file goes from the disk with its last row.
    while (!m_kept.empty() && m_kept.front()->Finished())
        m_kept.pop_front();
    if (!m_kept.empty())
        return m_kept.front().get();
    std::lock_guard<std::mutex> lock(m_lock);
    m_keptWaiting = false;
    return nullptr;
}

void CPendingRows::FlushLocked(bool onlyWhenDue, uint64_t watch, RowWrite* result)
{
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            if ((!m_keptWaiting && m_rows.empty()) || (onlyWhenDue && m_seams.now() < m_nextTry))
                break;
        }
        // The rows of earlier stops first, in their files' order; each is counted in its file
        // right after its write (below), so a hard end writes again at most this one.
        CKeptFile* file = KeptFileLocked();
        PendingRow kept;
        const Waiter* front = nullptr;
        if (file != nullptr) {
            const KeptRecord& record = file->Records()[file->Stored()];
            kept = PendingRow{FindRowStatement(record.kind), record.values};
            if (kept.statement == nullptr) {
                Warn("a kept row of a table this module does not write is dropped: " + DescribeRecord(record));
                file->MarkStoredUpTo(file->Stored() + 1);
                continue;
            }
        } else {
            // Only the holder of the write lock removes rows; others append, which leaves the
            // front row in place, so it is used here without the lock.
            std::lock_guard<std::mutex> lock(m_lock);
            if (m_rows.empty())
                continue;  // the last kept row was written: the loop ends above
            front = &m_rows.front();
        }
        const PendingRow& row = file != nullptr ? kept : front->row;
        const RowWrite done = m_seams.write(row);
        if (front != nullptr && front->seq == watch && result != nullptr)
            *result = done;
        if (done == RowWrite::Unreachable) {
            std::string warning;
            {
                std::lock_guard<std::mutex> lock(m_lock);
                warning = NoteAwayLocked(row);
            }
            if (!warning.empty())
                Warn(warning);
            break;
        }
        // Written or refused for its own sake: either way it is done with.
        if (file != nullptr)
            file->MarkStoredUpTo(file->Stored() + 1);
        const std::string refused =
            done == RowWrite::Rejected ? "the database refused a row, which is dropped: " + DescribeRow(row) : "";
        {
            std::lock_guard<std::mutex> lock(m_lock);
            if (done == RowWrite::Written && m_away) {
                ++m_writtenWhileAway;
                AddName(m_tablesWhileAway, row.statement->table);
            }
            if (file == nullptr)
                m_rows.pop_front();
        }
        if (!refused.empty())
            Warn(refused);
    }
    std::string back;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_keptWaiting || !m_rows.empty())
            return;
        m_nextTry = {};
        if (m_away) {
            back = "database back: " + Rows(m_writtenWhileAway, "kept ") + " written (" + Joined(m_tablesWhileAway) + ")";
            m_away = false;
            m_writtenWhileAway = 0;
            m_tablesWhileAway.clear();
        }
    }
    if (!back.empty())
        Warn(back);
}

std::string CPendingRows::NotKept(const PendingRow& row)
{
    return std::to_string(kMaxRows) + " rows wait for the database already; this row is not kept: " + DescribeRow(row);
}

std::string CPendingRows::NoteAwayLocked(const PendingRow& failed)
{
    m_nextTry = m_seams.now() + kRetryPace;
    if (m_away)
        return "";
    m_away = true;
    return "database away: " + Rows(m_rows.size()) + " kept (" + failed.statement->table +
           "); kept rows are written in order once it answers, tried every " + std::to_string(kRetryPace.count()) +
           " s, at most " + std::to_string(kMaxRows);
}

void CPendingRows::Finish()
{
    std::lock_guard<std::mutex> writing(m_writing);
    FlushLocked(false);
    // The files of earlier stops stay as they are, less what was written from them: their
    // rows are on disk already, and the next start writes the rest.
    size_t keptLeft = 0;
    for (const std::unique_ptr<CKeptFile>& file : m_kept)
        keptLeft += file->LeftCount();
    m_kept.clear();
    std::deque<Waiter> left;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        left.swap(m_rows);
        m_keptWaiting = false;
        m_nextTry = {};
        m_away = false;
        m_writtenWhileAway = 0;
        m_tablesWhileAway.clear();
    }
    if (keptLeft > 0)
        Warn("database still away at the stop: " + Rows(keptLeft, "kept ") + " of an earlier stop " +
             (keptLeft == 1 ? "stays" : "stay") + " in " + m_seams.kept->Folder().string() +
             ", written at the next start");
    for (const std::string& warning : KeepLeft(left))
        Warn(warning);
}

std::vector<std::string> CPendingRows::KeepLeft(const std::deque<Waiter>& left)
{
    if (left.empty())
        return {};
    std::vector<KeptRecord> records;
    for (const Waiter& w : left)
        records.push_back({w.row.statement->table, w.row.values});
    std::filesystem::path file;
    if (m_seams.kept && m_seams.kept->Save(records, &file))
        return {"database still away at the stop: " + Rows(left.size(), "kept ") + " saved in " + file.string() +
                ", written at the next start"};
    std::vector<std::string> warnings{"database still away at the stop: " + Rows(left.size(), "kept ") +
                                      " not written, each on a line of its own"};
    for (const KeptRecord& record : records)
        warnings.push_back("not written: " + DescribeRecord(record));
    return warnings;
}
