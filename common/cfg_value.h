// How a settings value text is read as an integer or a boolean. Shared by the module frame's
// readers and by the logger library, which reads its own settings without a frame.
#pragma once

#include <cstdint>

// The whole text as an integer: optional "-", then decimal digits or "0x" and hex digits.
// False (value untouched) for a null or empty text or anything else.
bool ParseCfgInt(const char* text, int64_t& value);
// 1 for t, T, y, Y, 1 or "on" first; 0 for f, F, n, N, 0 or "of"; -1 for anything else.
int ParseCfgBool(const char* text);
