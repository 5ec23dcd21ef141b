// Reading the rows of table exproc or alarmproc that a plug-in host loads. The whole result is
// read first and the connection handed back before any module is opened, because a plug-in's
// own initialisation borrows a connection from the same pool to read its parameters.
// Threads: any thread; each call borrows its own connection.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One row: proc_code, proc_module, proc_name, and where the query names them, required (NULL
// read as 0) and instances (how many rows name the same module).
struct PluginRow {
    unsigned code = 0;
    std::string module;
    std::string name;
    unsigned required = 0;
    int64_t instances = 1;
};

enum class PluginRowsRead {
    Ok,          // every row read
    NoDatabase,  // no pool client, no connection, statement or result
    Failed,      // a database error, printed with unit, function and line; rows read so far kept
};

PluginRowsRead ReadPluginRows(const std::string& query, const char* unit, const char* function,
                              int line, std::vector<PluginRow>& rows);
