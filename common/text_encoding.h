// Conversions between UTF-8, UTF-16 and wide strings (one code point per wchar_t), and the
// cut positions that shorten a text without splitting a UTF-16 surrogate pair.
// Written by hand (the standard conversion facets are deprecated); invalid input throws
// std::range_error, as those facets did.
#pragma once

#include <string>

std::string UTF16ToUTF8(const std::u16string& in);
std::u16string UTF8ToUTF16(const std::string& in);
// The same for text from outside that must not stop anything: a byte that does not begin a
// valid sequence becomes U+FFFD and the conversion goes on with the next byte.
std::u16string UTF8ToUTF16Replacing(const std::string& in);
bool WCharStringToUTF8String(const std::wstring& in, std::string& out);
bool UTF8StringToWCharString(const std::string& in, std::wstring& out);

// min(strlen(text), n) bytes, 1 for n <= 0, 0 for a null or empty text. Counts bytes only.
int GetCutPos8(const char* text, int n);
// How many UTF-16 units (at most n, stopping at the terminating 0) can be taken without
// splitting a surrogate pair. 0 for a null text.
int GetCutPos16(const char16_t* text, int n);
