// CMessageTable: look-up and formatting of a module's numbered texts.
#include "common/message_table.h"

#include "common/string_util.h"

std::string CMessageTable::LoadString(int id) const
{
    auto it = m_texts.find(id);
    return it == m_texts.end() ? std::string() : it->second;
}

std::string CMessageTable::Format(int id, ...) const
{
    va_list args;
    va_start(args, id);
    std::string text = VFormat(id, args);
    va_end(args);
    return text;
}

std::string CMessageTable::VFormat(int id, va_list args) const
{
    auto it = m_texts.find(id);
    if (it == m_texts.end() || it->second.empty())
        return std::string();
    // The format is one of the module's own constant texts, never outside text.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    return string_vformat(it->second.c_str(), args);
#pragma GCC diagnostic pop
}
