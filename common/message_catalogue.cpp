// Look-up and formatting of a module's message catalogue (message_catalogue.h).
#include "common/message_catalogue.h"

#include "common/string_util.h"

std::string CatalogueText(const MessageTable& table, int id)
{
    auto it = table.find(id);
    return it == table.end() ? std::string() : it->second;
}

std::string CatalogueFormat(const MessageTable& table, int id, va_list args)
{
    auto it = table.find(id);
    if (it == table.end() || it->second.empty())
        return std::string();
    // The format is one of the table's constant texts, never outside text.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    return string_vformat(it->second.c_str(), args);
#pragma GCC diagnostic pop
}
