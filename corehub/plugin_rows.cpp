// Reading the exproc and alarmproc rows of the plug-in hosts (plugin_rows.h).
#include "corehub/plugin_rows.h"

#include <cppconn/resultset.h>
#include <cppconn/resultset_metadata.h>
#include <cppconn/statement.h>

#include <memory>

#include "common/dbhold_client.h"
#include "corehub/pooled_connection.h"

namespace {

constexpr int kConnectTimeoutMs = 8000;

// Scans the result's column labels, numbered from 1, for an exact match, so one reader serves
// queries that select the optional columns and queries that do not.
bool HasColumn(sql::ResultSet* rows, const char* label)
{
    sql::ResultSetMetaData* meta = rows->getMetaData();
    for (unsigned i = 1; i <= meta->getColumnCount(); ++i) {
        if (meta->getColumnLabel(i) == label)
            return true;
    }
    return false;
}

}  // namespace

PluginRowsRead ReadPluginRows(const std::string& query, const char* unit, const char* function,
                              int line, std::vector<PluginRow>& rows)
{
    // The connection goes back to the pool when this object leaves scope: on every return below
    // and after a caught exception alike.
    PooledConnection connection(kConnectTimeoutMs);
    if (!connection)
        return PluginRowsRead::NoDatabase;
    try {
        std::unique_ptr<sql::Statement> statement(connection->createStatement());
        if (!statement)
            return PluginRowsRead::NoDatabase;
        std::unique_ptr<sql::ResultSet> result(statement->executeQuery(query));
        if (!result)
            return PluginRowsRead::NoDatabase;
        // Checked once per result, not per row. A query without these columns leaves the struct
        // defaults, required 0 and instances 1.
        const bool required = HasColumn(result.get(), "required");
        const bool instances = HasColumn(result.get(), "instances");
        while (result->next()) {
            PluginRow row;
            row.code = static_cast<unsigned>(result->getUInt("proc_code"));
            row.module = result->getString("proc_module");
            row.name = result->getString("proc_name");
            if (required && !result->isNull("required"))
                row.required = static_cast<unsigned>(result->getUInt("required"));
            if (instances)
                row.instances = result->getInt64("instances");
            // Appends to the caller's vector without clearing it first, so rows already in it stay
            // ahead of these.
            rows.push_back(row);
        }
    } catch (const sql::SQLException& e) {
        printSqlError(unit, function, line, e);
        // Only an error with a non-zero code closes the connection; a code of 0 hands it back to
        // the pool as usable.
        if (e.getErrorCode() != 0)
            connection.Discard();
        return PluginRowsRead::Failed;
    }
    return PluginRowsRead::Ok;
}
