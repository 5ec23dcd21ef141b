// The command entry: SetParam, the front for NUL-terminated texts of the core's one command
// dispatcher impSetParam. Everything else of the command entry joins this header with it.
#pragma once

#include <string>

// Null texts count as empty; main, minor and value are trimmed, the user is not. Calls
// impSetParam with command flags 0 and returns its result (non-zero when accepted).
int SetParam(const char* user, unsigned sta, unsigned equip, const char* main, const char* minor,
             const char* value);
