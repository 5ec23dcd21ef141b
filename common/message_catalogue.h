// A module's message catalogue: its numbered texts, looked up by number and, for texts with
// conversions, used as printf formats. Each module keeps its own table (its texts differ);
// the look-up and the formatting are the same for all and live here.
// The table is filled before the module's first call and only read, so any thread may use it.
#pragma once

#include <cstdarg>
#include <map>
#include <string>

using MessageTable = std::map<int, std::string>;

// The text of id, "" for an id the table does not hold.
std::string CatalogueText(const MessageTable& table, int id);
// The text of id as the printf format of args; "" for an id the table does not hold. Only a
// table's own constant texts are ever formats; outside text goes in as an argument.
std::string CatalogueFormat(const MessageTable& table, int id, va_list args);
