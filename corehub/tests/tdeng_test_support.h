// Helpers of the TDengine store's tests, which run on the in-memory stand-in libtaos.so
// (platform/taos/, opened by name like the real client): environment switches of the stand-in,
// its statement trace, and reading rows back as text. The stand-in's store lives as long as
// the test process, so each test works in a database of its own.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "corehub/datarec/tdeng_pool.h"
#include "testsupport.h"

namespace tdengtest {

// Sets an environment variable for the scope and puts the old value back.
class EnvVar {
public:
    EnvVar(const char* name, const std::string& value) : m_name(name)
    {
        if (const char* old = std::getenv(name))
            m_old = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~EnvVar()
    {
        if (m_old)
            ::setenv(m_name, m_old->c_str(), 1);
        else
            ::unsetenv(m_name);
    }
    EnvVar(const EnvVar&) = delete;
    EnvVar& operator=(const EnvVar&) = delete;

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

// Every statement of the connections opened while it lives, one a line (TAOSMEM_TRACE).
class Trace {
public:
    Trace() : m_env("TAOSMEM_TRACE", m_dir.file("trace")) {}
    std::vector<std::string> lines() const
    {
        std::vector<std::string> out;
        std::ifstream in(m_dir.file("trace"));
        for (std::string line; std::getline(in, line);)
            out.push_back(line);
        return out;
    }
    // The lines that start with prefix.
    std::vector<std::string> starting(const std::string& prefix) const
    {
        std::vector<std::string> out;
        for (const std::string& l : lines())
            if (l.rfind(prefix, 0) == 0)
                out.push_back(l);
        return out;
    }

private:
    kel::test::TempDir m_dir;
    EnvVar m_env;
};

inline std::shared_ptr<CDbHold_TDENG> MakePool(const std::string& database, unsigned keepDays = 400,
                                               const std::string& user = "brisko",
                                               const std::string& password = "QTmil@4027")
{
    auto pool = std::make_shared<CDbHold_TDENG>("localhost", 0, user, password, database, keepDays);
    std::string error;
    EXPECT_TRUE(pool->initialize(error)) << error;
    return pool;
}

// How often part occurs in text.
inline size_t Occurrences(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// The rows of a query as "a|b|c" texts (NULL, floats with %g, texts, integers).
inline std::vector<std::string> Rows(CDbHold_TDENG& pool, const std::string& sql)
{
    std::vector<std::string> out;
    TAOS* c = pool.getConnection(1000);
    if (c == nullptr) {
        ADD_FAILURE() << "no connection for " << sql;
        return out;
    }
    TAOS_RES* res = pool.query(c, sql);
    if (res == nullptr) {
        ADD_FAILURE() << "refused: " << sql;
        pool.releaseConnection(c, true);
        return out;
    }
    const int n = pool.num_fields(res);
    TAOS_FIELD* f = pool.fetch_fields(res);
    while (TAOS_ROW row = pool.fetch_row(res)) {
        std::string line;
        for (int k = 0; k < n; ++k) {
            if (k > 0)
                line += "|";
            const void* p = row[k];
            char buf[64];
            if (p == nullptr) {
                line += "NULL";
            } else if (f[k].type == TSDB_DATA_TYPE_FLOAT) {
                std::snprintf(buf, sizeof buf, "%g", static_cast<double>(*static_cast<const float*>(p)));
                line += buf;
            } else if (f[k].type == TSDB_DATA_TYPE_BINARY) {
                uint16_t len = 0;
                std::memcpy(&len, static_cast<const char*>(p) - 2, 2);
                line.append(static_cast<const char*>(p), len);
            } else if (f[k].type == TSDB_DATA_TYPE_TIMESTAMP || f[k].type == TSDB_DATA_TYPE_BIGINT) {
                line += std::to_string(*static_cast<const int64_t*>(p));
            } else if (f[k].type == TSDB_DATA_TYPE_UINT) {
                line += std::to_string(*static_cast<const uint32_t*>(p));
            } else {
                line += std::to_string(*static_cast<const int32_t*>(p));
            }
        }
        out.push_back(line);
    }
    pool.free_result(res);
    pool.releaseConnection(c, true);
    return out;
}

inline bool Exec(CDbHold_TDENG& pool, const std::string& sql)
{
    TAOS* c = pool.getConnection(1000);
    const bool ok = c != nullptr && pool.executeSQL(c, sql);
    pool.releaseConnection(c, true);
    return ok;
}

}  // namespace tdengtest
