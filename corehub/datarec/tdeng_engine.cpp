// CDBEngine_TDENG: the pool's life and the schema step (the server's super tables
// and sub-tables compared with the wanted ones, the missing created and the unwanted dropped,
// step after step). The writer is tdeng_writer.cpp.
#include "corehub/datarec/tdeng_engine.h"

#include <cstring>
#include <utility>
#include <vector>

#include "common/module_frame.h"
#include "common/string_util.h"
#include "common/thread_sync.h"
#include "corehub/datarec/equip_cluster.h"
#include "corehub/datarec/tdeng_pool.h"
#include "corehub/datarec/tdeng_writer.h"

namespace {

constexpr size_t kMaxShownName = 255;

const TdengSettings& SettingsOnce()
{
    // Read once per process; a changed INI file takes effect with the next process.
    static const TdengSettings settings = ReadTdengSettings();
    return settings;
}

// The names of a SHOW STABLES / SHOW TABLES result, when it has the one text column expected.
std::vector<std::string> ReadNames(CDbHold_TDENG& pool, TAOS_RES* res)
{
    std::vector<std::string> names;
    TAOS_FIELD* fields = pool.fetch_fields(res);
    if (pool.num_fields(res) != 1 || fields == nullptr || fields[0].type != TSDB_DATA_TYPE_BINARY)
        return names;
    while (TAOS_ROW row = pool.fetch_row(res)) {
        const char* text = static_cast<const char*>(row[0]);
        if (text == nullptr)
            continue;
        uint16_t len = 0;
        std::memcpy(&len, text - 2, sizeof len);  // the length stands just before the text
        if (len == 0)
            continue;
        names.emplace_back(text, std::min<size_t>(len, kMaxShownName));
    }
    return names;
}

}  // namespace

CDBEngine_TDENG::CDBEngine_TDENG() : CDBEngine_TDENG(SettingsOnce()) {}

CDBEngine_TDENG::CDBEngine_TDENG(TdengSettings settings)
    : m_settings(std::move(settings)), m_statementWait(kStatementWait)
{
}

CDBEngine_TDENG::~CDBEngine_TDENG()
{
    m_clusters.reset();
    // Statements still running keep the pool alive until they finish.
    m_pool.reset();
}

void CDBEngine_TDENG::setWaits(int connectWaitMs, std::chrono::milliseconds statementWait)
{
    m_connectWaitMs = connectWaitMs;
    m_statementWait = statementWait;
}

bool CDBEngine_TDENG::initialize()
{
    m_pool.reset();
    auto pool = std::make_shared<CDbHold_TDENG>(m_settings.host, m_settings.port, m_settings.user,
                                                m_settings.password, m_settings.database,
                                                m_settings.keepDays, m_settings.library);
    std::string error;  // the reason is not shown: without the library there is no history
    if (!pool->initialize(error))
        return false;
    m_pool = std::move(pool);
    return true;
}

void CDBEngine_TDENG::cleanup()
{
    if (!m_pool)
        return;
    m_pool->cleanup();
    m_pool.reset();
}

CCurRecordIntoDB* CDBEngine_TDENG::createCurRecordIntoDB()
{
    if (!m_pool)
        return nullptr;
    auto* writer = new CCurRecordIntoDB_TDENG();
    writer->setDbHold(m_pool);
    writer->setEquipClusterMng(m_clusters);
    writer->setWaits(m_connectWaitMs, m_statementWait);
    return writer;
}

bool CDBEngine_TDENG::prepareSchema(const EquipYcList& list)
{
    if (list.empty())
        return true;
    if (!m_pool)
        return false;
    m_clusters = std::make_shared<CEquipClusterMng>(list);

    TAOS* held = m_pool->getConnection(m_connectWaitMs);
    if (held == nullptr)
        return false;
    auto finish = [&](bool result) {
        if (held != nullptr)
            m_pool->releaseConnection(held, result);
        return result;
    };

    STableMap wantedS;
    m_clusters->getSTable(wantedS);
    std::vector<std::string> dropS;
    TAOS_RES* res = m_pool->query(held, "SHOW STABLES");
    if (res == nullptr)
        return finish(false);
    for (const std::string& name : ReadNames(*m_pool, res))
        if (wantedS.erase(name) == 0)
            dropS.push_back(name);
    m_pool->free_result(res);

    SubTableMap wantedT;
    m_clusters->getTable(wantedT);
    const SubTableMap allWantedT = wantedT;
    std::vector<std::string> dropT;
    res = m_pool->query(held, "SHOW TABLES");
    if (res == nullptr)
        return finish(false);
    for (const std::string& name : ReadNames(*m_pool, res))
        if (wantedT.erase(name) == 0)
            dropT.push_back(name);
    m_pool->free_result(res);

    // One step's statements go out together (the first on the connection still held, the
    // others on further ones) and are awaited before the next step starts.
    auto sendStep = [&](const std::vector<std::string>& statements) {
        auto latch = std::make_shared<CountLatch>(0);
        for (const std::string& sql : statements) {
            TAOS* c = held != nullptr ? std::exchange(held, nullptr)
                                      : m_pool->getConnection(m_connectWaitMs);
            if (c == nullptr)
                break;
            SendAsync(m_pool, c, sql, latch);
        }
        if (!AwaitLatch(*latch, m_statementWait))
            log_error("TDengine schema: statements still unanswered after %lld ms",
                      static_cast<long long>(m_statementWait.count()));
    };
    // Clauses joined into statements of at most kClausesPerStatement.
    auto batched = [](const std::string& head, const std::vector<std::string>& clauses) {
        std::vector<std::string> out;
        for (size_t i = 0; i < clauses.size(); i += kClausesPerStatement) {
            std::string sql = head;
            for (size_t k = i; k < clauses.size() && k < i + kClausesPerStatement; ++k)
                sql += clauses[k];
            out.push_back(std::move(sql));
        }
        return out;
    };

    std::vector<std::string> statements;
    for (const auto& [name, ycs] : wantedS) {
        std::string sql = "CREATE STABLE IF NOT EXISTS " + name + " (ts timestamp";
        for (unsigned yc : ycs)
            sql += ", " + CEquipCluster_tdeng::getFieldName(yc) + " float";
        sql += ") TAGS (equip_no int unsigned, yc_no_bgn int unsigned, yc_no_end int unsigned)";
        statements.push_back(std::move(sql));
    }
    sendStep(statements);

    statements.clear();
    for (const std::string& name : dropS)
        statements.push_back("DROP STABLE IF EXISTS " + name);
    sendStep(statements);
    if (!dropS.empty()) {
        // The sub-tables of the super tables just dropped went with them; one name that no
        // longer exists would make the server refuse a whole DROP TABLE statement, so the
        // unwanted sub-tables are taken from a fresh list.
        TAOS* c = held != nullptr ? held : m_pool->getConnection(m_connectWaitMs);
        if (TAOS_RES* again = c != nullptr ? m_pool->query(c, "SHOW TABLES") : nullptr) {
            dropT.clear();
            for (const std::string& name : ReadNames(*m_pool, again))
                if (allWantedT.count(name) == 0)
                    dropT.push_back(name);
            m_pool->free_result(again);
        }
        if (c != nullptr && c != held)
            m_pool->releaseConnection(c, true);
    }

    std::vector<std::string> clauses;
    for (const auto& [name, spec] : wantedT)
        clauses.push_back(string_format(" %s USING %s TAGS (%u, %u, %u)", name.c_str(),
                                        spec.stable.c_str(), spec.equip, spec.ycs.front(),
                                        spec.ycs.back()));
    sendStep(batched("CREATE TABLE", clauses));

    clauses.clear();
    for (const std::string& name : dropT)
        clauses.push_back(" " + name);
    sendStep(batched("DROP TABLE", clauses));

    return finish(true);
}
