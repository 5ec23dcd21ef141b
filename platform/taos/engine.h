// Runs one statement against the in-memory store: finds its form by the leading words,
// takes the store lock in the mode the form needs and calls the form's handler. The C
// functions (client_api.cpp) call only this; handlers are in the stmt_*.cpp files.
#pragma once

#include "mem_store.h"

#include <optional>
#include <string>
#include <string_view>

namespace taosmem {

struct Outcome {
  int code = 0;  // 0 or one of the TAOSMEM_E_* codes
  std::string error;
  ResultData data;
  std::optional<std::string> useDb;  // USE: the connection's new database
};

// Safe on any thread; never throws.
Outcome execute(std::string_view sql, const std::string& currentDb);
bool databaseExists(const std::string& name);

}  // namespace taosmem
