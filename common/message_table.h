// CMessageTable: a module's numbered UTF-8 texts, most of them printf formats. A module fills
// its table once, before any other thread of it runs, and only reads it afterwards, so any
// thread may read it. Format uses a text of the table as the format and the arguments as
// values: outside text goes in as an argument, never as a table text.
#pragma once

#include <cstdarg>
#include <map>
#include <string>
#include <utility>

class CMessageTable {
public:
    CMessageTable() = default;
    explicit CMessageTable(std::map<int, std::string> texts) : m_texts(std::move(texts)) {}

    // The text of id; "" for an id the table does not hold.
    std::string LoadString(int id) const;
    // The text of id used as the printf format of the arguments; "" for an unknown id.
    std::string Format(int id, ...) const;
    std::string VFormat(int id, va_list args) const;
    bool Has(int id) const { return m_texts.count(id) != 0; }

private:
    std::map<int, std::string> m_texts;
};
