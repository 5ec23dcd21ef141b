// Small helpers of the pair plug-in: hardware addresses as hex text and back, and a sleep that
// sleeps on through signals. Pure functions, any thread.
#pragma once

#include <cstdint>
#include <string>

namespace twinsync {

// Two upper-case hex digits per byte, then a terminating NUL (out holds 2n + 1 bytes); zero
// bytes give an empty text.
void HexToHexStr(const uint8_t* bytes, char* out, unsigned n);
// The same as a string.
std::string GetMac(const unsigned char* bytes, unsigned char n);
// Six pairs of hex digits, each two joined by exactly one of blank, colon, hyphen, underscore
// or full stop, with blanks allowed before and after: the pairs into out (at most capacity),
// counted in count; true when six bytes were read.
bool ParseMacStr(const std::string& text, uint8_t* out, uint8_t* count, uint8_t capacity);
// Reads a text of 12 hex digits as six bytes (upper or lower case; any other character counts
// as 0). False for a text of another length.
bool ParseMacHex12(const std::string& text, uint8_t* out);
// Sleeps ms milliseconds (not at all for 0 or less), on through interrupting signals.
void Sleep(int ms);

}  // namespace twinsync
