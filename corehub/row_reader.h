// CRowReader: reads the columns of a result set by name, row after row, finding each name's
// column index once. The connector looks a name up on every call by upper-casing it into a
// map; the point tables are read with thirty named columns a row, and at ten thousand
// equipment those look-ups were most of the client's work while the core loads.
// The k-th read of a row reuses the column of the k-th read of the row before when it asks
// for the same name (the same literal); any other read finds its column anew.
#pragma once

#include <cppconn/resultset.h>

#include <cstdint>
#include <string>
#include <vector>

class CRowReader {
public:
    explicit CRowReader(sql::ResultSet* rows) : m_rows(rows) {}

    sql::ResultSet* Rows() const { return m_rows; }
    // Before the reads of each row.
    void Rewind() { m_at = 0; }

    int64_t Int64(const char* name) { return m_rows->getInt64(Column(name)); }
    long double Double(const char* name) { return m_rows->getDouble(Column(name)); }
    bool Boolean(const char* name) { return m_rows->getBoolean(Column(name)); }
    std::string String(const char* name) { return m_rows->getString(Column(name)).asStdString(); }

private:
    uint32_t Column(const char* name)
    {
        if (m_at < m_names.size() && m_names[m_at] == name) {
            return m_index[m_at++];
        }
        const uint32_t index = m_rows->findColumn(name);
        if (m_at < m_names.size()) {
            m_names[m_at] = name;
            m_index[m_at] = index;
        } else {
            m_names.push_back(name);
            m_index.push_back(index);
        }
        ++m_at;
        return index;
    }

    sql::ResultSet* m_rows;
    size_t m_at = 0;
    std::vector<const char*> m_names;
    std::vector<uint32_t> m_index;
};
